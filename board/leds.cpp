// LED switch on port C pins 1 to 3.
#include "leds.h"

#include "s3c44b0x.h"

extern "C" {

void sysUtilsLightLed(U32 dwLedNo, BOOL bLight) {
  U32 mask;
  if (dwLedNo >= LED1 && dwLedNo <= LED3)
    mask = 1u << dwLedNo;
  else if (dwLedNo == LED_ALL)
    mask = (1u << LED1) | (1u << LED2) | (1u << LED3);
  else
    return;
  if (bLight == TRUE)
    rPDATC = rPDATC | mask;
  else
    rPDATC = rPDATC & ~mask;
}

}  // extern "C"
