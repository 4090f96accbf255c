// The serial console functions of the board library, called by symbol in
// the booted image (the menu's own line input waits meanwhile): channel
// set-up, output with line-end translation, formatted output, the line
// editor and the number parsers.
#include <ostream>
#include <string>
#include <vector>

#include "trialix_fixture.h"

namespace trialix {
namespace {

// Calls run while the booted menu sits in its own line input, so what a test types goes to the
// called function, and the console holds only what the test caused.
class Console : public Booted {
 protected:
  static constexpr uint32_t kBuf = kScratch + 0x100;   // a caller's 30-char line
  static constexpr uint32_t kText = kScratch + 0x200;  // strings passed in

  // Type a line and run a line-reading function on it.
  int32_t read_number(const char* fn, const std::string& line) {
    // Typed before the call, because h.call comes back only once the function has returned, and
    // the function needs the carriage return to finish its line.
    h.type(line + "\r");
    // The result register is read as unsigned: -31 arrives as 0xffffffe1 and the cast restores the
    // sign.
    return (int32_t)h.call(fn, {}, 2000);
  }
};

// The divisor is mclk / (16 x baud) rounded to nearest, less 1. A mclk of 0 gives the 66 MHz
// result: 66000000 / 16 / 115200 = 35.8, so 36 - 1 = 35. Cutting the fraction off instead would
// give 34.
struct BaudCase { int mclk, baud; uint32_t divisor; };

TEST_F(Console, UartInitSetsTheDivisorOfBothChannels) {
  const BaudCase cases[] = {
      {0, 115200, 35},       {0, 57600, 71},         {0, 38400, 106}, {0, 19200, 214},
      {0, 9600, 429},        {66000000, 115200, 35}, {33000000, 115200, 17},
  };
  for (const auto& c : cases) {
    // Dropping earlier writes lets the one-element comparisons also prove that each call writes
    // each divisor register exactly once.
    h.clear_writes();
    h.call("Uart_Init", {(uint32_t)c.mclk, (uint32_t)c.baud});
    EXPECT_EQ(values(h.writes(), rUBRDIV0), std::vector<uint32_t>{c.divisor})
        << c.mclk << " Hz, " << c.baud << " baud";
    EXPECT_EQ(values(h.writes(), rUBRDIV1), std::vector<uint32_t>{c.divisor})
        << c.mclk << " Hz, " << c.baud << " baud";
  }
  // Back at the console's rate, the terminal reads the text again.
  h.call("Uart_Init", {0, 115200});
  h.take_console();
  h.call("Uart_SendByte", {'k'});
  // The call can return with the last byte still being shifted out; a further millisecond lets it
  // reach the terminal.
  h.run_ms(1);
  EXPECT_EQ(h.take_console(), "k");
}

TEST_F(Console, LineFeedGoesOutAsCarriageReturnLineFeed) {
  h.call("Uart_SendByte", {10});
  h.call("Uart_SendByte", {'A'});
  put_string(h, kText, "a\nb");
  h.call("Uart_SendString", {kText});
  h.run_ms(1);
  EXPECT_EQ(h.take_console(), "\r\nAa\r\nb");
}

TEST_F(Console, EachByteWaitsAboutAMillisecond) {
  put_string(h, kText, "0123456789");
  double t0 = h.now_ms();
  h.call("Uart_SendString", {kText});
  double dt = h.now_ms() - t0;
  // Ten bytes at about 1 ms each give 10 ms, where the line rate alone would need under 1 ms.
  EXPECT_GT(dt, 9.5);
  EXPECT_LT(dt, 11.5);
}

TEST_F(Console, SelectedChannelCarriesTheOutput) {
  h.call("Uart_Select", {1});
  h.call("Uart_SendByte", {'Z'});
  h.call("Uart_Select", {0});
  h.call("Uart_SendByte", {'0'});
  h.run_ms(1);
  EXPECT_EQ(h.take_console(1), "Z");
  EXPECT_EQ(h.take_console(0), "0");
}

TEST_F(Console, GetKeyWithoutInputReturnsZeroAtOnce) {
  double t0 = h.now_ms();
  EXPECT_EQ(h.call("Uart_GetKey"), 0u);
  EXPECT_LT(h.now_ms() - t0, 0.1);
}

TEST_F(Console, PrintfFormatsAndCutsAt255Chars) {
  put_string(h, kText, "%d:%x:%s");
  put_string(h, kText + 0x40, "ok");
  h.call("Uart_Printf", {kText, (uint32_t)-12, 0xbeef, kText + 0x40});
  h.run_ms(1);
  EXPECT_EQ(h.take_console(), "-12:beef:ok");

  put_string(h, kText, "%s|");
  // The text would be 301 characters with the bar, so the cut at 255 falls inside the argument and
  // the bar is lost.
  put_string(h, kText + 0x40, std::string(300, 'x'));
  h.write32(kText + 0x40 + 301, 0x11223344);  // right after the argument
  h.call("Uart_Printf", {kText, kText + 0x40}, 2000);
  h.run_ms(1);
  EXPECT_EQ(h.take_console(), std::string(255, 'x'));
  EXPECT_EQ(h.read32(kText + 0x40 + 301), 0x11223344u);
}

struct LineCase {
  const char* name;
  std::string typed;  // without the final carriage return
  std::string stored;
  std::string echo;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LineCase; failures then show the case's name instead of raw bytes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }


class LineEditor : public Console, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineEditor, StoresTheEditedLineInsideThe30CharBuffer) {
  const auto& c = GetParam();
  // The 0xaa fill makes stray writes visible: 29 characters and the terminator take bytes 0 to 29,
  // so bytes 30 to 63 must keep it.
  for (uint32_t i = 0; i < 64; i++) h.write8(kBuf + i, 0xaa);
  h.type(c.typed + "\r");
  h.call("Uart_GetString", {kBuf}, 2000);
  h.run_ms(2);
  EXPECT_EQ(get_string(h, kBuf, 64), c.stored);
  EXPECT_EQ(h.take_console(), c.echo);
  for (uint32_t i = 30; i < 64; i++) EXPECT_EQ(h.read8(kBuf + i), 0xaa) << "byte " << i;
}

// 26 letters and 3 digits, the longest line that fits with its terminator.
const std::string k29 = "abcdefghijklmnopqrstuvwxyz012";

INSTANTIATE_TEST_SUITE_P(
    Trialix, LineEditor,
    ::testing::Values(
        LineCase{"BackspaceErases", "12\b3", "13", "12\b \b3\r\n"},
        LineCase{"BackspaceAtStartIgnored", "\b\b1", "1", "1\r\n"},
        LineCase{"EmptyLine", "", "", "\r\n"},
        LineCase{"LineFeedIsStoredAndEchoedAsLineEnd", "a\nb", "a\nb", "a\r\nb\r\n"},
        LineCase{"ControlBytesStored", "\x1b\x7f", "\x1b\x7f", "\x1b\x7f\r\n"},
        LineCase{"LongLineKeeps29Chars", k29 + "3456789", k29, k29 + "\r\n"},
        LineCase{"BackspaceInFullLineMakesRoomForOne", k29 + "\bXY",
                 k29.substr(0, 28) + "X", k29 + "\b \bX\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

struct NumberCase { const char* line; int32_t value; };

// Letters count as digits only after 0x or before a closing h, so "ff" gives 0 while "1Fh" gives
// 31.
TEST_F(Console, GetIntNumReadsDecimalAndHexadecimal) {
  const NumberCase cases[] = {
      {"-0x1f", -31}, {"1Fh", 31}, {"ff", 0},     {"12abc", 12}, {"", 0},
      {"-", 0},       {"0x", 0},   {"0x1fh", 31}, {"0X10", 16},  {"  42", 42},
      {"-7", -7},     {"0xg", 16}, {"2147483647", 2147483647},
  };
  for (const auto& c : cases) EXPECT_EQ(read_number("Uart_GetIntNum", c.line), c.value) << c.line;
}

// One character that is no digit, even a trailing space, turns the whole line into 0, the same
// result as an empty line. Overflow is not refused: 4294967297 is 2^32 + 1 and wraps to 1.
TEST_F(Console, GetIntNum1AcceptsOnlyPlainDigits) {
  const NumberCase cases[] = {
      {"18", 18}, {"18 ", 0}, {"-3", 0}, {"", 0}, {"007", 7}, {" 5", 0}, {"0x5", 0}, {"4294967297", 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read_number("Uart_GetIntNum1", c.line), c.value) << c.line;
}

}  // namespace
}  // namespace trialix
