// The monitor from reset to its menu: the banner with the console rate,
// the clocks, the date and time from the RTC; the board set-up in Main's
// order (PLL, timer 5, memory, ports, vectors, cache, the beep, the LED
// chase, the console); the menu and its keys; the key levels on the LEDs;
// the exception handlers.
#include "sound_fixture.h"

using namespace vb;
using namespace soundtest;

namespace {

// The RTC as a battery would have kept it.
class Banner : public SoundMenu {
 protected:
  void boot_started() override { h.board().chip.rtc.set_time(rtc); }
  // 2004-05-06, weekday 0, 09:05:03 (sec, min, hour, day, weekday, month, year).
  Rtc::Time rtc{0x03, 0x05, 0x09, 0x06, 0x00, 0x05, 0x04};
};

TEST_F(Banner, PrintsRateClocksDateAndTime) {
  EXPECT_EQ(boot_console,
            "Serial baud : 115,200\r\n"
            "CPU clock is 48,000,000Hz, Master clock is 48,000,000Hz\r\n"
            "Current date is 2004-5-6 [THURS]\r\n"   // weekday 0 counts back to index 3
            "Current time is  9: 5: 4\r\n" +         // a second has passed since the RTC was set
                std::string(kMenu));
}

// With the RTC's day-of-month and weekday registers the other way round
// (the manual's naming is not certain), the monitor prints the weekday as
// the day and names the day from the day of the month.
class BannerSwappedDayRegisters : public Banner {
 protected:
  void boot_started() override {
    h.board().chip.rtc.set_day_registers(Rtc::DayRegisters::WeekdayAtBcdDay);
    Banner::boot_started();
  }
};

TEST_F(BannerSwappedDayRegisters, PrintsTheWeekdayAsTheDay) {
  EXPECT_NE(boot_console.find("Current date is 2004-5-0 [SAT]\r\n"), std::string::npos) << boot_console;
}

class Weekday : public Banner, public ::testing::WithParamInterface<std::pair<int, const char*>> {
 protected:
  void boot_started() override {
    rtc.weekday = (uint8_t)GetParam().first;
    rtc.hour = 0x23;
    rtc.min = 0x58;
    Banner::boot_started();
  }
};

TEST_P(Weekday, NamesTheDayOfTheWeekFromMonday) {
  EXPECT_NE(boot_console.find(std::string("Current date is 2004-5-6 [") + GetParam().second + "]\r\n"),
            std::string::npos)
      << boot_console;
  EXPECT_NE(boot_console.find("Current time is 23:58: 4\r\n"), std::string::npos) << boot_console;
}

INSTANTIATE_TEST_SUITE_P(Days, Weekday,
                         ::testing::Values(std::make_pair(1, "MON"), std::make_pair(3, "WED"),
                                           std::make_pair(7, "SUN")));

TEST_F(SoundMenu, BoardSetUpFollowsMainsOrder) {
  // Clock and tick, memory, ports (in the port table's order), cache,
  // then the console.
  EXPECT_EQ(fwtest::values(boot_writes, rPLLCON), (std::vector<uint32_t>{0x8021, 0x58081}));
  EXPECT_EQ(fwtest::values(boot_writes, rTCNTB5), (std::vector<uint32_t>{1499}));
  expect_write_sequence(boot_writes, {{rNCACHBE0, 0xc0000000}, {rNCACHBE1, 0xf000e000}});
  expect_write_sequence(boot_writes, {
      {rPCONA, 0x3ff},      {rPDATB, 0x7cf},   {rPDATC, 0x100},   {rPCONC, 0xfff5ff54}, {rPUPC, 0},
      {rPCOND, 0xaaaa},     {rPUPD, 0},        {rPCONE, 0x26568}, {rPDATE, 0x70},       {rPUPE, 0},
      {rPCONF, 0x24900a},   {rPUPF, 0},        {rPCONG, 0xff3c},  {rPUPG, 0},           {rSPUCR, 0x6},
      {rEXTINT, 0x40440},
  });
  // CacheDisable; CacheFlush (off, then the kept value: off); CacheEnable.
  EXPECT_EQ(fwtest::values(boot_writes, rSYSCFG), (std::vector<uint32_t>{0x8, 0x8, 0x8, 0xe}));
  EXPECT_EQ(fwtest::values(boot_writes, rUBRDIV0), (std::vector<uint32_t>{25}));
  EXPECT_EQ(fwtest::values(boot_writes, rUBRDIV1), (std::vector<uint32_t>{25}));
  EXPECT_EQ(h.peek_reg(rSYSCFG), 0xeu);
  // The exception handler words hold the monitor's handlers (the IRQ word
  // no longer holds IRQ_SERVICE).
  const struct { uint32_t word; const char* handler; } vectors[] = {
      {_ISR_STARTADDRESS + 0x04, "UndefHandler"},     {_ISR_STARTADDRESS + 0x08, "SwiHandler"},
      {_ISR_STARTADDRESS + 0x0c, "FetchAbortHandler"}, {_ISR_STARTADDRESS + 0x10, "DataAbortHandler"},
      {_ISR_STARTADDRESS + 0x18, "IrqHandler"},       {_ISR_STARTADDRESS + 0x1c, "FiqHandler"},
  };
  for (const auto& v : vectors) EXPECT_EQ(h.read32(v.word), h.symbol(v.handler)) << v.handler;
}

TEST_F(SoundMenu, BeepsThenRunsTheLightFromLed4ToLed1AndBack) {
  // The buzzer on PE6 (timer 3): a count of 1428 (48 MHz / 33600), so a
  // period of 1429 ticks of 48 MHz / 16, for 200 ms.
  std::vector<Tone> t = h.tones();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].channel, 0);
  EXPECT_NEAR(t[0].hz, 48e6 / 16 / 1429, 0.01);
  EXPECT_NEAR((double)(t[0].end - t[0].start) / kPsPerMs, 200, 1.5);
  // LedSet 8, 4, 2, 1, 2, 4, 8, 0, 150 ms each, after the beep.
  std::vector<unsigned> states;
  std::vector<double> at;
  for (const auto& e : h.led_log())
    if (e.ms > 200 && e.ms < 1240) {   // the chase, before the menu takes the LEDs
      states.push_back(e.leds);
      at.push_back(e.ms);
    }
  std::vector<unsigned> chase;
  std::vector<double> when;
  for (size_t i = 0; i < states.size(); i++)
    if (states[i] && (states[i] & (states[i] - 1)) == 0) {   // one LED lit
      chase.push_back(states[i]);
      when.push_back(at[i]);
    }
  EXPECT_EQ(chase, (std::vector<unsigned>{8, 4, 2, 1, 2, 4, 8}));
  ASSERT_EQ(when.size(), 7u);
  for (size_t i = 1; i < when.size(); i++) EXPECT_NEAR(when[i] - when[i - 1], 150, 1.5);
}

