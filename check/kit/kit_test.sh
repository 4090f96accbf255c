#!/bin/sh
# The installed tree and the firmware kit, as a board developer meets them.
#   kit_test.sh install  BUILD SRC  cmake --install into a fresh prefix: the
#                                   programs and their --version, the man
#                                   pages, the images, the Python module
#                                   found through the prefix's site folder
#   kit_test.sh examples BUILD SRC  examples/hello and examples/thumb built
#                                   against the installed kit, run on the
#                                   installed vboard (check/kit/*.vbs)
#   kit_test.sh families BUILD SRC  s3c44b0x_image's FAMILY second and BASE,
#                                   and the images and arguments it refuses
#   kit_test.sh deb      BUILD SRC  cpack -G DEB, unpacked into a throwaway
#                                   root, its vboard run on its own image
set -e
what=$1; build=$2; src=$3
[ -n "$what" ] && [ -d "$build" ] && [ -d "$src" ] || { echo "usage: kit_test.sh install|examples|families|deb BUILD SRC" >&2; exit 2; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
P=$tmp/prefix
failed=0
fail() { echo "FAILED: $*" >&2; failed=1; }
version=$(sed -n 's/^project(board_host VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
[ -n "$version" ] || { echo "no project version in $src/CMakeLists.txt" >&2; exit 1; }

install_prefix() {
  cmake --install "$build" --prefix "$P" >"$tmp/install.log" 2>&1 || { cat "$tmp/install.log"; echo "cmake --install failed" >&2; exit 1; }
}

# kit_project DIR NAME: configure and build the project in DIR against $P.
kit_project() {
  cmake -S "$1" -B "$tmp/build-$2" --toolchain "$P/share/cmake/S3c44b0xBoard/arm-none-eabi.cmake" \
        -DCMAKE_PREFIX_PATH="$P" >"$tmp/$2.log" 2>&1 &&
  cmake --build "$tmp/build-$2" >>"$tmp/$2.log" 2>&1
}

# run_script ELF SCRIPT: the installed vboard runs the scripted session.
run_script() {
  if ! "$P/bin/vboard" "$1" --script "$2" >"$tmp/run.log" 2>&1; then
    cat "$tmp/run.log"
    fail "$1 on $2"
  fi
}

case $what in
install)
  install_prefix
  for f in bin/vboard bin/dnwsend bin/lumivo share/man/man1/vboard.1 share/man/man1/dnwsend.1 share/man/man1/lumivo.1 \
           share/cmake/S3c44b0xBoard/S3c44b0xBoardConfig.cmake share/cmake/S3c44b0xBoard/arm-none-eabi.cmake \
           share/s3c44b0x-board/kit/chip/s3c44b0x.h share/s3c44b0x-board/kit/board/board.h; do
    [ -s "$P/$f" ] || fail "$f not installed"
  done
  for img in tests/Trialix tests/probano/Probano tests/UartPair keys/Tastel music/Tunelet usb/UsbLed monitor/sound lcd/Chromaly; do
    for ext in elf bin map; do
      [ -s "$P/share/s3c44b0x-board/images/$img.$ext" ] || fail "image $img.$ext not installed"
    done
  done
  [ -z "$(find "$P/share/s3c44b0x-board/images" -path '*CMakeFiles*' -o -path '*fixtures*')" ] || fail "build folders or test fixtures installed"
  # A raw image is the ELF's bytes from its link address.
  "$P/bin/vboard" "$P/share/s3c44b0x-board/images/keys/Tastel.bin" --bin-at 0x0c000000 --run-for 0.2 </dev/null >"$tmp/bin.txt" 2>/dev/null || true
  grep -q "&g_pBaseOfBSS = " "$tmp/bin.txt" || fail "the installed Tastel.bin does not boot"
  [ "$("$P/bin/dnwsend" --version)" = "dnwsend $version" ] || fail "dnwsend --version: $("$P/bin/dnwsend" --version)"
  "$P/bin/lumivo" --version | grep -qx "lumivo $version (libusb [0-9.]*)" || fail "lumivo --version: $("$P/bin/lumivo" --version)"
  for m in vboard dnwsend lumivo; do
    grep -q "^\.TH $(echo $m | tr a-z A-Z) \"1\"" "$P/share/man/man1/$m.1" || fail "$m.1 is no manual page"
    grep -q "$version" "$P/share/man/man1/$m.1" || fail "$m.1 does not name version $version"
  done
  grep -qF -- '\-\-run\-for' "$P/share/man/man1/vboard.1" || fail "vboard.1 does not hold vboard's options"
  # The Python module through the prefix's site folder, on the installed images.
  PYTHONNOUSERSITE=1 /usr/bin/python3 - "$P" >"$tmp/py.txt" 2>&1 <<'END' || { cat "$tmp/py.txt"; fail "the installed Python module"; }
import site, sys
site.addsitedir(sys.argv[1] + "/lib/python3/dist-packages")
import vboard
assert vboard.__file__.startswith(sys.argv[1]), vboard.__file__
image = vboard.fw_image("keys/Tastel.elf")
import os
assert image == os.path.realpath(sys.argv[1]) + "/share/s3c44b0x-board/images/keys/Tastel.elf", image
h = vboard.Harness()
h.start(image)
h.run_until("&g_pBaseOfBSS = ", max_ms=500)
h.run_ms(5)
h.press_key(1)
h.run_ms(1)
h.release_key(1)
h.run_ms(1)
assert h.leds == 0b010, h.leds
END
  ;;
examples)
  install_prefix
  for ex in hello thumb; do
    if kit_project "$src/examples/$ex" $ex; then
      for ext in elf bin map; do [ -s "$tmp/build-$ex/$ex.$ext" ] || fail "no $ex.$ext"; done
      run_script "$tmp/build-$ex/$ex.elf" "$src/check/kit/$ex.vbs"
    else
      cat "$tmp/$ex.log"; fail "examples/$ex does not build"
    fi
  done
  # Thumb where asked, ARM elsewhere: Main is Thumb, the start-up ARM.
  arm-none-eabi-readelf -s "$tmp/build-thumb/thumb.elf" | grep -q ' \$t' || fail "thumb.elf holds no Thumb code"
  arm-none-eabi-readelf -s "$tmp/build-hello/hello.elf" | grep -q ' \$t' && fail "hello.elf holds Thumb code"
  ;;
