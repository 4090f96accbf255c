// Two boards on one bench: board A's UART1 cabled null-modem to board B's
// UART0, each running the test program; characters cross with their bit
// timing, nRTS holds a sender with automatic flow control, a rate mismatch
// is garbage at the receiver with the reason in its log, and the pair runs
// the same way every time.
#include "prog_fixture.h"

using namespace vb;

namespace {

struct TwoBoards : ::testing::Test {
  Harness a;
  Harness b{a, BoardOptions{}};
  void SetUp() override {
    for (Harness* x : {&a, &b}) {
      x->start(fw_image("check/progs/cpu.elf"));
    }
    a.run_ms(0.1);
    a.cable_uart(1, b, 0);
  }
  static void poke(Harness& h, uint32_t addr, uint32_t v) { h.call("poke", {addr, v}); }
  static uint32_t peek(Harness& h, uint32_t addr) { return h.call("peek", {addr}); }
  // 8N1 at 64 MHz; FIFO on, AFC as asked.
  static void line(Harness& h, int uart, uint32_t div, bool afc) {
    uint32_t o = uart ? 0x4000 : 0;
    poke(h, rUFCON0 + o, 0x7);   // FIFO on, both FIFOs reset
    poke(h, rULCON0 + o, 3);
    poke(h, rUCON0 + o, 5);
    poke(h, rUBRDIV0 + o, div);
    poke(h, rUMCON0 + o, afc ? 0x10 : 0);
  }
};

TEST_F(TwoBoards, ByteFromUart1ArrivesOnTheOtherBoardsUart0) {
  line(a, 1, 34, false);
  line(b, 0, 34, false);
  a.call("pokeb", {rUTXH1, 'Z'});
  double t0 = a.now_ms();
  b.run_ms(0.05);
  EXPECT_EQ(peek(b, rUFSTAT0) & 0xf, 0u) << "not before its stop bit";
  b.run_ms(0.2);
  EXPECT_EQ(peek(b, rUFSTAT0) & 0xf, 1u);
  EXPECT_EQ(b.call("peekb", {rURXH0}), (uint32_t)'Z');
  EXPECT_LT(a.now_ms() - t0, 0.3);
  // The cable replaced the host ends of both UARTs.
  EXPECT_EQ(a.console(1), "");
  EXPECT_EQ(b.console(0), "");
}

// 17 bytes queued on A (16 in its FIFO, one in the shifter) towards B,
// whose FIFO holds 16 and which reads nothing.  With AFC, B's nRTS goes
// high once only one entry is free and A holds the rest; without it, B
// overruns.
TEST_F(TwoBoards, FlowControlHoldsTheSenderWhileTheReceiversRtsIsHigh) {
  for (bool afc : {true, false}) {
    SCOPED_TRACE(afc ? "AFC on" : "AFC off");
    line(a, 1, 34, afc);
    line(b, 0, 34, afc);
    for (int i = 0; i < 17; i++) a.call("pokeb", {rUTXH1, (uint32_t)('a' + i)});
    b.run_ms(5);
    uint32_t st = peek(b, rUFSTAT0);
    uint32_t err = peek(b, rUERSTAT0);
    uint32_t left = (peek(a, rUFSTAT1) >> 4) & 0xf;
    if (afc) {
      EXPECT_EQ(st & 0x10f, 15u) << "B's receive FIFO has one entry free";
      EXPECT_EQ(err & 1, 0u) << "no overrun";
      EXPECT_EQ(left, 2u) << "A still holds two bytes";
      EXPECT_EQ(peek(a, rUMSTAT1) & 1, 0u) << "A sees nCTS deasserted";
      for (int i = 0; i < 4; i++) EXPECT_EQ(b.call("peekb", {rURXH0}), (uint32_t)('a' + i));
      b.run_ms(0.5);
      EXPECT_EQ((peek(a, rUFSTAT1) >> 4) & 0xf, 0u) << "released once B had room";
      EXPECT_EQ(peek(b, rUFSTAT0) & 0xf, 13u);
    } else {
      EXPECT_TRUE(st & 0x100) << "B's receive FIFO is full";
      EXPECT_EQ(err & 1, 1u) << "overrun";
      EXPECT_EQ(left, 0u);
    }
  }
}

TEST_F(TwoBoards, RateMismatchIsGarbageWithTheReasonInTheLog) {
  line(a, 1, 34, false);    // ~115200 bps
  line(b, 0, 69, false);    // ~57600 bps
  a.call("pokeb", {rUTXH1, 'U'});
  b.run_ms(0.5);
  ASSERT_EQ(peek(b, rUFSTAT0) & 0xf, 1u);
  EXPECT_NE(b.call("peekb", {rURXH0}), (uint32_t)'U');
  bool said = false;
  for (auto& l : b.log()) said |= l.find("uart0: characters arrive at") != std::string::npos;
  EXPECT_TRUE(said);
}

// The same two-board exchange twice: the same cycle counts on both boards
// and the same bytes.
TEST(TwoBoardsRun, IsDeterministic) {
  auto run = [] {
    Harness a;
    Harness b(a, BoardOptions{});
    a.start(fw_image("check/progs/cpu.elf"));
    b.start(fw_image("check/progs/cpu.elf"));
    a.run_ms(0.1);
    a.cable_uart(1, b, 0);
    TwoBoards::line(a, 1, 34, true);
    TwoBoards::line(b, 0, 34, true);
    for (int i = 0; i < 17; i++) a.call("pokeb", {rUTXH1, (uint32_t)('0' + i)});
    b.run_ms(3);
    std::string got;
    for (int i = 0; i < 8; i++) got += (char)b.call("peekb", {rURXH0});
    a.run_ms(2);
    return std::make_tuple(a.cycles(), b.cycles(), got);
  };
  auto first = run();
  EXPECT_EQ(first, run());
  EXPECT_EQ(std::get<2>(first), "01234567");
}

}  // namespace
