// Menu entries 3-6 (UART 0, UART 0 FIFO, UART 1, UART 1 FIFO): the strings
// sent by interrupt and by block DMA arrive intact on the right UART, typed
// keys are echoed until Enter through the receive ring, receive errors are
// reported by the FIFO tests, the UART1 tests hand the console back only
// after a key on UART0; on each reading of the chip's open points.
#include <string>
#include <vector>

#include "trialix_fixture.h"

namespace trialix {
namespace {

using Fault = vb::UartHost::Fault;

const char* kUart0Text =
    "3\r\n\r\n[Uart 0 TX Interrupt Mode Test...]\r\n"
    "Uart 0 TX Interrupt Mode Test OK!!!!"
    "\r\r\n\r\n[Uart0 TX BDMA0 Mode Test...]\r\n"
    "Uart0 TX BDMA0 Mode Test OK!!!!"
    "\r\r\n\r\n[Uart0 Interrupt Mode Input Test...]\r\n"
    "Press any key,the key will be echoed. Press 'Enter' to finish the test.\r\n";

const char* kUart0FifoText =
    "4\r\n\r\n[UART 0 :FIFO Mode Output Test, \"123456789abcdef\" will be output.]\r\n"
    "123456789abcdef, test OK"
    "\r\n\r\n[UART 0: FIFO+BDMA0 Mode Output Test:]\r\n"
    "UART 0: FIFO+BDMA0 Mode Output Test OK!!!!\xa1\xa3\r\n"
    "\r\n[Uart channel 0 FIFO Rx Interrupt Test]:Type any key!!!\r\n"
    "You have to see the typed character. To quit, press Enter key.\r\n";

const char* kToCh1 =
    "Plug the serial cable into ch1 connector!!! \r\n"
    "Then, press any key through UART ch1.\r\n";
const char* kBackToCh0 =
    "\r\nPlug the serial cable into ch0 as before this test!!!\r\n"
    "Then, press any key through UART ch 0.\r\n";

const char* kUart1Text =
    "UART1 Tx interrupt test is good!!!!\r\n"
    "\r\n[Uart1 Tx Test by BDMA1]\r\n"
    "UART1 Tx Test by BDMA1 is good!!!!\r\n"
    "\r\n[Uart channel 1 Rx Interrupt Test]:Type any key!!!\r\n"
    "You have to see the typed character. To quit, press Enter key.\r\n";

const char* kUart1FifoText =
    "UART1 Tx FIFO interrupt test is good!!\r\n"
    "\r\n[Uart1 FIFO Tx Test by BDMA1]\r\n"
    "UART1 Tx Test by BDMA0 is good!!!!\r\n"
    "\r\n[Uart channel 1 FIFO Rx Interrupt Test]:Type any key!!!\r\n"
    "You have to see the typed character. To quit, press Enter key.\r\n";

class UartEntries : public Booted {
 protected:
  // Run until `text` appears on a UART; `shown` gets what that UART showed
  // from the last mark on, up to the text.
  ::testing::AssertionResult run_to_on(int uart, const std::string& text, double max_ms = 5000) {
    size_t from = h.console(uart).size();
    h.take_console(uart);
    auto r = h.run_until(text, max_ms, uart);
    shown = h.console(uart).substr(from);
    return r;
  }
  // Type keys one by one, each waiting for its echo to be sent.
  void type_keys(const std::string& keys, int uart = 0) {
    for (char c : keys) {
      h.type(std::string(1, c), uart);
      h.run_ms(3);
    }
  }
  // The write sequence that sets up a BDMA transmit of `text` (rBDICNT0 or
  // rBDICNT1 first), and the string at the source address.
  void expect_bdma_tx(int ch, const std::string& text) {
    uint32_t o = ch ? 0x20 : 0;
    std::vector<uint32_t> src = values(h.writes(), rBDISRC0 + o);
    ASSERT_EQ(src.size(), 1u);
    vb::expect_write_sequence(h.writes(), {{rBDICNT0 + o, 0},
                                           {rBDCON0 + o, 0},
                                           {rBDISRC0 + o, src[0]},
                                           {rBDIDES0 + o, ch ? 0x71d04020u : 0x71d00020u},
                                           {rBDICNT0 + o, (uint32_t)text.size() | 0x84100000}});
    EXPECT_EQ(src[0] >> 28, 1u) << "bytes, incrementing";
    EXPECT_EQ(get_string(h, src[0] & 0x0fffffff), text);
  }
};

TEST_F(UartEntries, Uart0SendsBothStringsAndEchoesTypedKeysUntilEnter) {
  h.type("3\r");
  ASSERT_TRUE(run_to("finish the test.\r\n"));
  EXPECT_EQ(shown, kUart0Text);
  expect_bdma_tx(0, "Uart0 TX BDMA0 Mode Test OK!!!!");
  EXPECT_EQ(h.peek_reg(rBDCON0) & 0x30, 0x20u) << "terminal count";
  type_keys("Hi there, 0x7f\x7f!");
  EXPECT_EQ(h.take_console(), "Hi there, 0x7f\x7f!");
  h.type("\r");
  ASSERT_TRUE(run_to(kPrompt));
  EXPECT_EQ(shown, "\r\n" + menu_text());
  EXPECT_EQ(h.peek_reg(rUCON0), 0x245u);
  EXPECT_EQ(h.peek_reg(rINTMSK), 0xfbffffffu);
  EXPECT_EQ(h.read32(pISR_UTXD0), h.symbol("Uart0_TxInt"));
  EXPECT_EQ(h.read32(pISR_URXD0), h.symbol("Uart0_RxInt"));
}

TEST_F(UartEntries, EnterAsTheFirstKeyEndsTheEchoAtOnce) {
  h.type("3\r");
  ASSERT_TRUE(run_to("finish the test.\r\n"));
  h.type("\r");
  ASSERT_TRUE(run_to(kPrompt));
  EXPECT_EQ(shown, "\r\n" + menu_text());
}

// 150 keys and Enter through the 100-slot ring: the hundredth key lands in
// the last slot, the next in slot 0, and they are echoed in order.
TEST_F(UartEntries, ReceiveRingWrapsAtItsEnd) {
  h.type("3\r");
  ASSERT_TRUE(run_to("finish the test.\r\n"));
  std::string keys;
  for (int k = 0; k < 150; k++) keys += (char)('A' + k % 58);
  type_keys(keys);
  EXPECT_EQ(h.take_console(), keys);
  uint32_t ring = h.symbol("keyBuf");
  EXPECT_EQ(h.symbol_size("keyBuf"), 100u);
  EXPECT_EQ(h.read8(ring + 99), (uint8_t)keys[99]);
  EXPECT_EQ(h.read8(ring + 0), (uint8_t)keys[100]);
  EXPECT_EQ(h.read8(ring + 49), (uint8_t)keys[149]);
  EXPECT_EQ(h.read32(h.symbol("keyBufWrPt")), 50u);
  EXPECT_EQ(h.read32(h.symbol("keyBufRdPt")), 50u);
  h.type("\r");
  ASSERT_TRUE(run_to(kPrompt));
}

TEST_F(UartEntries, RunningUart0TwiceBehavesTheSame) {
  std::string first, second;
  for (std::string* run : {&first, &second}) {
    h.type("3\r");
    ASSERT_TRUE(run_to("finish the test.\r\n"));
    *run = shown;
    type_keys("ok");
    *run += h.take_console();
    h.type("\r");
    ASSERT_TRUE(run_to(kPrompt));
    *run += shown;
  }
  EXPECT_EQ(first, second);
  EXPECT_EQ(first, kUart0Text + std::string("ok\r\n") + menu_text());
}

TEST_F(UartEntries, Uart0FifoSendsBothStringsAndEchoesTypedKeys) {
  h.type("4\r");
  ASSERT_TRUE(run_to("press Enter key.\r\n", 10000));
  EXPECT_EQ(shown, kUart0FifoText);
  expect_bdma_tx(0, "UART 0: FIFO+BDMA0 Mode Output Test OK!!!!\xa1\xa3\r\n");
  type_keys("fifo?");
  EXPECT_EQ(h.take_console(), "fifo?");
  h.type("\r");
  ASSERT_TRUE(run_to(kPrompt));
  EXPECT_EQ(shown, "\r\n" + menu_text());
  EXPECT_EQ(values(h.writes(), rUFCON0).back(), 0x96u);
  EXPECT_EQ(h.peek_reg(rUFCON0), 0x90u) << "FIFO off, the reset bits cleared themselves";
  EXPECT_EQ(h.peek_reg(rUCON0), 0x45u);
  EXPECT_EQ(h.peek_reg(rINTMSK), 0xfbffffffu);
}

// The FIFO test's error routine names a single error and stays silent for
// any other status: with the line at even parity, an overrun on top of a
// parity error (status 3) prints nothing.  One run of the test, the cases
// one after another in its echo loop.
TEST_F(UartEntries, Uart0FifoReportsEachReceiveErrorOnce) {
  struct Step { int fault; uint8_t byte; };   // fault -1: a sound byte
  const struct {
    const char* name;
    bool parity;
    std::vector<Step> steps;
    std::string shows;
  } cases[] = {
      {"frame", false, {{(int)Fault::Frame, 'f'}}, "Frame error\r\nf"},
      {"break", false, {{(int)Fault::Break, 0}}, std::string("Breake detect\r\n") + '\0'},
      {"a sound key between", false, {{-1, 'k'}}, "k"},
      {"parity", true, {{(int)Fault::Parity, 'p'}}, "Parity error\r\np"},
      {"parity, then an overrun while it prints", true, {{(int)Fault::Parity, 'p'}, {-1, 'q'}},
       "Parity error\r\nOverrun error\r\nq"},
      {"parity, then overrun and parity together", true,
       {{(int)Fault::Parity, 'p'}, {-1, 'q'}, {(int)Fault::Parity, 'r'}}, "Parity error\r\nr"},
  };
  h.type("4\r");
  ASSERT_TRUE(run_to("press Enter key.\r\n", 10000));
  bool even = false;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.parity && !even) {
      vb::UartLineFormat f;
      f.parity = 5;
      h.write_reg(rULCON0, 0x2b);   // 8 data bits, even parity, on both ends
      h.uart_host(0).set_format(f);
      even = true;
    }
    h.take_console();
    for (auto& s : c.steps) {
      if (s.fault < 0) h.type(std::string(1, (char)s.byte), 0, false);
      else h.uart_host(0).send_fault((Fault)s.fault, s.byte);
    }
    h.run_ms(100);
    EXPECT_EQ(h.take_console(), c.shows);
    EXPECT_EQ(h.peek_reg(rUERSTAT0), 0u);
  }
  h.type("\r");
  ASSERT_TRUE(run_to(kPrompt));
}

