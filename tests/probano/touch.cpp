// Menu entry 20, the touch-screen test.  The board carries no touch panel
// (nothing is wired to the ADC's touch-screen inputs), so there is nothing
// to measure: the test says so and returns.
#include "probano.h"

extern "C" {

void Ts_Sep(void) {
  Uart_Printf("\nTouch screen test: this board has no touch screen fitted; nothing to test.\n");
}

}  // extern "C"
