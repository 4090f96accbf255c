// Automatic flow control between two boards (A's UART1 cabled to B's UART0,
// nRTS/nCTS crossed) without FIFOs: the receiver's nRTS follows its
// holding register, the sender holds its next byte while nCTS is
// deasserted, and rUMSTAT shows nCTS and its changes; with AFC off nRTS is
// rUMCON[0].
#include "prog_fixture.h"

using namespace vb;

namespace {

constexpr double kFrameMs = 10 * 16 * 35 / 64e6 * 1e3;   // an 8N1 character at divisor 34
constexpr double kLatencyMs = (double)Bench::kCableLatency / kPsPerMs;

struct AfcBoards : ::testing::Test {
  Harness a;
  Harness b{a, BoardOptions{}};
  void SetUp() override {
    for (Harness* x : {&a, &b}) x->start(fw_image("check/progs/cpu.elf"));
    a.run_ms(0.1);
    a.cable_uart(1, b, 0);
  }
  static void poke(Harness& h, uint32_t addr, uint32_t v) { h.call("poke", {addr, v}); }
  static uint32_t peek(Harness& h, uint32_t addr) { return h.call("peek", {addr}); }
  // 8N1 at 64 MHz, FIFO off, rUMCON as given.
  static void line(Harness& h, int uart, uint32_t umcon) {
    uint32_t o = uart ? 0x4000 : 0;
    poke(h, rUFCON0 + o, 0);
    poke(h, rULCON0 + o, 3);
    poke(h, rUCON0 + o, 5);
    poke(h, rUBRDIV0 + o, 34);
    poke(h, rUMCON0 + o, umcon);
  }
};

TEST_F(AfcBoards, HoldingRegisterFullHoldsTheSender) {
  line(a, 1, 0x10);
  line(b, 0, 0x10);
  for (char c : std::string("13")) a.call("pokeb", {rUTXH1, (uint32_t)c});   // '1' to the shifter, '3' waits
  b.run_ms(kFrameMs * 4);
  EXPECT_EQ(peek(b, rUERSTAT0), 0u) << "no overrun";
  EXPECT_EQ(peek(a, rUTRSTAT1) & 2, 0u) << "A still holds a byte";
  EXPECT_EQ(peek(a, rUMSTAT1) & 0x11, 0x10u) << "A sees nCTS deasserted, and the change";
  EXPECT_EQ(peek(a, rUMSTAT1) & 0x10, 0u) << "the change bit clears on the read";
  EXPECT_EQ(b.call("peekb", {rURXH0}), (uint32_t)'1');
  b.run_ms(kLatencyMs + kFrameMs * 1.2);
  EXPECT_EQ(b.call("peekb", {rURXH0}), (uint32_t)'3') << "released once B had read";
  EXPECT_EQ(peek(a, rUTRSTAT1) & 6, 6u);
  EXPECT_EQ(peek(a, rUMSTAT1) & 1, 1u);
}

TEST_F(AfcBoards, WithoutAfcNrtsIsTheControlBit) {
  line(a, 1, 0);
  for (uint32_t umcon : {0x0u, 0x1u, 0x0u}) {
    line(b, 0, umcon);
    a.run_ms(kLatencyMs * 2);
    EXPECT_EQ(peek(a, rUMSTAT1) & 1, umcon) << "rUMCON0 " << umcon;
  }
  // The sender without AFC ignores nCTS: both bytes go, the second overruns.
  a.call("pokeb", {rUTXH1, 'x'});
  a.call("pokeb", {rUTXH1, 'y'});
  b.run_ms(kFrameMs * 3);
  EXPECT_EQ(peek(b, rUERSTAT0) & 1, 1u);
}

}  // namespace
