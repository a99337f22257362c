#!/bin/sh
# The test command. Installs what is missing, then:
#   1. normal: a normal build and every test,
#   2. sanitizers: an AddressSanitizer + UBSan build and every test but the long page e2e runs,
#   3. threads: a ThreadSanitizer build of the tests that exercise threads,
#   4. fuzz: every fuzz target for a few seconds on its seed corpus,
#   5. release rehearsal: the release recipe (AppDir, desktop and metainfo validation).
# Tests run on a virtual display with a private session bus. Ends with one
# summary line per step; a failed step shows its first error line there.
# Usage: tools/run-tests.sh [--quick]   (--quick: step 1 only)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)
quick=no
[ "${1:-}" = "--quick" ] && quick=yes

run_display() {
  xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$@"
}

# The builds and their test selections are the presets in CMakePresets.json.
normal() {
  cmake --preset dev
  cmake --build --preset dev -j "$jobs"
  run_display ctest --preset dev -j "$jobs"
}

sanitizers() {
  cmake --preset asan
  cmake --build --preset asan -j "$jobs"
  run_display ctest --preset asan -j "$jobs"
}

threads() {
  cmake --preset tsan
  cmake --build --preset tsan -j "$jobs"
  run_display ctest --preset tsan -j "$jobs"
}

fuzz() {
  sh tools/run-fuzzers.sh 10
}

release_rehearsal() {
  sh tools/release-check.sh
}

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
summary=""
passed=0
failed=0
# step NAME FUNCTION: runs it with its output shown and kept, and records a
# summary line: passed, or failed with the first line that looks like the cause.
step() {
  echo
  echo "==== $1"
  log="$logs/$2.log"
  { (set -e; "$2") 2>&1; echo $? >"$log.status"; } | tee "$log"
  if [ "$(cat "$log.status" 2>/dev/null)" = 0 ]; then
    passed=$((passed + 1))
    summary="$summary
  $1: passed"
  else
    failed=$((failed + 1))
    cause=$(grep -m1 -E '\((Failed|Timeout|SEGFAULT|Subprocess aborted|Exception|Not Run)\)|error:|Error|ERROR|FAILED|FOUND:|[Nn]o such file|not found|missing|refused' "$log" \
      || tail -n 1 "$log")
    summary="$summary
  $1: FAILED: $cause"
  fi
}

status=0
if ! sh tools/install-deps.sh; then
  echo "==== summary
  install: FAILED: see the lines above"
  exit 1
fi
step normal normal
if [ "$quick" = no ]; then
  step sanitizers sanitizers
  step threads threads
  step fuzz fuzz
  step "release rehearsal" release_rehearsal
fi
echo
echo "==== summary$summary"
echo "steps: $passed passed, $failed failed"
[ "$failed" -eq 0 ] || status=1
exit $status
