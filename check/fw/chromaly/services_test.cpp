// The board library in Chromaly's variant, called on the image: LEDs by
// number, the buzzer pin, the UART divisor for its default clock, the
// stopwatch's prescaler, the uncalibrated delay, and the entries it lacks.
#include "chromaly_fixture.h"

namespace chromaly {
namespace {

TEST_F(Booted, LedDisplayLightsOneLedByNumberInOneStore) {
  const struct { uint32_t arg; unsigned leds; bool writes; } cases[] = {
      {1, 0x1, true}, {2, 0x2, true}, {3, 0x4, true}, {0, 0x0, true}, {3, 0x4, true},
      {4, 0x4, false}, {0xffffffff, 0x4, false},   // other numbers change nothing
  };
  h.write_reg(rPDATC, 0xffff);
  for (auto& c : cases) {
    h.clear_writes();
    h.call("Led_Display", {c.arg});
    EXPECT_EQ(h.leds(), c.leds) << "Led_Display(" << (int)c.arg << ")";
    auto w = values(h.writes(), rPDATC);
    EXPECT_EQ(w.size(), c.writes ? 1u : 0u);
    // Every bit but bit 0 (and the LED's) cleared.
    if (c.writes) EXPECT_EQ(w[0] & ~0x1u, c.arg ? 1u << c.arg : 0u) << std::hex << w[0];
  }
}

TEST_F(Booted, BeepSetsOrClearsThePe5Latch) {
  h.write_reg(rPDATE, 0x1ff);
  h.call("Beep", {0});
  EXPECT_EQ(values(h.writes(), rPDATE).back(), 0x1dfu & 0x1ff);
  h.call("Beep", {7});
  EXPECT_EQ(values(h.writes(), rPDATE).back() & 0x20, 0x20u);
}

TEST_F(Booted, ConsoleAndStopwatchUseTheVariantsClockFigures) {
  h.call("Uart_Init", {0, 115200});           // mclk 0: 40 MHz
  EXPECT_EQ(values(h.writes(), rUBRDIV0).back(), 21u);
  EXPECT_EQ(values(h.writes(), rUBRDIV1).back(), 21u);
  h.clear_writes();
  h.call("Timer_Start", {3});
  EXPECT_EQ(values(h.writes(), rWTCON), (std::vector<uint32_t>{0x2718, 0x2738}));
  h.call("Timer_Stop");
  EXPECT_EQ(values(h.writes(), rWTCON).back(), 0x2700u);
  // Delay(0) neither calibrates nor touches the watchdog.
  h.clear_writes();
  h.call("Delay", {0});
  EXPECT_TRUE(values(h.writes(), rWTCON).empty());
  EXPECT_FALSE(h.has_symbol("delayLoopCount"));
  for (const char* absent : {"Uart_atoi", "Uart_GetIntNum1", "sysUtilsLightLed"})
    EXPECT_FALSE(h.has_symbol(absent)) << absent;
}

}  // namespace
}  // namespace chromaly
