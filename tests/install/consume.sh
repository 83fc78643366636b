#!/usr/bin/env bash
# Installs a tickwise build into a temporary prefix and uses it the way a
# project outside this repository does:
#   1. the installed files: library with its SONAME links, headers, .dbd,
#      tickwiseIoc, CMake package and pkg-config file, and no file that
#      docs/building.md does not list (tests/docs/check-installed-files);
#   2. find_package(tickwise) in a small project that builds, each with
#      tickwise::tickwise alone, a consumer, the timing example of README.md
#      and the CMake-built IOC of README.md (its lines verbatim), and runs
#      them; the IOC must know all fifteen commands;
#   3. EPICS headers of the consumer's own come before the package's;
#   4. the tree moved elsewhere: tickwiseIoc and pkg-config still work, and
#      the consumer builds with the README's pkg-config command.
# EPICS_BASE (empty: built without a full Base) says which files to expect.
# With a full Base also: the installed tickwiseIoc serves the installed
# template (caget; pvget too when QSRV is ON), the README's IOC built with
# tickwise_add_ioc serves its own, and tickwiseDevice.pc links.
#
#   consume.sh BUILD_DIR CONSUMER_DIR README VERSION SOVERSION LIBDIR CMAKE CXX PKG_CONFIG READELF [CXXFLAGS [EPICS_BASE QSRV PYTHON]]
set -euo pipefail

