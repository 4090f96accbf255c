// Probano, the extended build of the test console: its menu table, and the
// routines its menu calls beside the tests of the console (an LCD display
// test, a USB test, a touch-screen test, the LCD set-up and text output
// before the menu).
#ifndef TESTS_PROBANO_H
#define TESTS_PROBANO_H

#include "tests.h"

#ifdef __cplusplus
extern "C" {
#endif

// The menu table: (entry, label) pairs numbered from 0, ended by an empty
// pair.
#define PROBANO_ENTRIES 21
extern MENUITEM function[PROBANO_ENTRIES + 1];

// Prints the real-time clock's date and time once (the RTC tests' routine).
void DisplayRtc(void);

// Menu entries 0, 7 and 20.
void LcdInit(void);
void USBON(void);
void Ts_Sep(void);

#ifdef __cplusplus
}
#endif

#endif
