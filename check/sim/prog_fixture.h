// The small test program check/progs/cpu.elf booted on a board, for model
// tests that drive a block through its registers from the CPU: poke and
// peek run as firmware code, so every access happens at an instruction,
// with its board time, as the firmware's own would.
#pragma once

#include "chip_addresses.h"
#include "sim/harness/harness.h"

namespace vb {

struct CpuProgram : ::testing::Test {
  Harness h;
  void SetUp() override { boot(); }
  // Table cases call this again: the board resets and reboots the program
  // (its reset code: stacks, watchdog off, then idle).
  void boot() {
    if (booted_) h.board().reset();
    booted_ = true;
    h.start(fw_image("check/progs/cpu.elf"));
    h.run_ms(0.1);
  }
  void poke(uint32_t a, uint32_t v) { h.call("poke", {a, v}); }
  void pokeb(uint32_t a, uint32_t v) { h.call("pokeb", {a, v}); }
  uint32_t peek(uint32_t a) { return h.call("peek", {a}); }
  uint32_t peekb(uint32_t a) { return h.call("peekb", {a}); }
  // A word of the program's data, by symbol.
  uint32_t var(const char* name, int index = 0) { return h.read32(h.symbol(name) + 4 * index); }

 private:
  bool booted_ = false;
};

}  // namespace vb
