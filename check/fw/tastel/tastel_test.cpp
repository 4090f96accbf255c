// Tastel, the key/LED demo, on the virtual board: banner and memory layout,
// the key-to-LED loop, its set-up register writes and the console and
// system-utility functions it shares with the USB device module.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "check/fw/image_fixture.h"
#include "sim/harness/harness.h"
#include "sim/harness/regs.h"

using namespace vb;

namespace {

constexpr uint32_t kScratch = 0x0c300000;   // free SDRAM for strings

std::string hex8(uint32_t v) {
  char b[16];
  snprintf(b, sizeof b, "0x%08x", v);
  return b;
}

// What the banner and layout lines must read, from the ELF's own symbols.
std::string expected_banner(Harness& h) {
  std::string s = "\r\n\r\nVELT - 44B0 board Test programe version 1.0.\r\n\r\n";
  const std::pair<const char*, uint32_t> lines[] = {
      {"g_pTopOfROM", h.symbol("__TopOfROM")},     {"g_pBaseOfROM", h.symbol("__BaseOfROM")},
      {"g_pBaseOfBSS", h.symbol("__BaseOfBSS")},   {"g_pBaseOfZero", h.symbol("__BaseOfZero")},
      {"g_pEndOfBSS", h.symbol("__EndOfBSS")},     {"&g_pTopOfROM", h.symbol("g_pTopOfROM")},
      {"&g_pBaseOfROM", h.symbol("g_pBaseOfROM")}, {"&g_pBaseOfBSS", h.symbol("g_pBaseOfBSS")},
  };
  for (const auto& [name, v] : lines) s += std::string(name) + " = " + hex8(v) + ".\r\n";
  return s;
}

// Boot to the key loop, banner out.
void boot(Harness& h) { fwtest::boot(h, fwtest::kTastel); }

using fwtest::put_string;

// LED states from the LED log from entry `from` on; changes logged at the
// same instant (one port write switching several pins) count as one.
std::vector<unsigned> led_states(Harness& h, size_t from) {
  auto log = h.led_log();
  std::vector<unsigned> v;
  for (size_t i = from; i < log.size(); i++) {
    if (i + 1 < log.size() && log[i + 1].ms == log[i].ms) continue;
    v.push_back(log[i].leds);
  }
  return v;
}

using W = RegWrite;

}  // namespace

TEST(TastelBoot, BannerAndLayoutMatchTheImage) {
  Harness h;
  boot(h);
  EXPECT_EQ(h.console(), expected_banner(h));
  EXPECT_EQ(h.symbol("__TopOfROM"), h.symbol("__BaseOfBSS"));
  EXPECT_EQ(h.read32(h.symbol("g_dwMCLK")), 20000000u);
  EXPECT_EQ(h.leds(), 0u);
  for (const auto& u : h.unhandled()) ADD_FAILURE() << "unhandled access at 0x" << std::hex << u.addr;
}

// Entered from the boot device at address 0, the image copies itself to
// SDRAM and prints the same layout.
TEST(TastelBoot, RunsWhenEnteredAtAddressZero) {
  Harness h;
  h.load(fw_image(fwtest::kTastel.elf));
  fwtest::fill_words(h, 0x0c000000, h.symbol("__EndOfBSS") + 0x40, 0xdeadbeef);
  h.load_bin(fw_image("keys/Tastel.bin"), 0);
  h.boot();
  ASSERT_TRUE(h.run_until(fwtest::kTastel.ready, fwtest::kTastel.max_ms));
  h.run_ms(fwtest::kTastel.settle_ms);
  EXPECT_EQ(h.console(), expected_banner(h));
  h.press_key(2);
  h.run_ms(1);
  EXPECT_EQ(h.leds(), 0b100u);
}

