@ Test program for the CPU core, interrupt controller and bus: exception
@ handlers that record what they saw, and small routines the tests call.
#include "s3c44b0x.h"
        .section .text.start
        .global _start
_start: b       reset                   @ 0x00
        b       undef_h                 @ 0x04
        b       swi_h                   @ 0x08
        b       .                       @ 0x0c prefetch abort
        b       .                       @ 0x10 data abort
        b       .                       @ 0x14
        b       irq_h                   @ 0x18
        b       fiq_h                   @ 0x1c
        @ 0x20-0xdc: vectored IRQ slots; each records its own offset
        b       slot_20
        b       slot_24
        b       slot_28
        b       slot_2c
        b       slot_30
        b       slot_34
        b       slot_38
        b       slot_3c
        b       slot_40
        b       slot_44
        b       slot_48
        b       slot_4c
        b       slot_50
        b       slot_54
        b       slot_58
        b       slot_5c
        b       slot_60
        b       slot_64
        b       slot_68
        b       slot_6c
        b       slot_70
        b       slot_74
        b       slot_78
        b       slot_7c
        b       slot_80
        b       slot_84
        b       slot_88
        b       slot_8c
        b       slot_90
        b       slot_94
        b       slot_98
        b       slot_9c
        b       slot_a0
        b       slot_a4
        b       slot_a8
        b       slot_ac
        b       slot_b0
        b       slot_b4
        b       slot_b8
        b       slot_bc
        b       slot_c0
        b       slot_c4
        b       slot_c8
        b       slot_cc
        b       slot_d0
        b       slot_d4
        b       slot_d8
        b       slot_dc

slot_20: mov     r12, #0x20
        b       vec_h
slot_24: mov     r12, #0x24
        b       vec_h
slot_28: mov     r12, #0x28
        b       vec_h
slot_2c: mov     r12, #0x2c
        b       vec_h
slot_30: mov     r12, #0x30
        b       vec_h
slot_34: mov     r12, #0x34
        b       vec_h
slot_38: mov     r12, #0x38
        b       vec_h
slot_3c: mov     r12, #0x3c
        b       vec_h
slot_40: mov     r12, #0x40
        b       vec_h
slot_44: mov     r12, #0x44
        b       vec_h
slot_48: mov     r12, #0x48
        b       vec_h
slot_4c: mov     r12, #0x4c
        b       vec_h
slot_50: mov     r12, #0x50
        b       vec_h
slot_54: mov     r12, #0x54
        b       vec_h
slot_58: mov     r12, #0x58
        b       vec_h
slot_5c: mov     r12, #0x5c
        b       vec_h
slot_60: mov     r12, #0x60
        b       vec_h
slot_64: mov     r12, #0x64
        b       vec_h
slot_68: mov     r12, #0x68
        b       vec_h
slot_6c: mov     r12, #0x6c
        b       vec_h
slot_70: mov     r12, #0x70
        b       vec_h
slot_74: mov     r12, #0x74
        b       vec_h
slot_78: mov     r12, #0x78
        b       vec_h
slot_7c: mov     r12, #0x7c
        b       vec_h
slot_80: mov     r12, #0x80
        b       vec_h
slot_84: mov     r12, #0x84
        b       vec_h
slot_88: mov     r12, #0x88
        b       vec_h
slot_8c: mov     r12, #0x8c
        b       vec_h
slot_90: mov     r12, #0x90
        b       vec_h
slot_94: mov     r12, #0x94
        b       vec_h
slot_98: mov     r12, #0x98
        b       vec_h
slot_9c: mov     r12, #0x9c
        b       vec_h
slot_a0: mov     r12, #0xa0
        b       vec_h
slot_a4: mov     r12, #0xa4
        b       vec_h
slot_a8: mov     r12, #0xa8
        b       vec_h
slot_ac: mov     r12, #0xac
        b       vec_h
slot_b0: mov     r12, #0xb0
        b       vec_h
slot_b4: mov     r12, #0xb4
        b       vec_h
slot_b8: mov     r12, #0xb8
        b       vec_h
slot_bc: mov     r12, #0xbc
        b       vec_h
slot_c0: mov     r12, #0xc0
        b       vec_h
slot_c4: mov     r12, #0xc4
        b       vec_h
slot_c8: mov     r12, #0xc8
        b       vec_h
slot_cc: mov     r12, #0xcc
        b       vec_h
slot_d0: mov     r12, #0xd0
        b       vec_h
slot_d4: mov     r12, #0xd4
        b       vec_h
slot_d8: mov     r12, #0xd8
        b       vec_h
slot_dc: mov     r12, #0xdc
        b       vec_h

reset:  ldr     r0, =rWTCON
        mov     r1, #0
        str     r1, [r0]
        msr     cpsr_c, #0xdb           @ undefined mode
        ldr     sp, =0x0c7ff400
        msr     cpsr_c, #0xd2           @ IRQ mode
        ldr     sp, =0x0c7ff800
        msr     cpsr_c, #0xd1           @ FIQ mode
        ldr     sp, =0x0c7ffc00
        msr     cpsr_c, #0xd3           @ supervisor, interrupts off
        ldr     sp, =0x0c7ff000
        .global idle
idle:   b       idle

