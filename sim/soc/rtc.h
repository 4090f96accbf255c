// The real-time clock (byte registers from 0x01d70040): BCD counters of
// second, minute, hour, day of the month, day of the week, month and year
// within the century, counting once a second with their carries (month
// lengths, leap years: every year divisible by 4, 00 included, then 99
// to 00); the tick interrupt (INT_TICK every (n + 1) / 128 s from
// rTICINT); the alarm (INT_RTC when every field rRTCALM selects equals the
// time), which also wakes the chip from STOP.
//
// The clock runs from its own 32.768 kHz crystal and supply (VDDRTC), so
// it counts in board time whatever MCLK does, and a board reset leaves the
// time and the phase of its seconds alone; only the control, alarm and
// tick registers go back to their reset values.  rRTCCON bit 3 (CLKRST)
// holds the second divider in reset while set: the next second comes 1 s
// after it is cleared.  rCLKCON bit 11 gates the CPU's access to the
// registers, not the counting.
//
// Two points the manual leaves open are switchable:
//  - Access: whether rRTCCON bit 0 (RTCEN) gates reads of the time and
//    alarm registers as well as writes (a gated read returns 0, a gated
//    write is dropped; rRTCCON and rTICINT are always reachable).
//  - DayRegisters: which of rBCDDAY (0x7c) and rBCDDATE (0x80) holds the
//    day of the month and which the day of the week.  This chip's manual
//    generation calls the day of the month "DAY" and the weekday "DATE";
//    later Samsung chips swap the names.
//  - AlarmMatch: whether the alarm fires when the comparison becomes true
//    for any reason (a second passing, or the time, an alarm register or
//    rRTCALM written), or only when the counters advance.
#pragma once

#include <cstdint>

#include "sim/core/regblock.h"
#include "sim/core/signals.h"

namespace vb {

class ClockPower;

class Rtc : public RegisterBlock {
 public:
  static constexpr uint32_t kBase = 0x01d70040;

  Rtc(Scheduler& s, RunLog& log, ClockPower& clkpow);

  IrqLine irq_alarm;   // INT_RTC
  IrqLine irq_tick;    // INT_TICK

  enum class Access { ReadsAndWrites, WritesOnly };
  void set_access(Access a) { access_ = a; }
  enum class DayRegisters { DayOfMonthAtBcdDay, WeekdayAtBcdDay };
  void set_day_registers(DayRegisters d) { day_regs_ = d; }
  enum class AlarmMatch { BecomesTrue, OnCount };
  void set_alarm_match(AlarmMatch m) { alarm_match_ = m; }

  // The time as the BCD counters hold it.
  struct Time { uint8_t sec, min, hour, day, weekday, mon, year; };
  Time time() const;
  void set_time(const Time& t);       // as a battery-backed clock set beforehand
  // Board time at which the counters next advance (kNever while held).
  Ps next_second() const { return sec_ev_.armed() ? sec_ev_.when() : kNever; }
  Ps tick_period() const;             // from rTICINT's count
  // Days in a month (BCD month and year), as the counters see them.
  static int days_in(uint8_t bcd_mon, uint8_t bcd_year);

  void reset() override;
  void state(Archive& a) override;

 private:
  bool reachable(uint32_t off, bool write);
  uint32_t counter_of(uint32_t off) const;   // the counter a time register reaches
  static uint32_t counter_mask(uint32_t off);
  void count_second();
  void write_time(uint32_t off, uint32_t v, uint32_t mask);
  void write_alarm(uint32_t off, uint32_t v, uint32_t mask);
  void check_alarm(bool counted);
  bool alarm_matches() const;
  void arm_second(Ps at);
  void restart_tick();

  ClockPower& clkpow_;
  Access access_ = Access::ReadsAndWrites;
  DayRegisters day_regs_ = DayRegisters::DayOfMonthAtBcdDay;
  AlarmMatch alarm_match_ = AlarmMatch::BecomesTrue;
  bool matched_ = false;
  Ps sec_at_ = 0;                     // when the counters next advance
  Event sec_ev_, tick_ev_;
};

}  // namespace vb
