// The two-board tests of UartPair's menu on two boards on one bench: the
// block of 256 bytes through automatic flow control (A's UART1 cabled to
// B's UART0, the receiver slower than the line) and over the IrDA link of
// both UART1s; a byte corrupted on the way; the baud-rate choice; a peer
// that sends fewer or more bytes than the block holds.
#include <map>
#include <string>
#include <utility>

#include "trialix_fixture.h"
#include "uart_pair_fixture.h"

namespace trialix {
namespace {

const char* const kPrompt2 = "Select the function to test?";
const char* kRates = "\r\nSelect the baud rate\r\n1)9600    2)19200    3)38400    4)57600    5)115200\r\n";

std::string counting(int from, int to) {
  std::string s;
  for (int k = from; k < to; k++) s += std::to_string(k) + ",";
  return s;
}

std::string hex(uint32_t v) {
  char b[16];
  snprintf(b, sizeof b, "0x%x", v);
  return b;
}

class Pair : public ::testing::Test {
 protected:
  vb::Harness a;                          // the sending board
  vb::Harness b{a, vb::BoardOptions{}};   // the receiving board

  void SetUp() override {
    for (vb::Harness* x : {&a, &b}) x->start(vb::fw_image(kUartPair.elf));
    for (vb::Harness* x : {&a, &b}) ASSERT_TRUE(x->run_until(kPrompt2));
    for (vb::Harness* x : {&a, &b}) seen_[{x, 0}] = x->console(0).size();
  }
  // Run until `text` shows on h's UART (after what earlier calls found
  // there); what the UART showed since, up to and including the text, is
  // appended to `log`.
  ::testing::AssertionResult expect(vb::Harness& h, int uart, const std::string& text, std::string& log,
                                    double max_ms = 5000) {
    size_t& from = seen_[{&h, uart}];
    auto r = h.run_until(text, max_ms, uart);
    size_t at = h.console(uart).find(text, from);
    size_t end = at == std::string::npos ? h.console(uart).size() : at + text.size();
    log += h.console(uart).substr(from, end - from);
    from = end;
    return r;
  }
  std::map<std::pair<vb::Harness*, int>, size_t> seen_;
  uint32_t heap(vb::Harness& h) { return h.read32(h.symbol("mallocPt")); }

