// The board's LEDs and push keys, on whichever port pins the board wires
// them to.  An LED lights while its pin is a GPIO output driving 1; a
// pressed key pulls its pin low (the pin's pull-up or the board's resistor
// holds it high otherwise).
#pragma once

#include <functional>
#include <vector>

#include "sim/core/bounded_log.h"
#include "sim/core/clock.h"
#include "sim/soc/ports.h"

namespace vb {

struct PinRef {
  Port port;
  int pin;
};

class Leds {
 public:
  // pins[i] drives LED i+1.
  // Changes kept: past this many (an image toggling its LEDs as fast as it
  // can for minutes) the log stops growing, with a warning.
  static constexpr size_t kMaxChanges = 1000000;

  Leds(Ports& ports, Scheduler& s, RunLog& log, std::vector<PinRef> pins);
  unsigned state() const { return state_; }   // bit n-1 = LED n lit
  int count() const { return (int)pins_.size(); }
  struct Change { Ps t; unsigned state; };
  const std::vector<Change>& log() const { return log_.items(); }
  uint64_t changes() const { return log_.offered(); }   // every change, kept or not
  std::function<void(unsigned)> on_change;
  // Its state for a snapshot (sim/core/state.h).
  void state(Archive& a);

 private:
  void report();
  Scheduler& sched_;
  RunLog& runlog_;
  std::vector<PinRef> pins_;
  unsigned state_ = 0;     // as the pins are now
  unsigned reported_ = 0;  // as last logged
  BoundedLog<Change> log_{"LED log", kMaxChanges};
};

class Keys {
 public:
  // pins[k] is key k's pin.
  Keys(Ports& ports, Scheduler& s, std::vector<PinRef> pins) : ports_(ports), sched_(s), pins_(std::move(pins)) {}
  void press(int k);
  void release(int k);
  void toggle(int k) { pressed(k) ? release(k) : press(k); }
  bool pressed(int k) const { return k >= 0 && k < count() && (down_ >> k) & 1; }
  int count() const { return (int)pins_.size(); }
  unsigned state() const { return down_; }   // bit k = key k down
  struct Change { Ps t; int key; bool down; };
  const std::vector<Change>& log() const { return log_; }
  // Its state for a snapshot (sim/core/state.h).
  void state(Archive& a);

 private:
  void set(int k, bool down);
  Ports& ports_;
  Scheduler& sched_;
  std::vector<PinRef> pins_;
  unsigned down_ = 0;
  std::vector<Change> log_;
};

}  // namespace vb
