@ Reset code, exception vectors and IRQ dispatch of the first start-up family
@ (the test console and the LCD demo).  The image is linked to run from
@ SDRAM and is entered at its first word, in supervisor mode, by the program
@ that placed it there.  Image-specific values (PLL, lock time, memory
@ controller fields) come from first_variant.h of the image being built.
@
@ Stacks: FIRST_*_STACK of arm.h, all between HEAPEND (0x0c7ff000) and the
@ handler table, each growing down from its top.
@
@ Uart_Printf alone needs about 290 bytes (its 256-byte buffer) and the
@ formatter beneath it 180 more for text and integer conversions, 330 more
@ for floating point.  The exception reports print a fixed text (measured:
@ 468 bytes in all); the interrupt routines of the tests print integers
@ (about 600 bytes with the routine's own frame).  The tests print floating
@ point only from the main flow, in supervisor mode (the menu itself takes
@ 584 bytes).  FIQ is switched off in the interrupt controller and no image
@ installs a FIQ routine.
@
@ 0x0c7fff00 on: the RAM handler table pISR_RESET ... pISR_EINT0 (34 words).

#include "arm.h"
#include "s3c44b0x.h"
#include "first_variant.h"

        .equ SELF_REFRESH, 0x400000     @ rREFRESH bit 22, TREFMD

@ rBWSCON bits below bank 1's fields (ENDIAN, bank 0's read-only width):
@ the value a variant writes there, 0 unless it says otherwise.
#ifndef FIRST_BWSCON_LOW
#define FIRST_BWSCON_LOW 0
#endif

        .syntax unified
        .arm

@ ---------------------------------------------------------------------------
@ Exception vectors at the image's first byte, then the branch table the
@ interrupt controller uses in vectored mode (one fixed word per source).
@ The word at offset 0xe0 is a public entry: callers reach EnterPWDN through
@ the fixed address image base + 0xe0.
        .section .vectors, "ax"
        .global __image_entry
        .global VECTOR_BRANCH
__image_entry:
        b       ResetHandler            @ 0x00 reset
        b       HandlerUndef            @ 0x04 undefined instruction
        b       HandlerSWI              @ 0x08 software interrupt
        b       HandlerPabort           @ 0x0c prefetch abort
        b       HandlerDabort           @ 0x10 data abort
        b       .                       @ 0x14 reserved
        b       HandlerIRQ              @ 0x18 IRQ
        b       HandlerFIQ              @ 0x1c FIQ

@ Each named entry loads its target from the address table that follows.
.macro  VECTOR target
        ldr     pc, VecAddr_\target
.endm
VECTOR_BRANCH:
        VECTOR  HandlerEINT0            @ 0x20
        VECTOR  HandlerEINT1            @ 0x24
        VECTOR  HandlerEINT2            @ 0x28
        VECTOR  HandlerEINT3            @ 0x2c
        VECTOR  HandlerEINT4567         @ 0x30
        VECTOR  HandlerTICK             @ 0x34
        b       .                       @ 0x38
        b       .                       @ 0x3c
        VECTOR  HandlerZDMA0            @ 0x40
        VECTOR  HandlerZDMA1            @ 0x44
        VECTOR  HandlerBDMA0            @ 0x48
        VECTOR  HandlerBDMA1            @ 0x4c
        VECTOR  HandlerWDT              @ 0x50
        VECTOR  HandlerUERR01           @ 0x54
        b       .                       @ 0x58
        b       .                       @ 0x5c
        VECTOR  HandlerTIMER0           @ 0x60
        VECTOR  HandlerTIMER1           @ 0x64
        VECTOR  HandlerTIMER2           @ 0x68
        VECTOR  HandlerTIMER3           @ 0x6c
        VECTOR  HandlerTIMER4           @ 0x70
        VECTOR  HandlerTIMER5           @ 0x74
        b       .                       @ 0x78
        b       .                       @ 0x7c
        VECTOR  HandlerURXD0            @ 0x80
        VECTOR  HandlerURXD1            @ 0x84
        VECTOR  HandlerIIC              @ 0x88
        VECTOR  HandlerSIO              @ 0x8c
        VECTOR  HandlerUTXD0            @ 0x90
        VECTOR  HandlerUTXD1            @ 0x94
        b       .                       @ 0x98
        b       .                       @ 0x9c
        VECTOR  HandlerRTC              @ 0xa0
        b       .                       @ 0xa4
        b       .                       @ 0xa8
        b       .                       @ 0xac
        b       .                       @ 0xb0
        b       .                       @ 0xb4
        b       .                       @ 0xb8
        b       .                       @ 0xbc
        VECTOR  HandlerADC              @ 0xc0
        b       .                       @ 0xc4
        b       .                       @ 0xc8
        b       .                       @ 0xcc
        b       .                       @ 0xd0
        b       .                       @ 0xd4
        b       .                       @ 0xd8
        b       .                       @ 0xdc
        VECTOR  EnterPWDN               @ 0xe0

