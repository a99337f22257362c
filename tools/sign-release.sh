#!/bin/sh
# Writes the signed release manifest for one AppImage.
# Usage: tools/sign-release.sh SIGNER PRIVATE_KEY APPIMAGE ORIGIN VERSION MIN_SUPPORTED NOTES OUT_DIR
#   SIGNER       path of kestrova-sign-release (built with the program: <build>/bin)
#   PRIVATE_KEY  the release private key (PEM), kept offline; never committed
#   APPIMAGE     the file to publish; it is served at ORIGIN/static/releases/<its name>
#   ORIGIN       the primary server origin, e.g. https://kestrova.com
# Writes OUT_DIR/release.json (the release record) and OUT_DIR/version.json (the
# document to serve at /api/version), and copies the AppImage to
# OUT_DIR/static/releases/.
set -eu
signer=$1 key=$2 appimage=$3 origin=$4 version=$5 min_supported=$6 notes=$7 out=$8
name=$(basename "$appimage")
size=$(stat -c %s "$appimage")
sha256=$(sha256sum "$appimage" | cut -d' ' -f1)
mkdir -p "$out/static/releases"
cp "$appimage" "$out/static/releases/$name"
python3 - "$out/release.json" "$version" "$min_supported" "$notes" "$origin/static/releases/$name" "$sha256" "$size" <<'PY'
import json, sys
path, version, min_supported, notes, url, sha256, size = sys.argv[1:]
record = {"version": version, "min_supported": min_supported, "notes": notes,
          "artifacts": {"linux-x86_64": {"url": url, "sha256": sha256, "size": int(size)}}}
with open(path, "w", encoding="utf-8") as f:
    json.dump(record, f, ensure_ascii=False, indent=2)
PY
"$signer" sign "$key" "$out/release.json" > "$out/version.json"
echo "Signed $name ($size bytes, sha256 $sha256): $out/version.json"