// Clock, port, console and key-loop set-up, in the order the board needs.
TEST(TastelBoot, SetUpRegisterWrites) {
  Harness h;
  boot(h);
  auto pll = h.writes_to(rPLLCON);
  ASSERT_EQ(pll.size(), 2u);
  EXPECT_EQ(pll[0].value, 0x48032u);   // start-up: 40 MHz
  EXPECT_EQ(pll[1].value, 0x18061u);   // main: M 24, P 6, S 1 = 20 MHz

  expect_write_sequence(h.writes(), {
      {rPCONA, 0x1ff},      {rPDATB, 0x4f},      {rPCONB, 0x3cf},
      {rPDATC, 0x0},        {rPCONC, 0x5f555555}, {rPUPC, 0x3000},
      {rPDATD, 0x55},       {rPCOND, 0xaaaa},    {rPUPD, 0x0},
      {rPDATE, 0x157},      {rPCONE, 0x596b},    {rPUPE, 0xff},
      {rPDATF, 0x0},        {rPCONF, 0x24900a},  {rPUPF, 0x1d3},
      {rPDATG, 0xff},       {rPCONG, 0x0},       {rPUPG, 0x0},
      {rSPUCR, 0x4},
      {rSYSCFG, 0xe},            // 8 KB cache, write buffer
      {rNCACHBE0, 0xc0002000},
      {rEXTINT, 0x0},
      // console_init(115200) at 20 MHz
      {rUFCON0, 0x0},       {rUMCON0, 0x0},      {rULCON0, 0x3},
      {rUCON0, 0x45},       {rUBRDIV0, 10},
  });
  // TastelTest: PG4-7 as EINT4-7, EINT4567 as IRQ, IRQ on in the
  // controller, EINT4-7 low level.
  auto pcong = h.writes_to(rPCONG);
  ASSERT_EQ(pcong.size(), 2u);
  EXPECT_EQ(pcong[1].value, 0xff00u);
  EXPECT_EQ(h.peek_reg(rINTMOD) & BIT_EINT4567, 0u);
  EXPECT_EQ(h.peek_reg(rINTCON) & 0x2, 0u);
  EXPECT_EQ(h.peek_reg(rEXTINT) & 0xffff0000, 0u);
}

// Keys 0-2 light LEDs 1-3, each staying lit; key 3 puts all out.
TEST(TastelKeys, EachKeyAlone) {
  Harness h;
  boot(h);
  const struct { int key; unsigned leds; } steps[] = {
      {0, 0b001}, {1, 0b011}, {2, 0b111}, {3, 0b000}, {2, 0b100}, {0, 0b101}, {3, 0b000},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(::testing::Message() << "key " << s.key);
    h.press_key(s.key);
    h.run_ms(1);
    h.release_key(s.key);
    h.run_ms(1);
    EXPECT_EQ(h.leds(), s.leds);
  }
}

// Keys 0 and 3 together: LED 1 lights, then key 3 (handled last) puts all
// out, on every pass while both are held.
TEST(TastelKeys, ZeroAndThreeTogetherEndDark) {
  Harness h;
  boot(h);
  h.press_key(1);
  h.run_ms(1);
  h.release_key(1);
  h.run_ms(1);
  ASSERT_EQ(h.leds(), 0b010u);
  size_t mark = h.led_log().size();

  h.press_key(0);
  h.press_key(3);
  h.run_ms(2);
  h.release_key(0);
  h.release_key(3);
  h.run_ms(1);
  EXPECT_EQ(h.leds(), 0u);
  auto states = led_states(h, mark);
  ASSERT_GE(states.size(), 2u);
  EXPECT_EQ(states[0], 0b011u);     // LED 1 added first ...
  for (size_t i = 1; i < states.size(); i++)
    EXPECT_EQ(states[i], (i % 2) ? 0u : 0b001u) << "state " << i;
  EXPECT_EQ(states.back(), 0u);     // ... and all out last
}

// A held key keeps requesting: it is handled on every pass, the LEDs do
// not change after the first.
TEST(TastelKeys, HeldKeyHandledRepeatedlyWithoutChange) {
  Harness h;
  boot(h);
  size_t mark = h.led_log().size();
  h.clear_writes();
  h.press_key(1);
  h.run_ms(5);
  EXPECT_EQ(h.leds(), 0b010u);
  EXPECT_EQ(led_states(h, mark), std::vector<unsigned>{0b010u});
  EXPECT_GT(h.writes_to(rI_ISPC).size(), 10u);
  h.release_key(1);
  h.run_ms(1);
  size_t after_release = h.writes_to(rI_ISPC).size();
  h.run_ms(2);
  EXPECT_EQ(h.writes_to(rI_ISPC).size(), after_release) << "still handling after release";
  EXPECT_EQ(h.leds(), 0b010u);
}

