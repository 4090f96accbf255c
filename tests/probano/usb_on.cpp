// Menu entry 7, the USB test: the board serves its PDIUSBD12 as the USB
// LED device does (enumeration by the PC, LED command packets on endpoint
// 2 written to the LEDs) until a key arrives on the console; then it leaves
// the bus.
//
// The controller sits on bank 1 with one 8-bit data lane; the test
// console's memory set-up makes bank 1 16 bits wide, so for the test bank 1
// is made 8 bits wide (rBWSCON bits 7-4) and put back afterwards.
#include "probano.h"
#include "quillet.h"
#include "sysutils.h"
#include "ventrel.h"

extern "C" {

void USBON(void) {
  U32 bwscon = rBWSCON;
  rBWSCON = bwscon & ~0xf0u;        // bank 1: 8 bits, no UB/LB, no wait
  sysUtilsSetMainClk(MCLK);         // the request layer's timing at 66 MHz

  Uart_Printf("\nUSB test: the board is a USB LED device on the PDIUSBD12.\n");
  Uart_Printf("Press any key to end the test.\n");
  if (UsbInit()) {
    Uart_Printf("USB test: no answer from the PDIUSBD12 (chip ID or DMA register).\n");
    rBWSCON = bwscon;
    return;
  }
  Uart_Printf("USB test: controller ready, connected to the USB.\n");
  while (!Uart_GetKey()) {
    U8 i = UsbQueryInt();
    UsbIntProc(i);
  }
  D12SetMode(MyD12EpCfgOff, D12Pll24M);   // SoftConnect off: the host sees a detach
  Uart_Printf("USB test ended: disconnected from the USB.\n");
  rBWSCON = bwscon;
}

}  // extern "C"
