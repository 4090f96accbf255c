@ Beep: at the reset clock (64 MHz) plays timer 2 on PE5 (TOUT2) at
@ 100 kHz / 228 = 438.6 Hz, 50 % duty, for 50 ms, then stops it and idles.
#include "s3c44b0x.h"
        .section .text.start
        .global _start
_start: ldr     r0, =rWTCON             @ watchdog off
        mov     r1, #0
        str     r1, [r0]
        ldr     r0, =rPCONE             @ PE5 in its TOUT2 function (10)
        ldr     r1, =0x800
        str     r1, [r0]
        ldr     r0, =rTCFG0             @ prescaler 1 = 39: 64 MHz / 40 / 16 = 100 kHz
        ldr     r1, =(39 << 8)
        str     r1, [r0]
        ldr     r0, =rTCFG1             @ timer 2 divider 1/16
        ldr     r1, =0x300
        str     r1, [r0]
        ldr     r0, =rTCNTB2
        mov     r1, #227
        str     r1, [r0]
        ldr     r0, =rTCMPB2
        mov     r1, #113
        str     r1, [r0]
        ldr     r0, =rTCON
        ldr     r1, =0x2000             @ manual update
        str     r1, [r0]
        ldr     r1, =0xd000             @ start, inverter, auto-reload
        str     r1, [r0]
        ldr     r2, =800000             @ 50 ms of a 4-cycle loop at 64 MHz
1:      subs    r2, r2, #1
        bne     1b
        mov     r1, #0                  @ timer 2 stopped
        str     r1, [r0]
        .global idle
idle:   b       idle
