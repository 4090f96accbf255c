// Real-time clock (registers from 0x01d70040), as far as the audio and
// download monitor uses it: the BCD date and time counters (seconds,
// minutes, hours, day of the month, day of the week, month, year) running
// from the 32.768 kHz crystal, one count a second of board time, and the
// register-access enable in rRTCCON.  The counters are battery-backed: a
// chip reset leaves them running.  The alarm, the tick interrupt, the
// round-second reset and the test modes are kept as registers only; using
// them is reported.
//
// Open point of the manual, switchable (Readings): which of rBCDDAY
// (0x7c) and rBCDDATE (0x80) is the day of the month and which the day of
// the week.  The manual generation of this chip calls the day of the month
// "DAY" (0x7c) and the weekday "DATE" (0x80); later Samsung chips swap the
// names.
#pragma once

#include "sim/core/regblock.h"

namespace vb {

class Rtc : public RegisterBlock {
 public:
  static constexpr uint32_t kBase = 0x01d70000;   // rows from offset 0x40

  Rtc(Scheduler& s, RunLog& log);

  struct Readings {
    bool day_of_month_at_bcdday = true;   // false: rBCDDAY is the weekday, rBCDDATE the day of the month
  };
  void set_readings(const Readings& r) { readings_ = r; }

  // The counters, BCD as the registers hold them (what a battery-backed
  // clock had when the board was switched on, or a test's setting).
  struct Time {
    uint8_t year = 0x00, month = 0x01, day = 0x01, weekday = 0x01;
    uint8_t hour = 0x00, min = 0x00, sec = 0x00;
  };
  void set(const Time& t);
  Time now_bcd();

  void reset() override;

 private:
  void fold();                      // whole seconds since base_ into the counters
  void tick_second();
  void write_counter(uint32_t off, uint32_t v, uint32_t mask);
  uint32_t read_counter(uint32_t off);

  uint32_t counter_of(uint32_t off) const;   // the counter a register reads, by the reading
  Readings readings_;
  Time t_;
  Ps base_ = 0;                     // board time of the last whole second folded in
};

}  // namespace vb
