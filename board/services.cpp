// Board services of the first family: calibrated busy-wait, port set-up,
// LED output, PLL, stopwatch on the watchdog, bump heap and cache flush.
// (The LED switch sysUtilsLightLed is leds.cpp, shared with the key/LED
// demo.)
#include <stddef.h>
#include <stdint.h>

#include "arm.h"
#include "board.h"

// End of the image's read-write region, zero-initialised data included
// (from the linker script): the heap starts here.
extern "C" char __zi_limit[];

// The heap ends where the start-up's mode stacks begin.
static_assert(HEAPEND == FIRST_STACK_LIMIT, "heap and mode stacks overlap or leave a gap");

namespace {

// rWTCON fields.
constexpr U32 WT_PRESCALE = BOARD_WDT_PRESCALER << 8;
constexpr U32 WT_ENABLE = 1 << 5;
constexpr U32 WT_CLKSEL(int d) { return (U32)d << 3; }

inline void spin(int n) {
  for (int i = 0; i < n; i++) __asm__ volatile("");
}

}  // namespace

extern "C" {

int delayLoopCount = 400;

// Next free heap byte, always word-aligned.
char *mallocPt = __zi_limit;

// The variables above start from their initial values on every entry of
// the image.  The image is linked where it runs, so the start-up has no
// copy of the initial data to restore, and a reset (the board's reset
// button) enters it again without loading it: what the last run left in
// them would stay (each reset during a test that holds heap would lose
// that heap for good).  The start-up calls this before Main.
void Services_Init(void) {
#if BOARD_DELAY_CALIBRATED
  delayLoopCount = 400;
#endif
  mallocPt = __zi_limit;
}

#if BOARD_DELAY_CALIBRATED
// time > 0: wait time x 100 us.  time == 0: recalibrate, timing 200 units of
// 400 iterations against the watchdog running at 1 MHz / 64.
void Delay(int time) {
  bool adjust = false;
  if (time == 0) {
    time = 200;
    adjust = true;
    delayLoopCount = 400;
    rWTCON = WT_PRESCALE | WT_CLKSEL(2);
    rWTDAT = 0xffff;
    rWTCNT = 0xffff;
    rWTCON = WT_PRESCALE | WT_ENABLE | WT_CLKSEL(2);
  }
  for (; time > 0; time--) spin(delayLoopCount);
  if (adjust) {
    rWTCON = WT_PRESCALE | WT_CLKSEL(2);
    U32 counts = 0xffff - rWTCNT;
    // A watchdog that did not count would make the divisor 0: keep the
    // initial loop count then.
    if (counts != 0) delayLoopCount = (int)(8000000 / (counts * 64));
  }
}
#else
// Uncalibrated: each unit is a fixed loop, its length set by clock and cache.
void Delay(int time) {
  const int delayLoopCount = 400;
  for (; time > 0; time--) spin(delayLoopCount);
}
#endif

void Port_Init(void) {
  rPCONA = BOARD_PCONA;
  rPDATA = BOARD_PDATA;
  rPCONB = BOARD_PCONB;
  rPDATC = BOARD_PDATC;  // before rPCONC: port C's outputs come up high
  rPCONC = BOARD_PCONC;
  rPUPC = BOARD_PUPC;
  rPCOND = BOARD_PCOND;
  rPUPD = BOARD_PUPD;
  rPCONE = BOARD_PCONE;
  rPUPE = BOARD_PUPE;
#if BOARD_PDATE_ONE_WRITE
  rPDATE = BOARD_PDATE;
#else
  rPDATE = rPDATE | 0xc0;           // PE6, PE7 high
  rPDATE = (rPDATE & ~0x10u) | 0x8; // PE4 low, PE3 high
#endif
  rPCONF = BOARD_PCONF;
  rPUPF = BOARD_PUPF;
  rPDATG = BOARD_PDATG;
  rPCONG = BOARD_PCONG;
  rPUPG = BOARD_PUPG;
  rSPUCR = BOARD_SPUCR;
  rEXTINT = BOARD_EXTINT;
}

#if BOARD_LED_DISPLAY_MASK
// Bits 0-2 of LedStatus drive LEDs 1-3 (port C pins 1-3).  The mask keeps
// pins 0 and 4-8 only: pins 9-15 are cleared as well.
void Led_Display(int LedStatus) {
  rPDATC = (rPDATC & 0x1f1) | ((U32)(LedStatus & 7) << 1);
}
#else
// LedStatus 0: all LEDs off; 1-3: that LED alone; other values: no change.
// Every port C bit but bit 0 is cleared and the chosen LED's bit set in one
// store, so the LEDs go from one lit to the next with none dark between.
void Led_Display(int LedStatus) {
  if (LedStatus < 0 || LedStatus > 3) return;
  U32 v = rPDATC & 0x1;
  if (LedStatus != 0) v |= 1u << LedStatus;
  rPDATC = v;
}
#endif

#if BOARD_HAS_BEEP
// The buzzer hangs on PE5.
void Beep(int BeepStatus) {
  if (BeepStatus == 0)
    rPDATE = rPDATE & 0x1df;
  else
    rPDATE = rPDATE | 0x20;
}
#endif

void ChangePllValue(int mdiv, int pdiv, int sdiv) {
  rPLLCON = ((U32)mdiv << 12) | ((U32)pdiv << 4) | (U32)sdiv;
}

// Stopwatch: one tick is 16 us x 2^divider at the board's clock.
void Timer_Start(int divider) {
  rWTCON = WT_PRESCALE | WT_CLKSEL(divider);
  rWTDAT = 0xffff;
  rWTCNT = 0xffff;
  rWTCON = WT_PRESCALE | WT_ENABLE | WT_CLKSEL(divider);
}

int Timer_Stop(void) {
  rWTCON = WT_PRESCALE;
  return 0xffff - (int)rWTCNT;
}

// Bump heap between the end of the image's data and HEAPEND.  Requests are
// rounded up to whole words; a request that does not fit in what is left
// (sizes near 4 GB included, which would otherwise wrap the pointer) gets
// NULL and changes nothing.
void *malloc(size_t nbyte) {
  uintptr_t pt = (uintptr_t)mallocPt;
  uintptr_t left = (uintptr_t)HEAPEND > pt ? (uintptr_t)HEAPEND - pt : 0;
  if (nbyte > left) return NULL;
  mallocPt = (char *)(pt + ((nbyte + 3) & ~(size_t)3));
  return (void *)pt;
}

// Gives back pt and everything allocated after it.  A pointer that is not
// inside the allocated part of the heap (NULL from a failed request, for
// one) changes nothing.
void free(void *pt) {
  char *p = (char *)pt;
  if (p < __zi_limit || p > mallocPt) return;
  mallocPt = p;
}

// Cache off, clear the 128 LRU entries (every 16th byte from 0x10004000),
// then the cache mode as it was.
void Cache_Flush(void) {
  U32 saveSyscfg = rSYSCFG;
  rSYSCFG = SYSCFG_0KB;
  for (U32 i = 0x10004000; i < 0x10004800; i += 16) *(volatile U32 *)i = 0;
  rSYSCFG = saveSyscfg;
}

}  // extern "C"
