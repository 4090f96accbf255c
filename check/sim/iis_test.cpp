// The IIS interface through its registers, and the CS4334 on its pins:
// FIFO depth, counts and the ready flag; slot timing from MCLK through the
// prescaler (256 and 384 fs); the words the DAC gets, in LRCK order;
// underruns and the two readings of an empty start; the prescaler
// readings; an MCLK change; the channel index; BDMA0 feeding the FIFO; and
// what keeps the DAC from playing (its pins, its clock ratio, slave mode).
// The test program idles, so board time jumps and slots follow from the
// cycle count exactly.
#include <algorithm>

#include "chip_addresses.h"
#include "sim/harness/harness.h"

using namespace vb;

namespace {

constexpr uint32_t kTxFifoOn = 0x200, kTxDmaFifo = 0xa00;
constexpr uint32_t kPrescaler = 0x2, kEnable = 0x1, kTxDma = 0x20;
constexpr uint32_t kModTx16 = 0x89;   // master, transmit, IIS, 16 bits, 256 fs, 32 fs
constexpr uint32_t kModTx16x384 = 0x8d;

struct Iis : ::testing::Test {
  Harness h;
  Board& b = h.board();

  void SetUp() override {
    h.start(fw_image("check/progs/cpu.elf"));
    h.run_ms(0.01);   // reset code, then idle
    wr(rPLLCON, 0x69170);   // 45.2 MHz, the wave player's clock
    h.run_ms(1);            // the PLL locks
    // The DAC's pins in their IIS functions: PF5, PF6, PF8 (100) and
    // CODECLK on PE8 (10).
    wr(rPCONF, 0x24900a);
    wr(rPCONE, 0x20000);
  }
  void wr(uint32_t a, uint32_t v) { b.bus.mmio_write(a, 4, v); }
  void wr16(uint32_t a, uint32_t v) { b.bus.mmio_write(a, 2, v); }
  uint32_t rd(uint32_t a) { return b.bus.mmio_read(a, 4); }
  uint32_t tx_count() { return (rd(rIISFCON) >> 4) & 0xf; }
  void run_cycles(uint64_t n) { b.run_until(b.now() + b.clock.cycles_to_ps(n)); }
  // Transmit at 256 fs with both prescalers at psr; returns the cycle of
  // the enable.
  uint64_t start(uint32_t psr = 0x33, uint32_t mod = kModTx16) {
    wr(rIISCON, kPrescaler);
    wr(rIISMOD, mod);
    wr(rIISPSR, psr);
    wr(rIISFCON, kTxFifoOn);
    uint64_t c = b.clock.cycles;
    wr(rIISCON, kPrescaler | kEnable);
    return c;
  }
  bool logged(const std::string& text) {
    for (auto& l : h.log())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  const std::vector<int16_t>& played() { return b.dac.samples(); }
};

TEST_F(Iis, RegistersComeOutOfResetAsTheManualGivesThem) {
  EXPECT_EQ(rd(rIISCON), 0x100u);   // channel index right, FIFOs empty
  EXPECT_EQ(rd(rIISMOD), 0x0u);
  EXPECT_EQ(rd(rIISPSR), 0x0u);
  EXPECT_EQ(rd(rIISFCON), 0x0u);
}

TEST_F(Iis, TransmitFifoHoldsEightHalfwordsAndFlagsThemInRiiscon) {
  wr(rIISFCON, kTxFifoOn);
  EXPECT_EQ(rd(rIISCON) & 0x80, 0u);          // empty
  for (int i = 1; i <= 8; i++) {
    wr16(rIISFIF, i);
    EXPECT_EQ(tx_count(), (uint32_t)i);
    EXPECT_EQ(rd(rIISCON) & 0x80, 0x80u);     // not empty
  }
  EXPECT_FALSE(logged("full transmit FIFO"));
  wr16(rIISFIF, 9);
  EXPECT_EQ(tx_count(), 8u);
  EXPECT_TRUE(logged("rIISFIF write into a full transmit FIFO: the halfword is dropped"));
  // Switched off, the FIFO loses what it held and takes nothing.
  wr(rIISFCON, 0);
  EXPECT_EQ(tx_count(), 0u);
  wr16(rIISFIF, 1);
  EXPECT_EQ(tx_count(), 0u);
  EXPECT_TRUE(logged("with the transmit FIFO off"));
}

// One slot is half a frame: (prescaler + 1) * 256 / 2 MCLK cycles at
// 256 fs, * 384 / 2 at 384 fs; the word of each slot leaves the FIFO one
// bit clock (a 32nd of a frame) after the slot's LRCK edge.
TEST_F(Iis, FifoDrainsOneHalfwordPerSlotAtTheRateThePrescalerGives) {
  const struct { uint32_t psr, mod; uint64_t slot; double fs; } cases[] = {
      {0x33, kModTx16, 512, 45.2e6 / 1024},
      {0x00, kModTx16, 128, 45.2e6 / 256},
      {0x00, kModTx16x384, 192, 45.2e6 / 384},
      {0xff, kModTx16, 2048, 45.2e6 / 4096},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "rIISPSR 0x" << std::hex << c.psr << " rIISMOD 0x" << c.mod);
    b.chip.iis.reset();
    b.chip.iis.set_readings({true, false, false});   // every slot from the enable takes a word
    wr(rIISFCON, kTxFifoOn);
    for (int i = 0; i < 8; i++) wr16(rIISFIF, 0x100 + i);
    uint64_t c0 = start(c.psr, c.mod);
    EXPECT_DOUBLE_EQ(b.chip.iis.sample_rate(), c.fs);
    uint64_t first = c0 + 2 * c.slot / 32;
    run_cycles(first - b.clock.cycles - 1);
    EXPECT_EQ(tx_count(), 8u);
    run_cycles(1);
    EXPECT_EQ(tx_count(), 7u);
    run_cycles(3 * c.slot - 1);
    EXPECT_EQ(tx_count(), 5u);
    run_cycles(1);
    EXPECT_EQ(tx_count(), 4u);
    wr(rIISCON, kPrescaler);
  }
}

TEST_F(Iis, DacGetsTheWordsAsStereoFramesLeftFirst) {
  wr(rIISFCON, kTxFifoOn);
  for (int i = 0; i < 8; i++) wr16(rIISFIF, (uint32_t)(int16_t)(i % 2 ? -100 * i : 100 * i) & 0xffff);
  start();
  run_cycles(8 * 512 + 100);
  wr(rIISCON, kPrescaler);
  std::vector<int16_t> want = {0, -100, 200, -300, 400, -500, 600, -700};
  const std::vector<int16_t>& got = played();
  ASSERT_GE(got.size(), want.size());
  EXPECT_EQ(std::vector<int16_t>(got.begin(), got.begin() + 8), want);
  ASSERT_EQ(b.dac.runs().size(), 1u);
  EXPECT_DOUBLE_EQ(b.dac.runs()[0].fs_hz, 44140.625);   // 45.2 MHz / 4 / 256
  EXPECT_TRUE(logged("transmit FIFO underrun after 8 words"));
  EXPECT_TRUE(logged("iis: interface stopped: 9 words sent, transmit FIFO underruns: 1"));
}

// The channel index (rIISCON bit 8) follows the slots: left, right, ...
TEST_F(Iis, ChannelIndexFollowsTheSlots) {
  uint64_t c0 = start();
  uint64_t first = c0 + 2 * 512 / 32;
  std::vector<uint32_t> seen;
  run_cycles(first - b.clock.cycles + 10);
  for (int k = 0; k < 4; k++) {
    seen.push_back((rd(rIISCON) >> 8) & 1);
    run_cycles(512);
  }
  EXPECT_EQ(seen, (std::vector<uint32_t>{0, 1, 0, 1}));
  wr(rIISCON, kPrescaler);
  EXPECT_EQ(rd(rIISCON) & 0x100, 0x100u);
}

// Started with an empty FIFO: the two readings of the manual.
TEST_F(Iis, EmptyStartEitherWaitsForDataOrUnderrunsFromTheEnable) {
  for (bool waits : {true, false}) {
    SCOPED_TRACE(waits ? "the transmitter waits for data" : "every slot takes a word");
    b.chip.iis.reset();
    b.chip.iis.set_readings({true, false, waits});
    size_t before = played().size();
    start();
    run_cycles(300);   // slot 0's word was due at cycle 32: the FIFO was empty
    for (int i = 0; i < 4; i++) wr16(rIISFIF, 1000 + i);
    run_cycles(6 * 512);   // up to slot 6
    wr(rIISCON, kPrescaler);
    const std::vector<int16_t>& pl = played();
    std::vector<int16_t> p(pl.begin() + (long)before, pl.end());
    ASSERT_EQ(p.size(), 6u);   // slot 6 (left) waits for its right partner
    if (waits) {
      // Silence up to the next left slot (2), then the words as left,
      // right; slot 6 is the only underrun.
      EXPECT_EQ(p, (std::vector<int16_t>{0, 0, 1000, 1001, 1002, 1003}));
      EXPECT_EQ(b.chip.iis.underruns(), 1u);
    } else {
      // Slot 0 (left) was an underrun: the first word lands in the right
      // channel, and so on; slots 0, 5 and 6 are underruns.
      EXPECT_EQ(p, (std::vector<int16_t>{0, 1000, 1001, 1002, 1003, 0}));
      EXPECT_EQ(b.chip.iis.underruns(), 3u);
    }
  }
}

TEST_F(Iis, UnderrunSendsZerosOrRepeatsTheLastWord) {
  for (bool repeat : {false, true}) {
    SCOPED_TRACE(repeat ? "repeats" : "zeros");
    b.chip.iis.reset();
    b.chip.iis.set_readings({true, repeat, true});
    size_t before = played().size();
    wr(rIISFCON, kTxFifoOn);
    wr16(rIISFIF, 7);
    wr16(rIISFIF, 9);
    start();
    run_cycles(4 * 512 + 100);
    wr(rIISCON, kPrescaler);
    const std::vector<int16_t>& pl = played();
    std::vector<int16_t> p(pl.begin() + (long)before, pl.end());
    ASSERT_GE(p.size(), 4u);
    EXPECT_EQ(std::vector<int16_t>(p.begin(), p.begin() + 4),
              repeat ? (std::vector<int16_t>{7, 9, 9, 9}) : (std::vector<int16_t>{7, 9, 0, 0}));
  }
}

// Which prescaler clocks the interface and which CODECLK: with A = 3 and
// B = 2 at 45.2 MHz, A clocking the interface gives 44140.625 Hz with a
// CODECLK of 15.07 MHz (341 fs: the DAC cannot lock); B clocking it gives
// 58854 Hz with CODECLK at 192 fs (the DAC's high-rate mode).
TEST_F(Iis, PrescalerReadingsDecideRateAndWhetherTheDacLocks) {
  for (bool a_interface : {true, false}) {
    SCOPED_TRACE(a_interface ? "A clocks the interface" : "B clocks the interface");
    b.chip.iis.reset();
    b.chip.iis.set_readings({a_interface, false, true});
    size_t runs = b.dac.runs().size();
    wr(rIISFCON, kTxFifoOn);
    for (int i = 0; i < 8; i++) wr16(rIISFIF, i + 1);
    start(0x32);
    h.run_ms(1);
    wr(rIISCON, kPrescaler);
    if (a_interface) {
      EXPECT_DOUBLE_EQ(b.chip.iis.sample_rate(), 45.2e6 / 4 / 256);
      EXPECT_EQ(b.dac.runs().size(), runs);
      EXPECT_TRUE(logged("CS4334: MCLK 15066667 Hz is 341.33 times the sample rate 44140.6 Hz: the DAC does not lock"));
    } else {
      EXPECT_DOUBLE_EQ(b.chip.iis.sample_rate(), 45.2e6 / 3 / 256);
      ASSERT_EQ(b.dac.runs().size(), runs + 1);
      EXPECT_NEAR(b.dac.runs().back().fs_hz, 58854.166, 0.001);
    }
  }
}

// Slots are MCLK cycles: a new PLL setting keeps their count per slot and
// changes the rate the DAC plays at (a new run).
TEST_F(Iis, MclkChangeKeepsSlotCyclesAndChangesTheRate) {
  wr(rIISFCON, kTxFifoOn);
  start(0x33);
  wr16(rIISFIF, 1);
  h.run_ms(1);
  ASSERT_EQ(b.dac.runs().size(), 1u);
  EXPECT_DOUBLE_EQ(b.dac.runs()[0].fs_hz, 44140.625);
  wr(rPLLCON, 0x58081);   // 48 MHz
  h.run_ms(2);
  EXPECT_DOUBLE_EQ(b.chip.iis.sample_rate(), 48e6 / 1024);
  ASSERT_EQ(b.dac.runs().size(), 2u);
  EXPECT_DOUBLE_EQ(b.dac.runs()[1].fs_hz, 48e6 / 1024);
  wr(rIISCON, kPrescaler);
}

// BDMA0 feeds the FIFO from SDRAM (halfwords, auto-reload), as the DMA
// player sets it up: the request is there before the interface starts, so
// the FIFO is full from the first slot; the DAC plays the buffer over and
// over, without an underrun.
TEST_F(Iis, BdmaZeroFeedsTheFifoAndTheDacPlaysTheBufferInALoop) {
  const uint32_t buf = 0x0c100000;
  std::vector<int16_t> s;
  for (int i = 0; i < 40; i++) s.push_back((int16_t)(i * 11 - 200));
  for (size_t i = 0; i < s.size(); i++) {
    uint16_t w = (uint16_t)s[i];
    b.write_mem(buf + 2 * (uint32_t)i, &w, 2);
  }
  wr(rIISCON, kPrescaler | kTxDma);
  wr(rIISMOD, kModTx16);
  wr(rIISPSR, 0x33);
  wr(rIISFCON, kTxDmaFifo);
  EXPECT_TRUE(b.chip.iis.dma.active());
  wr(rBDISRC0, 0x50000000 + buf);
  wr(rBDIDES0, 0x71d18010);
  wr(rBDICNT0, 0x44e00000 + 2 * (uint32_t)s.size());
  wr(rBDICNT0, rd(rBDICNT0) | 0x100000);
  wr(rBDCON0, 0);
  h.run_ms(0.05);
  EXPECT_EQ(tx_count(), 8u);
  EXPECT_FALSE(b.chip.iis.dma.active());
  wr(rIISCON, kPrescaler | kTxDma | kEnable);
  h.run_ms(2);   // 125 frames: three passes through the buffer and more
  wr(rIISCON, 0);
  EXPECT_EQ(b.chip.iis.underruns(), 0u);
  const std::vector<int16_t>& p = played();
  ASSERT_GE(p.size(), 3 * s.size());
  for (size_t i = 0; i < 3 * s.size(); i++) ASSERT_EQ(p[i], s[i % s.size()]) << "sample " << i;
  EXPECT_TRUE(b.chip.intc.pending() & BIT_BDMA0);   // terminal count, once per pass
}

TEST_F(Iis, DacHearsNothingWhenItsPinsOrTheModeDoNotCarryIis) {
  // IISDO's pin (PF6) back to an input.
  wr(rPCONF, 0x24900a & ~(7u << 13));
  wr(rIISFCON, kTxFifoOn);
  wr16(rIISFIF, 5);
  start();
  h.run_ms(0.2);
  wr(rIISCON, kPrescaler);
  EXPECT_TRUE(b.dac.runs().empty());
  EXPECT_TRUE(logged("CS4334: PF6 (IISDO) is not in its IIS function: the DAC hears nothing"));
  // Slave mode: nothing on the board drives the clocks.
  wr(rPCONF, 0x24900a);
  start(0x33, kModTx16 | 0x100);
  h.run_ms(0.2);
  EXPECT_FALSE(b.chip.iis.running());
  EXPECT_TRUE(logged("slave mode: nothing on this board drives LRCK and the bit clock"));
}

}  // namespace
