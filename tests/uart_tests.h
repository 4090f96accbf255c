// UART tests of the test console: the four menu entries (interrupt, FIFO
// and DMA modes), the receive-by-DMA read-back test, and the two-board
// flow-control and IrDA tests, with the state they share with their
// interrupt routines.  Test_BDMA and the two-board tests are not in the
// menu of Trialix; the UartPair image's menu offers them.
#ifndef TESTS_UART_TESTS_H
#define TESTS_UART_TESTS_H

#include "tests.h"

// An interrupt routine stored in a handler slot: entered in IRQ mode with
// the registers as the interrupt left them; it saves what it uses and
// returns from the interrupt itself.  no_icf: GCC 12 folds two routines
// with identical bodies into one that calls the other as a plain function,
// whose interrupt return then leaves IRQ mode in the middle.
#define IRQ_ROUTINE __attribute__((interrupt("IRQ"), no_icf))

#define KEY_BUFLEN 100     // the receive ring
#define AFC_BUFLEN 0x100   // the block of the flow-control tests
#define IrDA_BUFLEN 0x100  // the block of the infra-red tests
// Test_BDMA receives this many bytes by BDMA0 (its count register), into
// a buffer of the same size.
#define BDMA_RX_LEN 700

#ifdef __cplusplus
extern "C" {
#endif

// Interrupt, FIFO and DMA tests.
extern volatile U8 keyBuf[KEY_BUFLEN];
extern volatile int keyBufWrPt;
extern volatile int keyBufRdPt;
extern const char *volatile uart0TxStr;
extern const char *volatile uart1TxStr;
extern volatile char _done;
extern volatile char error;

char Uart_IntGetkey(void);
void Test_BDMA(void);

void Uart0_TxInt(void) IRQ_ROUTINE;
void Uart0_RxInt(void) IRQ_ROUTINE;
void Uart1_TxInt(void) IRQ_ROUTINE;
void Uart1_RxInt(void) IRQ_ROUTINE;
void Uart0_TxFifoInt(void) IRQ_ROUTINE;
void Uart0_RxFifoInt(void) IRQ_ROUTINE;
void Uart0_RxFifoErrorInt(void) IRQ_ROUTINE;
void Uart1_TxFifoInt(void) IRQ_ROUTINE;
void Uart1_RxFifoInt(void) IRQ_ROUTINE;
void Uart1_RxFifoErrorInt(void) IRQ_ROUTINE;
void Error(void) IRQ_ROUTINE;
void Test_Done(void) IRQ_ROUTINE;

// Two-board flow-control and IrDA tests.
extern volatile U8 *tx0, *tx1, *tx2;
extern volatile int tx_cnt;
extern volatile U8 tx_end;
extern volatile U8 *rx0, *rx1, *rx2;
extern volatile int rx_cnt;
extern volatile U8 rx_end;
extern volatile int IrDA_BAUD;
extern volatile int i;

void Test_UartAFC_Tx(void);
void Test_UartAFC_Rx(void);
void Test_Uart1IrDA_Tx(void);
void Test_Uart1IrDA_Rx(void);

void U1AFC_TxInt(void) IRQ_ROUTINE;
void U1IrDA_TxInt(void) IRQ_ROUTINE;
void U0AFC_RxInt(void) IRQ_ROUTINE;
void U1IrDA_RxInt(void) IRQ_ROUTINE;
void U0AFC_RxErrorInt(void) IRQ_ROUTINE;
void U1IrDA_RxErrorInt(void) IRQ_ROUTINE;

#ifdef __cplusplus
}
#endif

#endif
