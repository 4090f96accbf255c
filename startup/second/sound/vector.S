// Second start-up family, sound variant: exception vectors and their stubs,
// the reset sequence (with the self-copy to SDRAM when entered elsewhere),
// the data set-up and the small interrupt-state and port routines.
#include "arm.h"
#include "s3c44b0x.h"
#include "../family.inc"

        // Exception handler words at the bottom of the RAM handler table.
        .equ    SysRstVector,   _ISR_STARTADDRESS + 0x00
        .equ    UdfInsVector,   _ISR_STARTADDRESS + 0x04
        .equ    SwiSvcVector,   _ISR_STARTADDRESS + 0x08
        .equ    InsAbtVector,   _ISR_STARTADDRESS + 0x0c
        .equ    DatAbtVector,   _ISR_STARTADDRESS + 0x10
        .equ    ReservedVector, _ISR_STARTADDRESS + 0x14
        .equ    IrqSvcVector,   _ISR_STARTADDRESS + 0x18
        .equ    FiqSvcVector,   _ISR_STARTADDRESS + 0x1c
        .global SysRstVector, UdfInsVector, SwiSvcVector, InsAbtVector
        .global DatAbtVector, ReservedVector, IrqSvcVector, FiqSvcVector

        .section .vectors, "ax"
        .arm
        .global vector
vector:
        VECTOR_TABLE

// Every stub hands the exception to the routine in its handler word with
// the stack and all registers exactly as at the exception entry: reserve a
// word, park r0, fetch the routine's address into the reserved word and
// pop r0 and the pc together.
.macro  VECTOR_STUB name, word
\name:
        sub     sp, sp, #4
        stmfd   sp!, {r0}
        ldr     r0, =\word
        ldr     r0, [r0]
        str     r0, [sp, #4]
        ldmfd   sp!, {r0, pc}
.endm

        VECTOR_STUB UDF_INS_HANDLER, UdfInsVector
        VECTOR_STUB SWI_SVC_HANDLER, SwiSvcVector
        VECTOR_STUB INS_ABT_HANDLER, InsAbtVector
        VECTOR_STUB DAT_ABT_HANDLER, DatAbtVector
        VECTOR_STUB IRQ_SVC_HANDLER, IrqSvcVector
        VECTOR_STUB FIQ_SVC_HANDLER, FiqSvcVector

        .global SYS_RST_HANDLER
SYS_RST_HANDLER:
        mrs     r0, cpsr
        bic     r0, r0, #MODEMASK
        orr     r0, r0, #(SVCMODE | NOINT)
        msr     cpsr_c, r0

        bl      InitSystem

        // One stack per mode (SOUND_*_STACK of arm.h: each pointer starts
        // at its label, the stack occupies the 256 bytes below it); the
        // processor ends in supervisor mode with IRQ and FIQ disabled.
        SET_MODE_STACKS SOUND_UNDEF_STACK, SOUND_ABORT_STACK, SOUND_IRQ_STACK, SOUND_FIQ_STACK, SOUND_SVC_STACK

        // Where are we running?  At the link address the read-write
        // initial values sit at TopOfROM already.
        adr     r0, vector
        ldr     r1, BaseOfROM
        ldr     r2, TopOfROM
        cmp     r0, r1
        moveq   r0, r2
        beq     InitRam

        // Entered elsewhere (e.g. the boot device at 0): copy the image to
        // its link address in 16-byte blocks.  The last block may pass
        // TopOfROM by up to 12 bytes; step the source back by that much so
        // that it points at the read-write initial values of the load image.
1:      ldmia   r0!, {r4-r7}
        stmia   r1!, {r4-r7}
        cmp     r1, r2
        bcc     1b
        sub     r3, r1, r2
        sub     r0, r0, r3

// r0 = read-write initial values.  Copy them to BaseOfBSS..BaseOfZero,
// then clear BaseOfZero..EndOfBSS.
InitRam:
        INIT_DATA_REGIONS

        // The dispatcher in the IRQ word, with no hooks installed: the hook
        // words lie outside every cleared region.
        ldr     r0, =IrqSvcVector
        ldr     r1, =IRQ_SERVICE
        str     r1, [r0]
        ldr     r0, =pIrqStart
        mov     r1, #0
        str     r1, [r0]
        str     r1, [r0, #4]
        str     r1, [r0, #8]

        .global __main, _main
__main:
_main:
        ldr     pc, GotoMain

        .ltorg

// Region bounds, filled in by the linker.
        .global BaseOfROM, TopOfROM, BaseOfBSS, BaseOfZero, EndOfBSS, GotoMain
BaseOfROM:      .word   __BaseOfROM
TopOfROM:       .word   __TopOfROM
BaseOfBSS:      .word   __BaseOfBSS
BaseOfZero:     .word   __BaseOfZero
EndOfBSS:       .word   __EndOfBSS
GotoMain:       .word   Main

// Interrupt state of the current mode.
        .global DisableInt, EnableInt, EnterCritical, ExitCritical
DisableInt:
        mrs     r0, cpsr
        orr     r0, r0, #NOINT
        msr     cpsr_fc, r0
        bx      lr

EnableInt:
        mrs     r0, cpsr
        bic     r0, r0, #NOINT
        msr     cpsr_fc, r0
        bx      lr

// EnterCritical(unsigned *saved): keep the whole status word, then mask
// IRQ and FIQ.  ExitCritical(saved) puts the kept word back.
EnterCritical:
        mrs     r1, cpsr
        str     r1, [r0]
        orr     r1, r1, #NOINT
        msr     cpsr_c, r1
        bx      lr

ExitCritical:
        ldr     r1, [r0]
        msr     cpsr_cxsf, r1
        bx      lr

// Port access: value first, address second for the stores.
        .global outportb, outportw, outportl, inportb, inportw, inportl
outportb:
        strb    r0, [r1]
        bx      lr
outportw:
        strh    r0, [r1]
        bx      lr
outportl:
        str     r0, [r1]
        bx      lr
inportb:
        ldrb    r0, [r0]
        bx      lr
inportw:
        ldrh    r0, [r0]
        bx      lr
inportl:
        ldr     r0, [r0]
        bx      lr
