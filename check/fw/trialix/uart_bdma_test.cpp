// Test_BDMA: receive by BDMA0 into a heap buffer while watching rBDCON0,
// reached from UartPair's menu and, in Trialix, by a call as a debugger
// would make it.  The transfer stays inside its buffer; a receive error is
// reported once whatever the chip's error interrupt is; a second run
// reports only its own errors.
#include <string>

#include "trialix_fixture.h"
#include "uart_pair_fixture.h"

namespace trialix {
namespace {

using Fault = vb::UartHost::Fault;

constexpr uint32_t kLen = 700;   // the count Test_BDMA programs, and its buffer

// 700 bytes of text the DMA receives, with a recognisable start.
std::string block(char first) {
  std::string s;
  for (uint32_t k = 0; k < kLen; k++) s += (char)(first + k % 26);
  return s;
}

std::string first_ten(const std::string& got) {
  std::string s;
  char b[16];
  for (int k = 0; k < 10; k++) {
    snprintf(b, sizeof b, "%d=0x%x,", k, (unsigned char)got[k]);
    s += b;
  }
  return s;
}

class PairBooted : public fwtest::BootedImage {
 protected:
  PairBooted() : BootedImage(kUartPair) {}
};

// From the menu: the typed bytes land in the buffer, the first ten and the
// last value of rBDCON0 seen (running, 0x10) are printed, and bytes that
// arrive before the channel is switched off start over at the buffer's
// start (auto-reload), never past its end.
TEST_F(PairBooted, MenuShowsTheTestsAndBdmaFillsOnlyItsBuffer) {
  EXPECT_EQ(boot_console, kPairMenu);
  uint32_t buf = h.read32(h.symbol("mallocPt"));
  fwtest::fill_words(h, buf, buf + kLen + 64, 0xeeeeeeee);
  size_t from = h.console().size();
  h.type("5\r");
  ASSERT_TRUE(h.run_until("[Read BDCON0 register in Rxing...]\r\n", 1000));
  std::string data = block('A'), more = "0123456789";
  h.type(data + more);
  ASSERT_TRUE(h.run_until(kPairMenu, 2000));
  std::string got(kLen, 0);
  auto mem = h.read_block(buf, kLen);
  got.assign(mem.begin(), mem.end());
  // Whatever came after the 700th byte before rBDICNT0 was cleared went to
  // the start again.
  size_t wrapped = 0;
  while (wrapped < more.size() && got[wrapped] == more[wrapped]) wrapped++;
  EXPECT_EQ(wrapped, more.size()) << "all ten arrived while \"!END!\" was printed";
  EXPECT_EQ(got.substr(wrapped), data.substr(wrapped));
  EXPECT_EQ(h.read32(buf + kLen), 0x10u) << "the word after the buffer holds rBDCON0, running";
  for (uint32_t a = buf + kLen + 4; a < buf + kLen + 64; a += 4) EXPECT_EQ(h.read32(a), 0xeeeeeeeeu);
  EXPECT_EQ(h.console().substr(from, h.console().find(kPairMenu, from) - from),
            "5\r\n\r\n[Read BDCON0 register in Rxing...]\r\n!END!\r\n" + first_ten(got) + "\r\n0x10,");
  EXPECT_EQ(h.read32(h.symbol("mallocPt")), buf) << "the buffer was given back";
  vb::expect_write_sequence(h.writes(), {{rBDISRC0, 0x31d00024},
                                         {rBDIDES0, 0x90000000 + buf},
                                         {rBDICNT0, 0x84f002bc},
                                         {rBDCON0, 0},
                                         {rUCON0, 0x2c6}});
}

// A framing error during the transfer: reported once at the end with the
// status, on both readings of the error interrupt (a level held until
// rUERSTAT0 is read, which nothing does before the end, or a pulse).  The
// next run, without errors, prints no status.
TEST(TrialixBdma, ReceiveErrorReportedOnceOnBothErrorInterruptReadings) {
  for (bool level : {true, false}) {
    SCOPED_TRACE(level ? "level" : "pulse");
    vb::Harness h;
    ASSERT_NO_FATAL_FAILURE(fwtest::boot(h, fwtest::kTrialix));
    h.board().chip.uart0.set_variant({true, level});
    std::string data = block('a');
    h.take_console();
    h.type(data.substr(0, 100));
    h.uart_host(0).send_fault(Fault::Frame, 'F');
    h.type(data.substr(101));
    h.call("Test_BDMA", {}, 3000);
    h.run_ms(5);   // the last characters leave the transmitter
    std::string first = h.take_console();
    std::string want_data = data;
    want_data[100] = 'F';
    EXPECT_EQ(first, "[Read BDCON0 register in Rxing...]\r\n!END!\r\n[rUERSTAT=0x4]\r\n" + first_ten(want_data) +
                         "\r\n0x10,");
    h.type(block('k'));
    h.call("Test_BDMA", {}, 3000);
    h.run_ms(5);
    EXPECT_EQ(h.take_console(), "[Read BDCON0 register in Rxing...]\r\n!END!\r\n" + first_ten(block('k')) + "\r\n0x10,");
  }
}

}  // namespace
}  // namespace trialix
