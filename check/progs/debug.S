@ Test program for the debugger: the main loop counts in a global and calls
@ a small function, while timer 0 interrupts every 50 us and its handler
@ counts too, so that where the program is depends on exact board time.
@ Each mode has its own stack, FIQ mode a marker in r8.
#include "s3c44b0x.h"
        .section .text.start
        .global _start
_start: b       reset                   @ 0x00
        b       .                       @ 0x04 undefined instruction
        b       .                       @ 0x08 SWI
        b       .                       @ 0x0c prefetch abort
        b       .                       @ 0x10 data abort
        b       .                       @ 0x14
        b       irq_h                   @ 0x18
        b       .                       @ 0x1c FIQ

reset:  ldr     r0, =rWTCON
        mov     r1, #0
        str     r1, [r0]
        msr     cpsr_c, #0xd2           @ IRQ mode
        ldr     sp, =0x0c7ff800
        msr     cpsr_c, #0xd1           @ FIQ mode
        ldr     sp, =0x0c7ff400
        ldr     r8, =0xf1f0f1f0
        msr     cpsr_c, #0xd3           @ supervisor, interrupts off
        ldr     sp, =0x0c7ff000
        @ Timer 0 at 64 MHz / 4 / 16 = 1 MHz, 50 counts: every 50 us.
        ldr     r0, =rTCFG0
        mov     r1, #3
        str     r1, [r0]
        ldr     r0, =rTCFG1
        mov     r1, #3
        str     r1, [r0]
        ldr     r0, =rTCNTB0
        mov     r1, #49
        str     r1, [r0]
        ldr     r0, =rTCMPB0
        mov     r1, #0
        str     r1, [r0]
        ldr     r0, =rTCON
        mov     r1, #2                  @ manual update
        str     r1, [r0]
        mov     r1, #9                  @ start, auto reload
        str     r1, [r0]
        ldr     r0, =rINTMOD
        mov     r1, #0
        str     r1, [r0]
        ldr     r0, =rINTCON
        mov     r1, #5                  @ non-vectored IRQ, FIQ off
        str     r1, [r0]
        ldr     r0, =rINTMSK
        ldr     r1, =(0x07ffffff & ~(BIT_GLOBAL | BIT_TIMER0))
        str     r1, [r0]
        msr     cpsr_c, #0x53           @ supervisor, IRQ on

        .global Main
Main:   ldr     r4, =count
1:      ldr     r0, [r4]
        add     r0, r0, #1
        str     r0, [r4]
        bl      bump
        b       1b

@ bump(n): bumps += n
        .global bump
bump:   ldr     r1, =bumps
        ldr     r2, [r1]
        add     r2, r2, r0
        str     r2, [r1]
        bx      lr

irq_h:  sub     lr, lr, #4
        stmfd   sp!, {r0-r1, lr}
        ldr     r0, =ticks
        ldr     r1, [r0]
        add     r1, r1, #1
        str     r1, [r0]
        ldr     r0, =rI_ISPC
        ldr     r1, =BIT_TIMER0
        str     r1, [r0]
        ldmfd   sp!, {r0-r1, pc}^

        .data
        .global count, bumps, ticks
count:  .word   0
bumps:  .word   0
ticks:  .word   0
