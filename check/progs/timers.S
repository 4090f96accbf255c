@ Test program for the PWM timers: an IRQ handler that counts each timer's
@ interrupts and notes the timer's count at entry, and routines the tests
@ call.  After reset it idles with IRQs off; the tests program the timers.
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
        msr     cpsr_c, #0xd3           @ supervisor, interrupts off
        ldr     sp, =0x0c7ff000
idle:   b       idle

@ IRQ (non-vectored): for each timer bit in rI_ISPR (INT_TIMER0 = bit 13 ...
@ INT_TIMER5 = bit 8) count it and read that timer's rTCNTO; acknowledge.
irq_h:  sub     lr, lr, #4
        stmfd   sp!, {r0-r5, lr}
        ldr     r0, =rI_ISPR
        ldr     r1, [r0]
        mov     r2, #0                  @ timer number
1:      rsb     r3, r2, #13
        mov     r4, #1
        tst     r1, r4, lsl r3
        beq     2f
        ldr     r3, =tcount
        ldr     r4, [r3, r2, lsl #2]
        add     r4, r4, #1
        str     r4, [r3, r2, lsl #2]
        ldr     r3, =tcnto_regs
        ldr     r3, [r3, r2, lsl #2]
        ldr     r4, [r3]
        ldr     r3, =tcnto_seen
        str     r4, [r3, r2, lsl #2]
2:      add     r2, r2, #1
        cmp     r2, #6
        blt     1b
        ldr     r0, =rI_ISPC
        str     r1, [r0]
        ldmfd   sp!, {r0-r5, pc}^

        .global irq_on, poll_pending
irq_on: mrs     r0, cpsr
        bic     r0, r0, #0x80
        msr     cpsr_c, r0
        bx      lr

@ poll_pending(bits, n): n times, wait until rINTPND has one of `bits`,
@ then clear it through rI_ISPC.  Returns the last rINTPND read.
poll_pending:
        ldr     r2, =rINTPND
        ldr     r3, =rI_ISPC
        mov     r12, r1
1:      ldr     r1, [r2]
        tst     r1, r0
        beq     1b
        str     r0, [r3]
        subs    r12, r12, #1
        bne     1b
        mov     r0, r1
        bx      lr

tcnto_regs:
        .word   rTCNTO0, rTCNTO1, rTCNTO2, rTCNTO3, rTCNTO4, rTCNTO5

        .data
        .global tcount, tcnto_seen
tcount:         .space 24
tcnto_seen:     .space 24