families)
  install_prefix
  # hello on the second start-up family, linked above the start of SDRAM.
  mkdir "$tmp/second"
  cp "$src/examples/hello/main.cpp" "$tmp/second/"
  cat >"$tmp/second/CMakeLists.txt" <<'END'
cmake_minimum_required(VERSION 3.20)
project(second C CXX ASM)
find_package(S3c44b0xBoard REQUIRED)
s3c44b0x_image(hello SOURCES main.cpp FAMILY second BASE 0x0c010000 PRINTF INTEGER)
END
  if kit_project "$tmp/second" second; then
    arm-none-eabi-readelf -l "$tmp/build-second/hello.elf" | grep -q "LOAD .* 0x0c010000 0x0c010000" || fail "second family: not loaded at BASE"
    grep -q "^ *0x0*0c010000 *__BaseOfROM" "$tmp/build-second/hello.map" || fail "second family: not linked at BASE"
    run_script "$tmp/build-second/hello.elf" "$src/check/kit/hello.vbs"
  else
    cat "$tmp/second.log"; fail "the second family's hello does not build"
  fi
  # What the kit refuses: each project must fail with its message.
  refused() {   # NAME MESSAGE CMAKE-LINE [COMPILE-OPTION]
    mkdir "$tmp/$1"
    printf 'int x;\nextern "C" void Main(void) { for (;;) x++; }\n' >"$tmp/$1/main.cpp"
    printf 'cmake_minimum_required(VERSION 3.20)\nproject(r C CXX ASM)\nfind_package(S3c44b0xBoard REQUIRED)\n%s\n' "$3" >"$tmp/$1/CMakeLists.txt"
    if kit_project "$tmp/$1" "$1"; then
      fail "$1: built, should be refused"
    elif ! grep -qF "$2" "$tmp/$1.log"; then
      cat "$tmp/$1.log"; fail "$1: refused without \"$2\""
    fi
  }
  refused base_unaligned "BASE must be a word address in the SDRAM" "s3c44b0x_image(r SOURCES main.cpp BASE 0x0c000002)"
  refused base_flash "BASE must be a word address in the SDRAM" "s3c44b0x_image(r SOURCES main.cpp BASE 0x00000000)"
  refused family "FAMILY is first or second" "s3c44b0x_image(r SOURCES main.cpp FAMILY third)"
  refused thumb_unasked "contains Thumb code" "s3c44b0x_image(r SOURCES main.cpp)
