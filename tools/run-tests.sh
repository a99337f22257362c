#!/bin/sh
# The test command. Installs what is missing, then:
#   1. a normal build and every test,
#   2. an AddressSanitizer + UBSan build and every test but the long page e2e runs,
#   3. a ThreadSanitizer build of the tests that exercise threads,
#   4. every fuzz target for a few seconds on its seed corpus,
#   5. a rehearsal of the release recipe (AppDir, desktop and metainfo validation).
# Tests run on a virtual display with a private session bus.
# Usage: tools/run-tests.sh [--quick]   (--quick: step 1 only)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
sh tools/install-deps.sh
jobs=$(nproc)
quick=no
[ "${1:-}" = "--quick" ] && quick=yes

run_display() {
  xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$@"
}

status=0
step() {
  echo
  echo "==== $1"
}

step "normal build and all tests"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
run_display ctest --test-dir build --output-on-failure -j "$jobs" || status=1
[ "$quick" = yes ] && exit $status

step "AddressSanitizer + UBSan build and tests"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTROVA_SANITIZE=ON -DKESTROVA_BUILD_BENCHMARKS=OFF
cmake --build build-asan -j "$jobs"
# GTK, GLib and WebKit keep memory until exit on purpose; leak reports would be theirs.
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_display ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE e2e || status=1

step "ThreadSanitizer build of the threaded tests"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTROVA_TSAN=ON -DKESTROVA_BUILD_BENCHMARKS=OFF
threaded=$(sed -n '/^set(KESTROVA_THREAD_TESTS/,/)/p' cmake/KestrovaTesting.cmake | tr -d '()' | sed 's/set//; s/KESTROVA_THREAD_TESTS//')
# shellcheck disable=SC2086
cmake --build build-tsan -j "$jobs" --target kestrova $threaded
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  run_display ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L threads || status=1

step "fuzz targets, 10 seconds each"
sh tools/run-fuzzers.sh 10 || status=1

step "release rehearsal"
sh tools/release-check.sh || status=1

exit $status
