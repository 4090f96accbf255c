// Menu entries 12 to 14 (RTC(display), RTC(Test), RTC Tick) and the
// one-shot DisplayRtc: the clock's lines, day names, the second-0 rule,
// the alarm in both readings of when the RTC compares, the alarm second
// rule, and the tick counter past 999.
#include <regex>
#include <string>

#include "trialix_fixture.h"

namespace trialix {
namespace {

const std::string kBs23(23, '\b'), kBs7(7, '\b');
const char* kVdd = "Please check the VDDRTC connector or connect the VDD to Bt1+ !!!\r\n";

struct RtcTest : Booted {
  vb::Rtc& rtc() { return h.board().chip.rtc; }
  // Board time from the start of a call of `fn` to its write of rBCDSEC
  // (the last write of Rtc_Init), measured on one call.
  vb::Ps write_offset(const char* fn, double max_ms = 5000) {
    h.clear_writes();
    vb::Ps t0 = h.board().now();
    h.call(fn, {}, max_ms);
    for (const auto& w : h.writes())
      if (w.addr == rBCDSEC) return w.time - t0;
    ADD_FAILURE() << fn << " wrote no rBCDSEC";
    return 0;
  }
  // Runs to the moment from which a call of `fn` writes rBCDSEC just
  // before the clock's next second, so that its reads come after it.
  void run_to_second_after_write(vb::Ps offset) {
    vb::Ps at = rtc().next_second() - offset - 60000;   // the write 60 ns before it
    h.run_ms((double)(at - h.board().now()) / vb::kPsPerMs);
  }
};

TEST_F(RtcTest, DisplayOverwritesItsLineEverySecondUntilAKey) {
  h.type("12\r");
  ASSERT_TRUE(run_to("Typing any key to exit!!!\r\n", 2000));
  EXPECT_EQ(shown, "12\r\n\r\nThis test should be excuted once RTC test(Alarm) for RTC initialization\r\n" +
                       std::string(kVdd) + "Typing any key to exit!!!\r\n");
  h.run_ms(2100);
  // Rtc_Init's 23:59:59 has become the new century by the first tick.
  EXPECT_EQ(h.take_console(), kBs23 + "2000, 1, 1,SAT, 0: 0: 0" + kBs23 + "2000, 1, 1,SAT, 0: 0: 1");
  h.type("x");
  ASSERT_TRUE(run_to(kPrompt));
  EXPECT_EQ(shown, menu_text());
  EXPECT_EQ(h.peek_reg(rRTCCON), 0u);
  EXPECT_EQ(h.peek_reg(rINTMSK) & (BIT_GLOBAL | BIT_TICK), (uint32_t)(BIT_GLOBAL | BIT_TICK));
  EXPECT_EQ(h.read32(pISR_TICK), h.symbol("Rtc_display"));
  EXPECT_TRUE(h.unhandled().empty());
}

TEST_F(RtcTest, WeekdaysPrintTheirNamesAndZeroNone) {
  h.type("12\r");
  ASSERT_TRUE(run_to("Typing any key to exit!!!\r\n", 2000));
  const char* names[8] = {"", "SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
  std::regex line("^\b{23}2000, 1, 1,([A-Z]*), 0: 0:[ 0-9]{2}$");
  h.run_ms(1100);   // the first tick's line
  h.take_console();
  for (int w = 0; w < 8; w++) {
    vb::Rtc::Time t = rtc().time();
    t.weekday = (uint8_t)w;
    rtc().set_time(t);
    h.run_ms(1000);
    std::string got = h.take_console();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(got, m, line)) << got;
    EXPECT_EQ(m[1], names[w]) << "weekday " << w;
  }
  h.type("x");
  ASSERT_TRUE(run_to(kPrompt));
}

TEST_F(RtcTest, DisplayRtcShowsTheInitTimeAndNeverASecondZero) {
  vb::Ps offset = write_offset("DisplayRtc");
  h.run_ms(0.2);
  EXPECT_EQ(h.take_console(), "\r\n1999,12,31,FRI,23:59:59\r\n");
  EXPECT_EQ(h.peek_reg(rRTCCON), 0u);

  // The next second comes right after Rtc_Init's write: the read finds
  // second 0, so it reads again until the clock shows 00:00:01.
  run_to_second_after_write(offset);
  double t0 = h.now_ms();
  h.call("DisplayRtc", {}, 3000);
  h.run_ms(0.2);
  EXPECT_EQ(h.take_console(), "\r\n2000, 1, 1,SAT, 0: 0: 1\r\n");
  EXPECT_NEAR(h.now_ms() - t0, 1000, 30);
}

TEST_F(RtcTest, AlarmOnTheSecondJustWrittenComesAtOnce) {
  ASSERT_TRUE(select("13"));
  EXPECT_EQ(shown, "13\r\n\r\n[RTC Alarm Test for S3C44B0X]\r\n" + std::string(kVdd) + "RTC Alarm Interrupt O.K.\r\n" +
                       menu_text());
  const struct { uint32_t reg, value; } alarm[] = {{rALMYEAR, 0x99}, {rALMMON, 0x12}, {rALMDAY, 0x31},
                                                   {rALMHOUR, 0x23}, {rALMMIN, 0x59}, {rALMSEC, 0x59},
                                                   {rRTCALM, 0x7f}};
  for (auto& a : alarm) EXPECT_EQ(values(h.writes(), a.reg), std::vector<uint32_t>{a.value}) << std::hex << a.reg;
  EXPECT_EQ(h.peek_reg(rINTMSK), ~(uint32_t)BIT_RTC) << "the RTC source stays unmasked, the global mask is set";
  EXPECT_EQ(h.peek_reg(rRTCCON), 0u);
  // Again once the clock has left the alarm's second (within it the
  // comparison never stopped being true, so it does not become true).
  h.run_ms(1000);
  EXPECT_EQ(h.call("Test_Rtc_Alarm"), 1u);
}

// A second passing between Rtc_Init and the copy: the alarm copies
// 2000-01-01 00:00 and, the second now below 0x30, takes second 0x30.
TEST_F(RtcTest, AlarmSecondIs30BelowSecond30) {
  vb::Ps offset = write_offset("Test_Rtc_Alarm");
  run_to_second_after_write(offset);
  h.clear_writes();
  double t0 = h.now_ms();
  EXPECT_EQ(h.call("Test_Rtc_Alarm", {}, 40000), 1u);
  EXPECT_NEAR(h.now_ms() - t0, 30000, 1100) << "the alarm at 00:00:30";
  EXPECT_EQ(values(h.writes(), rALMSEC), std::vector<uint32_t>{0x30});
  EXPECT_EQ(values(h.writes(), rALMYEAR), std::vector<uint32_t>{0x00});
  EXPECT_EQ(values(h.writes(), rALMMIN), std::vector<uint32_t>{0x00});
}

// Compared only as the counters advance, an alarm on the second just
// written never comes: the test gives up once the time has passed.
TEST_F(RtcTest, AlarmThatNeverComesEndsTheTestWithoutIt) {
  rtc().set_alarm_match(vb::Rtc::AlarmMatch::OnCount);
  double t0 = h.now_ms();
  ASSERT_TRUE(select("13", 40000));
  EXPECT_EQ(shown, "13\r\n\r\n[RTC Alarm Test for S3C44B0X]\r\n" + std::string(kVdd) +
                       "No RTC alarm interrupt in 32 s: the alarm time has passed.\r\n" + menu_text());
  EXPECT_NEAR(h.now_ms() - t0, 32000, 1200);
  EXPECT_EQ(h.call("Test_Rtc_Alarm", {}, 40000), 0u);
  // A key ends the wait at once.
  h.type("13\r");
  ASSERT_TRUE(run_to("!!!\r\n"));
  h.run_ms(500);
  t0 = h.now_ms();
  h.type("q");
  ASSERT_TRUE(run_to("no alarm interrupt.\r\n", 2000));
  EXPECT_EQ(shown, "RTC alarm test stopped by a key: no alarm interrupt.\r\n");
  EXPECT_LT(h.now_ms() - t0, 60) << "the message's own 53 characters";
  ASSERT_TRUE(run_to(kPrompt, 2000));
}

TEST_F(RtcTest, TickCounterCountsSecondsPast999) {
  vb::Rtc::Time before = rtc().time();
  h.type("14\r");
  ASSERT_TRUE(run_to("Typing any key to exit!!!\r\n", 2000));
  EXPECT_EQ(shown, "14\r\n\r\n[RTC Tick interrupt test for S3C44B0X]\r\n" + std::string(kVdd) +
                       "Typing any key to exit!!!\r\n");
  h.run_ms(2050);
  EXPECT_EQ(h.take_console(), kBs7 + "001 sec" + kBs7 + "002 sec");
  h.write32(h.symbol("sec_tick"), 999);
  h.run_ms(2000);
  // One character wider than the seven backspaces erase.
  EXPECT_EQ(h.take_console(), kBs7 + "999 sec" + kBs7 + "1000 sec");
  h.type("x");
  ASSERT_TRUE(run_to(kPrompt));
  EXPECT_EQ(shown, menu_text());
  EXPECT_TRUE(h.writes_to(rBCDSEC).empty()) << "the clock is not set";
  EXPECT_EQ(rtc().time().year, before.year);
  EXPECT_EQ(h.peek_reg(rRTCCON), 0u);
  EXPECT_EQ(h.read32(pISR_TICK), h.symbol("Rtc_Tick"));
}

// Every read and write of the time and alarm registers happens with RTCEN
// set, so the firmware behaves alike whether RTCEN gates reads or only
// writes.
TEST_F(RtcTest, ClockRegistersAreOnlyReachedWithRtcenSet) {
  for (auto a : {vb::Rtc::Access::ReadsAndWrites, vb::Rtc::Access::WritesOnly}) {
    rtc().set_access(a);
    h.take_console();
    h.call("DisplayRtc");
    h.run_ms(0.2);
    EXPECT_EQ(h.take_console(), "\r\n1999,12,31,FRI,23:59:59\r\n");
    EXPECT_EQ(h.call("Test_Rtc_Alarm", {}, 40000), 1u);
    h.run_ms(1000);   // out of the alarm's second before the next pass
  }
  h.type("14\r");
  ASSERT_TRUE(run_to("001 sec", 3000));
  h.type("x");
  ASSERT_TRUE(run_to(kPrompt));
  for (const auto& l : h.log()) EXPECT_EQ(l.find("RTCEN) clear"), std::string::npos) << l;
}

}  // namespace
}  // namespace trialix
