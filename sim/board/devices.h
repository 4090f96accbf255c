// The board's simple devices: three LEDs on port C pins 1-3 (a 1 lights),
// four keys on port G pins 4-7 (a pressed key pulls its pin low).
#pragma once

#include <vector>

#include "sim/core/clock.h"
#include "sim/soc/ports.h"

namespace vb {

class Leds {
 public:
  Leds(Ports& ports, Scheduler& s);
  unsigned state() const { return state_; }   // bit n-1 = LED n lit
  struct Change { Ps t; unsigned state; };
  const std::vector<Change>& log() const { return log_; }
  std::function<void(unsigned)> on_change;

 private:
  Scheduler& sched_;
  unsigned state_ = 0;     // as the pins are now
  unsigned reported_ = 0;  // as last logged
  std::vector<Change> log_;
};

class Keys {
 public:
  explicit Keys(Ports& ports) : ports_(ports) {}
  void press(int k);
  void release(int k);
  void toggle(int k) { pressed(k) ? release(k) : press(k); }
  bool pressed(int k) const { return k >= 0 && k < 4 && (down_ >> k) & 1; }

 private:
  Ports& ports_;
  unsigned down_ = 0;
};

}  // namespace vb
