// Main of the test console: board set-up (the exception reports and the
// interrupt controller through Isr_Init, exceptions.cpp), and the menu loop
// that runs one test per number typed on the console.
#include "tests.h"

extern "C" {

MENUITEM g_Menus[MENU_ENTRIES] = {
    {MENU_ENTRY(Test_Cache), "Cache           "},
    {Test_Kb, "keyboard        "},
    {Test_Uart0, "UART 0          "},
    {Test_Uart0Fifo, "UART 0 FIFO     "},
    {Test_Uart1, "UART 1          "},
    {Test_Uart1Fifo, "UART 1 FIFO     "},
    {Test_SlowMode, "SLOW Mode       "},
    {Test_HoldMode, "HOLD Mode       "},
    {Test_Zdma0, "Zdma0           "},
    {Test_Zdma1, "Zdma1           "},
    {Test_WDTimer, "WDTimer         "},
    {Display_Rtc, "RTC(display)    "},
    {MENU_ENTRY(Test_Rtc_Alarm), "RTC(Test)       "},
    {Test_Rtc_Tick, "RTC Tick        "},
    {Test_Iic, "IIC(AT24C01)    "},
    {Test_PLL, "Change PLL      "},
    {Test_Pwm, "Test PWM (BEEP) "},
    {Test_Led, "Test LED        "},
};

void Main(void) {
  Menu_Start();

  for (;;) {
    Uart_Printf("\n\n\n             VELT S3C44B0 Test Program V1.0 (2006-1-20 )\n\n");
    Uart_Printf("\nS3C44B0X Test Program Ver 1.00 rSYSCFG=0x%x MCLK=%d\n\n",
                (unsigned)rSYSCFG, MCLK);
    for (int i = 1; i <= MENU_ENTRIES; i++) {
      Uart_Printf("%2d:%s", i, g_Menus[i - 1].szMenuString);
      if (i % 4 == 0) Uart_Printf("\n");
    }
    Uart_Printf("\n\nSelect the function to test?");
    int n = Uart_GetIntNum1();
    Uart_Printf("\n");
    if (n >= 1 && n <= MENU_ENTRIES) g_Menus[n - 1].pFunc();
  }
}

}  // extern "C"
