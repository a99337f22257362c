#!/bin/sh
# CI's rehearsal of the release recipe:
# configures that could ship dev trust or malformed origins must be refused
# (a release with dev defaults, an http or path origin or a bundle holding a
# dev CA; a dev build pointed at a real host); one with real-looking
# settings builds, installs into an AppDir that validates, packs into an
# AppImage that runs (extracted, so no FUSE is needed here) and into a Debian
# package that passes lintian and installs, upgrades and purges cleanly in a
# fresh Debian 12 root (tools/package-check.sh), and its manifest is signed
# with a throw-away key.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

openssl genpkey -algorithm ed25519 -out "$work/release.key"
public=$(openssl pkey -in "$work/release.key" -pubout -outform DER | tail -c 32 | openssl base64 -A)
printf 'not the stand-in miner' > "$work/miner"
export KESTROVA_PRIMARY_ORIGIN=https://kestrova.invalid
export KESTROVA_BACKUP_ORIGIN=https://backup.kestrova.invalid
export KESTROVA_ROBLOX_PROFILE_HOST=www.roblox.invalid
export KESTROVA_MINER_RELEASE_HOST=releases.kestrova.invalid
export KESTROVA_MINER_SHA256="$(sha256sum "$work/miner" | cut -d' ' -f1)"
export KESTROVA_RELEASE_PUBLIC_KEY="$public"

# refused WHAT MESSAGE CMAKE-ARGS...: a configure in a fresh directory must fail
# with MESSAGE (CMake wraps long messages, so lines are joined before matching).
refused() {
  what=$1 message=$2
  shift 2
  echo "== refused: $what"
  rm -rf "$work/refused"
  if cmake -S "$root" -B "$work/refused" -G Ninja -DKESTROVA_BUILD_TESTS=OFF "$@" >"$work/refused.log" 2>&1; then
    echo "configure accepted $what" >&2
    exit 1
  fi
  if ! tr -s ' \n' '  ' <"$work/refused.log" | grep -qF "$message"; then
    echo "configure refused $what without \"$message\":" >&2
    cat "$work/refused.log" >&2
    exit 1
  fi
}
release_settings() {
  echo -DKESTROVA_RELEASE=ON -DKESTROVA_PRIMARY_ORIGIN=$KESTROVA_PRIMARY_ORIGIN \
    -DKESTROVA_BACKUP_ORIGIN=$KESTROVA_BACKUP_ORIGIN -DKESTROVA_ROBLOX_PROFILE_HOST=$KESTROVA_ROBLOX_PROFILE_HOST \
    -DKESTROVA_MINER_RELEASE_HOST=$KESTROVA_MINER_RELEASE_HOST -DKESTROVA_MINER_SHA256=$KESTROVA_MINER_SHA256 \
    -DKESTROVA_RELEASE_PUBLIC_KEY=$KESTROVA_RELEASE_PUBLIC_KEY -DKESTROVA_WEBVIEW_TRUSTED_CERT=
}
# A dev CA from another build, copied into a bundle under an innocent name.
sh "$root/tools/dev-pki/make-dev-pki.sh" "$work/other-pki"
cat /etc/ssl/certs/ca-certificates.crt "$work/other-pki/ca.pem" >"$work/mozilla-plus.pem"

refused "a release build with dev defaults" "A release build needs real values for" -DKESTROVA_RELEASE=ON
refused "a dev build with a real origin" \
  "only reaches loopback addresses, localhost and .test names; refused: KESTROVA_PRIMARY_ORIGIN=https://kestrova.invalid" \
  -DKESTROVA_PRIMARY_ORIGIN=https://kestrova.invalid
refused "a dev build with a real miner host" "refused: KESTROVA_MINER_RELEASE_HOST=releases.kestrova.invalid" \
  -DKESTROVA_MINER_RELEASE_HOST=releases.kestrova.invalid
# shellcheck disable=SC2046 # release_settings is a list of words without spaces
refused "a release origin over http" "KESTROVA_PRIMARY_ORIGIN must be https:// and a host" \
  $(release_settings) -DKESTROVA_PRIMARY_ORIGIN=http://kestrova.invalid
# shellcheck disable=SC2046
refused "a release origin with a path" "KESTROVA_BACKUP_ORIGIN must be https:// and a host" \
  $(release_settings) -DKESTROVA_BACKUP_ORIGIN=https://backup.kestrova.invalid/mine
# shellcheck disable=SC2046
refused "a release bundle holding a dev CA" "KESTROVA_CA_BUNDLE holds a dev CA certificate: $work/mozilla-plus.pem" \
  $(release_settings) -DKESTROVA_CA_BUNDLE="$work/mozilla-plus.pem"

echo "== release build into an AppImage"
build="$root/build-release"
sh "$root/tools/make-appimage.sh" "$build" "$work/release"

echo "== the AppDir"
appdir="$work/release/AppDir"
test -x "$appdir/AppRun"
test -x "$appdir/usr/bin/kestrova"
test "$("$appdir/AppRun" --version)" = "0.4.0"
# The shell refuses to start without its module and page bridge beside it.
test -f "$appdir/usr/lib/kestrova/shell/kestrova-shell.so"
test -f "$appdir/usr/lib/kestrova/web-extensions/kestrova-page-bridge.so"
desktop-file-validate "$appdir/com.kestrova.Kestrova.desktop"
appstreamcli validate --no-net "$appdir/usr/share/metainfo/com.kestrova.Kestrova.metainfo.xml"
for size in 64 128 256; do
  test -s "$appdir/usr/share/icons/hicolor/${size}x${size}/apps/com.kestrova.Kestrova.png"
done

echo "== the AppImage"
appimage="$work/release/Kestrova-x86_64.AppImage"
test "$(stat -c %a "$appimage")" = 755
test "$(od -An -tx1 -j8 -N3 "$appimage" | tr -d ' \n')" = 414902
test "$(cd "$work" && APPIMAGE_EXTRACT_AND_RUN=1 "$appimage" --version)" = "0.4.0"

echo "== the Debian package"
# Packed from the release build just made: it is what users get, and it costs
# no second compile.
(cd "$build" && cpack -G DEB -B "$work/deb")
deb="$work/deb/kestrova_0.4.0_amd64.deb"
dpkg-deb -c "$deb"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo sh "$root/tools/package-check.sh" "$deb"

echo "== signing the release manifest"
sh "$root/tools/sign-release.sh" "$build/bin/kestrova-sign-release" "$work/release.key" \
  "$appimage" "$KESTROVA_PRIMARY_ORIGIN" 0.4.0 0.4.0 "Release rehearsal" "$work/out"
cmp "$appimage" "$work/out/static/releases/Kestrova-x86_64.AppImage"
python3 - "$work/out/version.json" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
assert set(doc) == {"app_update", "app_update_signature"}, doc.keys()
assert len(doc["app_update_signature"]) == 88
PY
echo "release rehearsal passed"
