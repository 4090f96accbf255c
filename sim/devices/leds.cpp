#include "sim/devices/leds.h"

#include "sim/core/state.h"

#include <set>

namespace vb {

Leds::Leds(Ports& ports, Scheduler& s, RunLog& log, std::vector<PinRef> pins)
    : sched_(s), runlog_(log), pins_(std::move(pins)) {
  std::set<Port> ports_used;
  for (size_t i = 0; i < pins_.size(); i++) {
    unsigned bit = 1u << i;
    ports.watch(pins_[i].port, pins_[i].pin, [this, bit](bool level, bool driven) {
      state_ = (level && driven) ? (state_ | bit) : (state_ & ~bit);
    });
    ports_used.insert(pins_[i].port);
  }
  reported_ = state_;
  // One write to a port is one change of the LEDs, however many it moves.
  for (Port p : ports_used) ports.after_change(p, [this] { report(); });
}

void Leds::report() {
  if (state_ == reported_) return;
  reported_ = state_;
  log_.push(runlog_, sched_.now(), {sched_.now(), state_});
  if (on_change) on_change(state_);
}

void Keys::press(int k) { set(k, true); }
void Keys::release(int k) { set(k, false); }

void Keys::set(int k, bool down) {
  if (k < 0 || k >= count() || pressed(k) == down) return;
  down_ = down ? (down_ | 1u << k) : (down_ & ~(1u << k));
  log_.push_back({sched_.now(), k, down});
  ports_.drive(pins_[k].port, pins_[k].pin, down ? 0 : -1);  // pressed: the pin is pulled low
}

void Leds::state(Archive& a) {
  a.io(state_);
  a.io(reported_);
  if (a.loading()) log_.clear();   // the record starts again at the restore
}

void Keys::state(Archive& a) {
  a.io(down_);
  if (a.loading()) log_.clear();
}

}  // namespace vb
