# The driver modules the full-Base lane's asyn step builds its IOC with:
# asyn and StreamDevice, from the source releases in ../shared/epics-modules
# (TICKWISE_MODULE_ARCHIVES overrides it), built once per Base into the
# Bases' cache folder (TICKWISE_BASE_CACHE, default
# ~/.cache/tickwise/epics-base) as epics-modules-RELEASE/, beside the Base.
# Archives are checked against their SHA256SUMS before they are unpacked; a
# build is reused when it completed for the same archives and the same
# Base build.  Only what an IOC links is built: asyn's library with its
# testAsynPortDriver example, and StreamDevice's library.  Source it after
# common.sh.

module_archives=${TICKWISE_MODULE_ARCHIVES:-$TICKWISE_ROOT/../shared/epics-modules}
module_cache=${TICKWISE_BASE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tickwise/epics-base}
stream_release=StreamDevice-2.8.26

# asyn_release BASE: the asyn release that builds against that Base, by
# its version (on R7.0.3 later ones fail on the dset declarations), so
# that a Base in a folder of another name gets the right one too
asyn_release() {
  local version
  version=$(awk -F'[ =]+' '/^EPICS_(VERSION|REVISION|MODIFICATION) *=/ { v = v $2 "." } END { print v }' \
              "$1/configure/CONFIG_BASE_VERSION" 2>/dev/null)
  case "$version" in
    7.0.3.) echo asyn-R4-43 ;;
    *) echo asyn-R4-45 ;;
  esac
}

# module_sum ARCHIVE: its checksum as SHA256SUMS lists it, or nothing
module_sum() {
  awk -v f="$1" '{ n = $2; sub(/^\*/, "", n) } n == f { print $1 }' "$module_archives/SHA256SUMS"
}

# build_driver_modules BASE RELEASE: builds asyn and StreamDevice against
# BASE unless the cache has them; prints the folder that holds asyn-*/ and
# StreamDevice-*/.  Returns 2 when there are no archives, 1 (with the
# reason on standard error) when a build fails.
build_driver_modules() {
  local base=$1 release=$2
  local asyn
  asyn=$(asyn_release "$base")
  [ -f "$module_archives/SHA256SUMS" ] || { echo "no $module_archives/SHA256SUMS" >&2; return 2; }
  local dir=$module_cache/epics-modules-$release name sum sums=""
  for name in "$asyn" "$stream_release"; do
    sum=$(module_sum "$name.tar.gz")
    if [ -z "$sum" ] || [ ! -f "$module_archives/$name.tar.gz" ]; then
      echo "$name.tar.gz is not listed in $module_archives/SHA256SUMS or is missing" >&2
      return 1
    fi
    sums+="$name $sum "
  done
  local stamp=$dir/.tickwise-built
  local built="${sums}for $(cat "$base/.tickwise-built" 2>/dev/null || echo "$base")"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$built" ]; then
    echo "$dir"
    return 0
  fi
  for name in "$asyn" "$stream_release"; do
    if [ "$(sha256sum "$module_archives/$name.tar.gz" | awk '{ print $1 }')" != "$(module_sum "$name.tar.gz")" ]; then
      echo "$name.tar.gz does not match its SHA256SUMS entry" >&2
      return 1
    fi
  done
  rm -rf "$dir"
  mkdir -p "$dir"
  local log=$dir.log jobs
  jobs=$(tickwise_jobs)
  tar -xzf "$module_archives/$asyn.tar.gz" -C "$dir" &&
    tar -xzf "$module_archives/$stream_release.tar.gz" -C "$dir" || {
    echo "unpacking the modules into $dir failed" >&2; return 1; }
  # asyn's RELEASE names the SUPPORT and EPICS_BASE of its maintainers'
  # machine; its RPC client (VXI-11) takes Debian's libtirpc.
  sed -i 's/^SUPPORT=/#SUPPORT=/; s/^EPICS_BASE=/#EPICS_BASE=/' "$dir/$asyn/configure/RELEASE"
  echo "EPICS_BASE=$base" > "$dir/$asyn/configure/RELEASE.local"
  echo "TIRPC=YES" >> "$dir/$asyn/configure/CONFIG_SITE.local"
  # StreamDevice over asyn, without CALC (scalcout) and PCRE (regular
  # expressions); its RELEASE defines SUPPORT, asyn's does not, so the
  # release check would refuse the pair.
  sed -i 's/^ASYN=/#ASYN=/; s/^CALC=/#CALC=/; s/^PCRE=/#PCRE=/; s/^EPICS_BASE=/#EPICS_BASE=/' \
    "$dir/$stream_release/configure/RELEASE"
  printf 'EPICS_BASE=%s\nASYN=%s\n' "$base" "$dir/$asyn" > "$dir/$stream_release/configure/RELEASE.local"
  echo "CHECK_RELEASE = NO" >> "$dir/$stream_release/configure/CONFIG_SITE.local"
  if ! { make -C "$dir/$asyn" -j"$jobs" configure.install asyn.install testAsynPortDriverApp.install &&
         make -C "$dir/$stream_release" -j"$jobs" configure.install src.install; } > "$log" 2>&1; then
    tail -n 30 "$log" >&2
    echo "building $asyn and $stream_release against $release failed (log $log)" >&2
    return 1
  fi
  echo "$built" > "$stamp"
  echo "$dir"
}
