// The ZDMA channels through their registers: memory-to-memory copies in
// each unit size and address direction, the time a transfer takes, the
// interrupt at terminal count, the current registers, pause, cancel, the
// clock gate, auto-reload, what the board cannot do (external requests),
// the cache warning and an injected loss of writes.
#include <vector>

#include "prog_fixture.h"

using namespace vb;

namespace {

constexpr uint32_t kSrc = 0x0c200000, kDst = 0x0c300000;
constexpr uint32_t kWhole = 2u << 28, kUnit = 1u << 26, kAtTc = 3u << 22, kEnable = 1u << 20, kReload = 1u << 21;
enum { kByte = 0, kHalf = 1, kWord = 2 };
enum { kInc = 1, kDec = 2, kFixed = 3 };

struct ZdmaProg : CpuProgram {
  Board& b() { return h.board(); }
  void wr(uint32_t a, uint32_t v) { b().bus.mmio_write(a, 4, v); }
  uint32_t rd(uint32_t a) { return b().bus.mmio_read(a, 4); }
  uint32_t reg(int ch, uint32_t zdma0_reg) { return zdma0_reg + 0x20u * ch; }
  void SetUp() override {
    CpuProgram::SetUp();
    wr(rBWSCON, 0x11110090);   // SDRAM in bank 6 on a 16-bit bus, as the images set it
  }
  // A whole-service transfer as the test console programs it.
  void start(int ch, uint32_t src, uint32_t dst, uint32_t count, int size, int sdir = kInc, int ddir = kInc,
             uint32_t extra = kAtTc) {
    wr(reg(ch, rZDISRC0), src | (uint32_t)size << 30 | (uint32_t)sdir << 28);
    wr(reg(ch, rZDIDES0), dst | 2u << 30 | (uint32_t)ddir << 28);
    wr(reg(ch, rZDICNT0), count | kWhole | kUnit | kEnable | extra);
    wr(reg(ch, rZDCON0), 1);
  }
  uint32_t bit(int ch) { return ch ? BIT_ZDMA1 : BIT_ZDMA0; }
  bool pending(int ch) { return b().chip.intc.pending() & bit(ch); }
  // Runs until the channel's interrupt is pending; returns the time taken (us).
  double run_to_tc(int ch, double max_ms = 100) {
    Ps t0 = b().now();
    h.bench().run_until(t0 + (Ps)(max_ms * kPsPerMs), [&] { return pending(ch); });
    EXPECT_TRUE(pending(ch));
    return (double)(b().now() - t0) / kPsPerUs;
  }
  void fill(uint32_t at, uint32_t n) {
    for (uint32_t i = 0; i < n; i += 4) h.write32(at + i, 0x03020100u + 0x04040404u * (i / 4 % 64));
  }
  bool logged(const std::string& text) {
    for (auto& l : h.log())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

// A unit is a read and a write, one 3-cycle beat per 16 bits of the SDRAM
// bus each: a word 12 MCLK cycles, a half-word or a byte 6.
TEST_F(ZdmaProg, CopiesEachUnitSizeInTimeProportionalToItsLength) {
  const struct { int ch; int size; uint32_t bytes; uint32_t pllcon; double mhz; } cases[] = {
      {0, kWord, 0x4000, 0x38080, 64}, {1, kWord, 0x1000, 0x38080, 64}, {0, kHalf, 0x4000, 0x38080, 64},
      {1, kByte, 0x2000, 0x38080, 64}, {0, kWord, 0x4000, 0x18031, 32},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "channel " << c.ch << ", size " << c.size << ", " << c.mhz << " MHz");
    boot();
    wr(rBWSCON, 0x11110090);
    wr(rPLLCON, c.pllcon);
    h.run_ms(0.5);
    fill(kSrc, c.bytes);
    for (uint32_t i = 0; i < c.bytes; i += 4) h.write32(kDst + i, 0);
    start(c.ch, kSrc, kDst, c.bytes, c.size);
    EXPECT_EQ(rd(reg(c.ch, rZDCON0)) & 0x30, 0x10u) << "running";
    uint32_t unit = 1u << c.size;
    double cycles = (c.bytes / unit) * (unit == 4 ? 12.0 : 6.0);
    EXPECT_NEAR(run_to_tc(c.ch), cycles / c.mhz, 0.05);
    EXPECT_EQ(h.read_block(kDst, c.bytes), h.read_block(kSrc, c.bytes));
    EXPECT_EQ(rd(reg(c.ch, rZDCON0)) & 0x30, 0x20u) << "terminal count";
    EXPECT_EQ(rd(reg(c.ch, rZDCCNT0)), 0u);
    EXPECT_EQ(rd(reg(c.ch, rZDCDES0)), kDst + c.bytes);
    EXPECT_FALSE(pending(1 - c.ch)) << "the other channel's interrupt";
  }
  EXPECT_TRUE(h.unhandled().empty());
}

TEST_F(ZdmaProg, BankWidthSetsTheRate) {
  wr(rBWSCON, 0x0);   // bank 6 on an 8-bit bus: four beats a word each way
  fill(kSrc, 0x1000);
  start(0, kSrc, kDst, 0x1000, kWord);
  EXPECT_NEAR(run_to_tc(0), 1024 * 24 / 64.0, 0.05);
}

TEST_F(ZdmaProg, AddressesCountUpDownOrStay) {
  const uint32_t src[4] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
  const struct { int sdir, ddir; uint32_t src_at, dst_at; std::vector<uint32_t> dst; } cases[] = {
      {kInc, kInc, kSrc, kDst, {0x11111111, 0x22222222, 0x33333333, 0x44444444}},
      {kDec, kInc, kSrc + 12, kDst, {0x44444444, 0x33333333, 0x22222222, 0x11111111}},
      {kInc, kDec, kSrc, kDst + 12, {0x44444444, 0x33333333, 0x22222222, 0x11111111}},
      {kInc, kFixed, kSrc, kDst, {0x44444444, 0, 0, 0}},       // every unit to the same word
      {kFixed, kInc, kSrc + 4, kDst, {0x22222222, 0x22222222, 0x22222222, 0x22222222}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "directions " << c.sdir << ", " << c.ddir);
    for (int i = 0; i < 4; i++) {
      h.write32(kSrc + 4 * i, src[i]);
      h.write32(kDst + 4 * i, 0);
    }
    wr(rI_ISPC, BIT_ZDMA0);
    start(0, c.src_at, c.dst_at, 16, kWord, c.sdir, c.ddir);
    run_to_tc(0);
    for (int i = 0; i < 4; i++) EXPECT_EQ(h.read32(kDst + 4 * i), c.dst[i]) << "word " << i;
  }
}

TEST_F(ZdmaProg, CurrentRegistersFollowTheTransfer) {
  fill(kSrc, 0x8000);
  start(0, kSrc, kDst, 0x8000, kWord);
  EXPECT_EQ(rd(rZDCCNT0), 0x8000u);
  h.run_ms(1000 * 12 / 64e3 + 0.0001);   // 1000 units of 12 cycles at 64 MHz, and a bit
  uint32_t left = rd(rZDCCNT0), done = 0x8000 - left;
  EXPECT_EQ(done, 4000u);
  EXPECT_EQ(rd(rZDCSRC0), kSrc + done);
  EXPECT_EQ(rd(rZDCDES0), kDst + done);
  // Reading them brought the copy up to the moment of the read.
  EXPECT_EQ(h.read32(kDst + done - 4), h.read32(kSrc + done - 4));
  EXPECT_EQ(h.read32(kDst + done), 0u);
  EXPECT_FALSE(pending(0));
}

TEST_F(ZdmaProg, PauseHoldsStartResumesCancelEndsWithoutInterrupt) {
  fill(kSrc, 0x4000);
  start(0, kSrc, kDst, 0x4000, kWord);
  h.run_ms(0.1);
  wr(rZDCON0, 2);   // pause
  uint32_t held = rd(rZDCCNT0);
  EXPECT_EQ(rd(rZDCON0) & 0x33, 0x10u) << "still busy, the command reads back 00";
  h.run_ms(2);
  EXPECT_EQ(rd(rZDCCNT0), held);
  wr(rZDCON0, 1);   // on again
  double us = run_to_tc(0);
  EXPECT_NEAR(us, held / 4 * 12 / 64.0, 0.05);
  EXPECT_EQ(h.read_block(kDst, 0x4000), h.read_block(kSrc, 0x4000));

  wr(rI_ISPC, BIT_ZDMA0);
  start(0, kSrc, kDst + 0x8000, 0x4000, kWord);
  h.run_ms(0.1);
  wr(rZDCON0, 3);   // cancel
  h.run_ms(2);
  EXPECT_FALSE(pending(0));
  EXPECT_EQ(rd(rZDCON0) & 0x30, 0x00u) << "ready";
  EXPECT_EQ(h.read32(kDst + 0x8000 + 0x3ffc), 0u) << "the rest was never copied";
}

TEST_F(ZdmaProg, GatedClockHoldsTheTransfer) {
  fill(kSrc, 0x4000);
  start(1, kSrc, kDst, 0x4000, kWord);
  h.run_ms(0.1);
  wr(rCLKCON, 0x7ff8 & ~(1u << 4));
  uint32_t held = rd(rZDCCNT1);
  h.run_ms(5);
  EXPECT_EQ(rd(rZDCCNT1), held);
  EXPECT_FALSE(pending(1));
  wr(rCLKCON, 0x7ff8);
  EXPECT_NEAR(run_to_tc(1), held / 4 * 12 / 64.0, 0.05);
  EXPECT_TRUE(logged("ZDMA clock gated off"));
}

TEST_F(ZdmaProg, AutoReloadRunsTheTransferAgain) {
  fill(kSrc, 0x400);
  start(0, kSrc, kDst, 0x400, kWord, kInc, kInc, kAtTc | kReload);
  run_to_tc(0);
  wr(rI_ISPC, BIT_ZDMA0);
  EXPECT_EQ(rd(rZDCON0) & 0x30, 0x10u) << "running again";
  EXPECT_NEAR(run_to_tc(0), 256 * 12 / 64.0, 0.05);
  wr(rZDICNT0, 0);   // the channel off stops it
  wr(rI_ISPC, BIT_ZDMA0);
  h.run_ms(1);
  EXPECT_FALSE(pending(0));
}

TEST_F(ZdmaProg, WhatTheBoardCannotStartIsReportedAndMovesNothing) {
  h.write32(kSrc, 0x12345678);
  h.write32(kDst, 0);
  const struct { uint32_t isrc, icnt; uint32_t con; const char* said; } cases[] = {
      {kSrc | 2u << 30 | 1u << 28, 4 | kUnit | kEnable | kAtTc, 1, "nothing on this board drives"},   // handshake
      {kSrc | 2u << 30 | 1u << 28, 4 | (3u << 28) | kUnit | kEnable, 1, "nothing on this board drives"},  // demand
      {kSrc | 2u << 30 | 1u << 28, 4 | kWhole | kUnit | kAtTc, 1, "channel disabled"},
      {kSrc | 3u << 30 | 1u << 28, 4 | kWhole | kUnit | kEnable | kAtTc, 1, "reserved data size"},
      {kSrc | 2u << 30, 4 | kWhole | kUnit | kEnable | kAtTc, 1, "reserved address direction"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.said);
    boot();
    wr(rZDISRC0, c.isrc);
    wr(rZDIDES0, kDst | 2u << 30 | 1u << 28);
    wr(rZDICNT0, c.icnt);
    wr(rZDCON0, c.con);
    h.run_ms(1);
    EXPECT_TRUE(logged(c.said));
    EXPECT_FALSE(pending(0));
    EXPECT_EQ(h.read32(kDst), 0u);
  }
}

TEST_F(ZdmaProg, DestinationTheCacheMayHoldIsReported) {
  fill(kSrc, 0x100);
  wr(rSYSCFG, 0xe);
  // A non-cacheable area over both buffers: nothing to say.
  wr(rNCACHBE1, ((kDst + 0x1000) >> 12) << 16 | (kSrc >> 12));
  start(0, kSrc, kDst, 0x100, kWord);
  run_to_tc(0);
  EXPECT_FALSE(logged("which the cache may hold"));
  wr(rNCACHBE1, 0);
  wr(rI_ISPC, BIT_ZDMA0);
  start(0, kSrc, kDst, 0x100, kWord);
  run_to_tc(0);
  EXPECT_TRUE(logged("which the cache may hold"));
  EXPECT_EQ(h.read_block(kDst, 0x100), h.read_block(kSrc, 0x100)) << "the model still shows the data";
}

TEST_F(ZdmaProg, LostWritesLeaveAHoleWhileTheCountRunsOut) {
  fill(kSrc, 0x1000);
  b().chip.zdma.lose_writes(0, 0x800, 0x10);
  start(0, kSrc, kDst, 0x1000, kByte);
  EXPECT_NEAR(run_to_tc(0), 0x1000 * 6 / 64.0, 0.05);
  for (uint32_t i = 0; i < 0x1000; i += 4)
    EXPECT_EQ(h.read32(kDst + i), i >= 0x800 && i < 0x810 ? 0u : h.read32(kSrc + i)) << std::hex << i;
}

}  // namespace
