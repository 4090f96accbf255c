// Pendrill: PLL and its frequency record, the timer-5 tick and Delay, and
// the RTC's date and time.  Polled, no interrupts.
#include "pendrill.h"

extern "C" {

// The PLL setting in force: the three dividers of rPLLCON (the field names
// say "clock", but mclk, pclk and sclk hold M, P and S) and the frequency
// they give, which is the CPU and master clock.  Private to this module:
// it is not declared in the header (it has external linkage only so that
// the board tests can reach it by name).
struct ClockParameters {
    U32 mclk;   // M, rPLLCON[19:12]
    U32 pclk;   // P, rPLLCON[9:4]
    U32 sclk;   // S, rPLLCON[1:0]
    U32 freq;   // Hz
};
ClockParameters ClkPara;

// A request outside 10 MHz <= f < 90 MHz falls back to the monitor's own
// working setting, 48 MHz, and the record says so.
#define FALLBACK_M 0x58
#define FALLBACK_P 8
#define FALLBACK_S 1

// Programs the PLL from the dividers in ClkPara and records the frequency
// they give.  Private to this module (see ClkPara).
void set_pll(void)
{
    if (ClkPara.mclk > 0xff)
        ClkPara.mclk = 0xff;
    if (ClkPara.pclk > 0x3f)
        ClkPara.pclk = 0x3f;
    if (ClkPara.sclk > 3)
        ClkPara.sclk = 3;

    // (M + 8) * 10 MHz stays below 2^32 for every M up to 0xff.
    ClkPara.freq = PLL_HZ(ClkPara.mclk, ClkPara.pclk, ClkPara.sclk);

    if (ClkPara.freq >= 90000000 || ClkPara.freq < 10000000) {
        ClkPara.mclk = FALLBACK_M;
        ClkPara.pclk = FALLBACK_P;
        ClkPara.sclk = FALLBACK_S;
        ClkPara.freq = PLL_HZ(FALLBACK_M, FALLBACK_P, FALLBACK_S);
    }

    rPLLCON = (ClkPara.mclk << 12) | (ClkPara.pclk << 4) | ClkPara.sclk;
}

// 48 MHz: (0x58 + 8) * 10 MHz / ((8 + 2) * 2).  The lock time stays at the
// start-up's 0xfff.
void SystemClockInit(void)
{
    ClkPara.mclk = 0x58;
    ClkPara.pclk = 8;
    ClkPara.sclk = 1;
    set_pll();
}

unsigned GetCpuClock(void) { return ClkPara.freq; }

// The processor and master clocks are one clock on this chip.
unsigned GetMasterClock(void) { return ClkPara.freq; }

// Timer 5 as a free-running tick of 1/HZ s: prescaler 2 = 1 (divide by 2),
// divider 1/16, so it counts at the CPU clock / 32; no output, no interrupt.
void TimerInit(unsigned HZ)
{
    rTCON &= ~0x0f000000;               // timer 5: stop, no update, no reload
    rTCFG0 &= ~0xff0000;
    rTCFG0 |= 0x10000;                  // prescaler of timers 4 and 5: 1
    rTCFG1 &= ~0xf00000;
    rTCFG1 |= 0x300000;                 // timer 5: 1/16
    rTCNTB5 = GetCpuClock() / (HZ * 32) - 1;
    rTCON |= 0x2000000;                 // manual update: load the count
    rTCON &= ~0x2000000;
    rTCON |= 0x5000000;                 // start, auto reload
}

// Waits ms periods of timer 5.  The timer is stopped and started again
// (without a reload), then each round waits for the counter to pass
// through the upper half of its count and back into it: a round ends right
// after a reload, so Delay(n) lasts more than n - 1 and at most n periods.
void Delay(unsigned ms)
{
    U16 half = (U16)(rTCNTB5 >> 1);

    rTCON &= ~0x1000000;
    rTCON |= 0x1000000;
    while (ms--) {
        while (rTCNTO5 >= half) {
        }
        while (rTCNTO5 < half) {
        }
    }
}

void RtcSetDay(TIME_STRUC *time)
{
    RTC_RW_EN();
    rBCDYEAR = (U8)time->year;          // the two low BCD digits
    rBCDMON = time->month;
    rBCDDAY = time->day;
    RTC_RW_DS();
}

void RtcSetWeek(TIME_STRUC *time)
{
    RTC_RW_EN();
    rBCDDATE = time->weekday;
    RTC_RW_DS();
}

void RtcSetTime(TIME_STRUC *time)
{
    RTC_RW_EN();
    rBCDHOUR = time->hour;
    rBCDMIN = time->min;
    rBCDSEC = time->sec;
    RTC_RW_DS();
}

// One pass from the year down to the seconds (no second read at second 0).
void RtcGetTime(TIME_STRUC *time)
{
    RTC_RW_EN();
    time->year = (U16)(rBCDYEAR + 0x2000);
    time->weekday = rBCDDATE;
    time->month = rBCDMON;
    time->day = rBCDDAY;
    time->hour = rBCDHOUR;
    time->min = rBCDMIN;
    time->sec = rBCDSEC;
    RTC_RW_DS();
}

}  // extern "C"
