// Probano, the extended test console: its banner and menu byte for byte
// (GBK banner, labels with tabs, numbering from 0, the clock line), which
// entry a typed number runs (decimal or hexadecimal), the LCD screen of
// the start and the LCD display test, the USB test served until a key, and
// the touch-screen test.
#include <memory>
#include <ostream>
#include <regex>
#include <string>

#include "check/fw/image_fixture.h"
#include "sim/harness/harness.h"
#include "sim/harness/regs.h"
#include "sim/host/usb_led.h"

namespace probano {
namespace {

const fwtest::Image kProbano{"tests/probano/Probano.elf", "Select the function to test?", 5000, 0};
constexpr uint32_t kScratch = 0x0c400000;   // unused SDRAM (heap area)
constexpr uint32_t kNone = 0xeeeeeeee;
const char* const kPrompt = "\r\nSelect the function to test?";

// The console from the first banner to the end of the list.
std::string menu_head() {
  return "\r\n\r\n\r\n             "
         "\xbb\xb6\xd3\xad\xca\xb9\xd3\xc3" "HalvoranMerovant " "\xb2\xe2\xca\xd4\xb3\xcc\xd0\xf2"
         "V1.0 (2004-10-21 )\r\n\r\n"
         "\r\nS3C44B0X Test Program Ver 0.00 rSYSCFG=0xe MCLK=66000000\r\n\r\n"
         " 0:LCD DISPLAY      1:Cache            2:keyboard\t  3:UART 0          \r\n"
         " 4:UART 0 FIFO      5:UART 1           6:UART 1 FIFO      7:USB TEST\t \r\n"
         " 8:SLOW Mode        9:HOLD Mode       10:Zdma0           11:Zdma1           \r\n"
         "12:WDTimer         13:RTC(display)    14:RTC(Test)       15:RTC Tick        \r\n"
         "16:IIC(KS24C02)   17:Change PLL      18:Test PWM (BEEP) 19:Test LED      \r\n"
         "20:TOUCH\t\r\n";
}

// The clock line DisplayRtc prints between the list and the prompt (none
// while the RTC tests are not linked).
const std::regex kClockLine(R"(|\r\n[ 0-9]{4},[ 0-9]{2},[ 0-9]{2},[A-Z]{3},[ 0-9]{2}:[ 0-9]{2}:[ 0-9]{2}\r\n)");

::testing::AssertionResult is_menu(const std::string& text) {
  std::string head = menu_head();
  if (text.compare(0, head.size(), head) != 0)
    return ::testing::AssertionFailure() << "menu differs:\n" << text << "\nwanted:\n" << head;
  if (text.size() < head.size() + strlen(kPrompt) ||
      text.compare(text.size() - strlen(kPrompt), std::string::npos, kPrompt) != 0)
    return ::testing::AssertionFailure() << "no prompt at the end of:\n" << text;
  std::string between = text.substr(head.size(), text.size() - head.size() - strlen(kPrompt));
  if (!std::regex_match(between, kClockLine))
    return ::testing::AssertionFailure() << "not a clock line: \"" << between << "\"";
  return ::testing::AssertionSuccess();
}

class Booted : public fwtest::BootedImage {
 protected:
  Booted() : BootedImage(kProbano) {}
  // Type a line and run until the prompt is back; `shown` gets the text.
  ::testing::AssertionResult select(const std::string& line, double max_ms = 5000) {
    h.take_console();
    size_t from = h.console().size();
    h.type(line + "\r");
    auto r = h.run_until("Select the function to test?", max_ms);
    shown = h.console().substr(from);
    return r;
  }
  std::string shown;
};

TEST_F(Booted, BootShowsTheBannerAndTheMenuByteForByte) {
  EXPECT_TRUE(is_menu(boot_console));
  EXPECT_TRUE(h.unhandled().empty());
}

// A routine called like a C function: stores `marker` in the word at `cell`.
void put_marker_function(vb::Harness& h, uint32_t at, uint32_t cell, uint32_t marker) {
  const uint32_t code[] = {0xe59f1008, 0xe3a00000 | marker, 0xe5810000, 0xe1a0f00e, cell};
  for (unsigned i = 0; i < 5; i++) h.write32(at + 4 * i, code[i]);
}

struct ChoiceCase {
  const char* name;
  std::string typed;
  int entry;   // -1: none
};
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class MenuChoice : public Booted, public ::testing::WithParamInterface<ChoiceCase> {
 protected:
  static constexpr uint32_t kCell = kScratch, kProbes = kScratch + 0x100;
  void SetUp() override {
    Booted::SetUp();
    h.write32(kCell, kNone);
    uint32_t table = h.symbol("function");
    for (uint32_t i = 0; i < 21; i++) {
      put_marker_function(h, kProbes + 0x20 * i, kCell, i);
      h.write32(table + 8 * i, kProbes + 0x20 * i);
    }
  }
};

TEST_P(MenuChoice, RunsTheChosenEntryAndShowsTheMenuAgain) {
  const auto& c = GetParam();
  ASSERT_TRUE(select(c.typed));
  std::string echo = c.typed + "\r\n\r\n";
  ASSERT_EQ(shown.compare(0, echo.size(), echo), 0) << shown;
  EXPECT_TRUE(is_menu(shown.substr(echo.size())));
  EXPECT_EQ(h.read32(kCell), c.entry >= 0 ? (uint32_t)c.entry : kNone);
}

INSTANTIATE_TEST_SUITE_P(
    Probano, MenuChoice,
    ::testing::Values(ChoiceCase{"Zero", "0", 0}, ChoiceCase{"Touch", "20", 20},
                      ChoiceCase{"PastTheEnd", "21", -1}, ChoiceCase{"UsbByPrefix", "0x7", 7},
                      ChoiceCase{"UsbBySuffix", "7h", 7}, ChoiceCase{"HexTouch", "0x14", 20},
                      ChoiceCase{"Negative", "-1", -1}, ChoiceCase{"Hundred", "100", -1},
                      ChoiceCase{"Decimal", "13", 13},
                      ChoiceCase{"EmptyLineReadsZero", "", 0},
                      ChoiceCase{"DigitsThenText", "5abc", 5}),
    [](const auto& info) { return std::string(info.param.name); });

// The console's tests are linked by name: entry 19 is the LED test itself.
TEST_F(Booted, TestEntriesAreTheConsolesOwnTests) {
  EXPECT_EQ(h.read32(h.symbol("function") + 8 * 19), h.symbol("Test_Led"));
  EXPECT_EQ(h.read32(h.symbol("function") + 8 * 2), h.symbol("Test_Kb"));
  h.take_console();
  h.type("19\r");
  ASSERT_TRUE(h.run_until(" start, press any key to return \r\n"));
  h.type("x", 0, true);
  ASSERT_TRUE(h.run_until("Select the function to test?"));
}

TEST_F(Booted, TouchEntrySaysThereIsNoTouchScreen) {
  ASSERT_TRUE(select("20"));
  EXPECT_NE(shown.find("\r\nTouch screen test: this board has no touch screen fitted; nothing to test.\r\n"),
            std::string::npos)
      << shown;
  EXPECT_TRUE(is_menu(shown.substr(shown.find("\r\n\r\n\r\n  "))));
}

// The picture the start leaves: "abdef" in white 8 x 8 cells from (40, 20)
// on black, the glyphs from the image's own font.
TEST_F(Booted, LcdShowsTheTextOfTheStart) {
  ASSERT_TRUE(h.board().panel.driven());
  EXPECT_EQ(h.peek_reg(rLCDCON1) & 0x3fffff, 0x4041u);
  uint32_t font = h.symbol("Slib_Font");
  vb::RgbImage img = h.board().panel.picture();
  int lit = 0;
  for (int y = 0; y < 240; y++)
    for (int x = 0; x < 320; x++) {
      bool on = false;
      if (y >= 20 && y < 28 && x >= 40 && x < 80) {
        char c = "abdef"[(x - 40) / 8];
        on = h.read8(font + 8 * (c - 0x20) + (y - 20)) & (0x80 >> ((x - 40) % 8));
      }
      const uint8_t* p = img.at(x, y);
      uint32_t rgb = (uint32_t)p[0] << 16 | p[1] << 8 | p[2];
      ASSERT_EQ(rgb, on ? 0xffffffu : 0u) << "(" << x << ", " << y << ")";
      lit += on;
    }
  EXPECT_GT(lit, 40);
}

TEST_F(Booted, LcdDisplayTestShowsTheColourChartUntilAKey) {
  h.take_console();
  h.type("0\r");
  ASSERT_TRUE(h.run_until("Press any key to return to the menu.\r\n"));
  h.run_ms(20);
  vb::RgbImage img = h.board().panel.picture();
  auto rgb = [&](int x, int y) {
    const uint8_t* p = img.at(x, y);
    return (uint32_t)p[0] << 16 | p[1] << 8 | p[2];
  };
  // Full red, green and blue bars, and the 256-colour cells (white last).
  EXPECT_EQ(rgb(300, 30), 0xff0000u);
  EXPECT_EQ(rgb(300, 60), 0x00ff00u);
  EXPECT_EQ(rgb(300, 95), 0x0000ffu);
  EXPECT_EQ(rgb(310, 222), 0xffffffu);
  EXPECT_EQ(rgb(10, 120), 0x000000u);
  h.take_console();
  h.type("x", 0, true);
  ASSERT_TRUE(h.run_until("Select the function to test?"));
  h.run_ms(20);
  img = h.board().panel.picture();
  EXPECT_EQ(rgb(300, 30), 0u);   // the start's screen again
}

TEST_F(Booted, UsbEntryServesTheControllerUntilAKey) {
  vb::UsbHost& host = h.usb_host();
  uint32_t bwscon = h.peek_reg(rBWSCON);   // bank 1 16 bits wide with UB/LB
  EXPECT_EQ(bwscon & 0xf0, 0x90u);
  h.take_console();
  h.type("0x7\r");
  ASSERT_TRUE(h.run_until("connected to the USB.\r\n", 1000));
  // The controller's bank made 8 bits wide for the test.
  EXPECT_EQ(h.peek_reg(rBWSCON) & 0xf0, 0u);
  h.board().run_until(h.board().now() + 500 * vb::kPsPerMs,
                      [&] { return host.state() == vb::UsbHost::State::Configured; });
  ASSERT_EQ(host.state(), vb::UsbHost::State::Configured) << vb::UsbHost::state_name(host.state());
  vb::UsbLedSender sender(host);
  bool sent = false;
  sender.on_sent = [&](uint16_t, const vb::UsbResult& r) { sent = r.ok(); };
  sender.send(0x000a);   // LED1 and LED3
  ASSERT_TRUE(h.run_until("Data Received:0x4c 0x45 0x44 0x43 0x0a 0x00 \r\n", 1000));
  EXPECT_TRUE(sent);
  EXPECT_EQ(h.leds(), 0x5u);
  // A key ends the test: off the bus, the bank as it was, the menu again.
  h.take_console();
  h.type("q", 0, true);
  ASSERT_TRUE(h.run_until("USB test ended: disconnected from the USB.\r\n", 1000));
  ASSERT_TRUE(h.run_until("Select the function to test?"));
  h.run_ms(5);
  EXPECT_FALSE(h.board().usb.attached());
  EXPECT_EQ(h.peek_reg(rBWSCON), bwscon);
  for (auto& l : h.log()) EXPECT_EQ(l.find("not 8 bits wide"), std::string::npos) << l;
}

}  // namespace
}  // namespace probano
