// Watchdog timer (0x01d30000): prescaler and divider, down-counter with
// reload from WTDAT, interval interrupt (INT_WDT) and board reset.  The
// count is computed from "now" when read.
#pragma once

#include <functional>

#include "sim/core/regblock.h"

namespace vb {

class InterruptController;

class Watchdog : public RegisterBlock {
 public:
  static constexpr uint32_t kBase = 0x01d30000;
  Watchdog(Scheduler& s, RunLog& log, InterruptController& intc);

  std::function<void()> on_reset;   // the reset output pulses
  uint32_t count() const;           // WTCNT now
  Ps tick_ps() const;               // one count at the current MCLK and settings
  void reset() override;

 private:
  bool running() const { return get(0x00) & 0x20; }
  void rebase();                    // fold elapsed ticks into cnt_ at now
  void schedule();
  void timeout();

  InterruptController& intc_;
  uint32_t cnt_ = 0x8000;           // count at base_
  Ps base_ = 0;
  Event ev_;
};

}  // namespace vb
