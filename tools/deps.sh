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
gdb-multiarch pybind11-dev python3-dev python3-pytest sox sigrok-cli gtkwave \
libboost-dev nlohmann-json3-dev libjs-xterm node-xterm chromium chromium-driver python3-selenium"
# The PC program Lumivo: libusb for its Linux build, mingw-w64 for its
# Windows builds, and for their tests the usbip tool, Wine (64-bit only:
# the 32-bit build is built but not run), Xvfb, xdotool, ImageMagick and a
# CJK font for the Chinese dialog texts.  The logic analyzer's files are
# read back by sigrok-cli and by GTKWave's converter in the tests.
# vboard --web: Boost.Beast and nlohmann-json, xterm.js for the page's
# console (libjs-xterm and its modules, node-xterm); its tests drive the
# page in chromium through chromium-driver and python3-selenium.
[ -n "$EXTRA_PKGS" ] && PKGS="$PKGS $EXTRA_PKGS"
missing=""
for p in $PKGS; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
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
