// Polled keys (keys.h).
#include "keys.h"

#include "s3c44b0x.h"

extern "C" {

int Key_Read(void) {
  U32 pending = rEXTINTPND & 0xf;
  if (pending) {
    rEXTINTPND = pending;      // a 1 clears its bit
    rI_ISPC = BIT_EINT4567;
  }
  return (int)pending;
}

}  // extern "C"
