// BDMA through its registers from the test program's CPU: a UART's
// transmit and receive served at the line's pace, terminal count with its
// status and interrupt, auto-reload, data sizes and address directions,
// commands, reserved encodings, and the two readings of the status while
// no unit has moved yet.
#include <cstring>

#include "prog_fixture.h"

using namespace vb;

namespace {

constexpr uint32_t kBuf = 0x0c100000;      // SDRAM the tests move data in
constexpr uint32_t kBuf2 = 0x0c101000;
constexpr uint32_t kUtxh0 = 0x71d00020;    // rUTXH0, memory to peripheral, fixed
constexpr uint32_t kUrxh0 = 0x31d00024;    // rURXH0, byte, fixed
constexpr uint32_t kUartTxCnt = 0x84100000;  // UART, handshake, unit, no interrupt, enabled
constexpr double kFrameMs = 10 * 16 * 35 / 64e6 * 1e3;   // one 8N1 character at divisor 34

struct BdmaProg : CpuProgram {
  void SetUp() override {
    boot();
    h.clear_console();
  }
  // UART0 8N1 at the reset clock (64 MHz, divisor 34), FIFO off.
  void uart0(uint32_t ucon) {
    poke(rUFCON0, 0);
    poke(rULCON0, 3);
    poke(rUBRDIV0, 34);
    poke(rUCON0, ucon);
  }
  void put(uint32_t at, const std::string& s) {
    for (size_t i = 0; i < s.size(); i++) h.write8(at + (uint32_t)i, (uint8_t)s[i]);
  }
  std::string get(uint32_t at, size_t n) {
    auto v = h.read_block(at, (uint32_t)n);
    return std::string(v.begin(), v.end());
  }
  // The set-up order firmware uses: count 0, control 0, source,
  // destination, then the count with the enable bit.
  void channel0(uint32_t isrc, uint32_t ides, uint32_t icnt) {
    poke(rBDICNT0, 0);
    poke(rBDCON0, 0);
    poke(rBDISRC0, isrc);
    poke(rBDIDES0, ides);
    poke(rBDICNT0, icnt);
  }
  uint32_t status() { return (peek(rBDCON0) >> 4) & 3; }
  bool logged(const std::string& text) {
    for (auto& l : h.log())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

// The string goes out back to back at the line rate: the channel refills
// the holding register each time it empties into the shifter.
TEST_F(BdmaProg, UartTransmitByDmaGoesOutAtTheLineRate) {
  const std::string s = "Uart0 TX BDMA0 Mode Test OK!!!!";
  put(kBuf, s);
  uart0(0x48);                                   // Tx mode BDMA0
  channel0(kBuf | 0x10000000, kUtxh0, (uint32_t)s.size() | kUartTxCnt);
  double t0 = h.now_ms();
  EXPECT_EQ(status(), 1u) << "running";
  h.run_ms(kFrameMs * (s.size() - 1.5) - (h.now_ms() - t0));
  EXPECT_LT(h.console().size(), s.size()) << "not faster than the line";
  EXPECT_EQ(status(), 2u) << "the last byte was taken, the count is reached";
  h.run_ms(kFrameMs * 3);
  EXPECT_EQ(h.console(), s);
  EXPECT_EQ(peek(rBDCCNT0), 0u);
  EXPECT_EQ(peek(rBDCSRC0), (kBuf + (uint32_t)s.size()) & 0x0fffffff);
  EXPECT_EQ(peek(rBDCDES0), 0x01d00020u) << "fixed destination";
  EXPECT_EQ(peek(rBDCON0) & 0xf, 0u) << "command bits read 00";
  // Enabled again with the count register: running from the start.
  poke(rBDICNT0, 0);
  EXPECT_EQ(status(), 0u);
  h.clear_console();
  poke(rBDICNT0, 3 | kUartTxCnt);
  h.run_ms(kFrameMs * 4);
  EXPECT_EQ(h.console(), "Uar");
}

// Receive by DMA into incrementing memory: one unit per received byte; at
// terminal count INT_BDMA0 and status 2, and bytes after it stay in the
// UART.
TEST_F(BdmaProg, UartReceiveByDmaFillsMemoryUpToTheCount) {
  h.write32(kBuf + 4, 0xeeeeeeee);
  uart0(0x2c6);                                  // Rx mode BDMA0
  channel0(kUrxh0, 0x90000000 | kBuf, 0x84d00000 | 5);   // TC interrupt, no reload
  h.type("hello!?");
  h.run_ms(kFrameMs * 10);
  EXPECT_EQ(get(kBuf, 5), "hello");
  EXPECT_EQ(h.read8(kBuf + 5), 0xee) << "nothing past the count";
  EXPECT_EQ(status(), 2u);
  EXPECT_TRUE(peek(rINTPND) & BIT_BDMA0);
  EXPECT_EQ(peek(rUTRSTAT0) & 1, 1u) << "'!' waits in the UART";
  EXPECT_EQ(peekb(rURXH0), (uint32_t)'!');
}

// Auto-reload: the channel starts over at its initial addresses and count,
// raising its terminal-count interrupt each time.
TEST_F(BdmaProg, AutoReloadStartsOverAtTheInitialAddress) {
  poke(rINTMOD, 0);
  poke(rINTCON, 5);
  poke(rINTMSK, 0x07ffffff & ~(BIT_GLOBAL | BIT_BDMA0));
  h.call("irq_on");
  uart0(0x2c6);
  channel0(kUrxh0, 0x90000000 | kBuf, 0x84f00000 | 0x200000 | 4);
  h.type("abcdefghij");
  h.run_ms(kFrameMs * 13);
  EXPECT_EQ(get(kBuf, 4), "ijgh");
  EXPECT_EQ(var("irq_count"), 2u);
  EXPECT_EQ(var("irq_log", 0), (uint32_t)BIT_BDMA0);
  EXPECT_EQ(status(), 1u) << "still running";
  EXPECT_EQ(peek(rBDCCNT0), 2u);
  EXPECT_EQ(peek(rBDCDES0), (kBuf + 2) & 0x0fffffff);
}

// Interrupt after each unit: one per byte moved (the bytes a character
// time apart, so that each request is taken before the next).
TEST_F(BdmaProg, UnitInterruptModeRequestsAfterEveryUnit) {
  poke(rINTMOD, 0);
  poke(rINTCON, 5);
  poke(rINTMSK, 0x07ffffff & ~(BIT_GLOBAL | BIT_BDMA0));
  h.call("irq_on");
  uart0(0x2c6);
  channel0(kUrxh0, 0x90000000 | kBuf, 3 | 0x84900000);
  h.type("xyz");
  h.run_ms(kFrameMs * 5);
  EXPECT_EQ(get(kBuf, 3), "xyz");
  EXPECT_EQ(var("irq_count"), 3u);
  EXPECT_EQ(status(), 2u);
}

// Whole service (no request) once started with command 01, for every data
// size and source direction: what lands in memory and where the current
// registers end.
TEST_F(BdmaProg, WholeServiceMovesEachDataSizeInEachDirection) {
  const uint8_t pattern[16] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                               0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f};
  const struct {
    uint32_t size, dir;          // rBDISRC [31:30], [29:28]
    uint32_t from;               // initial source offset in the pattern
    std::vector<uint8_t> want;   // the 8 bytes written from kBuf2 on
    uint32_t src_moved;          // how far the current source has moved
  } cases[] = {
      {0, 1, 0, {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17}, 8},
      {1, 1, 0, {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17}, 8},
      {2, 1, 0, {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17}, 8},
      {0, 2, 7, {0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11, 0x10}, (uint32_t)-8},
      {1, 2, 6, {0x16, 0x17, 0x14, 0x15, 0x12, 0x13, 0x10, 0x11}, (uint32_t)-8},
      {2, 2, 4, {0x14, 0x15, 0x16, 0x17, 0x10, 0x11, 0x12, 0x13}, (uint32_t)-8},
      {0, 3, 3, {0x13, 0x13, 0x13, 0x13, 0x13, 0x13, 0x13, 0x13}, 0},
      {2, 3, 8, {0x18, 0x19, 0x1a, 0x1b, 0x18, 0x19, 0x1a, 0x1b}, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size) + " dir " + std::to_string(c.dir));
    boot();
    for (int i = 0; i < 16; i++) h.write8(kBuf + i, pattern[i]);
    for (int i = 0; i < 12; i++) h.write8(kBuf2 + i, 0);
    channel0((c.size << 30) | (c.dir << 28) | (kBuf + c.from), 0x50000000 | kBuf2, 0x24100000 | 8);
    EXPECT_EQ(status(), 1u);
    h.run_ms(0.01);
    EXPECT_EQ(h.read8(kBuf2), 0) << "waits for the start command";
    poke(rBDCON0, 1);
    h.run_ms(0.05);
    auto got = h.read_block(kBuf2, 8);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(h.read8(kBuf2 + 8), 0) << "nothing past the count";
    EXPECT_EQ(status(), 2u);
    EXPECT_EQ(peek(rBDCSRC0), (kBuf + c.from + c.src_moved) & 0x0fffffff);
    EXPECT_EQ(peek(rBDCDES0), (kBuf2 + 8) & 0x0fffffff);
  }
}

// Pause holds the channel, start resumes it, cancel ends it.
TEST_F(BdmaProg, PauseStartAndCancelCommands) {
  put(kBuf, "0123456789");
  uart0(0x48);
  channel0(kBuf | 0x10000000, kUtxh0, 10 | kUartTxCnt);
  h.run_ms(kFrameMs * 2.5);
  poke(rBDCON0, 2);                              // pause
  size_t sent = h.console().size();
  h.run_ms(kFrameMs * 5);
  EXPECT_LE(h.console().size(), sent + 2) << "only what the UART already held";
  EXPECT_EQ(status(), 1u);
  size_t paused_at = h.console().size();
  poke(rBDCON0, 1);                              // go on
  h.run_ms(kFrameMs * 2.5);
  EXPECT_GT(h.console().size(), paused_at);
  poke(rBDCON0, 3);                              // cancel
  EXPECT_EQ(status(), 0u);
  EXPECT_FALSE(h.board().chip.bdma.running(0));
  size_t cancelled_at = h.console().size();
  h.run_ms(kFrameMs * 10);
  EXPECT_LE(h.console().size(), cancelled_at + 2);
  EXPECT_NE(h.console(), "0123456789");
  EXPECT_EQ(h.console(), std::string("0123456789").substr(0, h.console().size()));
}

// Reserved encodings and sources nothing requests on are reported; a
// channel with a reserved encoding does not run.
TEST_F(BdmaProg, ReservedEncodingsAreReported) {
  const struct { uint32_t isrc, ides, icnt; const char* says; bool runs; } cases[] = {
      {0xd0000000 | kBuf, kUtxh0, 4 | kUartTxCnt, "data size 11", false},
      {0x00000000 | kBuf, kUtxh0, 4 | kUartTxCnt, "address direction 00", false},
      {0x10000000 | kBuf, 0x31d00020, 4 | kUartTxCnt, "transfer direction 00", false},
      {0x10000000 | kBuf, kUtxh0, kUartTxCnt, "count of 0", false},
      {0x10000000 | kBuf, kUtxh0, 4 | 0x80100000, "transfer mode 00", false},
      {0x10000000 | kBuf, kUtxh0, 4 | 0xc4100000, "request source SIO", true},
      {0x10000000 | kBuf, kUtxh0, 4 | 0x04100000, "request source 00", true},
      {0x10000000 | kBuf, kUtxh0, 4 | 0x84500000, "interrupt mode 01", true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.says);
    boot();
    uart0(0x240);
    channel0(c.isrc, c.ides, c.icnt);
    EXPECT_TRUE(logged(c.says));
    EXPECT_EQ(h.board().chip.bdma.running(0), c.runs);
  }
}

// A UART asks only its own channel: UART0 in the BDMA1 mode requests
// nothing, and says so.
TEST_F(BdmaProg, UartAsksOnlyTheChannelOfItsNumber) {
  put(kBuf, "ab");
  poke(rBDICNT1, 0);
  poke(rBDISRC1, kBuf | 0x10000000);
  poke(rBDIDES1, kUtxh0);
  poke(rBDICNT1, 2 | kUartTxCnt);
  uart0(0x4c);                                   // Tx mode 11: BDMA1
  h.run_ms(kFrameMs * 3);
  EXPECT_EQ(h.console(), "");
  EXPECT_TRUE(logged("serves only UART1"));
  EXPECT_TRUE(h.board().chip.bdma.running(1));
}

// The status while nothing has moved yet, in both readings: a channel
// enabled on a receiver with no data shows 01 at once, or 00 until the
// first byte arrives.
TEST_F(BdmaProg, StatusBeforeTheFirstUnitInBothReadings) {
  for (bool on_enable : {true, false}) {
    SCOPED_TRACE(on_enable ? "running from the enabling write" : "running from the first unit");
    boot();
    h.board().chip.bdma.set_variant({on_enable});
    uart0(0x2c6);
    channel0(kUrxh0, 0x90000000 | kBuf, 0x84100000 | 2);
    h.run_ms(0.5);
    EXPECT_EQ(status(), on_enable ? 1u : 0u);
    h.type("q");
    h.run_ms(kFrameMs * 1.5);
    EXPECT_EQ(status(), 1u);
    EXPECT_EQ(h.read8(kBuf), 'q');
  }
  EXPECT_TRUE(h.board().chip.bdma.read_is_pure(0x00)) << "polling rBDCON0 waits for an event";
}

// A unit that reaches nothing is reported with the address.
TEST_F(BdmaProg, UnitToAnAddressWithoutAModelIsReported) {
  channel0(0x90000000 | kBuf, 0x51000000, 0x24100000 | 4);   // destination 0x01000000: no block there
  poke(rBDCON0, 1);
  h.run_ms(0.05);
  EXPECT_EQ(status(), 2u);
  EXPECT_TRUE(logged("writes 32 bits at 0x01000000, where nothing answers"));
}

}  // namespace