// Test_Uart1 moves the console to UART1 and back; the menu comes back on
// UART0 only after a key there.
TEST_F(UartEntries, Uart1RunsOnUart1AndHandsTheConsoleBackAfterAKeyOnUart0) {
  h.type("5\r");
  ASSERT_TRUE(run_to(kToCh1));
  EXPECT_EQ(shown, std::string("5\r\n\r\n[Uart channel 1 tx Interrupt Test]\r\n") + kToCh1);
  h.run_ms(100);
  EXPECT_EQ(h.console(1), "") << "UART1 waits for a key";
  h.type("k", 1);
  ASSERT_TRUE(run_to_on(1, "press Enter key.\r\n"));
  EXPECT_EQ(shown, kUart1Text);
  expect_bdma_tx(1, "UART1 Tx Test by BDMA1 is good!!!!\r\n");
  type_keys("one", 1);
  EXPECT_EQ(h.take_console(1), "one");
  h.type("\r", 1);
  ASSERT_TRUE(run_to_on(1, "UART ch 0.\r\n"));
  EXPECT_EQ(shown, kBackToCh0);
  h.take_console(0);
  h.run_ms(300);
  EXPECT_EQ(h.take_console(0), "") << "no menu before a key on UART0";
  h.type(" ");
  ASSERT_TRUE(run_to(kPrompt));
  EXPECT_EQ(shown, menu_text());
  EXPECT_EQ(h.take_console(1), "") << "nothing more on UART1";
  EXPECT_EQ(h.peek_reg(rUCON1), 0x45u);
  EXPECT_EQ(h.peek_reg(rINTMSK), 0xfbffffffu);
}

