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
  # Xvfb picks a free display itself and writes its number once it accepts
  # clients: a lock file says nothing of an X server in another root that
  # holds the same number through the shared abstract socket.
  display_file=$run_dir/display
  : >"$display_file"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$display_file" >"$run_dir/xvfb.log" 2>&1 &
  xvfb=$!
  pids="$pids $xvfb"
  display=""
  for _ in $(seq 1 300); do
    display=$(sed -n 's/^\([0-9][0-9]*\)$/\1/p' "$display_file")
    [ -n "$display" ] && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$display" ]; then
    echo "Xvfb did not start; see $run_dir/xvfb.log" >&2
    exit 1
  fi
  export DISPLAY=":$display"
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

# The command ends with the program's own status; a run that lasted its
# --for seconds (ended by timeout, status 124) is a success.
status=0
if [ -n "$seconds" ]; then
  run timeout "$seconds" build/bin/kestrova || status=$?
  [ "$status" -eq 124 ] && status=0
else
  [ -n "$headless" ] && echo "Kestrova runs until you press Ctrl-C."
  run build/bin/kestrova || status=$?
fi
[ "$status" -eq 0 ] || echo "Kestrova ended with status $status" >&2
exit "$status"
