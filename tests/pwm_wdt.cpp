// PWM buzzer and watchdog tests.  The buzzer hangs on timer 2's output
// TOUT2 (port E pin 5); the watchdog runs first as an interval timer for
// ten interrupts, then is armed to reset the board.
#include "tests.h"

namespace {

constexpr int MinBeepFreq = 20;
constexpr int MaxBeepFreq = 20000;
constexpr U32 kPwmClock = 66000000;   // the board's MCLK, whatever the PLL holds now

// rTCON bits of timer 2: start, manual update, output inverter, auto-reload.
constexpr U32 kT2Start = 0x1000, kT2Update = 0x2000, kT2Inverter = 0x4000, kT2Reload = 0x8000;
constexpr U32 kT2All = kT2Start | kT2Update | kT2Inverter | kT2Reload;

// rWTCON: prescaler 0x41 (divide by 66), divide by 128, then the enables.
constexpr U32 kWdtTimer = 0x411c;   // interrupt on, reset off, timer off
constexpr U32 kWdtReset = 0x4119;   // interrupt off, reset on, timer off
constexpr U32 kWdtEnable = 0x20;
constexpr U32 kWdtInterval = 0x840;   // 2112 counts of 128 us: 270.336 ms
constexpr U32 kWdtRestart = 0x4200;   // 16896 counts: 2.162688 s

// A prompt read until it gives a number from lo to hi: 0 (also what an
// empty line or any stray character gives) is answered with a message,
// any other number outside the range is asked again without one.
int ask(const char *prompt, int lo, int hi) {
  for (;;) {
    Uart_Printf(prompt, lo, hi);
    int n = Uart_GetIntNum1();
    if (n == 0) {
      Uart_Printf("Error Input, Please input it again.\n");
      continue;
    }
    if (n >= lo && n <= hi) return n;
  }
}

}  // namespace

extern "C" {

volatile int isWdtInt;

// A square wave of about Freq Hz, high for HiRatio percent of the period.
// Timer 2 counts MCLK / 16 through prescaler 1 (shared with timer 3): with
// prescaler 0 the count for frequencies below 63 Hz would not fit the
// 16-bit count buffer (20 Hz needs 206250), so for those the prescaler
// takes the smallest value that brings it under 0x10000.  Freq 0 is no
// tone: the timer is stopped.
void SetBeepPwm(U16 Freq, U8 HiRatio) {
  if (Freq > MaxBeepFreq) Freq = MaxBeepFreq;
  if (HiRatio > 100) HiRatio = 100;
  rTCON = rTCON & ~kT2All;
  if (Freq == 0) return;

  U32 count = kPwmClock / ((U32)Freq * 16);
  U32 prescale = count > 0xffff ? (count + 0xfffe) / 0xffff - 1 : 0;
  rTCFG0 = (rTCFG0 & ~0xff00u) | (prescale << 8);
  rTCFG1 = rTCFG1 & ~0xf00u;
  rTCFG1 = rTCFG1 | 0x300;   // timer 2: divide by 16
  rTCNTB2 = kPwmClock / ((U32)Freq * 16 * (prescale + 1));
  rTCMPB2 = (U32)rTCNTB2 * (100 - HiRatio) / 100;

  rTCON = rTCON | kT2Update;
  rTCON = rTCON & ~kT2All;
  rTCON = rTCON | kT2Start | kT2Inverter | kT2Reload;   // the inverter makes HiRatio the high part
}

void StopBeepPwm(void) {
  rTCON = rTCON & ~kT2Start;
  rINTMSK = rINTMSK | BIT_GLOBAL | BIT_TIMER2;
}

__attribute__((interrupt("IRQ"))) void TIMER2_int(void) { rI_ISPC = BIT_TIMER2; }

void Test_Pwm(void) {
  sysUtilsLightLed(LED_ALL, 0);
  Uart_Printf("PWM Test,We use Timer2 to implement PWM.\n");
  int nFeq = ask("Please Input the Frequency F= (%d--%d):", MinBeepFreq, MaxBeepFreq);
  int nRatio = ask("Please Input the ratio R= (%d--%d):", 1, 99);
  Uart_Printf("Feq=%d. Ratio=%d.\n", nFeq, nRatio);

  rINTCON = 0x5;
  rINTMOD = 0x0;
  rINTMSK = ~(BIT_GLOBAL | BIT_TIMER2);
  pISR_TIMER2 = (unsigned)TIMER2_int;

  rPDATE = 0x157;
  rPCONE = 0x596b;   // PE5 TOUT2; PE1, PE2 stay UART0
  rPUPE = 0xff;
  SetBeepPwm((U16)nFeq, (U8)nRatio);

  while (Uart_GetKey() == 0) {
  }
  StopBeepPwm();
}

__attribute__((interrupt("IRQ"))) void Wdt_Int(void) {
  rI_ISPC = BIT_WDT;
  isWdtInt = isWdtInt + 1;
  Uart_Printf("%d ", isWdtInt);
}

void Test_WDTimer(void) {
  Uart_Printf("[WatchDog Timer Test]\n");
  rINTMSK = ~(BIT_GLOBAL | BIT_WDT);
  pISR_WDT = (unsigned)Wdt_Int;
  isWdtInt = 0;

  rWTCON = kWdtTimer;
  rWTDAT = kWdtInterval;
  rWTCNT = kWdtInterval;
  rWTCON = rWTCON | kWdtEnable;
  while (isWdtInt != 10) {
  }

  rWTCON = kWdtReset;
  Uart_Printf("\nI will restart after 2 sec!!!\n");
  rWTCNT = kWdtRestart;
  rWTCON = rWTCON | kWdtEnable;
  for (;;) __asm__ volatile("");   // until the watchdog resets the board
}

}  // extern "C"