// Test_Uart1Fifo, on both readings of the BDMA status before its first
// unit (its DMA wait ends as soon as the status is no longer 01) and of
// the UART's interrupt.
struct Reading {
  const char* name;
  bool status_running_on_enable;
  bool error_irq_level;
};
void PrintTo(const Reading& r, std::ostream* os) { *os << r.name; }

class Uart1FifoReadings : public UartEntries, public ::testing::WithParamInterface<Reading> {};

TEST_P(Uart1FifoReadings, SendsBothStringsOnUart1AndEchoesTypedKeys) {
  h.board().chip.bdma.set_variant({GetParam().status_running_on_enable});
  for (int n = 0; n < 2; n++) h.board().chip.uart(n).set_variant({true, GetParam().error_irq_level});
  h.type("6\r");
  ASSERT_TRUE(run_to(kToCh1));
  EXPECT_EQ(shown, std::string("6\r\n\r\n[Uart channel 1 tx FIFO Interrupt Test]\r\n") + kToCh1);
  h.type("k", 1);
  ASSERT_TRUE(run_to_on(1, "press Enter key.\r\n"));
  EXPECT_EQ(shown, kUart1FifoText);
  type_keys("fifo 1", 1);
  EXPECT_EQ(h.take_console(1), "fifo 1");
  h.uart_host(1).send_fault(Fault::Frame, 'e');
  h.run_ms(50);
  EXPECT_EQ(h.take_console(1), "Frame error\r\ne");
  h.type("\r", 1);
  ASSERT_TRUE(run_to_on(1, "UART ch 0.\r\n"));
  EXPECT_EQ(shown, kBackToCh0);
  h.run_ms(300);
  EXPECT_EQ(h.take_console(0), "");
  h.type("x");
  ASSERT_TRUE(run_to(kPrompt));
  EXPECT_EQ(h.peek_reg(rUFCON1), 0x90u);
  EXPECT_EQ(h.peek_reg(rUCON1), 0x45u);
}

