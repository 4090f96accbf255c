// The RTC's BCD date and time counters: one count a second of board time,
// the carries (minute, hour, day with the month's length and leap years,
// month, year, the day of the week on its own), writes only with RTCEN,
// and the counters running on across a chip reset.
#include "chip_addresses.h"
#include "sim/harness/harness.h"

using namespace vb;

namespace {

struct RtcCounters : ::testing::Test {
  Harness h;
  Board& b = h.board();
  void SetUp() override {
    h.start(fw_image("check/progs/cpu.elf"));
    h.run_ms(0.01);
  }
  void wr8(uint32_t a, uint32_t v) { b.bus.mmio_write(a, 1, v); }
  uint32_t rd8(uint32_t a) { return b.bus.mmio_read(a, 1); }
  void run_s(double s) { b.run_for((Ps)(s * kPsPerSec)); }
};

TEST_F(RtcCounters, CarriesAsTheCalendarDoes) {
  const struct { const char* what; Rtc::Time from, to; } cases[] = {
      {"second", {0x04, 0x05, 0x06, 4, 0x09, 0x05, 0x03}, {0x04, 0x05, 0x06, 4, 0x09, 0x05, 0x04}},
      {"BCD digit", {0x04, 0x05, 0x06, 4, 0x09, 0x05, 0x09}, {0x04, 0x05, 0x06, 4, 0x09, 0x05, 0x10}},
      {"minute", {0x04, 0x05, 0x06, 4, 0x09, 0x59, 0x59}, {0x04, 0x05, 0x06, 4, 0x10, 0x00, 0x00}},
      {"day, weekday", {0x04, 0x05, 0x06, 4, 0x23, 0x59, 0x59}, {0x04, 0x05, 0x07, 5, 0x00, 0x00, 0x00}},
      {"weekday 7 to 1", {0x04, 0x05, 0x09, 7, 0x23, 0x59, 0x59}, {0x04, 0x05, 0x10, 1, 0x00, 0x00, 0x00}},
      {"30-day month", {0x04, 0x04, 0x30, 2, 0x23, 0x59, 0x59}, {0x04, 0x05, 0x01, 3, 0x00, 0x00, 0x00}},
      {"leap February", {0x04, 0x02, 0x28, 6, 0x23, 0x59, 0x59}, {0x04, 0x02, 0x29, 7, 0x00, 0x00, 0x00}},
      {"common February", {0x05, 0x02, 0x28, 1, 0x23, 0x59, 0x59}, {0x05, 0x03, 0x01, 2, 0x00, 0x00, 0x00}},
      {"year", {0x99, 0x12, 0x31, 5, 0x23, 0x59, 0x59}, {0x00, 0x01, 0x01, 6, 0x00, 0x00, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    b.chip.rtc.set(c.from);
    run_s(1.0);
    Rtc::Time t = b.chip.rtc.now_bcd();
    EXPECT_EQ(std::vector<int>({t.year, t.month, t.day, t.weekday, t.hour, t.min, t.sec}),
              std::vector<int>({c.to.year, c.to.month, c.to.day, c.to.weekday, c.to.hour, c.to.min, c.to.sec}));
  }
}

TEST_F(RtcCounters, RegistersReadTheCountersAndTakeWritesOnlyWithRtcen) {
  wr8(rRTCCON, 1);
  wr8(rBCDYEAR, 0x04);
  wr8(rBCDMON, 0x05);
  wr8(rBCDDAY, 0x06);
  wr8(rBCDDATE, 0x00);   // stored as written, however odd
  wr8(rBCDHOUR, 0x09);
  wr8(rBCDMIN, 0x05);
  wr8(rBCDSEC, 0x03);
  run_s(2.5);
  EXPECT_EQ(rd8(rBCDSEC), 0x05u);
  EXPECT_EQ(rd8(rBCDDATE), 0x00u);
  EXPECT_EQ(rd8(rBCDYEAR), 0x04u);
  wr8(rRTCCON, 0);
  wr8(rBCDSEC, 0x30);
  wr8(rRTCCON, 1);
  EXPECT_EQ(rd8(rBCDSEC), 0x05u);
  bool warned = false;
  for (auto& l : h.log()) warned |= l.find("rBCDSEC written with rRTCCON's RTCEN bit clear") != std::string::npos;
  EXPECT_TRUE(warned);
  // A chip reset leaves the battery-backed counters running.
  b.reset();
  run_s(1.0);
  EXPECT_EQ(b.chip.rtc.now_bcd().sec, 0x06);
}

}  // namespace
