// Tunelet start-up: vectors, reset sequence at 32 MHz, memory controller,
// data set-up and one 4 KB stack per mode, then Main.
#include "arm.h"
#include "s3c44b0x.h"

        // Fout = (M_DIV + 8) * Fin / ((P_DIV + 2) * 2^S_DIV) = 32 MHz
        .equ    Fin,    10000000
        .equ    Fout,   32000000
        .equ    M_DIV,  0x18
        .equ    P_DIV,  3
        .equ    S_DIV,  1

        .section .vectors, "ax"
        .arm
        .global vectors
vectors:
        b       ResetHandler
        b       UndefHandler
        b       SwiHandler
        b       PabortHandler
        b       DabortHandler
        b       .                       // reserved
        b       IrqHandler
        b       FiqHandler

// Every exception but reset stops the processor here.
        .global UndefHandler, SwiHandler, PabortHandler, DabortHandler
        .global IrqHandler, FiqHandler
UndefHandler:
SwiHandler:
PabortHandler:
DabortHandler:
IrqHandler:
FiqHandler:
        b       .

        .global ResetHandler
ResetHandler:
        msr     cpsr_c, #(SVCMODE | NOINT)

        ldr     r0, =rWTCON
        mov     r1, #0
        str     r1, [r0]                // watchdog off
        ldr     r0, =rLOCKTIME
        ldr     r1, =0xfff
        str     r1, [r0]
        ldr     r0, =rPLLCON
        ldr     r1, =((M_DIV << 12) | (P_DIV << 4) | S_DIV)
        str     r1, [r0]
        ldr     r0, =rCLKCON
        ldr     r1, =0x7ff8
        str     r1, [r0]                // all peripheral clocks on

        // Memory controller: read the whole table, then one burst.
        adr     r0, SMRDATA
        ldmia   r0, {r1-r13}
        ldr     r0, =rBWSCON
        stmia   r0, {r1-r13}

        // Read-write data: copy from the end of the read-only part unless
        // they already run there, then clear the zero-initialised data.
        ldr     r0, =__data_load
        ldr     r1, =__data_start
        ldr     r2, =__data_end
        cmp     r0, r1
        beq     2f
1:      cmp     r1, r2
        ldrcc   r3, [r0], #4
        strcc   r3, [r1], #4
        bcc     1b
2:      ldr     r1, =__bss_start
        ldr     r2, =__bss_end
        mov     r3, #0
1:      cmp     r1, r2
        strcc   r3, [r1], #4
        bcc     1b

        // One stack per mode, IRQ and FIQ disabled throughout.
        msr     cpsr_c, #(FIQMODE | NOINT)
        ldr     sp, =FiqStack + TUNELET_STACK_SIZE
        msr     cpsr_c, #(IRQMODE | NOINT)
        ldr     sp, =IrqStack + TUNELET_STACK_SIZE
        msr     cpsr_c, #(SVCMODE | NOINT)
        ldr     sp, =SvcStack + TUNELET_STACK_SIZE
        msr     cpsr_c, #(ABORTMODE | NOINT)
        ldr     sp, =AbortStack + TUNELET_STACK_SIZE
        msr     cpsr_c, #(UNDEFMODE | NOINT)
        ldr     sp, =UndefStack + TUNELET_STACK_SIZE

        msr     cpsr_c, #(SVCMODE | NOINT)
        b       Main

        .ltorg

        .align  2
SMRDATA:
        .word   0x11111100              // bank 1 8-bit, banks 2-7 16-bit
        .word   0x00000600              // bank 0: Tacc 6
        .word   0x00007ffc              // banks 1-5: slowest timing
        .word   0x00007ffc
        .word   0x00007ffc
        .word   0x00007ffc
        .word   0x00007ffc
        .word   0x00018000              // bank 6: SDRAM
        .word   0x00018000              // bank 7: SDRAM
        .word   0x0086060e              // refresh on, Trc 1, Tchr 2, count 0x60e
        .word   0x00000010
        .word   0x00000020              // CAS latency 2
        .word   0x00000020

// Mode stacks, in initialised data behind the tune.
        .section .data.stacks, "aw"
        .align  3                       // 8-byte aligned stack tops, as calls expect
        .global UserStack, FiqStack, IrqStack, SvcStack, AbortStack, UndefStack
UserStack:
FiqStack:       .space  TUNELET_STACK_SIZE
IrqStack:       .space  TUNELET_STACK_SIZE
SvcStack:       .space  TUNELET_STACK_SIZE
AbortStack:     .space  TUNELET_STACK_SIZE
UndefStack:     .space  TUNELET_STACK_SIZE
