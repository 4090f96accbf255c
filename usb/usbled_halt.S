// UsbLed's exception reports.  The image runs on the Tastel variant of the
// second start-up family, whose undefined-instruction, software-interrupt
// and abort stubs call the routine in their handler word as an ordinary
// routine, with the stub's frame {r0-r3, r12, lr} on the exception mode's
// stack and lr there already set to the resume address.  Each entry below
// takes the address of the instruction concerned from that frame and goes
// on to UsbLedHalt(kind, address) on a stack of its own: the report formats
// through printf's 256-byte buffer, more than the mode's 256-byte stack
// holds.  UsbLedHalt never returns, so nothing goes back to the stub.

        .equ    HALT_UNDEF,  0          // the order of UsbLedHalt's names
        .equ    HALT_SWI,    1
        .equ    HALT_PABORT, 2
        .equ    HALT_DABORT, 3

        .equ    FRAME_LR,    20         // saved lr in the stub's frame

// back: resume address - instruction address, as the stub left it.
.macro  HALT_ENTRY name, kind, back
        .global \name
\name:
        ldr     r1, [sp, #FRAME_LR]
        sub     r1, r1, #\back
        mov     r0, #\kind
        ldr     sp, =UsbLedHaltStackTop
        b       UsbLedHalt
.endm

        .section .text.usbled_halt, "ax"
        .arm
        HALT_ENTRY UsbLedUndef,  HALT_UNDEF,  4  // resumes after the instruction
        HALT_ENTRY UsbLedSwi,    HALT_SWI,    4
        HALT_ENTRY UsbLedPabort, HALT_PABORT, 0  // resumes at the aborted fetch
        HALT_ENTRY UsbLedDabort, HALT_DABORT, 4  // resumes after the aborted access
        .ltorg

        .section .bss.usbled_halt_stack, "aw", %nobits
        .align  3
        .space  1024
UsbLedHaltStackTop:
