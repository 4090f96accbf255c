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
  Keys(Ports& ports, Scheduler& s) : ports_(ports), sched_(s) {}
  void press(int k);
  void release(int k);
  void toggle(int k) { pressed(k) ? release(k) : press(k); }
  bool pressed(int k) const { return k >= 0 && k < 4 && (down_ >> k) & 1; }
  unsigned state() const { return down_; }   // bit k = key k down
  struct Change { Ps t; int key; bool down; };
  const std::vector<Change>& log() const { return log_; }

 private:
  void set(int k, bool down);
  Ports& ports_;
  Scheduler& sched_;
  unsigned down_ = 0;
  std::vector<Change> log_;
};

}  // namespace vb
