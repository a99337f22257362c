#!/bin/sh
# Packs an AppDir into an AppImage: the runtime (an ELF that carries 'AI' 2
# at offset 8) followed directly by a SquashFS image of the AppDir (zstd,
# every file owned by root, time stamps from SOURCE_DATE_EPOCH or 0, so the
# same AppDir gives the same file). The result replaces OUTPUT atomically,
# mode 0755; its size and SHA-256 are printed.
# Usage: tools/pack-appimage.sh RUNTIME APPDIR OUTPUT
set -eu
runtime=$1 appdir=$2 out=$3
if [ "$(od -An -tx1 -j8 -N3 "$runtime" | tr -d ' \n')" != "414902" ]; then
  echo "pack-appimage: $runtime is not an AppImage runtime (no 'AI' 2 at offset 8)" >&2
  exit 1
fi
if [ ! -x "$appdir/AppRun" ]; then
  echo "pack-appimage: $appdir has no executable AppRun" >&2
  exit 1
fi
dir=$(dirname "$out")
mkdir -p "$dir"
work=$(mktemp -d "$dir/.pack-appimage-XXXXXX")
trap 'rm -rf "$work"' EXIT
time=${SOURCE_DATE_EPOCH:-0}
# The program loads its modules only from entries that no one but their owner
# can write, so a build made under a looser umask must not carry that into
# the image.
chmod -R go-w "$appdir"
env -u SOURCE_DATE_EPOCH mksquashfs "$appdir" "$work/image" -comp zstd -all-root -no-xattrs \
  -mkfs-time "$time" -all-time "$time" -noappend -no-progress -quiet >/dev/null
cat "$runtime" "$work/image" >"$work/appimage"
chmod 0755 "$work/appimage"
mv -f "$work/appimage" "$out"
echo "$(basename "$out"): $(stat -c %s "$out") bytes, sha256 $(sha256sum "$out" | cut -d' ' -f1)"
