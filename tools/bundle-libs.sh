#!/bin/sh
# Puts into APPDIR/usr/lib every shared library that the program, its shell
# module and its page bridge need beyond what a desktop that runs them has:
# glibc and the GTK 3 / WebKitGTK 4.1 stack, with the TLS module of GLib's
# networking that WebKit needs for HTTPS (libcurl, OpenSSL 3 and what they
# pull in are bundled). Each ELF that needs a bundled library gets a RUNPATH
# with $ORIGIN pointing there, and so does each bundled library, so the
# copies are found wherever the AppDir is mounted; a RUNPATH holds for its
# own object's needs only, which suits the page bridge that WebKit's web
# process loads and the shell module that the program loads with dlopen.
# Then ldd must resolve every bundled name of every ELF to the copy.
# Usage: tools/bundle-libs.sh APPDIR
# Prints one line per bundled library.
set -eu
appdir=$(cd "$1" && pwd)
libdir="$appdir/usr/lib"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# needs FILE...: "NAME PATH" for every library the loader maps for FILE
# (the whole tree); a library it cannot find ends the script.
needs() {
  for file in "$@"; do
    env -i ldd "$file" >"$work/ldd" || { echo "bundle-libs: ldd failed on $file" >&2; exit 1; }
    if grep -q 'not found' "$work/ldd"; then
      echo "bundle-libs: $file needs a library that is not there:" >&2
      grep 'not found' "$work/ldd" >&2
      exit 1
    fi
    awk '$2 == "=>" && $3 ~ /^\// { print $1, $3 }' "$work/ldd"
  done
}

# The desktop stack: the roots and everything they map.
system=$(pkg-config --variable=libdir gtk+-3.0)
giomodules=$(pkg-config --variable=giomoduledir gio-2.0)
roots="$system/libgtk-3.so.0 $system/libwebkit2gtk-4.1.so.0 $system/libjavascriptcoregtk-4.1.so.0
$giomodules/libgiognutls.so"
for r in $roots; do
  test -e "$r" || { echo "bundle-libs: $r is missing (the desktop stack is not installed)" >&2; exit 1; }
done
{
  for r in $roots; do basename "$r"; done
  # glibc's libraries that the stack need not name.
  printf '%s\n' ld-linux-x86-64.so.2 libc.so.6 libm.so.6 libdl.so.2 libpthread.so.0 librt.so.1 \
    libresolv.so.2 libutil.so.1 libanl.so.1
  # shellcheck disable=SC2086 # a list of paths without spaces
  needs $roots | cut -d' ' -f1
} | sort -u >"$work/desktop"

elfs="$appdir/usr/bin/kestrova $(find "$appdir/usr/lib/kestrova" -name '*.so' -type f | sort)"
# shellcheck disable=SC2086
needs $elfs | sort -u | awk 'NR == FNR { desktop[$1] = 1; next } !($1 in desktop)' "$work/desktop" - \
  >"$work/bundle"

mkdir -p "$libdir"
while read -r name path; do
  case $path in
    "$appdir"/*) continue ;;
  esac
  cp -L "$path" "$libdir/$name"
  chmod 0644 "$libdir/$name"
  patchelf --set-rpath '$ORIGIN' "$libdir/$name"
  echo "$name" >>"$work/bundled"
done <"$work/bundle"
touch "$work/bundled"

# Each ELF of the program that needs a bundled library looks beside usr/lib.
for elf in $elfs; do
  needs_bundled=no
  for name in $(readelf -d "$elf" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    grep -qx "$name" "$work/bundled" && needs_bundled=yes
  done
  [ "$needs_bundled" = yes ] || continue
  rel=$(realpath --relative-to="$(dirname "$elf")" "$libdir")
  patchelf --set-rpath "\$ORIGIN/$rel" "$elf"
done

# Every ELF, ours and the copies, must now map the bundled copies only.
status=0
for elf in $elfs $(sed "s|^|$libdir/|" "$work/bundled"); do
  needs "$elf" >"$work/resolved"
  while read -r name path; do
    if grep -qx "$name" "$work/bundled" && [ "$(realpath "$path")" != "$libdir/$name" ]; then
      echo "bundle-libs: $elf maps $name from $path, not from the AppDir" >&2
      status=1
    fi
  done <"$work/resolved"
done
[ "$status" -eq 0 ] || exit 1
while read -r name; do
  echo "bundled usr/lib/$name ($(stat -c %s "$libdir/$name") bytes)"
done <"$work/bundled"
