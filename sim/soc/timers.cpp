#include "sim/soc/timers.h"

#include "sim/core/state.h"

#include "sim/soc/clkpow.h"

namespace vb {

namespace {
enum {
  TCFG0 = 0x00, TCFG1 = 0x04, TCON = 0x08,
  TCNTB0 = 0x0c, TCMPB0 = 0x10, TCNTO0 = 0x14,
  TCNTB1 = 0x18, TCMPB1 = 0x1c, TCNTO1 = 0x20,
  TCNTB2 = 0x24, TCMPB2 = 0x28, TCNTO2 = 0x2c,
  TCNTB3 = 0x30, TCMPB3 = 0x34, TCNTO3 = 0x38,
  TCNTB4 = 0x3c, TCMPB4 = 0x40, TCNTO4 = 0x44,
  TCNTB5 = 0x48, TCNTO5 = 0x4c,
};
constexpr uint32_t kTconMask = 0x07ffff1f;   // bits 5-7 and 27-31 are reserved
constexpr uint32_t kTcfg1Mask = 0x0fffffff;
namespace tcfg0 {
// Prescaler 0 serves timers 0 and 1, prescaler 1 timers 2 and 3, prescaler 2 timers 4 and 5.
constexpr Field prescaler(int timer) { return Field{(uint8_t)(8 * (timer / 2)), 8}; }
constexpr Field dead_zone_length{24, 8};
}  // namespace tcfg0
namespace tcfg1 {
constexpr Field mux(int timer) { return Field{(uint8_t)(4 * timer), 4}; }
constexpr Field dma{24, 4};
}  // namespace tcfg1
namespace tcon {
// Each timer's field: start, manual update, inverter, auto-reload, timer 0's
// from bit 0 (with the dead zone enable in bit 4), timers 1-4 from bits 8,
// 12, 16 and 20.  Timer 5 has no inverter: start, update, auto-reload in
// bits 24-26.
constexpr uint8_t kShift[PwmTimers::kTimers] = {0, 8, 12, 16, 20, 24};
constexpr Field start(int n) { return Field{kShift[n], 1}; }
constexpr Field update(int n) { return Field{(uint8_t)(kShift[n] + 1), 1}; }
constexpr Field inverter(int n) { return n == 5 ? Field{0, 0} : Field{(uint8_t)(kShift[n] + 2), 1}; }
constexpr Field reload(int n) { return Field{(uint8_t)(kShift[n] + (n == 5 ? 2 : 3)), 1}; }
constexpr Field timer(int n) { return Field{kShift[n], (uint8_t)(n == 5 ? 3 : 4)}; }
constexpr Field dead_zone{4, 1};
}  // namespace tcon
constexpr uint32_t kCntb[PwmTimers::kTimers] = {TCNTB0, TCNTB1, TCNTB2, TCNTB3, TCNTB4, TCNTB5};
constexpr uint32_t kCmpb[PwmTimers::kTimers - 1] = {TCMPB0, TCMPB1, TCMPB2, TCMPB3, TCMPB4};
}  // namespace

PwmTimers::PwmTimers(Scheduler& s, RunLog& log, ClockPower& clkpow)
    : RegisterBlock("timers", s, log), clkpow_(clkpow) {
  for (int n = 0; n < kTimers; n++)
    ev_.push_back(std::make_unique<Event>(s, "timer " + std::to_string(n) + " underflow",
                                          [this, n] { underflow_event(n); }));
  auto buffer = [this](int n, uint32_t off) {
    return [this, n, off](uint32_t v) {
      fold(n);   // a reload before now used the old value
      val(off) = v & 0xffff;
      schedule(n);
    };
  };
  auto observe = [this](int n) { return [this, n] { return count(n); }; };
  // The count at a later cycle, and when it next changes (one tick later
  // while it counts; never while it stands).
  auto ahead = [this](int n) {
    return [this, n](uint64_t c, uint64_t& until) -> uint32_t {
      uint64_t u;
      Timer s = at(n, c, &u);
      until = s.counting ? s.base + tick_cycles(n) : ~0ull;
      return s.cnt;
    };
  };
  define({
      // name      offset  width access      reset
      Reg("rTCFG0", TCFG0, 32, Access::RW, 0x0)
          .fields({{"prescaler01", tcfg0::prescaler(0)}, {"prescaler23", tcfg0::prescaler(2)}, {"prescaler45", tcfg0::prescaler(4)}, {"dead_zone_length", tcfg0::dead_zone_length}}).writes([this](uint32_t v) { write_tcfg(TCFG0, v); }),
      Reg("rTCFG1", TCFG1, 32, Access::RW, 0x0)
          .fields({{"mux0", tcfg1::mux(0)}, {"mux1", tcfg1::mux(1)}, {"mux2", tcfg1::mux(2)}, {"mux3", tcfg1::mux(3)}, {"mux4", tcfg1::mux(4)}, {"mux5", tcfg1::mux(5)}, {"dma", tcfg1::dma}}).writes([this](uint32_t v) { write_tcfg(TCFG1, v & kTcfg1Mask); }),
      Reg("rTCON", TCON, 32, Access::RW, 0x0)
          .fields({{"start0", tcon::start(0)}, {"update0", tcon::update(0)}, {"inverter0", tcon::inverter(0)}, {"reload0", tcon::reload(0)}, {"start1", tcon::start(1)}, {"update1", tcon::update(1)}, {"inverter1", tcon::inverter(1)}, {"reload1", tcon::reload(1)}, {"start2", tcon::start(2)}, {"update2", tcon::update(2)}, {"inverter2", tcon::inverter(2)}, {"reload2", tcon::reload(2)}, {"start3", tcon::start(3)}, {"update3", tcon::update(3)}, {"inverter3", tcon::inverter(3)}, {"reload3", tcon::reload(3)}, {"start4", tcon::start(4)}, {"update4", tcon::update(4)}, {"inverter4", tcon::inverter(4)}, {"reload4", tcon::reload(4)}, {"start5", tcon::start(5)}, {"update5", tcon::update(5)}, {"reload5", tcon::reload(5)}}).writes([this](uint32_t v) { write_tcon(v & kTconMask); }),
      Reg("rTCNTB0", TCNTB0, 32, Access::RW, 0x0).writes(buffer(0, TCNTB0)),
      Reg("rTCMPB0", TCMPB0, 32, Access::RW, 0x0).writes(buffer(0, TCMPB0)),
      Reg("rTCNTO0", TCNTO0, 32, Access::RO, 0x0).reads(observe(0)).follows_time(ahead(0)),
      Reg("rTCNTB1", TCNTB1, 32, Access::RW, 0x0).writes(buffer(1, TCNTB1)),
      Reg("rTCMPB1", TCMPB1, 32, Access::RW, 0x0).writes(buffer(1, TCMPB1)),
      Reg("rTCNTO1", TCNTO1, 32, Access::RO, 0x0).reads(observe(1)).follows_time(ahead(1)),
      Reg("rTCNTB2", TCNTB2, 32, Access::RW, 0x0).writes(buffer(2, TCNTB2)),
      Reg("rTCMPB2", TCMPB2, 32, Access::RW, 0x0).writes(buffer(2, TCMPB2)),
      Reg("rTCNTO2", TCNTO2, 32, Access::RO, 0x0).reads(observe(2)).follows_time(ahead(2)),
      Reg("rTCNTB3", TCNTB3, 32, Access::RW, 0x0).writes(buffer(3, TCNTB3)),
      Reg("rTCMPB3", TCMPB3, 32, Access::RW, 0x0).writes(buffer(3, TCMPB3)),
      Reg("rTCNTO3", TCNTO3, 32, Access::RO, 0x0).reads(observe(3)).follows_time(ahead(3)),
      Reg("rTCNTB4", TCNTB4, 32, Access::RW, 0x0).writes(buffer(4, TCNTB4)),
      Reg("rTCMPB4", TCMPB4, 32, Access::RW, 0x0).writes(buffer(4, TCMPB4)),
      Reg("rTCNTO4", TCNTO4, 32, Access::RO, 0x0).reads(observe(4)).follows_time(ahead(4)),
      // Timer 5 is internal: no compare buffer, no pin.
      Reg("rTCNTB5", TCNTB5, 32, Access::RW, 0x0).writes(buffer(5, TCNTB5)),
      Reg("rTCNTO5", TCNTO5, 32, Access::RO, 0x0).reads(observe(5)).follows_time(ahead(5)),
  });
  gate_ = clkpow_.gate_on(ClockPower::kPwm);
  clock().on_change([this](uint64_t, uint64_t) {
    // Counts are in MCLK cycles and go on unchanged; the board time of the
    // next underflow and the output frequency follow the new clock.
    for (int n = 0; n < kTimers; n++) {
      schedule(n);
      if (t_[n].counting) changed(n);
    }
  });
  clkpow_.on_gate_change([this] {
    bool g = clkpow_.gate_on(ClockPower::kPwm);
    if (g == gate_) return;
    fold_all();
    gate_ = g;   // rCLKCON bit 3: without it the timers get no clock and hold
    for (int n = 0; n < kTimers; n++) {
      update_counting(n);
      schedule(n);
      changed(n);
    }
  });
}

uint32_t PwmTimers::buf_count(int n) const { return get(kCntb[n]); }
uint32_t PwmTimers::buf_compare(int n) const { return n < 5 ? get(kCmpb[n]) : 0; }

bool PwmTimers::irq_routed(int n) const { return tcfg1::dma(get(TCFG1)) != (uint32_t)(n + 1); }

uint64_t PwmTimers::tick_cycles(int n) const {
  uint64_t pre = tcfg0::prescaler(n)(get(TCFG0));
  uint32_t mux = tcfg1::mux(n)(get(TCFG1));
  uint64_t div;
  if (mux < 4) div = 2u << mux;              // 1/2, 1/4, 1/8, 1/16
  else if (mux < 8 && n < 4) div = 32;       // 01xx: 1/32 for timers 0-3
  else return 0;                             // TCLK / EXTCLK, or a reserved code
  return (pre + 1) * div;
}

bool PwmTimers::should_count(int n) const {
  return tcon::start(n).set(get(TCON)) && !tcon::update(n).set(get(TCON)) && gate_ && tick_cycles(n) && !t_[n].expired;
}

// The counter holds each value for one tick: from TCNTB it takes TCNTB + 1
// ticks to run out.  Running out raises the interrupt and, with auto-reload,
// loads both buffers again; without it the count stops at 0.
PwmTimers::Timer PwmTimers::at(int n, uint64_t c, uint64_t* underflows) const {
  Timer s = t_[n];
  *underflows = 0;
  if (!s.counting || c <= s.base) return s;
  uint64_t tc = tick_cycles(n);
  uint64_t k = (c - s.base) / tc;
  if (k <= s.cnt) {
    s.cnt -= (uint32_t)k;
    s.base += k * tc;
    return s;
  }
  uint64_t first = (uint64_t)s.cnt + 1;
  if (!tcon::reload(n).set(get(TCON))) {
    s.base += first * tc;
    s.cnt = 0;
    s.expired = true;
    s.counting = false;
    *underflows = 1;
    return s;
  }
  // The buffers cannot have changed since `base` (a write folds first).
  s.n = buf_count(n);
  s.m = buf_compare(n);
  s.loaded = true;
  uint64_t per = (uint64_t)s.n + 1, rest = k - first;
  *underflows = 1 + rest / per;
  s.cnt = s.n - (uint32_t)(rest % per);
  s.base += k * tc;
  return s;
}

uint32_t PwmTimers::count(int n) const {
  uint64_t u;
  return at(n, clock().cycles, &u).cnt;
}

void PwmTimers::fold(int n) {
  uint64_t u;
  Timer s = at(n, clock().cycles, &u);
  bool differs = s.n != t_[n].n || s.m != t_[n].m || s.expired != t_[n].expired;
  t_[n] = s;
  if (u && irq_routed(n)) irq[n].pulse();
  if (differs) changed(n);
}

void PwmTimers::update_counting(int n) {
  Timer& s = t_[n];
  bool want = should_count(n);
  if (want && !s.counting) s.base = clock().cycles;   // the first tick starts here
  s.counting = want;
}

Ps PwmTimers::time_of_cycle(uint64_t c) const {
  uint64_t now_c = clock().cycles;
  return c <= now_c ? now() : now() + clock().cycles_to_ps(c - now_c);
}

// An underflow needs an event when it changes something the CPU or the
// buzzer can see at that moment: the interrupt request, the end of a
// one-shot count, or buffer values that the reload brings into play.  A
// free-running timer whose end of count is a DMA request (not modelled)
// runs without events; its count and output are computed when asked.
void PwmTimers::schedule(int n) {
  Event& e = *ev_[n];
  e.cancel();
  const Timer& s = t_[n];
  if (!s.counting) return;
  bool needed = irq_routed(n) || !tcon::reload(n).set(get(TCON)) || buf_count(n) != s.n || buf_compare(n) != s.m;
  if (!needed) return;
  e.arm(time_of_cycle(s.base + ((uint64_t)s.cnt + 1) * tick_cycles(n)));
}

void PwmTimers::underflow_event(int n) {
  // The event may come early (the clock was held for a PLL lock after it
  // was armed): fold finds nothing due then, and schedule re-arms it.
  fold(n);
  schedule(n);
}

void PwmTimers::write_tcon(uint32_t v) {
  fold_all();
  uint32_t old = val(TCON);
  val(TCON) = v;
  if (tcon::dead_zone.set(v))
    warn_once("deadzone", "dead zone enabled (rTCON bit 4): TOUT0 and TOUT1 are modelled without the dead-zone gap");
  uint64_t c = clock().cycles;
  for (int n = 0; n < kTimers; n++) {
    Timer& s = t_[n];
    bool touched = false;
    if (tcon::update(n).set(get(TCON))) {
      // Manual update: both buffers into the counter and compare register,
      // on every write that has the bit set.  While it stays set the
      // counter holds.
      s.cnt = s.n = buf_count(n);
      s.m = buf_compare(n);
      s.loaded = true;
      s.expired = false;
      s.base = c;
      touched = true;
      if (tcon::start(n).set(get(TCON)))
        warn_once("held" + std::to_string(n), "timer " + std::to_string(n) +
                      " started with its manual-update bit set: the counter holds until the bit is cleared");
    }
    bool start_edge = tcon::start(n).set(v) && !tcon::start(n).set(old);
    if (start_edge) s.expired = false;   // a stopped one-shot counts again from where it is
    update_counting(n);
    schedule(n);
    if (touched || tcon::timer(n).set(old ^ v)) changed(n);
  }
}

void PwmTimers::write_tcfg(uint32_t off, uint32_t v) {
  fold_all();
  uint64_t before[kTimers];
  for (int n = 0; n < kTimers; n++) before[n] = tick_cycles(n);
  val(off) = v;
  if (off == TCFG1) check_tcfg1(v);
  uint64_t c = clock().cycles;
  for (int n = 0; n < kTimers; n++) {
    if (tick_cycles(n) == before[n]) continue;
    if (t_[n].counting) t_[n].base = c;   // the new tick length counts from here
    update_counting(n);
    schedule(n);
    changed(n);
  }
  if (off == TCFG1)
    for (int n = 0; n < kTimers; n++) schedule(n);   // the DMA selection decides about events
}

void PwmTimers::check_tcfg1(uint32_t v) {
  for (int n = 0; n < kTimers; n++) {
    uint32_t mux = tcfg1::mux(n)(v);
    std::string t = "timer " + std::to_string(n);
    if (mux >= 8)
      warn_once("mux" + std::to_string(n), "rTCFG1: reserved MUX code " + std::to_string(mux) + " for " + t +
                                               ": it gets no clock and holds its count");
    else if (mux >= 4 && n >= 4)
      warn_once("ext" + std::to_string(n), std::string("rTCFG1: ") + t + " clocked from " +
                                               (n == 4 ? "TCLK" : "EXTCLK") +
                                               ", which nothing drives on this board: the timer holds its count");
  }
  uint32_t dma = tcfg1::dma(v);
  if (dma >= 1 && dma <= 6)
    warn_once("dma", "rTCFG1: DMA request from timer " + std::to_string(dma - 1) +
                         " selected: it raises no interrupt and the DMA request is not modelled");
  else if (dma > 6)
    warn_once("dmares", "rTCFG1: reserved DMA mode " + std::to_string(dma));
}

PwmTimers::Output PwmTimers::output(int n) const {
  Output o;
  if (n < 0 || n >= 5) return o;
  uint64_t u;
  Timer s = at(n, clock().cycles, &u);
  // Low after a load; high once the count has come down to TCMP, until the
  // next load.  A compare above the count is never met: always low.
  bool high = s.loaded && s.m <= s.n && s.cnt <= s.m;
  o.inverted = tcon::inverter(n).set(get(TCON));
  o.level = high != o.inverted;
  if (s.counting && tcon::reload(n).set(get(TCON)) && s.m < s.n) {
    o.toggling = true;
    o.hz = (double)clock().mclk() / ((double)tick_cycles(n) * ((double)s.n + 1));
    double hi = ((double)s.m + 1) / ((double)s.n + 1);
    o.duty = o.inverted ? 1 - hi : hi;
  }
  return o;
}

void PwmTimers::reset() {
  RegisterBlock::reset();
  for (int n = 0; n < kTimers; n++) {
    t_[n] = Timer{};
    ev_[n]->cancel();
  }
  gate_ = clkpow_.gate_on(ClockPower::kPwm);
  for (int n = 0; n < kTimers; n++) changed(n);
}

void PwmTimers::state(Archive& a) {
  RegisterBlock::state(a);
  for (int n = 0; n < kTimers; n++) {
    Timer& t = t_[n];
    a.io_upto(t.cnt, 0, 0xffff, "count");
    a.io_upto(t.n, 0, 0xffff, "latched count buffer");
    a.io_upto(t.m, 0, 0xffff, "latched compare buffer");
    a.io(t.base, "tick start");
    a.io(t.loaded);
    a.io(t.expired);
    a.io(t.counting, "counting");
    // A counting timer has a clock (rTCFG0 and rTCFG1, restored above)
    // and has not run out.
    std::string tn = "timer " + std::to_string(n);
    a.check(!t.counting || tick_cycles(n) != 0, "counting",
            tn + " counting with rTCFG1's MUX code " + std::to_string(tcfg1::mux(n)(get(TCFG1))) +
                ", which gives it no clock");
    a.check(!(t.counting && t.expired), "counting", tn + " counting after its one-shot count ran out");
    // The tick in progress started at a cycle already run (the clock's
    // section is restored first).
    a.check(t.base <= clock().cycles, "tick start",
            tn + "'s tick starting at cycle " + std::to_string(t.base) + ", after the board's " +
                std::to_string(clock().cycles));
  }
  for (auto& e : ev_) a.io(*e);
  a.io(gate_);
}

}  // namespace vb
