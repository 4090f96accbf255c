#!/bin/sh
# Builds everything (firmware images, virtual board, host tools, tests,
# benchmarks) and runs the whole test suite.
set -e
cd "$(dirname "$0")"
sh tools/deps.sh test
# VB_REQUIRE_ALL: with everything installed, no part may be left out and no
# test may skip for want of a program.
# Ninja where it is installed (it compiles a target's sources while the
# libraries it links are still being built); a build folder keeps the
# generator it was made with.
gen=""
[ ! -f build/CMakeCache.txt ] && command -v ninja >/dev/null && gen="-G Ninja"
# VBOARD_MENDED_UNICORN: the CPU engine rebuilt from Debian's source with its
# fast-store mend (cmake/unicorn.cmake; Debian's library where the source
# cannot be had).
cmake -S . -B build $gen -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVB_REQUIRE_ALL=ON -DVBOARD_MENDED_UNICORN=ON
cmake --build build -j"$(nproc)"
cd build && ctest --output-on-failure -j"$(nproc)" "$@"
