// Board-library values of the test console image (Trialix), MCLK 66 MHz.
// Another image of the family supplies its own copy of this header with the
// same macro names.  The firmware kit builds the library on these values for
// its users' images, with the base address (and, for the second start-up
// family's 40 MHz, the clock values) given on the command line.
#ifndef BOARD_VARIANT_H
#define BOARD_VARIANT_H

// Base address of the image; EnterPWDN is called through base + 0xe0.
#ifndef BOARD_IMAGE_BASE
#define BOARD_IMAGE_BASE 0x0c008000
#endif

// Clock Uart_Init assumes when called with mclk 0.
#ifndef BOARD_UART_DEFAULT_MCLK
#define BOARD_UART_DEFAULT_MCLK 66000000
#endif

// Watchdog prescaler for Delay's calibration and the stopwatch:
// 66 MHz / (0x41 + 1) = 1 MHz before the clock-select division.
#ifndef BOARD_WDT_PRESCALER
#define BOARD_WDT_PRESCALER 0x41
#endif

// 1: Delay(0) calibrates the loop against the watchdog.
// 0: fixed 400 iterations per unit, no calibration, no watchdog use.
#define BOARD_DELAY_CALIBRATED 1

// 1: Led_Display takes a bit mask (bits 0-2 = LEDs 1-3).
// 0: Led_Display takes an LED number (0 all off, 1-3 that LED alone).
#define BOARD_LED_DISPLAY_MASK 1

// Optional pieces of the library.
#define BOARD_HAS_UART_ATOI 1       // Uart_atoi, Uart_GetIntNum1
#define BOARD_HAS_BEEP 0            // Beep on PE5

// Port_Init values, written in this order.
#define BOARD_PCONA 0x1ff
#define BOARD_PDATA 0x0
#define BOARD_PCONB 0x1cf
#define BOARD_PDATC 0xffff
#define BOARD_PCONC 0x0f05ff55
#define BOARD_PUPC 0x30f0
#define BOARD_PCOND 0xaaaa
#define BOARD_PUPD 0xff
#define BOARD_PCONE 0x2556a
#define BOARD_PUPE 0x0
// 1: rPDATE = BOARD_PDATE in one write.  0: PE6, PE7 high, then PE4 low
// and PE3 high, each by read-modify-write.
#define BOARD_PDATE_ONE_WRITE 0
#define BOARD_PDATE 0xff
#define BOARD_PCONF 0x9256a
#define BOARD_PUPF 0xff
#define BOARD_PDATG 0x0
#define BOARD_PCONG 0xffff
#define BOARD_PUPG 0xf
#define BOARD_SPUCR 0x7
#define BOARD_EXTINT 0x22222222

#endif
