// The test console: its menu table and the tests the menu starts.
#ifndef TESTS_TESTS_H
#define TESTS_TESTS_H

#include "board.h"
#include "exceptions.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tagMenuItem {
  void (*pFunc)(void);
  const char *szMenuString;
} MENUITEM;

// Two tests give a result (Test_Cache, Test_Rtc_Alarm); the menus call
// every entry as void and ignore it (the result is in r0, which the caller
// does not look at).
#define MENU_ENTRY(f) reinterpret_cast<void (*)(void)>(f)

#define MENU_ENTRIES 18
extern MENUITEM g_Menus[MENU_ENTRIES];

// Main's start: cache on, PLL, exception reports and interrupt controller,
// ports, the console on UART0, the delay loop calibrated.
void Menu_Start(void);

// Keys and LEDs.
void Test_Kb(void);
void Test_Led(void);

// The other entries of the menu.
void Test_Uart0(void);
void Test_Uart0Fifo(void);
void Test_Uart1(void);
void Test_Uart1Fifo(void);

// Cache memory cell test (March C-); 1 when no cell failed.
int Test_Cache(void);
void MarchCMinus32(int address, int unit, U32 pattern);
void _MarchSub1(U32 *pt, int unit, U32 pattern, int incdec);
void MarchCMinusM_10(int address, int unit, U32 pattern, U32 mask);
void _MarchSub1_10(U32 *pt, int unit, U32 pattern, int incdec, U32 mask);
void FlushCache(void);
extern int marchError;

// ZDMA memory-to-memory tests.
void Test_Zdma0(void);
void Test_Zdma1(void);
void Zdma0Int(int srcAddr, int dstAddr, int length, int dw);
void Zdma1Int(int srcAddr, int dstAddr, int length, int dw);
void Zdma0Done(void);
void Zdma1Done(void);
extern volatile int zdma0Done, zdma1Done;
extern U32 memSum;

// IIC EEPROM test.
#define IICBUFSIZE 0x20
void Test_Iic(void);
void Wr24C040(U32 slvAddr, U32 addr, U8 data);
void Rd24C040(U32 slvAddr, U32 addr, U8 *data);
void IicInt(void);
extern U8 _iicData[IICBUFSIZE];
extern volatile int _iicDataCount, _iicStatus, _iicMode;
extern int _iicPt;
extern volatile int iicNoAnswer;

// Real-time clock tests; Test_Rtc_Alarm gives 1 when the alarm came.
void Rtc_Init(void);
void Display_Rtc(void);
int Test_Rtc_Alarm(void);
void Test_Rtc_Tick(void);
void DisplayRtc(void);
void Rtc_display(void);
void Rtc_Int(void);
void Rtc_Tick(void);
extern volatile unsigned sec_tick;
extern volatile int isRtcInt;

// PWM buzzer and watchdog tests.
void Test_Pwm(void);
void Test_WDTimer(void);
void SetBeepPwm(U16 Freq, U8 HiRatio);
void StopBeepPwm(void);
void TIMER2_int(void);
void Wdt_Int(void);
extern volatile int isWdtInt;

// Power-mode and PLL tests.
void Test_SlowMode(void);
void Test_HoldMode(void);
void Test_PLL(void);
void SLWEint4567Int(void);
extern volatile char slw_exit;

#ifdef __cplusplus
}
#endif

#endif
