#!/bin/sh
# Does the AppImage made here (Debian 12) run where users run it? Packs the
# given build with the release's own steps (tools/make-appimage.sh --built),
# makes a minimal Debian 13 root with debootstrap, installs only the desktop
# stack the program asks of a desktop (GTK 3, WebKitGTK 4.1, fuse3, a font)
# and what this check itself uses (Xvfb, a session bus, ImageMagick for the
# screenshot), and runs the AppImage there as an ordinary user:
#   1. with FUSE (a /dev/fuse anyone may open, as on a desktop): --version
#      prints the build's version with no fallback line, and the mining page
#      of the dev server (on the host's loopback, reached through
#      https_proxy) loads under Xvfb from the mounted image; screenshot;
#   2. without /dev/fuse: the runtime says so and runs the program from an
#      extraction: --version, the page again; screenshot.
# No mount and no extraction may be left behind. Slow (a minute or two the
# first time): not part of tools/run-tests.sh. Needs root and debootstrap.
#
# Usage: tools/check-appimage-portability.sh [--root DIR] [--new] [--shots DIR] BUILD_DIR
#   BUILD_DIR  a dev build (cmake --preset dev): its dev server certificate
#              and release key are the dev server's, which the program trusts
#   --root     where the Debian 13 root lives (default /tmp/kestrova-trixie-root;
#              reused between runs unless --new)
#   --shots    folder for the two screenshots (default BUILD_DIR/portability)
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
root=/tmp/kestrova-trixie-root
new=no
shots=""
while [ $# -gt 1 ]; do
  case $1 in
    --root) root=$2; shift 2 ;;
    --new) new=yes; shift ;;
    --shots) shots=$2; shift 2 ;;
    *) break ;;
  esac
