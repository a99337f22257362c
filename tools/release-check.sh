#!/bin/sh
# CI's rehearsal of the release recipe, everything before the AppImage tool:
# a release configure with dev defaults must be refused; one with real-looking
# settings builds, installs into an AppDir that validates, and its manifest is
# signed with a throw-away key.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== a release build with dev defaults is refused"
if cmake -S "$root" -B "$work/refused" -G Ninja -DKESTROVA_RELEASE=ON >"$work/refused.log" 2>&1; then
  echo "release configure accepted dev defaults" >&2
  exit 1
fi
grep -q "A release build needs real values for" "$work/refused.log"

echo "== release build into an AppDir"
openssl genpkey -algorithm ed25519 -out "$work/release.key"
public=$(openssl pkey -in "$work/release.key" -pubout -outform DER | tail -c 32 | openssl base64 -A)
printf 'not the stand-in miner' > "$work/miner"
export KESTROVA_PRIMARY_ORIGIN=https://kestrova.invalid
export KESTROVA_BACKUP_ORIGIN=https://backup.kestrova.invalid
export KESTROVA_ROBLOX_PROFILE_HOST=www.roblox.invalid
export KESTROVA_MINER_RELEASE_HOST=releases.kestrova.invalid
export KESTROVA_MINER_SHA256="$(sha256sum "$work/miner" | cut -d' ' -f1)"
export KESTROVA_RELEASE_PUBLIC_KEY="$public"
build="$root/build-release"
sh "$root/tools/make-appdir.sh" "$build" "$work/AppDir"

echo "== the AppDir"
appdir="$work/AppDir"
test -x "$appdir/AppRun"
test -x "$appdir/usr/bin/kestrova"
test "$("$appdir/AppRun" --version)" = "0.4.0"
desktop-file-validate "$appdir/com.kestrova.Kestrova.desktop"
appstreamcli validate --no-net "$appdir/usr/share/metainfo/com.kestrova.Kestrova.metainfo.xml"
for size in 64 128 256; do
  test -s "$appdir/usr/share/icons/hicolor/${size}x${size}/apps/com.kestrova.Kestrova.png"
done

echo "== signing the release manifest"
# Stands in for the AppImage tool's output, which cannot be made here.
tar -C "$work" -cf "$work/Kestrova-x86_64.AppImage" AppDir
sh "$root/tools/sign-release.sh" "$build/bin/kestrova-sign-release" "$work/release.key" \
  "$work/Kestrova-x86_64.AppImage" "$KESTROVA_PRIMARY_ORIGIN" 0.4.0 0.4.0 "Release rehearsal" "$work/out"
python3 - "$work/out/version.json" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
assert set(doc) == {"app_update", "app_update_signature"}, doc.keys()
assert len(doc["app_update_signature"]) == 88
PY
echo "release rehearsal passed"
