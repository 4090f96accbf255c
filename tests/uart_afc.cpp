// Two-board UART tests: a 256-byte block (byte k holds k) from one board to
// the other and checked there, over a cable with automatic flow control
// (the sender's UART1 to the receiver's UART0, nRTS/nCTS crossed) or over
// the infrared interface of both UART1s at a rate the person chooses.  The
// person starts the receiving test first, then the sending one.
#include "uart_tests.h"

extern "C" {

volatile U8 *tx0, *tx1, *tx2;
volatile int tx_cnt;
volatile U8 tx_end;
volatile U8 *rx0, *rx1, *rx2;
volatile int rx_cnt;
volatile U8 rx_end;
volatile int IrDA_BAUD;
volatile int i;

}  // extern "C"

namespace {

constexpr U32 MSK_UTXD1 = 0xfbfffffb;
constexpr U32 MSK_URXD0_UERR = 0xfbffbf7f;
constexpr U32 MSK_URXD1_UERR = 0xfbffbfbf;
constexpr U32 UCON_TXMODE_CLEAR = 0x3f3;

constexpr U32 UMCON_AFC = 0x10;              // automatic flow control on
constexpr U32 ULCON_IRDA_8N1 = 0x43;         // infrared mode, 8 data bits, 1 stop bit
constexpr U32 UCON_INT_LEVEL_TX = 0x205;     // Rx/Tx by interrupt, level-type Tx interrupt
constexpr U32 UCON_INT_LEVEL = 0x305;        // the same, level-type Rx interrupt too
constexpr U32 UCON_INT_LEVEL_ERR_TIMEOUT = 0x3c5;
constexpr U32 UCON_RX_TX_INT_TIMEOUT = 0x2c5;
constexpr U32 UFCON_ON_RESET = 0x97;
constexpr U32 UFCON_OFF_RESET_TRIG4 = 0x56;

constexpr U32 UFSTAT_RX_FULL = 0x100;
constexpr U32 UFSTAT_RX_COUNT = 0xf;
constexpr U32 UFSTAT_TX_FULL_COUNT = 0x2f0;

// The block to send, filled through tx1: byte k holds k.
void fill_block(void) {
  for (i = 0; i < AFC_BUFLEN; i++) *tx1++ = (U8)i;
}

void start_tx(void) {
  tx_cnt = 0;
  tx_end = 0;
}

void start_rx(void) {
  volatile U8 *b = (volatile U8 *)malloc(AFC_BUFLEN);
  rx0 = rx1 = rx2 = b;
  rx_cnt = 0;
  rx_end = 0;
}

// One byte from the receiver.  The block holds 256 bytes: what a peer sends
// beyond them is read and dropped, not stored past the block's end.
inline void rx_take(volatile U8 &urxh) {
  U8 c = urxh;
  if (rx_cnt >= AFC_BUFLEN) return;
  *rx2++ = c;
  Uart_Printf("%d,", c);
  rx_cnt++;
}

inline bool rx_waiting(volatile U32 &ufstat) { return (ufstat & UFSTAT_RX_FULL) || (ufstat & UFSTAT_RX_COUNT); }

// The received block byte by byte against its index; the errors counted.
int check_block(void) {
  int errors = 0;
  for (int k = 0; k < AFC_BUFLEN; k++) {
    if (rx1[k] != (U8)k) {
      Uart_Printf("i=%d\n", k);
      errors++;
    }
  }
  return errors;
}

// Both transmit routines: the next byte, or when all are sent, the
// transmitter drained and switched off.
inline void tx_next(void) {
  if (tx_cnt < AFC_BUFLEN) {
    Uart_Printf("%d,", *tx2);
    rUTXH1 = *tx2;
    tx2++;
    rI_ISPC = BIT_UTXD1;
    tx_cnt++;
  } else {
    Uart_TxEmpty(1);
    rUCON1 = rUCON1 & UCON_TXMODE_CLEAR;
    rI_ISPC = BIT_UTXD1;
    rINTMSK = rINTMSK | BIT_UTXD1;
    tx_end = 1;
  }
}

// The error status as one marker character on the test's console.
U8 error_marker(U32 status) {
  switch (status) {
    case 1: return '!';
    case 2: return '#';
    case 4: return '$';
    case 8: return '@';
    default: return '*';
  }
}

void two_boards(void) { Uart_Printf("This test should be configured two boards.\n"); }

// Baud rate of the infrared tests.  The first choice must be one of the
// five rates (the divisor divides by it); later a stray key keeps the last
// rate.
void choose_irda_baud(void) {
  do {
    Uart_Printf("\nSelect the baud rate\n");
    Uart_Printf("1)9600    2)19200    3)38400    4)57600    5)115200\n");
    switch (Uart_Getch()) {
      case '1': IrDA_BAUD = 9600; break;
      case '2': IrDA_BAUD = 19200; break;
      case '3': IrDA_BAUD = 38400; break;
      case '4': IrDA_BAUD = 57600; break;
      case '5': IrDA_BAUD = 115200; break;
      default: break;
    }
  } while (IrDA_BAUD == 0);
  rUBRDIV1 = (int)(4125000.0 / IrDA_BAUD + 0.5) - 1;   // 66 MHz / 16
  Uart_Printf("rUBRDIV1=%d\n", (int)rUBRDIV1);
}

}  // namespace

