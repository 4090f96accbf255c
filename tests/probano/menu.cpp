// Probano's menu module: the board set-up of the test console, the LCD
// brought up with a line of text, and a menu loop over the table
// `function` (entries numbered from 0, the list ending at the empty pair),
// which shows the clock once each pass and takes the number in decimal or
// hexadecimal.
#include "glib.h"
#include "probano.h"

extern "C" {

MENUITEM function[PROBANO_ENTRIES + 1] = {
    {LcdInit, "LCD DISPLAY     "},
    {MENU_ENTRY(Test_Cache), "Cache           "},
    {Test_Kb, "keyboard\t "},
    {Test_Uart0, "UART 0          "},
    {Test_Uart0Fifo, "UART 0 FIFO     "},
    {Test_Uart1, "UART 1          "},
    {Test_Uart1Fifo, "UART 1 FIFO     "},
    {USBON, "USB TEST\t "},
    {Test_SlowMode, "SLOW Mode       "},
    {Test_HoldMode, "HOLD Mode       "},
    {Test_Zdma0, "Zdma0           "},
    {Test_Zdma1, "Zdma1           "},
    {Test_WDTimer, "WDTimer         "},
    {Display_Rtc, "RTC(display)    "},
    {MENU_ENTRY(Test_Rtc_Alarm), "RTC(Test)       "},
    {Test_Rtc_Tick, "RTC Tick        "},
    {Test_Iic, "IIC(KS24C02)   "},
    {Test_PLL, "Change PLL      "},
    {Test_Pwm, "Test PWM (BEEP) "},
    {Test_Led, "Test LED      "},
    {Ts_Sep, "TOUCH\t"},
    {0, 0},
};

// The welcome banner, GBK-encoded: "欢迎使用" (welcome) before the names,
// "测试程序" (test program) after them.
static const char kBanner[] =
    "\n\n\n             "
    "\xbb\xb6\xd3\xad\xca\xb9\xd3\xc3"
    "HalvoranMerovant "
    "\xb2\xe2\xca\xd4\xb3\xcc\xd0\xf2"
    "V1.0 (2004-10-21 )\n\n";

void Main(void) {
  rSYSCFG = SYSCFG_8KB;
  ChangePllValue(0x3a, 3, 1);
  Isr_Init();
  Port_Init();
  Uart_Init(0, 115200);
  Uart_Select(0);
  Delay(0);
  Delay(5000);

  Lcd_Init(MODE_COLOR);
  Glib_Init(MODE_COLOR);
  Slib_SetCursor(40, 20);
  Slib_Printf("abdef");

  for (;;) {
    Uart_Printf("%s", kBanner);
    Uart_Printf("\nS3C44B0X Test Program Ver 0.00 rSYSCFG=0x%x MCLK=%d\n\n", (unsigned)rSYSCFG, MCLK);
    int i = 0;
    for (;;) {
      Uart_Printf("%2d:%s", i, function[i].szMenuString);
      i++;
      if (function[i].pFunc == 0) break;
      if (i % 4 == 0) Uart_Printf("\n");
    }
    Uart_Printf("\n");
    DisplayRtc();
    Uart_Printf("\nSelect the function to test?");
    int n = Uart_GetIntNum();
    Uart_Printf("\n");
    if (n >= 0 && n < PROBANO_ENTRIES) function[n].pFunc();
  }
}

}  // extern "C"
