// Keyboard and LED tests.  Keys 0-3 pull port G pins 4-7 (EINT4-EINT7)
// low; LEDs 1-3 are port C pins 1-3.
#include "tests.h"

extern "C" {

// Keys by polling the interrupt controller: no handler is installed and the
// key group stays masked in rINTMSK, so its request is only seen in
// rINTPND and rEXTINTPND.
void Test_Kb(void) {
  rPCONG = rPCONG | 0xff00;               // PG4-PG7: EINT4-EINT7
  rINTMOD = rINTMOD & ~BIT_EINT4567;      // an IRQ source, not FIQ
  rINTCON = rINTCON & ~0x2u;              // IRQ requests enabled
  rEXTINT = rEXTINT & 0xffff;             // EINT4-EINT7 low-level triggered

  Uart_Printf("1*4 Keyboard Test Program.\n");
  Uart_Printf("Press Key 0, 1, 2 to light the led 1, 2, 3. Press Key 3 to unlight the all leds.\n");

  while (Uart_GetKey() == 0) {
    if (!(rINTPND & BIT_EINT4567)) continue;
    U32 dwVal = rEXTINTPND;
    // Each key is cleared by reading rEXTINTPND, ORing in its bit and
    // writing it back.  That also clears keys pending at the time, but they
    // are all in dwVal, and a key still held pends again at once (low level).
    if (dwVal & 0x1) {
      rEXTINTPND = rEXTINTPND | 0x1;
      sysUtilsLightLed(LED1, 1);
    }
    if (dwVal & 0x2) {
      rEXTINTPND = rEXTINTPND | 0x2;
      sysUtilsLightLed(LED2, 1);
    }
    if (dwVal & 0x4) {
      rEXTINTPND = rEXTINTPND | 0x4;
      sysUtilsLightLed(LED3, 1);
    }
    if (dwVal & 0x8) {
      rEXTINTPND = rEXTINTPND | 0x8;
      sysUtilsLightLed(LED_ALL, 0);
    }
    rI_ISPC = BIT_EINT4567;
  }
}

// LED chaser until a console character arrives; the console is looked at
// once per cycle, right after LED 3 is lit.
void Test_Led(void) {
  rSYSCFG = SYSCFG_8KB;
  ChangePllValue(58, 3, 1);
  Delay(0);

  Led_Display(7);
  Delay(1000);
  Led_Display(0);
  Delay(5000);
  Led_Display(7);

  Uart_Printf("\n start, press any key to return \n");

  while (Uart_GetKey() == 0) {
    Delay(5000);
    Led_Display(1);
    Delay(5000);
    Led_Display(2);
    Delay(5000);
    Led_Display(4);
  }
}

}  // extern "C"
