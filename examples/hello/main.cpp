// hello: greets on the serial console, blinks LED1 and answers the keys:
// each press is named on the console and toggles LED2.
#include "board.h"
#include "keys.h"

namespace {

// One LED that blinks with a period of 2 * half_period Delay units.
class Blinker {
 public:
  Blinker(int led_bit, int half_period) : bit_(led_bit), half_(half_period) {}
  // One Delay unit (100 us) has passed; returns the LEDs' mask to show.
  int tick(int leds) {
    if (++count_ >= half_) {
      count_ = 0;
      leds ^= bit_;
    }
    return leds;
  }

 private:
  int bit_, half_, count_ = 0;
};

}  // namespace

extern "C" void Main(void) {
  Port_Init();
  Uart_Init(0, 115200);
  Uart_Select(0);
  Delay(0);   // calibrates the delay loop
  Uart_Printf("Hello from hello, built with the S3C44B0X firmware kit\n");
  Uart_Printf("Press a key (0-3)\n");

  Blinker blink(1 << 0, 1000);   // LED1: 0.1 s on, 0.1 s off
  int leds = 0;
  for (;;) {
    leds = blink.tick(leds);
    int keys = Key_Read();
    for (int k = 0; k < 4; k++) {
      if (keys & (1 << k)) {
        Uart_Printf("key %d\n", k);
        leds ^= 1 << 1;   // LED2
      }
    }
    Led_Display(leds);
    Delay(1);
  }
}
