// The test console: its menu table and the tests the menu starts.
#ifndef TESTS_TESTS_H
#define TESTS_TESTS_H

#include "board.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tagMenuItem {
  void (*pFunc)(void);
  const char *szMenuString;
} MENUITEM;

#define MENU_ENTRIES 18
extern MENUITEM g_Menus[MENU_ENTRIES];

// Main's start: cache on, PLL, exception reports and interrupt controller,
// ports, the console on UART0, the delay loop calibrated.
void Menu_Start(void);
void Isr_Init(void);
void HaltUndef(void);
void HaltSwi(void);
void HaltPabort(void);
void HaltDabort(void);

// Keys and LEDs.
void Test_Kb(void);
void Test_Led(void);

// The other entries of the menu.
void Test_Cache(void);
void Test_Uart0(void);
void Test_Uart0Fifo(void);
void Test_Uart1(void);
void Test_Uart1Fifo(void);
void Test_SlowMode(void);
void Test_HoldMode(void);
void Test_Zdma0(void);
void Test_Zdma1(void);
void Test_WDTimer(void);
void Display_Rtc(void);
void Test_Rtc_Alarm(void);
void Test_Rtc_Tick(void);
void Test_Iic(void);
void Test_PLL(void);
void Test_Pwm(void);

#ifdef __cplusplus
}
#endif

#endif
