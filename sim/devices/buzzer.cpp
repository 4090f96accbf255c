/*
 * Turns timer-output and port-pin changes into a log of tones and static pin levels. Both kinds of
 * callback end in update(), which reads the pin's present condition and compares it with what it
 * held for that channel. A finished tone goes into one list and a level change into another, while
 * a tone still sounding stays in the channel's current slot until tones() or a later update closes
 * it.
 */
#include "sim/devices/buzzer.h"

#include "sim/core/state.h"

#include <algorithm>

namespace vb {

Buzzer::Buzzer(Ports& ports, PwmTimers& timers, Scheduler& s, RunLog& log, std::vector<Channel> wiring)
    : ports_(ports), timers_(timers), sched_(s), log_(log), wiring_(std::move(wiring)),
      cur_(wiring_.size()), last_level_(wiring_.size(), -1) {
  timers_.on_output_change([this](int n) {
    for (int ch = 0; ch < channels(); ch++)
      if (wiring_[ch].timer == n) update(ch);
  });
  for (int ch = 0; ch < channels(); ch++)
    ports_.watch(wiring_[ch].port, wiring_[ch].pin, [this, ch](bool, bool) { update(ch); });
}

// What the pin does now: in its timer-output function it follows the
// timer's TOUT; otherwise the port's level (a plain output's latch, or the
// pulled-up level of an undriven pin).
void Buzzer::update(int ch) {
  const Channel& w = wiring_[ch];
  Ps now = sched_.now();
  bool tone = false, level;
  double hz = 0, duty = 0;
  if (ports_.function(w.port, w.pin) == PinFn::Func1) {
    PwmTimers::Output o = timers_.output(w.timer);
    tone = o.toggling;
    hz = o.hz;
    duty = o.duty;
    level = o.level;
  } else {
    level = ports_.level(w.port, w.pin);
  }
  Current& c = cur_[ch];
  // A new frequency or duty ends one entry and opens the next at the same instant, so 440 Hz
  // turning into 880 Hz gives two adjoining tones.
  if (c.on && (!tone || hz != c.hz || duty != c.duty)) {
    // A tone that ends at the instant it began leaves no entry, though on_tone still hears it
    // stop.
    if (now > c.start) {
      if (done_.size() < kMaxLevels) done_.push_back({c.start, now, c.hz, c.duty, ch});
      else if (!tones_full_) {
        tones_full_ = true;
        log_.warn(now, "buzzer: tone log full; later tones are not recorded");
      }
    }
    c.on = false;
    if (on_tone) on_tone(ch, false, 0, 0);
  }
  if (tone) {
    if (!c.on) {
      c = {true, now, hz, duty};
      if (on_tone) on_tone(ch, true, hz, duty);
    }
    return;
  }
  // Tones leave last_level_ alone: low, tone, low again logs a single low.
  if ((int)level == last_level_[ch]) return;
  last_level_[ch] = level;
  if (levels_.size() >= kMaxLevels) {
    if (!levels_full_) log_.warn(now, "buzzer: level log full; later pin toggling is not recorded");
    levels_full_ = true;
    return;
  }
  levels_.push_back({now, ch, level});
}

std::vector<Tone> Buzzer::tones() const {
  std::vector<Tone> v = done_;
  Ps now = sched_.now();
  for (int ch = 0; ch < channels(); ch++)
    if (cur_[ch].on && now > cur_[ch].start) v.push_back({cur_[ch].start, now, cur_[ch].hz, cur_[ch].duty, ch});
  // Finished tones lie in order of their end: channel 1 playing 5..7 is stored before channel 0
  // playing 0..10.
  std::stable_sort(v.begin(), v.end(), [](const Tone& a, const Tone& b) { return a.start < b.start; });
  return v;
}

void Buzzer::state(Archive& a) {
  uint64_t n = cur_.size();
  a.io(n);
  // The loops below walk this board's channels, so another count would misread the fields after
  // it.
  a.expect(n == cur_.size(), std::to_string(n) + " buzzer channels where the board has " + std::to_string(cur_.size()));
  for (auto& c : cur_) {
    a.io(c.on);
    a.io(c.start);
    a.io(c.hz);
    a.io(c.duty);
  }
  for (int& l : last_level_) a.io_in(l, -1, 1);
  if (a.loading()) {   // the records start again at the restore
    done_.clear();
    tones_full_ = false;
    levels_.clear();
    levels_full_ = false;
  }
}

}  // namespace vb
