// Menu entries 7 (SLOW Mode), 8 (HOLD Mode) and 16 (Change PLL): the CPU
// clock from the oscillator until a board key, the block clocks stopped
// step by step, and new PLL values with the console at 115200 baud, a
// clock at which the console is unreadable, and the values refused.
#include <string>
#include <vector>

#include "trialix_fixture.h"

namespace trialix {
namespace {

const char* kSlowText =
    "7\r\n\r\n[POWER DOWN MODE TEST]\r\n1)Entering SLOW mode.\r\n"
    "  But, The frequency,in 1Mhz, is about 1320ms.\r\n  Press keyboard to exit SLOW mode\r\n";

struct PowerTest : Booted {
  uint64_t mclk() { return h.board().clock.mclk(); }
  bool logged(const std::string& text) {
    for (auto& l : h.log())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  void tap_key(int k) {
    h.press_key(k);
    h.run_ms(1);
    h.release_key(k);
  }
};

TEST_F(PowerTest, SlowModeRunsFromTheOscillatorUntilABoardKey) {
  h.type("7\r");
  ASSERT_TRUE(run_to("exit SLOW mode\r\n", 2000));
  EXPECT_EQ(shown, kSlowText);
  h.run_ms(30);
  EXPECT_EQ(mclk(), 2500000u) << "10 MHz / (2 x 2), PLL off";
  EXPECT_EQ(h.peek_reg(rREFRESH), 0x8007f1u) << "the slow clock's memory setting";
  EXPECT_EQ(h.peek_reg(rBANKCON0), 0u);

  // The delay loop keeps its 66 MHz calibration: each Delay(100) lasts
  // 10 ms x 66 / 2.5.
  double t0 = h.now_ms();
  h.run_ms(1200);
  std::vector<double> at;
  for (const auto& e : h.led_log())
    if (e.ms >= t0 && (at.empty() || e.ms != at.back())) at.push_back(e.ms);
  ASSERT_GE(at.size(), 4u);
  for (size_t i = 1; i < at.size(); i++) EXPECT_NEAR(at[i] - at[i - 1], 264, 264 * 0.02) << i;

  // The console does not end it; a key does.
  h.type("x", 0, false);
  h.run_ms(600);
  EXPECT_EQ(mclk(), 2500000u);
  h.clear_writes();
  tap_key(2);
  ASSERT_TRUE(run_to(kPrompt, 3000));
  EXPECT_EQ(mclk(), 66000000u);
  EXPECT_EQ(values(h.writes(), rCLKSLOW), (std::vector<uint32_t>{0x12, 0x2})) << "the PLL on, then SLOW off";
  EXPECT_EQ(h.peek_reg(rREFRESH), 0x00820591u) << "the saved memory setting";
  EXPECT_EQ(h.peek_reg(rBANKCON6), 0x00018000u);
  EXPECT_EQ(h.read8(h.symbol("slw_exit")), 0u);
  EXPECT_FALSE(logged("before the PLL had locked"));
  h.type("\r");   // whatever the slow receiver made of the "x"
  ASSERT_TRUE(run_to(kPrompt));
}

// A key pressed while the texts go out ends SLOW mode before it begins:
// the test switches to the slow clock and straight back, blinking nothing.
TEST_F(PowerTest, KeyDuringTheTextsEndsSlowModeAtOnce) {
  h.type("7\r");
  ASSERT_TRUE(run_to("[POWER DOWN MODE TEST]\r\n", 2000));
  tap_key(0);
  ASSERT_TRUE(run_to(kPrompt, 3000));
  std::vector<vb::BusWrite> clk = h.writes_to(rCLKSLOW);
  ASSERT_EQ(clk.size(), 3u);
  EXPECT_EQ(clk[0].value, 0x32u);
  EXPECT_EQ(clk[2].value, 0x2u);
  // The memory setting twice and the lock loop at 2.5 MHz: far less than
  // one blink (264 ms).
  EXPECT_LT((double)(clk[2].time - clk[0].time) / vb::kPsPerMs, 50);
  for (const auto& w : h.writes())
    if (w.addr == rPDATC) EXPECT_TRUE(w.time < clk[0].time || w.time > clk[2].time) << "an LED write in SLOW mode";
  EXPECT_EQ(mclk(), 66000000u);
}

TEST_F(PowerTest, HoldModeStopsTheBlocksOneKeyAtATime) {
  h.write_reg(rADCCON, 0x0);   // the ADC awake, so that the test's standby shows
  h.type("8\r");
  ASSERT_TRUE(run_to("IIS off.\r\n", 2000));
  EXPECT_EQ(shown, "8\r\n\r\n[HOLD Mode(Normal mode with some stopped blocks)]\r\n"
                   "IIS,IIC,ADC,RTC,UART1,SIO,ZDMA,Timer,LCD are stopped step by step.\r\n"
                   "Check the current cunsumption. Type any key to exit.\r\nIIS off.\r\n");
  const struct { uint32_t clkcon; const char* next; } steps[] = {
      {0x3ff8, "IIC off.\r\n"},         {0x1ff8, "ADC off.\r\n"},    {0xff8, "RTC_control off.\r\n"},
      {0x7f8, "UART1 off.\r\n"},        {0x5f8, "SIO off.\r\n"},     {0x5d8, "ZDMA01 off.\r\n"},
      {0x5c8, "TIMER0123 off.\r\n"},    {0x5c0, "LCD off.\r\n"},     {0x580, "Return to Normal Mode.\r\n"},
  };
  for (auto& s : steps) {
    EXPECT_EQ(h.peek_reg(rCLKCON), s.clkcon) << s.next;
    h.run_ms(200);
    EXPECT_EQ(h.take_console(), "") << "waits for a key";
    h.type("k");
    ASSERT_TRUE(run_to(s.next, 2000));
    EXPECT_EQ(shown, s.next);
  }
  EXPECT_EQ(h.peek_reg(rCLKCON), 0x7ff8u);
  EXPECT_EQ(h.peek_reg(rADCCON) & 0x20, 0x20u) << "the ADC stays in standby";
  ASSERT_TRUE(run_to(kPrompt));
  EXPECT_EQ(shown, menu_text());
  EXPECT_TRUE(h.unhandled().empty());
}

const char* kPllHead = "16\r\n\r\n[Running change test of M/P/S value]\r\nInput M vlaue\r\n";

struct PllTest : PowerTest {
  // The three values typed at their prompts; returns what the console showed.
  std::string enter(const std::string& m, const std::string& p, const std::string& s) {
    h.type("16\r");
    EXPECT_TRUE(run_to("Input M vlaue\r\n", 2000));
    std::string all = shown;
    h.type(m + "\r");
    EXPECT_TRUE(run_to("Input P vlaue\r\n", 2000));
    all += shown;
    h.type(p + "\r");
    EXPECT_TRUE(run_to("Input S vlaue\r\n", 2000));
    all += shown;
    h.type(s + "\r");
    return all;
  }
};

struct PllCase { const char *m, *p, *s; uint64_t mclk; const char* line; };

TEST_F(PllTest, NewClockKeepsTheConsoleAt115200UntilAKey) {
  const PllCase cases[] = {
      {"58", "3", "1", 66000000, "MCLK=66000000,M=0x3a,P=0x3,S=0x1\r\n"},
      // Anything that is no number reads as 0: M 0, P 0, S 0 is 40 MHz.
      {"abc", "", "zz", 40000000, "MCLK=40000000,M=0x0,P=0x0,S=0x0\r\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.line);
    h.clear_writes();
    std::string text = enter(c.m, c.p, c.s);
    ASSERT_TRUE(run_to("Press any key to return!\r\n", 2000));
    EXPECT_EQ(text + shown, std::string(kPllHead) + c.m + "\r\nInput P vlaue\r\n" + c.p + "\r\nInput S vlaue\r\n" +
                                c.s + "\r\n" + c.line + "Now change PLL value\r\n" +
                                "...I'm running in changed MCLK...\r\nPress any key to return!\r\n");
    EXPECT_EQ(mclk(), c.mclk);
    h.run_ms(300);
    EXPECT_GT(h.led_log().size(), 1u) << "the LEDs blink";
    h.type("q");
    ASSERT_TRUE(run_to(kPrompt, 2000));
    EXPECT_EQ(shown, "Returned original clock\r\n" + menu_text());
    EXPECT_EQ(mclk(), 66000000u);
    EXPECT_EQ(h.peek_reg(rUBRDIV0), 35u);
  }
  EXPECT_FALSE(logged("the host sees garbage"));
}

// 2 MHz: the nearest divisor gives 125000 bps, beyond what the terminal
// reads; the console is garbage until the test returns, then readable.
TEST_F(PllTest, WrongClockLeavesTheConsoleUnreadableUntilItReturns) {
  std::string text = enter("0", "3", "3");
  ASSERT_TRUE(run_to("Now change PLL value\r\n", 2000));
  EXPECT_EQ(shown, "3\r\nMCLK=2000000,M=0x0,P=0x3,S=0x3\r\nNow change PLL value\r\n");
  h.run_ms(3000);
  EXPECT_EQ(mclk(), 2000000u);
  EXPECT_EQ(h.peek_reg(rUBRDIV0), 0u);
  std::string garbled = h.take_console();
  EXPECT_FALSE(garbled.empty());
  EXPECT_EQ(garbled.find("running in changed MCLK"), std::string::npos);
  EXPECT_TRUE(logged("the host sees garbage"));
  h.type("q");
  ASSERT_TRUE(run_to("Returned original clock\r\n", 10000)) << "the key is looked at before each blink";
  ASSERT_TRUE(run_to(kPrompt, 2000));
  EXPECT_EQ(shown, menu_text());
  EXPECT_EQ(mclk(), 66000000u);
}

TEST_F(PllTest, ValuesOutsideThePllFieldsOrTooSlowAreRefused) {
  const std::string fields = "M must be 0 to 255, P 0 to 63 and S 0 to 3: the PLL is not changed.\r\n";
  const struct { const char *m, *p, *s; std::string tail; } cases[] = {
      {"256", "3", "1", fields},  {"-1", "3", "1", fields},   {"0x1ff", "3", "1", fields},
      {"58", "64", "1", fields},  {"58", "-2", "1", fields},  // (P + 2) would be 0
      {"58", "3", "4", fields},   {"58", "3", "-1", fields},  // 2^S would be a fraction
      {"0", "63", "3",
       "MCLK=153846,M=0x0,P=0x3f,S=0x3\r\n"
       "MCLK below 1843200 leaves the console no divisor for 115200 baud: the PLL is not changed.\r\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.m << ", " << c.p << ", " << c.s);
    h.clear_writes();
    std::string text = enter(c.m, c.p, c.s);
    ASSERT_TRUE(run_to(kPrompt, 2000));
    EXPECT_EQ(text + shown, std::string(kPllHead) + c.m + "\r\nInput P vlaue\r\n" + c.p + "\r\nInput S vlaue\r\n" +
                                c.s + "\r\n" + c.tail + menu_text());
    EXPECT_TRUE(h.writes_to(rPLLCON).empty());
    EXPECT_EQ(mclk(), 66000000u);
  }
}

}  // namespace
}  // namespace trialix