done
[ $# -eq 1 ] || { echo "usage: $0 [--root DIR] [--new] [--shots DIR] BUILD_DIR" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "check-appimage-portability: needs root (debootstrap, chroot, mounts)" >&2; exit 2; }
build=$(cd "$1" && pwd)
shots=${shots:-$build/portability}
mkdir -p "$shots"
shots=$(cd "$shots" && pwd)
user=desk
home=/home/$user
app=$home/Applications/Kestrova-x86_64.AppImage
# The desktop stack in Debian 13's names, and the check's own tools.
packages="libgtk-3-0t64 libwebkit2gtk-4.1-0 fuse3 fonts-dejavu-core xvfb dbus imagemagick"
started=$(date +%s)
say() { echo "[$(( $(date +%s) - started )) s] $*"; }

work=$(mktemp -d)
pids=""
unmount_all() {
  for m in dev/shm dev sys proc; do umount -l "$root/$m" 2>/dev/null || true; done
}
cleanup() {
  [ ! -s "$root/tmp/kestrova.pid" ] || kill "$(cat "$root/tmp/kestrova.pid")" 2>/dev/null || true
  for p in $pids; do kill "$p" 2>/dev/null || true; done
  unmount_all
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

say "packing $build as a release is packed"
cmake --build "$build" >"$work/build.log" 2>&1 || { tail -n 20 "$work/build.log" >&2; exit 1; }
sh "$repo/tools/make-appimage.sh" --built "$build" "$work/release" >"$work/pack.log"
sed 's/^/  /' "$work/pack.log"
version=$(sed -n 's/^project(kestrova VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")

# The root, made the way the fresh-machine check makes its Debian 12 one.
mirror=$(awk '/^URIs:/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
[ -n "$mirror" ] || mirror=$(awk '/^deb / { print $2; exit }' /etc/apt/sources.list)
if [ "$new" = yes ]; then
  unmount_all
  for m in proc sys dev/shm dev; do
    if mountpoint -q "$root/$m"; then echo "$root/$m is still mounted; not removing $root" >&2; exit 2; fi
  done
  rm -rf --one-file-system "$root"
fi
if [ ! -x "$root/bin/sh" ]; then
  command -v debootstrap >/dev/null || { apt-get update -qq; apt-get install -y -qq debootstrap >/dev/null; }
  say "making a minimal Debian 13 root in $root from $mirror"
  debootstrap --variant=minbase trixie "$root" "$mirror" >"$root.debootstrap.log" 2>&1 ||
    { tail -n 20 "$root.debootstrap.log" >&2; exit 1; }
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"
for m in proc sys; do mountpoint -q "$root/$m" || mount --bind "/$m" "$root/$m"; done
# A /dev of its own rather than the host's: the host's /dev/fuse is root's
# only, and the second half needs a root without one.
if ! mountpoint -q "$root/dev"; then
  mount -t tmpfs -o mode=0755,nosuid devtmp "$root/dev"
  for node in "null c 1 3" "zero c 1 5" "full c 1 7" "random c 1 8" "urandom c 1 9" "tty c 5 0"; do
    # shellcheck disable=SC2086 # name, type, major, minor
    set -- $node
    mknod -m 0666 "$root/dev/$1" "$2" "$3" "$4"
  done
  ln -s /proc/self/fd "$root/dev/fd"
  mkdir -m 1777 "$root/dev/shm"
  mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
fi
# A booted system has it (systemd-tmpfiles makes it); fusermount3 writes to it.
[ -e "$root/etc/mtab" ] || ln -s ../proc/self/mounts "$root/etc/mtab"
inroot() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }
say "installing: $packages"
ls "$root"/var/lib/apt/lists/*_Packages >/dev/null 2>&1 || inroot apt-get update -qq
# shellcheck disable=SC2086 # a list of package names
inroot env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $packages \
  >"$work/apt.log" 2>&1 || { tail -n 20 "$work/apt.log" >&2; exit 1; }
# shellcheck disable=SC2016 # dpkg-query's own fields
echo "  $(inroot dpkg-query -W -f '${Package}\n' | wc -l) packages; Debian $(cat "$root/etc/debian_version");" \
  "$(inroot dpkg-query -W -f '${Package} ${Version}\n' libgtk-3-0t64 libwebkit2gtk-4.1-0 fuse3 | tr '\n' ';')"
# What the AppImage carries, and whether the root has a library of that name.
has=""
lacks=""
for lib in "$work/release/AppDir/usr/lib"/*.so*; do
  name=$(basename "$lib")
  if inroot ldconfig -p | grep -q "^[[:space:]]*$name "; then has="$has $name"; else lacks="$lacks $name"; fi
done
echo "  bundled, and not in the root:${lacks:- none}"
echo "  bundled, the root has its own too:${has:- none}"
inroot id -u "$user" >/dev/null 2>&1 || inroot useradd -m -s /bin/sh "$user"
mkdir -p "$root$home/Applications"
install -m 0755 "$work/release/Kestrova-x86_64.AppImage" "$root$app"
inroot chown -R "$user:$user" "$home"

# The dev server on the host's loopback; the root shares its network.
python3 "$repo/tools/devserver/devserver.py" --build "$build" --state "$work/devserver" \
  >"$work/devserver.out" 2>"$work/devserver.log" &
pids="$pids $!"
port=""
for _ in $(seq 1 300); do
  port=$(sed -n 's/^Kestrova dev server listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$work/devserver.out")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { cat "$work/devserver.log" >&2; exit 1; }
control=http://127.0.0.1:$port

# as_user COMMAND...: in the root as the user, in a login's environment,
# in place of the (sub)shell that calls it, so that its pid is the program's.
as_user() {
  exec chroot --userspec="$user:$user" "$root" /usr/bin/env -i HOME="$home" USER="$user" LOGNAME="$user" \
    PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 ${display:+DISPLAY=$display} \
    https_proxy="$control" "$@"
}
# Mounts under the root's /tmp (the runtime's mount points), as "TYPE PATH".
tmp_mounts() { awk -v top="$root/tmp/" 'index($2, top) == 1 { print $3, $2 }' /proc/self/mounts; }
tmp_entries() { find "$root/tmp" -mindepth 1 -maxdepth 1 ! -name '.X*' -printf '%f\n' 2>/dev/null | sort; }

# version_check EXPECT_STDERR: --version from the user's home; stdout must be
# the version, stderr empty or matching EXPECT_STDERR.
version_check() {
  display=""
  before=$(tmp_entries)
  if ! (cd "$root$home" && as_user "$app" --version) >"$work/out" 2>"$work/err"; then
    echo "--version failed:" >&2
    cat "$work/out" "$work/err" >&2
    exit 1
  fi
  echo "  \$ $app --version"
  sed 's/^/  /' "$work/out" "$work/err"
  [ "$(cat "$work/out")" = "$version" ] || { echo "not the version $version" >&2; exit 1; }
  if [ -z "$1" ]; then
    [ ! -s "$work/err" ] || { echo "unexpected output on stderr" >&2; exit 1; }
  else
    grep -q "$1" "$work/err" || { echo "stderr does not say: $1" >&2; exit 1; }
  fi
  left_behind "$before"
}

left_behind() {
  if [ -n "$(tmp_mounts)" ] || [ "$(tmp_entries)" != "$1" ]; then
    echo "left behind in the root's /tmp:" >&2
    tmp_mounts >&2
    tmp_entries >&2
    exit 1
  fi
}

# page_check NAME MOUNT_TYPE PLACE: the AppImage under Xvfb loads the dev
# server's mining page with its controls; while it runs, the root's /tmp
# holds a mount of MOUNT_TYPE ("" for none) and a new entry named PLACE*
# (the runtime's mount point or extraction); a screenshot goes to
# SHOTS/NAME.png.
page_check() {
  name=$1 want_mount=$2 want_place=$3
  before=$(tmp_entries)
  n=140
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || [ -e "$root/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  display=:$n
  chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp -ac \
    >"$work/xvfb-$name.log" 2>&1 &
  xvfb=$!
  pids="$pids $xvfb"
  for _ in $(seq 1 100); do [ -e "$root/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  [ -e "$root/tmp/.X11-unix/X$n" ] || { cat "$work/xvfb-$name.log" >&2; exit 1; }
  rm -rf "$root$home/.local/share/kestrova" "$root/tmp/kestrova.pid"
  since=$(curl -sf "$control/_events?since=0" | python3 -c 'import json,sys; print(json.load(sys.stdin)["next"])')
  # shellcheck disable=SC2016 # the inner shell's own $$ and $0
  (cd "$root$home" && as_user dbus-run-session -- sh -c 'echo $$ >/tmp/kestrova.pid; exec "$0"' "$app") \
    >"$work/app-$name.log" 2>&1 &
  session=$!
  pids="$pids $session"
  # The page reports what it shows to the dev server: wait for the /mine page
  # with the desktop's page object and its one main button.
  if ! python3 - "$control" "$since" >"$work/page-$name.txt" <<'PY'; then
import json, sys, time, urllib.request
control, since = sys.argv[1], int(sys.argv[2])
deadline = time.monotonic() + 120
while time.monotonic() < deadline:
    with urllib.request.urlopen("%s/_events?since=%d&wait=5" % (control, since), timeout=30) as r:
        doc = json.load(r)
    since = doc["next"]
    for e in doc["events"]:
        rep = e.get("report") or {}
        if e.get("kind") == "page" and rep.get("type") == "snapshot" and rep.get("path") == "/mine" \
                and rep.get("buttons") == 1 and rep.get("pywebview") == "object":
            print("page %s%s: worker %s, miner %s, button %r, %s, %d bridge methods" % (
                e["host"], rep["path"], rep.get("worker"), rep.get("minerState"),
                (rep.get("button") or {}).get("text"), rep.get("version"), len(rep.get("api") or [])))
            sys.exit(0)
sys.exit(1)
PY
    echo "the mining page did not load; the program's output:" >&2
    cat "$work/app-$name.log" >&2
    exit 1
  fi
  sed 's/^/  /' "$work/page-$name.txt"
  mounts=$(tmp_mounts)
  echo "  mounted while it runs: ${mounts:-nothing}"
  places=$(tmp_entries | grep '^\.kestrova-' | grep -vxF "$before" | tr '\n' ' ' || true)
  echo "  the runtime's in /tmp while it runs: ${places:-nothing}"
  case $places in
    "$want_place"*) ;;
    *) echo "no $want_place* in /tmp" >&2; exit 1 ;;
  esac
  case $want_mount in
    "") [ -z "$mounts" ] || { echo "a mount where none was expected" >&2; exit 1; } ;;
    *) echo "$mounts" | grep -q "^$want_mount" || { echo "no $want_mount mount" >&2; exit 1; } ;;
  esac
  sleep 2  # let the page paint what it reported
  inroot env DISPLAY="$display" import -window root "/tmp/shot-$name.png"
  mv "$root/tmp/shot-$name.png" "$shots/$name.png"
  echo "  screenshot: $shots/$name.png"
  kill -TERM "$(cat "$root/tmp/kestrova.pid")"
  status=0
  wait "$session" || status=$?
  rm -f "$root/tmp/kestrova.pid"
  echo "  ended on SIGTERM with status $status"
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  left_behind "$before"
}

say "with FUSE: the AppImage mounted through fusermount3, as $user"
mknod -m 0666 "$root/dev/fuse" c 10 229
version_check ""
page_check with-fuse fuse .kestrova-mount-

say "without /dev/fuse: the extract-and-run path"
rm -f "$root/dev/fuse"
version_check "/dev/fuse"
page_check without-fuse "" .kestrova-run-

say "the AppImage ($(stat -c %s "$work/release/Kestrova-x86_64.AppImage") bytes) runs on Debian $(cat "$root/etc/debian_version")"
