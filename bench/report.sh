#!/bin/sh
# Regenerates bench/REPORT.md: the board's own jobs in board time, then the
# virtual board's speed (the goals and what stands in the way, from
# bench/speed.md, and the figures of this machine measured now).
# Build first: ./test.sh or cmake --build build.  --quick shortens the
# paced idle windows from 20 s to 5 s.
set -e
cd "$(dirname "$0")/.."
quick=""
[ "$1" = "--quick" ] && quick="--quick"
out=bench/REPORT.md.new
build/bench/board_jobs_bench build/fw > "$out"
{
  echo
  cat bench/speed.md
  echo
  echo "### Figures measured by this run ($(date -u +%Y-%m-%d), $(nproc) host cores)"
  echo
  echo '```'
  build/bench/process_bench $quick build
  echo
  build/bench/vboard_bench
  echo
  build/bench/monitor_bench
  echo '```'
} >> "$out"
# The first build's times (bench/build_time.sh, measured by hand).
{
  echo
  cat bench/build_time.md
} >> "$out"
mv "$out" bench/REPORT.md
echo "wrote bench/REPORT.md"
