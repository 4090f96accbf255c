// The board's three LEDs: LED n on port C pin n (rPDATC bit n, 1 lights
// it), switched one at a time or all three together.  One function for
// every image that has it: the first-family board library links it, and so
// does the key/LED demo's system-utility library (and with it the USB
// image), which carries the same switch.
#ifndef BOARD_LEDS_H
#define BOARD_LEDS_H

#include "types.h"

// LED numbers for sysUtilsLightLed.
#define LED1 1
#define LED2 2
#define LED3 3
#define LED_ALL 4

#ifdef __cplusplus
extern "C" {
#endif

// LED1..LED3: that LED on (bLight TRUE) or off (any other value); LED_ALL:
// all three; any other number changes nothing.  Read-modify-write of
// rPDATC, other pins kept.
void sysUtilsLightLed(U32 dwLedNo, BOOL bLight);

#ifdef __cplusplus
}
#endif

#endif
