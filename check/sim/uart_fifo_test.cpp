// UART FIFO mode: the receive and transmit trigger levels as rUFCON0
// encodes them, the receive time-out, the reset bits, and what rUFSTAT0
// counts with the FIFO off in both readings of the chip.
#include "prog_fixture.h"

using namespace vb;

namespace {

constexpr double kFrameMs = 10 * 16 * 35 / 64e6 * 1e3;   // an 8N1 character at divisor 34

struct UartFifo : CpuProgram {
  void SetUp() override {
    boot();
    h.clear_console();
  }
  void init(uint32_t ufcon, uint32_t ucon) {
    poke(rUFCON0, ufcon);
    poke(rULCON0, 3);
    poke(rUCON0, ucon);
    poke(rUBRDIV0, 34);
  }
  bool pending(uint32_t bit) { return peek(rINTPND) & bit; }
};

// Receive trigger (rUFCON[5:4]: 00 4, 01 8, 10 12, 11 16 bytes), pulse
// interrupt: nothing until the count reaches the level.
TEST_F(UartFifo, ReceiveInterruptAtTheTriggerLevel) {
  const struct { uint32_t code, level; } cases[] = {{0, 4}, {1, 8}, {2, 12}, {3, 16}};
  for (auto& c : cases) {
    SCOPED_TRACE("trigger code " + std::to_string(c.code));
    SetUp();
    init(0x1 | (c.code << 4), 0x01);   // Rx by interrupt, pulse type, no time-out
    h.type(std::string(c.level - 1, 'r'), 0, false);
    h.run_ms(kFrameMs * (c.level + 1));
    EXPECT_FALSE(pending(BIT_URXD0)) << (c.level - 1) << " bytes";
    h.type("R", 0, false);
    h.run_ms(kFrameMs * 1.5);
    EXPECT_TRUE(pending(BIT_URXD0)) << c.level << " bytes";
    EXPECT_EQ(peek(rUFSTAT0) & 0xf, c.level == 16 ? 15u : c.level);
  }
}

// Transmit trigger (rUFCON[7:6]: 00 empty, 01 4, 10 8, 11 12 bytes), level
// interrupt: requested once the FIFO has drained to the level.
TEST_F(UartFifo, TransmitInterruptAtTheTriggerLevel) {
  const struct { uint32_t code, level; } cases[] = {{0, 0}, {1, 4}, {2, 8}, {3, 12}};
  for (auto& c : cases) {
    SCOPED_TRACE("trigger code " + std::to_string(c.code));
    SetUp();
    init(0x1 | (c.code << 6), 0x04 | 0x200);   // Tx by interrupt, level type
    for (int i = 0; i < 16; i++) pokeb(rUTXH0, 'a' + i);   // one goes to the shifter at once
    poke(rI_ISPC, BIT_UTXD0);
    EXPECT_FALSE(pending(BIT_UTXD0));
    double t0 = h.now_ms();
    // 15 wait; the count drops by one at the end of each character.
    h.run_ms(kFrameMs * (15 - c.level - 0.5) - (h.now_ms() - t0));
    EXPECT_FALSE(pending(BIT_UTXD0)) << ((peek(rUFSTAT0) >> 4) & 0xf) << " waiting";
    h.run_ms(kFrameMs);
    EXPECT_TRUE(pending(BIT_UTXD0)) << ((peek(rUFSTAT0) >> 4) & 0xf) << " waiting";
  }
}

// Receive time-out (rUCON[7]): data below the trigger raises the receive
// interrupt after three character times without a new byte; without the
// time-out bit it waits for the trigger.
TEST_F(UartFifo, TimeOutRaisesTheReceiveInterruptBelowTheTrigger) {
  for (bool timeout : {true, false}) {
    SCOPED_TRACE(timeout ? "time-out on" : "time-out off");
    SetUp();
    init(0x1 | (1 << 4), 0x01 | (timeout ? 0x80 : 0));   // trigger 8
    h.type("ab", 0, false);
    h.run_ms(kFrameMs * 2 + 0.01);
    double arrived = h.now_ms();
    h.run_ms(kFrameMs * 2.8);
    EXPECT_FALSE(pending(BIT_URXD0)) << "not before three character times";
    h.run_ms(kFrameMs * 0.4);
    EXPECT_EQ(pending(BIT_URXD0), timeout) << "at " << h.now_ms() - arrived << " ms";
    EXPECT_EQ(peek(rUFSTAT0) & 0xf, 2u);
  }
}

// The reset bits empty their FIFO and read back as 0.
TEST_F(UartFifo, ResetBitsEmptyTheFifosAndClearThemselves) {
  init(0x1, 0x05);
  h.type("xyz", 0, false);
  h.run_ms(kFrameMs * 4);
  ASSERT_EQ(peek(rUFSTAT0) & 0xf, 3u);
  poke(rUFCON0, 0x1 | 0x2);
  EXPECT_EQ(peek(rUFSTAT0) & 0xf, 0u);
  EXPECT_EQ(peek(rUFCON0), 0x1u);
  for (int i = 0; i < 6; i++) pokeb(rUTXH0, '0' + i);
  EXPECT_EQ((peek(rUFSTAT0) >> 4) & 0xf, 5u);
  poke(rUFCON0, 0x1 | 0x4);
  EXPECT_EQ((peek(rUFSTAT0) >> 4) & 0xf, 0u);
  EXPECT_EQ(peek(rUFCON0), 0x1u);
  h.run_ms(kFrameMs * 3);
  EXPECT_EQ(h.console(), "0") << "only the byte already in the shifter";
}

// FIFO off: rUFSTAT0's counts show the holding registers (a byte waiting
// reads as 1) in one reading of the chip and stay 0 in the other.
TEST_F(UartFifo, CountsWithTheFifoOffInBothReadings) {
  for (bool holding : {true, false}) {
    SCOPED_TRACE(holding ? "counts the holding registers" : "counts read 0");
    SetUp();
    h.board().chip.uart0.set_variant({holding});
    init(0x0, 0x05);
    EXPECT_EQ(peek(rUFSTAT0), 0u) << "both empty";
    h.type("k", 0, false);
    h.run_ms(kFrameMs * 1.5);
    EXPECT_EQ(peek(rUFSTAT0), holding ? 0x01u : 0u) << "a received byte waits";
    pokeb(rUTXH0, 'm');
    pokeb(rUTXH0, 'n');   // behind 'm' in the shifter
    EXPECT_EQ(peek(rUFSTAT0), holding ? 0x11u : 0u) << "and one to send";
    EXPECT_EQ(peekb(rURXH0), (uint32_t)'k');
    h.run_ms(kFrameMs * 3);
    EXPECT_EQ(peek(rUFSTAT0), 0u);
    EXPECT_EQ(h.console(), "mn");
  }
}

}  // namespace
