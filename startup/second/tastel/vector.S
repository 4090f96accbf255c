// Second start-up family, Tastel variant: exception vectors and stubs, the
// reset sequence with its two-stage self-copy to SDRAM, the data set-up and
// the region-bound accessors.
#include "arm.h"
#include "s3c44b0x.h"
#include "../family.inc"

        .equ    SYS_RST_VECTOR,  _ISR_STARTADDRESS + 0x00
        .equ    UDF_INS_VECTOR,  _ISR_STARTADDRESS + 0x04
        .equ    SWI_SVC_VECTOR,  _ISR_STARTADDRESS + 0x08
        .equ    INS_ABT_VECTOR,  _ISR_STARTADDRESS + 0x0c
        .equ    DAT_ABT_VECTOR,  _ISR_STARTADDRESS + 0x10
        .equ    RESERVED_VECTOR, _ISR_STARTADDRESS + 0x14
        .equ    IRQ_SVC_VECTOR,  _ISR_STARTADDRESS + 0x18
        .equ    FIQ_SVC_VECTOR,  _ISR_STARTADDRESS + 0x1c
        .global SYS_RST_VECTOR, UDF_INS_VECTOR, SWI_SVC_VECTOR, INS_ABT_VECTOR
        .global DAT_ABT_VECTOR, RESERVED_VECTOR, IRQ_SVC_VECTOR, FIQ_SVC_VECTOR

        .section .vectors, "ax"
        .arm
        .global vector
vector:
        VECTOR_TABLE

// Undefined instruction, SWI and aborts: the handler word holds an
// ordinary routine.  The scratch registers it may change (r0-r3, r12) are
// kept around the call, so the interrupted code resumes with all its
// registers and its status word.
.macro  CALL_STUB name, word, adjust
\name:
        .if \adjust
        sub     lr, lr, #4
        .endif
        stmfd   sp!, {r0-r3, r12, lr}
        ldr     r0, =\word
        ldr     r0, [r0]
        mov     lr, pc
        bx      r0
        ldmfd   sp!, {r0-r3, r12, pc}^
.endm

        CALL_STUB UDF_INS_HANDLER, UDF_INS_VECTOR, 0    // resume after the instruction
        CALL_STUB SWI_SVC_HANDLER, SWI_SVC_VECTOR, 0
        CALL_STUB INS_ABT_HANDLER, INS_ABT_VECTOR, 1    // resume at the aborted fetch
        CALL_STUB DAT_ABT_HANDLER, DAT_ABT_VECTOR, 1    // resume after the aborted access

// IRQ (and FIQ, which no image enables): build the dispatcher's frame -
// resume address, r0-r12, the interrupted status word on top - and jump
// to the routine in the IRQ word.
IRQ_SVC_HANDLER:
        sub     lr, lr, #4
        stmfd   sp!, {r0-r12, lr}
        mrs     r0, spsr
        stmfd   sp!, {r0}
        ldr     r0, =IRQ_SVC_VECTOR
        ldr     pc, [r0]

FIQ_SVC_HANDLER:
        sub     lr, lr, #4
        stmfd   sp!, {r0-r12, lr}
        mrs     r0, spsr
        stmfd   sp!, {r0}
        ldr     r0, =IRQ_SVC_VECTOR
        ldr     pc, [r0]

        .global SYS_RST_HANDLER
SYS_RST_HANDLER:
        mrs     r0, cpsr
        bic     r0, r0, #MODEMASK
        orr     r0, r0, #(SVCMODE | NOINT)
        msr     cpsr_c, r0

        bl      InitSystem              // also sets the mode stacks

        adr     r0, vector
        ldr     r1, BaseOfROM
        cmp     r0, r1
        ldreq   r0, TopOfROM            // at the link address: nothing to copy
        beq     InitRamData

        // Entered elsewhere: put the copy loop at its link address first,
        // then run it there to copy everything from CopyProcEnd up.  The
        // code below CopyProcBeg stays where it was entered.
        adr     r0, CopyProcBeg
        ldr     r1, =CopyProcBeg
        ldmia   r0!, {r3-r6}
        stmia   r1!, {r3-r6}
        ldr     r2, TopOfROM
        ldr     pc, =CopyProcBeg
        .ltorg

// r0 = running CopyProcEnd, r1 = its link address, r2 = TopOfROM.  32-byte
// blocks; the last may pass TopOfROM by up to 28 bytes, and the source is
// stepped back by that much to point at the read-write initial values.
        .global CopyProcBeg, CopyProcEnd
CopyProcBeg:
        ldmia   r0!, {r3-r10}
        stmia   r1!, {r3-r10}
        cmp     r1, r2
        bcc     CopyProcBeg
CopyProcEnd:
        sub     r3, r1, r2
        sub     r0, r0, r3

// r0 = read-write initial values: copy them to BaseOfBSS..BaseOfZero, then
// clear BaseOfZero..EndOfBSS, then enter main.
        .global InitRamData
InitRamData:
        INIT_DATA_REGIONS
        ldr     pc, GotoMain

// Region bounds, filled in by the linker.
        .global BaseOfROM, TopOfROM, BaseOfBSS, BaseOfZero, EndOfBSS, GotoMain
BaseOfROM:      .word   __BaseOfROM
TopOfROM:       .word   __TopOfROM
BaseOfBSS:      .word   __BaseOfBSS
BaseOfZero:     .word   __BaseOfZero
EndOfBSS:       .word   __EndOfBSS
GotoMain:       .word   main

        .global GetBaseOfROM, GetEndOfROM, GetBaseOfBSS, GetBaseOfZero, GetEndOfBSS
GetBaseOfROM:
        ldr     r0, BaseOfROM
        bx      lr
GetEndOfROM:
        ldr     r0, TopOfROM
        bx      lr
GetBaseOfBSS:
        ldr     r0, BaseOfBSS
        bx      lr
GetBaseOfZero:
        ldr     r0, BaseOfZero
        bx      lr
GetEndOfBSS:
        ldr     r0, EndOfBSS
        bx      lr
