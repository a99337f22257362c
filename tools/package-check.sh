#!/bin/sh
# Checks a built Debian package the way a user meets it:
#   1. lintian reports no error (kept warnings are explained in
#      desktop/packaging/debian/lintian-notes.md),
#   2. `apt-get install ./kestrova_*.deb` in a clean Debian 12 root made here
#      (debootstrap, minbase) pulls in what it needs and the installed
#      /usr/bin/kestrova prints its version,
#   3. an upgrade to a newer package and a purge leave /usr, /etc and /opt as
#      they were before the package came (its dependencies aside).
# Usage (as root): tools/package-check.sh KESTROVA_DEB
# The root lives in a temp dir removed at the end. Works inside a chroot too:
# only /proc and /dev are bind-mounted into the new root, and they are always
# unmounted on exit.
set -eu
deb=$(readlink -f "$1")
work=$(mktemp -d)
root=$work/root
version=$(dpkg-deb -f "$deb" Version)

cleanup() {
  for m in dev proc; do
    if mountpoint -q "$root/$m" 2>/dev/null; then umount -l "$root/$m" || true; fi
  done
  for m in dev proc; do
    if mountpoint -q "$root/$m" 2>/dev/null; then
      echo "package-check: $root/$m is still mounted; leaving $root" >&2
      return
    fi
  done
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "== lintian"
lintian --fail-on error --display-info "$deb"

echo "== no maintainer scripts"
dpkg-deb -e "$deb" "$work/control"
for script in preinst postinst prerm postrm; do
  if [ -e "$work/control/$script" ]; then
    echo "the package has a $script script" >&2
    exit 1
  fi
done

echo "== a clean Debian 12 root"
mirror=$(awk '/^URIs:/{print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
[ -n "$mirror" ] || mirror=$(awk '/^deb /{print $2; exit}' /etc/apt/sources.list 2>/dev/null || true)
[ -n "$mirror" ] || mirror=http://deb.debian.org/debian
start=$(date +%s)
if ! debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1; then
  tail -n 20 "$work/debootstrap.log" >&2
  exit 1
fi
echo "debootstrap: $(( $(date +%s) - start )) s"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount --bind /proc "$root/proc"
mount --bind /dev "$root/dev"
in_root() {
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"
}
apt_quiet() {
  if ! in_root sh -c 'cd /tmp/packages && apt-get -q -y --no-install-recommends "$@"' apt-get "$@" \
      >"$work/apt.log" 2>&1; then
    tail -n 30 "$work/apt.log" >&2
    exit 1
  fi
}
snapshot() {
  in_root find /usr /etc /opt -xdev \( -path /etc/ld.so.cache -o -path /etc/resolv.conf \) -prune -o -print |
    LC_ALL=C sort >"$1"
}

# The upgrade target: the same contents as the next version.
mkdir -p "$work/next" "$root/tmp/packages"
dpkg-deb -R "$deb" "$work/next/tree"
sed -i "s/^Version: .*/Version: $version+next/" "$work/next/tree/DEBIAN/control"
dpkg-deb --root-owner-group -Zxz -b "$work/next/tree" "$root/tmp/packages/kestrova_${version}+next_amd64.deb" >/dev/null
cp "$deb" "$root/tmp/packages/kestrova_${version}_amd64.deb"

echo "== dependencies"
start=$(date +%s)
apt_quiet update
apt_quiet satisfy "$(dpkg-deb -f "$deb" Depends)"
echo "dependencies: $(( $(date +%s) - start )) s"
snapshot "$work/before"

echo "== apt-get install ./kestrova_${version}_amd64.deb"
apt_quiet install "./kestrova_${version}_amd64.deb"
printed=$(in_root /usr/bin/kestrova --version)
if [ "$printed" != "${version}" ]; then
  echo "installed kestrova --version printed \"$printed\", expected \"$version\"" >&2
  exit 1
fi
echo "/usr/bin/kestrova --version: $printed"
# The shell refuses to start without its module and page bridge beside it.
in_root test -f /usr/lib/kestrova/shell/kestrova-shell.so
in_root test -f /usr/lib/kestrova/web-extensions/kestrova-page-bridge.so

echo "== upgrade to $version+next, then purge"
apt_quiet install "./kestrova_${version}+next_amd64.deb"
test "$(in_root dpkg-query -W -f '${Version}' kestrova)" = "$version+next"
apt_quiet purge kestrova
if in_root dpkg-query -W kestrova >/dev/null 2>&1; then
  echo "kestrova is still known to dpkg after the purge" >&2
  exit 1
fi
snapshot "$work/after"
if ! diff -u "$work/before" "$work/after"; then
  echo "installing, upgrading and purging kestrova changed the files above" >&2
  exit 1
fi
echo "package check passed"
