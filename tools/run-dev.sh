#!/bin/sh
# The run command: installs what is missing, builds Kestrova, starts the dev
# server and opens Kestrova on it. Without a display it runs on a virtual one
# and saves a screenshot of the screen every few seconds.
#
#   sh tools/run-dev.sh [--for SECONDS] [dev server switches...]
#
# Dev server switches (see tools/devserver/devserver.py --help), for example
#   --update available|required   --primary down|refuse   --pool broken
# They can also be flipped while it runs: GET http://127.0.0.1:PORT/_control?update=required
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

seconds=""
if [ "${1:-}" = "--for" ]; then
  seconds=$2
  shift 2
fi

sh tools/install-deps.sh
cmake --preset dev
targets="kestrova"
if ninja -C build -t targets all 2>/dev/null | grep -q '^kestrova-sign-release:'; then
  targets="$targets kestrova-sign-release"
fi
ninja -C build $targets

run_dir=$root/build/dev-run
shots=$run_dir/screenshots
mkdir -p "$run_dir" "$shots"
export XDG_DATA_HOME="$run_dir/data"
mkdir -p "$XDG_DATA_HOME"

pids=""
cleanup() {
  for p in $pids; do kill "$p" 2>/dev/null || true; done
}
trap cleanup EXIT INT TERM

python3 tools/devserver/devserver.py --build build --verbose "$@" >"$run_dir/devserver.out" 2>"$run_dir/devserver.log" &
pids="$pids $!"
port=""
for _ in $(seq 1 300); do
  port=$(sed -n 's/^Kestrova dev server listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$run_dir/devserver.out")
  [ -n "$port" ] && break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "The dev server did not start; see $run_dir/devserver.log" >&2
  exit 1
fi
echo "Dev server on 127.0.0.1:$port (switches: http://127.0.0.1:$port/_control)"
export https_proxy="http://127.0.0.1:$port"

headless=""
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  headless=1
  display=99
  while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
  Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  pids="$pids $!"
  export DISPLAY=":$display"
  for _ in $(seq 1 50); do
    [ -e "/tmp/.X11-unix/X$display" ] && break
    sleep 0.1
  done
  echo "No display: running on Xvfb $DISPLAY; screenshots go to $shots"
  (
    n=0
    while :; do
      sleep 3
      n=$((n + 1))
      import -window root "$shots/$(printf 'shot-%04d' "$n").png" 2>/dev/null || true
    done
  ) &
  pids="$pids $!"
fi

run() {
  if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    dbus-run-session -- "$@"
  else
    "$@"
  fi
}

if [ -n "$seconds" ]; then
  run timeout "$seconds" build/bin/kestrova || true
else
  [ -n "$headless" ] && echo "Kestrova runs until you press Ctrl-C."
  run build/bin/kestrova || true
fi
