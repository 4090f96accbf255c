// The board's buzzer, on the pins the board wires to it (PE5 with timer
// 2's output TOUT2 on most boards, PE6 with TOUT3 on the monitor's).  In the
// pin's timer function (rPCONE field 10) it carries the timer's output; as a
// plain output it follows the port's data bit.  Each wired pin is a channel.
//
// The buzzer keeps a log of the tones it played, one entry per steady tone
// (a square wave of one frequency and duty), and of the static levels of its
// pins between tones (GPIO toggling shows there), so that the sound can be
// rendered afterwards without an event per edge.
#pragma once

#include <array>
#include <functional>
#include <vector>

#include "sim/core/clock.h"
#include "sim/soc/ports.h"
#include "sim/soc/timers.h"

namespace vb {

struct Tone {
  Ps start, end;     // board time; a tone still sounding ends "now" in a snapshot
  double hz;         // square-wave frequency
  double duty;       // part of each period the pin is high (0..1)
  int channel;       // index of the pin in the board's buzzer wiring
};

// A pin of the buzzer holds `high` from `t` on, whenever it plays no tone.
struct PinLevel {
  Ps t;
  int channel;
  bool high;
};

class Buzzer {
 public:
  // A pin the buzzer hangs on and the timer whose output TOUTn the pin
  // carries in its timer function.
  struct Channel { Port port; int pin; int timer; };
  // Past this many level changes (a pin toggled by software at a high rate
  // for a long time) the level log stops growing, with a warning.
  static constexpr size_t kMaxLevels = 4000000;

  Buzzer(Ports& ports, PwmTimers& timers, Scheduler& s, RunLog& log, std::vector<Channel> wiring);
  int channels() const { return (int)wiring_.size(); }
  const std::vector<Channel>& wiring() const { return wiring_; }

  // Tones so far in start order; one still sounding ends at now.
  std::vector<Tone> tones() const;
  const std::vector<PinLevel>& levels() const { return levels_; }
  bool sounding(int channel) const { return cur_[channel].on; }
  // Told when a channel starts a tone (on, with its frequency and duty) or
  // stops one (the run log's trace).
  std::function<void(int channel, bool on, double hz, double duty)> on_tone;

  // Its state for a snapshot (sim/core/state.h).
  void state(Archive& a);

 private:
  struct Current { bool on = false; Ps start = 0; double hz = 0, duty = 0; };
  void update(int channel);

  Ports& ports_;
  PwmTimers& timers_;
  Scheduler& sched_;
  RunLog& log_;
  std::vector<Channel> wiring_;
  std::vector<Current> cur_;
  std::vector<int> last_level_;
  std::vector<Tone> done_;
  bool tones_full_ = false;
  std::vector<PinLevel> levels_;
  bool levels_full_ = false;
};

}  // namespace vb
