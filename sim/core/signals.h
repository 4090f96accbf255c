// Signals between blocks and devices, as wires on the board would carry
// them: an interrupt request line (a pulse or a level, into one source of
// the interrupt controller, OR-ed where the chip shares a source), a plain
// logic wire with listeners, and a serial port end (TxD/RxD, nRTS/nCTS)
// that carries characters with their bit timing, so that the receiver
// still judges the rate for itself.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/core/clock.h"

namespace vb {

class Archive;

// Interrupt sources of the S3C44B0X, numbered as their bits in rINTPND
// (the manual's table, highest priority of the fixed order first).
enum class Irq : int {
  ADC = 0, RTC = 1, UTXD1 = 2, UTXD0 = 3, SIO = 4, IIC = 5, URXD1 = 6, URXD0 = 7,
  TIMER5 = 8, TIMER4 = 9, TIMER3 = 10, TIMER2 = 11, TIMER1 = 12, TIMER0 = 13,
  UERR01 = 14, WDT = 15, BDMA1 = 16, BDMA0 = 17, ZDMA1 = 18, ZDMA0 = 19,
  TICK = 20, EINT4567 = 21, EINT3 = 22, EINT2 = 23, EINT1 = 24, EINT0 = 25,
};
constexpr int kIrqSources = 26;
const char* irq_name(Irq s);   // "INT_URXD0"
inline uint32_t irq_bit(Irq s) { return 1u << static_cast<int>(s); }

// What an interrupt request line drives (the interrupt controller).
class IrqSink {
 public:
  virtual ~IrqSink() = default;
  virtual void irq_pulse(Irq src) = 0;
  virtual void irq_level(Irq src, bool high) = 0;
};

// A block's interrupt request output.  A pulse latches the source's
// pending bit; a level keeps it requesting while high.  Until it is wired
// to a source the line goes nowhere (a block tested on its own).
class IrqLine {
 public:
  void pulse() { if (sink_) sink_->irq_pulse(src_); }
  void set(bool high) {
    level_ = high;
    if (sink_) sink_->irq_level(src_, high);
  }
  bool level() const { return level_; }
  void connect(IrqSink* sink, Irq src) { sink_ = sink; src_ = src; }
  bool connected() const { return sink_ != nullptr; }
  // The level as saved (the interrupt controller's state is restored
  // with it, so nothing is told).
  void state(Archive& a);

 private:
  IrqSink* sink_ = nullptr;
  Irq src_ = Irq::ADC;
  bool level_ = false;
};

// Several request lines sharing one source (INT_UERR01 for both UARTs):
// the source sees the OR of the levels, and every pulse.
class SharedIrq : public IrqSink {
 public:
  SharedIrq(IrqSink* sink, Irq src) : sink_(sink), src_(src) {}
  void add(IrqLine& line) {
    line.connect(this, src_);
    lines_.push_back(&line);
  }
  void irq_pulse(Irq) override { sink_->irq_pulse(src_); }
  void irq_level(Irq, bool) override {
    bool any = false;
    for (IrqLine* l : lines_) any |= l->level();
    sink_->irq_level(src_, any);
  }

 private:
  IrqSink* sink_;
  Irq src_;
  std::vector<IrqLine*> lines_;
};

// How a frame's bits are put on the line.
enum class LineCode : uint8_t {
  Nrz,      // each bit holds the line at its level for bit_ps; idle high
  // IrDA SIR (UART infra-red mode): a 0 bit is a pulse of 3/16 of bit_ps
  // at the start of its bit cell, a 1 bit no pulse.
  IrdaTx,   // as a UART's TxD drives its transceiver's LED: idle low, high pulses
  IrdaRx,   // as a transceiver's receiver puts light on RxD: idle high, low pulses
};

// One character on a serial line, LSB first: start bit, data bits, parity,
// stop bits; each bit lasts bit_ps.  After the frame the line is at the
// code's idle level.
struct SerialFrame {
  uint32_t bits;
  int nbits;
  Ps bit_ps;
  LineCode code = LineCode::Nrz;
  Ps duration() const { return bit_ps * (Ps)nbits; }
};

// One end of a serial cable: a UART's TxD, RxD, nRTS and nCTS pins, or a
// far end's.  Two ends are cabled null-modem (TxD to RxD, nRTS to nCTS
// both ways).  A frame sent at t arrives at the other end when its last
// bit ends (t + its duration, and no sooner than the cable's latency);
// an nRTS change arrives after the latency.  A far end on the same board
// uses latency 0; between boards that run in turns (see Bench) the latency
// is what lets each run ahead of the other by that much.
// An end with nothing cabled sends into the void and reads nCTS asserted.
class SerialPort {
 public:
  SerialPort(Scheduler& s, std::string name);
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Transmitter side.
  void send(const SerialFrame& f);      // the frame's start bit begins now on TxD
  // A frame whose start bit began at `started` (not after now): a device
  // that passes frames on (a transceiver) sees each only when it has ended.
  // It arrives when its last bit ends, and no sooner than the latency.
  void send(const SerialFrame& f, Ps started);
  void set_rts(bool asserted);          // our nRTS output
  bool rts() const { return rts_; }

  // Receiver side, set by the owner.
  std::function<void(const SerialFrame&)> on_frame;   // a frame has ended on RxD
  std::function<void(bool)> on_cts;                   // nCTS changed (true = asserted)
  bool cts() const { return cts_; }

  bool connected() const { return peer_ != nullptr; }
  Ps latency() const { return latency_; }
  SerialPort* peer() const { return peer_; }
  const std::string& name() const { return name_; }
  static void connect(SerialPort& a, SerialPort& b, Ps latency = 0);
  void disconnect();
  // Frames sent but not yet arrived at this end.
  size_t in_flight() const { return inflight_.size(); }
  // Drop what is on the wire towards this end (a receiver reset).
  void drop_in_flight();
  // nRTS, nCTS and what is on the wire towards this end (the cabling is
  // the board's set-up, not saved).
  void state(Archive& a);

  // A probe on this end's pins (a logic analyzer): each frame this end
  // puts on its TxD (from its start bit, cabled or not), each frame
  // reaching its RxD (from its first bit), and its nRTS and nCTS levels as
  // they change (true = asserted, the pin low).  Taps only listen.
  struct Tap {
    std::function<void(const SerialFrame&, Ps start)> txd, rxd;
    std::function<void(bool asserted, Ps t)> rts, cts;
  };
  void add_tap(Tap t) { taps_.push_back(std::move(t)); }

 private:
  struct Item { Ps at; bool is_frame; SerialFrame f; bool level; };
  void arrive(const Item& it);
  void deliver_due();
  void open_cts();
  Scheduler& s_;
  std::string name_;
  SerialPort* peer_ = nullptr;
  Ps latency_ = 0;
  bool rts_ = true;
  bool cts_ = true;
  std::deque<Item> inflight_;
  Event ev_;
  std::vector<Tap> taps_;
};

}  // namespace vb
