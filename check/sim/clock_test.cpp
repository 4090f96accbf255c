// Clock and power: PLL and SLOW mode move virtual time; the watchdog counts
// from MCLK and resets the board.
#include "prog_fixture.h"

using namespace vb;

namespace {

struct ClockProg : CpuProgram {
  // Board time of n passes of the 4-cycle loop, call overhead removed.
  double spin_ms(uint32_t n) {
    double t0 = h.now_ms();
    h.call("spin", {1});
    double base = h.now_ms() - t0;
    t0 = h.now_ms();
    h.call("spin", {n + 1});
    return h.now_ms() - t0 - base;
  }
};

TEST_F(ClockProg, PllSettingSetsMclk) {
  const struct { uint32_t pllcon; uint64_t hz; } cases[] = {
      {0x3a031, 66000000}, {0x18031, 32000000}, {0x48032, 40000000}, {0x8021, 20000000}, {0x38080, 64000000}};
  for (auto& c : cases) {
    poke(rPLLCON, c.pllcon);
    EXPECT_EQ(h.board().clock.mclk(), c.hz) << std::hex << c.pllcon;
    EXPECT_NEAR(spin_ms(66000), 66000 * 4 * 1e3 / c.hz, 1e-6);
  }
}

// A setting outside the manual's PLL rules runs, with a warning that names
// the rule it breaks; a setting within all three says nothing.
TEST_F(ClockProg, PllWarningNamesTheBrokenRule) {
  const struct { uint32_t pllcon; const char* says; } cases[] = {
      {0x8021, "Fin/p of 2500000 Hz is outside 1-2 MHz"},           // 20 MHz from Fin/4
      {0x69170, "Fin/p of 400000 Hz is outside 1-2 MHz"},           // 45.2 MHz from Fin/25
      {0x08031, "Fpllo of 16000000 Hz is outside 20-66 MHz"},       // Fin/5, m 16, s 1
      {0x98033, "Fpllo x 2^s of 320000000 Hz is not below 170 MHz"},  // 40 MHz with s = 3
      {0x3a031, nullptr},                                           // 66 MHz, Fin/p = 2 MHz: on the bounds
      {0x48032, nullptr},
  };
  for (auto& c : cases) {
    size_t from = h.log().size();
    poke(rPLLCON, c.pllcon);
    std::string said;
    for (size_t i = from; i < h.log().size(); i++)
      if (h.log()[i].find("rPLLCON") != std::string::npos) said += h.log()[i];
    if (!c.says) {
      EXPECT_EQ(said, "") << std::hex << c.pllcon;
      continue;
    }
    EXPECT_NE(said.find(c.says), std::string::npos) << std::hex << c.pllcon << ": " << said;
    // Only the rule broken is named.
    for (const char* rule : {"Fin/p of", "Fpllo of", "Fpllo x 2^s of"})
      if (!strstr(c.says, rule)) EXPECT_EQ(said.find(rule), std::string::npos) << said;
  }
}

TEST_F(ClockProg, PllChangeHoldsTheClockForTheLockTime) {
  poke(rLOCKTIME, 800);  // 80 us at 10 MHz
  uint64_t c0 = h.cycles();
  double t0 = h.now_ms();
  poke(rPLLCON, 0x3a031);
  double dt = h.now_ms() - t0;
  double exec = (h.cycles() - c0) / 66e6 * 1e3;  // upper bound of the call's own time
  EXPECT_GE(dt, 0.080);
  EXPECT_LT(dt, 0.080 + exec + 0.001);
}

TEST_F(ClockProg, SlowModeRunsFromTheOscillator) {
  const struct { uint32_t clkslow; uint64_t hz; } cases[] = {{0x11, 5000000}, {0x10, 10000000}, {0x14, 1250000}, {0x31, 5000000}};
  for (auto& c : cases) {
    poke(rCLKSLOW, c.clkslow);
    EXPECT_EQ(h.board().clock.mclk(), c.hz) << std::hex << c.clkslow;
    EXPECT_NEAR(spin_ms(10000), 10000 * 4 * 1e3 / c.hz, 1e-6);
    poke(rCLKSLOW, c.clkslow & ~0x30u);  // PLL on again, SLOW off
  }
}

TEST_F(ClockProg, LeavingSlowModeBeforeLockIsHeldAndReported) {
  poke(rLOCKTIME, 0xfff);           // 409.5 us
  poke(rCLKSLOW, 0x31);             // SLOW, PLL off
  poke(rCLKSLOW, 0x11);             // PLL on: lock starts
  double t0 = h.now_ms();
  poke(rCLKSLOW, 0x01);             // SLOW off at once
  EXPECT_GE(h.now_ms() - t0, 0.40);
  bool said = false;
  for (auto& l : h.log()) said |= l.find("before the PLL had locked") != std::string::npos;
  EXPECT_TRUE(said);
}

TEST_F(ClockProg, WatchdogCountsAtPrescalerAndDivider) {
  poke(rPLLCON, 0x3a031);  // 66 MHz
  // Prescaler 65 and /64 -> one count every 64 us.
  poke(rWTCON, 0x4110);
  poke(rWTDAT, 0xffff);
  poke(rWTCNT, 0xffff);
  poke(rWTCON, 0x4130);
  double t0 = h.now_ms();
  h.run_ms(8.0 - (h.now_ms() - t0));
  uint32_t n = 0xffff - peek(rWTCNT);
  EXPECT_EQ(n, 125u);
  // Stopped, the count holds.
  poke(rWTCON, 0x4110);
  uint32_t held = peek(rWTCNT);
  h.run_ms(5);
  EXPECT_EQ(peek(rWTCNT), held);
}

TEST_F(ClockProg, WatchdogCountKeepsGoingAcrossAClockChange) {
  poke(rWTCON, 0x0000);
  poke(rWTCNT, 1000);
  poke(rWTCON, (63 << 8) | 0x20);  // 64 MHz: 16 us per count
  h.run_ms(1.6);                   // ~100 counts
  uint32_t a = peek(rWTCNT);
  poke(rPLLCON, 0x8021);           // 20 MHz: 51.2 us per count
  uint32_t b = peek(rWTCNT);
  h.run_ms(5.12);
  uint32_t c = peek(rWTCNT);
  EXPECT_NEAR((double)(1000 - a), 100, 2);
  EXPECT_NEAR((double)(b - c), 100, 2);
}

TEST_F(ClockProg, WatchdogResetRestartsTheImageWithSdramKept) {
  uint32_t marker = 0x0c600000;
  h.write32(marker, 0xfeedc0de);
  poke(rINTMSK, 0);
  poke(rWTCNT, 10);
  poke(rWTCON, (63 << 8) | 0x21);  // 160 us, reset enabled
  h.run_ms(1);
  bool reset = false;
  for (auto& l : h.log()) reset |= l.find("board reset") != std::string::npos;
  EXPECT_TRUE(reset);
  EXPECT_EQ(h.read32(marker), 0xfeedc0deu);
  EXPECT_EQ(h.peek_reg(rINTMSK), 0x07ffffffu);
  // The image ran its reset code again and sits in its idle loop.
  EXPECT_EQ(h.reg(15), h.symbol("idle"));
  EXPECT_EQ(h.peek_reg(rWTCON) & 0x21, 0u);
}

TEST_F(ClockProg, IdleModeSleepsUntilAnInterruptRequest) {
  poke(rINTCON, 5);
  poke(rINTMSK, 0x07ffffff & ~(BIT_GLOBAL | BIT_WDT));
  poke(rWTCNT, 100);
  poke(rWTCON, (63 << 8) | 0x24);  // interrupt in 1.6 ms
  uint64_t insns = h.board().cpu.instructions();
  double t0 = h.now_ms();
  poke(rCLKCON, 0x7ff8 | 4);       // IDLE
  EXPECT_GE(h.now_ms() - t0, 1.55);
  EXPECT_LT(h.board().cpu.instructions() - insns, 40u);
  EXPECT_EQ(h.peek_reg(rCLKCON) & 4, 0u);
}

}  // namespace

// The watchdog is clocked by MCLK: across a clock change each count still
// takes the same number of MCLK cycles (128 us at 64 MHz, 409.6 us at
// 20 MHz), and while the PLL relocks the clock is held and the count with it.
TEST_F(ClockProg, WatchdogCountIsExactInMclkCyclesAcrossAClockChange) {
  poke(rLOCKTIME, 0xfff);          // 409.5 us of lock time, about one count at 20 MHz
  poke(rWTCON, 0);
  poke(rWTCNT, 0x8000);
  poke(rWTCON, (63 << 8) | (3 << 3) | 0x20);   // 64 * 128 = 8192 cycles a count
  double t0 = h.now_ms();
  h.run_ms(100.5 * 0.128 - (h.now_ms() - t0));   // half-way into the 101st count
  EXPECT_EQ(peek(rWTCNT), 0x8000u - 100);
  poke(rPLLCON, 0x8021);           // 20 MHz
  EXPECT_EQ(peek(rWTCNT), 0x8000u - 100);        // held through the lock time
  h.run_ms(100 * 0.4096);
  EXPECT_EQ(peek(rWTCNT), 0x8000u - 200);
}
