// The monitor's board control, serial driver and Pendrill (clock, timer 5
// and RTC), each called by symbol: line feeds and their pause, reading
// without waiting, the LEDs and keys, baud divisors from the clock record,
// the cache flush, the PLL record and its fallback, Delay, the RTC fields,
// the typed number, and the NAND byte primitives against the board's chip.
#include "sound_fixture.h"

using namespace vb;
using namespace soundtest;

namespace {

class Services : public SoundCalls {
 protected:
  uint32_t clk(int field) { return h.read32(h.symbol("ClkPara") + 4 * field); }
  void set_clk(int field, uint32_t v) { h.write32(h.symbol("ClkPara") + 4 * field, v); }
};

TEST_F(Services, LineFeedGoesOutAsCarriageReturnAndLineFeedAfterAMillisecond) {
  h.board().bus.clear_writes();
  EXPECT_EQ(out("SerialTxString", {str("a\nb")}), "a\r\nb");
  std::vector<BusWrite> tx = h.writes_to(rUTXH0);
  ASSERT_EQ(tx.size(), 4u);
  EXPECT_EQ(fwtest::values(tx, rUTXH0), (std::vector<uint32_t>{'a', 0x0d, 0x0a, 'b'}));
  // A Delay(1) before the carriage return only: timer 5 stopped and
  // started again (Delay's first act) between 'a' and 0x0d, and at most
  // one tick of it (the wait ends at the next reload).
  std::vector<BusWrite> tcon;
  for (const BusWrite& w : h.writes())
    if (w.addr == rTCON) tcon.push_back(w);
  ASSERT_EQ(tcon.size(), 2u);
  EXPECT_GT(tcon[0].time, tx[0].time);
  EXPECT_LT(tcon[1].time, tx[1].time);
  EXPECT_LE(tx[1].time - tx[0].time, 1010 * kPsPerUs);
  EXPECT_LT(tx[2].time - tx[1].time, 10 * kPsPerUs);
}

TEST_F(Services, ReceiveRoutinesTakeWhatWaitsAndDoNotWaitWhenNothingDoes) {
  const uint32_t buf = kScratch;
  h.write8(buf, 0x55);
  EXPECT_EQ(h.call("SerialRxReady"), 0u);
  EXPECT_EQ(h.call("SerialRxKey", {}, 0.05), 0u);        // returns at once
  EXPECT_EQ(h.call("SerialRxToBuf", {buf}, 0.05), 0u);
  EXPECT_EQ(h.read8(buf), 0x55);                          // left alone
  h.type("k");
  h.run_ms(0.2);
  EXPECT_EQ(h.call("SerialRxReady"), 1u);
  EXPECT_EQ(h.call("SerialRxToBuf", {buf}), 1u);
  EXPECT_EQ(h.read8(buf), 'k');
  h.type("q");
  EXPECT_EQ(h.call("SerialRxChar", {}, 5), (uint32_t)'q');   // waits for it
  EXPECT_EQ(h.call("SerialSwitch", {1}), 0u);             // UART0 whatever the argument
  EXPECT_EQ(h.read16(h.symbol("SerialPortSel")), 0u);
}

TEST_F(Services, SerialRxNumberReadsADecimalLine) {
  const struct { const char* keys; int v; } cases[] = {
      {"123\r", 123}, {"\r", 0}, {"12a\r", -1}, {"99999999\r", 99999999}, {"1234567890\r", 12345678}, {"7\x1b", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    h.type(c.keys);
    EXPECT_EQ((int)h.call("SerialRxNumber", {}, 200), c.v);
    h.run_ms(0.5);
  }
}

TEST_F(Services, LedSetLightsTheLedOfEachBitAndKeysReadAsLevels) {
  const struct { uint32_t set, lit; } cases[] = {{0x5, 0x5}, {0xa, 0xa}, {0xf, 0xf}, {0x10, 0x0}, {0x1f, 0xf}};
  for (const auto& c : cases) {
    h.call("LedSet", {c.set});
    EXPECT_EQ(h.leds(), c.lit) << "LedSet(0x" << std::hex << c.set << ")";
  }
  EXPECT_EQ(h.call("GetKeyStatus"), 0xfu);   // pulled up: every pin high
  h.press_key(1);
  h.press_key(3);
  EXPECT_EQ(h.call("GetKeyStatus"), 0x5u);   // a pressed key pulls its pin low
}

TEST_F(Services, SerialChgBaudTakesTheDivisorFromTheClockRecord) {
  const struct { uint32_t mclk, baud, div; } cases[] = {
      {48000000, 115200, 25}, {66000000, 115200, 35}, {45200000, 115200, 24}, {48000000, 9600, 312}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mclk);
    set_clk(3, c.mclk);
    h.call("SerialChgBaud", {c.baud});
    EXPECT_EQ(h.peek_reg(rUBRDIV0), c.div);
    EXPECT_EQ(h.peek_reg(rUBRDIV1), c.div);
    EXPECT_EQ(h.peek_reg(rULCON0), 0x3u);
    EXPECT_EQ(h.peek_reg(rUCON1), 0x245u);
  }
}

TEST_F(Services, PllRecordAgreesWithTheDividersWritten) {
  EXPECT_EQ(h.peek_reg(rPLLCON), 0x58081u);   // SystemClockInit
  EXPECT_EQ(h.call("GetCpuClock"), 48000000u);
  EXPECT_EQ(h.call("GetMasterClock"), 48000000u);
  const struct { uint32_t m, p, s, pllcon, freq; } cases[] = {
      {0x48, 3, 2, 0x48032, 40000000},      // in range: as asked
      {0x1ff, 0, 0, 0x58081, 48000000},     // M clamped to 0xff: 1.3 GHz, the fallback
      {0xff, 0, 0, 0x58081, 48000000},
      {0, 0x3f, 3, 0x58081, 48000000},      // 154 kHz: the fallback
      {0x58, 8, 1, 0x58081, 48000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "M " << c.m << " P " << c.p << " S " << c.s);
    set_clk(0, c.m);
    set_clk(1, c.p);
    set_clk(2, c.s);
    h.call("set_pll");
    EXPECT_EQ(h.peek_reg(rPLLCON), c.pllcon);
    EXPECT_EQ(h.call("GetCpuClock"), c.freq);
    // The record holds the dividers written, and they give its frequency.
    uint32_t m = clk(0), p = clk(1), s = clk(2);
    EXPECT_EQ((m << 12) | (p << 4) | s, c.pllcon);
    EXPECT_EQ((uint64_t)(m + 8) * 10000000 / ((p + 2) << s), (uint64_t)clk(3));
    EXPECT_EQ(h.board().clock.mclk(), c.freq);
  }
}

TEST_F(Services, TimerFiveTicksAMillisecondForDelay) {
  EXPECT_EQ(h.peek_reg(rTCNTB5), 1499u);   // 48 MHz / 32 / 1000 - 1
  h.board().bus.clear_writes();
  double t0 = h.now_ms();
  h.call("Delay", {0});
  EXPECT_LT(h.now_ms() - t0, 0.01);
  // Timer 5 stopped and started again, not reloaded.
  EXPECT_EQ(fwtest::values(h.writes(), rTCON).size(), 2u);
  for (uint32_t n : {1u, 10u}) {
    t0 = h.now_ms();
    h.call("Delay", {n});
    double d = h.now_ms() - t0;
    EXPECT_GT(d, n - 1.0) << n;
    EXPECT_LE(d, n + 0.01) << n;
  }
}

TEST_F(Services, RtcFieldsMoveAsTheRtcHoldsThem) {
  const uint32_t t = kScratch;   // TIME_STRUC: year (16 bits), month, day, weekday, hour, min, sec
  h.board().chip.rtc.set_time({0x03, 0x05, 0x09, 0x06, 0x00, 0x05, 0x04});   // 2004-05-06 09:05:03
  h.call("RtcGetTime", {t});
  EXPECT_EQ(h.read16(t), 0x2004);
  EXPECT_EQ(h.read_block(t + 2, 6), (std::vector<uint8_t>{0x05, 0x06, 0x00, 0x09, 0x05, 0x03}));
  const uint8_t set[8] = {0x99, 0x20, 0x12, 0x31, 0x07, 0x23, 0x58, 0x57};
  for (int i = 0; i < 8; i++) h.write8(t + i, set[i]);
  h.board().bus.clear_writes();
  h.call("RtcSetDay", {t});
  h.call("RtcSetWeek", {t});
  h.call("RtcSetTime", {t});
  EXPECT_EQ(fwtest::values(h.writes(), rBCDYEAR), (std::vector<uint32_t>{0x99}));   // the low two digits
  EXPECT_EQ(fwtest::values(h.writes(), rRTCCON), (std::vector<uint32_t>{1, 0, 1, 0, 1, 0}));
  Rtc::Time now = h.board().chip.rtc.time();
  EXPECT_EQ(std::vector<int>({now.year, now.mon, now.day, now.weekday, now.hour, now.min, now.sec}),
            std::vector<int>({0x99, 0x12, 0x31, 0x07, 0x23, 0x58, 0x57}));
}

TEST_F(Services, CacheFlushClearsTheLruEntriesAndKeepsTheCacheMode) {
  std::vector<uint8_t> pattern(0x800, 0xa5);
  h.board().write_mem(0x10004000, pattern.data(), (uint32_t)pattern.size());
  h.call("CacheEnable");
  h.board().bus.clear_writes();
  h.call("CacheFlush");
  EXPECT_EQ(fwtest::values(h.writes(), rSYSCFG), (std::vector<uint32_t>{0x8, 0xe}));
  EXPECT_EQ(h.peek_reg(rSYSCFG), 0xeu);
  for (uint32_t a = 0x10004000; a < 0x10004800; a += 4)
    ASSERT_EQ(h.read32(a), a % 16 ? 0xa5a5a5a5u : 0u) << std::hex << a;
}

TEST_F(Services, NandPrimitivesReachTheBoardsFlash) {
  uint32_t pdatc = h.peek_reg(rPDATC);
  h.call("NFChipSel", {1});
  EXPECT_EQ(h.peek_reg(rPDATC), pdatc & ~(1u << 9));
  h.call("NFWrCmd", {0x90});
  h.call("NFWrAddr", {0x00});
  EXPECT_EQ(h.call("NFRdDat"), 0xecu);
  EXPECT_EQ(h.call("NFRdDat"), 0x73u);
  // A page programmed with the primitives reads back.
  h.call("NFWrCmd", {0x80});
  for (uint32_t a : {0x00u, 0x34u, 0x12u}) h.call("NFWrAddr", {a});
  for (uint32_t d : {0x11u, 0x22u, 0x33u}) h.call("NFWrDat", {d});
  h.call("NFWrCmd", {0x10});
  h.run_ms(0.3);
  EXPECT_EQ(h.board().nand->page(0x1234)[1], 0x22);
  // PortInit leaves PC8 an output: NFIsReady reads its latch (high).
  EXPECT_NE(h.call("NFIsReady"), 0u);
  h.call("NFChipSel", {0});
  EXPECT_EQ(h.peek_reg(rPDATC), pdatc | (1u << 9));
}

}  // namespace