  // One infrared transfer from A to B at the rate of key `rate`; what each
  // console showed from the menu choice to the menu again.
  struct Consoles { std::string a, b; };
  Consoles irda(const std::string& rate = "3") {
    Consoles c;
    b.type("4\r");
    EXPECT_TRUE(expect(b, 0, "5)115200\r\n", c.b));
    b.type(rate);
    EXPECT_TRUE(expect(b, 0, "Start Tx....\r\n", c.b));
    b.type(" ");
    EXPECT_TRUE(expect(b, 0, "Now... Rx with IrDA\r\n", c.b));
    a.type("3\r");
    EXPECT_TRUE(expect(a, 0, "5)115200\r\n", c.a));
    a.type(rate);
    EXPECT_TRUE(expect(a, 0, "press any key and...\r\n", c.a));
    a.type(" ");
    EXPECT_TRUE(expect(b, 0, kPrompt2, c.b, 5000));
    EXPECT_TRUE(expect(a, 0, "Press any key to quit!!!\r\n", c.a));
    a.type(" ");
    EXPECT_TRUE(expect(a, 0, kPrompt2, c.a));
    return c;
  }
  std::string rx_text(const std::string& result) {
    return std::string("4\r\n\r\n") + kRates + "rUBRDIV1=106\r\n[UART IrDA Rx Test]\r\n"
           "This test should be configured two boards.\r\n"
           "Press any key to start Rx and then Start Tx....\r\n"
           "Now... Rx with IrDA\r\n" + result;
  }
};

// AFC: the receiver takes 0.1 s per byte; flow control holds the sender,
// so all 256 bytes arrive, in order, without an error marker.
TEST_F(Pair, AfcBlockArrivesWhole) {
  std::string la, lb0, lb1;
  b.type("2\r");
  ASSERT_TRUE(expect(b, 0, "start Rx first.\r\n", lb0));
  EXPECT_EQ(lb0, "2\r\n\r\n[UART AFC Rx Test]\r\nThis test should be configured two boards.\r\n"
                 "Connect twisted(rx/tx, nCTS/nRTS) cable com1 to other board's com2 port.\r\n"
                 "Then, change connected cable between host and com1, host to com2.\r\n"
                 "Press any key to com2 and start Rx first.\r\n");
  a.cable_uart(1, b, 0);   // the person's cabling: A's com2 to B's com1, the terminal on B's com2
  b.type(" ", 1);
  ASSERT_TRUE(expect(b, 1, "Now... Rx with AFC\r\n", lb1));
  uint32_t tx0 = heap(a);
  a.type("1\r");
  ASSERT_TRUE(expect(a, 0, "press any key and,.\r\n", la));
  a.type(" ");
  double t0 = a.now_ms();
  ASSERT_TRUE(expect(a, 0, kPrompt2, la, 40000));
  ASSERT_TRUE(expect(b, 1, "Then, press any key.\r\n", lb1, 5000));
  EXPECT_GT(a.now_ms() - t0, 25600) << "256 bytes at the receiver's 0.1 s each";
  b.plug_host(0);          // the terminal back on B's com1
  b.type(" ");
  std::string result;
  ASSERT_TRUE(expect(b, 0, kPrompt2, result));

  EXPECT_EQ(la, "1\r\n\r\n!!!tx0=" + hex(tx0) + "\r\n[UART AFC Tx Test]\r\n"
                "This test should be configured two boards.\r\n"
                "Connect twisted(rx/tx, nCTS/nRTS) cable com2 to other board's com1 port.\r\n"
                "Start Rx first and press any key and,.\r\n"
                "Now... Tx with AFC\r\n" + counting(0, 256) + "\r\nEnd Tx, transfer data count=256\r\n" + kPairMenu);
  EXPECT_EQ(lb1, "Now... Rx with AFC\r\n" + counting(0, 256) +
                     "\r\nEnd Rx, receive data count=256\r\n"
                     "Now, change connected cable between host and com2, host to com1.\r\n"
                     "Then, press any key.\r\n");
  EXPECT_EQ(result, "AFC test is good!!\r\n" + std::string(kPairMenu));
  EXPECT_EQ(b.peek_reg(rUMCON0), 0u) << "flow control off again";
  EXPECT_EQ(a.peek_reg(rUMCON1), 0x10u) << "the sender keeps it on";
}

// IrDA at rate 3 (38400 bps, divisor 106): the block arrives whole; a
// second run shows the same on both consoles.
TEST_F(Pair, IrdaBlockArrivesWholeAndTheSameTwice) {
  a.link_irda(b);
  uint32_t tx0 = heap(a);
  Consoles first = irda();
  EXPECT_EQ(first.b, rx_text(counting(0, 256) + "\r\nEnd Rx, receive data count=256\r\nIrDA test is good!!\r\n" +
                             kPairMenu));
  EXPECT_EQ(first.a, "3\r\n\r\n!!!tx0=" + hex(tx0) + "\r\n" + kRates + "rUBRDIV1=106\r\n[UART IrDA Tx Test]\r\n"
                     "This test should be configured two boards.\r\nStart Rx first and press any key and...\r\n"
                     "Now... Tx with IrDA\r\n" + counting(0, 256) +
                     "\r\nEnd Tx, transfer data count=256\r\n\r\nTx is Done. Press any key to quit!!!\r\n" + kPairMenu);
  for (vb::Harness* x : {&a, &b}) {
    EXPECT_EQ(x->peek_reg(rUBRDIV1), 35u) << "Uart_Init at the end";
    EXPECT_EQ(x->peek_reg(rULCON1), 3u);
  }
  Consoles second = irda();
  EXPECT_EQ(second.a, first.a);
  EXPECT_EQ(second.b, first.b);
}

// A byte corrupted on the way (a data bit flipped on B's RxD): listed once
// by its index, error count 1.
TEST_F(Pair, CorruptedByteIsListedOnceWithErrorCountOne) {
  a.link_irda(b);
  vb::SerialPort& rxd = b.board().chip.uart1.port();
  auto deliver = rxd.on_frame;
  int frames = 0;
  rxd.on_frame = [&frames, deliver](const vb::SerialFrame& f) {
    vb::SerialFrame g = f;
    if (frames++ == 77) g.bits ^= 1u << 3;   // data bit 2: 77 arrives as 73
    deliver(g);
  };
  Consoles c = irda();
  rxd.on_frame = deliver;
  EXPECT_NE(c.b.find("75,76,73,78,"), std::string::npos);
  EXPECT_NE(c.b.find("\r\nEnd Rx, receive data count=256\r\ni=77\r\nIrDA test fail!! Error count=1\r\n"),
            std::string::npos)
      << c.b;
}

// The first baud-rate choice insists on one of the five rates (the
// divisor divides by the rate); a later stray key keeps the last rate.
// Tx runs alone here: its light goes nowhere.
TEST_F(Pair, FirstBaudChoiceWaitsForARateAndLaterKeepsTheLast) {
  std::string la;
  a.type("3\r");
  ASSERT_TRUE(expect(a, 0, "5)115200\r\n", la));
  a.type("x");
  ASSERT_TRUE(expect(a, 0, "5)115200\r\n", la));
  a.type("0");
  ASSERT_TRUE(expect(a, 0, "5)115200\r\n", la));
  a.type("3");
  ASSERT_TRUE(expect(a, 0, "press any key and...\r\n", la));
  EXPECT_NE(la.find(std::string(kRates) + kRates + kRates + "rUBRDIV1=106\r\n"), std::string::npos) << la;
  EXPECT_EQ(a.peek_reg(rUBRDIV1), 106u);
  a.type(" ");
  ASSERT_TRUE(expect(a, 0, "Press any key to quit!!!\r\n", la, 5000));
  a.type(" ");
  ASSERT_TRUE(expect(a, 0, kPrompt2, la));
  std::string again;
  a.type("3\r");
  ASSERT_TRUE(expect(a, 0, "5)115200\r\n", again));
  a.type("z");
  ASSERT_TRUE(expect(a, 0, "press any key and...\r\n", again));
  EXPECT_NE(again.find(std::string("5)115200\r\nrUBRDIV1=106\r\n[UART IrDA Tx Test]")), std::string::npos) << again;
}

// A peer that sends fewer than 256 bytes leaves the receiver waiting; one
// that sends more gets only 256 stored: the block's end is not passed.
// The peer is the model-test program, its UART1 in infrared mode.
TEST(PairPeer, IrdaReceiverWaitsForTheBlockAndStoresNoMore) {
  vb::Harness peer;
  vb::Harness b(peer, vb::BoardOptions{});
  peer.start(vb::fw_image("check/progs/cpu.elf"));
  b.start(vb::fw_image(kUartPair.elf));
  ASSERT_TRUE(b.run_until(kPrompt2));
  peer.link_irda(b);
  uint32_t block = b.read32(b.symbol("mallocPt"));
  fwtest::fill_words(b, block, block + 0x100 + 64, 0xeeeeeeee);
  b.type("4\r");
  ASSERT_TRUE(b.run_until("5)115200\r\n"));
  b.type("3");
  ASSERT_TRUE(b.run_until("Start Tx....\r\n"));
  b.type(" ");
  ASSERT_TRUE(b.run_until("Now... Rx with IrDA\r\n"));
  // 38400 bps at the program's 64 MHz: divisor 103 (0.2 % from the board's).
  auto poke = [&](uint32_t r, uint32_t v) { peer.call("poke", {r, v}); };
  poke(rUFCON1, 0x7);
  poke(rULCON1, 0x43);
  poke(rUCON1, 5);
  poke(rUBRDIV1, 103);
  auto send = [&](int from, int to, double gap_ms) {
    for (int k = from; k < to; k++) {
      while (((peer.call("peek", {rUFSTAT1}) >> 4) & 0xf) >= 14) peer.run_ms(0.5);
      peer.call("pokeb", {rUTXH1, (uint32_t)(k & 0xff)});
      if (gap_ms > 0) peer.run_ms(gap_ms);
    }
  };
  send(0, 200, 5);   // slower than the receiver prints
  b.run_ms(500);
  EXPECT_EQ(b.take_console().find("End Rx"), std::string::npos) << "200 of 256: still waiting";
  EXPECT_EQ(b.read32(b.symbol("rx_cnt")), 200u);
  send(200, 250, 5);
  send(250, 300, 0);  // a burst: the last of the block and more behind it in the FIFO
  ASSERT_TRUE(b.run_until("IrDA test is good!!\r\n", 5000));
  EXPECT_EQ(b.read32(b.symbol("rx_cnt")), 256u);
  for (uint32_t a = block + 0x100; a < block + 0x100 + 64; a += 4)
    EXPECT_EQ(b.read32(a), 0xeeeeeeeeu) << "past the block at +" << (a - block);
}

}  // namespace
}  // namespace trialix
