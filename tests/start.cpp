// The start of the test console's images (Trialix and UartPair): the board
// set-up before the first menu (the exception reports and the interrupt
// controller through Isr_Init, exceptions.cpp).
#include "exceptions.h"
#include "tests.h"

extern "C" {

void Menu_Start(void) {
  rSYSCFG = SYSCFG_8KB;
  ChangePllValue(0x3a, 3, 1);
  Isr_Init();
  Port_Init();
  Uart_Init(0, 115200);
  Uart_Select(0);
  Delay(0);
  Delay(5000);
}

}  // extern "C"
