// The beeper's tone on timer 2 (TOUT2).  In a file of its own so that an
// image linking the console and utilities for their other routines (the
// extended test console, which has its own SetBeepPwm) does not pull it in.
#include "s3c44b0x.h"
#include "sysutils.h"

extern "C" {

void SetBeepPwm(U16 Freq, U8 HiRatio)
{
    if (Freq == 0)
        return;
    if (Freq > 20000)
        Freq = 20000;
    if (HiRatio > 100)
        HiRatio = 100;
    rTCON &= ~0xf000u;     // timer 2 stopped, control bits clear
    rTCFG0 &= ~0xff00u;    // prescaler of timers 2 and 3 = 0
    rTCFG1 &= ~0xf00u;
    rTCFG1 |= 0x300u;      // timer 2 divider 1/16
    U32 count = g_dwMCLK / (static_cast<U32>(Freq) * 16);
    // 16-bit count buffer: the lowest tone it can make.
    if (count > 0xffff)
        count = 0xffff;
    rTCNTB2 = count;
    rTCMPB2 = rTCNTB2 * (100u - HiRatio) / 100u;
    rTCON |= 0x2000u;      // manual update
    rTCON &= ~0xf000u;
    rTCON |= 0xd000u;      // start, output inverter, auto-reload
}

} // extern "C"
