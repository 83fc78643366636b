#!/usr/bin/env bash
# The full-Base lane, run as "scripts/test base" (see there).  For each Base:
#   module     the module's EPICS build, Base in configure/RELEASE.local,
#              warning-free under -Wall -Wextra, then "make runtests" and,
#              if present, tests/pv/run-pv-tests BASE MODULE_TOP (CA, and
#              pvAccess on a Base with QSRV)
#   table      tests/pv/run-table-tests BASE MODULE_TOP: the table of every
#              timer, the profile and MaxTime (NTTable on 7.0)
#   shipped    tests/pv/run-shipped-files-tests BASE MODULE_TOP: the files
#              installed beside the template, on that Base
#   soak       tests/pv/run-soak-tests BASE MODULE_TOP 35: the IOC's memory
#              while 300 Stats groups are monitored over pvAccess (flat on
#              7.0.8.1; 7.0.3.1's QSRV leak as measured, and flat with the
#              groups left out); n/a on a Base without pvAccess
#   record     tests/recordtiming/run-record-tests BASE MODULE_TOP: the timing
#              of record processing in a test IOC of known costs, and its
#              shutdown, also under AddressSanitizer
#   trace      tests/pv/run-trace-tests BASE MODULE_TOP: the trace recorder's
#              PVs (contextTimerTrace.db) and a trace written from the shell
#   drivers    asyn and StreamDevice from ../shared/epics-modules (or
#              TICKWISE_MODULE_ARCHIVES), built once per Base into the Bases'
#              cache (scripts/lib/modules.sh); n/a without the archives
#   asyn       tests/asyn/run-asyn-tests BASE MODULE_TOP DRIVERS: record
#              timing in an IOC of asyn's testAsynPortDriver and a device
#              simulated on loopback through StreamDevice (waits, intervals,
#              the report, the template's alarm, the trace)
#   exports    the libraries of that build export tests/exports/exported.txt
#              and exportedDevice.txt
#   installed  docs/building.md lists the files that build installs at the
#              top (tests/docs/check-installed-files)
#   cmdline    the same build with EPICS_BASE on the make command line
#   fresh-ioc  an IOC application made by Base's makeBaseApp.pl (-t ioc and
#              -i -t ioc), the module added as README.md says, driven by the
#              project's shell tests with tickwiseIoc's expectations, each
#              after the README's start-up line
#   cmake      the CMake build with -DEPICS_BASE and its whole test suite
#              (install.consume: install, README consumers, installed IOC)
#   ioc-pv     install.consume's sessions: the installed tickwiseIoc and the
#              README's IOC read with caget (and pvget on a Base with QSRV)
#   asan-*     on R7.0.8.1: the module, its device support and the test
#              IOCs built with the ASan lane's flags (AddressSanitizer and
#              UndefinedBehaviorSanitizer); the pv, table, shipped and
#              fresh-ioc suites run under it side by side; asan-reports
#              fails on any sanitizer report but those that
#              tests/sanitizers/base-*.supp name
#   tsan-churn on R7.0.8.1: tests/sanitizers/run-tsan-churn, 60 s of timers,
#              records, CA clients and shell reports under ThreadSanitizer
#   fuzz       on R7.0.8.1: tests/fuzz/run-fuzzers, every libFuzzer target
#              (the shell commands and both device supports' link parsers)
# Work folders: build-base/<release>/ in the clone.  Each step's log is kept
# there; the summary at the end names the failed steps.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$(dirname "${BASH_SOURCE[0]}")/readme.sh"
source "$(dirname "${BASH_SOURCE[0]}")/modules.sh"

jobs=$(tickwise_jobs)
ctest_jobs=$(( jobs * 4 ))
[ "$ctest_jobs" -lt 12 ] && ctest_jobs=12

bases=()
if [ -n "${EPICS_BASE:-}" ]; then
  [ -f "$EPICS_BASE/configure/CONFIG_BASE" ] || {
    echo "scripts/test base: EPICS_BASE=$EPICS_BASE is not a built EPICS Base" >&2; exit 2; }
  bases=("$(cd "$EPICS_BASE" && pwd)")
else
  mapfile -t bases < <("$TICKWISE_ROOT/scripts/epics-bases" "$@") || exit 1
  [ ${#bases[@]} -gt 0 ] || { echo "scripts/test base: no EPICS Base to test" >&2; exit 1; }
fi

summary=()
failed=0
# record RELEASE STEP RESULT: one row of the summary
record() {
  summary+=("$(printf '%-12s %-12s %s' "$1" "$2" "$3")")
  case "$3" in ok*|n/a*) ;; *) failed=1 ;; esac
}

