#include "sim/soc/watchdog.h"

#include "sim/core/state.h"

namespace vb {

namespace {
enum { WTCON = 0x00, WTDAT = 0x04, WTCNT = 0x08 };
namespace wtcon {
constexpr Field reset_enable{0, 1}, irq_enable{2, 1}, clock_select{3, 2}, enable{5, 1}, prescaler{8, 8};
}
}  // namespace

Watchdog::Watchdog(Scheduler& s, RunLog& log)
    : RegisterBlock("watchdog", s, log), ev_(s, "watchdog time-out", [this] { timeout(); }) {
  define({
      Reg("rWTCON", WTCON, 32, Access::RW, 0x8021)
          .fields({{"reset_enable", wtcon::reset_enable}, {"irq_enable", wtcon::irq_enable}, {"clock_select", wtcon::clock_select}, {"enable", wtcon::enable}, {"prescaler", wtcon::prescaler}}).writes([this](uint32_t v) {
        rebase();
        val(WTCON) = v & 0xff3d;
        base_ = clock().cycles;
        schedule();
      }),
      Reg("rWTDAT", WTDAT, 32, Access::RW, 0x8000).writes([this](uint32_t v) { val(WTDAT) = v & 0xffff; }),
      // Computed from the cycle counter: changes with time alone (impure).
      Reg("rWTCNT", WTCNT, 32, Access::RW, 0x8000)
          .reads([this] { return count(); })
          .writes([this](uint32_t v) {
            cnt_ = v & 0xffff;
            base_ = clock().cycles;
            schedule();
          }),
  });
  // The deadline in cycles stays right across a change of MCLK; only the
  // event's board time moves.
  clock().on_change([this](uint64_t, uint64_t) { schedule(); });
  base_ = 0;
  schedule();
}

bool Watchdog::running() const { return wtcon::enable(get(WTCON)); }

uint64_t Watchdog::tick_cycles() const {
  uint32_t con = get(WTCON);
  return (wtcon::prescaler(con) + 1) * (16ull << wtcon::clock_select(con));
}

Ps Watchdog::tick_ps() const { return clock().cycles_to_ps(tick_cycles()); }

uint32_t Watchdog::count() const {
  if (!running()) return cnt_;
  uint64_t now_c = clock().cycles;
  uint64_t k = now_c > base_ ? (now_c - base_) / tick_cycles() : 0;
  return k >= cnt_ ? 0 : (uint32_t)(cnt_ - k);
}

void Watchdog::rebase() {
  if (!running()) return;
  uint64_t now_c = clock().cycles;
  uint64_t k = now_c > base_ ? (now_c - base_) / tick_cycles() : 0;
  cnt_ = k >= cnt_ ? 0 : (uint32_t)(cnt_ - k);
  base_ += k * tick_cycles();   // keep the fraction of the tick in progress
}

void Watchdog::schedule() {
  ev_.cancel();
  if (!running()) return;
  uint64_t n = cnt_ ? cnt_ : 1;
  uint64_t due = base_ + n * tick_cycles(), now_c = clock().cycles;
  ev_.arm(due <= now_c ? now() : now() + clock().cycles_to_ps(due - now_c));
}

void Watchdog::timeout() {
  // The event may come early (the clock was held for a PLL lock after it
  // was armed): nothing is due yet, arm it again.
  uint64_t n = cnt_ ? cnt_ : 1;
  if (clock().cycles < base_ + n * tick_cycles()) {
    schedule();
    return;
  }
  uint32_t con = get(WTCON);
  cnt_ = get(WTDAT);
  base_ += n * tick_cycles();
  if (wtcon::irq_enable(con)) irq.pulse();
  schedule();
  if (wtcon::reset_enable(con)) {
    note("time-out: reset");
    if (on_reset) on_reset();
  }
}

void Watchdog::reset() {
  RegisterBlock::reset();
  cnt_ = 0x8000;
  base_ = clock().cycles;
  schedule();
}

void Watchdog::state(Archive& a) {
  RegisterBlock::state(a);
  a.io(cnt_);
  a.io(base_);
  a.io(ev_);
}

}  // namespace vb
