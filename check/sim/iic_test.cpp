// The IIC controller as bus master with the board's AT24C01A on the bus:
// byte timing and the interrupt per byte, the pending flag that holds the
// bus, START/repeated START/STOP, the EEPROM's byte and page writes, its
// write cycle and acknowledge polling, random, current-address and
// sequential reads; an EEPROM left off the board, pins in another
// function, the clock gate, and the two readings of the address R/W bit.
#include <vector>

#include "prog_fixture.h"

using namespace vb;

namespace {

constexpr uint32_t kAckOn = 0xaf, kAckOff = 0x2f;   // ACK, MCLK/16, interrupt, prescaler 15
constexpr uint32_t kTxStart = 0xf0, kRxStart = 0xb0, kTxStop = 0xd0, kRxStop = 0x90;

// The controller driven from the test the way the test console's routines
// drive it, waiting for the pending flag instead of the interrupt.
struct IicMaster {
  Harness& h;
  Board& b() { return h.board(); }
  void wr(uint32_t a, uint32_t v) { b().bus.mmio_write(a, 4, v); }
  uint32_t rd(uint32_t a) { return b().bus.mmio_read(a, 4); }
  void init(uint32_t con = kAckOn) {
    wr(rPCONF, 0xa);        // PF0 IICSCL, PF1 IICSDA
    wr(rIICCON, con);
    wr(rIICADD, 0x10);
    wr(rIICSTAT, 0x10);
  }
  // Runs until the pending flag is set; the time it took in us (-1: never).
  double wait(double max_ms = 2) {
    Ps t0 = b().now();
    h.bench().run_until(t0 + (Ps)(max_ms * kPsPerMs), [&] { return b().chip.iic.pending(); });
    return b().chip.iic.pending() ? (double)(b().now() - t0) / kPsPerUs : -1;
  }
  bool acked() { return (rd(rIICSTAT) & 1) == 0; }
  bool start(uint8_t addr, uint32_t stat = kTxStart) {
    wr(rIICDS, addr);
    wr(rIICSTAT, stat);
    EXPECT_GT(wait(), 0) << "no pending flag after the address";
    return acked();
  }
  // A repeated START while the bus is held.
  bool restart(uint8_t addr, uint32_t stat) {
    wr(rIICDS, addr);
    wr(rIICSTAT, stat);
    wr(rIICCON, kAckOn);
    EXPECT_GT(wait(), 0);
    return acked();
  }
  bool send(uint8_t byte) {
    wr(rIICDS, byte);
    wr(rIICCON, kAckOn);
    EXPECT_GT(wait(), 0);
    return acked();
  }
  uint8_t receive(bool ack) {
    wr(rIICCON, ack ? kAckOn : kAckOff);
    EXPECT_GT(wait(), 0);
    return (uint8_t)rd(rIICDS);
  }
  void stop(uint32_t stat = kTxStop) {
    wr(rIICSTAT, stat);
    wr(rIICCON, kAckOn);
    h.run_ms(0.1);
    EXPECT_EQ(rd(rIICSTAT) & 0x20, 0u) << "bus free after the STOP";
  }
  // Byte write, then the acknowledge poll; returns the attempts answered with a NACK.
  int write_byte(uint8_t addr, uint8_t data) {
    EXPECT_TRUE(start(0xa0));
    EXPECT_TRUE(send(addr));
    EXPECT_TRUE(send(data));
    stop();
    int nacks = 0;
    if (!start(0xa0))
      for (nacks = 1; !restart(0xa0, kTxStart) && nacks < 1000; nacks++) {
      }
    stop();
    return nacks;
  }
  uint8_t random_read(uint8_t addr) {
    EXPECT_TRUE(start(0xa0));
    EXPECT_TRUE(send(addr));
    EXPECT_TRUE(restart(0xa0, kRxStart)) << "the read address";
    uint8_t v = receive(false);
    stop(kRxStop);
    return v;
  }
};

struct IicProg : CpuProgram {
  IicMaster m{h};
  At24c01& eeprom() { return h.board().eeprom; }
  void SetUp() override {
    CpuProgram::SetUp();
    m.init();
  }
  bool logged(const std::string& text) {
    for (auto& l : h.log())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

TEST_F(IicProg, ByteWriteEndsInAWriteCycleThatTheAcknowledgePollWaitsOut) {
  EXPECT_EQ(eeprom().memory()[0x23], 0xff) << "erased";
  Ps t0 = h.board().now();
  m.write_byte(0x23, 0x5a);
  EXPECT_EQ(eeprom().memory()[0x23], 0x5a);
  EXPECT_EQ(eeprom().writes(), 1u);
  // 5 ms of write cycle, one attempt every 40 us (START and address byte
  // at 250 kHz): about 125 unanswered.
  EXPECT_NEAR((double)eeprom().nacked_polls(), 5000 / 40.0, 3);
  EXPECT_NEAR((double)(h.board().now() - t0) / kPsPerMs, 5.2, 0.15);
  EXPECT_EQ(m.random_read(0x23), 0x5a);
  EXPECT_EQ(m.random_read(0x24), 0xff);
  EXPECT_TRUE(h.unhandled().empty());
}

TEST_F(IicProg, EveryByteTakesNineSclPeriodsAndRaisesTheInterrupt) {
  // 64 MHz: SCL = MCLK / 16 / (prescaler + 1), or MCLK / 512 / (prescaler + 1).
  const struct { uint32_t con; double period_us; bool irq; } cases[] = {
      {0xaf, 4.0, true}, {0xa0, 0.25, true}, {0xe1, 16.0, true}, {0x8f, 4.0, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "rIICCON 0x" << std::hex << c.con);
    boot();
    m.init(c.con);
    m.wr(rIICDS, 0xa0);
    m.wr(rIICSTAT, kTxStart);
    EXPECT_NEAR(m.wait(), 10 * c.period_us, 0.01) << "START and the address byte";
    EXPECT_EQ((h.board().chip.intc.pending() & BIT_IIC) != 0, c.irq);
    m.wr(rI_ISPC, BIT_IIC);
    h.run_ms(1);
    EXPECT_EQ(m.rd(rIICCON) & 0x10, 0x10u) << "the bus stays held";
    EXPECT_EQ(h.board().chip.intc.pending() & BIT_IIC, 0u) << "one interrupt per byte";
    m.wr(rIICDS, 0x05);
    m.wr(rIICCON, c.con);
    EXPECT_NEAR(m.wait(), 9 * c.period_us, 0.01) << "a data byte";
    m.stop();
  }
}

TEST_F(IicProg, PageWriteWrapsInsideItsPageAndReadsRollOver) {
  EXPECT_TRUE(m.start(0xa0));
  EXPECT_TRUE(m.send(0x7c));
  for (uint8_t i = 0; i < 6; i++) EXPECT_TRUE(m.send(0x10 + i));
  m.stop();
  h.run_ms(6);
  auto& mem = eeprom().memory();
  EXPECT_EQ(mem[0x7c], 0x10);
  EXPECT_EQ(mem[0x7f], 0x13);
  EXPECT_EQ(mem[0x78], 0x14) << "back to the start of the page";
  EXPECT_EQ(mem[0x79], 0x15);
  EXPECT_EQ(mem[0x00], 0xff) << "not the next page";
  // Sequential read from 0x7e rolls over to 0x00; then a current-address
  // read goes on from there.
  mem[0x00] = 0x42;
  mem[0x01] = 0x43;
  EXPECT_TRUE(m.start(0xa0));
  EXPECT_TRUE(m.send(0x7e));
  EXPECT_TRUE(m.restart(0xa0, kRxStart));
  std::vector<uint8_t> got;
  for (int i = 0; i < 3; i++) got.push_back(m.receive(i < 2));
  m.stop(kRxStop);
  EXPECT_EQ(got, (std::vector<uint8_t>{0x12, 0x13, 0x42}));
  EXPECT_TRUE(m.start(0xa0, kRxStart));
  EXPECT_EQ(m.receive(false), 0x43);
  m.stop(kRxStop);
  EXPECT_EQ(eeprom().writes(), 1u) << "a STOP after the word address alone writes nothing";

  // Ten bytes into the 8-byte page at 0x08: the last two land on the first.
  EXPECT_TRUE(m.start(0xa0));
  EXPECT_TRUE(m.send(0x08));
  for (uint8_t i = 0; i < 10; i++) EXPECT_TRUE(m.send(0x20 + i));
  m.stop();
  h.run_ms(6);
  EXPECT_EQ(mem[0x08], 0x28);
  EXPECT_EQ(mem[0x09], 0x29);
  EXPECT_EQ(mem[0x0a], 0x22);
  EXPECT_EQ(mem[0x10], 0xff);
  EXPECT_TRUE(logged("more than 8 bytes in one page write"));
}

TEST_F(IicProg, InItsWriteCycleTheEepromAnswersNothing) {
  EXPECT_TRUE(m.start(0xa0));
  EXPECT_TRUE(m.send(0x01));
  EXPECT_TRUE(m.send(0x99));
  m.stop();
  EXPECT_TRUE(eeprom().busy());
  EXPECT_FALSE(m.start(0xa1, kRxStart)) << "a read address";
  EXPECT_EQ(m.receive(false), 0xff) << "nobody drives SDA";
  m.stop(kRxStop);
  h.run_ms(5);
  EXPECT_FALSE(eeprom().busy());
  EXPECT_EQ(m.random_read(0x01), 0x99);
}

TEST_F(IicProg, AddressesNobodyAnswersAreNotAcknowledged) {
  EXPECT_FALSE(m.start(0xa2)) << "A2-A0 are tied low: 0xa2 is nobody";
  m.stop();
  EXPECT_TRUE(m.start(0xa0));
  m.stop();

  BoardOptions opts;
  opts.eeprom = false;
  Harness bare(opts);
  bare.start(fw_image("check/progs/cpu.elf"));
  bare.run_ms(0.1);
  IicMaster b{bare};
  b.init();
  EXPECT_FALSE(b.start(0xa0)) << "no EEPROM on the board";
  EXPECT_FALSE(b.send(0x00));
  b.stop();
}

TEST_F(IicProg, PinsInAnotherFunctionReachNobody) {
  m.wr(rPCONF, 0x0);   // PF0, PF1 inputs
  EXPECT_FALSE(m.start(0xa0));
  m.stop();
  EXPECT_TRUE(logged("not in their IICSCL/IICSDA function"));
  m.wr(rPCONF, 0xa);
  EXPECT_TRUE(m.start(0xa0));
  m.stop();
}

TEST_F(IicProg, GatedClockHoldsTheByteOnTheBus) {
  m.wr(rIICDS, 0xa0);
  m.wr(rIICSTAT, kTxStart);
  h.run_ms(0.02);                                   // half-way through the address byte
  m.wr(rCLKCON, 0x7ff8 & ~(1u << 13));
  h.run_ms(1);
  EXPECT_FALSE(h.board().chip.iic.pending());
  m.wr(rCLKCON, 0x7ff8);
  EXPECT_NEAR(m.wait(), 20, 0.05) << "the other half";
  EXPECT_TRUE(m.acked());
  m.stop();
}

// A receive started with the address 0xa0: with the R/W bit from the
// mode the EEPROM is read; sent as written it is addressed for a write,
// takes the released SDA (0xff) as its word address, and the master reads
// 0xff.
TEST_F(IicProg, ReceiveAddressReadingsOfTheRwBit) {
  eeprom().memory()[0x05] = 0x3c;
  EXPECT_EQ(m.random_read(0x05), 0x3c);   // random_read writes 0xa0 for the read phase too

  h.board().chip.iic.set_address_rw(Iic::AddressRw::AsWritten);
  EXPECT_TRUE(m.start(0xa0));
  EXPECT_TRUE(m.send(0x05));
  EXPECT_TRUE(m.restart(0xa0, kRxStart));
  EXPECT_EQ(m.receive(false), 0xff);
  m.stop(kRxStop);
  EXPECT_EQ(eeprom().memory()[0x05], 0x3c);
  EXPECT_EQ(eeprom().writes(), 0u);
  EXPECT_TRUE(m.start(0xa1, kRxStart)) << "0xa1 still reads";
  EXPECT_EQ(m.receive(false), 0xff) << "from the word address 0x7f it took";
  m.stop(kRxStop);
}

}  // namespace
