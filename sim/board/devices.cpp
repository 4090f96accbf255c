#include "sim/board/devices.h"

namespace vb {

Leds::Leds(Ports& ports, Scheduler& s) : sched_(s) {
  for (int n = 1; n <= 3; n++) {
    ports.watch(Port::C, n, [this, n](bool level, bool driven) {
      unsigned bit = 1u << (n - 1);
      state_ = (level && driven) ? (state_ | bit) : (state_ & ~bit);
    });
  }
  reported_ = state_;
  // One write to port C is one change of the LEDs, however many it moves.
  ports.after_change(Port::C, [this] {
    if (state_ == reported_) return;
    reported_ = state_;
    log_.push_back({sched_.now(), state_});
    if (on_change) on_change(state_);
  });
}

void Keys::press(int k) { set(k, true); }
void Keys::release(int k) { set(k, false); }

void Keys::set(int k, bool down) {
  if (k < 0 || k > 3 || pressed(k) == down) return;
  down_ = down ? (down_ | 1u << k) : (down_ & ~(1u << k));
  log_.push_back({sched_.now(), k, down});
  ports_.drive(Port::G, 4 + k, down ? 0 : -1);  // pressed: the pin is pulled low
}

}  // namespace vb
