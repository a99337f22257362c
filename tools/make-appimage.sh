#!/bin/sh
# Release recipe, from the sources to the AppImage, with Debian's tools only:
#   1. the release AppDir (tools/make-appdir.sh: configure, build, install),
#   2. the libraries the desktop does not have, bundled (tools/bundle-libs.sh),
#   3. the build's own AppImage runtime and a SquashFS of the AppDir, written
#      as OUT_DIR/Kestrova-x86_64.AppImage (tools/pack-appimage.sh). The name
#      carries no version: the program updates that file in place.
# Usage: tools/make-appimage.sh [--built] BUILD_DIR OUT_DIR
# The release settings come from the environment, as for make-appdir.sh.
# --built packs BUILD_DIR as it is already built instead of step 1 (a dev
# build, for a test machine only: it trusts the dev server); laying out,
# bundling and packing are the same.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
built=no
if [ "${1:-}" = "--built" ]; then
  built=yes
  shift
fi
build=$1
out=$2
mkdir -p "$out"
if [ "$built" = yes ]; then
  sh "$root/tools/lay-out-appdir.sh" "$build" "$out/AppDir"
else
  sh "$root/tools/make-appdir.sh" "$build" "$out/AppDir"
fi
sh "$root/tools/bundle-libs.sh" "$out/AppDir"
sh "$root/tools/pack-appimage.sh" "$build/bin/kestrova-appimage-runtime" "$out/AppDir" \
  "$out/Kestrova-x86_64.AppImage"
