// The waiting-loop watch and the counting-loop run-forward on the CPU alone
// (SDRAM and a register area that answers a constant): a loop that waits
// sleeps, whatever came before; a loop whose passes change something runs,
// in both accountings.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sim/core/cpu.h"

using namespace vb;

namespace {

constexpr uint32_t kBase = 0x0c000000, kData = 0x0c100000, kRam = 0x00800000;

struct Constant : MmioTarget {
  uint32_t mmio_read(uint32_t, unsigned) override { return 0; }
  void mmio_write(uint32_t, unsigned, uint32_t) override {}
};

struct Core {
  explicit Core(bool reference, const std::vector<uint32_t>& code) : clock(64000000), cpu(clock), ram(kRam) {
    memcpy(ram.data(), code.data(), code.size() * 4);
    cpu.set_exact_reference(reference);
    cpu.map_ram(kBase, kRam, ram.data());
    cpu.map_mmio(0x01c00000, 0x400000, &io);
    cpu.set_reg(4, kData);
    cpu.set_reg(13, kBase + kRam - 0x100);
    cpu.set_reg(15, kBase);
  }
  Clock clock;
  Cpu cpu;
  std::vector<uint8_t> ram;
  Constant io;
};

// A RAM poll, 7 cycles a pass: ldr r1, [r4] (3), cmp r1, #0 (1), beq (3).
const std::vector<uint32_t> kPoll = {0xe5941000, 0xe3510000, 0x0afffffc};

// Stopped again and again at a deadline three cycles after the loop's head
// (so that it stops at the next arrival there, among them the arrival where
// the watch was due to look), the loop must still be seen waiting: a long
// wait afterwards sleeps instead of running every pass.
TEST(WaitingLoops, StoppedAtTheHeadByDeadlinesTheLoopStillSleeps) {
  for (bool reference : {false, true})
  for (uint64_t passes = 1; passes <= 9; passes++) {
    SCOPED_TRACE(std::string(reference ? "reference" : "blocks") + ", slices of " + std::to_string(passes) +
                 " passes");
    Core c(reference, kPoll);
    for (int slice = 0; slice < 40; slice++) {
      uint64_t head = c.clock.cycles;   // each slice starts at the head
      ASSERT_EQ(c.cpu.run(head + 7 * passes + 3), StopReason::Deadline) << slice;
      ASSERT_EQ(c.clock.cycles, head + 7 * (passes + 1)) << slice;
    }
    uint64_t i0 = c.cpu.instructions(), t0 = c.clock.cycles;
    StopReason r = c.cpu.run(t0 + 10000000);
    EXPECT_EQ(r, StopReason::Idle);
    EXPECT_LT(c.cpu.instructions() - i0, 200u) << "a long wait ran its passes";
    EXPECT_EQ((c.clock.cycles - t0) % 7, 0u) << "asleep at the head";
  }
}

}  // namespace

namespace {

// A branch to itself waits for an interrupt; BL to itself writes LR with
// the address after it every pass, so its first pass must run: only what
// is proven unchanged may be skipped.
TEST(WaitingLoops, BranchToItselfSleepsAndBlToItselfWritesLrFirst) {
  const struct {
    const char* what;
    uint32_t insn;
    uint32_t lr_after;   // LR set to 0x1234 before
  } cases[] = {
      {"b .", 0xeafffffe, 0x1234},
      {"bl .", 0xebfffffe, kBase + 4},
      {"bleq . (Z set)", 0x0bfffffe, kBase + 4},
  };
  for (bool reference : {false, true})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (reference ? ", reference" : ", blocks"));
      Core k(reference, {c.insn});
      k.cpu.set_reg(14, 0x1234);
      k.cpu.set_cpsr((k.cpu.cpsr() & ~0xf0000000u) | 0x40000000u);   // Z
      uint64_t t0 = k.clock.cycles;
      EXPECT_EQ(k.cpu.run(t0 + 1000000), StopReason::Idle);
      EXPECT_EQ(k.cpu.reg(14), c.lr_after);
      EXPECT_EQ(k.cpu.reg(15), kBase);
      EXPECT_LT(k.cpu.instructions(), 10u);
    }
}

}  // namespace
