// Pendrill: the monitor's clock, timer and real-time clock services.  The
// PLL is set to the working clock and the resulting frequency is recorded
// (nothing reads the PLL back: after a direct write to rPLLCON the record
// is stale until the PLL is programmed through this module again); PWM
// timer 5 runs as a free tick that Delay counts; date and time move between
// the RTC and a TIME_STRUC in the RTC's own BCD.
#ifndef MONITOR_PENDRILL_H
#define MONITOR_PENDRILL_H

#include "s3c44b0x.h"

// The board's oscillator, and the first family's PLL setting (named here
// for reference; the monitor runs at 48 MHz, see SystemClockInit).
#define EXT_OSC_CLK 10000000
#define PLL_M 58
#define PLL_P 3
#define PLL_S 1
#define MCLK_D 66000000

// PLL output for the dividers M, P, S of rPLLCON.
#define PLL_HZ(m, p, s) ((((m) + 8) * (unsigned)EXT_OSC_CLK) / (((p) + 2) << (s)))

// RTC register access on / off.
#define RTC_RW_EN() (rRTCCON = 1)
#define RTC_RW_DS() (rRTCCON &= ~1)

#ifndef __ASSEMBLER__
#ifdef __cplusplus
extern "C" {
#endif

// Date and time, every field in BCD as the RTC holds it.
typedef struct {
    U16 year;       // 0x2004: the century is fixed at 20
    U8 month;       // 0x01-0x12
    U8 day;         // day of the month, 0x01-0x31
    U8 weekday;     // as rBCDDATE holds it: 1 = Monday ... 7 = Sunday
    U8 hour;        // 0x00-0x23
    U8 min;         // 0x00-0x59
    U8 sec;         // 0x00-0x59
} TIME_STRUC;

void SystemClockInit(void);
unsigned GetCpuClock(void);
unsigned GetMasterClock(void);
void TimerInit(unsigned HZ);
void Delay(unsigned ms);
void RtcSetDay(TIME_STRUC *time);
void RtcSetWeek(TIME_STRUC *time);
void RtcSetTime(TIME_STRUC *time);
void RtcGetTime(TIME_STRUC *time);

#ifdef __cplusplus
}
static_assert(sizeof(TIME_STRUC) == 8, "TIME_STRUC is eight bytes");
#endif
#endif

#endif
