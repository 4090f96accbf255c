// The real-time clock through its byte registers (from the CPU): BCD
// counting with its carries through days, months, leap years and the
// century; the tick interrupt; the alarm in both readings of when it
// compares; RTCEN in both readings of what it gates; the divider reset,
// the register clock gate and a board reset that leaves the time.
#include "prog_fixture.h"

using namespace vb;

namespace {

using T = Rtc::Time;
bool same(const T& a, const T& b) {
  return a.sec == b.sec && a.min == b.min && a.hour == b.hour && a.day == b.day && a.weekday == b.weekday &&
         a.mon == b.mon && a.year == b.year;
}
std::string str(const T& t) {
  char b[48];
  snprintf(b, sizeof b, "%02x-%02x-%02x (%x) %02x:%02x:%02x", t.year, t.mon, t.day, t.weekday, t.hour, t.min, t.sec);
  return b;
}

struct RtcProg : CpuProgram {
  Rtc& rtc() { return h.board().chip.rtc; }
  // Written as the test console's Rtc_Init does: RTCEN on, year first.
  void set(const T& t) {
    pokeb(rRTCCON, 1);
    pokeb(rBCDYEAR, t.year);
    pokeb(rBCDMON, t.mon);
    pokeb(rBCDDAY, t.day);
    pokeb(rBCDDATE, t.weekday);
    pokeb(rBCDHOUR, t.hour);
    pokeb(rBCDMIN, t.min);
    pokeb(rBCDSEC, t.sec);
  }
  T read() {
    return {(uint8_t)peekb(rBCDSEC), (uint8_t)peekb(rBCDMIN), (uint8_t)peekb(rBCDHOUR), (uint8_t)peekb(rBCDDAY),
            (uint8_t)peekb(rBCDDATE), (uint8_t)peekb(rBCDMON), (uint8_t)peekb(rBCDYEAR)};
  }
  // Run to just after the n-th second from now has been counted.
  void seconds(int n) {
    Ps at = rtc().next_second() + (Ps)(n - 1) * kPsPerSec + 10 * kPsPerUs;
    h.run_ms((double)(at - h.board().now()) / kPsPerMs);
  }
  bool pending(uint32_t bit) { return h.board().chip.intc.pending() & bit; }
  bool logged(const std::string& text) {
    for (auto& l : h.log())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

TEST_F(RtcProg, CountsOnceASecondWithCarriesThroughTheCalendar) {
  const struct { T from; int secs; T to; } cases[] = {
      // The century: Friday 31 December 1999 23:59:59 -> Saturday 1 January 2000.
      {{0x59, 0x59, 0x23, 0x31, 6, 0x12, 0x99}, 1, {0x00, 0x00, 0x00, 0x01, 7, 0x01, 0x00}},
      {{0x59, 0x59, 0x23, 0x28, 4, 0x02, 0x01}, 1, {0x00, 0x00, 0x00, 0x01, 5, 0x03, 0x01}},   // 2001: 28 days
      {{0x59, 0x59, 0x23, 0x28, 7, 0x02, 0x04}, 1, {0x00, 0x00, 0x00, 0x29, 1, 0x02, 0x04}},   // 2004: leap
      {{0x59, 0x59, 0x23, 0x29, 3, 0x02, 0x00}, 1, {0x00, 0x00, 0x00, 0x01, 4, 0x03, 0x00}},   // 2000: leap, ends
      {{0x59, 0x59, 0x23, 0x30, 4, 0x04, 0x03}, 1, {0x00, 0x00, 0x00, 0x01, 5, 0x05, 0x03}},   // 30-day month
      {{0x59, 0x59, 0x23, 0x30, 4, 0x03, 0x03}, 1, {0x00, 0x00, 0x00, 0x31, 5, 0x03, 0x03}},   // 31-day month
      {{0x59, 0x59, 0x23, 0x31, 7, 0x12, 0x07}, 1, {0x00, 0x00, 0x00, 0x01, 1, 0x01, 0x08}},   // weekday 7 -> 1
      {{0x58, 0x34, 0x12, 0x15, 2, 0x06, 0x05}, 2, {0x00, 0x35, 0x12, 0x15, 2, 0x06, 0x05}},
      {{0x59, 0x59, 0x09, 0x15, 2, 0x06, 0x05}, 1, {0x00, 0x00, 0x10, 0x15, 2, 0x06, 0x05}},
      {{0x09, 0x00, 0x00, 0x01, 1, 0x01, 0x00}, 3, {0x12, 0x00, 0x00, 0x01, 1, 0x01, 0x00}},   // BCD digits
  };
  for (auto& c : cases) {
    set(c.from);
    seconds(c.secs);
    T got = read();
    EXPECT_TRUE(same(got, c.to)) << str(c.from) << " + " << c.secs << " s gave " << str(got) << ", not "
                                 << str(c.to);
  }
  EXPECT_TRUE(h.unhandled().empty());
}

TEST_F(RtcProg, CountsInBoardTimeWhateverMclkDoes) {
  set({0x00, 0x00, 0x00, 0x01, 1, 0x01, 0x00});
  Ps next = rtc().next_second();
  poke(rPLLCON, 0x8021);        // 20 MHz
  poke(rCLKSLOW, 0x34);         // and slow mode, PLL off
  EXPECT_EQ(rtc().next_second(), next);
  seconds(5);
  EXPECT_EQ(peekb(rBCDSEC), 0x05u);
}

TEST_F(RtcProg, TickComesEveryCountPlusOneOver128Seconds) {
  poke(rINTCON, 5);
  poke(rINTMSK, 0x07ffffff & ~(BIT_GLOBAL | BIT_TICK));
  h.call("irq_on");
  const struct { uint32_t ticint; int per_2s; } cases[] = {{0xff, 2}, {0x80 | 15, 16}, {0x80, 256}, {0x7f, 0}};
  for (auto& c : cases) {
    uint32_t before = var("irq_count");
    pokeb(rTICINT, c.ticint);   // with RTCEN clear: the tick is always reachable
    h.run_ms(2000.001);
    EXPECT_EQ(var("irq_count") - before, (uint32_t)c.per_2s) << std::hex << c.ticint;
    pokeb(rTICINT, 0);
  }
  EXPECT_EQ(var("irq_count", 2) , (uint32_t)BIT_TICK) << "rI_ISPR in the handler";
}

TEST_F(RtcProg, AlarmFiresWhenItsFieldsMatch) {
  // Due in two seconds, all six fields: fires at that second.
  set({0x57, 0x59, 0x23, 0x31, 6, 0x12, 0x99});
  pokeb(rALMYEAR, 0x99);
  pokeb(rALMMON, 0x12);
  pokeb(rALMDAY, 0x31);
  pokeb(rALMHOUR, 0x23);
  pokeb(rALMMIN, 0x59);
  pokeb(rALMSEC, 0x59);
  pokeb(rRTCALM, 0x7f);
  seconds(1);
  EXPECT_FALSE(pending(BIT_RTC));
  seconds(1);
  EXPECT_TRUE(pending(BIT_RTC));
  poke(rI_ISPC, BIT_RTC);
  // Only the second selected: again at every minute's second 0x05.
  pokeb(rALMSEC, 0x05);
  pokeb(rRTCALM, 0x41);
  seconds(6);
  EXPECT_TRUE(pending(BIT_RTC)) << "00:00:05";
  poke(rI_ISPC, BIT_RTC);
  seconds(59);
  EXPECT_FALSE(pending(BIT_RTC));
  seconds(1);
  EXPECT_TRUE(pending(BIT_RTC)) << "00:01:05";
  // Without ALMEN nothing fires.
  poke(rI_ISPC, BIT_RTC);
  pokeb(rRTCALM, 0x01);
  seconds(60);
  EXPECT_FALSE(pending(BIT_RTC));
}

// An alarm set to the very second the clock shows: when the comparison
// becomes true by the write it fires at once; compared only as the
// counters advance it never comes (the time has moved on).
TEST_F(RtcProg, AlarmOnTheCurrentSecondDependsOnWhenItCompares) {
  for (auto m : {Rtc::AlarmMatch::BecomesTrue, Rtc::AlarmMatch::OnCount}) {
    boot();
    rtc().set_alarm_match(m);
    set({0x59, 0x59, 0x23, 0x31, 6, 0x12, 0x99});
    pokeb(rALMYEAR, 0x99);
    pokeb(rALMMON, 0x12);
    pokeb(rALMDAY, 0x31);
    pokeb(rALMHOUR, 0x23);
    pokeb(rALMMIN, 0x59);
    pokeb(rALMSEC, 0x59);
    pokeb(rRTCALM, 0x7f);
    h.run_ms(3000);
    EXPECT_EQ(pending(BIT_RTC), m == Rtc::AlarmMatch::BecomesTrue);
  }
}

TEST_F(RtcProg, RtcenGatesWritesAndInOneReadingReads) {
  set({0x30, 0x15, 0x10, 0x05, 3, 0x07, 0x24});
  pokeb(rRTCCON, 0);
  pokeb(rBCDHOUR, 0x22);        // dropped
  pokeb(rALMSEC, 0x11);         // dropped
  EXPECT_EQ(peekb(rBCDMIN), 0u) << "a gated read gives 0";
  EXPECT_TRUE(logged("with rRTCCON bit 0 (RTCEN) clear"));
  rtc().set_access(Rtc::Access::WritesOnly);
  EXPECT_EQ(peekb(rBCDMIN), 0x15u);
  EXPECT_EQ(peekb(rBCDHOUR), 0x10u);
  EXPECT_EQ(peekb(rALMSEC), 0x00u);
  pokeb(rTICINT, 0x8f);         // the tick and RTCCON are never gated
  EXPECT_EQ(peekb(rTICINT), 0x8fu);
}

TEST_F(RtcProg, DividerResetHoldsTheSecondsUntilCleared) {
  set({0x00, 0x00, 0x00, 0x01, 1, 0x01, 0x00});
  pokeb(rRTCCON, 0x9);          // CLKRST
  h.run_ms(3000);
  EXPECT_EQ(peekb(rBCDSEC), 0x00u);
  EXPECT_EQ(rtc().next_second(), kNever);
  pokeb(rRTCCON, 0x1);
  Ps cleared = h.board().now();
  // 1 s after the write, a few instructions before the call returned.
  EXPECT_NEAR((double)rtc().next_second(), (double)(cleared + kPsPerSec), (double)kPsPerUs);
  h.run_ms(999.9);
  EXPECT_EQ(peekb(rBCDSEC), 0x00u);
  h.run_ms(0.2);
  EXPECT_EQ(peekb(rBCDSEC), 0x01u);
}

TEST_F(RtcProg, RegisterClockGateStopsAccessNotTheClock) {
  set({0x10, 0x00, 0x00, 0x01, 1, 0x01, 0x00});
  poke(rCLKCON, 0x7ff8 & ~(1u << 11));
  EXPECT_EQ(peekb(rBCDSEC), 0u);
  pokeb(rBCDSEC, 0x40);
  seconds(2);
  poke(rCLKCON, 0x7ff8);
  EXPECT_EQ(peekb(rBCDSEC), 0x12u);
  EXPECT_TRUE(logged("register clock off (rCLKCON bit 11)"));
}

TEST_F(RtcProg, BoardResetLeavesTheTimeAndClearsTheControls) {
  set({0x20, 0x45, 0x13, 0x09, 2, 0x03, 0x06});
  pokeb(rTICINT, 0xff);
  pokeb(rRTCALM, 0x7f);
  Ps next = rtc().next_second();
  boot();   // the board's reset
  EXPECT_EQ(rtc().next_second(), next) << "the seconds keep their phase";
  EXPECT_EQ(peekb(rRTCCON), 0u);
  EXPECT_EQ(peekb(rTICINT), 0u);
  pokeb(rRTCCON, 1);
  EXPECT_EQ(peekb(rRTCALM), 0u);
  EXPECT_EQ(peekb(rBCDMIN), 0x45u);
  EXPECT_EQ(peekb(rBCDDAY), 0x09u);
}

}  // namespace