# copy_module DEST: the module's files as git sees them (tracked and new,
# nothing ignored), so that no build output of the clone comes along
copy_module() {
  rm -rf "$1"
  mkdir -p "$1"
  (cd "$TICKWISE_ROOT" && git ls-files -z --cached --others --exclude-standard |
     xargs -0 -I{} sh -c 'test -e "{}" && printf "%s\0" "{}"' |
     tar --null -T - -cf -) | tar -xf - -C "$1"
  [ -f "$1/configure/CONFIG" ] || { echo "copy_module: the module's files did not reach $1" >&2; return 1; }
}

# our_warnings LOG: compiler warnings about the module's own sources (the
# EPICS build compiles in O.<arch>/ and names them ../FILE), not Base's
our_warnings() {
  grep -E ':[0-9]+:[0-9]+: warning:' "$1" | grep -v "^$base/" || true
}

# epics_build TOP LOG [MAKE_ARGS...]: make at the top of a module copy
epics_build() {
  local top=$1 log=$2
  shift 2
  make -C "$top" -j"$jobs" CMD_CXXFLAGS="-Wall -Wextra" "$@" > "$log" 2>&1
}

# run_pv_step RELEASE BASE TOP WORK STEP SCRIPT [ARGS...]: tests/pv/SCRIPT
# BASE TOP ARGS (SCRIPT may name a folder of tests/ beside pv/ as
# ../FOLDER/SCRIPT), if the module has it, as the summary's row STEP
run_pv_step() {
  local release=$1 base=$2 top=$3 work=$4 step=$5 script=$3/tests/pv/$6
  shift 6
  [ -x "$script" ] || return 0
  if "$script" "$base" "$top" "$@" > "$work/$step.log" 2>&1; then
    record "$release" "$step" "ok ($(tail -n 1 "$work/$step.log"))"
  else
    tail -n 30 "$work/$step.log"
    record "$release" "$step" "FAILED (log $work/$step.log)"
  fi
}

# run_asyn_step RELEASE BASE TOP WORK: the rows drivers (asyn and
# StreamDevice built against BASE, or found in the cache) and asyn
run_asyn_step() {
  local release=$1 base=$2 top=$3 work=$4 drivers start=$SECONDS
  drivers=$(build_driver_modules "$base" "$release" 2> "$work/drivers.log")
  case $? in
    0) record "$release" drivers "ok ($(( SECONDS - start )) s; $drivers)" ;;
    2) record "$release" asyn "n/a ($(cat "$work/drivers.log"))"; return 0 ;;
    *) cat "$work/drivers.log"; record "$release" drivers "FAILED (log $work/drivers.log)"; return 1 ;;
  esac
  start=$SECONDS
  run_pv_step "$release" "$base" "$top" "$work" asyn ../asyn/run-asyn-tests "$drivers"
  echo "=== $release asyn: $(( SECONDS - start ))s"
}