TEST(TastelUtils, LightLed) {
  Harness h;
  boot(h);
  const struct { uint32_t led, light; unsigned leds; } steps[] = {
      {1, 1, 0b001}, {3, 1, 0b101}, {4, 1, 0b111}, {2, 0, 0b101},
      {5, 1, 0b101},   // not an LED: nothing
      {0, 1, 0b101},
      {4, 2, 0b000},   // any value other than TRUE clears
      {2, 1, 0b010}, {4, 0, 0b000},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(::testing::Message() << "sysUtilsLightLed(" << s.led << ", " << s.light << ")");
    h.call("sysUtilsLightLed", {s.led, s.light});
    EXPECT_EQ(h.leds(), s.leds);
  }
}

TEST(TastelUtils, SetMainClk) {
  Harness h;
  boot(h);
  uint32_t clk = h.symbol("g_dwMCLK");
  EXPECT_EQ(h.call("sysUtilsSetMainClk", {0}), 1u);          // STATUS_ERR
  EXPECT_EQ(h.read32(clk), 20000000u);
  EXPECT_EQ(h.call("sysUtilsSetMainClk", {33000000}), 0u);   // STATUS_OK
  EXPECT_EQ(h.read32(clk), 33000000u);
}

// rPLLCON and g_dwMCLK from M, P, S; values outside the PLL fields are
// refused without touching either.
TEST(TastelUtils, SetPllValue) {
  const struct { int32_t m, p, s; uint32_t status, pllcon, mclk; } cases[] = {
      {24, 6, 1, 0, 0x18061, 20000000},
      {0x48, 3, 2, 0, 0x48032, 40000000},
      {255, 0, 0, 0, 0xff000, 1315000000},   // 10 MHz * 263 / 2: no overflow
      {58, 3, 1, 0, 0x3a031, 66000000},
      {256, 0, 0, 1, 0, 0},
      {-1, 6, 1, 1, 0, 0},
      {24, 64, 1, 1, 0, 0},
      {24, -2, 1, 1, 0, 0},                  // would make the divisor 0
      {24, 6, 4, 1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "M " << c.m << " P " << c.p << " S " << c.s);
    Harness h;
    boot(h);
    h.clear_writes();
    EXPECT_EQ(h.call("sysUtilsSetPllValue", {(uint32_t)c.m, (uint32_t)c.p, (uint32_t)c.s}), c.status);
    auto w = h.writes_to(rPLLCON);
    if (c.status == 0) {
      ASSERT_EQ(w.size(), 1u);
      EXPECT_EQ(w[0].value, c.pllcon);
      EXPECT_EQ(h.read32(h.symbol("g_dwMCLK")), c.mclk);
    } else {
      EXPECT_TRUE(w.empty());
      EXPECT_EQ(h.read32(h.symbol("g_dwMCLK")), 20000000u);
    }
  }
}

// Timer 2 as the beeper: prescaler 0, divider 1/16, count MCLK / (16 f),
// compare from the count read back; frequency and ratio clamped; a zero
// frequency is refused before any register is touched.
TEST(TastelUtils, SetBeepPwm) {
  const struct { uint32_t freq, ratio; bool written; uint32_t count, compare; } cases[] = {
      {1000, 50, true, 1250, 625},
      {30000, 150, true, 62, 0},     // 20000 Hz, 100 %
      {2000, 0, true, 625, 625},
      {1, 50, true, 0xffff, 32767},  // slowest the 16-bit count allows
      {0, 50, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "SetBeepPwm(" << c.freq << ", " << c.ratio << ")");
    Harness h;
    boot(h);
    h.clear_writes();
    h.call("SetBeepPwm", {c.freq, c.ratio});
    if (!c.written) {
      EXPECT_TRUE(h.writes().empty());
      continue;
    }
    std::vector<BusWrite> log = h.writes();
    std::vector<W> want = {{rTCON, 0x0},    {rTCFG0, 0x0},        {rTCFG1, 0x0},
                           {rTCFG1, 0x300}, {rTCNTB2, c.count},   {rTCMPB2, c.compare},
                           {rTCON, 0x2000}, {rTCON, 0x0},         {rTCON, 0xd000}};
    expect_write_sequence(log, want);
  }
}

