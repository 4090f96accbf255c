#!/bin/sh
# Installs the Debian packages the build and the tests need.  As root it runs
# apt-get itself; otherwise it prints the exact command and stops.
set -e
PKGS="cmake make g++ gcc-arm-none-eabi binutils-arm-none-eabi picolibc-arm-none-eabi \
libstdc++-arm-none-eabi-picolibc libunicorn-dev libgtest-dev libgmock-dev googletest sox"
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
