// The monitor's utils module: its printf (thousands separators, the
// conversions it has, what it does with the ones it has not), the yes/no
// prompt, the line editor, the conversions and the memory and byte-order
// routines, each called by symbol on the monitor's console.
#include "sound_fixture.h"

using namespace vb;
using namespace soundtest;

namespace {

class Utils : public SoundCalls {};

TEST_F(Utils, PrintfFormatsAsTheMonitorsOwnFormatter) {
  const uint32_t kStr = kScratch + 0x100;
  const struct { const char* fmt; std::vector<uint32_t> args; const char* out; } cases[] = {
      {"%d", {0}, "0"},
      {"%d", {(uint32_t)-1234567}, "-1,234,567"},
      {"%i", {(uint32_t)-2147483647 - 1}, "-2,147,483,648"},
      {"%u", {1000}, "1,000"},
      {"%u", {0xffffffff}, "4,294,967,295"},
      {"%d", {115200}, "115,200"},
      {"%d", {48000000}, "48,000,000"},
      {"%x", {255}, "FF"},
      {"%X", {0xabc}, "ABC"},
      {"%o", {8}, "10"},
      {"%2x:%2x", {9, 5}, " 9: 5"},
      {"%02x", {5}, "05"},
      {"%06d", {(uint32_t)-42}, "000-42"},        // zero padding goes before the sign
      {"%-5d|", {42}, "42   |"},
      {"%5s|", {kStr}, "   ab|"},
      {"%-5s|", {kStr}, "ab   |"},
      {"%1s|", {kStr}, "ab|"},
      {"%3c", {'z'}, "  z"},
      {"%-3c|", {'z'}, "z  |"},
      {"%c", {0x80 | 'y'}, "y"},                  // seven bits
      {"%100d", {7}, "7"},                        // a width above 80: no padding
      {"%q", {5}, "12"},                          // an unknown letter: base 3
      {"%ld", {5}, "12d"},                        // 'l' is such a letter
      {"100%%", {}, "100%"},
      {"%%%d", {1, 2}, "%2"},                     // '%%' takes an argument word too
      {"abc%", {}, "abc"},
      {"%5", {3}, ""},                            // a conversion cut off by the NUL
      {"a\nb", {}, "a\r\nb"},
  };
  put_string_at(kStr, "ab");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fmt);
    uint32_t f = str(c.fmt);
    std::vector<uint32_t> a = c.args;
    a.resize(3, 0);
    EXPECT_EQ(out("printf", {f, a[0], a[1], a[2]}), c.out);
  }
}

TEST_F(Utils, GetyornTakesOnlyYesOrNoAndEchoesIt) {
  const struct { const char* keys; uint32_t result; const char* echo; } cases[] = {
      {"xY", 1, " [y/n] Y\r\n"}, {"y", 1, " [y/n] y\r\n"}, {"\rqN", 0, " [y/n] N\r\n"}, {"n", 0, " [y/n] n\r\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    h.take_console();
    h.type(c.keys);
    EXPECT_EQ(h.call("getyorn", {}, 100), c.result);
    h.run_ms(0.3);
    EXPECT_EQ(h.take_console(), c.echo);
  }
}

TEST_F(Utils, GetParameterEditsALineOfAtMostCntCharacters) {
  const uint32_t buf = kScratch + 0x200;
  const struct { std::string keys; int cnt; int result; const char* line; const char* echo; } cases[] = {
      {"abcd\r", 3, 3, "abc", "abc"},
      {std::string("\b") + "ab\bc\r", 8, 2, "ac", "ab\b \bc"},   // BACK at the start does nothing
      {std::string("a\x01") + "\x7f" "b\r", 8, 2, "ab", "ab"},  // control and DEL ignored
      {std::string(1, '\0') + "7\r", 8, 1, "7", "7"},           // NUL ignored
      {"\r", 8, 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    h.take_console();
    h.type(c.keys);
    EXPECT_EQ((int)h.call("GetParameter", {buf, (uint32_t)c.cnt}, 200), c.result);
    h.run_ms(0.3);
    EXPECT_EQ(fwtest::get_string(h, buf), c.line);
    EXPECT_EQ(h.take_console(), c.echo);
  }
  h.type("ab\x1b");
  EXPECT_EQ((int)h.call("GetParameter", {buf, 8}, 200), -1);
}

TEST_F(Utils, ConversionsTakeTheirDigitsOrGiveMinusOne) {
  const struct { const char* fn; const char* s; int n; uint32_t v; } cases[] = {
      {"strtoul", "1aF", 0, 0x1af},
      {"strtoul", "0x10", 0, 0xffffffff},
      {"strtoul", "", 0, 0},
      {"strtoul", "123456789", 0, 0x23456789},   // wraps at 32 bits
      {"strtobcd", "59", 0, 0x59},
      {"strtobcd", "1234", 0, 0x1234},
      {"strtobcd", "5a", 0, 0xffffffff},
      {"strtodec", "123", 2, 12},
      {"strtodec", "123", 3, 123},
      {"strtodec", "12", 3, 0xffffffff},          // the NUL is not a digit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fn) + "(\"" + c.s + "\")");
    EXPECT_EQ(h.call(c.fn, {str(c.s), (uint32_t)c.n}), c.v);
  }
  uint32_t buf = kScratch + 0x300;
  h.call("ultostr", {buf, 0xabc});
  EXPECT_EQ(fwtest::get_string(h, buf), "00000abc");
  h.call("ultostr", {buf, 0xdeadbeef});
  EXPECT_EQ(fwtest::get_string(h, buf), "deadbeef");
}

TEST_F(Utils, MemoryAndStringRoutinesKeepTheirCountsSigned) {
  const uint32_t a = kScratch + 0x400, b = kScratch + 0x500;
  str("hello, board", a);
  fwtest::fill_words(h, b, b + 32, 0x2a2a2a2a);
  EXPECT_EQ(h.call("memcpy", {b, a, 5}), b);
  EXPECT_EQ(fwtest::get_string(h, b, 6), "hello*");
  h.call("memcpy", {b, a, (uint32_t)-1});     // nothing for a count of 0 or less
  h.call("memset", {b, '-', 0});
  EXPECT_EQ(fwtest::get_string(h, b, 6), "hello*");
  EXPECT_EQ(h.call("memset", {b + 1, 0x17f, 3}), b + 1);   // the low byte
  EXPECT_EQ(fwtest::get_string(h, b, 6), "h\x7f\x7f\x7fo*");
  EXPECT_EQ(h.call("strlen", {a}), 12u);
  EXPECT_EQ(h.call("strlen", {str("", b)}), 0u);
  const struct { const char *x, *y; int n, r; } cmp[] = {
      {"abc", "abd", 3, 'c' - 'd'}, {"abc", "abd", 2, 0}, {"ab", "ab", 9, 0},
      {"\xff", "\x01", 1, 0xff - 1},   // bytes compare as unsigned
      {"a", "b", 0, 0},               {"a", "b", -1, 0},
  };
  for (const auto& c : cmp) {
    SCOPED_TRACE(std::string(c.x) + " / " + c.y);
    EXPECT_EQ((int)h.call("strncmp", {str(c.x, a), str(c.y, b), (uint32_t)c.n}), c.r);
  }
  EXPECT_EQ(h.call("ntohs", {0x1234}), 0x3412u);
  EXPECT_EQ(h.call("htons", {0xabcd}), 0xcdabu);
  EXPECT_EQ(h.call("ntohl", {0x12345678}), 0x78563412u);
  EXPECT_EQ(h.call("htonl", {0x000000ff}), 0xff000000u);
}

}  // namespace
