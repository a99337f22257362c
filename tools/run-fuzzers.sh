#!/bin/sh
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs each one for a
# bounded time on a copy of its seed corpus, then prints executions and
# findings per target. Exit status 1 when any target found a crash.
# Usage: tools/run-fuzzers.sh [SECONDS_PER_TARGET] [TARGET...]
# With FUZZ_RUNS=N a target also stops after N executions, whichever comes first.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-10}
[ $# -gt 0 ] && shift
build="$root/build-fuzz"
cd "$root"
cmake --preset fuzz >/dev/null
if [ $# -gt 0 ]; then
  targets=$*
  # shellcheck disable=SC2086
  cmake --build --preset fuzz --target $targets
else
  targets=$(cat "$build/fuzz/targets.txt")
  cmake --build --preset fuzz
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Readers whose input may be larger than libFuzzer's guess (the largest seed,
# at least 4096 bytes) get their real cap: the manifest body and
# "release.json" may be up to 262,144 bytes. 0 keeps libFuzzer's guess.
max_len() {
  case $1 in
    fuzz_manifest | fuzz_release) echo 262144 ;;
    *) echo 0 ;;
  esac
}
status=0
printf '%-24s %14s %s\n' target executions result
for t in $targets; do
  seeds="$root/desktop/fuzz/corpus/${t#fuzz_}"
  mkdir -p "$work/$t/corpus" "$work/$t/crashes"
  [ -d "$seeds" ] && cp -r "$seeds/." "$work/$t/corpus/"
  # The code under test may log a line per input; close_fd_mask=2 drops that
  # while libFuzzer and the sanitizers keep reporting on a copy of stderr.
  if "$build/fuzz/$t" "$work/$t/corpus" -max_total_time="$seconds" -runs="${FUZZ_RUNS:--1}" -max_len="$(max_len "$t")" \
       -print_final_stats=1 \
       -artifact_prefix="$work/$t/crashes/" -detect_leaks=1 -close_fd_mask=2 >"$work/$t/log" 2>&1; then
    result=clean
  else
    result="FOUND: $(ls "$work/$t/crashes" | head -3 | tr '\n' ' ')"
    status=1
    tail -40 "$work/$t/log" >&2
    mkdir -p "$root/build-fuzz/findings/$t"
    cp "$work/$t/crashes/"* "$root/build-fuzz/findings/$t/" 2>/dev/null || true
  fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t/log" | tail -1)
  printf '%-24s %14s %s\n' "$t" "${execs:-?}" "$result"
done
exit $status
