#!/bin/sh
# Installs the Debian packages a job needs.  As root it runs apt-get itself;
# otherwise it prints the exact command and stops.
#   tools/deps.sh run      building the firmware images and vboard (./run.sh)
#   tools/deps.sh test     everything the whole build and its tests use
#                          (./test.sh; the default)
set -e
job=${1:-test}
# Firmware images (arm-none-eabi GCC, picolibc) and vboard (Unicorn, libpng,
# CLI11; SDL2 for its --display window; Boost.Beast, nlohmann-json and
# xterm.js, from libjs-xterm and its modules in node-xterm, for --web);
# Ninja builds them.
RUN_PKGS="cmake make ninja-build g++ gcc-arm-none-eabi binutils-arm-none-eabi picolibc-arm-none-eabi \
libstdc++-arm-none-eabi-picolibc libunicorn-dev libpng-dev libcli11-dev pkg-config libsdl2-dev \
libboost-dev nlohmann-json3-dev libjs-xterm node-xterm"
# The rest of the build and the tests: GoogleTest; the Python binding
# (pybind11) and its pytest examples; the Linux Lumivo (libusb) and its
# USB/IP test (the usbip tool); the Windows Lumivo (mingw-w64) and its tests
# under Wine (64-bit only: the 32-bit build is checked, not run), Xvfb,
# xdotool, ImageMagick and a CJK font for the Chinese dialog texts; the
# display window's test (Xvfb, xdotool, ImageMagick); gdb for the debugger
# tests; sox for the audio tests; sigrok-cli and GTKWave's converter read
# back the logic analyzer's files; help2man for the man pages and dpkg-dev
# for the Debian package; clang for the fuzz targets (libFuzzer, check/fuzz/)
# and their smoke runs; dpkg-dev and patch rebuild the CPU engine from
# Debian's source package with its fast-store mend (cmake/unicorn.cmake);
# qemu-system-arm runs the benchmark's loops as an outside reference; the
# page of vboard --web is tested in chromium through chromium-driver and
# python3-selenium.
TEST_PKGS="$RUN_PKGS libgtest-dev libgmock-dev googletest \
xvfb xauth x11-utils xdotool imagemagick \
libusb-1.0-0-dev usbip \
g++-mingw-w64-x86-64 g++-mingw-w64-i686 binutils-mingw-w64-x86-64 binutils-mingw-w64-i686 \
wine wine64 fonts-wqy-zenhei fonts-wine \
gdb-multiarch pybind11-dev python3-dev python3-pytest sox sigrok-cli gtkwave help2man dpkg-dev \
clang patch qemu-system-arm chromium chromium-driver python3-selenium"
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
# The CPU engine's source package (the test job's build rebuilds it) needs
# a deb-src entry: made from the machine's own deb entries, as root.
if [ "$job" = test ] && ! grep -rqs "^Types:.*deb-src\|^deb-src " /etc/apt/sources.list /etc/apt/sources.list.d/; then
  src=$(grep -ls "^Types: *deb$" /etc/apt/sources.list.d/*.sources 2>/dev/null | head -1)
  if [ "$(id -u)" = 0 ] && [ -n "$src" ]; then
    sed 's/^Types: *deb$/Types: deb-src/' "$src" > /etc/apt/sources.list.d/vboard-deb-src.sources
    apt-get update -qq
  elif [ "$(id -u)" = 0 ] && grep -qs "^deb " /etc/apt/sources.list; then
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list > /etc/apt/sources.list.d/vboard-deb-src.list
    apt-get update -qq
  else
    echo "no deb-src entry: the build uses Debian's libunicorn without its fast-store mend (see cmake/unicorn.cmake)" >&2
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
