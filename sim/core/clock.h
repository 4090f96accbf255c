// Board time.  The master time is in picoseconds; the CPU advances it by
// counting MCLK cycles.  A change of MCLK (PLL, slow mode) or a CPU stall
// (PLL lock) starts a new epoch, so time stays continuous across changes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vb {

using Ps = uint64_t;
constexpr Ps kPsPerSec = 1000000000000ULL;
constexpr Ps kPsPerMs = 1000000000ULL;
constexpr Ps kPsPerUs = 1000000ULL;
constexpr Ps kNever = ~0ULL;

class Archive;   // a snapshot's walk over the state (state.h)

class Clock {
 public:
  explicit Clock(uint64_t mclk_hz = 64000000);

  // MCLK cycles the CPU has run (idle skips included).  The CPU core adds to
  // it directly for speed.
  uint64_t cycles = 0;

  uint64_t mclk() const { return hz_; }
  Ps now() const;
  // First cycle count at or after board time t (with the current MCLK).
  uint64_t cycles_at(Ps t) const;
  // Length of n MCLK cycles at the current MCLK.
  Ps cycles_to_ps(uint64_t n) const;

  void set_mclk(uint64_t hz);           // new epoch at the current cycle
  void stall(Ps duration);              // time passes, the CPU clock is held
  void skip_to(Ps t);                   // CPU idles until t (cycles advance)

  // Called after MCLK changes, with the old and new frequency.
  void on_change(std::function<void(uint64_t, uint64_t)> fn) { listeners_.push_back(std::move(fn)); }

  // MCLK, the epoch and the cycle count (a restore sets them as saved and
  // tells no listener: the models' own state is restored with them).
  void state(Archive& a);

 private:
  uint64_t hz_;
  Ps epoch_ps_ = 0;
  uint64_t epoch_cycles_ = 0;
  std::vector<std::function<void(uint64_t, uint64_t)>> listeners_;
};

class Scheduler;

// A timed callback owned by a model ("character done at t").
class Event {
 public:
  Event(Scheduler& s, std::string name, std::function<void()> fn);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void arm(Ps at);
  void arm_in(Ps delta);
  void cancel();
  bool armed() const { return armed_; }
  Ps when() const { return when_; }
  const std::string& name() const { return name_; }
  // Its place among events due at the same time (arm order).
  uint64_t seq() const { return armed_ ? it_->first.second : 0; }
  // As saved: armed at `at` with its place `seq` (a snapshot's restore;
  // nothing is told, the board is not running).
  void restore(bool armed, Ps at, uint64_t seq);
  // A host's wall-clock poll (terminal, sockets, window): not part of the
  // board's state, so a snapshot leaves it out.
  void set_host_poll() { host_poll_ = true; }
  bool host_poll() const { return host_poll_; }

 private:
  friend class Scheduler;
  bool host_poll_ = false;
  Scheduler& s_;
  std::string name_;
  std::function<void()> fn_;
  bool armed_ = false;
  Ps when_ = kNever;
  std::multimap<std::pair<Ps, uint64_t>, Event*>::iterator it_;
};

class Scheduler {
 public:
  explicit Scheduler(Clock& c) : clock_(c) {}
  Clock& clock() { return clock_; }
  Ps now() const { return clock_.now(); }
  Ps next_time() const { return q_.empty() ? kNever : q_.begin()->first.first; }
  // Fire every event due at or before now, in time order (ties: arm order).
  void run_due();
  // Told when an event is armed (the run loop shortens a CPU slice that
  // would otherwise run past it).
  std::function<void(Ps)> on_arm;
  // Every event on this scheduler, armed or not (for the snapshot's check
  // that each was saved), in the order they were made.
  const std::vector<Event*>& events() const { return events_; }
  // Arm order counter (saved with the clock).
  void state(Archive& a);

 private:
  friend class Event;
  std::vector<Event*> events_;
  Clock& clock_;
  uint64_t seq_ = 0;
  std::multimap<std::pair<Ps, uint64_t>, Event*> q_;
};

// Warnings and notes of the models, in order, with board time.
class RunLog {
 public:
  void note(Ps t, const std::string& msg);     // log only
  void warn(Ps t, const std::string& msg);     // log and stderr
  const std::vector<std::string>& lines() const { return lines_; }
  // Forgets the lines kept in memory (not the log file's), and takes lines
  // again after the cap: for a caller that runs a board for a long time
  // in many short pieces and reads the lines of each piece only.
  void clear() {
    lines_.clear();
    full_ = false;
  }
  void set_echo_warnings(bool on) { echo_ = on; }
  void set_file(FILE* f) { file_ = f; }
  // Lines kept in memory (the log file gets every one).
  static constexpr size_t kMaxLines = 200000;

 private:
  void add(const std::string& line);
  std::vector<std::string> lines_;
  bool full_ = false;
  bool echo_ = true;
  FILE* file_ = nullptr;
};

std::string fmt_time(Ps t);

}  // namespace vb
