// Power-mode and PLL tests: SLOW mode from the divided oscillator with the
// PLL off until a board key is pressed, HOLD mode stopping the peripheral
// clocks one by one, and a PLL change with the console kept at 115200 baud.
#include <math.h>

#include "tests.h"

namespace {

// The slow clock's memory setting: banks 0-5 fastest, SDRAM in banks 6 and
// 7, refresh on with counter 0x7f1.  Order: rBANKCON0 .. rBANKCON7, rREFRESH.
constexpr U32 kSlowMemCon[9] = {0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x18000, 0x18000, 0x8007f1};

// rCLKSLOW: SLOW mode with SLOW_VAL 2 (10 MHz / 4) and the PLL off; the
// PLL on again, still SLOW; SLOW mode off.
constexpr U32 kSlowPllOff = 0x32, kSlowPllOn = 0x12, kSlowOff = 0x2;
constexpr int kPllLockLoop = 0x800;

// The HOLD steps after the introduction: each prints, writes rCLKCON, and
// waits for a console key.  Bits 7, 8 and 10 (BDMA, UART0, GPIO) stay on.
struct HoldStep { const char *text; U32 clkcon; bool adc_standby; };
constexpr HoldStep kHoldSteps[] = {
    {"IIS off.\n", 0x3ff8, false},     {"IIC off.\n", 0x1ff8, false},        {"ADC off.\n", 0xff8, true},
    {"RTC_control off.\n", 0x7f8, false}, {"UART1 off.\n", 0x5f8, false},   {"SIO off.\n", 0x5d8, false},
    {"ZDMA01 off.\n", 0x5c8, false},   {"TIMER0123 off.\n", 0x5c0, false}, {"LCD off.\n", 0x580, false},
};
constexpr U32 kAllClocksOn = 0x7ff8;
constexpr U32 kAdcStandby = 0x20;

// A UART's divisor cannot be below 0: under 16 x 115200 Hz no divisor
// gives the console its 115200 baud.
constexpr int kMinConsoleMclk = 16 * 115200;

volatile U32 *memcon_regs() { return &rBANKCON0; }

}  // namespace

extern "C" {

volatile char slw_exit;

// Any of the four keys ends SLOW mode.
__attribute__((interrupt("IRQ"))) void SLWEint4567Int(void) {
  slw_exit = 1;
  rEXTINTPND = rEXTINTPND;   // every pending key cleared
  rI_ISPC = BIT_EINT4567;
}

void Test_SlowMode(void) {
  unsigned MemCon[9], save_MCON[9];
  for (int i = 0; i < 9; i++) MemCon[i] = kSlowMemCon[i];
  pISR_EINT4567 = (unsigned)SLWEint4567Int;
  rINTMSK = ~(BIT_GLOBAL | BIT_EINT4567 | BIT_RTC);
  for (int i = 0; i < 9; i++) save_MCON[i] = memcon_regs()[i];

  Uart_Printf("[POWER DOWN MODE TEST]\n");
  Uart_Printf("1)Entering SLOW mode.\n");
  Uart_Printf("  But, The frequency,in 1Mhz, is about %dms.\n", 1320);
  Uart_Printf("  Press keyboard to exit SLOW mode\n");
  Uart_TxEmpty(0);   // the text leaves before the clock drops

  rLOCKTIME = 0x320;
  rCLKSLOW = kSlowPllOff;
  ChangeMemCon(MemCon);
  // The delay loop keeps its full-speed calibration: the blinking slows
  // with the clock.
  while (slw_exit == 0) {
    Led_Display(0xf);
    Delay(100);
    Led_Display(0);
    Delay(100);
  }
  rINTMSK = rINTMSK | BIT_EINT4567 | BIT_RTC;

  // The saved memory setting returns while the clock is still slow; then
  // the PLL, given time to lock, and the PLL clock.
  for (int i = 0; i < 9; i++) MemCon[i] = save_MCON[i];
  ChangeMemCon(MemCon);
  rCLKSLOW = kSlowPllOn;
  for (volatile int i = 0; i < kPllLockLoop; i++) {
  }
  rCLKSLOW = kSlowOff;
  slw_exit = 0;
}

void Test_HoldMode(void) {
  Uart_Printf("[HOLD Mode(Normal mode with some stopped blocks)]\n");
  Uart_Printf("IIS,IIC,ADC,RTC,UART1,SIO,ZDMA,Timer,LCD are stopped step by step.\n");
  Uart_Printf("Check the current cunsumption. Type any key to exit.\n");
  for (const HoldStep &s : kHoldSteps) {
    Uart_Printf("%s", s.text);
    if (s.adc_standby) rADCCON = rADCCON | kAdcStandby;   // the ADC to standby before its clock stops
    rCLKCON = s.clkcon;
    Uart_Getch();
  }
  Uart_Printf("Return to Normal Mode.\n");
  rCLKCON = kAllClocksOn;
}

// New PLL dividers from the console; the console is set up again for the
// clock they give, and the board's clock returns on a key.  Values outside
// the PLL's fields (M 8 bits, P 6 bits, S 2 bits), which would also let
// the divisor (P + 2) x 2^S become 0 or a fraction, are refused, and so is
// a clock too slow for the console's rate: the PLL is not touched then.
void Test_PLL(void) {
  Uart_Printf("[Running change test of M/P/S value]\n");
  Uart_Printf("Input M vlaue\n");
  int M_div = Uart_GetIntNum();
  Uart_Printf("Input P vlaue\n");
  int P_div = Uart_GetIntNum();
  Uart_Printf("Input S vlaue\n");
  int S_val = Uart_GetIntNum();
  if (M_div < 0 || M_div > 0xff || P_div < 0 || P_div > 0x3f || S_val < 0 || S_val > 3) {
    Uart_Printf("M must be 0 to 255, P 0 to 63 and S 0 to 3: the PLL is not changed.\n");
    return;
  }

  int S_div = (int)pow(2, S_val);
  int mck = (int)(10000000LL * (M_div + 8) / ((P_div + 2) * S_div));
  Uart_Printf("MCLK=%d,M=0x%x,P=0x%x,S=0x%x\n", mck, M_div, P_div, S_val);
  if (mck < kMinConsoleMclk) {
    Uart_Printf("MCLK below %d leaves the console no divisor for 115200 baud: the PLL is not changed.\n",
                kMinConsoleMclk);
    return;
  }
  Uart_Printf("Now change PLL value\n");

  Uart_TxEmpty(0);
  ChangePllValue(M_div, P_div, S_val);
  Uart_Init(mck, 115200);
  Uart_Printf("...I'm running in changed MCLK...\nPress any key to return!\n");
  while (Uart_GetKey() == 0) {
    Led_Display(0xf);
    Delay(1000);
    Led_Display(0);
    Delay(1000);
  }
  ChangePllValue(0x3a, 3, 1);
  Uart_Init(0, 115200);
  Uart_Printf("Returned original clock\n");
}

}  // extern "C"
