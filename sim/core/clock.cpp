/*
 * Converts the CPU's cycle count to picoseconds and back, and fires timed callbacks from a queue
 * ordered by time, then arm order. Time is measured from an epoch that frequency changes and
 * stalls move. An armed event keeps an iterator to its queue entry, which cancelling uses.
 */
#include "sim/core/clock.h"

#include <cstdio>

namespace vb {

using u128 = unsigned __int128;

Clock::Clock(uint64_t hz) : hz_(hz) {}

Ps Clock::now() const {
  // Needs 128 bits: the product passes 64 bits after about 18.4 million cycles.
  return epoch_ps_ + (Ps)((u128)(cycles - epoch_cycles_) * kPsPerSec / hz_);
}

uint64_t Clock::cycles_at(Ps t) const {
  if (t == kNever) return ~0ULL;
  if (t <= epoch_ps_) return epoch_cycles_;
  u128 n = (u128)(t - epoch_ps_) * hz_;
  // Rounds up so that now() at this count is not before t: at 64 MHz a cycle is 15625 ps, so 15626
  // ps needs 2 cycles.
  u128 c = (n + kPsPerSec - 1) / kPsPerSec;
  u128 r = epoch_cycles_ + c;
  return r > (u128)~0ULL ? ~0ULL : (uint64_t)r;
}

Ps Clock::cycles_to_ps(uint64_t n) const { return (Ps)((u128)n * kPsPerSec / hz_); }

void Clock::set_mclk(uint64_t hz) {
  if (hz == 0) hz = 1;
  if (hz == hz_) return;
  // Read before hz_ changes, or cycles already run would be rescaled to the new frequency.
  Ps t = now();
  epoch_ps_ = t;
  epoch_cycles_ = cycles;
  uint64_t old = hz_;
  hz_ = hz;
  for (auto& l : listeners_) l(old, hz);
}

void Clock::stall(Ps d) {
  Ps t = now();
  // Moving the epoch ahead at an unchanged cycle count makes now() jump by d.
  epoch_ps_ = t + d;
  epoch_cycles_ = cycles;
}

void Clock::skip_to(Ps t) {
  uint64_t c = cycles_at(t);
  if (c > cycles) cycles = c;
}

Event::Event(Scheduler& s, std::string name, std::function<void()> fn)
    : s_(s), name_(std::move(name)), fn_(std::move(fn)) {
  s_.events_.push_back(this);
}

Event::~Event() {
  cancel();
  auto& v = s_.events_;
  for (size_t i = v.size(); i-- > 0;)
    if (v[i] == this) {
      v.erase(v.begin() + (long)i);
      break;
    }
}

void Event::restore(bool armed, Ps at, uint64_t seq) {
  cancel();
  if (!armed) return;
  when_ = at;
  armed_ = true;
  it_ = s_.q_.emplace(std::make_pair(at, seq), this);
}

void Event::arm(Ps at) {
  cancel();
  when_ = at;
  armed_ = true;
  it_ = s_.q_.emplace(std::make_pair(at, s_.seq_++), this);
  if (s_.on_arm) s_.on_arm(at);
}

void Event::arm_in(Ps d) { arm(s_.now() + d); }

void Event::cancel() {
  if (!armed_) return;
  s_.q_.erase(it_);
  armed_ = false;
  when_ = kNever;
}

void Scheduler::run_due() {
  for (;;) {
    if (q_.empty()) return;
    auto it = q_.begin();
    if (it->first.first > clock_.now()) return;
    Event* e = it->second;
    // Unqueued and disarmed before the call, so the callback can arm its own event again; if that
    // is already due, this same loop fires it.
    q_.erase(it);
    e->armed_ = false;
    e->when_ = kNever;
    e->fn_();
  }
}

std::string fmt_time(Ps t) {
  char b[48];
  snprintf(b, sizeof b, "%llu.%06llu s", (unsigned long long)(t / kPsPerSec),
           (unsigned long long)((t % kPsPerSec) / kPsPerUs));
  return b;
}

void RunLog::add(const std::string& line) {
  if (file_) fprintf(file_, "%s\n", line.c_str());
  if (lines_.size() < kMaxLines) lines_.push_back(line);
  else if (!full_) {
    full_ = true;
    lines_.push_back("(run log full: later lines only go to the log file)");
  }
}

void RunLog::note(Ps t, const std::string& msg) { add("[" + fmt_time(t) + "] " + msg); }

void RunLog::warn(Ps t, const std::string& msg) {
  std::string line = "[" + fmt_time(t) + "] warning: " + msg;
  add(line);
  if (echo_) fprintf(stderr, "vboard: %s\r\n", line.c_str());
}

}  // namespace vb
