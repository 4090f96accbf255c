// Menu entries whose tests are not written yet.  Each returns to the menu
// at once and prints nothing: choosing one shows the menu again.
#include "tests.h"

extern "C" {

void Test_Uart0(void) {}
void Test_Uart0Fifo(void) {}
void Test_Uart1(void) {}
void Test_Uart1Fifo(void) {}

}  // extern "C"