run_module_builds() {
  local release=$1 base=$2 work=$3 top=$work/module
  copy_module "$top" || { record "$release" module "FAILED (copying the module)"; return 1; }
  echo "EPICS_BASE = $base" > "$top/configure/RELEASE.local"
  if ! epics_build "$top" "$work/module.log"; then
    tail -n 30 "$work/module.log"
    record "$release" module "FAILED (make; log $work/module.log)"
    return 1
  fi
  local warnings
  warnings=$(our_warnings "$work/module.log")
  if [ -n "$warnings" ]; then
    echo "$warnings"
    record "$release" module "FAILED (warnings in our code; log $work/module.log)"
  elif ! make -C "$top" runtests > "$work/runtests.log" 2>&1; then
    tail -n 30 "$work/runtests.log"
    record "$release" module "FAILED (make runtests; log $work/runtests.log)"
  else
    record "$release" module "ok ($(grep -hE '^All tests successful|^Result: PASS|^ok ' "$work/runtests.log" | tail -n 1))"
  fi
  # The EPICS build exports the same API as the CMake build, and no more;
  # so do its device support and record timing libraries.
  if cmake -DNM=nm -DLIBRARY="$top/lib/linux-x86_64/libtickwise.so" \
       -DALLOWED="$top/tests/exports/exported.txt" -P "$top/tests/exports/CheckExports.cmake" \
       > "$work/exports.log" 2>&1 &&
     cmake -DNM=nm -DLIBRARY="$top/lib/linux-x86_64/libtickwiseDevice.so" -DIGNORE_STD=ON \
       -DALLOWED="$top/tests/exports/exportedDevice.txt" -P "$top/tests/exports/CheckExports.cmake" \
       >> "$work/exports.log" 2>&1 &&
     cmake -DNM=nm -DLIBRARY="$top/lib/linux-x86_64/libtickwiseRecordTiming.so" -DIGNORE_STD=ON \
       -DALLOWED="$top/tests/exports/exportedRecordTiming.txt" -P "$top/tests/exports/CheckExports.cmake" \
       >> "$work/exports.log" 2>&1; then
    record "$release" exports "ok"
  else
    cat "$work/exports.log"
    record "$release" exports "FAILED (log $work/exports.log)"
  fi
  # docs/building.md names every file the EPICS build installs, and no other.
  if python3 "$top/tests/docs/check-installed-files" "$top/docs/building.md" epics "$top" \
       > "$work/installed-files.log" 2>&1; then
    record "$release" installed "ok ($(tail -n 1 "$work/installed-files.log"))"
  else
    cat "$work/installed-files.log"
    record "$release" installed "FAILED (log $work/installed-files.log)"
  fi
  # The PV tests: the device support (CA, and pvAccess on a Base with
  # QSRV), the table of every timer with the profile and MaxTime, and the
  # files installed beside the template.
  run_pv_step "$release" "$base" "$top" "$work" pv run-pv-tests
  run_pv_step "$release" "$base" "$top" "$work" table run-table-tests
  run_pv_step "$release" "$base" "$top" "$work" shipped run-shipped-files-tests
  run_pv_step "$release" "$base" "$top" "$work" soak run-soak-tests 35
  run_pv_step "$release" "$base" "$top" "$work" record ../recordtiming/run-record-tests
  # The trace recorder's PVs and shell commands.
  run_pv_step "$release" "$base" "$top" "$work" trace run-trace-tests
  # Record timing in an IOC built on asyn and StreamDevice.
  run_asyn_step "$release" "$base" "$top" "$work"

  # The same module with Base named only on the make command line.
  local cmdline=$work/module-cmdline
  copy_module "$cmdline" || { record "$release" cmdline "FAILED (copying the module)"; return; }
  if epics_build "$cmdline" "$work/cmdline.log" EPICS_BASE="$base" &&
     [ -f "$cmdline/lib/linux-x86_64/libtickwise.so" ]; then
    warnings=$(our_warnings "$work/cmdline.log")
    if [ -n "$warnings" ]; then
      record "$release" cmdline "FAILED (warnings in our code; log $work/cmdline.log)"
    else
      record "$release" cmdline "ok"
    fi
  elif grep -q "^$base/configure/CONFIG:[0-9]*: \*\*\* EPICS_BASE must be set in a configure/RELEASE file" \
         "$work/cmdline.log"; then
    # Base 7.0.8 and later refuse it for every module, in their own CONFIG.
    record "$release" cmdline "n/a (this Base's configure/CONFIG wants EPICS_BASE in a RELEASE file)"
  else
    tail -n 20 "$work/cmdline.log"
    record "$release" cmdline "FAILED (log $work/cmdline.log)"
  fi
}

# make_fresh_ioc BASE MODULE_TOP DIR: an IOC application "fresh" made by
# Base's makeBaseApp.pl, the module added as README.md says
make_fresh_ioc() {
  local base=$1 module=$2 dir=$3 app=fresh
  local mba="$base/bin/linux-x86_64/makeBaseApp.pl"
  rm -rf "$dir"
  mkdir -p "$dir"
  (cd "$dir" && USER=ioc "$mba" -u ioc -t ioc "$app" && USER=ioc "$mba" -u ioc -i -t ioc -p "$app" "$app") ||
    return 1
  local release_lines makefile_lines
  release_lines=$(readme_block "$TICKWISE_ROOT/README.md" "ioc: configure/RELEASE" |
                  sed "s|/path/to/tickwise|$module|")
  makefile_lines=$(readme_block "$TICKWISE_ROOT/README.md" "ioc: src/Makefile" | sed "s|myioc|$app|g")
  [ -n "$release_lines" ] && [ -n "$makefile_lines" ] || {
    echo "README.md lacks the IOC snippets" >&2; return 1; }
  # RELEASE: the module before EPICS_BASE; src/Makefile: after the
  # template's comment on support libraries, before Base's libraries.
  awk -v add="$release_lines" '/^EPICS_BASE *=/ && !done { print add; done = 1 } { print }' \
    "$dir/configure/RELEASE" > "$dir/RELEASE.new" && mv "$dir/RELEASE.new" "$dir/configure/RELEASE"
  awk -v add="$makefile_lines" '{ print } /^#'"$app"'_LIBS \+= xxx/ { print add }' \
    "$dir/${app}App/src/Makefile" > "$dir/Makefile.new" && mv "$dir/Makefile.new" "$dir/${app}App/src/Makefile"
  grep -q "tickwise" "$dir/${app}App/src/Makefile" || { echo "no place for the module in src/Makefile" >&2; return 1; }
  make -C "$dir" -j"$jobs" CMD_CXXFLAGS="-Wall -Wextra ${CMD_CXXFLAGS:-}"
}

