#!/bin/sh
# Release recipe, the AppDir (tools/make-appimage.sh goes on from here):
#   1. configure a release build (refused while any setting is a dev default),
#   2. build it,
#   3. install it into an AppDir with AppRun, the desktop file and the icon
#      (tools/lay-out-appdir.sh).
# Usage: tools/make-appdir.sh BUILD_DIR APPDIR
# The release settings come from the environment (see README, "Making a release"):
#   KESTROVA_PRIMARY_ORIGIN KESTROVA_BACKUP_ORIGIN KESTROVA_ROBLOX_PROFILE_HOST
#   KESTROVA_MINER_RELEASE_HOST KESTROVA_MINER_SHA256 KESTROVA_RELEASE_PUBLIC_KEY
#   and optionally KESTROVA_CA_BUNDLE (default: the system's Mozilla bundle).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
appdir=$2
for name in KESTROVA_PRIMARY_ORIGIN KESTROVA_BACKUP_ORIGIN KESTROVA_ROBLOX_PROFILE_HOST \
            KESTROVA_MINER_RELEASE_HOST KESTROVA_MINER_SHA256 KESTROVA_RELEASE_PUBLIC_KEY; do
  eval "value=\${$name:-}"
  if [ -z "$value" ]; then
    echo "make-appdir: $name is not set" >&2
    exit 2
  fi
done
ca_bundle=${KESTROVA_CA_BUNDLE:-/etc/ssl/certs/ca-certificates.crt}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKESTROVA_RELEASE=ON -DKESTROVA_BUILD_TESTS=OFF -DKESTROVA_BUILD_BENCHMARKS=OFF \
  -DKESTROVA_PRIMARY_ORIGIN="$KESTROVA_PRIMARY_ORIGIN" \
  -DKESTROVA_BACKUP_ORIGIN="$KESTROVA_BACKUP_ORIGIN" \
  -DKESTROVA_ROBLOX_PROFILE_HOST="$KESTROVA_ROBLOX_PROFILE_HOST" \
  -DKESTROVA_MINER_RELEASE_HOST="$KESTROVA_MINER_RELEASE_HOST" \
  -DKESTROVA_MINER_SHA256="$KESTROVA_MINER_SHA256" \
  -DKESTROVA_RELEASE_PUBLIC_KEY="$KESTROVA_RELEASE_PUBLIC_KEY" \
  -DKESTROVA_CA_BUNDLE="$ca_bundle" \
  -DKESTROVA_WEBVIEW_TRUSTED_CERT=
cmake --build "$build"

sh "$root/tools/lay-out-appdir.sh" "$build" "$appdir"
echo "AppDir ready: $appdir"
