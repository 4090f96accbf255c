// Exception reports and the interrupt-controller set-up of the first-family
// images.  The two things an image of the family may change come from its
// build:
//   ISR_REDIRECT_VECTORS  1: the eight words at the start of SDRAM send an
//                         exception on to the same vector of an image
//                         linked 0x8000 higher (the test console);
//                         0: the image's own vectors are there (LCD demo)
//   ISR_EXTRA_MASK        the source masked beside the global bit
#include "board.h"
#include "exceptions.h"

#ifndef ISR_REDIRECT_VECTORS
#define ISR_REDIRECT_VECTORS 1
#endif
#ifndef ISR_EXTRA_MASK
#define ISR_EXTRA_MASK BIT_EINT4567
#endif

extern "C" {

// Entered from the handler stubs in the exception's own mode and stack;
// they print on the console channel of the moment and stop the board
// until reset.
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

#if ISR_REDIRECT_VECTORS
  // Exceptions that arrive at the start of SDRAM go on at the same vector
  // of this image: "b . + 0x8000" in each of the eight words.
  for (unsigned a = _RAM_STARTADDRESS; a < _RAM_STARTADDRESS + 0x20; a += 4)
    *(volatile unsigned *)a = 0xea001ffe;
#endif

  rINTCON = 0x5;   // non-vectored IRQ, IRQ enabled, FIQ disabled
  rINTMOD = 0x0;   // every source is an IRQ
  rINTMSK = rINTMSK | BIT_GLOBAL | ISR_EXTRA_MASK;
}

}  // extern "C"
