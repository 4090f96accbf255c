// IrDA transceivers on UART1's TxD/RxD (an infra-red LED driven by TxD, a
// photodiode receiver whose output drives RxD), and a pair of them facing
// each other, one on each of two boards: what one board's UART sends in
// infra-red mode reaches the other's receiver as IrDA pulses.
//
// The LED lights while TxD is high: a UART in infra-red mode (rULCONn[6])
// keeps TxD low between its pulses, so the facing receiver's output idles
// high and shows each light pulse as a low pulse of the same width.  A UART
// in normal mode keeps TxD high while idle: the LED stays lit and the
// facing receiver's output stays low for as long as the character lasts,
// which no receiver reads as data (modelled per character: an idle line
// between characters is not an event).  Light reaches the other board one
// cable latency after the character ends (the boards run in turns); a
// transceiver does not see its own LED, and neither board's nRTS/nCTS is
// wired to the link (the UARTs read nCTS asserted).
#pragma once

#include <string>

#include "sim/core/clock.h"
#include "sim/core/signals.h"

namespace vb {

class IrdaTransceiver {
 public:
  IrdaTransceiver(Scheduler& s, RunLog& log, const std::string& name);

  // TxD in, RxD out: cable to the UART's port.
  SerialPort& pins() { return pins_; }
  // LED and photodiode: connect to the facing transceiver's.
  SerialPort& optics() { return optics_; }

 private:
  void from_txd(const SerialFrame& f);     // a character has ended on TxD
  void from_light(const SerialFrame& f);   // light from the facing LED
  Scheduler& sched_;
  RunLog& log_;
  std::string name_;
  SerialPort pins_, optics_;
  bool warned_nrz_ = false;
};

// Two boards' UARTs (each board's own scheduler and log) over a pair of
// transceivers facing each other.
class IrdaLink {
 public:
  struct End { Scheduler& sched; RunLog& log; SerialPort& uart; };
  IrdaLink(End a, End b, Ps latency);
  IrdaTransceiver a, b;
};

}  // namespace vb
