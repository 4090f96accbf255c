// PWM timers through their registers: tick rates from prescaler and
// divider, counting down, manual update, auto-reload and one-shot counts,
// interrupt times (polled and taken by the CPU), output duty and inverter,
// MCLK changes and the clock gate.  The test program idles, so board time
// jumps from event to event and counts follow from MCLK cycles exactly.
#include <algorithm>

#include "chip_addresses.h"
#include "sim/harness/harness.h"

using namespace vb;

namespace {

const uint32_t kCntb[6] = {rTCNTB0, rTCNTB1, rTCNTB2, rTCNTB3, rTCNTB4, rTCNTB5};
const uint32_t kCmpb[5] = {rTCMPB0, rTCMPB1, rTCMPB2, rTCMPB3, rTCMPB4};
const uint32_t kCnto[6] = {rTCNTO0, rTCNTO1, rTCNTO2, rTCNTO3, rTCNTO4, rTCNTO5};
const int kShift[6] = {0, 8, 12, 16, 20, 24};
const uint32_t kIrq[6] = {BIT_TIMER0, BIT_TIMER1, BIT_TIMER2, BIT_TIMER3, BIT_TIMER4, BIT_TIMER5};
// rTCON field values; timer 5 has no inverter and its auto-reload is bit 2 of its field.
constexpr uint32_t kStart = 1, kUpdate = 2, kInvert = 4;
uint32_t reload_bit(int n) { return n == 5 ? 4 : 8; }

struct Timers : ::testing::Test {
  Harness h;
  Board& b = h.board();
  Ps t0 = 0;

