@ Test program for the CPU's cycle accounting: counting loops an interrupt
@ can arrive in (its handler records where it came in), polling loops on
@ device status, and a store the tests use to write code as the CPU.
#include "s3c44b0x.h"
        .section .text.start
        .global _start
_start: b       reset                   @ 0x00
        b       .                       @ 0x04
        b       .                       @ 0x08
        b       .                       @ 0x0c
        b       .                       @ 0x10
        b       .                       @ 0x14
        b       irq_h                   @ 0x18
        b       .                       @ 0x1c

reset:  ldr     r0, =rWTCON             @ watchdog off
        mov     r1, #0
        str     r1, [r0]
        msr     cpsr_c, #0xd2           @ IRQ mode
        ldr     sp, =0x0c7ff800
        msr     cpsr_c, #0xd3           @ supervisor, interrupts off
        ldr     sp, =0x0c7ff000
        .global idle
idle:   b       idle

@ IRQ: record the interrupted r0 and r3, the address to return to and the
@ interrupted CPSR; mask every source, clear what is in service, return.
irq_h:  stmfd   sp!, {r1, r2}
        ldr     r1, =irq_seen
        str     r0, [r1]                @ irq_seen[0]: r0
        str     r3, [r1, #4]            @ [1]: r3
        sub     r2, lr, #4
        str     r2, [r1, #8]            @ [2]: where it was interrupted
        mrs     r2, spsr
        str     r2, [r1, #12]           @ [3]: its CPSR
        ldr     r2, [r1, #16]
        add     r2, r2, #1
        str     r2, [r1, #16]           @ [4]: interrupts taken
        ldr     r1, =rINTMSK
        ldr     r2, =0x07ffffff
        str     r2, [r1]
        ldr     r1, =rI_ISPR
        ldr     r2, [r1]
        ldr     r1, =rI_ISPC
        str     r2, [r1]
        ldmfd   sp!, {r1, r2}
        subs    pc, lr, #4

        .global count_down, count_up, irq_on, poke, wait_cts_change, d12_wait_int
@ count_down(n): n + 1 passes of SUBS and BCS (carry stays set until the
@ count wraps); returns 0xffffffff.
count_down:
1:      subs    r0, r0, #1
        bcs     1b
        bx      lr
@ count_up(n): the delay form of the first family: ADD, CMP, BGT; returns
@ the count reached.
count_up:
        mov     r3, #0
1:      add     r3, r3, #1
        cmp     r0, r3
        bgt     1b
        mov     r0, r3
        bx      lr
irq_on: mrs     r0, cpsr
        bic     r0, r0, #0xc0
        msr     cpsr_c, r0
        bx      lr
poke:   str     r1, [r0]
        bx      lr
@ wait_cts_change(): poll rUMSTAT0 until its delta-CTS bit is set.
wait_cts_change:
        ldr     r1, =rUMSTAT0
1:      ldr     r2, [r1]
        tst     r2, #0x10
        beq     1b
        mov     r0, r2
        bx      lr
@ d12_wait_int(): SoftConnect on (Set Mode), then read the PDIUSBD12's
@ interrupt register (command F4h, two data bytes) until a flag is set;
@ returns the first byte.
d12_wait_int:
        mov     r3, #0x2000000
        mov     r2, #0xf3
        strb    r2, [r3, #1]
        mov     r2, #0x10
        strb    r2, [r3]
        mov     r2, #0x0b
        strb    r2, [r3]
1:      mov     r2, #0xf4
        strb    r2, [r3, #1]
        ldrb    r0, [r3]
        ldrb    r1, [r3]
        cmp     r0, #0
        beq     1b
        bx      lr

        .data
        .global irq_seen
irq_seen:       .word 0, 0, 0, 0, 0
