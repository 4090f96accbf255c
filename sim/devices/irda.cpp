#include "sim/devices/irda.h"

namespace vb {

IrdaTransceiver::IrdaTransceiver(Scheduler& s, RunLog& log, const std::string& name)
    : sched_(s), log_(log), name_(name), pins_(s, name + " pins"), optics_(s, name + " optics") {
  pins_.on_frame = [this](const SerialFrame& f) { from_txd(f); };
  optics_.on_frame = [this](const SerialFrame& f) { from_light(f); };
}

void IrdaTransceiver::from_txd(const SerialFrame& f) {
  SerialFrame light = f;
  if (f.code == LineCode::IrdaTx) {
    // Each high pulse on TxD is a light pulse; the facing receiver's output
    // goes low for it.
    light.code = LineCode::IrdaRx;
  } else {
    if (!warned_nrz_) {
      warned_nrz_ = true;
      log_.warn(sched_.now(), name_ + ": TxD is not in infra-red mode; the LED is lit while TxD is high, and the "
                                      "facing receiver's output stays low: no data crosses");
    }
    light = {0, f.nbits, f.bit_ps, LineCode::Nrz};
  }
  // The character began a character time ago; the light carries it on.
  optics_.send(light, sched_.now() - f.duration());
}

void IrdaTransceiver::from_light(const SerialFrame& f) {
  // Passed to RxD as it arrives: it has ended here now.
  pins_.send(f, sched_.now() - f.duration());
}

IrdaLink::IrdaLink(End ea, End eb, Ps latency)
    : a(ea.sched, ea.log, "irda A"), b(eb.sched, eb.log, "irda B") {
  SerialPort::connect(ea.uart, a.pins());
  SerialPort::connect(eb.uart, b.pins());
  SerialPort::connect(a.optics(), b.optics(), latency);
}

}  // namespace vb
