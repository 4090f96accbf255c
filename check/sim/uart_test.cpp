// UART model through its registers (from the test program's CPU) and its
// host end: character timing, FIFO counts, overrun, rate mismatch.
#include "prog_fixture.h"

using namespace vb;

namespace {

struct UartProg : CpuProgram {
  void SetUp() override {
    boot();
    h.clear_console();
  }
  // 8N1 at the reset clock (64 MHz): divisor 34 is 114286 bps, 0.8 % slow.
  void init(uint32_t ubrdiv = 34, uint32_t ufcon = 0) {
    poke(rUFCON0, ufcon);
    poke(rULCON0, 3);
    poke(rUCON0, 5);
    poke(rUBRDIV0, ubrdiv);
  }
};

TEST_F(UartProg, CharacterArrivesTenBitTimesAfterTheWrite) {
  init();
  const double frame_ms = 10 * 16 * 35 / 64e6 * 1e3;  // 87.5 us
  pokeb(rUTXH0, 'A');
  double t0 = h.now_ms();
  EXPECT_EQ(peek(rUTRSTAT0) & 6, 2u);  // holding register empty, shifter busy
  h.run_ms(frame_ms - 0.005 - (h.now_ms() - t0));
  EXPECT_EQ(h.console(), "");
  h.run_ms(0.01);
  EXPECT_EQ(h.console(), "A");
  EXPECT_EQ(peek(rUTRSTAT0) & 6, 6u);  // transmitter empty
}

TEST_F(UartProg, TxFifoCountsWhatIsWaiting) {
  init(34, 1);
  for (char c : std::string("hello")) pokeb(rUTXH0, c);
  uint32_t fs = peek(rUFSTAT0);
  EXPECT_EQ((fs >> 4) & 0xf, 4u);  // one already in the shifter
  EXPECT_EQ(peek(rUTRSTAT0) & 2, 0u);
  EXPECT_TRUE(h.run_until("hello", 1));
  EXPECT_EQ((peek(rUFSTAT0) >> 4) & 0xf, 0u);
}

TEST_F(UartProg, RxFifoCountsAndDrains) {
  init(34, 1);
  h.type("abc", 0, false);
  h.run_ms(0.5);
  EXPECT_EQ(peek(rUFSTAT0) & 0xf, 3u);
  EXPECT_EQ(peek(rUTRSTAT0) & 1, 1u);
  EXPECT_EQ(peekb(rURXH0), (uint32_t)'a');
  EXPECT_EQ(peekb(rURXH0), (uint32_t)'b');
  EXPECT_EQ(peek(rUFSTAT0) & 0xf, 1u);
  EXPECT_EQ(peekb(rURXH0), (uint32_t)'c');
  EXPECT_EQ(peek(rUTRSTAT0) & 1, 0u);
}

TEST_F(UartProg, SecondByteOverrunsTheHoldingRegister) {
  init();
  h.type("xy", 0, false);  // back to back, nobody reads
  h.run_ms(0.5);
  EXPECT_EQ(peek(rUERSTAT0) & 1, 1u);  // overrun
  EXPECT_EQ(peek(rUERSTAT0), 0u);      // cleared by the read
  EXPECT_EQ(peekb(rURXH0), (uint32_t)'y');
}

TEST_F(UartProg, PacedTypingWaitsForTheReceiver) {
  init();
  h.type("xy");
  h.run_ms(0.5);
  EXPECT_EQ(peekb(rURXH0), (uint32_t)'x');
  h.run_ms(0.5);
  EXPECT_EQ(peek(rUERSTAT0), 0u);
  EXPECT_EQ(peekb(rURXH0), (uint32_t)'y');
}

TEST_F(UartProg, WrongDivisorIsGarbageAtTheHostEnd) {
  // The divisor for 9600 bps at 64 MHz, while the host listens at 115200.
  init(416);
  pokeb(rUTXH0, 'U');
  h.run_ms(2);
  ASSERT_EQ(h.console().size(), 1u);
  EXPECT_NE(h.console()[0], 'U');
  bool said = false;
  for (auto& l : h.log()) said |= l.find("garbage") != std::string::npos;
  EXPECT_TRUE(said);
  // And what the host types arrives wrong (or with a framing error).
  h.type("A", 0, false);
  h.run_ms(2);
  uint32_t err = peek(rUERSTAT0);
  uint32_t got = peekb(rURXH0);
  EXPECT_TRUE(err != 0 || got != 'A') << "err " << err << " byte " << got;
}

// The receiver's rate is judged again when the board's own rate changes
// (its divisor, or MCLK in SLOW mode), not only the far end's: a key typed
// in SLOW mode is garbage, and the log says why.
TEST_F(UartProg, RateMismatchIsWarnedWhenTheBoardsRateChanges) {
  const struct { const char* what; uint32_t reg, value; } cases[] = {
      {"divisor for 9600 bps", rUBRDIV0, 416},
      {"SLOW mode, MCLK 1 MHz", rCLKSLOW, 0x15},
  };
  for (auto& c : cases) {
    SetUp();
    init();
    size_t from = h.log().size();
    auto warnings = [&] {
      int n = 0;
      for (size_t i = from; i < h.log().size(); i++) n += h.log()[i].find("while the receiver runs at") != std::string::npos;
      return n;
    };
    h.type("a");
    h.run_ms(0.5);
    EXPECT_EQ(peekb(rURXH0), (uint32_t)'a') << c.what;
    EXPECT_EQ(warnings(), 0) << c.what;
    poke(c.reg, c.value);
    h.type("b", 0, false);
    h.run_ms(20);
    EXPECT_EQ(warnings(), 1) << c.what;
    // Once per change: the next character adds nothing.
    h.type("c", 0, false);
    h.run_ms(20);
    EXPECT_EQ(warnings(), 1) << c.what;
  }
}

TEST_F(UartProg, RateWithinToleranceDecodesCleanly) {
  // 2.9 % fast: still inside what a receiver tolerates.
  const struct { uint32_t div; bool clean; } cases[] = {{34, true}, {33, true}, {31, false}};
  for (auto& c : cases) {
    SetUp();
    init(c.div);
    for (char ch : std::string("Zz09")) pokeb(rUTXH0, ch), h.run_ms(0.3);
    EXPECT_EQ(h.console() == "Zz09", c.clean) << "UBRDIV " << c.div << ": " << h.console();
  }
}

TEST_F(UartProg, TransmitterDisabledSendsNothingAndSaysSo) {
  init();
  poke(rUCON0, 1);  // Tx mode 00
  pokeb(rUTXH0, 'Q');
  h.run_ms(1);
  EXPECT_EQ(h.console(), "");
  bool said = false;
  for (auto& l : h.log()) said |= l.find("transmitter disabled") != std::string::npos;
  EXPECT_TRUE(said);
}

TEST_F(UartProg, LevelTxInterruptFollowsTheHoldingRegister) {
  init();
  poke(rUCON0, 5 | 0x200);  // level-type Tx interrupt
  EXPECT_TRUE(peek(rINTPND) & BIT_UTXD0);
  pokeb(rUTXH0, 'a');
  poke(rI_ISPC, BIT_UTXD0);
  // Still pending: the holding register emptied into the shifter at once.
  EXPECT_TRUE(peek(rINTPND) & BIT_UTXD0);
}

TEST_F(UartProg, LoopBackFeedsTheReceiver) {
  init();
  poke(rUCON0, 5 | 0x20);
  pokeb(rUTXH0, 'L');
  h.run_ms(0.2);
  EXPECT_EQ(h.console(), "");
  EXPECT_EQ(peekb(rURXH0), (uint32_t)'L');
}

}  // namespace

