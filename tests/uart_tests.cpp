// UART tests: each of the four menu entries sends a string by the transmit
// interrupt and one by block DMA, then echoes what the person types,
// received by the receive interrupt, until Enter.  Test_BDMA receives by
// BDMA0 and watches its control register.
#include <string.h>

#include "uart_tests.h"

extern "C" {

volatile U8 keyBuf[KEY_BUFLEN];
volatile int keyBufWrPt;
volatile int keyBufRdPt;
const char *volatile uart0TxStr;
const char *volatile uart1TxStr;
volatile char _done;
volatile char error;

}  // extern "C"

namespace {

// rUCONn values: receive and transmit mode, error and time-out interrupt
// enables, interrupt types.
constexpr U32 UCON_RX_OFF_TX_OFF = 0x240;   // error interrupt, level-type Tx interrupt
constexpr U32 UCON_TX_INT = 0x244;          // Tx by interrupt/poll
constexpr U32 UCON_RX_TX_INT = 0x245;       // Rx and Tx by interrupt/poll
constexpr U32 UCON_TX_BDMA0 = 0x48;         // Tx by BDMA0 (UART0), error interrupt
constexpr U32 UCON_TX_BDMA1 = 0x4c;         // Tx by BDMA1 (UART1), error interrupt
constexpr U32 UCON_RX_TX_INT_PULSE = 0x45;  // Rx and Tx by interrupt/poll, pulse-type interrupts
constexpr U32 UCON_RX_TX_INT_TIMEOUT = 0x2c5;  // with the Rx time-out interrupt
constexpr U32 UCON_RX_BDMA0 = 0x2c6;        // Rx by BDMA0, Tx by interrupt/poll

// rUFCONn values.
constexpr U32 UFCON_ON = 0x91;              // FIFO on, Rx trigger 01, Tx trigger 10
constexpr U32 UFCON_ON_RESET = 0x97;        // the same, both FIFOs reset
constexpr U32 UFCON_OFF_RESET = 0x96;       // FIFO off, both FIFOs reset

// rINTMSK values: every source masked but the ones named (and the global bit).
constexpr U32 MSK_UTXD0 = 0xfbfffff7;
constexpr U32 MSK_URXD0 = 0xfbffff7f;
constexpr U32 MSK_URXD0_UERR = 0xfbffbf7f;
constexpr U32 MSK_UTXD1 = 0xfbfffffb;
constexpr U32 MSK_URXD1 = 0xfbffffbf;
constexpr U32 MSK_URXD1_UERR = 0xfbffbfbf;
constexpr U32 MSK_BDMA0_UERR = 0xfbfdbfff;
constexpr U32 MSK_NONE = 0xfbffffff;

constexpr U32 UCON_TXMODE_CLEAR = 0x3f3;    // AND mask: transmit mode off

// rBDICNTn for a transmit test: UART request, handshake, unit transfer,
// no interrupt, enabled; the count in the low bits.
constexpr U32 BDICNT_UART_TX = 0x84100000;
// rBDIDESn: rUTXHn, memory to peripheral, fixed address.
constexpr U32 BDIDES_UTXH0 = 0x71d00020;
constexpr U32 BDIDES_UTXH1 = 0x71d04020;
// rBDISRCn: byte transfers, incrementing source.
constexpr U32 BDISRC_BYTES_INC = 0x10000000;

constexpr U32 BDCON_STATUS = 0x30;          // bits 5-4
constexpr U32 BDCON_RUNNING = 0x10;
constexpr U32 BDCON_TERMINAL = 0x20;

constexpr U32 UFSTAT_RX_COUNT = 0xf;        // bits 3-0

const char kUart0IntStr[] = "Uart 0 TX Interrupt Mode Test OK!!!!";
const char kUart0DmaStr[] = "Uart0 TX BDMA0 Mode Test OK!!!!";
const char kUart0FifoIntStr[] = "123456789abcdef, test OK";
const char kUart0FifoDmaStr[] = "UART 0: FIFO+BDMA0 Mode Output Test OK!!!!\xa1\xa3\r\n";
const char kUart1IntStr[] = "UART1 Tx interrupt test is good!!!!\r\n";
const char kUart1DmaStr[] = "UART1 Tx Test by BDMA1 is good!!!!\r\n";
const char kUart1FifoIntStr[] = "UART1 Tx FIFO interrupt test is good!!\r\n";
const char kUart1FifoDmaStr[] = "UART1 Tx Test by BDMA0 is good!!!!\r\n";

// The receive ring: one writer (the receive routines), one reader.
inline void key_store(U8 c) {
  keyBuf[keyBufWrPt] = c;
  int next = keyBufWrPt + 1;
  keyBufWrPt = next == KEY_BUFLEN ? 0 : next;
}

inline void spin(int n) {
  for (int k = 0; k < n; k++) __asm__ volatile("");
}

// One UART's registers and interrupt bits.
struct Port {
  volatile U32 &ucon, &ufstat, &uerstat;
  volatile U8 &utxh, &urxh;
  U32 bit_tx, bit_rx;
  const char *volatile &str;
};

Port port(int ch) {
  if (ch == 0) return {rUCON0, rUFSTAT0, rUERSTAT0, rUTXH0, rURXH0, BIT_UTXD0, BIT_URXD0, uart0TxStr};
  return {rUCON1, rUFSTAT1, rUERSTAT1, rUTXH1, rURXH1, BIT_UTXD1, BIT_URXD1, uart1TxStr};
}

// Interrupt routine bodies, the same for both channels.
inline void rx_int(const Port &p) {
  rI_ISPC = p.bit_rx;
  key_store(p.urxh);
}

inline void rx_fifo_drain(const Port &p) {
  while (p.ufstat & UFSTAT_RX_COUNT) key_store(p.urxh);
}

inline void rx_fifo_int(const Port &p) {
  rI_ISPC = p.bit_rx;
  rx_fifo_drain(p);
}

inline void rx_fifo_error_int(const Port &p) {
  rI_ISPC = BIT_UERR01;
  switch (p.uerstat) {
    case 1: Uart_Printf("Overrun error\n"); break;
    case 2: Uart_Printf("Parity error\n"); break;
    case 4: Uart_Printf("Frame error\n"); break;
    case 8: Uart_Printf("Breake detect\n"); break;
    default: break;
  }
  rx_fifo_drain(p);
}

// The string is done: transmit mode off, the transmit source masked.
inline void tx_finish(const Port &p) {
  p.ucon = p.ucon & UCON_TXMODE_CLEAR;
  rINTMSK = rINTMSK | p.bit_tx;
}

inline void tx_int(const Port &p) {
  if (*p.str != '\0') {
    p.utxh = (U8)*p.str;
    p.str = p.str + 1;
  } else {
    tx_finish(p);
  }
  rI_ISPC = p.bit_tx;
}

inline void tx_fifo_int(const Port &p) {
  while (p.ufstat != 0x10 && *p.str != '\0') {
    p.utxh = (U8)*p.str;
    p.str = p.str + 1;
    spin(700);
  }
  if (*p.str == '\0') tx_finish(p);
  rI_ISPC = p.bit_tx;
}

// Block DMA set-up for a transmit test: BDMA0 for UART0, BDMA1 for UART1.
void bdma_tx(int ch, const char *s) {
  volatile U32 &cnt = ch ? rBDICNT1 : rBDICNT0;
  volatile U32 &con = ch ? rBDCON1 : rBDCON0;
  cnt = 0;
  con = 0;
  (ch ? rBDISRC1 : rBDISRC0) = (U32)s | BDISRC_BYTES_INC;
  (ch ? rBDIDES1 : rBDIDES0) = ch ? BDIDES_UTXH1 : BDIDES_UTXH0;
  cnt = (U32)strlen(s) | BDICNT_UART_TX;
}

void wait_terminal_count(volatile U32 &bdcon) {
  while ((bdcon & BDCON_STATUS) != BDCON_TERMINAL) {
  }
}

// Typed keys echoed until Enter.
void echo_until_enter(void) {
  for (;;) {
    char c = Uart_IntGetkey();
    if (c == '\r') break;
    Uart_SendByte((U8)c);
  }
}

void drain_rx_fifo(volatile U32 &ufstat, volatile U8 &urxh) {
  while (ufstat & UFSTAT_RX_COUNT) {
    U8 discard = urxh;
    (void)discard;
  }
}

// The UART1 tests ask the person to move the serial cable.
void plug_into_ch1(void) {
  Uart_Printf("Plug the serial cable into ch1 connector!!! \n");
  Uart_Printf("Then, press any key through UART ch1.\n");
}

void back_to_ch0(void) {
  Uart_Printf("\n");
  Uart_Printf("Plug the serial cable into ch0 as before this test!!!\n");
  Uart_Printf("Then, press any key through UART ch 0.\n");
  Uart_Select(0);
  Uart_Getch();
}

}  // namespace

