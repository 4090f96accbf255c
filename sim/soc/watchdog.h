// Watchdog timer (0x01d30000): prescaler and divider, down-counter with
// reload from WTDAT, interval interrupt (INT_WDT) and board reset.
//
// The counter is clocked by MCLK through the prescaler and divider, so the
// model counts in MCLK cycles, as the PWM timers do: a change of MCLK
// changes the tick length in board time but not in cycles, and a clock
// held by the PLL lock holds the count too.  The count is computed from
// the cycle counter when read; an event is armed at the next time-out.
#pragma once

#include <functional>

#include "sim/core/regblock.h"
#include "sim/core/signals.h"

namespace vb {

class Watchdog : public RegisterBlock {
 public:
  static constexpr uint32_t kBase = 0x01d30000;
  Watchdog(Scheduler& s, RunLog& log);

  IrqLine irq;                      // INT_WDT
  std::function<void()> on_reset;   // the reset output pulses
  uint32_t count() const;           // WTCNT now
  uint64_t tick_cycles() const;     // MCLK cycles per count with the current settings
  Ps tick_ps() const;               // one count at the current MCLK
  void reset() override;
  void state(Archive& a) override;

 private:
  bool running() const;
  void rebase();                    // fold elapsed ticks into cnt_ at the current cycle
  void schedule();
  void timeout();

  uint32_t cnt_ = 0x8000;           // count at base_
  uint64_t base_ = 0;               // MCLK cycle at the start of the tick in which WTCNT == cnt_
  Event ev_;
};

}  // namespace vb
