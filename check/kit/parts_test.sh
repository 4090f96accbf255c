#!/bin/sh
# A build without the optional parts (SDL2, pybind11, libusb, mingw-w64,
# help2man, Wine, Xvfb, gdb-multiarch as if not installed): the configure
# still succeeds, names each part it left out once, and registers the
# tests that need them as skipped tests that say why; with VB_REQUIRE_ALL
# the same configure stops at the first missing part.
#   parts_test.sh SRC
set -e
src=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
without="-DCMAKE_DISABLE_FIND_PACKAGE_SDL2=ON -DCMAKE_DISABLE_FIND_PACKAGE_pybind11=ON
  -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON -DMINGW64_GXX=NOTFOUND -DMINGW32_GXX=NOTFOUND
  -DHELP2MAN=NOTFOUND -DVB_wine_PROGRAM=NOTFOUND -DVB_Xvfb_PROGRAM=NOTFOUND
  -DVB_gdb-multiarch_PROGRAM=NOTFOUND"
failed=0
fail() { echo "FAILED: $*" >&2; failed=1; }
# shellcheck disable=SC2086
cmake -S "$src" -B "$tmp/lean" $without >"$tmp/out.txt" 2>"$tmp/err.txt" || { cat "$tmp/err.txt"; echo "configure failed" >&2; exit 1; }
[ "$(grep -c "Left out of this build" "$tmp/err.txt")" = 1 ] || fail "not one summary"
for part in "vboard --display: SDL2 not found" "the Python binding: pybind11" "the Linux Lumivo: libusb-1.0 not found" \
            "the 64-bit Windows Lumivo" "the 32-bit Windows Lumivo" "the manual pages: help2man not found" \
            "the tests that run wine: wine not found" "the tests that run Xvfb" "the tests that run gdb-multiarch"; do
  [ "$(grep -cF "$part" "$tmp/err.txt")" = 1 ] || fail "\"$part\" not named once"
done
(cd "$tmp/lean" && ctest -R '^(python_examples|pc_usbip_tests|kit_install)$' >"$tmp/ctest.txt" 2>&1) || true
[ "$(grep -c "\*\*\*Skipped" "$tmp/ctest.txt")" = 3 ] || { cat "$tmp/ctest.txt"; fail "the tests of the missing parts are not skipped"; }
(cd "$tmp/lean" && ctest -V -R '^pc_usbip_tests$' 2>&1) | grep -q "skipped: no Linux Lumivo in this build (libusb-1.0-0-dev" ||
  fail "a skipped test does not say why"
# shellcheck disable=SC2086
if cmake -S "$src" -B "$tmp/strict" $without -DVB_REQUIRE_ALL=ON >"$tmp/out2.txt" 2>"$tmp/err2.txt"; then
  fail "VB_REQUIRE_ALL configured without the optional parts"
fi
grep -q "VB_REQUIRE_ALL: vboard --display: SDL2 not found" "$tmp/err2.txt" || { cat "$tmp/err2.txt"; fail "VB_REQUIRE_ALL: no word of the missing part"; }
[ $failed = 0 ] && echo "parts: passed"
exit $failed
