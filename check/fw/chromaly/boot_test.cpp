// Chromaly from reset to its LED cycle: the reset sequence of its start-up
// variant, where its data lie, and the register writes of Main's set-up
// (exception reports, ports, buzzer pin, LCD controller) in order.
#include "chromaly_fixture.h"

namespace chromaly {
namespace {

using vb::RegWrite;

TEST_F(Booted, ResetSequenceOfTheChromalyVariant) {
  vb::expect_write_sequence(boot_writes, {
      {rWTCON, 0x0},
      {rINTMSK, 0x07ffffff},
      {rLOCKTIME, 0xfff},
      {rPLLCON, 0x18031},
      {rCLKCON, 0x7ff8},
      {rBDIDES0, 0x40000000},
      {rBDIDES1, 0x40000000},
      {rBWSCON, 0x11111001},
      {rBANKCON0, 0x00000600},
      {rBANKCON1, 0x00007ffc},
      {rBANKCON2, 0x00007ffc},
      {rBANKCON3, 0x00007ffc},
      {rBANKCON4, 0x00007ffc},
      {rBANKCON5, 0x00007ffc},
      {rBANKCON6, 0x00018000},
      {rBANKCON7, 0x00018000},
      {rREFRESH, 0x0086060e},
      {rBANKSIZE, 0x00000010},
      {rMRSRB6, 0x00000020},
      {rMRSRB7, 0x00000020},
  });
  EXPECT_EQ(boot_writes.front().addr, (uint32_t)rWTCON);
  EXPECT_EQ(h.board().clock.mclk(), 32000000u);
  EXPECT_TRUE(h.unhandled().empty());
}

TEST_F(Booted, DataLieWhereTheImageSaysAndTheReadWriteWordIsCopied) {
  // Vectors at the start of SDRAM, the 4-byte read-write region executing
  // at 0x0c100000 (the heap pointer, loaded after the code and copied
  // there by the reset code), then whichUart and the frame buffer.
  EXPECT_EQ(h.board().entry(), 0x0c000000u);
  EXPECT_EQ(h.symbol("mallocPt"), 0x0c100000u);
  EXPECT_EQ(h.symbol("whichUart"), 0x0c100004u);
  EXPECT_EQ(h.symbol("frameBuffer"), kFrameBuffer);
  EXPECT_EQ(h.symbol_size("frameBuffer"), 307200u);
  EXPECT_EQ(h.read32(h.symbol("mallocPt")), h.symbol("__zi_limit"));
  EXPECT_EQ(h.symbol("__zi_limit"), kFrameBuffer + 307200);
  // The bank field is fixed for the frame: the 76800 bytes shown lie in
  // one 4 MB block.
  EXPECT_EQ(kFrameBuffer >> 22, (kFrameBuffer + kW * kH - 1) >> 22);
  // No redirect words: the image's own reset vector is still at 0x0c000000.
  EXPECT_EQ(h.read32(0x0c000000) >> 24, 0xeau);
  EXPECT_NE(h.read32(0x0c000000), 0xea001ffeu);
}

TEST_F(Booted, MainSetsUpTheBoardThenTheLcdInOrder) {
  vb::expect_write_sequence(boot_writes, {
      {rSYSCFG, 0xe},
      // Isr_Init: the global bit and EINT3 masked (all were already)
      {rINTCON, 0x5},
      {rINTMOD, 0x0},
      {rINTMSK, 0x07ffffff},
      // Port_Init, Chromaly's values
      {rPCONA, 0x1ff},
      {rPDATA, 0x0},
      {rPCONB, 0x1cf},
      {rPDATC, 0xffff},
      {rPCONC, 0x0f04ff55},
      {rPUPC, 0x30f0},
      {rPCOND, 0xaaaa},
      {rPUPD, 0xff},
      {rPCONE, 0x2b},
      {rPUPE, 0x0},
      {rPDATE, 0xff},
      {rPCONF, 0x9256a},
      {rPUPF, 0xff},
      {rPDATG, 0x0},
      {rPCONG, 0x55ff},
      {rPUPG, 0xf},
      {rSPUCR, 0x7},
      {rEXTINT, 0x22222022},
      // PC8 high, then beep(1): PE5 an output, driven low
      {rPDATC, 0xffff},
      {rPCONE, 0x42b},
  });
  auto pdate = values(boot_writes, rPDATE);
  ASSERT_EQ(pdate.size(), 2u);
  EXPECT_EQ(pdate[1] & 0x20, 0u);
  EXPECT_EQ(pdate[1] | 0x20, pdate[0] | 0x100);

  vb::expect_write_sequence(boot_writes, {
      {rLCDCON1, 0x2c440},          // display off
      {rLCDCON2, 0x181dcef},
      {rLCDCON3, 0x0},
      {rLCDSADDR1, 0x1e080004},     // colour mode, bank 0x30, LCDBASEU 0x80004
      {rLCDSADDR2, 0x89604},        // LCDBASEU + 240 x 160
      {rLCDSADDR3, 0xa0},
      {rREDLUT, 0xfdb96420},
      {rGREENLUT, 0xfdb96420},
      {rBLUELUT, 0xfb40},
      {rDITHMODE, 0x0},
      {rDP1_2, 0xa5a5},
      {rDP4_7, 0xba5da65},
      {rDP3_5, 0xa5a5f},
      {rDP2_3, 0xd6b},
      {rDP5_7, 0xeb7b5ed},
      {rDP3_4, 0x7dbe},
      {rDP4_5, 0x7ebdf},
      {rDP6_7, 0x7fdfbfe},
      {rLCDCON1, 0x2041},           // display on, VCLK = MCLK / 4
  });
  // Before the controller: the LCD pins, and PC8 an output driven low.
  auto pconc = values(boot_writes, rPCONC), pdatc = values(boot_writes, rPDATC);
  ASSERT_GE(pconc.size(), 2u);
  EXPECT_EQ(pconc[1], 0x0f05ff55u);
  EXPECT_EQ(values(boot_writes, rPCOND).back(), 0xaaaau);
  ASSERT_GE(pdatc.size(), 3u);
  EXPECT_EQ(pdatc[2], 0xfeffu);
  // The handler slots hold the exception reports.
  EXPECT_EQ(h.read32(pISR_UNDEF), h.symbol("HaltUndef"));
  EXPECT_EQ(h.read32(pISR_SWI), h.symbol("HaltSwi"));
  EXPECT_EQ(h.read32(pISR_PABORT), h.symbol("HaltPabort"));
  EXPECT_EQ(h.read32(pISR_DABORT), h.symbol("HaltDabort"));
  EXPECT_TRUE(h.unhandled().empty());
}

}  // namespace
}  // namespace chromaly
