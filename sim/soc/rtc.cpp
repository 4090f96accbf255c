/*
 * Keeps calendar time in BCD inside the block's own register store and advances it from a
 * scheduler event that re-arms itself once a second. CPU accesses pass through a gate check before
 * they touch a value; time writes, alarm writes and each counted second then end in the same alarm
 * comparison. A second, independent event produces the periodic tick. A chip reset carries the
 * time and the pending second event across while the control registers return to their defaults.
 * The last comparison result and the due time of the next second are kept beside the registers and
 * must be saved with them.
 */
#include "sim/soc/rtc.h"

#include "sim/core/state.h"

#include "sim/soc/clkpow.h"

namespace vb {

namespace {
// Offsets from kBase (0x01d70040): BCDDAY at 0x3c is the register at 0x01d7007c.
enum {
  RTCCON = 0x00, RTCALM = 0x10, ALMSEC = 0x14, ALMMIN = 0x18, ALMHOUR = 0x1c, ALMDAY = 0x20, ALMMON = 0x24,
  ALMYEAR = 0x28, RTCRST = 0x2c, BCDSEC = 0x30, BCDMIN = 0x34, BCDHOUR = 0x38, BCDDAY = 0x3c, BCDDATE = 0x40,
  BCDMON = 0x44, BCDYEAR = 0x48, TICINT = 0x4c
};
namespace rtccon { constexpr Field enable{0, 1}, clksel{1, 1}, cntsel{2, 1}, clkrst{3, 1}; }
namespace rtcalm { constexpr Field sec{0, 1}, min{1, 1}, hour{2, 1}, day{3, 1}, mon{4, 1}, year{5, 1}, enable{6, 1}; }
namespace ticint { constexpr Field count{0, 7}, enable{7, 1}; }
namespace rtcrst { constexpr Field boundary{0, 3}, enable{3, 1}; }

// Tens in the high nibble, units in the low: 0x59 gives 5 * 10 + 9 = 59. Nibbles above 9 are not
// rejected, so 0x5f gives 65; count_second() relies on >= to wrap such values.
int dec(uint32_t bcd) { return (int)((bcd >> 4) * 10 + (bcd & 15)); }
uint32_t bcd(int d) { return (uint32_t)(((d / 10) << 4) | (d % 10)); }

// The power-on time: the counters' lowest values, Saturday 1 January 2000.
constexpr uint32_t kSec0 = 0x00, kMin0 = 0x00, kHour0 = 0x00, kDay0 = 0x01, kDate0 = 0x07, kMon0 = 0x01, kYear0 = 0x00;
}  // namespace

Rtc::Rtc(Scheduler& s, RunLog& log, ClockPower& clkpow)
    : RegisterBlock("rtc", s, log),
      clkpow_(clkpow),
      sec_ev_(s, "rtc second", [this] { count_second(); }),
      tick_ev_(s, "rtc tick", [this] {
        irq_tick.pulse();
        tick_ev_.arm_in(tick_period());
      }) {
  // A register the CPU reaches subject to the gates; `gated` registers
  // also need RTCEN.
  auto reader = [this](uint32_t off) {
    // The offset is captured by value because the returned function outlives this call. A refused
    // read gives 0 and leaves the stored value alone.
    return [this, off] { return reachable(off, false) ? get(off) : 0u; };
  };
  // A time register reaches its counter (the day of the month and the
  // weekday by the day-register reading).
  auto time_reg = [&](const char* n, uint32_t off, uint32_t mask, uint32_t reset) {
    (void)mask;
    return Reg(n, off, 8, vb::Access::RW, reset)
        .pure()
        .reads([this, off] { return reachable(off, false) ? get(counter_of(off)) : 0u; })
        .writes([this, off](uint32_t v) {
          // The mask follows the counter reached, not the register addressed. With the day
          // registers swapped, 0x31 written to rBCDDATE lands in BCDDAY under 0x3f and stays 0x31;
          // the weekday's 0x07 would cut it to 1.
          if (reachable(off, true)) write_time(counter_of(off), v, counter_mask(counter_of(off)));
        });
  };
  // Alarm registers are not redirected by the day-register choice: ALMDAY is compared with the day
  // of the month under either setting.
  auto alarm_reg = [&](const char* n, uint32_t off, uint32_t mask, uint32_t reset) {
    return Reg(n, off, 8, vb::Access::RW, reset).pure().reads(reader(off)).writes([this, off, mask](uint32_t v) {
      if (reachable(off, true)) write_alarm(off, v, mask);
    });
  };
  define({
      // name       offset   width access        reset
      Reg("rRTCCON", RTCCON, 8, vb::Access::RW, 0x0)
          .fields({{"enable", rtccon::enable}, {"clksel", rtccon::clksel}, {"cntsel", rtccon::cntsel}, {"clkrst", rtccon::clkrst}}).pure().reads(reader(RTCCON)).writes([this](uint32_t v) {
        if (!reachable(RTCCON, true)) return;
        uint32_t old = val(RTCCON);
        val(RTCCON) = v & 0x0f;
        if (rtccon::clksel(v) || rtccon::cntsel(v))
          warn_once("test", "rRTCCON test modes (CLKSEL, CNTSEL) are not modelled; the clock counts normally");
        // Only a change of CLKRST touches the divider. Writing RTCCON with the bit unchanged, for
        // example to set RTCEN, must not disturb the phase of the seconds.
        if (rtccon::clkrst(v) && !rtccon::clkrst(old)) {
          sec_ev_.cancel();   // the divider is held in reset
        } else if (!rtccon::clkrst(v) && rtccon::clkrst(old)) {
          arm_second(now() + kPsPerSec);
        }
      }),
      alarm_reg("rRTCALM", RTCALM, 0x7f, 0x00),
      alarm_reg("rALMSEC", ALMSEC, 0x7f, 0x00),
      alarm_reg("rALMMIN", ALMMIN, 0x7f, 0x00),
      alarm_reg("rALMHOUR", ALMHOUR, 0x3f, 0x00),
      alarm_reg("rALMDAY", ALMDAY, 0x3f, 0x01),
      alarm_reg("rALMMON", ALMMON, 0x1f, 0x01),
      alarm_reg("rALMYEAR", ALMYEAR, 0xff, 0x00),
      Reg("rRTCRST", RTCRST, 8, vb::Access::RW, 0x0)
          .fields({{"boundary", rtcrst::boundary}, {"enable", rtcrst::enable}}).pure().reads(reader(RTCRST)).writes([this](uint32_t v) {
        if (!reachable(RTCRST, true)) return;
        val(RTCRST) = v & 0x0f;
        if (rtcrst::enable(v)) warn_once("round", "round-second reset (rRTCRST) is not modelled");
      }),
      time_reg("rBCDSEC", BCDSEC, 0x7f, kSec0),
      time_reg("rBCDMIN", BCDMIN, 0x7f, kMin0),
      time_reg("rBCDHOUR", BCDHOUR, 0x3f, kHour0),
      time_reg("rBCDDAY", BCDDAY, 0x3f, kDay0),
      time_reg("rBCDDATE", BCDDATE, 0x07, kDate0),
      time_reg("rBCDMON", BCDMON, 0x1f, kMon0),
      time_reg("rBCDYEAR", BCDYEAR, 0xff, kYear0),
      Reg("rTICINT", TICINT, 8, vb::Access::RW, 0x0)
          .fields({{"count", ticint::count}, {"enable", ticint::enable}}).pure().reads(reader(TICINT)).writes([this](uint32_t v) {
        if (!reachable(TICINT, true)) return;
        // Any accepted write restarts the tick from a full period, even one that stores the same
        // value.
        val(TICINT) = v & 0xff;
        restart_tick();
      }),
  });
  // arm_second() takes an absolute board time, so the first count falls one second after time
  // zero.
  arm_second(kPsPerSec);
}

// The counters live in registers that the base class reset overwrites, so the time is copied out
// first and put back afterwards. The second event is left as it was if armed, which keeps its
// phase.
void Rtc::reset() {
  // The counters run on their own supply: the time and the phase of the
  // seconds survive; the control registers do not.
  Time t = time();
  RegisterBlock::reset();
  set_time(t);
  // Forgets the old comparison, so an alarm programmed after the reset counts as newly true when
  // it matches.
  matched_ = false;
  tick_ev_.cancel();
  if (!sec_ev_.armed()) arm_second(now() + kPsPerSec);   // a divider held by CLKRST is released
}

// Decides whether a CPU access gets through, warning when it does not. The register clock is
// tested first and applies to all offsets; RTCEN comes second. RTCCON has to be exempt from RTCEN,
// or software could never set that bit. The enable warning's key includes the offset, so each
// register is reported separately, while the clock warning has one key per direction.
bool Rtc::reachable(uint32_t off, bool write) {
  if (!clkpow_.gate_on(ClockPower::kRtc)) {
    warn_once(std::string("gate") + (write ? "w" : "r"),
              std::string(write ? "write" : "read") + " of an RTC register with its register clock off (rCLKCON bit 11): " +
                  (write ? "dropped" : "reads 0"));
    return false;
  }
  bool needs_enable = off != RTCCON && off != TICINT && (write || access_ == Access::ReadsAndWrites);
  if (needs_enable && !rtccon::enable(get(RTCCON))) {
    warn_once(std::string("en") + (write ? "w" : "r") + std::to_string(off),
              std::string(write ? "write to " : "read of ") + reg_name(off) + " with rRTCCON bit 0 (RTCEN) clear: " +
                  (write ? "dropped" : "reads 0"));
    return false;
  }
  return true;
}

Rtc::Time Rtc::time() const {
  return {(uint8_t)get(BCDSEC), (uint8_t)get(BCDMIN), (uint8_t)get(BCDHOUR), (uint8_t)get(BCDDAY),
          (uint8_t)get(BCDDATE), (uint8_t)get(BCDMON), (uint8_t)get(BCDYEAR)};
}

// Stores straight into the counters, past the access gates and without an alarm check or a change
// to the second's phase. The new time is compared at the next count or accepted time or alarm
// write.
void Rtc::set_time(const Time& t) {
  val(BCDSEC) = t.sec & 0x7f;
  val(BCDMIN) = t.min & 0x7f;
  val(BCDHOUR) = t.hour & 0x3f;
  val(BCDDAY) = t.day & 0x3f;
  val(BCDDATE) = t.weekday & 0x07;
  val(BCDMON) = t.mon & 0x1f;
  val(BCDYEAR) = t.year;
}

// Both arguments are BCD and are decoded first: year 0x12 is 12, divisible by 4, so February has
// 29 days; read as plain binary it would be 18 and give 28.
int Rtc::days_in(uint8_t mon, uint8_t year) {
  switch (dec(mon)) {
    case 2: return dec(year) % 4 == 0 ? 29 : 28;
    case 4: case 6: case 9: case 11: return 30;
    default: return 31;   // months 1, 3, 5, 7, 8, 10, 12, and what no month is
  }
}

// Multiplies before dividing to keep precision: a count of 0 gives 1/128 s and a count of 127
// gives 128/128, exactly one second.
Ps Rtc::tick_period() const { return (Ps)(ticint::count(get(TICINT)) + 1) * kPsPerSec / 128; }

void Rtc::restart_tick() {
  // The tick counter loads its count at the write and runs out (n + 1)
  // ticks of 1/128 s later, then again every (n + 1) ticks.
  tick_ev_.cancel();
  if (ticint::enable(get(TICINT))) tick_ev_.arm_in(tick_period());
}

void Rtc::arm_second(Ps at) {
  sec_at_ = at;
  sec_ev_.arm(at);
}

// Swaps the two day offsets for CPU accesses only. Counting, time() and the alarm use the offsets
// directly, so BCDDAY is the day of the month internally in both settings.
uint32_t Rtc::counter_of(uint32_t off) const {
  if (day_regs_ == DayRegisters::WeekdayAtBcdDay) {
    if (off == BCDDAY) return BCDDATE;
    if (off == BCDDATE) return BCDDAY;
  }
  return off;
}

uint32_t Rtc::counter_mask(uint32_t off) {
  switch (off) {
    case BCDSEC: case BCDMIN: return 0x7f;
    case BCDHOUR: case BCDDAY: return 0x3f;
    case BCDDATE: return 0x07;
    case BCDMON: return 0x1f;
    default: return 0xff;
  }
}

void Rtc::write_time(uint32_t off, uint32_t v, uint32_t mask) {
  val(off) = v & mask;
  check_alarm(false);
}

void Rtc::write_alarm(uint32_t off, uint32_t v, uint32_t mask) {
  val(off) = v & mask;
  check_alarm(false);
}

// A counter at or past its last value goes back to its first and carries.
void Rtc::count_second() {
  // Based on the due time rather than now(), so a late event does not push later seconds back.
  Ps next = sec_at_ + kPsPerSec;   // the crystal's seconds, whenever the event ran
  auto step = [this](uint32_t off, int last, int first, uint32_t mask) {
    uint32_t v = get(off);
    // Returns true when the counter wrapped, which lets the && chains below stop at the first one
    // that did not carry. Seconds at 0x59 become 0x00 and carry; 0x58 becomes 0x59 and ends the
    // chain.
    if (dec(v) >= last) {
      val(off) = bcd(first) & mask;
      return true;
    }
    val(off) = bcd(dec(v) + 1) & mask;
    return false;
  };
  if (step(BCDSEC, 59, 0, 0x7f) && step(BCDMIN, 59, 0, 0x7f) && step(BCDHOUR, 23, 0, 0x3f)) {
    uint32_t wd = get(BCDDATE);
    val(BCDDATE) = wd >= 7 ? 1 : wd + 1;
    // The month's length must be read before the month steps. On 0x28 February of year 0x23, 23 %
    // 4 is 3, so the last day is 28 and the date becomes 1 March.
    int last = days_in((uint8_t)get(BCDMON), (uint8_t)get(BCDYEAR));
    if (step(BCDDAY, last, 1, 0x3f) && step(BCDMON, 12, 1, 0x1f)) step(BCDYEAR, 99, 0, 0xff);
  }
  arm_second(next);
  // Compared once after all carries, so a half-updated time, with seconds at 0 but the minute not
  // yet advanced, cannot match.
  check_alarm(true);
}

// Fields not selected are ignored. With the enable bit set and no field selected, the comparison
// is always true.
bool Rtc::alarm_matches() const {
  uint32_t a = get(RTCALM);
  if (!rtcalm::enable(a)) return false;
  struct { Field f; uint32_t alm, cur; } fields[] = {
      {rtcalm::sec, ALMSEC, BCDSEC},   {rtcalm::min, ALMMIN, BCDMIN}, {rtcalm::hour, ALMHOUR, BCDHOUR},
      {rtcalm::day, ALMDAY, BCDDAY},   {rtcalm::mon, ALMMON, BCDMON}, {rtcalm::year, ALMYEAR, BCDYEAR},
  };
  for (auto& f : fields)
    if (f.f(a) && get(f.alm) != get(f.cur)) return false;
  return true;
}

// With BecomesTrue a match that lasts fires once: an alarm on the minute alone fires as that
// minute begins and stays quiet for its other 59 seconds. With OnCount the same alarm fires at
// each of the 60 counts, and register writes never fire it. The result is remembered in both
// modes.
void Rtc::check_alarm(bool counted) {
  bool m = alarm_matches();
  bool fire = alarm_match_ == AlarmMatch::BecomesTrue ? (m && !matched_) : (counted && m);
  matched_ = m;
  if (!fire) return;
  note("alarm");
  irq_alarm.pulse();
  clkpow_.stop_wake_source();
}

void Rtc::state(Archive& a) {
  RegisterBlock::state(a);
  a.io_enum(access_, 2);
  a.io_enum(day_regs_, 2);
  a.io_enum(alarm_match_, 2);
  // Without matched_, a state restored in the middle of a match would fire the alarm a second
  // time.
  a.io(matched_);
  a.io(sec_at_);
  a.io(sec_ev_);
  a.io(tick_ev_);
}

}  // namespace vb
