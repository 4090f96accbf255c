// Host memory the board's debugger and snapshots cost, in one process:
// - the first single step (the core switches to counting instruction by
//   instruction): resident memory and host time before and after;
// - repeated restores of one snapshot (a test suite restoring a booted
//   board per test): resident memory after each thousand cycles.
// Usage: memory_bench [CYCLES] [FW_DIR]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "sim/board/board.h"
#include "sim/host/ends.h"
#include "sim/host/snapshot.h"

using namespace vb;

namespace {

double resident_mb() {
  std::ifstream f("/proc/self/statm");
  long pages = 0, rss = 0;
  f >> pages >> rss;
  return rss * 4096.0 / (1 << 20);
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Trialix booted and half a second into its run, the write log off.
void boot_trialix(Board& b, const std::string& fw) {
  b.bus.set_write_logging(false);
  b.load_elf(fw + "/tests/Trialix.elf");
  b.boot();
  b.run_for(kPsPerSec / 2);
}

}  // namespace

int main(int argc, char** argv) {
  int cycles = argc > 1 ? atoi(argv[1]) : 5000;
  std::string fw = argc > 2 ? argv[2] : FW_DIR;
  BoardOptions o;
  o.echo_warnings = false;
  {
    Board b(o);
    BoardEnds ends(b, o.host_baud);
    boot_trialix(b, fw);
    double before = resident_mb();
    auto t0 = std::chrono::steady_clock::now();
    b.cpu.set_single_step(true);
    b.run_for(kPsPerMs);
    b.cpu.set_single_step(false);
    printf("first single step: %.1f MB resident before, %.1f MB after, %.3f s\n", before, resident_mb(),
           seconds_since(t0));
  }
  Board b(o);
  BoardEnds ends(b, o.host_baud);
  boot_trialix(b, fw);
  ConsoleMarks marks{};
  Snapshot s = take_snapshot(b, ends, marks);
  s.checked = true;
  printf("restores of Trialix at 0.5 s, each followed by 1 ms of board time:\n");
  printf("%8s %12s %10s %10s\n", "cycles", "resident MB", "host s", "blocks");
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 1; i <= cycles; i++) {
    restore_snapshot(s, b, ends, marks);
    b.run_for(kPsPerMs);
    if (i % 1000 == 0 || i == cycles)
      printf("%8d %12.1f %10.2f %10llu\n", i, resident_mb(), seconds_since(t0),
             (unsigned long long)b.cpu.stats().blocks_decoded);
  }
  return 0;
}