// INT_UERR01 is shared by both UARTs' error lines: it requests while either
// does, and pends again after a clear while one still does.
TEST_F(UartProg, SharedErrorSourceIsTheOrOfBothUarts) {
  auto& chip = h.board().chip;
  auto pending = [&] { return (peek(rINTPND) & BIT_UERR01) != 0; };
  auto clear = [&] { poke(rI_ISPC, BIT_UERR01); };
  EXPECT_FALSE(pending());
  chip.uart0.irq_err.set(true);
  EXPECT_TRUE(pending());
  chip.uart1.irq_err.set(true);
  chip.uart0.irq_err.set(false);
  clear();
  EXPECT_TRUE(pending()) << "UART1 still requests";
  chip.uart1.irq_err.set(false);
  clear();
  EXPECT_FALSE(pending());
}

// A reset while typed bytes are queued: the byte in flight is lost with the
// receiver's reset, the rest is still sent, and typing goes on afterwards.
TEST_F(UartProg, TypingGoesOnAfterABoardResetWithInputQueued) {
  init();
  h.type("abcdef");             // paced: waits for the board to read each byte
  h.run_ms(0.5);
  EXPECT_EQ(peek(rUTRSTAT0) & 1, 1u) << "'a' waits in the receiver";
  EXPECT_TRUE(h.input_pending());
  boot();                       // board reset, the program starts again
  init();
  std::string after;
  for (int i = 0; i < 50 && (h.input_pending() || (peek(rUTRSTAT0) & 1)); i++) {
    h.run_ms(0.2);
    if (peek(rUTRSTAT0) & 1) after += (char)peekb(rURXH0);
  }
  EXPECT_FALSE(h.input_pending()) << "the queue went out after the reset";
  // What reached the receiver once it was on again: the end of the queue.
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(std::string("bcdef").substr(5 - after.size()), after);
  h.type("xy");
  h.run_ms(0.2);
  EXPECT_EQ(peekb(rURXH0), (uint32_t)'x');
  h.run_ms(0.2);
  EXPECT_EQ(peekb(rURXH0), (uint32_t)'y');
}
