#!/bin/sh
# Installs the Debian 12 packages that building, testing and running need, then
# checks that what each step of the test command uses is really there.
# Installs nothing when all packages are present; needs root (or sudo) otherwise.
set -eu
# clang's sanitizer and libFuzzer runtimes are not a dependency of clang on
# Debian 12: libclang-rt-14-dev has to be named.
packages="build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
libgtk-3-dev libwebkit2gtk-4.1-dev libcurl4-openssl-dev libssl-dev openssl ca-certificates
nlohmann-json3-dev libcpp-httplib-dev libgtest-dev libgmock-dev libbenchmark-dev
libglib2.0-bin libglib2.0-dev-bin dbus dbus-x11 python3 python3-dbusmock python3-gi
xvfb xauth xdotool xclip imagemagick xdg-utils curl openbox wmctrl libx11-dev
desktop-file-utils appstream dpkg-dev file lintian debootstrap
libsquashfuse-dev libfuse3-dev fuse3 squashfs-tools libzstd-dev liblzma-dev liblz4-dev zlib1g-dev liblzo2-dev
patchelf libappimage-dev strace"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "Installing:$missing"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends $missing
fi

# What each step needs, checked by use rather than by package name, so that a
# gap shows here in one line instead of deep inside a build.
absent=""
need() { # need WHAT STEP COMMAND...
  what=$1 step=$2
  shift 2
  "$@" >/dev/null 2>&1 || absent="$absent
  $what (needed by: $step)"
}
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf 'int main(void) { return 0; }\n' >"$probe/main.c"
printf '#include <stddef.h>\n#include <stdint.h>\nint LLVMFuzzerTestOneInput(const uint8_t *d, size_t n) { (void)d; (void)n; return 0; }\n' >"$probe/fuzz.c"
for tool in cmake ninja pkg-config glib-compile-resources; do
  need "$tool" "every build" command -v "$tool"
done
for module in gtk+-3.0 webkit2gtk-4.1 x11 libcurl libcrypto fuse3 squashfuse_ll libappimage; do
  need "pkg-config module $module" "every build" pkg-config --exists "$module"
done
need "g++ with AddressSanitizer and UBSan runtimes" "sanitizers" \
  g++ -x c++ -fsanitize=address,undefined "$probe/main.c" -o "$probe/asan"
need "g++ with the ThreadSanitizer runtime" "threads" \
  g++ -x c++ -fsanitize=thread "$probe/main.c" -o "$probe/tsan"
need "clang with the libFuzzer, ASan and UBSan runtimes (libclang-rt-14-dev)" "fuzz" \
  clang -fsanitize=fuzzer,address,undefined "$probe/fuzz.c" -o "$probe/fuzz"
for tool in xvfb-run dbus-run-session gdbus xdotool xclip import xdg-open openssl curl python3 openbox wmctrl \
  mksquashfs fusermount3 strace; do
  need "$tool" "tests" command -v "$tool"
done
need "Debian's python3 with dbusmock and gi" "tests" /usr/bin/python3 -c 'import dbusmock, gi'
for tool in patchelf mksquashfs; do
  need "$tool" "AppImages (the tests' and the release's)" command -v "$tool"
done
for tool in desktop-file-validate appstreamcli dpkg-shlibdeps lintian debootstrap; do
  need "$tool" "release rehearsal" command -v "$tool"
done
if [ -n "$absent" ]; then
  echo "install-deps: still missing after installing packages:$absent" >&2
  exit 1
fi