@ Absolute addresses for the entries above.
VecAddr_HandlerEINT0:    .word HandlerEINT0
VecAddr_HandlerEINT1:    .word HandlerEINT1
VecAddr_HandlerEINT2:    .word HandlerEINT2
VecAddr_HandlerEINT3:    .word HandlerEINT3
VecAddr_HandlerEINT4567: .word HandlerEINT4567
VecAddr_HandlerTICK:     .word HandlerTICK
VecAddr_HandlerZDMA0:    .word HandlerZDMA0
VecAddr_HandlerZDMA1:    .word HandlerZDMA1
VecAddr_HandlerBDMA0:    .word HandlerBDMA0
VecAddr_HandlerBDMA1:    .word HandlerBDMA1
VecAddr_HandlerWDT:      .word HandlerWDT
VecAddr_HandlerUERR01:   .word HandlerUERR01
VecAddr_HandlerTIMER0:   .word HandlerTIMER0
VecAddr_HandlerTIMER1:   .word HandlerTIMER1
VecAddr_HandlerTIMER2:   .word HandlerTIMER2
VecAddr_HandlerTIMER3:   .word HandlerTIMER3
VecAddr_HandlerTIMER4:   .word HandlerTIMER4
VecAddr_HandlerTIMER5:   .word HandlerTIMER5
VecAddr_HandlerURXD0:    .word HandlerURXD0
VecAddr_HandlerURXD1:    .word HandlerURXD1
VecAddr_HandlerIIC:      .word HandlerIIC
VecAddr_HandlerSIO:      .word HandlerSIO
VecAddr_HandlerUTXD0:    .word HandlerUTXD0
VecAddr_HandlerUTXD1:    .word HandlerUTXD1
VecAddr_HandlerRTC:      .word HandlerRTC
VecAddr_HandlerADC:      .word HandlerADC
VecAddr_EnterPWDN:       .word EnterPWDN

@ ---------------------------------------------------------------------------
@ Handler stubs: each jumps through its own slot of the RAM handler table.
@ One word is reserved on the current mode's stack, a working register is
@ saved above it, the slot's content goes into the reserved word, and the
@ pop of {r0, pc} leaves every register and the stack pointer as the
@ exception left them.
.macro  HANDLER label, slot
        .global \label
