#include "sim/board/bench.h"

#include <algorithm>

namespace vb {

Board& Bench::add(BoardOptions opts) {
  boards_.push_back(std::make_unique<Board>(opts));
  return *boards_.back();
}

void Bench::cable(Board& a, int ua, Board& b, int ub) {
  SerialPort::connect(a.chip.uart(ua).port(), b.chip.uart(ub).port(), kCableLatency);
}

void Bench::link_irda(Board& a, Board& b) {
  links_.push_back(std::make_unique<IrdaLink>(IrdaLink::End{a.sched, a.log, a.chip.uart1.port()},
                                              IrdaLink::End{b.sched, b.log, b.chip.uart1.port()}, kCableLatency));
}

Ps Bench::now() const {
  Ps t = kNever;
  for (auto& b : boards_) t = std::min(t, b->now());
  return t;
}

RunResult Bench::run_until(Ps t, const std::function<bool()>& pred) {
  stopped_ = nullptr;
  if (boards_.size() == 1) {
    RunResult r = boards_[0]->run_until(t, pred);
    if (r == RunResult::Fault || r == RunResult::Trap || r == RunResult::Break) stopped_ = boards_[0].get();
    return r;
  }
  // Turns: every board runs up to the earliest board's time plus the
  // latency.  A board ahead from an earlier turn (one that stopped early)
  // is never more than that ahead.
  for (;;) {
    Ps start = now();
    if (pred && pred()) return RunResult::Stopped;
    if (start >= t) return RunResult::TimeUp;
    Ps end = std::min(t, start + kCableLatency);
    for (auto& b : boards_) {
      if (b->now() >= end) continue;
      RunResult r = b->run_until(end, pred);
      if (r == RunResult::Fault || r == RunResult::Trap || r == RunResult::Break) {
        stopped_ = b.get();
        return r;
      }
      if (r == RunResult::Stopped) return r;
    }
  }
}

}  // namespace vb
