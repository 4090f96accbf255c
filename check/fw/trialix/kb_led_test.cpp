// Menu entries 2 (keyboard) and 18 (Test LED) on the board's keys and LEDs.
#include <string>
#include <vector>

#include "trialix_fixture.h"

namespace trialix {
namespace {

const char* kKbText =
    "1*4 Keyboard Test Program.\r\n"
    "Press Key 0, 1, 2 to light the led 1, 2, 3. Press Key 3 to unlight the all leds.\r\n";

class Keyboard : public Booted {
 protected:
  void SetUp() override {
    Booted::SetUp();
    h.type("2\r");
    ASSERT_TRUE(run_to("all leds.\r\n", 2000));
    ASSERT_EQ(shown, std::string("2\r\n\r\n") + kKbText);
  }
  // Press keys together and let go of them at once: their requests are
  // latched in rEXTINTPND and found together by the next pass.
  void tap(const std::vector<int>& keys) {
    for (int k : keys) h.press_key(k);
    for (int k : keys) h.release_key(k);
    h.run_ms(5);
  }
};

TEST_F(Keyboard, KeysLightLedsAndKey3PutsThemOut) {
  // Port_Init left every port C output high: all three LEDs lit.
  EXPECT_EQ(h.leds(), 0b111u);
  struct Step { std::vector<int> keys; unsigned leds; };
  const Step steps[] = {
      {{3}, 0b000},     {{0}, 0b001}, {{1, 2}, 0b111}, {{3}, 0b000},
      {{2}, 0b100},     {{1}, 0b110}, {{0, 1, 3}, 0b000},  // key 3 handled last
      {{0, 3, 2}, 0b000},
  };
  for (const auto& s : steps) {
    tap(s.keys);
    std::string keys;
    for (int k : s.keys) keys += std::to_string(k) + " ";
    EXPECT_EQ(h.leds(), s.leds) << "keys " << keys;
  }
  EXPECT_EQ(h.take_console(), "") << "keys alone print nothing";
}

TEST_F(Keyboard, SetsUpTheKeyPinsAndPollsWithTheGroupMasked) {
  EXPECT_EQ(h.peek_reg(rPCONG) & 0xff00, 0xff00u);
  EXPECT_EQ(h.peek_reg(rEXTINT), 0x00002222u) << "EINT4-7 low level, EINT0-3 kept";
  EXPECT_EQ(h.peek_reg(rINTMOD) & BIT_EINT4567, 0u);
  EXPECT_EQ(h.peek_reg(rINTCON) & 0x2, 0u);
  tap({0, 2});
  EXPECT_EQ(h.peek_reg(rINTMSK), 0x07ffffffu) << "no key interrupt is taken";
  EXPECT_EQ(h.peek_reg(rPUPG), 0xfu);
  // Each key is cleared by a read of rEXTINTPND, an OR with its bit and a
  // write back (so the first clear takes both pending bits), then the group.
  h.clear_writes();
  tap({1, 3});
  std::vector<uint32_t> pnd = values(h.writes(), rEXTINTPND);
  EXPECT_EQ(pnd, (std::vector<uint32_t>{0xa, 0x8}));
  EXPECT_FALSE(values(h.writes(), rI_ISPC).empty());
  for (uint32_t v : values(h.writes(), rI_ISPC)) EXPECT_EQ(v, (uint32_t)BIT_EINT4567);
}

TEST_F(Keyboard, HeldKeyIsSeenOnEveryPass) {
  h.press_key(3);
  h.run_ms(5);
  h.release_key(3);
  h.run_ms(5);
  ASSERT_EQ(h.leds(), 0u);
  h.press_key(0);  // held from here on
  h.run_ms(5);
  EXPECT_EQ(h.leds(), 0b001u);
  h.clear_writes();
  h.run_ms(5);
  EXPECT_GT(values(h.writes(), rEXTINTPND).size(), 1u) << "its request stays asserted";
  // Key 3 puts everything out, and the held key 0 lights LED 1 again.
  tap({3});
  EXPECT_EQ(h.leds(), 0b001u);
  h.release_key(0);
}

TEST_F(Keyboard, OnlyAConsoleCharacterEndsTheTest) {
  tap({3});
  tap({0});
  tap({1});
  h.run_ms(300);
  EXPECT_EQ(h.take_console(), "");
  h.type("x");
  ASSERT_TRUE(run_to(kPrompt, 3000));
  EXPECT_EQ(shown, menu_text()) << "the character is consumed, not echoed";
  EXPECT_EQ(h.leds(), 0b011u) << "LEDs stay as the test left them";
  ASSERT_TRUE(select("19"));
  EXPECT_EQ(shown, "19\r\n\r\n" + menu_text());
  EXPECT_TRUE(h.unhandled().empty());
}

// --- Test LED --------------------------------------------------------------

class LedChaser : public Booted {
 protected:
  // LED states from `from` on: the pins of one port write change one by one
  // at the same instant, so only the last state of each instant counts, and
  // repeats are dropped.
  std::vector<vb::Harness::LedEvent> events_since(double from) {
    std::vector<vb::Harness::LedEvent> ev;
    for (const auto& e : h.led_log()) {
      if (e.ms < from) continue;
      if (!ev.empty() && ev.back().ms == e.ms) ev.pop_back();
      if (!ev.empty() && ev.back().leds == e.leds) continue;
      ev.push_back(e);
    }
    return ev;
  }
};

TEST_F(LedChaser, FlashesThenRunsTheChaserEveryHalfSecond) {
  h.write_reg(rPDATC, 0);  // LEDs out, so that the first "all on" shows
  ASSERT_EQ(h.leds(), 0u);
  double t0 = h.now_ms();
  h.clear_writes();
  h.type("18\r");
  ASSERT_TRUE(run_to("\r\n start, press any key to return \r\n", 3000));
  EXPECT_EQ(shown, "18\r\n\r\n\r\n start, press any key to return \r\n");
  h.run_ms(3200);

  auto ev = events_since(t0);
  const unsigned expected[] = {0b111, 0b000, 0b111, 0b001, 0b010, 0b100, 0b001, 0b010, 0b100};
  // The start message (36 bytes at 1 ms each) goes out before the first
  // half-second of the chaser.
  const double gap[] = {0, 100, 500, 536, 500, 500, 500, 500, 500};
  ASSERT_GE(ev.size(), 9u);
  for (size_t i = 0; i < 9; i++) {
    EXPECT_EQ(ev[i].leds, expected[i]) << "step " << i;
    if (i) EXPECT_NEAR(ev[i].ms - ev[i - 1].ms, gap[i], gap[i] * 0.03) << "step " << i;
  }
  EXPECT_EQ(h.take_console(), "") << "the chaser prints nothing more";

  // Cache on, the 66 MHz PLL setting again, and a new calibration.
  auto w = h.writes();
  EXPECT_EQ(values(w, rSYSCFG), std::vector<uint32_t>{0xe});
  EXPECT_EQ(values(w, rPLLCON), std::vector<uint32_t>{0x3a031});
  EXPECT_EQ(values(w, rWTCON), (std::vector<uint32_t>{0x4110, 0x4130, 0x4110}));
}

TEST_F(LedChaser, NoticesAKeyOnlyAfterLed3AndLeavesItLit) {
  double t0 = h.now_ms();
  h.type("18\r");
  ASSERT_TRUE(run_to("return \r\n", 3000));
  // Run until LED 1 lights in the chaser, then type.
  double t_led1 = -1;
  for (int i = 0; i < 200 && t_led1 < 0; i++) {
    h.run_ms(10);
    for (const auto& e : events_since(t0))
      if (e.leds == 0b001) t_led1 = e.ms;
  }
  ASSERT_GE(t_led1, 0) << "LED 1 never lit alone";
  double t_typed = h.now_ms();
  h.type("k");
  // The banner's first line marks the return to the menu.
  ASSERT_TRUE(run_to("\r\n\r\n\r\n ", 3000));
  double t_back = h.now_ms();
  std::string text = shown;
  ASSERT_TRUE(run_to(kPrompt, 3000));
  EXPECT_EQ(text + shown, menu_text()) << "the character is consumed, not echoed";
  EXPECT_EQ(h.leds(), 0b100u);

  // The character waited for LED 2 and LED 3 (about 1 s after LED 1), and
  // the menu came right after LED 3.
  auto ev = events_since(t_typed);
  ASSERT_GE(ev.size(), 2u);
  EXPECT_EQ(ev[0].leds, 0b010u);
  EXPECT_EQ(ev[1].leds, 0b100u);
  EXPECT_EQ(ev.size(), 2u) << "no step after LED 3";
  EXPECT_NEAR(ev[1].ms - t_led1, 1000, 30);
  EXPECT_GT(t_back, ev[1].ms);
  EXPECT_LT(t_back - ev[1].ms, 10);
  EXPECT_LT(t_back - t_typed, 1500);
}

TEST_F(LedChaser, KeyTypedBeforeTheChaserStartsReturnsAtOnce) {
  double t0 = h.now_ms();
  h.type("18\r");
  h.run_ms(50);
  std::string early = h.take_console();
  h.type("q");  // waits in the receiver through the opening flash
  ASSERT_TRUE(run_to(kPrompt, 3000));
  EXPECT_EQ(early + shown,
            "18\r\n\r\n\r\n start, press any key to return \r\n" + menu_text());
  EXPECT_EQ(h.leds(), 0b111u);
  for (const auto& e : events_since(t0)) EXPECT_NE(e.leds, 0b001u) << "no chaser step";
}

}  // namespace
}  // namespace trialix
