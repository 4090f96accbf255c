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

namespace {

// Loops whose passes store to RAM.  A pass that leaves memory as it found
// it (a call's pushes, popped again; a variable given its own value; a
// slot written over and given its value back) and comes back with the same
// registers waits: it sleeps.  One
// whose registers come back but whose stores move memory (a counter kept
// in RAM) works: every pass runs, exactly as with the watch off, and the
// memory shows each of them.
TEST(WaitingLoops, StoringPassesSleepOnlyWhenTheirStoresRewriteWhatIsThere) {
  const struct {
    const char* what;
    std::vector<uint32_t> code;
    bool sleeps;
  } cases[] = {
      {"a call: pushes and pops", {0xeb000001,    // loop: bl func
                                   0xeafffffd,    //       b loop
                                   0xe1a00000,    //       nop
                                   0xe92d4010,    // func: stmfd sp!, {r4, lr}
                                   0xe5941000,    //       ldr r1, [r4]
                                   0xe8bd8010},   //       ldmfd sp!, {r4, pc}
       true},
      {"a variable given its own value", {0xe5941000,    // loop: ldr r1, [r4]
                                          0xe5841000,    //       str r1, [r4]
                                          0xe5c41004,    //       strb r1, [r4, #4]
                                          0xeafffffb},   //       b loop
       true},
      {"a stack slot written over, then given its value back", {0xe3a01005,    // loop: mov r1, #5
                                                                0xe50d1004,    //       str r1, [sp, #-4]
                                                                0xe3a01007,    //       mov r1, #7
                                                                0xe50d1004,    //       str r1, [sp, #-4]
                                                                0xeafffffa},   //       b loop
       true},
      {"a counter in RAM, registers restored", {0xe5941000,    // loop: ldr r1, [r4]
                                                0xe2811001,    //       add r1, r1, #1
                                                0xe5841000,    //       str r1, [r4]
                                                0xe3a01000,    //       mov r1, #0
                                                0xeafffffa},   //       b loop
       false},
      {"a pushed word changed under the stack pointer", {0xe5941000,    // loop: ldr r1, [r4]
                                                         0xe2811001,    //       add r1, r1, #1
                                                         0xe52d1004,    //       str r1, [sp, #-4]!
                                                         0xe49d1004,    //       ldr r1, [sp], #4
                                                         0xe5841000,    //       str r1, [r4]
                                                         0xe3a01000,    //       mov r1, #0
                                                         0xeafffff8},   //       b loop
       false},
  };
  const uint64_t kCycles = 2000000;
  for (bool reference : {false, true})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (reference ? ", reference" : ", blocks"));
      Core k(reference, c.code);
      Core plain(reference, c.code);
      plain.cpu.set_idle_detection(false);
      // The data word, and the byte after it, hold the loop's value from the start.
      for (Core* x : {&k, &plain}) x->ram[kData - kBase + 4] = 0;
      uint64_t t0 = k.clock.cycles;
      StopReason r = k.cpu.run(t0 + kCycles);
      if (c.sleeps) {
        EXPECT_EQ(r, StopReason::Idle);
        EXPECT_LT(k.cpu.instructions(), 400u) << "a waiting loop ran its passes";
        EXPECT_EQ(k.cpu.reg(15), kBase);
        continue;
      }
      EXPECT_EQ(r, StopReason::Deadline);
      EXPECT_EQ(plain.cpu.run(t0 + kCycles), StopReason::Deadline);
      EXPECT_EQ(k.clock.cycles, plain.clock.cycles);
      EXPECT_EQ(k.cpu.instructions(), plain.cpu.instructions());
      for (int n = 0; n < 16; n++) EXPECT_EQ(k.cpu.reg(n), plain.cpu.reg(n)) << "r" << n;
      EXPECT_EQ(k.ram, plain.ram) << "memory differs from the run without the watch";
      uint32_t count;
      memcpy(&count, &k.ram[kData - kBase], 4);
      EXPECT_GT(count, 10000u) << "the counter saw every pass";
    }
}

}  // namespace

namespace {

// A register that counts down one every 32 cycles from its start, as a
// PWM timer's count does, and says so ahead (value_at).
struct Countdown : MmioTarget {
  explicit Countdown(Clock& c) : clock(c) {}
  Clock& clock;
  uint32_t start = 20000;
  uint32_t at(uint64_t c) const { return c / 32 >= start ? 0 : start - (uint32_t)(c / 32); }
  uint32_t mmio_read(uint32_t, unsigned) override { return at(clock.cycles); }
  void mmio_write(uint32_t, unsigned, uint32_t) override {}
  bool value_at(uint32_t, unsigned, uint64_t c, uint32_t& v, uint64_t& until) override {
    v = at(c);
    until = c / 32 >= start ? ~0ull : (c / 32 + 1) * 32;
    return true;
  }
};

// A wait for a timer's count to pass a value (LDR, CMP, branch back) is run
// forward to its last passes: it leaves the loop at the same cycle, with
// the same registers and flags and the same instruction count as when
// every pass runs, for each way of comparing and each pass length.
TEST(TimedPolls, RunForwardLeavesAtTheCycleEveryPassWouldHave) {
  const struct {
    const char* what;
    std::vector<uint32_t> code;
  } cases[] = {
      {"while (count > 5000)", {0xe5951000,    // loop: ldr r1, [r5]
                                0xe1510002,    //       cmp r1, r2
                                0x8afffffc,    //       bhi loop
                                0xeafffffe}},  //       b .
      {"while (5000 <= count)", {0xe5951000,   // loop: ldr r1, [r5]
                                 0xe1520001,   //       cmp r2, r1
                                 0x9afffffc,   //       bls loop
                                 0xeafffffe}},
      {"while (count != 4999), immediate", {0xe5951004,    // loop: ldr r1, [r5, #4]
                                            0xe3510d4e,    //       cmp r1, #4992 (0x1380)
                                            0x1afffffc,    //       bne loop
                                            0xeafffffe}},
  };
  for (bool reference : {false, true})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (reference ? ", reference" : ", blocks"));
      struct Run {
        Run(bool reference, const std::vector<uint32_t>& code, bool idle)
            : core(reference, code), timer(core.clock) {
          core.cpu.map_mmio(0x02000000, 0x1000, &timer);
          core.cpu.set_reg(5, 0x02000000);
          core.cpu.set_reg(2, 5000);
          core.cpu.set_idle_detection(idle);
          core.cpu.set_trap(kBase + 12);   // the instruction after the loop
        }
        Core core;
        Countdown timer;
      };
      Run fast(reference, c.code, true), plain(reference, c.code, false);
      // In slices, as events would cut them, to the trap after the loop.
      for (Run* r : {&fast, &plain})
        while (r->core.cpu.run(r->core.clock.cycles + 40000) != StopReason::Trap && r->core.clock.cycles < 2000000) {
        }
      ASSERT_EQ(plain.core.cpu.reg(15), kBase + 12u);
      EXPECT_EQ(fast.core.cpu.reg(15), kBase + 12u);
      EXPECT_EQ(fast.core.clock.cycles, plain.core.clock.cycles);
      EXPECT_EQ(fast.core.cpu.instructions(), plain.core.cpu.instructions());
      for (int n = 0; n < 15; n++) EXPECT_EQ(fast.core.cpu.reg(n), plain.core.cpu.reg(n)) << "r" << n;
      EXPECT_EQ(fast.core.cpu.cpsr(), plain.core.cpu.cpsr());
      if (!reference) EXPECT_GT(fast.core.cpu.stats().passes_run_forward, 10000u) << "the poll ran pass by pass";
    }
}

}  // namespace
