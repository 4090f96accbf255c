// The board's buzzer on port E pin 5.  In PE5's timer function (rPCONE
// field 10) the pin carries timer 2's output TOUT2; as a plain output it
// follows rPDATE bit 5.  A second channel listens on PE6 (TOUT3), where a
// monitor image puts its buzzer.
//
// The buzzer keeps a log of the tones it played, one entry per steady tone
// (a square wave of one frequency and duty), and of the static levels of its
// pins between tones (GPIO toggling shows there), so that the sound can be
// rendered afterwards without an event per edge.
#pragma once

#include <array>
#include <vector>

#include "sim/core/clock.h"
#include "sim/soc/ports.h"
#include "sim/soc/timers.h"

namespace vb {

struct Tone {
  Ps start, end;     // board time; a tone still sounding ends "now" in a snapshot
  double hz;         // square-wave frequency
  double duty;       // part of each period the pin is high (0..1)
  int channel;       // 0: PE5 / TOUT2, 1: PE6 / TOUT3
};

// A pin of the buzzer holds `high` from `t` on, whenever it plays no tone.
struct PinLevel {
  Ps t;
  int channel;
  bool high;
};

class Buzzer {
 public:
  struct Channel { Port port; int pin; int timer; };
  static constexpr int kChannels = 2;
  static constexpr std::array<Channel, kChannels> kWiring = {{{Port::E, 5, 2}, {Port::E, 6, 3}}};
  // Past this many level changes (a pin toggled by software at a high rate
  // for a long time) the level log stops growing, with a warning.
  static constexpr size_t kMaxLevels = 4000000;

  Buzzer(Ports& ports, PwmTimers& timers, Scheduler& s, RunLog& log);

  // Tones so far in start order; one still sounding ends at now.
  std::vector<Tone> tones() const;
  const std::vector<PinLevel>& levels() const { return levels_; }
  bool sounding(int channel) const { return cur_[channel].on; }

 private:
  struct Current { bool on = false; Ps start = 0; double hz = 0, duty = 0; };
  void update(int channel);

  Ports& ports_;
  PwmTimers& timers_;
  Scheduler& sched_;
  RunLog& log_;
  std::array<Current, kChannels> cur_{};
  std::array<int, kChannels> last_level_{{-1, -1}};
  std::vector<Tone> done_;
  std::vector<PinLevel> levels_;
  bool levels_full_ = false;
};

}  // namespace vb
