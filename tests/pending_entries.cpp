// Menu entries whose tests are not written yet.  Each returns to the menu
// at once and prints nothing: choosing one shows the menu again.
#include "tests.h"

extern "C" {

void Test_Cache(void) {}
void Test_SlowMode(void) {}
void Test_HoldMode(void) {}
void Test_Zdma0(void) {}
void Test_Zdma1(void) {}
void Test_WDTimer(void) {}
void Display_Rtc(void) {}
void Test_Rtc_Alarm(void) {}
void Test_Rtc_Tick(void) {}
void Test_Iic(void) {}
void Test_PLL(void) {}
void Test_Pwm(void) {}

}  // extern "C"
