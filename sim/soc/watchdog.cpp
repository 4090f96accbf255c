#include "sim/soc/watchdog.h"

#include "sim/soc/intc.h"

namespace vb {

namespace { enum { WTCON = 0x00, WTDAT = 0x04, WTCNT = 0x08 }; }

Watchdog::Watchdog(Scheduler& s, RunLog& log, InterruptController& intc)
    : RegisterBlock("watchdog", s, log), intc_(intc), ev_(s, "watchdog time-out", [this] { timeout(); }) {
  define({
      {"rWTCON", WTCON, 32, Access::RW, 0x8021, nullptr,
       [this](uint32_t v) { rebase(); val(WTCON) = v & 0xff3d; base_ = now(); schedule(); }},
      {"rWTDAT", WTDAT, 32, Access::RW, 0x8000, nullptr,
       [this](uint32_t v) { val(WTDAT) = v & 0xffff; }},
      {"rWTCNT", WTCNT, 32, Access::RW, 0x8000, [this] { return count(); },
       [this](uint32_t v) { cnt_ = v & 0xffff; base_ = now(); schedule(); }},
  });
  r(WTCNT).time_varying = true;
  clock().on_change([this](uint64_t, uint64_t) {
    // Counts so far were at the old clock; continue at the new one.
    rebase();
    schedule();
  });
  base_ = 0;
  schedule();
}

Ps Watchdog::tick_ps() const {
  uint32_t con = get(WTCON);
  uint64_t div = 16ull << ((con >> 3) & 3);
  return clock().cycles_to_ps(((con >> 8) + 1) * div);
}

uint32_t Watchdog::count() const {
  if (!running()) return cnt_;
  uint64_t k = (now() - base_) / tick_ps();
  return k >= cnt_ ? 0 : (uint32_t)(cnt_ - k);
}

void Watchdog::rebase() {
  if (running()) {
    uint64_t k = (now() - base_) / tick_ps();
    cnt_ = k >= cnt_ ? 0 : (uint32_t)(cnt_ - k);
    // Keep the fraction of the tick in progress.
    base_ = base_ + k * tick_ps();
  }
}

void Watchdog::schedule() {
  ev_.cancel();
  if (!running()) return;
  uint64_t n = cnt_ ? cnt_ : 1;
  ev_.arm(base_ + n * tick_ps());
}

void Watchdog::timeout() {
  uint32_t con = get(WTCON);
  cnt_ = get(WTDAT);
  base_ = now();
  if (con & 4) intc_.pulse(15);
  schedule();
  if (con & 1) {
    note("time-out: reset");
    if (on_reset) on_reset();
  }
}

void Watchdog::reset() {
  RegisterBlock::reset();
  cnt_ = 0x8000;
  base_ = now();
  schedule();
}

}  // namespace vb
