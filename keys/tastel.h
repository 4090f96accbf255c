// Key/LED demo: key numbers, trigger codes and the image layout words.
#ifndef KEYS_TASTEL_H
#define KEYS_TASTEL_H

#include "types.h"

// Bits of rEXTINTPND for keys 0 to 3 (port G pins 4 to 7).
#define EXTINT4 0
#define EXTINT5 1
#define EXTINT6 2
#define EXTINT7 3
// Bit of their shared source in rINTPND.
#define EXTINT4567 21

// External interrupt trigger codes.
#define INTTRIG_LOW 0x00
#define INTTRIG_HIGH 0x01
#define INTTRIG_FALLING 0x02
#define INTTRIG_RISING 0x04

#ifdef __cplusplus
extern "C" {
#endif

// Image layout, filled by main from the start-up's region bounds.
extern U32 g_pTopOfROM;
extern U32 g_pBaseOfROM;
extern U32 g_pBaseOfBSS;
extern U32 g_pBaseOfZero;
extern U32 g_pEndOfBSS;

int main(void);
void IoConfig(void);
void TastelTest(void);

#ifdef __cplusplus
}
#endif

#endif
