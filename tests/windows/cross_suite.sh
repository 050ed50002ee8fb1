#!/usr/bin/env bash
# cross_suite.sh SOURCE_DIR BUILD_DIR: the Windows build and its tests under
# Wine, as one test of the Linux suite. Cross-compiles vorlenka.exe with
# MinGW-w64 (the windows preset) in BUILD_DIR and runs its tests there.
# Without the cross compiler, Wine or GoogleTest's sources it skips (77);
# under CI=true it fails instead. A failed inner test has its whole output
# printed again at the end, so that the outer log names and shows it.
set -euo pipefail
source_dir=$1 build_dir=$2

skip() {
  echo "SKIPPED: $1"
  [ "${CI:-}" = true ] && exit 1
  exit 77
}

command -v x86_64-w64-mingw32-g++-posix > /dev/null ||
  skip "x86_64-w64-mingw32-g++-posix not found (Debian: g++-mingw-w64-x86-64-posix)"
command -v wine > /dev/null || skip "wine not found (Debian: wine, wine64)"
[ -f /usr/src/googletest/CMakeLists.txt ] || skip "GoogleTest's sources not found (Debian: googletest)"

cd "$source_dir"
# Warnings are errors here, as in the Linux test build.
cmake --preset windows -B "$build_dir" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON > /dev/null
cmake --build "$build_dir" -j 4 > "$build_dir/build.log" 2>&1 || {
  cat "$build_dir/build.log"
  echo "FAILED: the Windows build"
  exit 1
}
log=$build_dir/Testing/Temporary/LastTest.log
failed=$build_dir/Testing/Temporary/LastTestsFailed.log

# The failed tests that Wine lost at their start: a program run under Wine that wrote nothing but
# Wine's own complaints ("wine: ...", "wine client error:..."), or a test whose one failure is
# that Wine could not start the vorlenka.exe it runs (the test's own "cannot start ... (error
# N)"). Under a loaded machine Wine now and then loses a program so, before it runs a line of ours.
lost_at_start() {
  awk '
    /^[0-9]+\/[0-9]+ Testing: / { name = $0; sub(/^[0-9]+\/[0-9]+ Testing: /, "", name)
                                   wine = 0; output = 0; written = 0; failures = 0; unstarted = 0 }
    /^Command: / && /wine_run\.sh" .*\.exe"/ { wine = 1 }
    /^Output:$/ { output = 1; getline; next }
    output && /^<end of output>$/ {
      output = 0
      if (wine && (!written || (failures == 1 && unstarted == 1))) print name
      next
    }
    output && / Failure$/ { failures++ }
    output && /^C\+\+ exception with description "cannot start .*vorlenka\.exe \(error [0-9]+\)" thrown in the test body\.$/ { unstarted++ }
    output && !/^wine(: | client error)/ { written = 1 }' "$log" | sort -u
}

# Failed tests that are not start losses, one a line.
other_failures() {
  comm -23 <(cut -d: -f2- "$failed" | sort -u) <(lost_at_start)
}

# ctest's own output is kept too: a test listing that fails stops it before any test runs.
suite_output=$build_dir/suite.out
run_suite() {
  ctest --test-dir "$build_dir" -j 4 --output-on-failure --no-tests=error "$@" 2>&1 |
    tee "$suite_output"
}

# Whether ctest stopped because Wine lost a test program's listing at its start: the listing
# failed, and its output is empty.
listing_lost_at_start() {
  awk '
    /Error running test executable\./ { listing = 1 }
    listing && /^ *Output:$/ { getline; lost = ($0 ~ /^ *$/); listing = 0 }
    END { exit lost ? 0 : 1 }' "$suite_output"
}

status=0
run_suite || status=$?
if [ "$status" -ne 0 ] && listing_lost_at_start; then
  echo "A test listing lost by Wine at its start, run once more"
  status=0
  run_suite || status=$?
fi
# Only a start loss earns a second try; any other failure fails the suite at once.
if [ "$status" -ne 0 ] && [ -f "$failed" ] && [ -f "$log" ] && [ -z "$(other_failures)" ]; then
  echo "Lost by Wine at their start, run once more:"
  cut -d: -f2- "$failed"
  status=0
  run_suite --rerun-failed || status=$?
fi
if [ "$status" -ne 0 ]; then
  echo "FAILED: inner tests (exit status $status):"
  [ -f "$failed" ] && cat "$failed"
  # Each failed test's section of the log: its command, output and result.
  if [ -f "$failed" ] && [ -f "$log" ]; then
    while IFS=: read -r _ name; do
      echo "----- $name"
      awk -v name="$name" '
        $0 ~ "^[0-9]+/[0-9]+ Testing: " name "$" { show = 1 }
        show { print }
        show && /^"[^"]*" end time:/ { show = 0 }' "$log"
    done < "$failed"
  fi
  exit 1
fi