TEST_F(SoundMenu, OtherKeysOnlyReprintTheMenu) {
  for (const char* key : {"2", "a", "\r", "9"}) {
    SCOPED_TRACE(key);
    h.take_console();
    h.type(key);
    h.run_ms(30);
    EXPECT_EQ(h.take_console(), kMenu);
  }
}

TEST_F(SoundMenu, LedsFollowTheKeyPinsWhileTheMenuWaits) {
  h.run_ms(1);
  EXPECT_EQ(h.leds(), 0xfu);   // every key up: every pin high
  h.press_key(0);
  h.press_key(2);
  h.run_ms(1);
  EXPECT_EQ(h.leds(), 0xau);
  h.release_key(0);
  h.run_ms(1);
  EXPECT_EQ(h.leds(), 0xbu);
}

// The menu's wait (the receive status read, and the key pins written to
// the LEDs as they already stand, every pass) changes nothing while no key
// comes: the board sleeps through it, and still follows a key pin and
// answers a key at once.
TEST_F(SoundMenu, ItsWaitSleepsAndStillFollowsKeysAndAnswers) {
  h.run_ms(1);
  uint64_t i0 = h.board().cpu.instructions();
  h.run_ms(2000);
  uint64_t waited = h.board().cpu.instructions() - i0;
  // Running, the 2 s would take some 40 million instructions.
  EXPECT_LT(waited, 400000u) << "the wait ran its passes";
  h.press_key(1);
  h.run_ms(1);
  EXPECT_EQ(h.leds(), 0xdu);
  h.release_key(1);
  h.take_console();
  h.type("9");
  h.run_ms(30);
  EXPECT_EQ(h.take_console(), kMenu);
  EXPECT_EQ(h.leds(), 0xfu);
}

// Code that raises an exception: downloaded, then run from the menu.
TEST_F(SoundMenu, ExceptionsAreReportedAndHaltInTheirMode) {
  const struct { uint32_t insn; const char* msg; uint32_t mode; } cases[] = {
      {0xe7f000f0, "Halt on Undefined instruction\r\n", 0x1b},   // a permanently undefined encoding
      {0xef000000, "Swi Interrupt detected\r\n", 0x13},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.msg);
    std::string code = bytes({(int)(c.insn & 0xff), (int)((c.insn >> 8) & 0xff), (int)((c.insn >> 16) & 0xff),
                              (int)(c.insn >> 24)});
    ASSERT_TRUE(download(frame(code)));
    ASSERT_TRUE(h.run_until("Do you want to run it? [y/n] ", 100));
    h.type("y");
    ASSERT_TRUE(h.run_until(c.msg, 100));
    h.run_ms(5);
    EXPECT_EQ(h.cpsr() & 0x1f, c.mode);
    EXPECT_EQ(h.take_console(), "");   // halted
    h.board().reset();
    ASSERT_TRUE(h.run_until(kMenuEnd, 3000));
    h.board().bus.set_write_logging(false);
  }
}

}  // namespace
