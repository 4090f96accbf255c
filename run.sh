#!/bin/sh
# Builds what the main job needs and boots the test console (Trialix) on the
# virtual board, with its serial console in this terminal.
# Extra arguments go to vboard (see: build/sim/vboard --help).
set -e
cd "$(dirname "$0")"
sh tools/deps.sh run
# Ninja where it is installed; a build folder keeps its generator.
# A fresh build folder uses Debian's CPU engine as it is (rebuilding it with
# its fast-store mend is ./test.sh's, and would double the time to the
# prompt); a folder ./test.sh made keeps the mended one.
gen=""
engine=""
if [ ! -f build/CMakeCache.txt ]; then
  command -v ninja >/dev/null && gen="-G Ninja"
  engine="-DVBOARD_MENDED_UNICORN=OFF"
fi
cmake -S . -B build $gen $engine -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target firmware vboard >/dev/null
exec build/sim/vboard build/fw/tests/Trialix.elf "$@"
