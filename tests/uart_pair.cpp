// Main of UartPair: the test console's start, then a menu of the UART
// tests that the menu of Trialix does not offer: the two-board
// flow-control and IrDA tests (run the receiving one on one board first,
// then the sending one on the other) and the receive-by-DMA read-back test.
#include "uart_tests.h"

extern "C" {

#define PAIR_MENU_ENTRIES 5
MENUITEM g_PairMenus[PAIR_MENU_ENTRIES] = {
    {Test_UartAFC_Tx, "AFC Tx (com2)   "},
    {Test_UartAFC_Rx, "AFC Rx (com1)   "},
    {Test_Uart1IrDA_Tx, "IrDA Tx         "},
    {Test_Uart1IrDA_Rx, "IrDA Rx         "},
    {Test_BDMA, "BDMA Rx         "},
};

void Main(void) {
  Menu_Start();
  for (;;) {
    Uart_Printf("\n\n\n             S3C44B0X UART two-board tests\n\n");
    for (int k = 1; k <= PAIR_MENU_ENTRIES; k++) {
      Uart_Printf("%2d:%s", k, g_PairMenus[k - 1].szMenuString);
      if (k % 4 == 0) Uart_Printf("\n");
    }
    Uart_Printf("\n\nSelect the function to test?");
    int n = Uart_GetIntNum1();
    Uart_Printf("\n");
    if (n >= 1 && n <= PAIR_MENU_ENTRIES) g_PairMenus[n - 1].pFunc();
  }
}

}  // extern "C"