\label:
        sub     sp, sp, #4              @ the word that will hold the target
        stmfd   sp!, {r0}
        ldr     r0, =\slot
        ldr     r0, [r0]
        str     r0, [sp, #4]
        ldmfd   sp!, {r0, pc}
.endm

        .text
        HANDLER HandlerFIQ,      pISR_FIQ
        HANDLER HandlerIRQ,      pISR_IRQ
        HANDLER HandlerUndef,    pISR_UNDEF
        HANDLER HandlerSWI,      pISR_SWI
        HANDLER HandlerDabort,   pISR_DABORT
        HANDLER HandlerPabort,   pISR_PABORT

        HANDLER HandlerADC,      pISR_ADC
        HANDLER HandlerRTC,      pISR_RTC
        HANDLER HandlerUTXD1,    pISR_UTXD1
        HANDLER HandlerUTXD0,    pISR_UTXD0
        HANDLER HandlerSIO,      pISR_SIO
        HANDLER HandlerIIC,      pISR_IIC
        HANDLER HandlerURXD1,    pISR_URXD1
        HANDLER HandlerURXD0,    pISR_URXD0
        HANDLER HandlerTIMER5,   pISR_TIMER5
        HANDLER HandlerTIMER4,   pISR_TIMER4
        HANDLER HandlerTIMER3,   pISR_TIMER3
        HANDLER HandlerTIMER2,   pISR_TIMER2
        HANDLER HandlerTIMER1,   pISR_TIMER1
        HANDLER HandlerTIMER0,   pISR_TIMER0
        HANDLER HandlerUERR01,   pISR_UERR01
        HANDLER HandlerWDT,      pISR_WDT
        HANDLER HandlerBDMA1,    pISR_BDMA1
        HANDLER HandlerBDMA0,    pISR_BDMA0
        HANDLER HandlerZDMA1,    pISR_ZDMA1
        HANDLER HandlerZDMA0,    pISR_ZDMA0
        HANDLER HandlerTICK,     pISR_TICK
        HANDLER HandlerEINT4567, pISR_EINT4567
        HANDLER HandlerEINT3,    pISR_EINT3
        HANDLER HandlerEINT2,    pISR_EINT2
        HANDLER HandlerEINT1,    pISR_EINT1
        HANDLER HandlerEINT0,    pISR_EINT0
        .ltorg

@ ---------------------------------------------------------------------------
@ IsrIRQ: non-vectored IRQ dispatch, reached from HandlerIRQ through
@ pISR_IRQ.  The lowest set bit k of rI_ISPR selects the slot at
@ _ISR_STARTADDRESS + 0x20 + 4k.  Nothing is acknowledged here; the routine
@ in the slot clears its source and returns from the interrupt itself.
        .global IsrIRQ
IsrIRQ:
        sub     sp, sp, #4              @ the word that will hold the routine
        stmfd   sp!, {r8-r9}
        ldr     r9, =rI_ISPR
        ldr     r9, [r9]
        cmp     r9, #0
        beq     1f                      @ nothing in service
        mov     r8, #0                  @ 4k
0:      movs    r9, r9, lsr #1          @ shift bit k out into the carry
        bcs     2f
        add     r8, r8, #4
        b       0b
2:      ldr     r9, =pISR_ADC           @ slot of bit 0
        add     r9, r9, r8
        ldr     r9, [r9]
        str     r9, [sp, #8]
        ldmfd   sp!, {r8-r9, pc}
1:      ldmfd   sp!, {r8-r9}
        add     sp, sp, #4
        subs    pc, lr, #4              @ back to the interrupted instruction

@ ---------------------------------------------------------------------------
@ ResetHandler: from reset to Main.  Interrupts stay off in the processor
@ until InitStacks returns, and every source stays masked in rINTMSK.
        .global ResetHandler
ResetHandler:
        @ 1. Watchdog stopped, its reset disabled.
        ldr     r0, =rWTCON
        ldr     r1, =0x0
        str     r1, [r0]

        @ 2. Every source and the global bit masked.
        ldr     r0, =rINTMSK
        ldr     r1, =0x07ffffff
        str     r1, [r0]

        @ 3. PLL lock time.
        ldr     r0, =rLOCKTIME
        ldr     r1, =FIRST_LOCKTIME
        str     r1, [r0]

        @ 4. PLL: MCLK from M_DIV, P_DIV, S_DIV.
        ldr     r0, =rPLLCON
        ldr     r1, =((M_DIV << 12) | (P_DIV << 4) | S_DIV)
        str     r1, [r0]

        @ 5. Clocks of every peripheral block on, no power-down bit.
        ldr     r0, =rCLKCON
        ldr     r1, =FIRST_CLKCON
        str     r1, [r0]

#if FIRST_INIT_BDMA_DEST
        ldr     r0, =rBDIDES0
        ldr     r1, =0x40000000
        str     r1, [r0]
        ldr     r0, =rBDIDES1
        str     r1, [r0]
#endif

        @ 6. Memory controller: the whole table is read into registers first,
        @ then written with one multiple-store, so no table read happens
        @ while the controller's settings change.
        ldr     r0, =SMRDATA
        ldmia   r0, {r1-r12, lr}
        ldr     r0, =rBWSCON
        stmia   r0, {r1-r12, lr}

        @ 7. Stacks of every mode.
        ldr     sp, =FIRST_SVC_STACK
        bl      InitStacks

        @ 8. IRQ dispatch.
        ldr     r0, =pISR_IRQ
        ldr     r1, =IsrIRQ
        str     r1, [r0]

        @ 9. Read-write data: copy its initial values from the end of the
        @ read-only region, unless they already lie where they execute.
        ldr     r0, =__ro_limit         @ source
        ldr     r1, =__rw_base          @ destination
        ldr     r3, =__zi_base
        cmp     r0, r1
        beq     2f
1:      cmp     r1, r3
        ldrcc   r2, [r0], #4
        strcc   r2, [r1], #4
        bcc     1b

        @ 10. Zero-initialised data cleared word by word.
2:      ldr     r1, =__zi_limit
        mov     r2, #0
3:      cmp     r3, r1
        strcc   r2, [r3], #4
        bcc     3b

        @ 10a. The board library's variables (the heap pointer, the delay
        @ loop count) to their initial values: data linked where it runs
        @ keeps what the last run left in it when a reset enters the image
        @ again.
        bl      Services_Init

        @ 11. The image's Main; it never returns, and should it, stop here.
        bl      Main
        b       .
        .ltorg

@ ---------------------------------------------------------------------------
@ InitStacks: entered and left in supervisor mode; lr_svc is not touched by
@ the other modes.  Each exception mode gets its stack with IRQ and FIQ off;
@ supervisor mode is left with both enabled in the processor.
        .global InitStacks
InitStacks:
        mrs     r0, cpsr
        bic     r0, r0, #MODEMASK
        orr     r1, r0, #UNDEFMODE | NOINT
        msr     cpsr_cxsf, r1
        ldr     sp, =FIRST_UNDEF_STACK

        orr     r1, r0, #ABORTMODE | NOINT
        msr     cpsr_cxsf, r1
        ldr     sp, =FIRST_ABORT_STACK

        orr     r1, r0, #IRQMODE | NOINT
        msr     cpsr_cxsf, r1
        ldr     sp, =FIRST_IRQ_STACK

        orr     r1, r0, #FIQMODE | NOINT
        msr     cpsr_cxsf, r1
        ldr     sp, =FIRST_FIQ_STACK

        bic     r0, r0, #MODEMASK | NOINT
        orr     r1, r0, #SVCMODE
        msr     cpsr_cxsf, r1
        ldr     sp, =FIRST_SVC_STACK
        mov     pc, lr
        .ltorg

@ ---------------------------------------------------------------------------
@ EnterPWDN(int clkcon): put the SDRAM into self-refresh, write clkcon to
@ rCLKCON (which enters the power-down mode it selects; execution goes on
@ here at wake-up), wait, and return the SDRAM to auto refresh.  Every
@ address and value is in a register before self-refresh starts, so no data
@ access reaches the SDRAM while it is in self-refresh.
        .global EnterPWDN
EnterPWDN:
        mov     r2, r0                  @ clkcon
        ldr     r0, =rREFRESH
        ldr     r1, =rCLKCON
        ldr     r3, [r0]                @ kept refresh setting
        orr     r12, r3, #SELF_REFRESH
        str     r12, [r0]               @ self-refresh
        mov     r0, r0                  @ seven no-operations
        mov     r0, r0
        mov     r0, r0
        mov     r0, r0
        mov     r0, r0
        mov     r0, r0
        mov     r0, r0
        str     r2, [r1]                @ power-down; resumes here on wake-up
        mov     r12, #0xff
0:      subs    r12, r12, #1
        bne     0b
        str     r3, [r0]                @ auto refresh again (r0: rREFRESH)
        mov     pc, lr
        .ltorg

@ ChangeMemCon(const U32 *p): nine words from p to rBANKCON0 ... rBANKCON7,
@ rREFRESH with one multiple-store.
        .global ChangeMemCon
ChangeMemCon:
        stmfd   sp!, {r4-r9}
        ldmia   r0, {r1-r9}
        ldr     r0, =rBANKCON0
        stmia   r0, {r1-r9}
        ldmfd   sp!, {r4-r9}
        mov     pc, lr
        .ltorg

@ EnableInterrupt / DisableInterrupt: clear / set I and F in the CPSR.
        .global EnableInterrupt
EnableInterrupt:
        mrs     r0, cpsr
        bic     r0, r0, #NOINT
        msr     cpsr_c, r0
        mov     pc, lr

        .global DisableInterrupt
DisableInterrupt:
        mrs     r0, cpsr
        orr     r0, r0, #NOINT
        msr     cpsr_c, r0
        mov     pc, lr

@ ---------------------------------------------------------------------------
@ SMRDATA: 13 words for rBWSCON ... rMRSRB7, in register order.
#define BANKCON(b) (((b##_Tacs) << 13) | ((b##_Tcos) << 11) | ((b##_Tacc) << 8) | \
                    ((b##_Tcoh) << 6) | ((b##_Tah) << 4) | ((b##_Tacp) << 2) | (b##_PMC))
#define SDRAMCON(b) (((b##_MT) << 15) | ((b##_Trcd) << 2) | (b##_SCAN))

        .align  2
        .global SMRDATA
SMRDATA:
        .word   (ST1 << 7) | (DW1 << 4) | (DW2 << 8) | (DW3 << 12) | (DW4 << 16) | \
                (DW5 << 20) | (DW6 << 24) | (DW7 << 28) | FIRST_BWSCON_LOW @ rBWSCON
        .word   BANKCON(B0)                                     @ rBANKCON0
        .word   BANKCON(B1)                                     @ rBANKCON1
        .word   BANKCON(B2)                                     @ rBANKCON2
        .word   BANKCON(B3)                                     @ rBANKCON3
        .word   BANKCON(B4)                                     @ rBANKCON4
        .word   BANKCON(B5)                                     @ rBANKCON5
        .word   SDRAMCON(B6)                                    @ rBANKCON6
        .word   SDRAMCON(B7)                                    @ rBANKCON7
        .word   (REFEN << 23) | (TREFMD << 22) | (Trp << 20) | (Trc << 18) | \
                (Tchr << 16) | REFCNT                           @ rREFRESH
        .word   FIRST_BANKSIZE                                  @ rBANKSIZE
        .word   FIRST_MRSRB6                                    @ rMRSRB6
        .word   FIRST_MRSRB7                                    @ rMRSRB7
