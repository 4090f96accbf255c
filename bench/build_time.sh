#!/bin/sh
# Times a fresh clone's first build on two cores: the build of ./test.sh
# (configure, then everything) and of ./run.sh (configure, the firmware and
# vboard, then vboard up to the test console's prompt).  Pinned to cores
# 0 and 1 with -j2, as a two-core machine builds; packages already there.
#   bench/build_time.sh [COMMIT] [RUNS]     (default: HEAD, 1 run)
#   REPO=DIR: clone DIR instead of this checkout; LOGDIR=DIR: keep each
#   run's Ninja logs there
# Prints one line per run: "test-build SECONDS run-to-prompt SECONDS".
# The machine's other load counts against the figures: take the best of
# several runs.
set -e
repo=${REPO:-$(cd "$(dirname "$0")/.." && pwd)}   # REPO: another checkout
commit=${1:-HEAD}
runs=${2:-1}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
git clone -q "$repo" "$tmp/src"
git -C "$tmp/src" checkout -q "$commit"
# The options each script gives a fresh build folder.
require=$(grep -o -- '-DVB_REQUIRE_ALL=ON' "$tmp/src/test.sh" || true)
require="$require $(grep -o -- '-DVBOARD_MENDED_UNICORN=ON' "$tmp/src/test.sh" || true)"
runopt=$(grep -o -- '-DVBOARD_MENDED_UNICORN=OFF' "$tmp/src/run.sh" || true)
# The generator the commit's scripts choose for a fresh build folder.
gen=""
grep -q -- '-G Ninja' "$tmp/src/test.sh" && command -v ninja >/dev/null && gen="-G Ninja"
now() { date +%s.%N; }
i=0
while [ $i -lt "$runs" ]; do
  i=$((i + 1))
  rm -rf "$tmp/src/build"
  s=$(now)
  (cd "$tmp/src" && taskset -c 0,1 cmake -S . -B build $gen -DCMAKE_BUILD_TYPE=RelWithDebInfo $require >/dev/null 2>&1 &&
   taskset -c 0,1 cmake --build build -j2 >"$tmp/test-build.log" 2>&1) || { tail -20 "$tmp/test-build.log"; exit 1; }
  t=$(echo "$(now) - $s" | bc)
  # LOGDIR: keep the build's per-step times (Ninja's logs) for a breakdown.
  if [ -n "$LOGDIR" ] && [ -f "$tmp/src/build/.ninja_log" ]; then
    mkdir -p "$LOGDIR/$i"
    cp "$tmp/src/build/.ninja_log" "$LOGDIR/$i/host.ninja_log"
    cp "$tmp/src/build/fw/.ninja_log" "$LOGDIR/$i/fw.ninja_log" 2>/dev/null || true
  fi
  rm -rf "$tmp/src/build"
  s=$(now)
  (cd "$tmp/src" && taskset -c 0,1 cmake -S . -B build $gen $runopt -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null 2>&1 &&
   taskset -c 0,1 cmake --build build -j2 --target firmware vboard >"$tmp/run-build.log" 2>&1) || { tail -20 "$tmp/run-build.log"; exit 1; }
  printf '' | (cd "$tmp/src" && taskset -c 0,1 timeout 60 build/sim/vboard build/fw/tests/Trialix.elf --run-for 1.5 2>/dev/null) |
    grep -m 1 -q "Select the function to test" || { echo "no prompt" >&2; exit 1; }
  r=$(echo "$(now) - $s" | bc)
  echo "test-build $t run-to-prompt $r"
done
