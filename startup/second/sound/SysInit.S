// Second start-up family, sound variant: chip set-up before any stack
// exists, the IRQ dispatcher with its three hook words, and a power-down
// routine with SDRAM self-refresh.
#include "s3c44b0x.h"
#include "../smrdata.h"
#include "../irq_dispatch.inc"
#include "../family.inc"

        // PLL: (M + 8) * 10 MHz / ((P + 2) * 2^S) = 20 MHz.
        .equ    M_DIV,  8
        .equ    P_DIV,  2
        .equ    S_DIV,  1

        // IRQ hook words, fixed RAM words above the handler table.
        .equ    pIrqStart,   0x0c7fffe0
        .equ    pIrqHandler, 0x0c7fffe4
        .equ    pIrqFinish,  0x0c7fffe8
        .global pIrqStart, pIrqHandler, pIrqFinish

        .section .text.SysInit, "ax"
        .arm

        // Address of the per-source handler words (read by nothing).
        .global IrqHandlerTab
IrqHandlerTab:
        .word   _ISR_STARTADDRESS + 0x20

// InitSystem: uses no stack (called before the stacks exist).
        .global InitSystem
InitSystem:
        INIT_CHIP                       // steps common to both variants
        mov     pc, lr

        .ltorg

// Bank timing fields.
#define B1_Tacs 0
#define B1_Tcos 1
#define B1_Tacc 2
#define B1_Tcoh 1
#define B1_Tah  0
#define B1_Tacp 0
#define B1_PMC  0

#define B2_Tacs 0
#define B2_Tcos 2
#define B2_Tacc 4
#define B2_Tcoh 2
#define B2_Tah  0
#define B2_Tacp 0
#define B2_PMC  0

#define B0_Tacs 0
#define B0_Tcos 1
#define B0_Tacc 6
#define B0_Tcoh 1
#define B0_Tah  0
#define B0_Tacp 0
#define B0_PMC  0

#define B3_Tacs 3
#define B3_Tcos 3
#define B3_Tacc 7
#define B3_Tcoh 3
#define B3_Tah  3
#define B3_Tacp 3
#define B3_PMC  0

#define B4_Tacs 3
#define B4_Tcos 3
#define B4_Tacc 7
#define B4_Tcoh 3
#define B4_Tah  3
#define B4_Tacp 3
#define B4_PMC  0

#define B5_Tacs 0
#define B5_Tcos 1
#define B5_Tacc 4
#define B5_Tcoh 1
#define B5_Tah  0
#define B5_Tacp 0
#define B5_PMC  0

// Bank 6: SDRAM.
#define B6_MT   3
#define B6_Trcd 0
#define B6_SCAN 0

// Bank 7: static memory holding the NAND flash window.
#define B7_Tacs 0
#define B7_Tcos 1
#define B7_Tacc 2
#define B7_Tcoh 1
#define B7_Tah  0
#define B7_Tacp 0
#define B7_PMC  0

#define REFEN  1
#define TREFMD 0
#define Trp    0
#define Trc    1
#define Tchr   2
#define REFCNT 0x60e

        .align  2
SMRDATA:
        .word   0x01001102              // bus width: banks 2, 3, 6 16 bits
        .word   BANKCON_STATIC(B0_Tacs, B0_Tcos, B0_Tacc, B0_Tcoh, B0_Tah, B0_Tacp, B0_PMC)
        .word   BANKCON_STATIC(B1_Tacs, B1_Tcos, B1_Tacc, B1_Tcoh, B1_Tah, B1_Tacp, B1_PMC)
        .word   BANKCON_STATIC(B2_Tacs, B2_Tcos, B2_Tacc, B2_Tcoh, B2_Tah, B2_Tacp, B2_PMC)
        .word   BANKCON_STATIC(B3_Tacs, B3_Tcos, B3_Tacc, B3_Tcoh, B3_Tah, B3_Tacp, B3_PMC)
        .word   BANKCON_STATIC(B4_Tacs, B4_Tcos, B4_Tacc, B4_Tcoh, B4_Tah, B4_Tacp, B4_PMC)
        .word   BANKCON_STATIC(B5_Tacs, B5_Tcos, B5_Tacc, B5_Tcoh, B5_Tah, B5_Tacp, B5_PMC)
        .word   BANKCON_SDRAM(B6_MT, B6_Trcd, B6_SCAN)
        .word   BANKCON_STATIC(B7_Tacs, B7_Tcos, B7_Tacc, B7_Tcoh, B7_Tah, B7_Tacp, B7_PMC)
        .word   REFRESH_WORD(REFEN, TREFMD, Trp, Trc, Tchr, REFCNT)
        .word   0x10                    // bank 6/7 size field, SCKE/SCLK control
        .word   0x20                    // bank 6 SDRAM: CAS latency 2
        .word   0x20                    // bank 7

// IRQ_SERVICE: the IRQ stub of this variant hands over the exception state
// untouched, so the dispatcher builds the frame it unwinds itself: resume
// address (lr - 4), r0-r12, then the interrupted status word on top.
        .global IRQ_SERVICE
IRQ_SERVICE:
        sub     lr, lr, #4
        stmfd   sp!, {r0-r12, lr}
        mrs     r0, spsr
        stmfd   sp!, {r0}
        IRQ_DISPATCH pIrqStart, pIrqHandler, pIrqFinish
        .ltorg

// Power-down with the SDRAM in self-refresh: r0 = the rCLKCON value that
// selects the mode; execution resumes after the rCLKCON write on wake-up.
EnterPWDN:
        POWER_DOWN_BODY
        .ltorg