@ Undefined instruction: count it, keep the return address, resume after it.
undef_h:
        stmfd   sp!, {r0, r1}
        ldr     r0, =undef_count
        ldr     r1, [r0]
        add     r1, r1, #1
        str     r1, [r0]
        str     lr, [r0, #4]            @ undef_lr
        mrs     r1, cpsr
        str     r1, [r0, #8]            @ undef_mode (cpsr in the handler)
        str     sp, [r0, #12]           @ undef_sp
        ldmfd   sp!, {r0, r1}
        movs    pc, lr

@ SWI: record the comment field of the instruction.
swi_h:  stmfd   sp!, {r0, r1, lr}
        ldr     r0, [lr, #-4]
        bic     r0, r0, #0xff000000
        ldr     r1, =swi_number
        str     r0, [r1]
        ldmfd   sp!, {r0, r1, pc}^

@ IRQ (non-vectored): log rI_ISPR, acknowledge it, count.
irq_h:  sub     lr, lr, #4
        stmfd   sp!, {r0-r3, lr}
        ldr     r0, =rI_ISPR
        ldr     r1, [r0]
        ldr     r0, =rI_ISPC
        str     r1, [r0]
        ldr     r0, =irq_count
        ldr     r2, [r0]
        and     r3, r2, #15
        add     r3, r0, r3, lsl #2
        str     r1, [r3, #8]            @ irq_log[count & 15]
        add     r2, r2, #1
        str     r2, [r0]
        mrs     r1, spsr
        str     r1, [r0, #4]            @ irq_spsr
        ldmfd   sp!, {r0-r3, pc}^

@ Vectored IRQ: r12 holds the slot offset; log it, acknowledge, count.
vec_h:  sub     lr, lr, #4
        stmfd   sp!, {r0-r3, lr}
        ldr     r0, =vec_slot
        str     r12, [r0]
        ldr     r0, =rI_ISPR
        ldr     r1, [r0]
        ldr     r0, =rI_ISPC
        str     r1, [r0]
        ldr     r0, =irq_count
        ldr     r2, [r0]
        add     r2, r2, #1
        str     r2, [r0]
        ldmfd   sp!, {r0-r3, pc}^

fiq_h:  sub     lr, lr, #4
        stmfd   sp!, {r0, r1, lr}
        ldr     r0, =rF_ISPR
        ldr     r1, [r0]
        ldr     r0, =rF_ISPC
        str     r1, [r0]
        ldr     r0, =fiq_count
        ldr     r1, [r0]
        add     r1, r1, #1
        str     r1, [r0]
        ldmfd   sp!, {r0, r1, pc}^

@ --- routines called by the tests -----------------------------------------
        .global wait_tx_done, wait_wtcnt_below, wait_below, toggle_leds, do_undef, do_mcr, do_swi, irq_on, irq_off, wait_irqs, spin, peek, poke, peekb, pokeb, get_cpsr
do_undef:
        .word   0xe7f000f0              @ permanently undefined
        mov     r0, #7
        bx      lr
@ A CP15 access: the ARM7TDMI has no coprocessor, so it is undefined.
do_mcr: mrc     p15, 0, r0, c1, c0, 0
        mov     r0, #9
        bx      lr
do_swi: stmfd   sp!, {lr}               @ the SWI takes the supervisor LR
        swi     0x123456
        ldmfd   sp!, {pc}
irq_on: mrs     r0, cpsr
        bic     r0, r0, #0xc0
        msr     cpsr_c, r0
        bx      lr
irq_off:
        mrs     r0, cpsr
        orr     r0, r0, #0xc0
        msr     cpsr_c, r0
        bx      lr
@ wait_irqs(n): loop until n interrupts have been counted
wait_irqs:
        ldr     r1, =irq_count
1:      ldr     r2, [r1]
        cmp     r2, r0
        blt     1b
        bx      lr
@ wait_tx_done(): poll rUTRSTAT0 until the transmitter is empty
wait_tx_done:
        ldr     r1, =rUTRSTAT0
1:      ldr     r2, [r1]
        tst     r2, #4
        beq     1b
        bx      lr
@ wait_wtcnt_below(n): poll the watchdog count until it drops below n
wait_wtcnt_below:
        ldr     r1, =rWTCNT
1:      ldr     r2, [r1]
        cmp     r2, r0
        bhs     1b
        bx      lr
@ wait_below(addr, n): poll the word at addr until it drops below n
wait_below:
1:      ldr     r2, [r0]
        cmp     r2, r1
        bhs     1b
        bx      lr
@ toggle_leds(n): n writes to rPDATC, LEDs 1-3 alternately all on and all off
toggle_leds:
        ldr     r1, =rPDATC
        mov     r2, #0
1:      eor     r2, r2, #0xe
        str     r2, [r1]
        subs    r0, r0, #1
        bne     1b
        bx      lr
@ spin(n): n passes of a 4-cycle loop
spin:   subs    r0, r0, #1
        bne     spin
        bx      lr
peek:   ldr     r0, [r0]
        bx      lr
peekb:  ldrb    r0, [r0]
        bx      lr
poke:   str     r1, [r0]
        bx      lr
pokeb:  strb    r1, [r0]
        bx      lr
get_cpsr:
        mrs     r0, cpsr
        bx      lr

        .data
        .global undef_count, swi_number, irq_count, fiq_count, vec_slot
undef_count:    .word 0
undef_lr:       .word 0
undef_mode:     .word 0
undef_sp:       .word 0
swi_number:     .word 0
irq_count:      .word 0
irq_spsr:       .word 0
irq_log:        .space 64
fiq_count:      .word 0
vec_slot:       .word 0
