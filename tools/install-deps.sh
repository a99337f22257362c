#!/bin/sh
# Installs the Debian 12 packages that building, testing and running need.
# Does nothing when they are all there already; needs root (or sudo) otherwise.
set -eu
packages="build-essential cmake ninja-build pkg-config clang
libgtk-3-dev libwebkit2gtk-4.1-dev libcurl4-openssl-dev libssl-dev openssl ca-certificates
nlohmann-json3-dev libcpp-httplib-dev libgtest-dev libgmock-dev libbenchmark-dev
libglib2.0-bin libglib2.0-dev-bin dbus dbus-x11 python3 python3-dbusmock python3-gi
xvfb xauth xdotool xclip imagemagick xdg-utils curl
desktop-file-utils appstream"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "Installing:$missing"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends $missing
