// The ADC through its registers: a conversion's time and result, the
// end-of-conversion flag and interrupt, start by reading the data, and
// standby.
#include "prog_fixture.h"

using namespace vb;

namespace {

struct AdcProg : CpuProgram {
  Adc& adc() { return h.board().chip.adc; }
  bool pending() { return h.board().chip.intc.pending() & BIT_ADC; }
};

TEST_F(AdcProg, ConversionTakes16AdcClocksAndGivesTheInput) {
  adc().set_input(2, 0x155);
  poke(rADCPSR, 9);               // ADC clock 64 MHz / 20: a conversion is 5 us
  poke(rADCCON, (2 << 2) | 1);    // awake, AIN2, start
  EXPECT_EQ(peek(rADCCON) & 0x41, 0x00u) << "start clears itself; not done yet";
  h.run_ms(0.0045);
  EXPECT_FALSE(pending());
  h.run_ms(0.001);
  EXPECT_EQ(peek(rADCCON) & 0x40, 0x40u);
  EXPECT_TRUE(pending());
  EXPECT_EQ(peek(rADCDAT), 0x155u);
}

TEST_F(AdcProg, ReadStartConvertsAgainOnEveryRead) {
  adc().set_input(0, 0x3ff);
  poke(rADCCON, 0x2 | 0x1);       // read start, AIN0, start
  h.run_ms(0.01);
  EXPECT_EQ(peek(rADCDAT), 0x3ffu);
  EXPECT_EQ(peek(rADCCON) & 0x40, 0x00u) << "the read started the next conversion";
  h.run_ms(0.01);
  EXPECT_EQ(peek(rADCCON) & 0x40, 0x40u);
}

TEST_F(AdcProg, NothingConvertsInStandby) {
  EXPECT_EQ(peek(rADCCON), 0x20u) << "standby after reset";
  poke(rADCCON, 0x20 | 1);
  h.run_ms(1);
  EXPECT_FALSE(pending());
  bool said = false;
  for (auto& l : h.log()) said |= l.find("in standby") != std::string::npos;
  EXPECT_TRUE(said);
}

}  // namespace
