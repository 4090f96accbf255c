// thumb: Main and its helpers are Thumb code; the start-up and the board
// library are ARM code.  The start-up's call of Main goes through the
// linker's ARM-to-Thumb veneer (ldr/bx), the console and LED calls back
// through Thumb-to-ARM veneers, and the library returns with bx.
#include <stdint.h>

#include "board.h"
#include "keys.h"

namespace {

// A Thumb function is entered with bit 0 of its address set.
bool is_thumb(void (*f)(void)) { return (reinterpret_cast<uintptr_t>(f) & 1) != 0; }

// LED3 walks to LED1 and back, one step per call.
int next_step(int step) { return (step + 1) % 4; }
const int kPattern[4] = {1 << 2, 1 << 1, 1 << 0, 1 << 1};

}  // namespace

extern "C" void Main(void) {
  Port_Init();
  Uart_Init(0, 115200);
  Uart_Select(0);
  Delay(0);
  Uart_Printf("Main is %s code\n", is_thumb(Main) ? "Thumb" : "ARM");

  int step = 0, presses = 0;
  for (;;) {
    Led_Display(kPattern[step]);
    step = next_step(step);
    for (int t = 0; t < 500; t++) {   // 50 ms a step
      if (Key_Read()) Uart_Printf("press %d\n", ++presses);
      Delay(1);
    }
  }
}