  void SetUp() override {
    h.start(fw_image("check/progs/timers.elf"));
    h.run_ms(0.01);   // reset code, then idle
  }
  void wr(uint32_t a, uint32_t v) { b.bus.mmio_write(a, 4, v); }
  uint32_t rd(uint32_t a) { return b.bus.mmio_read(a, 4); }
  bool pending(int n) { return b.chip.intc.pending() & kIrq[n]; }
  void ack(int n) { wr(rI_ISPC, kIrq[n]); }
  // Board time since the last start(), in microseconds.
  void run_to_us(double us) { b.run_until(t0 + (Ps)(us * kPsPerUs)); }
  void set_field(int n, uint32_t f) {
    uint32_t con = rd(rTCON) & ~(0xfu << kShift[n]);
    wr(rTCON, con | (f << kShift[n]));
  }
  // The firmware's sequence: buffers, manual update, then start.
  void start(int n, uint32_t count, uint32_t cmp, bool reload, bool invert = false) {
    wr(kCntb[n], count);
    if (n < 5) wr(kCmpb[n], cmp);
    set_field(n, kUpdate);
    set_field(n, kStart | (reload ? reload_bit(n) : 0) | (invert ? kInvert : 0));
    t0 = b.now();
  }
  // 64 MHz reset clock; timer 2 (and 3) at 64 MHz / 40 / 16 = 100 kHz: 10 us a count.
  void clock_timer2_at_100khz() {
    wr(rTCFG0, 39 << 8);
    wr(rTCFG1, 0x3 << 8);
  }
  bool logged(const std::string& text) {
    for (auto& l : h.log())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

TEST_F(Timers, TickIsMclkOverPrescalerAndDivider) {
  const struct { int timer; uint32_t tcfg0, tcfg1; uint64_t cycles; } cases[] = {
      {0, 0x00, 0x0, 2},                 // prescaler 0 + 1, 1/2
      {1, 0x03, 0x3 << 4, 64},           // timers 0 and 1 share prescaler 0; 1/16
      {2, 39 << 8, 0x3 << 8, 640},       // prescaler 1
      {3, 255 << 8, 0x4 << 12, 8192},    // 01xx: 1/32 for timers 0-3
      {4, 1 << 16, 0x2 << 16, 16},       // prescaler 2, 1/8
      {5, 199 << 16, 0x1 << 20, 800},    // 1/4
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "timer " << c.timer);
    wr(rTCON, 0);
    wr(rTCFG0, c.tcfg0);
    wr(rTCFG1, c.tcfg1);
    EXPECT_EQ(b.chip.timers.tick_cycles(c.timer), c.cycles);
    start(c.timer, 0xffff, 0, false);
    // 1000.5 counts of the tick at 64 MHz.
    run_to_us(1000.5 * c.cycles / 64.0);
    EXPECT_EQ(rd(kCnto[c.timer]), 0xffffu - 1000);
  }
  EXPECT_TRUE(h.unhandled().empty());
}

TEST_F(Timers, ManualUpdateLoadsTheBuffersAndHoldsWhileSet) {
  clock_timer2_at_100khz();
  wr(rTCNTB2, 500);
  wr(rTCMPB2, 7);
  EXPECT_EQ(rd(rTCNTO2), 0u);          // buffers only
  set_field(2, kUpdate);
  EXPECT_EQ(rd(rTCNTO2), 500u);
  h.run_ms(1);
  EXPECT_EQ(rd(rTCNTO2), 500u);        // loaded but not started
  set_field(2, kUpdate | kStart);      // started with the update bit still set: held
  h.run_ms(1);
  EXPECT_EQ(rd(rTCNTO2), 500u);
  EXPECT_TRUE(logged("manual-update bit set"));
  set_field(2, kStart);
  t0 = b.now();
  run_to_us(105);
  EXPECT_EQ(rd(rTCNTO2), 490u);
  EXPECT_EQ(rd(rTCNTB2), 500u);        // the buffers read back
  EXPECT_EQ(rd(rTCMPB2), 7u);
}

// Period = TCNTB + 1 counts; the interrupt comes as the count runs out and
// the counter starts again from the buffer.  All sources stay masked: the
// request still latches in rINTPND.
TEST_F(Timers, AutoReloadPeriodAndInterruptTimes) {
  clock_timer2_at_100khz();
  start(2, 99, 0, true);
  for (int k = 1; k <= 3; k++) {
    SCOPED_TRACE(::testing::Message() << "period " << k);
    run_to_us(1000.0 * k - 5);
    EXPECT_EQ(rd(rTCNTO2), 0u);
    run_to_us(1000.0 * k - 0.05);
    EXPECT_FALSE(pending(2));
    run_to_us(1000.0 * k + 0.05);
    EXPECT_TRUE(pending(2));
    EXPECT_EQ(rd(rTCNTO2), 99u);
    ack(2);
  }
  EXPECT_FALSE(pending(1) || pending(3));
}

TEST_F(Timers, OneShotStopsAtZeroUntilStartedAgain) {
  clock_timer2_at_100khz();
  start(2, 9, 0, false);
  run_to_us(99.95);
  EXPECT_FALSE(pending(2));
  run_to_us(100.05);
  EXPECT_TRUE(pending(2));
  ack(2);
  run_to_us(5000);
  EXPECT_FALSE(pending(2));
  EXPECT_EQ(rd(rTCNTO2), 0u);
  EXPECT_FALSE(b.chip.timers.counting(2));
  // Stopped and started again: it counts from where it is (0), one count.
  set_field(2, 0);
  set_field(2, kStart);
  t0 = b.now();
  run_to_us(9.95);
  EXPECT_FALSE(pending(2));
  run_to_us(10.05);
  EXPECT_TRUE(pending(2));
}

TEST_F(Timers, StoppedTimerHoldsItsCount) {
  clock_timer2_at_100khz();
  start(2, 99, 0, true);
  run_to_us(305);
  set_field(2, reload_bit(2));         // start bit cleared
  EXPECT_EQ(rd(rTCNTO2), 69u);
  run_to_us(5000);
  EXPECT_EQ(rd(rTCNTO2), 69u);
  EXPECT_FALSE(pending(2));
  set_field(2, kStart | reload_bit(2));
  t0 = b.now();
  run_to_us(699.95);                   // counts 69 .. 0: 70 more
  EXPECT_FALSE(pending(2));
  run_to_us(700.05);
  EXPECT_TRUE(pending(2));
}

// New buffer values wait for the reload: the period running on keeps its
// length, the next one has the new one.
TEST_F(Timers, NewBufferValuesTakeOverAtTheReload) {
  clock_timer2_at_100khz();
  start(2, 99, 0, true);
  run_to_us(500);
  wr(rTCNTB2, 49);
  run_to_us(999.95);
  EXPECT_FALSE(pending(2));
  run_to_us(1000.05);
  EXPECT_TRUE(pending(2));
  EXPECT_EQ(rd(rTCNTO2), 49u);
  ack(2);
  run_to_us(1499.95);
  EXPECT_FALSE(pending(2));
  run_to_us(1500.05);
  EXPECT_TRUE(pending(2));
}

// The same when the end of count is a DMA request: no interrupt, so the
// reloads are computed from the cycle count, with the buffers each one saw.
TEST_F(Timers, ReloadsWithoutInterruptUseTheBuffersOfTheirTime) {
  wr(rTCFG0, 39 << 8);
  wr(rTCFG1, (0x3u << 24) | (0x3 << 8));   // timer 2 requests DMA
  start(2, 99, 0, true);
  run_to_us(2305);                     // two periods and 30.5 counts
  EXPECT_EQ(rd(rTCNTO2), 69u);
  wr(rTCNTB2, 49);
  EXPECT_EQ(rd(rTCNTO2), 69u);
  run_to_us(2995);
  EXPECT_EQ(rd(rTCNTO2), 0u);
  run_to_us(3005);
  EXPECT_EQ(rd(rTCNTO2), 49u);
  run_to_us(3505);
  EXPECT_EQ(rd(rTCNTO2), 49u);
  EXPECT_FALSE(pending(2));
}

// A new prescaler applies from the write on; the counts made before it
// stay made.  (Where in its tick the counter was is not the question: the
// check allows one new tick.)
TEST_F(Timers, PrescalerChangeMidCount) {
  clock_timer2_at_100khz();
  start(2, 99, 0, true);
  run_to_us(305);                      // count 69
  wr(rTCFG0, 79 << 8);                 // 20 us a count: 70 counts left, 1400 us
  EXPECT_EQ(rd(rTCNTO2), 69u);
  run_to_us(305 + 1400 - 25);
  EXPECT_FALSE(pending(2));
  run_to_us(305 + 1400 + 25);
  EXPECT_TRUE(pending(2));
}

// Unmasked, the CPU takes each timer's interrupt as it comes: the handler
// reads the count right after the reload.
TEST_F(Timers, CpuTakesEachTimersInterruptOnTime) {
  wr(rINTMOD, 0);
  wr(rINTCON, 0x5);
  wr(rINTMSK, 0x07ffffff & ~(BIT_GLOBAL | BIT_TIMER0 | BIT_TIMER3));
  h.call("irq_on");
  wr(rTCFG0, (39 << 8) | 3);           // timer 0: 1 us a count; timer 3: 10 us
  wr(rTCFG1, (0x3 << 12) | 0x3);
  start(0, 249, 0, true);              // 250 us
  start(3, 99, 0, true);               // 1 ms
  h.run_ms(10.05);
  uint32_t count = h.symbol("tcount"), seen = h.symbol("tcnto_seen");
  EXPECT_EQ(h.read32(count + 0), 40u);
  EXPECT_EQ(h.read32(count + 12), 10u);
  EXPECT_EQ(h.read32(seen + 0), 249u);
  EXPECT_EQ(h.read32(seen + 12), 99u);
  EXPECT_EQ(h.read32(count + 4) + h.read32(count + 8) + h.read32(count + 16) + h.read32(count + 20), 0u);
  EXPECT_EQ(b.chip.intc.pending() & (BIT_TIMER0 | BIT_TIMER3), 0u);
}

// Masked, a program that polls rINTPND and clears it sees every underflow.
TEST_F(Timers, PollingAMaskedSourceSeesEveryPeriod) {
  wr(rTCFG0, 3);
  wr(rTCFG1, 0x3 << 4);                // timer 1: 1 us a count
  start(1, 99, 0, true);               // 100 us
  h.call("poll_pending", {BIT_TIMER1, 5});
  EXPECT_NEAR((double)(b.now() - t0) / kPsPerUs, 500.0, 1.0);
}

// The pin is low after a load and high from the count that equals TCMPB
// to the end of the period: TCMPB + 1 of TCNTB + 1 counts; the inverter
// swaps the levels; a compare value above the count is never met.
TEST_F(Timers, OutputDutyAndInverter) {
  const struct { uint32_t cnt, cmp; bool invert, toggling; double duty; bool level; } cases[] = {
      {99, 49, false, true, 0.50, false},
      {99, 24, false, true, 0.25, false},
      {99, 24, true, true, 0.75, true},
      {99, 0, false, true, 0.01, false},
      {99, 99, false, false, 0, true},    // high the whole period
      {99, 150, false, false, 0, false},  // never reaches the compare value
      {99, 150, true, false, 0, true},
  };
  clock_timer2_at_100khz();
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "TCNTB " << c.cnt << " TCMPB " << c.cmp << (c.invert ? " inverted" : ""));
    start(2, c.cnt, c.cmp, true, c.invert);
    PwmTimers::Output o = b.chip.timers.output(2);
    EXPECT_EQ(o.toggling, c.toggling);
    EXPECT_EQ(o.level, c.level);
    if (c.toggling) {
      EXPECT_DOUBLE_EQ(o.hz, 1000.0);
      EXPECT_NEAR(o.duty, c.duty, 1e-12);
    }
  }
  // The level through one period of TCNTB 99, TCMPB 24: low for 75 counts.
  for (bool inv : {false, true}) {
    start(2, 99, 24, true, inv);
    const struct { double us; bool high; } at[] = {{745, false}, {755, true}, {995, true}, {1005, false}, {1755, true}};
    for (const auto& a : at) {
      run_to_us(a.us);
      EXPECT_EQ(b.chip.timers.output(2).level, a.high != inv) << a.us << " us" << (inv ? " inverted" : "");
    }
  }
}

