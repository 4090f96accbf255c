@ Demo: prints a greeting on UART0 (115200 8N1 at the reset clock) and
@ blinks LED 1 for ever.
#include "s3c44b0x.h"
        .section .text.start
        .global _start
_start:
        ldr     r0, =rWTCON             @ watchdog off
        mov     r1, #0
        str     r1, [r0]
        ldr     r0, =rULCON0
        mov     r1, #3                  @ 8N1
        str     r1, [r0]
        ldr     r0, =rUCON0
        mov     r1, #5                  @ Rx and Tx polled
        str     r1, [r0]
        ldr     r0, =rUBRDIV0
        mov     r1, #34                 @ 64 MHz / (16 * 35) = 114286 bps
        str     r1, [r0]
        adr     r2, msg
1:      ldrb    r1, [r2], #1
        cmp     r1, #0
        beq     2f
        ldr     r0, =rUTRSTAT0
3:      ldr     r3, [r0]
        tst     r3, #2
        beq     3b
        ldr     r0, =rUTXH0
        strb    r1, [r0]
        b       1b
2:      ldr     r0, =rPCONC             @ PC1-PC3 outputs
        ldr     r1, =0x54
        str     r1, [r0]
        ldr     r0, =rPDATC
        mov     r1, #0
4:      eor     r1, r1, #2              @ toggle LED 1
        str     r1, [r0]
        ldr     r2, =3200000            @ about 0.25 s at 64 MHz
5:      subs    r2, r2, #1
        bne     5b
        b       4b
msg:    .asciz  "Hello from the virtual board\r\n"
        .align  2
