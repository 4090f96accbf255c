// Second start-up family, Tastel variant: chip set-up and mode stacks
// before any stack exists, the IRQ dispatcher with its three hook words,
// and a power-down routine with SDRAM self-refresh.
#include "arm.h"
#include "s3c44b0x.h"
#include "../smrdata.h"
#include "../irq_dispatch.inc"
#include "../family.inc"

        .equ    IRQ_SVC_VECTOR, _ISR_STARTADDRESS + 0x18

        // PLL: (M + 8) * 10 MHz / ((P + 2) * 2^S) = 40 MHz.
        .equ    M_DIV,  0x48
        .equ    P_DIV,  3
        .equ    S_DIV,  2

        // IRQ hook words: zero-initialised data, so none is installed
        // after reset.
        .section .bss.IrqHooks, "aw", %nobits
        .align  2
        .global pIrqStart, pIrqHandler, pIrqFinish
pIrqStart:      .space  4
pIrqHandler:    .space  4
pIrqFinish:     .space  4

        .section .text.SysInit, "ax"
        .arm

        // Address of the per-source handler words (read by nothing).
        .global IrqHandlerTab
IrqHandlerTab:
        .word   _ISR_STARTADDRESS + 0x20

// InitSystem: uses no stack (called before the stacks exist); sets them.
        .global InitSystem
InitSystem:
        INIT_CHIP                       // steps common to both variants

        // One stack per mode (TASTEL_*_STACK of arm.h), ending in
        // supervisor mode with IRQ and FIQ disabled (lr is the supervisor's
        // own and survives the switches).
        SET_MODE_STACKS TASTEL_UNDEF_STACK, TASTEL_ABORT_STACK, TASTEL_IRQ_STACK, TASTEL_FIQ_STACK, TASTEL_SVC_STACK

        ldr     r0, =IRQ_SVC_VECTOR
        ldr     r1, =IRQ_SERVICE
        str     r1, [r0]
        mov     pc, lr

        .ltorg

// Bank timing fields.
#define B0_Tacs 0
#define B0_Tcos 0
#define B0_Tacc 6
#define B0_Tcoh 0
#define B0_Tah  0
#define B0_Tacp 0
#define B0_PMC  0

// Banks 1-5: slowest timing in every field.
#define Bx_Tacs 3
#define Bx_Tcos 3
#define Bx_Tacc 7
#define Bx_Tcoh 3
#define Bx_Tah  3
#define Bx_Tacp 3
#define Bx_PMC  0

// Banks 6 and 7: SDRAM.
#define B6_MT   3
#define B6_Trcd 0
#define B6_SCAN 0
#define B7_MT   3
#define B7_Trcd 0
#define B7_SCAN 0

#define REFEN  1
#define TREFMD 0
#define Trp    0
#define Trc    1
#define Tchr   2
#define REFCNT 0x60e

#define BANKCON_SLOW BANKCON_STATIC(Bx_Tacs, Bx_Tcos, Bx_Tacc, Bx_Tcoh, Bx_Tah, Bx_Tacp, Bx_PMC)

        .align  2
SMRDATA:
        .word   0x11110101              // bus width: banks 2, 4-7 16 bits, 1 and 3 8 bits
        .word   BANKCON_STATIC(B0_Tacs, B0_Tcos, B0_Tacc, B0_Tcoh, B0_Tah, B0_Tacp, B0_PMC)
        .word   BANKCON_SLOW            // bank 1
        .word   BANKCON_SLOW            // bank 2
        .word   BANKCON_SLOW            // bank 3
        .word   BANKCON_SLOW            // bank 4
        .word   BANKCON_SLOW            // bank 5
        .word   BANKCON_SDRAM(B6_MT, B6_Trcd, B6_SCAN)
        .word   BANKCON_SDRAM(B7_MT, B7_Trcd, B7_SCAN)
        .word   REFRESH_WORD(REFEN, TREFMD, Trp, Trc, Tchr, REFCNT)
        .word   0x10                    // bank 6/7 size field, SCKE/SCLK control
        .word   0x20                    // bank 6 SDRAM: CAS latency 2
        .word   0x20                    // bank 7

// IRQ_SERVICE: entered by a jump from the IRQ stub, which has built the
// frame (resume address, r0-r12, interrupted status word on top).
        .global IRQ_SERVICE
IRQ_SERVICE:
        IRQ_DISPATCH pIrqStart, pIrqHandler, pIrqFinish
        .ltorg

// Power-down with the SDRAM in self-refresh: r0 = the rCLKCON value that
// selects the mode; execution resumes after the rCLKCON write on wake-up.
EnterPWDN:
        POWER_DOWN_BODY
        .ltorg