target_compile_options(r PRIVATE -mthumb)"
  refused armv5 "not ARMv4T" "s3c44b0x_image(r SOURCES main.cpp)
target_compile_options(r PRIVATE -march=armv5te)"
  # And without the board's toolchain file: a message that names it.
  mkdir "$tmp/host"
  printf 'cmake_minimum_required(VERSION 3.20)\nproject(h C CXX)\nfind_package(S3c44b0xBoard REQUIRED)\n' >"$tmp/host/CMakeLists.txt"
  if cmake -S "$tmp/host" -B "$tmp/build-host" -DCMAKE_PREFIX_PATH="$P" >"$tmp/host.log" 2>&1; then
    fail "the kit configured for the host compiler"
  fi
  grep -q "toolchain" "$tmp/host.log" || { cat "$tmp/host.log"; fail "no word of the toolchain file"; }
  ;;
deb)
  command -v dpkg-deb >/dev/null || { echo "dpkg-deb missing"; exit 1; }
  (cd "$tmp" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/pkg") >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log"; exit 1; }
  deb=$(ls "$tmp"/pkg/s3c44b0x-board_*.deb)
  [ -f "$deb" ] || { cat "$tmp/cpack.log"; echo "no package made" >&2; exit 1; }
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version $(dpkg-deb -f "$deb" Version)"
  dpkg-deb -f "$deb" Depends | grep -q libunicorn || fail "package does not depend on the Unicorn library: $(dpkg-deb -f "$deb" Depends)"
  root=$tmp/root
  dpkg -x "$deb" "$root"
  for f in usr/bin/vboard usr/bin/dnwsend usr/share/man/man1/vboard.1 usr/share/cmake/S3c44b0xBoard/S3c44b0xBoardConfig.cmake \
           usr/share/s3c44b0x-board/images/keys/Tastel.elf; do
    [ -s "$root/$f" ] || fail "$f not in the package"
  done
  ls "$root"/usr/lib/python3/dist-packages/vboard.*.so >/dev/null 2>&1 || fail "no Python module in the package"
  printf 'expect "&g_pBaseOfBSS = " within 0.5\nwait 0.005\npress 2\nwait 0.001\nrelease 2\nexpect-leds xx1 within 0.01\n' >"$tmp/keys.vbs"
  "$root/usr/bin/vboard" "$root/usr/share/s3c44b0x-board/images/keys/Tastel.elf" --script "$tmp/keys.vbs" >"$tmp/deb-run.log" 2>&1 ||
    { cat "$tmp/deb-run.log"; fail "the packaged vboard on the packaged Tastel"; }
  rm -rf "$root"
  [ ! -e "$root" ] || fail "the throwaway root was not removed"
  ;;
*)
  echo "kit_test.sh: unknown part $what" >&2; exit 2 ;;
esac
[ $failed = 0 ] && echo "kit $what: passed"
exit $failed
