// PWM timers (0x01d50000): five 16-bit down-counters with output pins
// TOUT0-TOUT4 and an internal sixth timer, each with a count buffer and (0-4)
// a compare buffer; three 8-bit prescalers shared by pairs of timers, a
// divider per timer, manual update, auto-reload and output inverters in
// rTCON, an interrupt per timer at the end of each count.
//
// The counters are clocked by MCLK through the prescaler and divider, so the
// model counts in MCLK cycles: a change of MCLK changes the tick length in
// board time but not in cycles, and a clock held by the PLL lock stops the
// timers too.  Counts, reloads and the output level are computed from the
// cycle count when asked; an event is armed only at the next underflow of a
// timer whose underflow someone can see (its interrupt, the end of a one-shot
// count, or new buffer values taking over at the reload).
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "sim/core/regblock.h"
#include "sim/core/signals.h"

namespace vb {

class ClockPower;

class PwmTimers : public RegisterBlock {
 public:
  static constexpr uint32_t kBase = 0x01d50000;
  static constexpr int kTimers = 6;

  PwmTimers(Scheduler& s, RunLog& log, ClockPower& clkpow);

  // INT_TIMER0 ... INT_TIMER5, one request line per timer.
  std::array<IrqLine, kTimers> irq;

  // What a timer's output TOUTn (timers 0-4) does now.
  struct Output {
    bool toggling = false;   // counting with auto-reload and 0 < duty < 1: a square wave
    double hz = 0;           // waveform frequency at the current MCLK (when toggling)
    double duty = 0;         // part of each period the pin is high, inverter applied
    bool inverted = false;
    bool level = false;      // the level on the pin now
  };
  Output output(int n) const;

  uint32_t count(int n) const;          // rTCNTOn now
  bool counting(int n) const { return t_[n].counting; }
  // MCLK cycles per count of timer n; 0 when no clock reaches it (an
  // external clock input selected: nothing drives TCLK/EXTCLK on this board).
  uint64_t tick_cycles(int n) const;

  // Called with the timer number whenever that timer's output may have
  // changed (start, stop, new period or duty, inverter, clock change).
  void on_output_change(std::function<void(int)> fn) { listeners_.push_back(std::move(fn)); }

  void reset() override;
  void state(Archive& a) override;

 private:
  struct Timer {
    uint32_t cnt = 0;        // TCNT at `base`
    uint32_t n = 0, m = 0;   // count and compare latched at the last load
    uint64_t base = 0;       // MCLK cycle at the start of the tick in which TCNT == cnt
    bool loaded = false;     // loaded since reset (the output is low before)
    bool expired = false;    // one-shot count ran out; holds at 0
    bool counting = false;
  };

  uint32_t buf_count(int n) const;      // rTCNTBn
  uint32_t buf_compare(int n) const;    // rTCMPBn (timer 5 has none: 0)
  bool irq_routed(int n) const;         // not turned into a DMA request
  bool should_count(int n) const;

  // Timer n's state at MCLK cycle c, and how many underflows happened on the way.
  Timer at(int n, uint64_t c, uint64_t* underflows) const;
  void fold(int n);                     // bring timer n to now, raising its interrupt if due
  void fold_all() { for (int n = 0; n < kTimers; n++) fold(n); }
  void restart_ticks(int n);            // counting (re)starts at this cycle
  void update_counting(int n);
  void schedule(int n);
  void underflow_event(int n);
  void changed(int n) { for (auto& f : listeners_) f(n); }
  void write_tcon(uint32_t v);
  void write_tcfg(uint32_t off, uint32_t v);
  void check_tcfg1(uint32_t v);
  Ps time_of_cycle(uint64_t c) const;

  ClockPower& clkpow_;
  std::array<Timer, kTimers> t_;
  std::vector<std::unique_ptr<Event>> ev_;
  std::vector<std::function<void(int)>> listeners_;
  bool gate_ = true;
};

}  // namespace vb
