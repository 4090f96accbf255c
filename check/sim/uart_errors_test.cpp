// Receive errors made on the line by the host end (parity, frame, break,
// overrun) as the UART reports them: rUERSTAT0 bits, cleared by the read,
// and the error interrupt while enabled; with the FIFO on an error shows
// when its byte is the next to be read.
#include "prog_fixture.h"

using namespace vb;
using Fault = UartHost::Fault;

namespace {

constexpr double kFrameMs = 11 * 16 * 35 / 64e6 * 1e3;   // an 8E1 character at divisor 34

struct UartErrors : CpuProgram {
  void SetUp() override {
    boot();
    h.clear_console();
  }
  // 8E1 on both ends (parity faults need a parity bit), FIFO as asked,
  // receive by interrupt/polling with the error interrupt as asked.
  void init(bool error_int, uint32_t ufcon = 0) {
    UartLineFormat f;
    f.parity = 5;
    h.uart_host(0).set_format(f);
    poke(rUFCON0, ufcon);
    poke(rULCON0, 0x2b);
    poke(rUCON0, error_int ? 0x45 : 0x05);
    poke(rUBRDIV0, 34);
  }
  bool error_pending() { return peek(rINTPND) & BIT_UERR01; }
};

TEST_F(UartErrors, EachFaultSetsItsStatusBitAndTheErrorInterrupt) {
  const struct {
    const char* name;
    std::string before;    // sent sound and unpaced first (nobody reads)
    Fault fault;
    uint8_t byte;
    uint32_t status;
    int read;              // the byte then in the holding register (-1: any)
  } cases[] = {
      {"parity", "", Fault::Parity, 'p', 0x2, 'p'},
      {"frame", "", Fault::Frame, 'A', 0x4, 'A'},
      {"break", "", Fault::Break, 0, 0x8, 0},
      {"overrun", "x", Fault::Overrun, 'y', 0x1, 'y'},
      {"overrun and parity", "x", Fault::Parity, 'z', 0x3, 'z'},
  };
  for (auto& c : cases) {
    for (bool error_int : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (error_int ? ", error interrupt on" : ", error interrupt off"));
      SetUp();
      init(error_int);
      if (!c.before.empty()) h.type(c.before, 0, false);
      h.uart_host(0).send_fault(c.fault, c.byte);
      h.run_ms(kFrameMs * 4);
      EXPECT_EQ(error_pending(), error_int);
      EXPECT_EQ(h.peek_reg(rUERSTAT0), c.status);
      if (c.read >= 0) EXPECT_EQ(h.peek_reg(rURXH0), (uint32_t)c.read);
      EXPECT_EQ(peek(rUERSTAT0), c.status) << "the firmware's read";
      EXPECT_EQ(peek(rUERSTAT0), 0u) << "cleared by the read";
      poke(rI_ISPC, BIT_UERR01);
      EXPECT_FALSE(error_pending()) << "the request went with the status";
    }
  }
}

TEST_F(UartErrors, SoundCharactersSetNoStatus) {
  init(true);
  h.type("ok", 0, true);
  h.run_ms(kFrameMs * 1.5);
  EXPECT_EQ(peekb(rURXH0), (uint32_t)'o');
  h.run_ms(kFrameMs * 1.5);
  EXPECT_EQ(peekb(rURXH0), (uint32_t)'k');
  EXPECT_EQ(peek(rUERSTAT0), 0u);
  EXPECT_FALSE(error_pending());
}

// With the FIFO on, a framing error waits behind the bytes before it and
// shows once they are read; an overrun (a 17th byte) shows at once.
TEST_F(UartErrors, FifoErrorShowsWhenItsByteIsNext) {
  init(true, 0x1);
  h.type("ab", 0, false);
  h.uart_host(0).send_fault(Fault::Frame, 'c');
  h.type("d", 0, false);
  h.run_ms(kFrameMs * 5);
  EXPECT_EQ(peek(rUFSTAT0) & 0xf, 4u);
  EXPECT_EQ(h.peek_reg(rUERSTAT0), 0u);
  EXPECT_FALSE(error_pending());
  EXPECT_EQ(peekb(rURXH0), (uint32_t)'a');
  EXPECT_EQ(h.peek_reg(rUERSTAT0), 0u);
  EXPECT_EQ(peekb(rURXH0), (uint32_t)'b');
  EXPECT_EQ(h.peek_reg(rUERSTAT0), 0x4u) << "'c' is next";
  EXPECT_TRUE(error_pending());
  EXPECT_EQ(peekb(rURXH0), (uint32_t)'c');
  EXPECT_EQ(peek(rUERSTAT0), 0x4u);
  EXPECT_EQ(peekb(rURXH0), (uint32_t)'d');
  EXPECT_EQ(peek(rUERSTAT0), 0u);

  SetUp();
  init(true, 0x1);
  h.type(std::string(16, 'f'), 0, false);
  h.uart_host(0).send_fault(Fault::Overrun, 'o');
  h.run_ms(kFrameMs * 18);
  EXPECT_EQ(peek(rUFSTAT0) & 0x100, 0x100u) << "full";
  EXPECT_EQ(peek(rUERSTAT0), 0x1u);
}

// The other reading of the error interrupt: a pulse per error, so the
// source can be cleared before the status is read, and each error requests
// once.
TEST_F(UartErrors, PulseReadingRequestsOncePerError) {
  h.board().chip.uart0.set_variant({true, false});
  init(true);
  h.uart_host(0).send_fault(Fault::Frame, 'a');
  h.run_ms(kFrameMs * 1.5);
  EXPECT_TRUE(error_pending());
  poke(rI_ISPC, BIT_UERR01);
  EXPECT_FALSE(error_pending()) << "cleared with the status still set";
  EXPECT_EQ(h.peek_reg(rUERSTAT0), 0x4u);
  EXPECT_EQ(peekb(rURXH0), (uint32_t)'a');
  h.uart_host(0).send_fault(Fault::Break);
  h.run_ms(kFrameMs * 2.5);
  EXPECT_TRUE(error_pending()) << "a second error requests again";
  EXPECT_EQ(peek(rUERSTAT0), 0xcu) << "both, as nothing read the first";
}

TEST_F(UartErrors, ParityFaultNeedsAParityBitOnTheHostEnd) {
  EXPECT_THROW(h.uart_host(0).send_fault(Fault::Parity, 'q'), std::logic_error);
}

}  // namespace