INSTANTIATE_TEST_SUITE_P(Trialix, Uart1FifoReadings,
                         ::testing::Values(Reading{"Likely", true, true},
                                           Reading{"StatusFromFirstUnit", false, true},
                                           Reading{"ErrorPulse", true, false},
                                           Reading{"Both", false, false}));

// Test_Uart0 waits for status 10 on both readings of the status.
TEST_F(UartEntries, Uart0DmaWaitEndsOnBothStatusReadings) {
  h.board().chip.bdma.set_variant({false});
  h.type("3\r");
  ASSERT_TRUE(run_to("finish the test.\r\n"));
  EXPECT_EQ(shown, kUart0Text);
  h.type("\r");
  ASSERT_TRUE(run_to(kPrompt));
}

// With the chip reading 0 for the FIFO counts while the FIFO is off, the
// FIFO tests' receive routines (run with the FIFO off) drain nothing:
// typed keys never reach the ring and the echo loop waits on.
TEST_F(UartEntries, Uart0FifoKeysDoNotArriveWhenTheChipCountsZeroWithTheFifoOff) {
  h.board().chip.uart0.set_variant({false, true});
  h.type("4\r");
  ASSERT_TRUE(run_to("press Enter key.\r\n", 10000));
  h.take_console();
  h.type("ab\r");
  h.run_ms(300);
  EXPECT_EQ(h.take_console(), "");
  EXPECT_EQ(h.read32(h.symbol("keyBufWrPt")), 0u);
  EXPECT_EQ(h.peek_reg(rUTRSTAT0) & 1, 1u) << "'a' waits in the holding register";
}

// The tests without a menu entry are in the image for a debugger to call.
TEST_F(Booted, UartTestsWithoutAMenuEntryAreInTheImage) {
  for (const char* f : {"Test_BDMA", "Test_UartAFC_Tx", "Test_UartAFC_Rx", "Test_Uart1IrDA_Tx", "Test_Uart1IrDA_Rx"})
    EXPECT_TRUE(h.has_symbol(f)) << f;
}

}  // namespace
}  // namespace trialix
