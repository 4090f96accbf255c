/*
 * Cables each of the board's two UARTs to its host end, hands that end its UART for pacing, and
 * plugs in the USB host.
 */
#include "sim/host/ends.h"

namespace vb {

BoardEnds::BoardEnds(Board& b, uint32_t baud)
    : host0(b.sched, b.log, "uart0", baud), host1(b.sched, b.log, "uart1", baud), usb(b.sched, b.log) {
  for (int n = 0; n < 2; n++) {
    SerialPort::connect(b.chip.uart(n).port(), host(n).port());
    host(n).pace_by(&b.chip.uart(n));
  }
  usb.plug(&b.usb);
}

}  // namespace vb
