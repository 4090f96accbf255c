// The start of the test console's images (Trialix and UartPair): the board
// set-up before the first menu, the exception reports and the interrupt
// controller's set-up.
#include "tests.h"

extern "C" {

// Exception reports: entered from the handler stubs in the exception's own
// mode and stack; they print and stop the board until reset.
static void halt_with(const char *msg) {
  Uart_Printf("%s", msg);
  for (;;) __asm__ volatile("");
}

void HaltUndef(void) { halt_with("Undefined instruction exception!!!\n"); }
void HaltSwi(void) { halt_with("SWI exception!!!\n"); }
void HaltPabort(void) { halt_with("Pabort exception!!!\n"); }
void HaltDabort(void) { halt_with("Dabort exception!!!\n"); }

void Isr_Init(void) {
  pISR_UNDEF = (unsigned)HaltUndef;
  pISR_SWI = (unsigned)HaltSwi;
  pISR_PABORT = (unsigned)HaltPabort;
  pISR_DABORT = (unsigned)HaltDabort;

  // Exceptions that arrive at the start of SDRAM go on at the same vector
  // of this image: "b . + 0x8000" in each of the eight words.
  for (unsigned a = _RAM_STARTADDRESS; a < _RAM_STARTADDRESS + 0x20; a += 4)
    *(volatile unsigned *)a = 0xea001ffe;

  rINTCON = 0x5;   // non-vectored IRQ, IRQ enabled, FIQ disabled
  rINTMOD = 0x0;   // every source is an IRQ
  rINTMSK = rINTMSK | BIT_GLOBAL | BIT_EINT4567;
}

void Menu_Start(void) {
  rSYSCFG = SYSCFG_8KB;
  ChangePllValue(0x3a, 3, 1);
  Isr_Init();
  Port_Init();
  Uart_Init(0, 115200);
  Uart_Select(0);
  Delay(0);
  Delay(5000);
}

}  // extern "C"
