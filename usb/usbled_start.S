// UsbLed start-up: vector table, reset sequence and exception halts.
//
// The image is linked at 0x0c000000 and entered at its first word by the
// board's loader, in supervisor mode.  It runs at 40 MHz with interrupts
// disabled for ever (the controller is polled), so the only exception
// handlers are halts that say what happened.
//
// Memory map (SDRAM, bank 6, 8 MB):
//   0x0c000000 ..  __image_end   vectors, code, constants, data, bss
//   .. 0x0c7fe000                supervisor stack (Main), growing down
//   0x0c7fe000 .. 0x0c7fe800     undefined-instruction stack (2 KB)
//   0x0c7fe800 .. 0x0c7ff000     abort stack (2 KB)
//   0x0c7ff000 .. 0x0c7ff400     IRQ stack (never used)
//   0x0c7ff400 .. 0x0c7ff800     FIQ stack (never used)
//   0x0c7fff00 .. 0x0c800000     the chip's RAM handler words, untouched
// The exception stacks are large enough for the halt message (printf
// formats into a 256-byte buffer on the stack).
#include "arm.h"
#include "s3c44b0x.h"

        // PLL: (M + 8) * 10 MHz / ((P + 2) * 2^S) = 64 * 10 / 16 = 40 MHz
        // (1.25 MHz at the phase detector, 80 MHz before the post divider:
        // inside the PLL's operating range).  Main tells the console's
        // g_dwMCLK.
        .equ    M_DIV, 0x38
        .equ    P_DIV, 6
        .equ    S_DIV, 1

        // Halt reasons passed to UsbLedHalt.
        .equ    HALT_UNDEF,  0
        .equ    HALT_SWI,    1
        .equ    HALT_PABORT, 2
        .equ    HALT_DABORT, 3
        .equ    HALT_IRQ,    4
        .equ    HALT_FIQ,    5

        .section .vectors, "ax"
        .arm
        .global _start
_start:
        b       ResetHandler
        b       UndefHandler
        b       SwiHandler
        b       PAbortHandler
        b       DAbortHandler
        b       .                       // reserved
        b       IrqHandler
        b       FiqHandler

        .section .text.startup, "ax"
        .arm
ResetHandler:
        // Supervisor mode, IRQ and FIQ off.
        msr     cpsr_c, #(SVCMODE | NOINT)

        ldr     r0, =rWTCON
        mov     r1, #0
        str     r1, [r0]                // watchdog stopped, no reset
        ldr     r0, =rINTMSK
        ldr     r1, =0x07ffffff
        str     r1, [r0]                // every source and the global bit masked
        ldr     r0, =rLOCKTIME
        ldr     r1, =0xfff
        str     r1, [r0]
        ldr     r0, =rPLLCON
        ldr     r1, =((M_DIV << 12) | (P_DIV << 4) | S_DIV)
        str     r1, [r0]                // 40 MHz
        ldr     r0, =rCLKCON
        ldr     r1, =0x7ff8
        str     r1, [r0]                // every peripheral clock on

        // Memory controller: read the whole table first, then write the
        // 13 registers rBWSCON .. rMRSRB7 in one burst, so that no table
        // fetch falls between changes of the SDRAM settings.
        adr     r0, SMRDATA
        ldmia   r0, {r1-r13}
        ldr     r0, =rBWSCON
        stmia   r0, {r1-r13}

        // One stack per mode; end in supervisor mode, interrupts off.
        msr     cpsr_c, #(UNDEFMODE | NOINT)
        ldr     sp, =USBLED_UNDEF_STACK
        msr     cpsr_c, #(ABORTMODE | NOINT)
        ldr     sp, =USBLED_ABORT_STACK
        msr     cpsr_c, #(IRQMODE | NOINT)
        ldr     sp, =USBLED_IRQ_STACK
        msr     cpsr_c, #(FIQMODE | NOINT)
        ldr     sp, =USBLED_FIQ_STACK
        msr     cpsr_c, #(SVCMODE | NOINT)
        ldr     sp, =USBLED_SVC_STACK

        // The initialised data run where they are loaded (right behind the
        // code); only the zero-initialised data need clearing.
        ldr     r0, =__bss_start
        ldr     r1, =__bss_end
        mov     r2, #0
1:      cmp     r0, r1
        strlo   r2, [r0], #4
        blo     1b

        bl      Main
        b       .                       // Main never returns

// Exceptions: report and halt, each on its own mode's stack.
UndefHandler:
        mov     r0, #HALT_UNDEF
        sub     r1, lr, #4              // the undefined instruction
        b       UsbLedHalt
SwiHandler:
        mov     r0, #HALT_SWI
        sub     r1, lr, #4
        b       UsbLedHalt
PAbortHandler:
        mov     r0, #HALT_PABORT
        sub     r1, lr, #4
        b       UsbLedHalt
DAbortHandler:
        mov     r0, #HALT_DABORT
        sub     r1, lr, #8              // the aborted load or store
        b       UsbLedHalt
IrqHandler:
        mov     r0, #HALT_IRQ
        sub     r1, lr, #4
        b       UsbLedHalt
FiqHandler:
        mov     r0, #HALT_FIQ
        sub     r1, lr, #4
        b       UsbLedHalt

        .ltorg

// Memory controller words, in register order.  Banks 1 and 3 are 8 bits
// wide (bank 1 holds the PDIUSBD12 at 0x2000000), banks 2 and 4-7 16 bits;
// bank 1 gets the slowest static timing for the controller; bank 6 is the
// SDRAM (8 MB, CAS latency 2) with auto refresh.
        .align  2
SMRDATA:
        .word   0x11110101              // rBWSCON
        .word   0x00000600              // rBANKCON0: Tacc 6
        .word   0x00007ffc              // rBANKCON1: Tacs, Tcos, Tcoh, Tah, Tacp 3, Tacc 7
        .word   0x00007ffc              // rBANKCON2
        .word   0x00007ffc              // rBANKCON3
        .word   0x00007ffc              // rBANKCON4
        .word   0x00007ffc              // rBANKCON5
        .word   0x00018000              // rBANKCON6: SDRAM
        .word   0x00018000              // rBANKCON7: SDRAM
        .word   0x0086060e              // rREFRESH: REFEN, Trc 1, Tchr 2, count 0x60e
        .word   0x00000010              // rBANKSIZE
        .word   0x00000020              // rMRSRB6: CAS latency 2
        .word   0x00000020              // rMRSRB7