// Counting is in MCLK cycles: a new MCLK changes the rest of the count's
// board time, and the PLL's lock time holds the timers with the clock.
TEST_F(Timers, MclkChangeMidCount) {
  const struct { const char* how; uint32_t slow_before; double mhz_before; uint32_t reg, value; double mhz, lock_us; } cases[] = {
      {"into SLOW mode, Fin / 8", 0, 64, rCLKSLOW, 0x14, 1.25, 0},
      {"out of SLOW mode", 0x10, 10, rCLKSLOW, 0x00, 64, 0},
      {"PLL to 32 MHz", 0, 64, rPLLCON, 0x18031, 32, 100},
      {"PLL to 66 MHz", 0, 64, rPLLCON, 0x3a031, 66, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    Harness h2;
    h2.start(fw_image("check/progs/timers.elf"));
    h2.run_ms(0.01);
    Board& b2 = h2.board();
    auto w = [&](uint32_t a, uint32_t v) { b2.bus.mmio_write(a, 4, v); };
    w(rLOCKTIME, 1000);                // 100 us at 10 MHz
    w(rCLKSLOW, c.slow_before);
    w(rTCFG0, 39 << 8);
    w(rTCFG1, 0x3 << 8);               // 640 MCLK cycles a count
    w(rTCNTB2, 99);
    w(rTCON, 0x2000);
    w(rTCON, 0x9000);
    Ps s = b2.now();
    double change = 50.5 * 640 / c.mhz_before;   // 50.5 counts
    b2.run_until(s + (Ps)(change * kPsPerUs));
    w(c.reg, c.value);
    EXPECT_DOUBLE_EQ(b2.chip.timers.output(2).hz, c.mhz * 1e6 / 640 / 100);
    // Left: half a count and 49 more, 31680 cycles at the new clock.
    double due = change + c.lock_us + 31680 / c.mhz;
    // (Board time moves in whole MCLK cycles: 0.8 us at 1.25 MHz.)
    b2.run_until(s + (Ps)((due - 1) * kPsPerUs));
    EXPECT_FALSE(b2.chip.intc.pending() & BIT_TIMER2);
    b2.run_until(s + (Ps)((due + 0.05) * kPsPerUs));
    EXPECT_TRUE(b2.chip.intc.pending() & BIT_TIMER2);
  }
}

// rCLKCON bit 3 gates the timers' clock: without it they hold.
TEST_F(Timers, ClockGateOffHoldsTheTimers) {
  clock_timer2_at_100khz();
  start(2, 99, 0, true);
  run_to_us(300);
  uint32_t con = rd(rCLKCON);
  wr(rCLKCON, con & ~0x8u);
  run_to_us(2000);
  EXPECT_EQ(rd(rTCNTO2), 69u);
  EXPECT_FALSE(pending(2));
  EXPECT_FALSE(b.chip.timers.output(2).toggling);
  wr(rCLKCON, con);
  run_to_us(2699.95);
  EXPECT_FALSE(pending(2));
  run_to_us(2700.05);
  EXPECT_TRUE(pending(2));
}

// Clock inputs that are not on this board, and the DMA request selection,
// are reported; the timers behave as the chip would without them.
TEST_F(Timers, ExternalClocksAndDmaModeAreReported) {
  wr(rTCFG1, (0x3u << 24) | (0x4 << 20) | (0x4 << 16) | (0x3 << 8));
  EXPECT_TRUE(logged("TCLK"));
  EXPECT_TRUE(logged("EXTCLK"));
  EXPECT_TRUE(logged("DMA request from timer 2"));
  start(4, 1000, 0, true);
  start(5, 1000, 0, true);
  wr(rTCFG0, 39 << 8);
  start(2, 9, 0, true);
  h.run_ms(5);
  EXPECT_EQ(rd(rTCNTO4), 1000u);       // no clock
  EXPECT_EQ(rd(rTCNTO5), 1000u);
  EXPECT_FALSE(pending(2));            // its end of count is a DMA request
  EXPECT_TRUE(b.chip.timers.counting(2));
}

TEST_F(Timers, BoardResetStopsTheTimers) {
  clock_timer2_at_100khz();
  start(2, 99, 49, true);
  h.run_ms(0.5);
  b.reset();
  EXPECT_EQ(rd(rTCON), 0u);
  EXPECT_EQ(rd(rTCNTO2), 0u);
  EXPECT_EQ(rd(rTCNTB2), 0u);
  h.run_ms(3);
  EXPECT_FALSE(pending(2));
  EXPECT_FALSE(b.chip.timers.output(2).toggling);
}

}  // namespace
