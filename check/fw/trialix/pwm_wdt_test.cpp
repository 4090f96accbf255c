// Menu entries 17 (Test PWM (BEEP)) and 11 (WDTimer): the frequency and
// ratio prompts, timer 2's counts and the tone on the buzzer, its
// interrupt at the tone's rate, and the watchdog's ten interrupts and the
// board reset that follows.
#include <string>
#include <vector>

#include "trialix_fixture.h"

namespace trialix {
namespace {

const char* kFreqPrompt = "Please Input the Frequency F= (20--20000):";
const char* kRatioPrompt = "Please Input the ratio R= (1--99):";
const char* kAgain = "Error Input, Please input it again.\r\n";

struct PwmTest : Booted {
  // Types a line at a prompt and runs until the next prompt text.
  void answer(const std::string& line, const std::string& next) {
    h.type(line + "\r");
    ASSERT_TRUE(run_to(next, 2000)) << line;
  }
};

// 0, an empty line and any stray character (all 0 to the strict number
// reader) get the message; other numbers outside the range are asked
// again without one; the ends of the range are accepted.
TEST_F(PwmTest, PromptsRefuseGarbageAndOutOfRangeThenPlay) {
  h.type("17\r");
  ASSERT_TRUE(run_to(kFreqPrompt, 2000));
  EXPECT_EQ(shown, std::string("17\r\n\r\nPWM Test,We use Timer2 to implement PWM.\r\n") + kFreqPrompt);
  EXPECT_EQ(h.leds(), 0u) << "all LEDs off";
  const struct { const char* typed; bool message; } freq[] = {
      {"0", true}, {"", true}, {"x1", true}, {"-20", true}, {"20 ", true}, {"19", false}, {"5", false},
      {"20001", false}, {"25000", false}, {"99999999999", false},   // wraps at 32 bits: 1215752191
  };
  for (auto& f : freq) {
    answer(f.typed, kFreqPrompt);
    EXPECT_EQ(shown, std::string(f.typed) + "\r\n" + (f.message ? kAgain : "") + kFreqPrompt) << f.typed;
  }
  answer("20000", kRatioPrompt);
  const struct { const char* typed; bool message; } ratio[] = {
      {"0", true}, {"", true}, {"abc", true}, {"100", false}, {"150", false},
  };
  for (auto& r : ratio) {
    answer(r.typed, kRatioPrompt);
    EXPECT_EQ(shown, std::string(r.typed) + "\r\n" + (r.message ? kAgain : "") + kRatioPrompt) << r.typed;
  }
  h.clear_writes();
  answer("99", "Feq=20000. Ratio=99.\r\n");
  h.run_ms(20);
  // 66 MHz / 16 / 20000 = 206 counts; the compare value 1 % of them.
  EXPECT_EQ(h.peek_reg(rTCNTB2), 206u);
  EXPECT_EQ(h.peek_reg(rTCMPB2), 2u);
  EXPECT_EQ(h.peek_reg(rPCONE), 0x596bu);
  auto tones = h.tones();
  ASSERT_FALSE(tones.empty());
  EXPECT_NEAR(tones.back().hz, 20000, 100);
  EXPECT_NEAR(tones.back().duty, 0.99, 0.01) << "high for the ratio typed";
  // The timer's interrupt at the tone's rate while the console is polled.
  h.clear_writes();
  h.run_ms(10);
  size_t acks = 0;
  for (uint32_t v : values(h.writes(), rI_ISPC)) acks += v == BIT_TIMER2;
  EXPECT_NEAR((double)acks, 10 * 4125000.0 / 207 / 1000, 2);

  h.type("q");
  ASSERT_TRUE(run_to(kPrompt));
  EXPECT_EQ(shown, menu_text());
  EXPECT_EQ(h.peek_reg(rTCON) & 0x1000, 0u) << "timer 2 stopped";
  EXPECT_EQ(h.peek_reg(rINTMSK) & (BIT_GLOBAL | BIT_TIMER2), (uint32_t)(BIT_GLOBAL | BIT_TIMER2));
  EXPECT_FALSE(h.board().buzzer.sounding(0));
}

TEST_F(PwmTest, FirstValuesInRangeAreTakenAtOnce) {
  h.type("17\r");
  ASSERT_TRUE(run_to(kFreqPrompt, 2000));
  answer("20", kRatioPrompt);
  answer("1", "Ratio=1.\r\n");
  EXPECT_EQ(shown, "1\r\nFeq=20. Ratio=1.\r\n");
  h.type("q");
  ASSERT_TRUE(run_to(kPrompt));
}

// Counts, compare values and the prescaler timer 2 gets; below 63 Hz the
// count needs the prescaler to fit 16 bits.
TEST_F(PwmTest, SetBeepPwmCountsClampsAndScales) {
  const struct { uint32_t freq, ratio; uint32_t prescale, tcntb, tcmpb; double hz; } cases[] = {
      {440, 50, 0, 9375, 4687, 440},   {20000, 99, 0, 206, 2, 20000}, {30000, 50, 0, 206, 103, 20000},
      {440, 150, 0, 9375, 0, 440},     {63, 50, 0, 65476, 32738, 63}, {62, 50, 1, 33266, 16633, 62},
      {20, 25, 3, 51562, 38671, 20},   {1, 50, 62, 65476, 32738, 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.freq << " Hz, " << c.ratio << " %");
    h.call("SetBeepPwm", {c.freq, c.ratio});
    EXPECT_EQ((h.peek_reg(rTCFG0) >> 8) & 0xff, c.prescale);
    EXPECT_EQ((h.peek_reg(rTCFG1) >> 8) & 0xf, 0x3u);
    EXPECT_EQ(h.peek_reg(rTCNTB2), c.tcntb);
    EXPECT_EQ(h.peek_reg(rTCMPB2), c.tcmpb);
    EXPECT_EQ(h.peek_reg(rTCON) & 0xf000, 0xd000u) << "start, inverter, auto-reload";
    EXPECT_NEAR(h.board().chip.timers.output(2).hz, c.hz, c.hz * 0.01);
  }
  // 0 Hz is no tone.
  h.call("SetBeepPwm", {0, 50});
  EXPECT_EQ(h.peek_reg(rTCON) & 0xf000, 0u);
}

const char* kWdtText = "11\r\n\r\n[WatchDog Timer Test]\r\n1 2 3 4 5 6 7 8 9 10 \r\nI will restart after 2 sec!!!\r\n";

TEST_F(PwmTest, WatchdogCountsTenIntervalsThenResetsTheBoard) {
  h.type("11\r");
  ASSERT_TRUE(run_to("after 2 sec!!!\r\n", 5000));
  double message_end = h.now_ms();
  EXPECT_EQ(shown, kWdtText);
  // The interrupts 0x840 counts of 128 us apart.
  std::vector<double> at;
  for (const auto& w : h.writes())
    if (w.addr == rI_ISPC && w.value == BIT_WDT) at.push_back((double)w.time / vb::kPsPerMs);
  ASSERT_EQ(at.size(), 10u);
  for (size_t i = 1; i < at.size(); i++) EXPECT_NEAR(at[i] - at[i - 1], 270.336, 0.01) << i;
  EXPECT_EQ(values(h.writes(), rWTCON),
            (std::vector<uint32_t>{0x411c, 0x413c, 0x4119, 0x4139}));

  // The board restarts through its boot program about 2.16 s later.
  ASSERT_TRUE(run_to(kPrompt, 4000));
  double reset_at = -1;
  for (const auto& l : h.log())
    if (l.find("board reset") != std::string::npos) reset_at = std::stod(l.substr(1)) * 1000;
  EXPECT_NEAR(reset_at - message_end, 2162.688, 2) << "the count of 0x4200 starts right after the message";
  EXPECT_EQ(shown, menu_text());
  EXPECT_EQ(h.peek_reg(rWTCON) & 0x21, 0u) << "stopped again by the start-up";
}

}  // namespace
}  // namespace trialix
