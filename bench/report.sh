#!/bin/sh
# Regenerates bench/REPORT.md from the benchmarks of the board's own jobs
# (build first: ./test.sh or cmake --build build).
set -e
cd "$(dirname "$0")/.."
build/bench/board_jobs_bench build/fw > bench/REPORT.md
# The first build's times (bench/build_time.sh, measured by hand).
cat bench/build_time.md >> bench/REPORT.md
echo "wrote bench/REPORT.md"