extern "C" {

void U1AFC_TxInt(void) { tx_next(); }
void U1IrDA_TxInt(void) { tx_next(); }

void U0AFC_RxInt(void) {
  rI_ISPC = BIT_URXD0;
  while (rx_waiting(rUFSTAT0)) {
    Delay(1000);   // slower than the line: flow control must hold the sender
    rx_take(rURXH0);
  }
  if (rx_cnt == AFC_BUFLEN) rx_end = 1;
}

void U1IrDA_RxInt(void) {
  rI_ISPC = BIT_URXD1;
  while (rx_waiting(rUFSTAT1)) rx_take(rURXH1);
  if (rx_cnt == IrDA_BUFLEN) {
    rINTMSK = rINTMSK | BIT_URXD1;
    rx_end = 1;
  }
}

void U0AFC_RxErrorInt(void) {
  rI_ISPC = BIT_UERR01;
  rUTXH1 = error_marker(rUERSTAT0);
}

void U1IrDA_RxErrorInt(void) {
  rI_ISPC = BIT_UERR01;
  rUTXH0 = error_marker(rUERSTAT1);
}

void Test_UartAFC_Tx(void) {
  volatile U8 *block = (volatile U8 *)malloc(AFC_BUFLEN);
  tx0 = tx1 = tx2 = block;
  Uart_Printf("!!!tx0=0x%x\n", (unsigned)tx0);
  fill_block();
  start_tx();
  pISR_UTXD1 = (unsigned)U1AFC_TxInt;

  Uart_Printf("[UART AFC Tx Test]\n");
  two_boards();
  Uart_Printf("Connect twisted(rx/tx, nCTS/nRTS) cable com2 to other board's com1 port.\n");
  Uart_Printf("Start Rx first and press any key and,.\n");
  Uart_TxEmpty(0);
  Uart_Getch();

  rUCON1 = UCON_INT_LEVEL_TX;
  rUFCON1 = 0;
  rUMCON1 = UMCON_AFC;
  Uart_Printf("Now... Tx with AFC\n");
  Uart_TxEmpty(0);
  rINTMSK = MSK_UTXD1;   // the transmit interrupt sends the block

  while (!tx_end) {
  }
  Uart_Printf("\nEnd Tx, transfer data count=%d\n", tx_cnt);
  free((void *)block);
}

void Test_UartAFC_Rx(void) {
  Uart_Printf("[UART AFC Rx Test]\n");
  two_boards();
  Uart_Printf("Connect twisted(rx/tx, nCTS/nRTS) cable com1 to other board's com2 port.\n");
  Uart_Printf("Then, change connected cable between host and com1, host to com2.\n");
  Uart_Printf("Press any key to com2 and start Rx first.\n");
  Uart_TxEmpty(0);
  Uart_Select(1);
  Uart_Getch();

  start_rx();
  volatile U8 *block = rx0;
  pISR_URXD0 = (unsigned)U0AFC_RxInt;
  pISR_UERR01 = (unsigned)U0AFC_RxErrorInt;
  rUMCON0 = UMCON_AFC;
  rUCON0 = UCON_RX_TX_INT_TIMEOUT;
  rUFCON0 = UFCON_ON_RESET;
  Uart_Printf("Now... Rx with AFC\n");
  Uart_TxEmpty(1);
  rINTMSK = MSK_URXD0_UERR;

  while (!rx_end) {
  }
  Delay(1000);
  rINTMSK = rINTMSK | BIT_GLOBAL;
  Uart_Printf("\nEnd Rx, receive data count=%d\n", rx_cnt);
  Uart_Printf("Now, change connected cable between host and com2, host to com1.\n");
  Uart_Printf("Then, press any key.\n");
  Uart_Init(0, 115200);   // flow control and FIFO off again
  Uart_Select(0);
  Uart_Getch();

  int errors = check_block();
  if (errors) Uart_Printf("AFC test fail!! Error count=%d\n", errors);
  else Uart_Printf("AFC test is good!!\n");
  free((void *)block);
}

void Test_Uart1IrDA_Tx(void) {
  volatile U8 *block = (volatile U8 *)malloc(IrDA_BUFLEN);
  tx0 = tx1 = tx2 = block;
  Uart_Printf("!!!tx0=0x%x\n", (unsigned)tx0);
  Uart_Select(0);
  fill_block();
  start_tx();
  pISR_UTXD1 = (unsigned)U1IrDA_TxInt;
  choose_irda_baud();
  rULCON1 = ULCON_IRDA_8N1;
  rUCON1 = 0;

  Uart_Printf("[UART IrDA Tx Test]\n");
  two_boards();
  Uart_Printf("Start Rx first and press any key and...\n");
  Uart_TxEmpty(0);
  Uart_Getch();

  rUCON1 = UCON_INT_LEVEL;
  rUFCON1 = UFCON_OFF_RESET_TRIG4;
  Uart_Printf("Now... Tx with IrDA\n");
  Uart_TxEmpty(0);
  rINTMSK = MSK_UTXD1;

  while (!tx_end) {
  }
  Uart_Printf("\nEnd Tx, transfer data count=%d\n", tx_cnt);
  while (rUFSTAT1 & UFSTAT_TX_FULL_COUNT) {
  }
  Uart_TxEmpty(1);

  Uart_Printf("\nTx is Done. Press any key to quit!!!\n");
  Uart_Getch();
  Uart_Init(0, 115200);
  free((void *)block);
}

void Test_Uart1IrDA_Rx(void) {
  start_rx();
  volatile U8 *block = rx0;
  Uart_Select(0);
  pISR_URXD1 = (unsigned)U1IrDA_RxInt;
  pISR_UERR01 = (unsigned)U1IrDA_RxErrorInt;
  choose_irda_baud();
  rUCON1 = 0;
  rULCON1 = ULCON_IRDA_8N1;

  Uart_Printf("[UART IrDA Rx Test]\n");
  two_boards();
  Uart_Printf("Press any key to start Rx and then Start Tx....\n");
  Uart_Getch();

  rUCON1 = UCON_INT_LEVEL_ERR_TIMEOUT;
  rUFCON1 = UFCON_ON_RESET;
  Uart_Printf("Now... Rx with IrDA\n");
  Uart_TxEmpty(0);
  rINTMSK = MSK_URXD1_UERR;

  while (!rx_end) {
  }
  Uart_Printf("\nEnd Rx, receive data count=%d\n", rx_cnt);
  int errors = check_block();
  if (errors) Uart_Printf("IrDA test fail!! Error count=%d\n", errors);
  else Uart_Printf("IrDA test is good!!\n");
  Uart_Init(0, 115200);
  free((void *)block);
}

}  // extern "C"
