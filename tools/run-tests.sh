#!/bin/sh
# The test command: installs what is missing, builds the program and its tests
# twice (a normal build and an AddressSanitizer + UBSan build) and runs every
# test on a virtual display with a private session bus.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
sh tools/install-deps.sh
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTROVA_SANITIZE=ON -DKESTROVA_BUILD_BENCHMARKS=OFF
cmake --build build-asan -j "$jobs"

# WebKit and GTK leak by design at exit; leak checking would only report theirs.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for dir in build build-asan; do
  echo "== tests in $dir"
  xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" || status=1
done
exit $status
