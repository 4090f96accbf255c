// PWM timers 0-5 for Tunelet: start with a count and 50 % compare value,
// stop.
#include <stdio.h>

#include "music.h"
#include "s3c44b0x.h"

namespace {

struct TimerCtl {
    volatile U32 *count;
    volatile U32 *compare;   // timer 5 has none
    U32 field;               // its rTCON bits
    U32 update;              // manual update
    U32 start_reload;        // start (+ inverter) + auto-reload
    U32 start_once;          // start (+ inverter)
    U32 start_bit;
};

const TimerCtl kTimers[6] = {
    {&rTCNTB0, &rTCMPB0, 0xf, 0x2, 0xd, 0x5, 1u << 0},
    {&rTCNTB1, &rTCMPB1, 0xf00, 0x200, 0xd00, 0x500, 1u << 8},
    {&rTCNTB2, &rTCMPB2, 0xf000, 0x2000, 0xd000, 0x5000, 1u << 12},
    {&rTCNTB3, &rTCMPB3, 0xf0000, 0x20000, 0xd0000, 0x50000, 1u << 16},
    {&rTCNTB4, &rTCMPB4, 0xf00000, 0x200000, 0xd00000, 0x500000, 1u << 20},
    {&rTCNTB5, nullptr, 0x7000000, 0x2000000, 0x5000000, 0x1000000, 1u << 24},
};

} // namespace

extern "C" {

void pwm_start(int which, int tout, int periodly)
{
    // The count buffers hold 16 bits and a count of 0 gives no period.
    if (tout <= 0 || tout > 0xffff) {
        char buf[256];
        snprintf(buf, sizeof buf,
                 "pwm_start(): tout [%d] invalid for pwm timer [%d]...\n", tout,
                 which);
        UART_sendString(0, buf);
        return;
    }
    if (which < 0 || which > 5)
        return;

    const TimerCtl &t = kTimers[which];
    *t.count = static_cast<U32>(tout);
    if (t.compare)
        *t.compare = static_cast<U32>(tout >> 1);   // 50 % duty
    rTCON = (rTCON & ~t.field) | t.update;
    rTCON = (rTCON & ~t.field) | (periodly ? t.start_reload : t.start_once);
}

void pwm_stop(int which)
{
    U32 con = rTCON;
    if (which >= 0 && which <= 5)
        con &= ~kTimers[which].start_bit;
    rTCON = con;
}

} // extern "C"
