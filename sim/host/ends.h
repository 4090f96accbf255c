// The far ends of one board's cables: a host end on each UART (the
// terminal, or a test typing and reading), and the virtual USB host on the
// USB cable.  A UART cabled to another board instead is simply re-cabled
// (SerialPort::connect); its host end then hears nothing.
#pragma once

#include "sim/board/board.h"
#include "sim/host/uart_host.h"
#include "sim/host/usbhost.h"

namespace vb {

struct BoardEnds {
  BoardEnds(Board& b, uint32_t baud);
  UartHost host0, host1;
  UsbHost usb;
  UartHost& host(int n) { return n ? host1 : host0; }
};

}  // namespace vb
