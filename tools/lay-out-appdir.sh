#!/bin/sh
# Lays out an AppDir from a build that is already made: the install tree
# under usr, then AppRun, the desktop file and the icon at the top, as the
# AppImage runtime and desktop tools expect them.
# Usage: tools/lay-out-appdir.sh BUILD_DIR APPDIR [PROGRAM]
#   PROGRAM  an executable to put at usr/bin/kestrova instead of the build's
#            own (the end-to-end tests put their card-pinned build there)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
appdir=$2
program=${3:-}

rm -rf "$appdir"
DESTDIR="$appdir" cmake --install "$build" --prefix /usr >/dev/null
if [ -n "$program" ]; then
  install -m 0755 "$program" "$appdir/usr/bin/kestrova"
fi
install -m 0755 "$root/desktop/packaging/AppRun" "$appdir/AppRun"
cp "$appdir/usr/share/applications/com.kestrova.Kestrova.desktop" "$appdir/"
cp "$appdir/usr/share/icons/hicolor/256x256/apps/com.kestrova.Kestrova.png" "$appdir/"
ln -sf com.kestrova.Kestrova.png "$appdir/.DirIcon"
