// Clock and power management (0x01d80000): the PLL (Fin 10 MHz,
// MCLK = (M+8)*Fin / ((P+2) * 2^S)), its lock time, SLOW mode, the clock
// gate of each block and the IDLE / STOP power-down modes.
#pragma once

#include <functional>
#include <vector>

#include "sim/core/cpu.h"
#include "sim/core/regblock.h"

namespace vb {

class InterruptController;

class ClockPower : public RegisterBlock {
 public:
  static constexpr uint32_t kBase = 0x01d80000;
  static constexpr uint64_t kFin = 10000000;
  // Clock gate bits of rCLKCON.
  enum Gate { kPwm = 3, kZdma = 4, kSio = 5, kLcd = 6, kBdma = 7, kUart0 = 8, kUart1 = 9,
              kGpio = 10, kRtc = 11, kAdc = 12, kIic = 13, kIis = 14 };

  ClockPower(Scheduler& s, RunLog& log, Clock& clock, Cpu& cpu, InterruptController& intc);

  static uint64_t pll_hz(uint32_t pllcon);
  bool gate_on(Gate g) const { return get(0x04) & (1u << g); }
  void on_gate_change(std::function<void()> fn) { gate_listeners_.push_back(std::move(fn)); }

  // Power-down: the CPU sleeps until a wake-up source requests.
  bool asleep() const { return sleep_ != Sleep::None; }
  // Called by the run loop after events: wakes the CPU when a source asks.
  void poll_wake();
  // External interrupt pins and the RTC alarm wake the chip from STOP.
  void stop_wake_source() { stop_wake_ = true; }

  void reset() override;
  void state(Archive& a) override;

 private:
  uint64_t mclk_hz() const;   // MCLK as the registers set it
  void apply_clock();
  enum class Sleep { None, Idle, Stop };
  Clock& clock_;
  Cpu& cpu_;
  InterruptController& intc_;
  Sleep sleep_ = Sleep::None;
  bool stop_wake_ = false;
  Ps pll_ready_ = 0;
  std::vector<std::function<void()>> gate_listeners_;
};

}  // namespace vb