# The shell tests, which drive an IOC through its shell: every one but
# those of tickwiseIoc's own command line (suite TickwiseIoc).
shell_tests='^(ContextTimerShell/)?(BadShellInput|ContextTimerShell|ShellRedirection|DistributionShell|ListContextTimers|ProfileShell|ThrowingConversion|ClockCommands|ExampleScript|AccuracyCommand|OverheadCommand)\.'

run_cmake_suite() {
  local release=$1 base=$2 work=$3 dir=$work/cmake
  if ! cmake -S "$TICKWISE_ROOT" -B "$dir" -DEPICS_BASE="$base" -DTICKWISE_BUILD_TESTS=ON -DTICKWISE_BUILD_BENCHMARKS=OFF \
        > "$work/cmake.log" 2>&1; then
    tail -n 30 "$work/cmake.log"
    record "$release" cmake "FAILED (configure; log $work/cmake.log)"
    return 1
  fi
  # After a failed build what did build still runs, so that the failure is
  # seen whole.
  local build_failed=0
  if ! cmake --build "$dir" -j "$jobs" -- -k >> "$work/cmake.log" 2>&1; then
    grep -E 'error|\*\*\*' "$work/cmake.log" | head -n 30
    build_failed=1
  fi
  local warnings
  # The library, the stand-in and the IOC must build warning-free.
  warnings=$(grep -E "^$TICKWISE_ROOT/(src|device|base-standin|tools|examples)/[^ ]*: warning:" "$work/cmake.log" || true)
  ctest --test-dir "$dir" -j "$ctest_jobs" --output-on-failure > "$work/ctest.log" 2>&1
  local rc=$?
  local counts skipped
  counts=$(grep -E 'tests passed, [0-9]+ tests failed out of' "$work/ctest.log" | tail -n 1)
  skipped=$(grep -cE '\*\*\*Skipped' "$work/ctest.log")
  # Each skipped test with its reason (ctest's summary gives none).
  local reasons reasons_ok=1
  reasons=$("$TICKWISE_ROOT/tests/support/skipped-reasons" "$dir" | sed 's/^skipped //' | paste -sd';' -) ||
    reasons_ok=0
  if [ $build_failed -ne 0 ]; then
    grep -E '\*\*\*(Failed|Exception|Timeout|Not Run)' "$work/ctest.log"
    record "$release" cmake "FAILED (build, log $work/cmake.log; $counts)"
  elif [ $rc -ne 0 ]; then
    grep -E '\*\*\*(Failed|Exception|Timeout|Not Run)' "$work/ctest.log"
    record "$release" cmake "FAILED ($counts; log $work/ctest.log)"
  elif [ -n "$warnings" ]; then
    echo "$warnings"
    record "$release" cmake "FAILED (warnings; log $work/cmake.log)"
  elif [ $reasons_ok -eq 0 ]; then
    record "$release" cmake "FAILED (a skipped test gives no reason: $reasons)"
  else
    record "$release" cmake "ok ($counts, $skipped skipped${reasons:+: $reasons})"
  fi
  grep -q 'install.consume .*Passed' "$work/ctest.log" &&
    record "$release" consumer "ok (install.consume)" ||
    record "$release" consumer "FAILED (install.consume; log $work/ctest.log)"
  # install.consume's sessions with the installed tickwiseIoc and the
  # README's IOC, kept for the reader.
  local sessions=$work/ioc-sessions.log
  sed -n '/^== installed tickwiseIoc serves/,/^== examples/p; /^== IOC of README.md built with tickwise_add_ioc/,/^== tree moved/p' \
    "$dir/Testing/Temporary/LastTest.log" > "$sessions" 2>/dev/null
  local reads
  reads=$(grep -cE '^\$ (caget|pvget) ' "$sessions")
  if grep -q 'install.consume .*Passed' "$work/ctest.log" && [ "$reads" -gt 0 ]; then
    record "$release" ioc-pv "ok ($(grep -oE '^\$ (caget|pvget)' "$sessions" | sort | uniq -c |
      awk '{ print $3 " x" $1 }' | paste -sd, -); $sessions)"
  else
    record "$release" ioc-pv "FAILED (the IOCs' sessions; log $work/ctest.log)"
  fi
}

