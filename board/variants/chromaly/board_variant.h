// Board-library values of the LCD picture demo (Chromaly), MCLK 32 MHz.
// Same macro names as the test console's copy.
#ifndef BOARD_VARIANT_H
#define BOARD_VARIANT_H

// Base address of the image; EnterPWDN is called through base + 0xe0.
#define BOARD_IMAGE_BASE 0x0c000000

// Clock Uart_Init assumes when called with mclk 0.
#define BOARD_UART_DEFAULT_MCLK 40000000

// Watchdog prescaler of the stopwatch: 0x27, the value for a 40 MHz clock
// (40 MHz / (0x27 + 1) = 1 MHz).
#define BOARD_WDT_PRESCALER 0x27

// 0: Delay is a fixed 400 iterations per unit, no calibration, no watchdog.
#define BOARD_DELAY_CALIBRATED 0

// 0: Led_Display takes an LED number (0 all off, 1-3 that LED alone).
#define BOARD_LED_DISPLAY_MASK 0

// Optional pieces of the library.
#define BOARD_HAS_UART_ATOI 0       // no Uart_atoi, Uart_GetIntNum1
#define BOARD_HAS_BEEP 1            // Beep on PE5

// Port_Init values, written in this order.
#define BOARD_PCONA 0x1ff
#define BOARD_PDATA 0x0
#define BOARD_PCONB 0x1cf
#define BOARD_PDATC 0xffff
#define BOARD_PCONC 0x0f04ff55      // PC8 an input
#define BOARD_PUPC 0x30f0
#define BOARD_PCOND 0xaaaa
#define BOARD_PUPD 0xff
#define BOARD_PCONE 0x2b            // PE0 function 11, PE1/PE2 UART0, PE3-PE8 inputs
#define BOARD_PUPE 0x0
// 1: rPDATE = BOARD_PDATE in one write.
#define BOARD_PDATE_ONE_WRITE 1
#define BOARD_PDATE 0xff
#define BOARD_PCONF 0x9256a
#define BOARD_PUPF 0xff
#define BOARD_PDATG 0x0
#define BOARD_PCONG 0x55ff          // PG0-PG3 EINT0-EINT3, PG4-PG7 outputs
#define BOARD_PUPG 0xf
#define BOARD_SPUCR 0x7
#define BOARD_EXTINT 0x22222022     // EINT2 low level, the others falling edge

#endif
