/*
 * Derives MCLK from three control registers and puts the CPU to sleep and wakes it. Writes to the
 * PLL and SLOW registers end in apply_clock(), which recomputes the rate from the stored values,
 * while pll_ready_ carries the end of the lock time between them. A power-down write halts the CPU
 * and records the kind of sleep; poll_wake() later tests the matching wake condition and undoes
 * both.
 */
#include "sim/soc/clkpow.h"

#include "sim/core/state.h"

#include <cstdio>

#include "sim/soc/intc.h"

namespace vb {

namespace {
enum { PLLCON = 0x00, CLKCON = 0x04, CLKSLOW = 0x08, LOCKTIME = 0x0c };
namespace pllcon { constexpr Field sdiv{0, 2}, pdiv{4, 6}, mdiv{12, 8}; }
namespace clkcon { constexpr Field stop{0, 1}, idle{2, 1}, gates{3, 12}; }
namespace clkslow { constexpr Field slow_val{0, 4}, slow_bit{4, 1}, pll_off{5, 1}; }
namespace locktime { constexpr Field count{0, 12}; }
}

ClockPower::ClockPower(Scheduler& s, RunLog& log, Clock& clock, Cpu& cpu, InterruptController& intc)
    : RegisterBlock("clkpow", s, log), clock_(clock), cpu_(cpu), intc_(intc) {
  define({
      Reg("rPLLCON", PLLCON, 32, Access::RW, 0x38080)
          .fields({{"mdiv", pllcon::mdiv}, {"pdiv", pllcon::pdiv}, {"sdiv", pllcon::sdiv}}).writes([this](uint32_t v) {
         val(PLLCON) = v & (pllcon::mdiv.mask() | pllcon::pdiv.mask() | pllcon::sdiv.mask());
         uint32_t m = pllcon::mdiv(v), p = pllcon::pdiv(v), sdiv = pllcon::sdiv(v);
         uint64_t fpllo = pll_hz(v);
         char b[160];
         // The tests cover the output, the input after the pdiv division, and the rate before the
         // sdiv division. A setting outside them is reported but still applied.
         if (fpllo < 20000000 || fpllo > 66000000 || (kFin / (p + 2)) < 1000000 ||
             (kFin / (p + 2)) > 2000000 || (fpllo << sdiv) >= 170000000) {
           snprintf(b, sizeof b, "rPLLCON 0x%05x (M %u, P %u, S %u) gives %llu Hz, outside the PLL's operating range",
                    v, m, p, sdiv, (unsigned long long)fpllo);
           warn_once("pll" + std::to_string(v), b);
         }
         // The chip holds the clock for the lock time, then runs on the new
         // PLL output.
         Ps lock = (Ps)locktime::count(get(LOCKTIME)) * kPsPerSec / kFin;
         // In SLOW mode the CPU does not run from the PLL, so it is not held; pll_ready_ still
         // notes the lock time for a later exit from SLOW mode. A count of 0xfff lasts 4095 input
         // clock periods.
         if (!clkslow::slow_bit(get(CLKSLOW))) clock_.stall(lock);
         pll_ready_ = now() + lock;
         apply_clock();
         cpu_.request_stop();
       }),
      Reg("rCLKCON", CLKCON, 32, Access::RW, 0x7ff8)
          .fields({{"stop", clkcon::stop}, {"idle", clkcon::idle}, {"gates", clkcon::gates}}).writes([this](uint32_t v) {
         uint32_t old = val(CLKCON);
         val(CLKCON) = v & 0x7fff;
         // Listeners run after the new value is stored, and only when a gate bit has changed.
         if (clkcon::gates(old ^ v))
           for (auto& f : gate_listeners_) f();
         // STOP wins when both power-down bits are set. Clearing stop_wake_ keeps a wake-up noted
         // earlier from ending this new sleep at once.
         if (clkcon::stop(v)) {
           sleep_ = Sleep::Stop;
           stop_wake_ = false;
           warn_once("stop", "STOP mode: the model halts the CPU until an external interrupt or RTC alarm; "
                             "on-chip timers keep their schedule");
           cpu_.set_halted(true);
         } else if (clkcon::idle(v)) {
           sleep_ = Sleep::Idle;
           cpu_.set_halted(true);
         }
       }),
      Reg("rCLKSLOW", CLKSLOW, 32, Access::RW, 0x9)
          .fields({{"slow_val", clkslow::slow_val}, {"slow_bit", clkslow::slow_bit}, {"pll_off", clkslow::pll_off}}).writes([this](uint32_t v) {
         uint32_t old = val(CLKSLOW);
         val(CLKSLOW) = v & 0x3f;
         if (clkslow::pll_off(v) && !clkslow::slow_bit(v))
           warn_once("plloff", "rCLKSLOW: PLL switched off outside SLOW mode");
         // This comes before the SLOW test on purpose: a single write that turns the PLL on and
         // leaves SLOW mode finds pll_ready_ already moved, and is held for the full lock time.
         if (clkslow::pll_off(old) && !clkslow::pll_off(v)) {
           pll_ready_ = now() + (Ps)locktime::count(get(LOCKTIME)) * kPsPerSec / kFin;
         }
         if (clkslow::slow_bit(old) && !clkslow::slow_bit(v)) {
           if (clkslow::pll_off(v)) {
             warn_once("slowoff", "SLOW mode left with the PLL still off");
           } else if (now() < pll_ready_) {
             warn_once("lock", "SLOW mode left before the PLL had locked; the clock is held until it locks");
             clock_.stall(pll_ready_ - now());
           }
         }
         apply_clock();
         cpu_.request_stop();
       }),
      Reg("rLOCKTIME", LOCKTIME, 32, Access::RW, 0xfff),
  });
  // The registers must be defined first, since the rate is worked out from their reset values.
  apply_clock();
}

uint64_t ClockPower::pll_hz(uint32_t v) {
  // The reset value 0x38080 holds mdiv 56, pdiv 8 and sdiv 0, so the output is 64 / 10 = 6.4 times
  // kFin.
  uint64_t m = pllcon::mdiv(v) + 8, p = pllcon::pdiv(v) + 2, s = pllcon::sdiv(v);
  return m * kFin / (p << s);
}

void ClockPower::apply_clock() {
  uint32_t slow = get(CLKSLOW);
  uint64_t hz;
  if (clkslow::slow_bit(slow)) {
    uint32_t sv = clkslow::slow_val(slow);
    // A slow_val of 9 gives kFin / 18, and 0 means undivided, which also avoids a division by
    // zero.
    hz = sv ? kFin / (2 * sv) : kFin;
  } else if (clkslow::pll_off(slow)) {
    hz = kFin;
  } else {
    hz = pll_hz(get(PLLCON));
  }
  clock_.set_mclk(hz);
}

void ClockPower::poll_wake() {
  if (sleep_ == Sleep::None) return;
  // IDLE looks at the interrupt request as it stands now, STOP at the noted wake-up.
  bool wake = sleep_ == Sleep::Idle ? intc_.request() : stop_wake_;
  if (!wake) return;
  sleep_ = Sleep::None;
  // The bits are cleared directly, not through the write handler, so the gate listeners do not
  // run.
  val(CLKCON) &= ~(clkcon::stop.mask() | clkcon::idle.mask());  // the power-down bits clear on wake-up
  cpu_.set_halted(false);
}

void ClockPower::reset() {
  RegisterBlock::reset();
  sleep_ = Sleep::None;
  pll_ready_ = 0;
  // The registers are back at their reset values by now, so the clock follows them.
  apply_clock();
}

void ClockPower::state(Archive& a) {
  RegisterBlock::state(a);
  // The sleep state and lock deadline are not held in registers, so they are saved separately.
  a.io_enum(sleep_, 3);
  a.io(stop_wake_);
  a.io(pll_ready_);
}

}  // namespace vb