run_fresh_ioc() {
  local release=$1 base=$2 work=$3 dir=$work/fresh
  if ! make_fresh_ioc "$base" "$work/module" "$dir" > "$work/fresh.log" 2>&1; then
    tail -n 30 "$work/fresh.log"
    record "$release" fresh-ioc "FAILED (build; log $work/fresh.log)"
    return 1
  fi
  [ -n "$(our_warnings "$work/fresh.log")" ] && {
    record "$release" fresh-ioc "FAILED (warnings; log $work/fresh.log)"; return 1; }
  local preamble=$work/fresh-preamble.cmd
  printf 'dbLoadDatabase "%s/dbd/fresh.dbd"\nfresh_registerRecordDeviceDriver pdbbase\n' "$dir" > "$preamble"
  # Then the README's start-up line for record timing: every shell test's
  # IOC runs it before its own script, so a command it lacks fails them.
  readme_block "$TICKWISE_ROOT/README.md" "ioc: st.cmd" >> "$preamble"
  [ "$(wc -l < "$preamble")" -gt 2 ] || {
    record "$release" fresh-ioc "FAILED (README.md lacks the start-up snippet <!-- ioc: st.cmd -->)"; return 1; }
  if TICKWISE_TEST_IOC="$dir/bin/linux-x86_64/fresh" TICKWISE_TEST_IOC_PREAMBLE="$preamble" \
       ctest --test-dir "$work/cmake" -j "$ctest_jobs" -R "$shell_tests" --output-on-failure \
       > "$work/fresh-tests.log" 2>&1; then
    record "$release" fresh-ioc "ok ($(grep -E 'tests passed' "$work/fresh-tests.log" | tail -n 1))"
  else
    grep -E '\*\*\*(Failed|Exception|Timeout)' "$work/fresh-tests.log"
    record "$release" fresh-ioc "FAILED (shell tests; log $work/fresh-tests.log)"
  fi
}

# The ASan lane's flags (scripts/test asan), for the EPICS build of the
# module and of every IOC made against it while they are exported.
asan_flags="-fsanitize=address,undefined,float-cast-overflow,bounds-strict -fno-omit-frame-pointer -fno-sanitize-recover=all"

