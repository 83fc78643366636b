#!/usr/bin/env bash
# Installs a tickwise build into a temporary prefix and uses it the way a
# project outside this repository does:
#   1. the installed files: library with its SONAME links, headers, .dbd,
#      tickwiseIoc, CMake package and pkg-config file;
#   2. find_package(tickwise) in a small project that builds a consumer and
#      the timing example of README.md, and runs both;
#   3. the tree moved elsewhere: tickwiseIoc and pkg-config still work, and
#      the consumer builds from pkg-config alone.
#
#   consume.sh BUILD_DIR CONSUMER_DIR README VERSION LIBDIR CMAKE CXX PKG_CONFIG READELF [CXXFLAGS]
set -euo pipefail

if [ $# -lt 9 ]; then
  echo "usage: consume.sh BUILD_DIR CONSUMER_DIR README VERSION LIBDIR CMAKE CXX PKG_CONFIG READELF [CXXFLAGS]" >&2
  exit 2
fi
build=$1 consumer=$2 readme=$3 version=$4 libdir=$5 cmake=$6 cxx=$7 pkgconfig=$8 readelf=$9
cxxflags=${10:-}
major=${version%%.*}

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
for f in "$lib/libtickwise.so.$version" "$lib/libtickwise_epics_registry.a" \
         "$prefix/include/tickwise/HiResTime.h" "$prefix/include/tickwise/ContextTimerMax.h" \
         "$prefix/include/tickwise/ContextTimer.h" "$prefix/include/tickwise/epics/epicsTime.h" \
         "$prefix/share/tickwise/dbd/tickwise.dbd" "$prefix/bin/tickwiseIoc" \
         "$lib/cmake/tickwise/tickwiseConfig.cmake" "$lib/cmake/tickwise/tickwiseConfigVersion.cmake" \
         "$lib/pkgconfig/tickwise.pc"; do
  [ -f "$f" ] || fail "not installed: ${f#$prefix/}"
done
[ "$(readlink "$lib/libtickwise.so")" = "libtickwise.so.$major" ] || fail "libtickwise.so does not point to libtickwise.so.$major"
[ "$(readlink "$lib/libtickwise.so.$major")" = "libtickwise.so.$version" ] || fail "libtickwise.so.$major does not point to libtickwise.so.$version"
"$readelf" -d "$lib/libtickwise.so.$version" > "$work/dynamic.txt"
expect_match "$work/dynamic.txt" "SONAME.*\[libtickwise\.so\.$major\]"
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

step "example from README.md"
awk '/<!-- example: timing -->/ { found = 1; next }
     found && /^```cpp$/ { inside = 1; next }
     inside && /^```$/ { exit }
     inside { print }' "$readme" > "$work/readmeExample.cpp"
[ -s "$work/readmeExample.cpp" ] || fail "README.md has no \`\`\`cpp block after <!-- example: timing -->"

step "find_package(tickwise $version)"
"$cmake" -S "$consumer" -B "$work/consumer-build" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$cxxflags" \
  -DTICKWISE_EXPECTED_VERSION="$version" -DREADME_EXAMPLE="$work/readmeExample.cpp" \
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

step "tree moved elsewhere"
moved=$work/moved
mv "$prefix" "$moved"
run_ioc "$moved/bin/tickwiseIoc" "$work/ioc-moved.out"

step "pkg-config"
export PKG_CONFIG_PATH=$moved/$libdir/pkgconfig
[ "$("$pkgconfig" --modversion tickwise)" = "$version" ] || fail "pkg-config --modversion is not $version"
pc_libdir=$("$pkgconfig" --variable=libdir tickwise)
[ -f "$pc_libdir/libtickwise.so.$version" ] || fail "pkg-config libdir $pc_libdir has no libtickwise"
[ -f "$("$pkgconfig" --variable=dbddir tickwise)/tickwise.dbd" ] || fail "pkg-config dbddir has no tickwise.dbd"
# The command of README.md, with the consumer as myprog.cpp.
pkg-config() { "$pkgconfig" "$@"; }
# shellcheck disable=SC2046,SC2086
(cd "$work" && cp "$consumer/consumer.cpp" myprog.cpp &&
  "$cxx" $cxxflags -o myprog myprog.cpp \
    $(pkg-config --cflags --libs tickwise) $(pkg-config --variable=epics_libs tickwise) \
    -Wl,-rpath,$(pkg-config --variable=libdir tickwise)) \
  || fail "building the consumer with the flags of pkg-config"
check_consumer "$work/myprog"

echo "install and consume: all good"
