// Menu entry 15 (IIC(AT24C01)): all 128 bytes written with acknowledge
// polling, read back by random reads and printed as a table; an EEPROM
// off the board; the read's first byte; the other reading of the address
// byte's R/W bit.
#include <string>
#include <vector>

#include "trialix_fixture.h"

namespace trialix {
namespace {

std::string table_text() {
  std::string t;
  char b[8];
  for (int j = 0; j < 8; j++) {
    for (int i = 0; i < 16; i++) {
      snprintf(b, sizeof b, "%2x ", 0x7f - (16 * j + i));
      t += b;
    }
    t += "\r\n";
  }
  return t;
}

const char* kHead =
    "15\r\n\r\n[IIC Test using AT24C01]\r\n"
    "First we write 0x00~0x7F into AT24C01.\r\n";

struct IicTest : Booted {
  vb::At24c01& eeprom() { return h.board().eeprom; }
};

TEST_F(IicTest, WritesEveryByteAndPrintsTheTableRowByRow) {
  ASSERT_TRUE(select("15", 5000));
  EXPECT_EQ(shown, std::string(kHead) + "Now, We read test data from AT24C01.\r\n"
                                         "The returned data are :.\r\n" +
                       table_text() + menu_text());
  for (int i = 0; i < 128; i++) EXPECT_EQ(eeprom().memory()[i], 0x7f - i) << i;
  EXPECT_EQ(eeprom().writes(), 128u) << "one write cycle per byte";
  EXPECT_EQ(h.peek_reg(rINTMSK), ~(uint32_t)(BIT_GLOBAL | BIT_IIC)) << "left as set";
  EXPECT_TRUE(h.unhandled().empty());
}

// Each write is followed by START and the address until the EEPROM
// answers: every attempt is one START and waits for its own interrupt,
// and the attempts last as long as the write cycle.
TEST_F(IicTest, AcknowledgePollRepeatsUntilTheWriteCycleEnds) {
  for (vb::Ps cycle : {2 * vb::kPsPerMs, 8 * vb::kPsPerMs}) {
    SCOPED_TRACE(::testing::Message() << cycle / vb::kPsPerMs << " ms write cycle");
    eeprom().set_write_cycle(cycle);
    unsigned before = eeprom().nacked_polls();
    h.clear_writes();
    ASSERT_TRUE(select("15", 8000));
    unsigned polls = eeprom().nacked_polls() - before;
    // One unanswered attempt about every 45 us (START, address and the
    // interrupt routine at 257.8 kHz), for each of the 128 bytes.
    double per_byte = polls / 128.0, expected = (double)cycle / vb::kPsPerUs / 45.0;
    EXPECT_NEAR(per_byte, expected, expected * 0.2);
    // Between two STARTs there is always the interrupt of the first.
    bool irq_since_start = true;
    int starts = 0;
    for (const auto& w : h.writes()) {
      if (w.addr == rIICSTAT && (w.value == 0xf0 || w.value == 0xb0)) {
        EXPECT_TRUE(irq_since_start) << "a START before the last one's interrupt, at " << w.time;
        irq_since_start = false;
        starts++;
      }
      if (w.addr == rI_ISPC && w.value == BIT_IIC) irq_since_start = true;
    }
    EXPECT_EQ(starts, (int)(128 * 2 + polls + 128 * 2)) << "a write and its answered poll, the unanswered polls, two per read";
    for (int i = 0; i < 128; i++) ASSERT_EQ(eeprom().memory()[i], 0x7f - i);
  }
}

// With no EEPROM the address is never acknowledged: the poll gives up
// and the test says so instead of waiting for ever.
TEST(IicWithoutEeprom, TheTestStopsWithAMessage) {
  vb::BoardOptions opts;
  opts.eeprom = false;
  vb::Harness h(opts);
  ASSERT_NO_FATAL_FAILURE(fwtest::boot(h, fwtest::kTrialix));
  size_t from = h.console().size();
  double t0 = h.now_ms();
  h.type("15\r");
  ASSERT_TRUE(h.run_until("IIC test stopped.\r\n", 2000));
  double took = h.now_ms() - t0;
  ASSERT_TRUE(h.run_until(kPrompt, 2000));
  EXPECT_EQ(h.console().substr(from), std::string(kHead) +
                                  "No answer from the AT24C01 (0xa0) writing address 0x0: IIC test stopped.\r\n" +
                                  menu_text());
  EXPECT_LT(took, 400) << "1000 attempts of some 40 us, and the text";
  EXPECT_EQ(h.peek_reg(rIICSTAT) & 0x20, 0u) << "the bus is released";
  // The menu goes on, and the entry can be chosen again.
  h.type("15\r");
  EXPECT_TRUE(h.run_until("IIC test stopped.\r\n", 2000));
}

TEST_F(IicTest, ReadStoresTheAddressByteFirstAndReturnsTheSecond) {
  ASSERT_TRUE(select("15", 5000));   // the controller and its routine set up
  eeprom().memory()[0x10] = 0x5a;
  h.write8(kScratch, 0);
  h.call("Rd24C040", {0xa0, 0x10, kScratch});
  EXPECT_EQ(h.read8(kScratch), 0x5a);
  uint32_t data = h.symbol("_iicData");
  EXPECT_EQ(h.read8(data), 0xa1) << "the read address, with R/W from the receive mode";
  EXPECT_EQ(h.read8(data + 1), 0x5a);
  EXPECT_EQ(h.read32(h.symbol("_iicDataCount")), 0xffffffffu);
}

// A controller that sends rIICDS as written: the read phase's 0xa0 asks
// the EEPROM for a write, so every byte reads ff (and the released SDA is
// taken as data).  The test still ends.
TEST_F(IicTest, OnAControllerThatKeepsTheWrittenRwBitEveryByteReadsFf) {
  h.board().chip.iic.set_address_rw(vb::Iic::AddressRw::AsWritten);
  ASSERT_TRUE(select("15", 8000));
  std::string ff;
  for (int j = 0; j < 8; j++) ff += "ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff \r\n";
  EXPECT_EQ(shown, std::string(kHead) + "Now, We read test data from AT24C01.\r\nThe returned data are :.\r\n" + ff +
                       menu_text());
}

}  // namespace
}  // namespace trialix
