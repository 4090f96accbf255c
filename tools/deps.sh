#!/bin/sh
# Installs the Debian packages the build and the tests need.  As root it runs
# apt-get itself; otherwise it prints the exact command and stops.
set -e
PKGS="cmake make g++ gcc-arm-none-eabi binutils-arm-none-eabi picolibc-arm-none-eabi \
libstdc++-arm-none-eabi-picolibc libunicorn-dev libgtest-dev libgmock-dev googletest \
libpng-dev libsdl2-dev libcli11-dev xvfb xauth x11-utils xdotool imagemagick \
pkg-config libusb-1.0-0-dev usbip \
g++-mingw-w64-x86-64 g++-mingw-w64-i686 binutils-mingw-w64-x86-64 binutils-mingw-w64-i686 \
wine wine64 fonts-wqy-zenhei fonts-wine \
gdb-multiarch pybind11-dev python3-dev python3-pytest sox sigrok-cli gtkwave clang dpkg-dev patch qemu-system-arm"
# The PC program Lumivo: libusb for its Linux build, mingw-w64 for its
# Windows builds, and for their tests the usbip tool, Wine (64-bit only:
# the 32-bit build is built but not run), Xvfb, xdotool, ImageMagick and a
# CJK font for the Chinese dialog texts.  The logic analyzer's files are
# read back by sigrok-cli and by GTKWave's converter in the tests.  clang
# builds the fuzz targets (libFuzzer, check/fuzz/) and their smoke runs.
# The build rebuilds the CPU engine from Debian's source package of
# libunicorn (cmake/unicorn.cmake): apt-get source needs a deb-src line.
# qemu-system-arm runs the benchmark's loops as an outside reference.
[ -n "$EXTRA_PKGS" ] && PKGS="$PKGS $EXTRA_PKGS"
missing=""
for p in $PKGS; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
# A deb-src line for this suite, for the CPU engine's source package.
if ! grep -rqs "deb-src" /etc/apt/sources.list /etc/apt/sources.list.d/; then
  suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
  if [ "$(id -u)" = 0 ] && [ -n "$suite" ]; then
    printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
      "$suite" > /etc/apt/sources.list.d/debian-src.sources
    apt-get update -qq
  else
    echo "no deb-src line: the build uses Debian's libunicorn without its fast-store mend (see cmake/unicorn.cmake)" >&2
  fi
fi
[ -z "$missing" ] && exit 0
if [ "$(id -u)" != 0 ]; then
  echo "missing packages:$missing" >&2
  echo "run: sudo apt-get update && sudo apt-get install -y$missing" >&2
  exit 1
fi
echo "installing:$missing" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends $missing >/dev/null