# run_asan_suites RELEASE BASE WORK: the asan-* rows
run_asan_suites() {
  local release=$1 base=$2 work=$3 top=$3/module-asan reports=$3/asan-reports
  copy_module "$top" || { record "$release" asan-module "FAILED (copying the module)"; return 1; }
  echo "EPICS_BASE = $base" > "$top/configure/RELEASE.local"
  rm -rf "$reports"
  mkdir -p "$reports"
  (
    # The environment reaches every make below, the suites' IOC builds too.
    export CMD_CFLAGS="$asan_flags" CMD_CXXFLAGS="$asan_flags -Wno-maybe-uninitialized" CMD_LDFLAGS="$asan_flags"
    # verify_asan_link_order=0: some shell tests preload a library of
    # records into the IOC, before AddressSanitizer's runtime.
    export ASAN_OPTIONS="log_path=$reports/asan:verify_asan_link_order=0:abort_on_error=0:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:suppressions=$TICKWISE_ROOT/tests/sanitizers/base-asan.supp"
    export LSAN_OPTIONS="suppressions=$TICKWISE_ROOT/tests/sanitizers/base-lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS="log_path=$reports/ubsan:halt_on_error=1:print_stacktrace=1"
    if ! make -C "$top" -j"$jobs" > "$work/asan-module.log" 2>&1; then
      tail -n 30 "$work/asan-module.log"
      echo "asan-module FAILED (make; log $work/asan-module.log)" > "$work/asan-rows"
      exit 1
    fi
    echo "asan-module ok" > "$work/asan-rows"
    local step
    for step in pv table shipped; do
      ( local script=$top/tests/pv/run-$step-tests
        [ $step = shipped ] && script=$top/tests/pv/run-shipped-files-tests
        if "$script" "$base" "$top" > "$work/asan-$step.log" 2>&1; then
          echo "asan-$step ok ($(tail -n 1 "$work/asan-$step.log"))" > "$work/asan-row-$step"
        else
          echo "asan-$step FAILED (log $work/asan-$step.log)" > "$work/asan-row-$step"
        fi ) &
    done
    ( local dir=$work/fresh-asan preamble=$work/fresh-asan-preamble.cmd
      if ! make_fresh_ioc "$base" "$top" "$dir" > "$work/asan-fresh.log" 2>&1; then
        echo "asan-fresh FAILED (build; log $work/asan-fresh.log)" > "$work/asan-row-fresh"
        exit 0
      fi
      printf 'dbLoadDatabase "%s/dbd/fresh.dbd"\nfresh_registerRecordDeviceDriver pdbbase\n' "$dir" > "$preamble"
      if TICKWISE_TEST_IOC="$dir/bin/linux-x86_64/fresh" TICKWISE_TEST_IOC_PREAMBLE="$preamble" \
           ctest --test-dir "$work/cmake" -j "$ctest_jobs" -R "$shell_tests" --output-on-failure \
           >> "$work/asan-fresh.log" 2>&1; then
        echo "asan-fresh ok ($(grep -E 'tests passed' "$work/asan-fresh.log" | tail -n 1))" > "$work/asan-row-fresh"
      else
        echo "asan-fresh FAILED (shell tests; log $work/asan-fresh.log)" > "$work/asan-row-fresh"
      fi ) &
    wait
  )
  local row
  for row in "$work/asan-rows" "$work"/asan-row-*; do
    [ -f "$row" ] && record "$release" "$(cut -d' ' -f1 < "$row")" "$(cut -d' ' -f2- < "$row")"
  done
  rm -f "$work/asan-rows" "$work"/asan-row-*
  local found
  found=$(ls "$reports")
  if [ -z "$found" ]; then
    record "$release" asan-reports "ok (none)"
  else
    local file
    for file in "$reports"/*; do
      echo "== $file"
      head -n 40 "$file"
    done
    record "$release" asan-reports "FAILED ($(echo "$found" | wc -l) reports in $reports)"
  fi
}

for base in "${bases[@]}"; do
  release=$(basename "$base")
  release=${release#epics-base-}
  work=$TICKWISE_ROOT/build-base/$release
  mkdir -p "$work"
  echo "=== full Base $release ($base)"
  SECONDS=0
  module_ok=0
  run_module_builds "$release" "$base" "$work" && module_ok=1
  run_cmake_suite "$release" "$base" "$work"
  if [ $module_ok -eq 1 ] && [ -f "$work/cmake/CTestTestfile.cmake" ]; then
    run_fresh_ioc "$release" "$base" "$work"
  else
    record "$release" fresh-ioc "NOT RUN (needs the module build and the CMake tests)"
  fi
  if [ "$release" = R7.0.8.1 ]; then
    step_start=$SECONDS
    if [ $module_ok -eq 1 ] && [ -f "$work/cmake/CTestTestfile.cmake" ]; then
      run_asan_suites "$release" "$base" "$work"
    else
      record "$release" asan "NOT RUN (needs the module build and the CMake tests)"
    fi
    echo "=== $release asan-*: $(( SECONDS - step_start ))s"
    step_start=$SECONDS
    if copy_module "$work/module-tsan" &&
       "$TICKWISE_ROOT/tests/sanitizers/run-tsan-churn" "$base" "$work/module-tsan" "$work/tsan-churn" \
         > "$work/tsan-churn.log" 2>&1; then
      record "$release" tsan-churn "ok ($(tail -n 1 "$work/tsan-churn.log"))"
    else
      tail -n 40 "$work/tsan-churn.log"
      record "$release" tsan-churn "FAILED (log $work/tsan-churn.log)"
    fi
    echo "=== $release tsan-churn: $(( SECONDS - step_start ))s"
    step_start=$SECONDS
    if "$TICKWISE_ROOT/tests/fuzz/run-fuzzers" "$work/fuzz" "$base" > "$work/fuzz.log" 2>&1; then
      record "$release" fuzz "ok ($(tail -n 1 "$work/fuzz.log"))"
    else
      tail -n 30 "$work/fuzz.log"
      record "$release" fuzz "FAILED (log $work/fuzz.log)"
    fi
    echo "=== $release fuzz: $(( SECONDS - step_start ))s"
  fi
  echo "=== $release: ${SECONDS}s"
done

echo "=== full-Base lane"
printf '%s\n' "${summary[@]}"
exit $failed
