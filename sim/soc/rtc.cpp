#include "sim/soc/rtc.h"

namespace vb {

namespace {
enum {
  RTCCON = 0x40, RTCALM = 0x50, ALMSEC = 0x54, ALMMIN = 0x58, ALMHOUR = 0x5c, ALMDAY = 0x60, ALMMON = 0x64,
  ALMYEAR = 0x68, RTCRST = 0x6c, BCDSEC = 0x70, BCDMIN = 0x74, BCDHOUR = 0x78, BCDDAY = 0x7c, BCDDATE = 0x80,
  BCDMON = 0x84, BCDYEAR = 0x88, TICINT = 0x8c,
};
namespace rtccon { constexpr Field rtcen{0, 1}, tests{1, 3}; }

// One BCD step up; false at the wrap value `last`.
uint8_t bcd_next(uint8_t v) { return (v & 0xf) >= 9 ? (uint8_t)((v & 0xf0) + 0x10) : (uint8_t)(v + 1); }
int bcd_value(uint8_t v) { return (v >> 4) * 10 + (v & 0xf); }

int days_in_month(uint8_t month, uint8_t year) {
  static const int d[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int m = bcd_value(month);
  if (m < 1 || m > 12) return 31;
  // Years 00-99 stand for 2000-2099: every fourth is a leap year.
  return m == 2 && bcd_value(year) % 4 == 0 ? 29 : d[m - 1];
}
}  // namespace

Rtc::Rtc(Scheduler& s, RunLog& log) : RegisterBlock("rtc", s, log) {
  auto counter = [this](uint32_t off, uint32_t mask) {
    return [this, off, mask](uint32_t v) { write_counter(off, v, mask); };
  };
  auto counts = [this](uint32_t off) { return [this, off] { return read_counter(off); }; };
  auto unmodelled = [this](uint32_t off, const char* what) {
    return [this, off, what](uint32_t v) {
      if (v) warn_once(what, std::string(what) + " is not modelled: nothing will be raised");
      val(off) = v;
    };
  };
  define({
      // name       offset  width access      reset
      Reg("rRTCCON", RTCCON, 8, Access::RW, 0x0).writes([this](uint32_t v) {
        if (rtccon::tests(v)) warn_once("test", "rRTCCON test bits (CLKSEL, CNTSEL, CLKRST) are not modelled");
        val(RTCCON) = v & 0xf;
      }),
      Reg("rRTCALM", RTCALM, 8, Access::RW, 0x00).writes(unmodelled(RTCALM, "the alarm")),
      Reg("rALMSEC", ALMSEC, 8, Access::RW, 0x00),
      Reg("rALMMIN", ALMMIN, 8, Access::RW, 0x00),
      Reg("rALMHOUR", ALMHOUR, 8, Access::RW, 0x00),
      Reg("rALMDAY", ALMDAY, 8, Access::RW, 0x01),
      Reg("rALMMON", ALMMON, 8, Access::RW, 0x01),
      Reg("rALMYEAR", ALMYEAR, 8, Access::RW, 0x00),
      Reg("rRTCRST", RTCRST, 8, Access::RW, 0x0).writes(unmodelled(RTCRST, "the round-second reset")),
      // The counters change with board time: reads are computed.
      Reg("rBCDSEC", BCDSEC, 8, Access::RW, 0x0).reads(counts(BCDSEC)).writes(counter(BCDSEC, 0x7f)),
      Reg("rBCDMIN", BCDMIN, 8, Access::RW, 0x0).reads(counts(BCDMIN)).writes(counter(BCDMIN, 0x7f)),
      Reg("rBCDHOUR", BCDHOUR, 8, Access::RW, 0x0).reads(counts(BCDHOUR)).writes(counter(BCDHOUR, 0x3f)),
      Reg("rBCDDAY", BCDDAY, 8, Access::RW, 0x0).reads(counts(BCDDAY)).writes(counter(BCDDAY, 0x3f)),
      Reg("rBCDDATE", BCDDATE, 8, Access::RW, 0x0).reads(counts(BCDDATE)).writes(counter(BCDDATE, 0x07)),
      Reg("rBCDMON", BCDMON, 8, Access::RW, 0x0).reads(counts(BCDMON)).writes(counter(BCDMON, 0x1f)),
      Reg("rBCDYEAR", BCDYEAR, 8, Access::RW, 0x0).reads(counts(BCDYEAR)).writes(counter(BCDYEAR, 0xff)),
      Reg("rTICINT", TICINT, 8, Access::RW, 0x00).writes([this](uint32_t v) {
        if (v & 0x80) warn_once("tick", "the tick interrupt is not modelled: nothing will be raised");
        val(TICINT) = v;
      }),
  });
}

void Rtc::reset() {
  // The counters keep running across a chip reset.
  fold();
  RegisterBlock::reset();
}

void Rtc::set(const Time& t) {
  fold();
  t_ = t;
}

Rtc::Time Rtc::now_bcd() {
  fold();
  return t_;
}

void Rtc::fold() {
  Ps n = now();
  while (n - base_ >= kPsPerSec) {
    base_ += kPsPerSec;
    tick_second();
  }
}

// The counters carry as the RTC's BCD counters do: seconds and minutes at
// 59, hours at 23, the day of the month at the month's last day, the month
// at 12; the day of the week counts 1-7 on its own each midnight.
void Rtc::tick_second() {
  if (t_.sec < 0x59) { t_.sec = bcd_next(t_.sec); return; }
  t_.sec = 0;
  if (t_.min < 0x59) { t_.min = bcd_next(t_.min); return; }
  t_.min = 0;
  if (t_.hour < 0x23) { t_.hour = bcd_next(t_.hour); return; }
  t_.hour = 0;
  t_.weekday = t_.weekday >= 7 ? 1 : (uint8_t)(t_.weekday + 1);
  if (bcd_value(t_.day) < days_in_month(t_.month, t_.year)) { t_.day = bcd_next(t_.day); return; }
  t_.day = 1;
  if (t_.month < 0x12) { t_.month = bcd_next(t_.month); return; }
  t_.month = 1;
  t_.year = t_.year == 0x99 ? 0 : bcd_next(t_.year);
}

uint32_t Rtc::counter_of(uint32_t off) const {
  if (readings_.day_of_month_at_bcdday) return off;
  return off == BCDDAY ? (uint32_t)BCDDATE : off == BCDDATE ? (uint32_t)BCDDAY : off;
}

uint32_t Rtc::read_counter(uint32_t off) {
  if (!rtccon::rtcen(get(RTCCON))) warn_once("rden", "counter read with rRTCCON's RTCEN bit clear");
  fold();
  switch (counter_of(off)) {
    case BCDSEC: return t_.sec;
    case BCDMIN: return t_.min;
    case BCDHOUR: return t_.hour;
    case BCDDAY: return t_.day;
    case BCDDATE: return t_.weekday;
    case BCDMON: return t_.month;
    default: return t_.year;
  }
}

void Rtc::write_counter(uint32_t off, uint32_t v, uint32_t mask) {
  if (!rtccon::rtcen(get(RTCCON))) {
    warn_once("wren", r(off).name + " written with rRTCCON's RTCEN bit clear: the write is ignored");
    return;
  }
  fold();
  // Each counter has its own field width, whichever register it is at.
  uint32_t c = counter_of(off);
  if (c != off) mask = c == BCDDATE ? 0x07 : 0x3f;
  uint8_t b = (uint8_t)(v & mask);
  switch (c) {
    case BCDSEC: t_.sec = b; break;
    case BCDMIN: t_.min = b; break;
    case BCDHOUR: t_.hour = b; break;
    case BCDDAY: t_.day = b; break;
    case BCDDATE: t_.weekday = b; break;
    case BCDMON: t_.month = b; break;
    default: t_.year = b; break;
  }
}

}  // namespace vb
