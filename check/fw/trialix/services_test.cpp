// Board services called by symbol in the booted image: the calibrated
// delay, LED output, the stopwatch, the bump heap, the memory-controller
// reload and power-down through the fixed entry at image base + 0xe0.
#include <string>
#include <vector>

#include "trialix_fixture.h"

namespace trialix {
namespace {

using Services = Booted;

TEST_F(Services, DelayCalibrationMatchesTheWatchdogCount) {
  // The boot's Delay(0) left the watchdog stopped at the end of its run.
  uint32_t counts = 0xffff - h.peek_reg(rWTCNT);
  ASSERT_GT(counts, 0u);
  EXPECT_EQ(h.read32(h.symbol("delayLoopCount")), 8000000u / (counts * 64));

  // Calibrated: 10000 units are one second, to within the one-count
  // resolution of the calibration.
  double t0 = h.now_ms();
  h.call("Delay", {10000}, 3000);
  double dt = h.now_ms() - t0;
  EXPECT_NEAR(dt, 1000.0, 1000.0 / counts + 5);

  t0 = h.now_ms();
  h.call("Delay", {(uint32_t)-5});
  EXPECT_LT(h.now_ms() - t0, 0.01) << "a negative time returns at once";
}

// rPDATC reads the input pins' levels (PC10, PC11, PC14, PC15 have
// pull-ups): the tests look at the value the function writes.
struct LedCase { uint32_t pdatc_before; int status; uint32_t pdatc_after; unsigned leds; };

TEST_F(Services, LedDisplayDrivesBits1To3AndKeepsPins0And4To8) {
  const LedCase cases[] = {
      {0xffff, 5, 0x01fb, 0b101},  // LEDs 1 and 3, LED 2 off; pins 9-15 cleared
      {0xffff, 0, 0x01f1, 0b000},
      {0x0000, 7, 0x000e, 0b111},
      {0xfe0f, 2, 0x0005, 0b010},
      {0x0000, 8, 0x0000, 0b000},  // only bits 0-2 count
  };
  for (const auto& c : cases) {
    h.write_reg(rPDATC, c.pdatc_before);
    h.clear_writes();
    h.call("Led_Display", {(uint32_t)c.status});
    EXPECT_EQ(values(h.writes(), rPDATC), std::vector<uint32_t>{c.pdatc_after}) << c.status;
    EXPECT_EQ(h.leds(), c.leds) << c.status;
  }
}

struct LightCase { uint32_t pdatc_before, led; uint32_t light; uint32_t pdatc_after; };

TEST_F(Services, LightLedSwitchesOneOrAllLeds) {
  const LightCase cases[] = {
      {0x0, 4, 1, 0xe},  {0x0, 1, 1, 0x2},  {0x0, 3, 1, 0x8},
      {0xe, 2, 0, 0xa},  {0xe, 2, 7, 0xa},  // any bLight but 1 turns off
      {0xe, 4, 0, 0x0},  {0x0, 5, 1, 0x0},  {0x0, 0, 1, 0x0},  // not an LED: nothing
      {0xf1f1, 4, 1, 0xf1ff},                                  // other pins kept
  };
  for (const auto& c : cases) {
    h.write_reg(rPDATC, c.pdatc_before);
    h.clear_writes();
    h.call("sysUtilsLightLed", {c.led, c.light});
    // Output pins PC0-PC3, PC8, PC9; the LED numbers that are none write nothing.
    auto w = values(h.writes(), rPDATC);
    uint32_t after = w.empty() ? c.pdatc_before : w.back();
    EXPECT_LE(w.size(), 1u);
    EXPECT_EQ(after & 0x30f, c.pdatc_after & 0x30f) << "LED " << c.led << ", " << c.light;
  }
}

TEST_F(Services, StopwatchCountsTicksOf16UsTimes2PowDivider) {
  for (uint32_t divider = 0; divider < 4; divider++) {
    double tick_ms = 0.016 * (1u << divider);
    h.clear_writes();
    h.call("Timer_Start", {divider});
    h.run_ms(10.5 * tick_ms);
    EXPECT_EQ(h.call("Timer_Stop"), 10u) << "divider " << divider;
    EXPECT_EQ(values(h.writes(), rWTCON),
              (std::vector<uint32_t>{0x4100 | (divider << 3), 0x4120 | (divider << 3), 0x4100}));
  }
  // 1.28 ms at divider 3.
  h.call("Timer_Start", {3});
  h.run_ms(1.28 + 0.06);
  EXPECT_EQ(h.call("Timer_Stop"), 10u);
}

TEST_F(Services, HeapHandsOutWordsUpToHeapEnd) {
  uint32_t base = h.symbol("__zi_limit");
  uint32_t mallocPt = h.symbol("mallocPt");
  auto pt = [&] { return h.read32(mallocPt); };
  ASSERT_EQ(pt(), base);

  uint32_t a = h.call("malloc", {5});
  uint32_t b = h.call("malloc", {1});
  EXPECT_EQ(a, base);
  EXPECT_EQ(b, a + 8);
  EXPECT_EQ(h.call("malloc", {0}), b + 4) << "malloc(0) gives the current pointer";
  EXPECT_EQ(pt(), b + 4);

  // A request that ends exactly at HEAPEND succeeds; one byte more does not.
  h.call("free", {b});
  EXPECT_EQ(pt(), b);
  uint32_t left = kHeapEnd - pt();
  EXPECT_EQ(h.call("malloc", {left + 1}), 0u);
  EXPECT_EQ(pt(), b) << "a failed request leaves the heap as it was";
  EXPECT_EQ(h.call("malloc", {left}), b);
  EXPECT_EQ(pt(), kHeapEnd);
  EXPECT_EQ(h.call("malloc", {1}), 0u);
  EXPECT_EQ(pt(), kHeapEnd);

  // Sizes near 4 GB would wrap the pointer: refused.
  h.call("free", {a});
  for (uint32_t n : {0xffffffffu, 0xfffffffdu, 0xf4000000u, 0x80000000u})
    EXPECT_EQ(h.call("malloc", {n}), 0u) << std::hex << n;
  EXPECT_EQ(pt(), a);

  // free(NULL), or a pointer outside the allocated part, changes nothing.
  h.call("malloc", {16});
  for (uint32_t p : {0u, base - 4, a + 32})
    h.call("free", {p});
  EXPECT_EQ(pt(), a + 16);
}

TEST_F(Services, CacheFlushClearsTheLruEntriesWithTheCacheOff) {
  // The cache's LRU area seen as memory: every 16th byte address from
  // 0x10004000 holds one entry.
  for (uint32_t a = 0x10004000; a < 0x10004800; a += 4) h.write32(a, 0xffffffff);
  h.clear_writes();
  h.call("Cache_Flush");
  EXPECT_EQ(values(h.writes(), rSYSCFG), (std::vector<uint32_t>{0x8, 0xe}));
  for (uint32_t a = 0x10004000; a < 0x10004800; a += 4)
    EXPECT_EQ(h.read32(a), (a & 0xf) ? 0xffffffffu : 0u) << std::hex << a;
}

TEST_F(Services, ChangeMemConWritesNineWordsInOneBurst) {
  const uint32_t table[9] = {0x700,  0x7ffc, 0x7ffc, 0x7ffc, 0x7ffc,
                             0x7ffc, 0x18001, 0x18001, 0x8e0459};
  for (uint32_t i = 0; i < 9; i++) h.write32(kScratch + 4 * i, table[i]);
  h.clear_writes();
  h.call("ChangeMemCon", {kScratch});
  const auto& w = h.writes();
  ASSERT_EQ(w.size(), 9u);
  for (uint32_t i = 0; i < 9; i++) {
    EXPECT_EQ(w[i].addr, (uint32_t)rBANKCON0 + 4 * i);
    EXPECT_EQ(w[i].value, table[i]);
    EXPECT_EQ(w[i].pc, w[0].pc);
    EXPECT_EQ(h.peek_reg(rBANKCON0 + 4 * i), table[i]);
  }
  // Words 2-10 of the start-up table restore the boot setting.
  h.call("ChangeMemCon", {h.symbol("SMRDATA") + 4});
  EXPECT_EQ(h.peek_reg(rREFRESH), 0x00820591u);
  EXPECT_EQ(h.peek_reg(rBANKCON6), 0x00018000u);
}

// EnterPWDN through image base + 0xe0 with the IDLE bit: the CPU stops with
// the SDRAM in self-refresh until an interrupt; the routine in the slot
// runs, and EnterPWDN restores auto refresh and returns.
TEST_F(Services, PowerDownEntryIdlesUntilAnInterrupt) {
  const uint32_t cell = kScratch, routine = kScratch + 0x100;
  h.write32(cell, kNone);
  put_marker_irq_routine(h, routine, cell, 7);
  h.write32(pISR_URXD0, routine);
  h.write_reg(rINTMSK, 0x07ffffff & ~(BIT_GLOBAL | BIT_URXD0));

  // A byte that the receiver gets some 0.09 ms from now wakes the chip; a
  // backspace, which the menu's line editor ignores at the start of a line.
  h.type("\b");
  h.clear_writes();
  double t0 = h.now_ms();
  h.call_addr(0x0c0080e0, {0x7ff8 | 0x4}, 100);
  EXPECT_GT(h.now_ms() - t0, 0.08);
  EXPECT_EQ(h.read32(cell), 7u);

  std::vector<std::pair<uint32_t, uint32_t>> got;
  for (const auto& w : h.writes()) got.emplace_back(w.addr, w.value);
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {
      {rREFRESH, 0x00820591 | 0x400000},  // self-refresh
      {rCLKCON, 0x7ffc},                  // IDLE
      {rINTMSK, 0x07ffffff},              // the interrupt routine
      {rI_ISPC, 0x03ffffff},
      {rREFRESH, 0x00820591},             // auto refresh again
  };
  EXPECT_EQ(got, expected);

  // The menu goes on.
  h.take_console();
  ASSERT_TRUE(select("19"));
  EXPECT_EQ(shown, "19\r\n\r\n" + menu_text());
}

}  // namespace
}  // namespace trialix
