// System utilities of the key/LED demo, shared with the USB device module:
// busy waits, the PLL and the clock figure, the tick and beeper timers and
// (from the board library, the same function as the first family's) the
// LED switch.
#ifndef KEYS_SYSUTILS_H
#define KEYS_SYSUTILS_H

#include "leds.h"   // LED1..LED_ALL and sysUtilsLightLed, the board library's
#include "types.h"

#define MASK_BIT(bit) (1u << (bit))

#ifdef __cplusplus
extern "C" {
#endif

// Processor clock in Hz used by every timing computation; 20 MHz at reset.
extern U32 g_dwMCLK;

// dwTime + 1 passes of a decrement-and-branch loop (4 cycles each).
void sysUtilsDelay(U32 dwTime);
// About dwUs microseconds at g_dwMCLK.
void sysUtilsUSecDelay(U32 dwUs);
// Programs rPLLCON and updates g_dwMCLK for the 10 MHz input.  Values
// outside the PLL fields (M 0-255, P 0-63, S 0-3) are refused with
// STATUS_ERR and change nothing.
STATUS sysUtilsSetPllValue(int nMDiv, int nPDiv, int nSDiv);
// Sets g_dwMCLK; 0 is refused with STATUS_ERR.
STATUS sysUtilsSetMainClk(U32 nMCLK);
// Timer 5 as a periodic tick of Freq Hz (interrupt left masked).
// Freq 0 is refused: nothing is written.
void InitSysTimer(U8 Freq);
// Timer 2 as a square wave of Freq Hz (at most 20000), high for HiRatio
// percent (at most 100) of each period, on TOUT2.  Freq 0 is refused:
// nothing is written.
void SetBeepPwm(U16 Freq, U8 HiRatio);

#ifdef __cplusplus
}
#endif

#endif
