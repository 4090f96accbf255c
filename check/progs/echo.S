@ Test program for the serial ends: UART0 and UART1 (115200 8N1 at the
@ reset clock, polled) each print a banner, then echo every character
@ received on the same UART.  A digit 1-3 also toggles that LED.
#include "s3c44b0x.h"
        .section .text.start
        .global _start
_start:
        ldr     r0, =rWTCON             @ watchdog off
        mov     r1, #0
        str     r1, [r0]
        ldr     r0, =rPCONC             @ PC1-PC3 outputs, LEDs off
        ldr     r1, =0x54
        str     r1, [r0]
        ldr     r0, =rPDATC
        mov     r1, #0
        str     r1, [r0]
        ldr     r0, =rULCON0
        bl      uart_init
        ldr     r0, =rULCON1
        bl      uart_init
        ldr     r0, =rULCON0
        bl      banner
        ldr     r0, =rULCON1
        bl      banner
        ldr     r0, =rULCON0
        ldr     r1, =rULCON1
loop:   bl      echo_one
        mov     r2, r0                  @ swap: poll the other UART
        mov     r0, r1
        mov     r1, r2
        b       loop

@ uart_init(base): 8N1, Rx/Tx polled, 64 MHz / (16 * 35) = 114286 bps
uart_init:
        mov     r1, #3
        str     r1, [r0]                @ ULCON
        mov     r1, #5
        str     r1, [r0, #4]            @ UCON
        mov     r1, #34
        str     r1, [r0, #0x28]         @ UBRDIV
        bx      lr

@ banner(base): "echo ready on UARTn\r\n"
banner: adr     r2, msg
1:      ldrb    r1, [r2], #1
        cmp     r1, #0
        beq     2f
        cmp     r1, #'#'
        moveq   r1, #'0'
        addeq   r1, r1, r0, lsr #14     @ 0x01d00000 -> '0', 0x01d04000 -> '1'
        subeq   r1, r1, #0x740
3:      ldr     r3, [r0, #0x10]         @ UTRSTAT: wait for room
        tst     r3, #2
        beq     3b
        strb    r1, [r0, #0x20]         @ UTXH
        b       1b
2:      bx      lr

@ echo_one(base): if a character has come, send it back (and toggle
@ LED n for a digit n of 1-3).  Keeps r0 and r1.
echo_one:
        ldr     r3, [r0, #0x10]
        tst     r3, #1
        bxeq    lr
        ldrb    r2, [r0, #0x24]         @ URXH
4:      ldr     r3, [r0, #0x10]
        tst     r3, #2
        beq     4b
        strb    r2, [r0, #0x20]
        sub     r2, r2, #'0'
        cmp     r2, #1
        bxlt    lr
        cmp     r2, #3
        bxgt    lr
        mov     r3, #1
        mov     r2, r3, lsl r2          @ PCn: LED n
        ldr     r3, =rPDATC
        ldr     r12, [r3]
        eor     r12, r12, r2
        str     r12, [r3]
        bx      lr

msg:    .asciz  "echo ready on UART#\r\n"
        .align  2
