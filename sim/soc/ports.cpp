#include "sim/soc/ports.h"

#include "sim/core/state.h"

#include "sim/soc/clkpow.h"

namespace vb {

namespace {
enum {
  PCONA = 0x00, PDATA = 0x04, PCONB = 0x08, PDATB = 0x0c, PCONC = 0x10, PDATC = 0x14, PUPC = 0x18,
  PCOND = 0x1c, PDATD = 0x20, PUPD = 0x24, PCONE = 0x28, PDATE = 0x2c, PUPE = 0x30, PCONF = 0x34,
  PDATF = 0x38, PUPF = 0x3c, PCONG = 0x40, PDATG = 0x44, PUPG = 0x48, SPUCR = 0x4c, EXTINT = 0x50,
  EXTINTPND = 0x54
};
namespace pcon {
// Ports A and B: one bit a pin (0 output, 1 its function).  Ports C-G: two
// bits a pin (input, output, function 1, function 2), but port F's pins 5-8
// have three (function 3 too), from bit 10.
constexpr Field ab(int pin) { return Field{(uint8_t)pin, 1}; }
constexpr Field pin(int pin) { return Field{(uint8_t)(2 * pin), 2}; }
constexpr Field f_upper(int pin) { return Field{(uint8_t)(10 + 3 * (pin - 5)), 3}; }
}  // namespace pcon
namespace extint {
// EINTn's trigger: 000 low level, 001 high level, 01x falling edge, 10x
// rising edge, 11x both edges.
constexpr Field mode(int n) { return Field{(uint8_t)(4 * n), 3}; }
}  // namespace extint
namespace pdat { constexpr Field pin(int pin) { return Field{(uint8_t)pin, 1}; } }   // a bit a pin
namespace extintpnd { constexpr Field pending{0, 4}; }   // EINT4-7
}  // namespace

// Indexed by Port's order, A to G. The count bounds the loop in dat_read() and masks data and
// pull-up writes, so bits above a port's last pin are dropped.
int Ports::pin_count(Port p) {
  static const int n[7] = {10, 11, 16, 8, 9, 9, 8};
  return n[(int)p];
}

Ports::Ports(Scheduler& s, RunLog& log, ClockPower& clkpow)
    : RegisterBlock("ports", s, log), clkpow_(clkpow) {
  st_[0] = {PCONA, PDATA, 0};
  st_[1] = {PCONB, PDATB, 0};
  st_[2] = {PCONC, PDATC, PUPC};
  st_[3] = {PCOND, PDATD, PUPD};
  st_[4] = {PCONE, PDATE, PUPE};
  st_[5] = {PCONF, PDATF, PUPF};
  st_[6] = {PCONG, PDATG, PUPG};
  auto con = [this](Port p) { return [this, p](uint32_t v) { val(st_[(int)p].con_off) = v; changed(p); }; };
  auto dat = [this](Port p) { return [this, p](uint32_t v) {
    val(st_[(int)p].dat_off) = v & width_mask(pin_count(p)); changed(p); }; };
  auto datr = [this](Port p) { return [this, p] { return dat_read(p); }; };
  // The latch given the value it holds moves no pin: nothing for a
  // watcher, no LED change.  (Port G's writes also evaluate its external
  // interrupts, which can set a pending bit: they always count.)
  auto same = [this](Port p) { return [this, p](uint32_t v) {
    return (v & width_mask(pin_count(p))) == get(st_[(int)p].dat_off); }; };
  auto pup = [this](Port p) { return [this, p](uint32_t v) {
    val(st_[(int)p].pup_off) = v & width_mask(pin_count(p)); changed(p); }; };
  define({
      Reg("rPCONA", PCONA, 32, Access::RW, 0x3ff).writes(con(Port::A)),
      Reg("rPDATA", PDATA, 32, Access::RW, 0x0).pure().reads(datr(Port::A)).writes(dat(Port::A)).repeats_if(same(Port::A)),
      Reg("rPCONB", PCONB, 32, Access::RW, 0x7ff).writes(con(Port::B)),
      Reg("rPDATB", PDATB, 32, Access::RW, 0x0).pure().reads(datr(Port::B)).writes(dat(Port::B)).repeats_if(same(Port::B)),
      Reg("rPCONC", PCONC, 32, Access::RW, 0xaaaaaaaa).writes(con(Port::C)),
      Reg("rPDATC", PDATC, 32, Access::RW, 0x0).pure().reads(datr(Port::C)).writes(dat(Port::C)).repeats_if(same(Port::C)),
      Reg("rPUPC", PUPC, 32, Access::RW, 0x0).writes(pup(Port::C)),
      Reg("rPCOND", PCOND, 32, Access::RW, 0x0).writes(con(Port::D)),
      Reg("rPDATD", PDATD, 32, Access::RW, 0x0).pure().reads(datr(Port::D)).writes(dat(Port::D)).repeats_if(same(Port::D)),
      Reg("rPUPD", PUPD, 32, Access::RW, 0x0).writes(pup(Port::D)),
      Reg("rPCONE", PCONE, 32, Access::RW, 0x0).writes(con(Port::E)),
      Reg("rPDATE", PDATE, 32, Access::RW, 0x0).pure().reads(datr(Port::E)).writes(dat(Port::E)).repeats_if(same(Port::E)),
      Reg("rPUPE", PUPE, 32, Access::RW, 0x0).writes(pup(Port::E)),
      Reg("rPCONF", PCONF, 32, Access::RW, 0x0).writes(con(Port::F)),
      Reg("rPDATF", PDATF, 32, Access::RW, 0x0).pure().reads(datr(Port::F)).writes(dat(Port::F)).repeats_if(same(Port::F)),
      Reg("rPUPF", PUPF, 32, Access::RW, 0x0).writes(pup(Port::F)),
      Reg("rPCONG", PCONG, 32, Access::RW, 0x0).writes(con(Port::G)),
      Reg("rPDATG", PDATG, 32, Access::RW, 0x0).pure().reads(datr(Port::G)).writes(dat(Port::G)),
      Reg("rPUPG", PUPG, 32, Access::RW, 0x0).writes(pup(Port::G)),
      Reg("rSPUCR", SPUCR, 32, Access::RW, 0x4),
      Reg("rEXTINT", EXTINT, 32, Access::RW, 0x0).writes([this](uint32_t v) { val(EXTINT) = v; eint_last_ = 0xffff; eval_eint(); }),
      // Write 1 to clear; a level-triggered request that is still active
      // sets its bit again at once.
      Reg("rEXTINTPND", EXTINTPND, 32, Access::RW, 0x0).pure().reads([this] { return extpnd_; }).writes([this](uint32_t v) { extpnd_ &= ~extintpnd::pending.of(v); eval_eint(); }),
  });
}

void Ports::reset() {
  RegisterBlock::reset();
  extpnd_ = 0;
  eint_last_ = 0xffff;
  // No pin state is -1, so every watcher is told its pin's state again, even if reset left it as
  // it was. The outside drive in st_ is kept: the devices still hold their pins.
  for (auto& w : watches_) w.last = -1;
  for (int p = 0; p < 7; p++) changed((Port)p);
}

PinFn Ports::function(Port p, int pin) const {
  uint32_t con = get(st_[(int)p].con_off);
  if (p == Port::A || p == Port::B) return pcon::ab(pin)(con) ? PinFn::Func1 : PinFn::Output;
  if (p == Port::F && pin >= 5) {
    switch (pcon::f_upper(pin)(con)) {
      case 0: return PinFn::Input;
      case 1: return PinFn::Output;
      case 2: return PinFn::Func1;
      case 3: return PinFn::Func2;
      case 4: return PinFn::Func3;
      default: return PinFn::Reserved;
    }
  }
  static const PinFn f[4] = {PinFn::Input, PinFn::Output, PinFn::Func1, PinFn::Func2};
  return f[pcon::pin(pin)(con)];
}

bool Ports::chip_drives(Port p, int pin) const { return function(p, pin) == PinFn::Output; }

// What a watcher is told about: the level, and the pin's function (so a
// device sees a pin move between GPIO and a block's output).
int Ports::pin_state(Port p, int pin) const { return ((int)function(p, pin) << 1) | (level(p, pin) ? 1 : 0); }

bool Ports::level(Port p, int pin) const {
  const PortState& s = st_[(int)p];
  if (chip_drives(p, pin)) return pdat::pin(pin).set(get(s.dat_off));
  if ((s.ext_driven >> pin) & 1) return (s.ext >> pin) & 1;
  // Undriven: the pull-up (enabled by a 0 in PUPx) holds it high; a
  // floating input reads high too on this board.
  return true;
}

// Inputs read their pin level, outputs their latch.  Port G's pins in their
// external-interrupt function are inputs to the EINT logic and read their
// level too (the monitor polls its keys this way); other functions read
// the latch.
uint32_t Ports::dat_read(Port p) const {
  const PortState& s = st_[(int)p];
  uint32_t latch = get(s.dat_off), v = 0;
  for (int i = 0; i < pin_count(p); i++) {
    PinFn fn = function(p, i);
    bool pin_in = fn == PinFn::Input || (p == Port::G && fn == PinFn::Func2);
    bool b = pin_in ? level(p, i) : pdat::pin(i).set(latch);
    v |= (uint32_t)b << i;
  }
  return v;
}

void Ports::drive(Port p, int pin, int lv) {
  PortState& s = st_[(int)p];
  if (lv < 0) {
    // Letting go clears the mask bit alone; the old level stays in ext, where level() ignores it.
    s.ext_driven &= ~(1u << pin);
  } else {
    s.ext_driven |= 1u << pin;
    s.ext = (s.ext & ~(1u << pin)) | ((uint32_t)(lv & 1) << pin);
  }
  changed(p);
}

void Ports::watch(Port p, int pin, std::function<void(bool, bool)> fn) {
  watches_.push_back({p, pin, std::move(fn), -1});
  Watch& w = watches_.back();
  // A new watcher is told the present state at once, so a device starts in step with its pin
  // without waiting for a change.
  w.last = pin_state(p, pin);
  w.fn(w.last & 1, chip_drives(p, pin));
}

void Ports::changed(Port p) {
  for (auto& w : watches_) {
    if (w.p != p) continue;
    int now = pin_state(p, w.pin);
    if (now != w.last) {
      // Stored before the call, so a callback that drives a pin of this port and re-enters
      // changed() is not told the same state twice. A callback must not add a watcher: growing the
      // vector would invalidate this loop.
      w.last = now;
      w.fn(now & 1, chip_drives(p, w.pin));
    }
  }
  // These run on each call for the port, even when no watched pin differed.
  for (auto& a : after_)
    if (a.p == p) a.fn();
  if (p == Port::G) eval_eint();
}

void Ports::eval_eint() {
  uint32_t ext = get(EXTINT);
  uint8_t lv = 0;
  for (int n = 0; n < 8; n++) lv |= (uint8_t)(level(Port::G, n) << n);
  for (int n = 0; n < 8; n++) {
    bool is_eint = function(Port::G, n) == PinFn::Func2;
    bool cur = (lv >> n) & 1, prev = (eint_last_ == 0xffff) ? cur : ((eint_last_ >> n) & 1);
    uint32_t mode = extint::mode(n)(ext);
    bool level_mode = mode < 2;
    bool active = false, edge = false;
    if (is_eint) {
      if (mode == 0) active = !cur;
      else if (mode == 1) active = cur;
      else if (mode < 4) edge = prev && !cur;
      else if (mode < 6) edge = !prev && cur;
      else edge = prev != cur;
    }
    if ((edge || active) && mode != 1 && !cur) clkpow_.stop_wake_source();
    if ((edge || active) && cur) clkpow_.stop_wake_source();
    if (n < 4) {
      if (level_mode) eint[n].set(active);
      else {
        eint[n].set(false);
        if (edge) eint[n].pulse();
      }
    } else {
      if (active || edge) extpnd_ |= 1u << (n - 4);
    }
  }
  eint_last_ = lv;
  eint4567.set(extpnd_ != 0);
}

void Ports::state(Archive& a) {
  RegisterBlock::state(a);
  for (auto& s : st_) {
    a.io(s.ext);
    a.io(s.ext_driven);
  }
  uint64_t n = watches_.size();
  // The callbacks themselves are not stored, just each watcher's last state. A board that loads a
  // state must already have registered the same number of watchers in the same order.
  a.io(n);
  a.expect(n == watches_.size(), std::to_string(n) + " pin watchers where the board has " + std::to_string(watches_.size()));
  // The highest state is Reserved (5) with the pin high: (5 << 1) | 1 = 11; -1 is a watcher not
  // yet told.
  for (auto& w : watches_) a.io_in(w.last, -1, 11);   // (function << 1) | level
  a.io(extpnd_);
  a.io(eint_last_);
}

}  // namespace vb
