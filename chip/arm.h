// ARM7TDMI processor status word and the mode stacks of every start-up:
// plain #defines, so that the reset code (.S files, through the C
// preprocessor) and C/C++ code (and host tests) read the same values.
#ifndef CHIP_ARM_H
#define CHIP_ARM_H

// --- Processor status word (CPSR/SPSR) --------------------------------------

// Mode field, bits 4-0.
#define USERMODE   0x10
#define FIQMODE    0x11
#define IRQMODE    0x12
#define SVCMODE    0x13
#define ABORTMODE  0x17
#define UNDEFMODE  0x1b
#define SYSMODE    0x1f
#define MODEMASK   0x1f

// Control bits: Thumb state, FIQ disabled, IRQ disabled.
#define T_BIT      0x20
#define F_BIT      0x40
#define I_BIT      0x80
#define NOINT      0xc0             // I and F: both interrupt kinds disabled

// The same values under the names the Tastel variant of the second
// start-up family gives them.
#define User32Mode  USERMODE
#define FIQ32Mode   FIQMODE
#define IRQ32Mode   IRQMODE
#define SVC32Mode   SVCMODE
#define Abort32Mode ABORTMODE
#define Undef32Mode UNDEFMODE
#define ModeMask    MODEMASK
#define FIQ_BIT     F_BIT
#define IRQ_BIT     I_BIT

// ... and under the names of Tunelet's start-up.
#define USER_MODE    USERMODE
#define FIQ_MODE     FIQMODE
#define IRQ_MODE     IRQMODE
#define SVC_MODE     SVCMODE
#define ABORT_MODE   ABORTMODE
#define UNDEF_MODE   UNDEFMODE
#define MODE_MASK    MODEMASK
#define NO_INT       NOINT
#define IRQ_DISABLED I_BIT
#define FIQ_DISABLED F_BIT

// --- Mode stacks ------------------------------------------------------------
// Each value is the address a mode's stack pointer starts at; the stack
// grows down from it.  No image sets up a user-mode stack (user mode is
// never entered).

// First start-up family (Trialix): all five stacks between the top of the
// bump heap (0x0c7ff000, HEAPEND) and the RAM handler table (0x0c7fff00).
//   0x0c7ff000-0x0c7ff680  supervisor   1664 bytes  (Main and every test)
//   0x0c7ff680-0x0c7ff900  undefined     640 bytes
//   0x0c7ff900-0x0c7ffb80  abort         640 bytes  (prefetch and data abort)
//   0x0c7ffb80-0x0c7ffe80  IRQ           768 bytes
//   0x0c7ffe80-0x0c7fff00  FIQ           128 bytes
#define FIRST_STACK_LIMIT  0x0c7ff000   // lowest stack byte; the heap ends here
#define FIRST_SVC_STACK    0x0c7ff680
#define FIRST_UNDEF_STACK  0x0c7ff900
#define FIRST_ABORT_STACK  0x0c7ffb80
#define FIRST_IRQ_STACK    0x0c7ffe80
#define FIRST_FIQ_STACK    0x0c7fff00

// Second start-up family, sound variant: 256-byte areas below 0x0c7ffd00.
// The supervisor stack grows down from 0x0c7ff900 through the area
// labelled UserStack (0x0c7ff800) and on downwards, without a lower bound.
#define SOUND_USER_STACK   0x0c7ff800
#define SOUND_SVC_STACK    0x0c7ff900
#define SOUND_UNDEF_STACK  0x0c7ffa00
#define SOUND_ABORT_STACK  0x0c7ffb00
#define SOUND_IRQ_STACK    0x0c7ffc00
#define SOUND_FIQ_STACK    0x0c7ffd00

// Second start-up family, Tastel variant (Tastel and the USB image): 256
// bytes per exception mode up to the handler table; the supervisor stack
// grows down from 0x0c7ffb00 without a lower bound.
#define TASTEL_SVC_STACK   0x0c7ffb00
#define TASTEL_UNDEF_STACK 0x0c7ffc00
#define TASTEL_ABORT_STACK 0x0c7ffd00
#define TASTEL_IRQ_STACK   0x0c7ffe00
#define TASTEL_FIQ_STACK   0x0c7fff00

// Tunelet: five stacks of this size in the image's initialised data
// (FiqStack, IrqStack, SvcStack, AbortStack, UndefStack), each pointer at
// the end of its area.
#define TUNELET_STACK_SIZE 4096

#endif
