// Real-time clock tests: a live date-and-time display on the RTC's tick,
// the alarm, and a seconds counter on the tick.  The RTC registers are BCD
// bytes; rRTCCON bit 0 opens them to the CPU.
#include "tests.h"

namespace {

// The time Rtc_Init writes: Friday 31 December 1999, 23:59:59.
constexpr U8 kInitYear = 0x99, kInitMon = 0x12, kInitDay = 0x31, kInitWeekday = 0x06, kInitHour = 0x23,
             kInitMin = 0x59, kInitSec = 0x59;

constexpr U8 kTickOncePerSecond = 0xff;   // tick interrupt on, count 127: (127 + 1) / 128 s
constexpr U8 kAlarmAllFields = 0x7f;      // alarm on, year to second compared
constexpr int kAlarmWaitSeconds = 32;

const char *const date[8] = {"", "SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};

int year, month, day, weekday, hour, min, sec;

// Year first, down to the second; year 0x99 is 1999, every other value
// 2000 and on, so that a hexadecimal print shows the four digits.
void read_clock() {
  U32 y = rBCDYEAR;
  year = y == 0x99 ? 0x1999 : 0x2000 + (int)y;
  month = rBCDMON;
  day = rBCDDAY;
  weekday = rBCDDATE;
  hour = rBCDHOUR;
  min = rBCDMIN;
  sec = rBCDSEC;
}

// A weekday outside 0-7 (the register holds 3 bits, so only a misread
// could give one) prints as no name.
const char *day_name() { return weekday >= 0 && weekday < 8 ? date[weekday] : ""; }

void vddrtc_reminder() { Uart_Printf("Please check the VDDRTC connector or connect the VDD to Bt1+ !!!\n"); }

}  // namespace

extern "C" {

volatile unsigned sec_tick;
volatile int isRtcInt;

void Rtc_Init(void) {
  rRTCCON = 1;
  rBCDYEAR = kInitYear;
  rBCDMON = kInitMon;
  rBCDDAY = kInitDay;
  rBCDDATE = kInitWeekday;
  rBCDHOUR = kInitHour;
  rBCDMIN = kInitMin;
  rBCDSEC = kInitSec;
}

// Tick routine of the live display: the line overwrites itself each second.
__attribute__((interrupt("IRQ"))) void Rtc_display(void) {
  rI_ISPC = BIT_TICK;
  read_clock();
  Uart_Printf("\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b%4x,%2x,%2x,%s,%2x:%2x:%2x", year, month, day,
              day_name(), hour, min, sec);
}

void Display_Rtc(void) {
  Uart_Printf("This test should be excuted once RTC test(Alarm) for RTC initialization\n");
  vddrtc_reminder();
  Uart_Printf("Typing any key to exit!!!\n");
  Rtc_Init();
  pISR_TICK = (unsigned)Rtc_display;
  rRTCCON = 1;
  sec_tick = 1;
  rINTMSK = ~(BIT_GLOBAL | BIT_TICK);
  rTICINT = kTickOncePerSecond;
  Uart_Getch();
  rINTMSK = rINTMSK | BIT_GLOBAL | BIT_TICK;
  rRTCCON = 0;
}

// The clock once.  A read at second 0 may have caught a carry into the
// other fields half-way, so it is read again until the second is not 0.
void DisplayRtc(void) {
  rRTCCON = 1;
  Rtc_Init();
  do {
    read_clock();
  } while (sec == 0);
  Uart_Printf("\n%4x,%2x,%2x,%s,%2x:%2x:%2x\n", year, month, day, day_name(), hour, min, sec);
  rRTCCON = 0;
}

__attribute__((interrupt("IRQ"))) void Rtc_Int(void) {
  rI_ISPC = BIT_RTC;
  Uart_Printf("RTC Alarm Interrupt O.K.\n");
  isRtcInt = 1;
}

// The alarm is set to the time just written, its second 0x30 or 0x59 of
// the minute copied: it is due at once, or at most 30 s on (when the clock
// passed a second between Rtc_Init and the copy).  The wait ends with the
// alarm, on a console key, or once the clock's second has changed
// kAlarmWaitSeconds times (the alarm time has then passed); the result is
// 1 only for the alarm.
int Test_Rtc_Alarm(void) {
  Uart_Printf("[RTC Alarm Test for S3C44B0X]\n");
  vddrtc_reminder();
  Rtc_Init();
  rRTCCON = 1;
  rALMYEAR = rBCDYEAR;
  rALMMON = rBCDMON;
  rALMDAY = rBCDDAY;
  rALMHOUR = rBCDHOUR;
  rALMMIN = rBCDMIN;
  rALMSEC = (U8)rBCDSEC < 0x30 ? 0x30 : 0x59;
  isRtcInt = 0;
  pISR_RTC = (unsigned)Rtc_Int;
  rRTCALM = kAlarmAllFields;
  rINTMSK = ~(BIT_GLOBAL | BIT_RTC);

  volatile U32 &rxstat = whichUart ? rUTRSTAT1 : rUTRSTAT0;
  U32 last = rBCDSEC;
  int changes = 0;
  bool key = false;
  while (isRtcInt == 0) {
    // Nothing changes here but by the alarm, a received byte or the next second.
    while (isRtcInt == 0 && !(rxstat & 1) && rBCDSEC == last) {
    }
    if (isRtcInt) break;
    if (rxstat & 1) {
      Uart_GetKey();
      key = true;
      break;
    }
    last = rBCDSEC;
    if (++changes >= kAlarmWaitSeconds) break;
  }
  int fired = isRtcInt != 0;
  if (!fired) {
    if (key) Uart_Printf("RTC alarm test stopped by a key: no alarm interrupt.\n");
    else Uart_Printf("No RTC alarm interrupt in %d s: the alarm time has passed.\n", kAlarmWaitSeconds);
  }
  rINTMSK = rINTMSK | BIT_GLOBAL;
  rRTCCON = 0;
  return fired;
}

// Tick routine of the seconds counter: seven backspaces erase the last
// count ("001 sec"); from 1000 on the count is one character wider.
__attribute__((interrupt("IRQ"))) void Rtc_Tick(void) {
  rI_ISPC = BIT_TICK;
  Uart_Printf("\b\b\b\b\b\b\b%03d sec", (int)sec_tick);
  sec_tick = sec_tick + 1;
}

void Test_Rtc_Tick(void) {
  Uart_Printf("[RTC Tick interrupt test for S3C44B0X]\n");
  vddrtc_reminder();
  Uart_Printf("Typing any key to exit!!!\n");
  pISR_TICK = (unsigned)Rtc_Tick;
  sec_tick = 1;
  rINTMSK = ~(BIT_GLOBAL | BIT_TICK);
  rRTCCON = 0;
  rTICINT = kTickOncePerSecond;
  Uart_Getch();
  rINTMSK = rINTMSK | BIT_GLOBAL | BIT_TICK;
  rRTCCON = 0;
}

}  // extern "C"
