#!/bin/sh
# Installs the Debian packages a job needs.  As root it runs apt-get itself;
# otherwise it prints the exact command and stops.
#   tools/deps.sh run      building the firmware images and vboard (./run.sh)
#   tools/deps.sh test     everything the whole build and its tests use
#                          (./test.sh; the default)
set -e
job=${1:-test}
# Firmware images (arm-none-eabi GCC, picolibc) and vboard (Unicorn, libpng,
# CLI11; SDL2 for its --display window); Ninja builds them.
RUN_PKGS="cmake make ninja-build g++ gcc-arm-none-eabi binutils-arm-none-eabi picolibc-arm-none-eabi \
libstdc++-arm-none-eabi-picolibc libunicorn-dev libpng-dev libcli11-dev pkg-config libsdl2-dev"
# The rest of the build and the tests: GoogleTest; the Python binding
# (pybind11) and its pytest examples; the Linux Lumivo (libusb) and its
# USB/IP test (the usbip tool); the Windows Lumivo (mingw-w64) and its tests
# under Wine (64-bit only: the 32-bit build is checked, not run), Xvfb,
# xdotool, ImageMagick and a CJK font for the Chinese dialog texts; the
# display window's test (Xvfb, xdotool, ImageMagick); gdb for the debugger
# tests; sox for the audio tests; sigrok-cli and GTKWave's converter read
# back the logic analyzer's files; help2man for the man pages and dpkg-dev
# for the Debian package.
TEST_PKGS="$RUN_PKGS libgtest-dev libgmock-dev googletest \
xvfb xauth x11-utils xdotool imagemagick \
libusb-1.0-0-dev usbip \
g++-mingw-w64-x86-64 g++-mingw-w64-i686 binutils-mingw-w64-x86-64 binutils-mingw-w64-i686 \
wine wine64 fonts-wqy-zenhei fonts-wine \
gdb-multiarch pybind11-dev python3-dev python3-pytest sox sigrok-cli gtkwave help2man dpkg-dev"
case $job in
  run) PKGS=$RUN_PKGS ;;
  test) PKGS=$TEST_PKGS ;;
  *) echo "usage: tools/deps.sh [run|test]" >&2; exit 2 ;;
esac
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
