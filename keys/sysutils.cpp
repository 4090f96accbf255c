// Busy waits, clock figure, PLL and tick/beeper timers.
#include "s3c44b0x.h"
#include "sysutils.h"

extern "C" {

U32 g_dwMCLK = 20000000;

void sysUtilsDelay(U32 dwTime)
{
    // dwTime + 1 passes: SUBS leaves carry set while the count did not
    // pass below zero.  1 + 3 cycles per pass; keep the loop bare, the
    // microsecond delay counts on it.
    asm volatile("1: subs %0, %0, #1\n\t"
                 "bcs 1b"
                 : "+r"(dwTime)
                 :
                 : "cc");
}

void sysUtilsUSecDelay(U32 dwUs)
{
    unsigned long long passes =
        static_cast<unsigned long long>(g_dwMCLK / 4000000) * dwUs;
    // The longest wait the 32-bit counter can make instead of a wrapped
    // short one.
    if (passes > 0xffffffffull)
        passes = 0xffffffffull;
    sysUtilsDelay(static_cast<U32>(passes));
}

STATUS sysUtilsSetPllValue(int nMDiv, int nPDiv, int nSDiv)
{
    // Only values that fit the PLL fields; this also keeps the divisor
    // (P + 2) * 2^S nonzero.
    if (nMDiv < 0 || nMDiv > 0xff || nPDiv < 0 || nPDiv > 0x3f || nSDiv < 0 ||
        nSDiv > 0x3)
        return STATUS_ERR;
    rPLLCON = (static_cast<U32>(nMDiv) << 12) | (static_cast<U32>(nPDiv) << 4) |
              static_cast<U32>(nSDiv);
    // 10 MHz * 263 still fits 32 bits unsigned.
    g_dwMCLK = 10000000u * static_cast<U32>(nMDiv + 8) /
               (static_cast<U32>(nPDiv + 2) << nSDiv);
    return STATUS_OK;
}

STATUS sysUtilsSetMainClk(U32 nMCLK)
{
    if (nMCLK == 0)
        return STATUS_ERR;
    g_dwMCLK = nMCLK;
    return STATUS_OK;
}

void InitSysTimer(U8 Freq)
{
    if (Freq == 0)
        return;
    rTCON &= ~0xf000000u;                           // timer 5 stopped
    rTCFG0 = (rTCFG0 & ~0xff0000u) | (15u << 16);   // prescaler 4/5 = 15
    rTCFG1 = (rTCFG1 & ~0xf00000u) | (0x2u << 20);  // timer 5 divider 1/8
    U32 count = g_dwMCLK / (static_cast<U32>(Freq) * 128);
    // The count buffer is 16 bits: the slowest tick it can make rather
    // than a truncated count.
    if (count > 0xffff)
        count = 0xffff;
    rTCNTB5 = count;
    rTCON |= 0x2000000u;   // manual update
    rTCON &= ~0xf000000u;
    rTCON |= 0x5000000u;   // start, auto-reload
}

} // extern "C"
