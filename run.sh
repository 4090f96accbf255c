#!/bin/sh
# Builds what the main job needs and boots the test console (Trialix) on the
# virtual board, with its serial console in this terminal.
# Extra arguments go to vboard (see: build/sim/vboard --help).
set -e
cd "$(dirname "$0")"
sh tools/deps.sh run
# Ninja where it is installed; a build folder keeps its generator.
gen=""
[ ! -f build/CMakeCache.txt ] && command -v ninja >/dev/null && gen="-G Ninja"
cmake -S . -B build $gen -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target firmware vboard >/dev/null
exec build/sim/vboard build/fw/tests/Trialix.elf "$@"
