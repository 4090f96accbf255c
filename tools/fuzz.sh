#!/bin/sh
# Runs one fuzz target (check/fuzz/) for SECONDS of wall time:
#   tools/fuzz.sh TARGET SECONDS [libFuzzer options...]
# The corpus grows in <build>/fuzz/corpus/TARGET (seeded from the tree's
# check/fuzz/corpus/TARGET); crashes, sanitizer reports and hangs are written as
# <build>/fuzz/findings/TARGET-crash-*, -timeout-*, -oom-*, and the run
# fails.  With --smoke first (the tests' short run): a fresh scratch corpus,
# the tree's seeds only read, and SECONDS x 10 inputs from a fixed seed
# instead of a time.  The build is ./build or $VB_BUILD.
# Targets: snapshot_file snapshot_edit gdb_packets usbip script image
#          console download usb_traffic
set -e
smoke=0
if [ "$1" = "--smoke" ]; then smoke=1; shift; fi
if [ $# -lt 2 ]; then
  echo "usage: tools/fuzz.sh [--smoke] TARGET SECONDS [libFuzzer options...]" >&2
  exit 2
fi
target=$1
seconds=$2
shift 2
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VB_BUILD:-$root/build}
bin=$build/fuzz/check/fuzz/fuzz_$target
if [ ! -x "$bin" ]; then
  echo "tools/fuzz.sh: no fuzz target $bin (build the tree with clang installed, or -DVB_FUZZ=ON)" >&2
  exit 2
fi
seeds=$root/check/fuzz/corpus/$target
if [ $smoke = 1 ]; then
  corpus=$build/fuzz/smoke/$target
  rm -rf "$corpus"
else
  corpus=$build/fuzz/corpus/$target
fi
findings=$build/fuzz/findings
mkdir -p "$corpus" "$findings" "$seeds"
# Allocation and free stacks of six frames: deeper ones reach into the CPU
# engine's translated code, whose return addresses make nearly every stack
# a new one, and ASan's depot of stacks then grew a long run by some
# 100 MB a minute.  (The reports name the model code that allocated.)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:halt_on_error=1:handle_abort=1:malloc_context_size=6
export LSAN_OPTIONS=suppressions=$root/tools/lsan.supp
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
if [ $smoke = 1 ]; then
  # The tests' run is the same every time: the seeds, then a fixed number
  # of inputs mutated from a fixed seed (SECONDS x 10), so that what it
  # finds is a regression of this build, found again on the next run, not
  # the luck of a timed campaign.
  exec "$bin" -seed=1 -runs=$((seconds * 10)) -timeout=20 -rss_limit_mb=3072 -print_final_stats=1 \
    -artifact_prefix="$findings/$target-" "$@" "$corpus" "$seeds"
fi
exec "$bin" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=3072 -print_final_stats=1 \
  -artifact_prefix="$findings/$target-" "$@" "$corpus" "$seeds"
