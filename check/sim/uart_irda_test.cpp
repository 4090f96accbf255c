// Infra-red mode of UART1 (rULCON1 bit 6) and the IrDA link of two boards:
// pulses of 3/16 of a bit time decoded by the receiver, each combination of
// the two ends' modes, the arrival time across the link, and the receiver's
// view of pulse and level lines.
#include "prog_fixture.h"
#include "sim/soc/uart.h"

using namespace vb;

namespace {

constexpr double kFrameMs = 10 * 16 * 35 / 64e6 * 1e3;   // an 8N1 character at divisor 34

// What a receiver makes of one frame, by how it reaches the receiver.
TEST(IrdaDecode, ReceiverReadsPulsesInInfraRedModeAndLevelsOtherwise) {
  const Ps bit = 8680 * 1000;   // about 115200 bps
  UartLineFormat f;
  for (int b : {0x00, 0x5a, 0xa5, 0xff, 0x01, 0x80}) {
    SCOPED_TRACE("byte " + std::to_string(b));
    UartFrame fr = make_frame((uint8_t)b, f, bit);
    // Level line, normal receiver: the byte.
    UartDecoded d = decode_frame(fr, bit, f, false);
    EXPECT_EQ(d.byte, b);
    EXPECT_FALSE(d.frame_error);
    // A transceiver's output (low pulses on a high line), infra-red
    // receiver: the byte, also a little off the rate.
    fr.code = LineCode::IrdaRx;
    for (Ps rx : {bit, bit * 102 / 100, bit * 98 / 100}) {
      d = decode_frame(fr, rx, f, true);
      EXPECT_FALSE(d.none);
      EXPECT_EQ(d.byte, b);
      EXPECT_FALSE(d.frame_error || d.parity_error || d.is_break);
    }
    // The same pulses read by a normal receiver: no start bit in the
    // middle of its first cell.
    d = decode_frame(fr, bit, f, false);
    EXPECT_TRUE(d.frame_error);
    // A level line or a transmitter's own pulses (a line idling low) give
    // an infra-red receiver no pulse at all.
    fr.code = LineCode::Nrz;
    EXPECT_TRUE(decode_frame(fr, bit, f, true).none);
    fr.code = LineCode::IrdaTx;
    EXPECT_TRUE(decode_frame(fr, bit, f, true).none);
  }
  // A pulse in the stop bit's cell is a framing error; pulses in every
  // cell are a break.
  UartFrame brk{0, 10, bit, LineCode::IrdaRx};
  UartDecoded d = decode_frame(brk, bit, f, true);
  EXPECT_TRUE(d.is_break);
  EXPECT_EQ(d.byte, 0);
}

struct IrdaBoards : ::testing::Test {
  Harness a;
  Harness b{a, BoardOptions{}};
  void SetUp() override {
    for (Harness* x : {&a, &b}) x->start(fw_image("check/progs/cpu.elf"));
    a.run_ms(0.1);
    a.link_irda(b);
  }
  static void poke(Harness& h, uint32_t addr, uint32_t v) { h.call("poke", {addr, v}); }
  static uint32_t peek(Harness& h, uint32_t addr) { return h.call("peek", {addr}); }
  // UART1 8N1 at 64 MHz, divisor 34, FIFO on; infra-red mode as asked.
  static void line(Harness& h, bool infrared) {
    poke(h, rUFCON1, 0x7);
    poke(h, rULCON1, infrared ? 0x43 : 0x03);
    poke(h, rUCON1, 5);
    poke(h, rUBRDIV1, 34);
  }
  std::string received(Harness& h) {
    std::string s;
    while (peek(h, rUFSTAT1) & 0xf) s += (char)h.call("peekb", {rURXH1});
    return s;
  }
  bool logged(Harness& h, const std::string& text) {
    for (auto& l : h.log())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

TEST_F(IrdaBoards, EveryByteCrossesBetweenTwoInfraRedUarts) {
  line(a, true);
  line(b, true);
  std::string sent;
  for (int i = 0; i < 256; i += 16) {
    for (int k = 0; k < 16; k++) {
      sent += (char)(i + k);
      a.call("pokeb", {rUTXH1, (uint32_t)(i + k)});
    }
    b.run_ms(kFrameMs * 17);
    EXPECT_EQ(peek(b, rUERSTAT1), 0u);
    std::string got = received(b);
    EXPECT_EQ(got, sent.substr(i, 16));
  }
  // And back the other way.
  for (char c : std::string("IrDA")) b.call("pokeb", {rUTXH1, (uint32_t)c});
  a.run_ms(kFrameMs * 6);
  EXPECT_EQ(received(a), "IrDA");
  // The link replaced the host ends of both UART1s.
  EXPECT_EQ(a.console(1), "");
  EXPECT_EQ(b.console(1), "");
}

// A character reaches the other board one cable latency after its last
// bit has gone out.
TEST_F(IrdaBoards, ArrivesOneLatencyAfterTheCharacterEnds) {
  line(a, true);
  line(b, true);
  a.call("pokeb", {rUTXH1, 'L'});
  double t0 = a.now_ms();
  b.run_ms(kFrameMs + Bench::kCableLatency / (double)kPsPerMs - 0.005 - (b.now_ms() - t0));
  EXPECT_EQ(peek(b, rUFSTAT1) & 0xf, 0u);
  b.run_ms(0.01);
  EXPECT_EQ(peek(b, rUFSTAT1) & 0xf, 1u);
}

// Only infra-red to infra-red carries data: a normal receiver reads the
// pulses as garbage, an infra-red receiver finds no pulses in a normal
// transmitter's light (its LED lit while TxD idles high).
TEST_F(IrdaBoards, BothEndsMustBeInInfraRedMode) {
  const struct { bool tx_ir, rx_ir; const char* says; } cases[] = {
      {true, false, nullptr},
      {false, true, "no data crosses"},
      {false, false, "no data crosses"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.tx_ir ? "infra-red" : "normal") + " to " + (c.rx_ir ? "infra-red" : "normal"));
    for (Harness* x : {&a, &b}) x->board().reset();
    a.run_ms(0.1);
    line(a, c.tx_ir);
    line(b, c.rx_ir);
    for (char ch : std::string("ok")) a.call("pokeb", {rUTXH1, (uint32_t)ch});
    b.run_ms(kFrameMs * 3);
    std::string got = received(b);
    EXPECT_NE(got, "ok");
    if (c.rx_ir) EXPECT_EQ(got, "") << "nothing received";
    else EXPECT_NE(peek(b, rUERSTAT1), 0u) << "frame errors";
    if (c.says) EXPECT_TRUE(logged(a, c.says));
    if (c.rx_ir) EXPECT_TRUE(logged(b, "nothing on RxD looks like IrDA pulses"));
  }
}

// In infra-red mode a terminal on a plain serial line reads garbage, and
// what it types reaches no infra-red receiver; loop-back still works.
TEST(IrdaBoard, PlainLineAndLoopBackInInfraRedMode) {
  Harness h;
  h.start(fw_image("check/progs/cpu.elf"));
  h.run_ms(0.1);
  auto poke = [&](uint32_t a, uint32_t v) { h.call("poke", {a, v}); };
  poke(rUFCON1, 0x7);
  poke(rULCON1, 0x43);
  poke(rUCON1, 5);
  poke(rUBRDIV1, 34);
  h.call("pokeb", {rUTXH1, 'T'});
  h.run_ms(kFrameMs * 2);
  EXPECT_NE(h.console(1), "T");
  h.type("t", 1, false);
  h.run_ms(kFrameMs * 2);
  EXPECT_EQ(h.call("peek", {rUFSTAT1}) & 0xf, 0u);
  poke(rUCON1, 5 | 0x20);   // loop-back
  h.call("pokeb", {rUTXH1, 'B'});
  h.run_ms(kFrameMs * 2);
  EXPECT_EQ(h.call("peekb", {rURXH1}), (uint32_t)'B');
}

}  // namespace