if [ $# -lt 10 ]; then
  echo "usage: consume.sh BUILD_DIR CONSUMER_DIR README VERSION SOVERSION LIBDIR CMAKE CXX PKG_CONFIG READELF [CXXFLAGS [EPICS_BASE]]" >&2
  exit 2
fi
build=$1 consumer=$2 readme=$3 version=$4 soversion=$5 libdir=$6 cmake=$7 cxx=$8 pkgconfig=$9 readelf=${10}
cxxflags=${11:-}
epics_base=${12:-}
qsrv=${13:-OFF}
python=${14:-python3}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

work=$(mktemp -d /tmp/tickwise-install.XXXXXX)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() { echo "FAIL: $*" >&2; exit 1; }
# expect_line FILE TEXT: FILE has a line that is exactly TEXT
expect_line() { grep -qxF -- "$2" "$1" || { cat "$1" >&2; fail "no line '$2' in $1"; }; }
# expect_match FILE REGEX: FILE has a line matching REGEX
expect_match() { grep -qE -- "$2" "$1" || { cat "$1" >&2; fail "no line matching '$2' in $1"; }; }
step() { echo "== $*"; }

step "install into $prefix"
"$cmake" --install "$build" --prefix "$prefix" > "$work/install.log" || { cat "$work/install.log" >&2; fail "cmake --install"; }

step "installed files"
lib=$prefix/$libdir
standin=("$lib/libtickwise_epics_registry.a" "$prefix/include/tickwise/epics/epicsTime.h")
full_base=("$lib/libtickwiseDevice.so.$version" "$prefix/share/tickwise/dbd/tickwiseDevice.dbd"
           "$prefix/share/tickwise/db/contextTimer.db" "$prefix/share/tickwise/dbd/tickwiseIoc.dbd"
           "$lib/pkgconfig/tickwiseDevice.pc")
# With a full Base, the files that go with the template are installed beside it.
for f in contextTimer.substitutions contextTimer.iocsh contextTimer_settings.req contextTimer.bob; do
  full_base+=("$prefix/share/tickwise/db/$f")
done
for f in "$lib/libtickwise.so.$version" \
         "$prefix/include/tickwise/HiResTime.h" "$prefix/include/tickwise/ContextTimerMax.h" \
         "$prefix/include/tickwise/ContextTimer.h" \
         "$prefix/share/tickwise/dbd/tickwise.dbd" "$prefix/bin/tickwiseIoc" \
         "$prefix/libexec/tickwise/dbdToRegistration" \
         "$lib/cmake/tickwise/tickwiseConfig.cmake" "$lib/cmake/tickwise/tickwiseConfigVersion.cmake" \
         "$lib/cmake/tickwise/TickwiseRegistration.cmake" "$lib/cmake/tickwise/TickwiseIoc.cmake" \
         "$lib/pkgconfig/tickwise.pc"; do
  [ -f "$f" ] || fail "not installed: ${f#$prefix/}"
done
# installed_when WANTED FILE...: each FILE is installed if WANTED is yes, absent otherwise
installed_when() {
  local wanted=$1 f flavour=without
  shift
  [ -n "$epics_base" ] && flavour=with
  for f in "$@"; do
    if [ "$wanted" = yes ]; then
      [ -f "$f" ] || fail "not installed: ${f#$prefix/}"
    else
      [ ! -e "$f" ] || fail "installed $flavour a full Base: ${f#$prefix/}"
    fi
  done
}
if [ -z "$epics_base" ]; then
  installed_when yes "${standin[@]}"
  installed_when no "${full_base[@]}"
else
  installed_when no "${standin[@]}"
  installed_when yes "${full_base[@]}"
fi
# docs/building.md names every file of the install, and no other.
route=cmake
[ -n "$epics_base" ] && route=cmake-base
"$python" "$here/../docs/check-installed-files" "$(dirname "$readme")/docs/building.md" "$route" "$prefix" "$libdir" ||
  fail "docs/building.md's list of installed files differs from the install"
[ "$(readlink "$lib/libtickwise.so")" = "libtickwise.so.$soversion" ] || fail "libtickwise.so does not point to libtickwise.so.$soversion"
[ "$(readlink "$lib/libtickwise.so.$soversion")" = "libtickwise.so.$version" ] || fail "libtickwise.so.$soversion does not point to libtickwise.so.$version"
"$readelf" -d "$lib/libtickwise.so.$version" > "$work/dynamic.txt"
expect_match "$work/dynamic.txt" "SONAME.*\[libtickwise\.so\.${soversion//./\\.}\]"
# The IOC that loads the library supplies EPICS Base.
if grep -E 'NEEDED.*\[lib(Com|dbCore)\.so' "$work/dynamic.txt"; then
  fail "libtickwise lists an EPICS library among its own needs"
fi

# run_ioc IOC OUT: the clock commands through tickwiseIoc
run_ioc() {
  printf 'GetHiResTicks\nHiResTicksToSeconds 0\n' > "$work/st.cmd"
  "$1" "$work/st.cmd" < /dev/null > "$2" 2>&1 || { cat "$2" >&2; fail "$1 failed"; }
  expect_match "$2" '^[0-9]+$'
  expect_line "$2" "0.0000000e+00"
}
step "installed tickwiseIoc"
run_ioc "$prefix/bin/tickwiseIoc" "$work/ioc.out"

# serve PV VALUE CMD...: CMD, an IOC, serves PV with VALUE over Channel
# Access, and over pvAccess when the Base has QSRV; the session is shown
pva_option=()
[ "$qsrv" = ON ] && pva_option=(--pva)
serve() {
  local pv=$1 value=$2
  shift 2
  "$python" "$here/ioc_session.py" "$epics_base" "$pv" "$value" "${pva_option[@]}" -- "$@" ||
    fail "$1 did not serve $pv = $value"
}
if [ -n "$epics_base" ]; then
  step "installed tickwiseIoc serves the installed template"
  printf '%s\n' 'dbLoadRecords("$(TICKWISE)/db/contextTimer.db", "P=tw:selfTest:,NAME=ContextTimerTest")' \
    iocInit "testTimerOverhead 1000" > "$work/selfTest.cmd"
  (cd "$work" && serve tw:selfTest:Count 1000 "$prefix/bin/tickwiseIoc" selfTest.cmd /dev/stdin)
fi

source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/readme.sh"
# readme_example MARKER OUT: the fenced block after "<!-- MARKER -->" in
# README.md or, for the examples moved out of it, in a page of docs/
readme_example() {
  local page
  for page in "$readme" "$(dirname "$readme")"/docs/*.md; do
    readme_block "$page" "$1" > "$2"
    [ -s "$2" ] && return 0
  done
  fail "neither README.md nor docs/*.md has a fenced block after <!-- $1 -->"
}
step "examples from README.md"
src=$work/consumer-src
cp -r "$consumer" "$src"
readme_example "example: timing" "$src/readmeExample.cpp"
readme_example "example: cmake" "$src/readme.cmake"
readme_example "example: ioc main" "$src/main.cpp"
readme_example "example: pkg-config" "$work/pkg-config.sh"
# A folder of the consumer's own EPICS headers: an epicsTime.h that marks
# that it was read, then reads the next one on the path.
mkdir -p "$work/own-epics"
printf '#define TICKWISE_OWN_EPICS_TIME_H 1\n#include_next <epicsTime.h>\n' > "$work/own-epics/epicsTime.h"

step "find_package(tickwise $version)"
"$cmake" -S "$src" -B "$work/consumer-build" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$cxxflags" \
  -DTICKWISE_EXPECTED_VERSION="$version" -DOWN_EPICS_HEADERS="$work/own-epics" \
  > "$work/consumer-configure.log" 2>&1 || { cat "$work/consumer-configure.log" >&2; fail "configuring the consumer"; }
"$cmake" --build "$work/consumer-build" > "$work/consumer-build.log" 2>&1 \
  || { cat "$work/consumer-build.log" >&2; fail "building the consumer"; }
expect_line "$work/consumer-configure.log" "-- tickwise $version, dbd $prefix/share/tickwise/dbd/tickwise.dbd"

# check_consumer EXE: what consumer.cpp prints
check_consumer() {
  "$1" > "$work/consumer.out" 2>&1 || { cat "$work/consumer.out" >&2; fail "$1 failed"; }
  expect_line "$work/consumer.out" "registry: HiResTicksToSeconds found"
  expect_line "$work/consumer.out" "shell: GetHiResTicks registered"
  expect_match "$work/consumer.out" '^[0-9]+$'
  expect_line "$work/consumer.out" "0.0000000e+00"
  expect_line "$work/consumer.out" "record: 3 durations"
  expect_match "$work/consumer.out" '^CUM = .*Cnt =       3, .*context = consumerRecord$'
}
step "consumer built with find_package"
check_consumer "$work/consumer-build/consumer"
step "README example built with find_package"
"$work/consumer-build/readmeExample" > "$work/readme.out" 2>&1 || { cat "$work/readme.out" >&2; fail "the README example failed"; }
expect_match "$work/readme.out" '^pollLoop +: CUM=.*Cnt= *1000, Rate = .*Hz$'
step "own EPICS headers come first"
"$work/consumer-build/ownHeadersFirst" || fail "ownHeadersFirst failed"

# check_ioc IOC OUT: every command and the variable, through the shell
check_ioc() {
  printf '%s\n' GetHiResTicks "HiResTicksToSeconds 0" DisableAllContextTimers EnableAllContextTimers \
    ResetAllContextTimers "testTimerOverhead 10" ShowAllContextTimers \
    "ShowContextTimer ContextTimerTest" "testTimerAccuracy 0" var \
    "EnableContextTimerDistribution ContextTimerTest" "testTimerOverhead 5" \
    "ShowContextTimerDistribution ContextTimerTest" "DisableContextTimerDistribution ContextTimerTest" \
    ListContextTimers "ShowContextTimerProfile 5" "ShowContextTimerMaxTime ContextTimerTest" > "$work/all.cmd"
  "$1" "$work/all.cmd" < /dev/null > "$2" 2> "$2.err" || { cat "$2" "$2.err" >&2; fail "$1 failed"; }
  [ "$(cat "$2.err")" = "testTimerAccuracy: Invalid test duration 0" ] ||
    { cat "$2.err" >&2; fail "$1: unexpected standard error"; }
  expect_line "$2" "0.0000000e+00"
  expect_match "$2" '^Avg for 10 loops = .* ns$'
  expect_match "$2" '^CUM = .*Cnt =      10, .*context = ContextTimerTest$'
  expect_match "$2" '^ContextTimerTest +: CUM=.*Cnt=     10, '
  expect_line "$2" "DEBUG_HI_RES_TIME = 1"
  expect_line "$2" "Distribution of ContextTimerTest: 5 durations"
  expect_line "$2" "        15  yes      off           ContextTimerTest"
  expect_match "$2" '^Top 1 of 1 context timers by cumulative time since their reset'
  expect_match "$2" '^ContextTimerTest: max .* ended at .*, of 15 durations'
}
step "IOC of README.md built with CMake"
check_ioc "$work/consumer-build/myioc" "$work/myioc.out"

iocsrc=$work/ioc-src
mkdir -p "$iocsrc"
readme_example "example: cmake ioc: CMakeLists.txt" "$iocsrc/CMakeLists.txt"
readme_example "example: cmake ioc: main.cpp" "$iocsrc/main.cpp"
# The script finds the template through the envPaths that tickwise_add_ioc
# wrote, wherever the package is: no path of the install in it.
readme_example "example: cmake ioc: st.cmd" "$iocsrc/st.cmd"
if grep -n '/opt/tickwise' "$iocsrc/st.cmd"; then fail "the README's st.cmd names an install path"; fi
configure_ioc() {
  "$cmake" -S "$iocsrc" -B "$iocsrc/build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$cxxflags" > "$work/ioc-build.log" 2>&1
}
if [ -n "$epics_base" ]; then
  step "IOC of README.md built with tickwise_add_ioc"
  configure_ioc && "$cmake" --build "$iocsrc/build" >> "$work/ioc-build.log" 2>&1 ||
    { cat "$work/ioc-build.log" >&2; fail "building the README's IOC"; }
  expect_line "$iocsrc/build/envPaths" "epicsEnvSet(\"TICKWISE\",\"$prefix/share/tickwise\")"
  (cd "$iocsrc/build" && serve myioc:selfTest:Count 1000 env -u TICKWISE ./myioc ../st.cmd)
else
  step "tickwise_add_ioc without a full Base says that it needs one"
  if configure_ioc; then
    cat "$work/ioc-build.log" >&2
    fail "the README's IOC configured against a package without a full Base"
  fi
  expect_match "$work/ioc-build.log" 'tickwise_add_ioc\(myioc\): tickwise was built without a full EPICS'
fi

step "tree moved elsewhere"
moved=$work/moved
mv "$prefix" "$moved"
run_ioc "$moved/bin/tickwiseIoc" "$work/ioc-moved.out"
check_ioc "$moved/bin/tickwiseIoc" "$work/ioc-moved-all.out"

step "pkg-config"
export PKG_CONFIG_PATH=$moved/$libdir/pkgconfig
[ "$("$pkgconfig" --modversion tickwise)" = "$version" ] || fail "pkg-config --modversion is not $version"
pc_libdir=$("$pkgconfig" --variable=libdir tickwise)
[ -f "$pc_libdir/libtickwise.so.$version" ] || fail "pkg-config libdir $pc_libdir has no libtickwise"
case "$pc_libdir" in *//*) fail "pkg-config libdir $pc_libdir has an empty path step" ;; esac
[ -f "$("$pkgconfig" --variable=dbddir tickwise)/tickwise.dbd" ] || fail "pkg-config dbddir has no tickwise.dbd"
# The command of README.md, with the consumer as myprog.cpp.
cp "$consumer/consumer.cpp" "$work/myprog.cpp"
(cd "$work" &&
  pkg-config() { "$pkgconfig" "$@"; } &&
  # shellcheck disable=SC2086
  g++() { "$cxx" $cxxflags "$@"; } &&
  source "$work/pkg-config.sh") \
  || fail "building the consumer with the README's pkg-config command"
# shellcheck disable=SC2046,SC2086
"$cxx" $cxxflags -I"$work/own-epics" -o "$work/ownHeadersFirst" "$consumer/OwnHeadersFirst.cpp" \
  $("$pkgconfig" --cflags --libs tickwise) -Wl,-rpath,"$pc_libdir" \
  || fail "with pkg-config, the package's EPICS declarations came before the consumer's own"
"$work/ownHeadersFirst" || fail "ownHeadersFirst (pkg-config) failed"
check_consumer "$work/myprog"

if [ -n "$epics_base" ]; then
  step "pkg-config tickwiseDevice"
  [ "$("$pkgconfig" --modversion tickwiseDevice)" = "$version" ] || fail "tickwiseDevice.pc is not $version"
  [ -f "$("$pkgconfig" --variable=libdir tickwiseDevice)/libtickwiseDevice.so.$version" ] ||
    fail "tickwiseDevice.pc's libdir has no libtickwiseDevice"
  [ -f "$("$pkgconfig" --variable=dbddir tickwiseDevice)/tickwiseDevice.dbd" ] ||
    fail "tickwiseDevice.pc's dbddir has no tickwiseDevice.dbd"
  [ -f "$("$pkgconfig" --variable=dbdir tickwiseDevice)/contextTimer.db" ] ||
    fail "tickwiseDevice.pc's dbdir has no contextTimer.db"
  # Everything its Libs name links (the README IOC's main needs only the shell).
  # shellcheck disable=SC2046,SC2086
  "$cxx" $cxxflags -o "$work/pcIoc" "$iocsrc/main.cpp" -Wl,--no-as-needed \
    $("$pkgconfig" --cflags --libs tickwiseDevice) $("$pkgconfig" --variable=qsrv_libs tickwiseDevice) \
    -Wl,-rpath,"$("$pkgconfig" --variable=libdir tickwiseDevice)" ||
    fail "linking with pkg-config --libs tickwiseDevice"
  "$readelf" -d "$work/pcIoc" > "$work/pcIoc.dynamic"
  expect_match "$work/pcIoc.dynamic" 'NEEDED.*\[libtickwiseDevice\.so\.'
  "$work/pcIoc" < /dev/null > "$work/pcIoc.out" 2>&1 || { cat "$work/pcIoc.out" >&2; fail "pcIoc failed"; }
fi

echo "install and consume: all good"