// Timer 5 as the periodic tick: prescaler 15, divider 1/8, count
// MCLK / (128 f); a zero frequency is refused before any write.
TEST(TastelUtils, InitSysTimer) {
  const struct { uint32_t freq; bool written; uint32_t count; } cases[] = {
      {100, true, 1562}, {1, true, 0xffff}, {255, true, 612}, {0, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "InitSysTimer(" << c.freq << ")");
    Harness h;
    boot(h);
    h.clear_writes();
    h.call("InitSysTimer", {c.freq});
    if (!c.written) {
      EXPECT_TRUE(h.writes().empty());
      continue;
    }
    expect_write_sequence(h.writes(), {{rTCON, 0x0},
                                 {rTCFG0, 15u << 16},
                                 {rTCFG1, 0x2u << 20},
                                 {rTCNTB5, c.count},
                                 {rTCON, 0x2000000},
                                 {rTCON, 0x0},
                                 {rTCON, 0x5000000}});
  }
}

// The microsecond wait is the plain loop with MCLK / 4 MHz passes per
// microsecond: at 20 MHz, 200 us = 1000 passes.
TEST(TastelUtils, DelayLoopsScale) {
  Harness h;
  boot(h);
  auto cost = [&](const char* fn, uint32_t arg) {
    uint64_t c0 = h.cycles();
    h.call(fn, {arg});
    return (int64_t)(h.cycles() - c0);
  };
  int64_t d1000 = cost("sysUtilsDelay", 1000);
  int64_t d2000 = cost("sysUtilsDelay", 2000);
  int64_t per_pass = (d2000 - d1000) / 1000;
  EXPECT_GE(per_pass, 2);
  int64_t us200 = cost("sysUtilsUSecDelay", 200);
  EXPECT_NEAR((double)us200, (double)d1000, 300.0);
  EXPECT_GT(cost("sysUtilsUSecDelay", 400) - us200, 900 * per_pass);
}

// printf: "\n" goes out as CR LF, text beyond 255 characters is cut;
// puts adds no newline; putch expands a line feed too.
TEST(TastelConsole, OutputFunctions) {
  Harness h;
  boot(h);
  h.take_console();
  put_string(h, kScratch, "\n");
  EXPECT_EQ(h.call("printf", {kScratch}), 1u);
  h.run_ms(1);
  EXPECT_EQ(h.take_console(), "\r\n");

  put_string(h, kScratch, "[%d|%s]\n");
  put_string(h, kScratch + 0x100, "ok");
  h.call("printf", {kScratch, (uint32_t)-42, kScratch + 0x100});
  h.run_ms(1);
  EXPECT_EQ(h.take_console(), "[-42|ok]\r\n");

  put_string(h, kScratch, "%0300d");
  EXPECT_EQ(h.call("printf", {kScratch, 7}), 255u);
  h.run_ms(5);
  EXPECT_EQ(h.take_console(), std::string(255, '0'));

  put_string(h, kScratch, "no newline");
  h.call("puts", {kScratch});
  h.call("putch", {'\n'});
  h.call("putch", {'x'});
  h.run_ms(2);
  EXPECT_EQ(h.take_console(), "no newline\r\nx");
}

TEST(TastelConsole, InputFunctions) {
  Harness h;
  boot(h);
  EXPECT_EQ(h.call("kbhit"), 0u);
  EXPECT_EQ(h.call("UartGetch", {0}), 0xffffffffu);   // -1: nothing waiting
  h.type("a");
  h.run_ms(1);
  EXPECT_EQ(h.call("kbhit"), 1u);
  EXPECT_EQ(h.call("UartGetch", {0}), (uint32_t)'a');
  EXPECT_EQ(h.call("kbhit"), 0u);
  h.type("b");
  h.run_ms(1);
  EXPECT_EQ(h.call("getch"), (uint32_t)'b');
  h.type("c");
  h.run_ms(1);
  EXPECT_EQ(h.call("getkey"), (uint32_t)'c');
}

// UartInit programs MCLK / (16 * baud), truncated, and refuses a zero rate.
TEST(TastelConsole, UartInitDivisor) {
  const struct { uint32_t mclk, baud; bool written; uint32_t div; } cases[] = {
      {20000000, 115200, true, 10}, {20000000, 9600, true, 130},
      {66000000, 115200, true, 35}, {20000000, 0, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.mclk << " Hz, " << c.baud << " baud");
    Harness h;
    boot(h);
    h.write32(h.symbol("g_dwMCLK"), c.mclk);
    h.clear_writes();
    h.call("UartInit", {1, c.baud});
    auto w = h.writes_to(rUBRDIV1);
    if (c.written) {
      ASSERT_EQ(w.size(), 1u);
      EXPECT_EQ(w[0].value, c.div);
    } else {
      EXPECT_TRUE(h.writes().empty());
    }
  }
}
