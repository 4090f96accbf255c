#!/bin/sh
# Builds everything (firmware images, virtual board, host tools, tests,
# benchmarks) and runs the whole test suite.
set -e
cd "$(dirname "$0")"
sh tools/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"
cd build && ctest --output-on-failure -j"$(nproc)" "$@"
