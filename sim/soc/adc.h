// The ADC (0x01d40000): control register with its standby bit, channel
// select, start by a write or by a read of the data register, and the
// end-of-conversion flag; prescaler; the 10-bit result.  INT_ADC at the
// end of each conversion.  A conversion takes 16 ADC clocks, the ADC clock
// being MCLK / (2 * (prescaler + 1)).  Nothing on this board drives the
// inputs AIN0-AIN7: they convert as set_input() leaves them, 0 by default.
#pragma once

#include <array>
#include <cstdint>

#include "sim/core/regblock.h"
#include "sim/core/signals.h"

namespace vb {

class ClockPower;

class Adc : public RegisterBlock {
 public:
  static constexpr uint32_t kBase = 0x01d40000;
  static constexpr uint64_t kClocksPerConversion = 16;

  Adc(Scheduler& s, RunLog& log, ClockPower& clkpow);

  IrqLine irq;   // INT_ADC
  void set_input(int ch, uint16_t code) { in_[ch & 7] = code & 0x3ff; }
  bool standby() const;

  void reset() override;
  void state(Archive& a) override;

 private:
  void start();
  void done();

  ClockPower& clkpow_;
  std::array<uint16_t, 8> in_{};
  bool flag_ = false;
  Event ev_;
};

}  // namespace vb