extern "C" {

char Uart_IntGetkey(void) {
  if (keyBufRdPt == KEY_BUFLEN) keyBufRdPt = 0;
  while (keyBufWrPt == keyBufRdPt) {
  }
  int at = keyBufRdPt;
  keyBufRdPt = at + 1;
  return (char)keyBuf[at];
}

void Uart0_RxInt(void) { rx_int(port(0)); }
void Uart1_RxInt(void) { rx_int(port(1)); }
void Uart0_RxFifoInt(void) { rx_fifo_int(port(0)); }
void Uart1_RxFifoInt(void) { rx_fifo_int(port(1)); }
void Uart0_RxFifoErrorInt(void) { rx_fifo_error_int(port(0)); }
void Uart1_RxFifoErrorInt(void) { rx_fifo_error_int(port(1)); }
void Uart0_TxInt(void) { tx_int(port(0)); }
void Uart1_TxInt(void) { tx_int(port(1)); }
void Uart0_TxFifoInt(void) { tx_fifo_int(port(0)); }
void Uart1_TxFifoInt(void) { tx_fifo_int(port(1)); }

void Test_Uart0(void) {
  keyBufWrPt = 0;
  keyBufRdPt = 0;
  pISR_UTXD0 = (unsigned)Uart0_TxInt;
  pISR_URXD0 = (unsigned)Uart0_RxInt;

  Uart_Printf("[Uart 0 TX Interrupt Mode Test...]\n");
  Uart_TxEmpty(0);
  uart0TxStr = kUart0IntStr;
  rINTMSK = MSK_UTXD0;
  rUCON0 = UCON_TX_INT;   // the transmit interrupt sends the string
  Delay(3000);
  rUCON0 = UCON_TX_INT;   // transmit mode back on (the routine turned it off)

  Uart_Printf("\r\n\n[Uart0 TX BDMA0 Mode Test...]\n");
  Uart_TxEmpty(0);
  uart0TxStr = kUart0DmaStr;
  rUCON0 = UCON_TX_BDMA0;
  bdma_tx(0, uart0TxStr);
  wait_terminal_count(rBDCON0);
  Uart_TxEmpty(0);

  keyBufRdPt = 0;
  keyBufWrPt = 0;
  Uart_Printf("\r\n\n[Uart0 Interrupt Mode Input Test...]\n");
  Uart_Printf("Press any key,the key will be echoed. Press 'Enter' to finish the test.\n");
  Uart_TxEmpty(0);
  rI_ISPC = BIT_URXD0;    // a stale receive request
  rINTMSK = MSK_URXD0;
  rUCON0 = UCON_RX_TX_INT;
  echo_until_enter();
  rINTMSK = MSK_NONE;
  Uart_Printf("\n");
}

void Test_Uart0Fifo(void) {
  keyBufWrPt = 0;
  keyBufRdPt = 0;
  pISR_UTXD0 = (unsigned)Uart0_TxFifoInt;
  pISR_URXD0 = (unsigned)Uart0_RxFifoInt;
  pISR_UERR01 = (unsigned)Uart0_RxFifoErrorInt;

  Uart_Printf("[UART 0 :FIFO Mode Output Test, \"123456789abcdef\" will be output.]\n");
  Uart_TxEmpty(0);
  uart0TxStr = kUart0FifoIntStr;
  rUFCON0 = UFCON_ON;
  rUCON0 = UCON_RX_OFF_TX_OFF;
  // The console's level-type transmit request has been pending since
  // Uart_Init: cleared now, so that the routine first runs once Uart_Init
  // turns the transmitter on, not into a switched-off one.
  rI_ISPC = BIT_UTXD0;
  rINTMSK = MSK_UTXD0;
  // The first call turns the FIFO off and the transmit interrupt on: the
  // string goes out while the calls run.
  for (int n = 0; n < 100000; n++) Uart_Init(0, 115200);

  Uart_Printf("\n\n[UART 0: FIFO+BDMA0 Mode Output Test:]\n");
  uart0TxStr = kUart0FifoDmaStr;
  Uart_TxEmpty(0);
  rUCON0 = UCON_TX_BDMA0;
  bdma_tx(0, uart0TxStr);
  wait_terminal_count(rBDCON0);
  Uart_TxEmpty(0);

  rUCON0 = UCON_RX_TX_INT_TIMEOUT;
  Uart_Printf("\n[Uart channel 0 FIFO Rx Interrupt Test]:Type any key!!!\n");
  Uart_Printf("You have to see the typed character. To quit, press Enter key.\n");
  rINTMSK = MSK_URXD0_UERR;
  drain_rx_fifo(rUFSTAT0, rURXH0);
  echo_until_enter();
  rUFCON0 = UFCON_OFF_RESET;
  rINTMSK = MSK_NONE;
  rUCON0 = UCON_RX_TX_INT_PULSE;
  Uart_Printf("\n");
}

void Test_Uart1(void) {
  keyBufWrPt = 0;
  keyBufRdPt = 0;
  pISR_UTXD1 = (unsigned)Uart1_TxInt;
  pISR_URXD1 = (unsigned)Uart1_RxInt;

  Uart_Printf("[Uart channel 1 tx Interrupt Test]\n");
  plug_into_ch1();
  Uart_Select(1);
  Uart_Getch();

  uart1TxStr = kUart1IntStr;
  rINTMSK = MSK_UTXD1;
  rUCON1 = UCON_TX_INT;
  Delay(3000);
  rUCON1 = UCON_RX_TX_INT;

  Uart_Printf("\n[Uart1 Tx Test by BDMA1]\n");
  uart1TxStr = kUart1DmaStr;
  Uart_TxEmpty(1);
  rUCON1 = UCON_TX_BDMA1;
  bdma_tx(1, uart1TxStr);
  wait_terminal_count(rBDCON1);
  Uart_TxEmpty(1);

  rUCON1 = UCON_RX_TX_INT_PULSE;
  Uart_Printf("\n[Uart channel 1 Rx Interrupt Test]:Type any key!!!\n");
  Uart_Printf("You have to see the typed character. To quit, press Enter key.\n");
  rINTMSK = MSK_URXD1;
  keyBufWrPt = 0;
  keyBufRdPt = 0;
  echo_until_enter();
  rINTMSK = MSK_NONE;
  back_to_ch0();
}

void Test_Uart1Fifo(void) {
  keyBufWrPt = 0;
  keyBufRdPt = 0;
  pISR_UTXD1 = (unsigned)Uart1_TxFifoInt;
  pISR_URXD1 = (unsigned)Uart1_RxFifoInt;
  pISR_UERR01 = (unsigned)Uart1_RxFifoErrorInt;

  Uart_Printf("[Uart channel 1 tx FIFO Interrupt Test]\n");
  plug_into_ch1();
  Uart_Select(1);
  Uart_Getch();

  uart1TxStr = kUart1FifoIntStr;
  rUFCON1 = UFCON_ON_RESET;
  rUCON1 = UCON_TX_INT;
  rINTMSK = MSK_UTXD1;
  Delay(500);
  Uart_Init(0, 115200);

  Uart_Printf("\n[Uart1 FIFO Tx Test by BDMA1]\n");
  uart1TxStr = kUart1FifoDmaStr;
  Uart_TxEmpty(1);
  rUCON1 = UCON_TX_BDMA1;
  bdma_tx(1, uart1TxStr);
  // This one waits only while the channel reads as running.
  while ((rBDCON1 & BDCON_STATUS) == BDCON_RUNNING) {
  }
  Uart_TxEmpty(1);

  rUCON1 = UCON_RX_TX_INT_TIMEOUT;
  Uart_Printf("\n[Uart channel 1 FIFO Rx Interrupt Test]:Type any key!!!\n");
  Uart_Printf("You have to see the typed character. To quit, press Enter key.\n");
  rINTMSK = MSK_URXD1_UERR;
  keyBufWrPt = 0;
  keyBufRdPt = 0;
  drain_rx_fifo(rUFSTAT1, rURXH1);
  echo_until_enter();
  rUFCON1 = UFCON_OFF_RESET;
  rINTMSK = MSK_NONE;
  rUCON1 = UCON_RX_TX_INT_PULSE;
  back_to_ch0();
}

// BDMA0 terminal count.
void Test_Done(void) {
  rI_ISPC = BIT_BDMA0;
  _done = 1;
}

// A receive error.  The source is masked as well: nothing reads rUERSTAT0
// before the test ends, and an error request that stays up until the
// status is read would take the interrupt again and again.
void Error(void) {
  rI_ISPC = BIT_UERR01;
  rINTMSK = rINTMSK | BIT_UERR01;
  error = 1;
}

// Receive by BDMA0 into a buffer and watch rBDCON0 meanwhile.  The count
// register gets 700 bytes (0x2bc), so the buffer holds 700: with the
// channel's auto-reload the transfer starts over at the buffer's start.
void Test_BDMA(void) {
  volatile U8 *buf = (volatile U8 *)malloc(BDMA_RX_LEN);
  volatile U32 *word = (volatile U32 *)malloc(sizeof(U32));
  // Requests left pending by an earlier run (an error request taken while
  // its status was still up pends again) are not this run's.
  rI_ISPC = BIT_BDMA0 | BIT_UERR01;
  rINTMSK = MSK_BDMA0_UERR;
  pISR_BDMA0 = (unsigned)Test_Done;
  pISR_UERR01 = (unsigned)Error;

  Uart_Init(0, 115200);
  Uart_Printf("[Read BDCON0 register in Rxing...]\n");
  Uart_TxEmpty(0);

  rBDISRC0 = 0x31d00024;                 // rURXH0, bytes, fixed address
  rBDIDES0 = 0x90000000 + (U32)buf;      // peripheral to memory, incrementing
  rBDICNT0 = 0x84f00000 | BDMA_RX_LEN;   // UART, unit, interrupt at terminal count, auto-reload, on
  rBDCON0 = 0;
  rUCON0 = UCON_RX_BDMA0;

  while (!_done) {
    *word = rBDCON0;
    if (rBDCON0 & 0xf) {
      Uart_Printf("!!Error0x%x!!,", (unsigned)rBDCON0);
      break;
    }
  }
  Uart_Printf("!END!\n");
  if (error) Uart_Printf("[rUERSTAT=0x%x]\n", (unsigned)rUERSTAT0);

  rINTMSK = rINTMSK | BIT_GLOBAL;
  rBDICNT0 = 0;
  for (int k = 0; k < 10; k++) Uart_Printf("%d=0x%x,", k, (unsigned)buf[k]);
  Uart_Printf("\n0x%x,", (unsigned)*word);
  free((void *)buf);
  _done = 0;
  error = 0;   // the next run reports only its own errors
}

}  // extern "C"
