// A restored snapshot runs on exactly as the board it was taken from: the
// same console bytes, the same register writes at the same board times and
// cycles, the same LED changes, the same final cycle count.  Each case
// drives an image with a script of inputs at fixed board times, takes
// snapshots at points where things are under way (a character on the
// line, timers and DMA running, the RTC ticking, a PLL change, the
// watchdog's reset), and compares the original run from each point with
// runs restored from it: into a fresh harness, back into the same harness
// after it ran on, and through a file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "check/fw/image_fixture.h"
#include "sim/core/state.h"
#include "sim/harness/harness.h"
#include "sim/host/usb_led.h"

namespace {

using vb::Harness;
using vb::Ps;

// Inputs at board times, in ms after the image was up.
struct Step {
  double at_ms;
  std::string type;   // typed on UART0 (paced)
  int key = -1;       // or a key pressed (press) ...
  bool press = true;  // ... or released
  bool paced = true;  // typed as a typist would, or back to back
};

struct Case {
  const char* name;
  fwtest::Image image;
  std::vector<Step> script;
  double end_ms;                 // how long the script runs
  std::vector<double> snap_ms;   // where snapshots are taken
  vb::BoardOptions opts = {};
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// What a run shows from its start on.
struct Recording {
  std::string console0, console1;
  std::vector<std::tuple<Ps, uint64_t, uint32_t, uint32_t, uint8_t, uint32_t>> writes;
  std::vector<std::pair<Ps, unsigned>> leds;
  std::vector<int16_t> dac;      // samples the DAC played
  uint64_t cycles = 0;
  Ps now = 0;
  uint32_t pc = 0;
};

// Runs the script from the board's time now to t0 + end, recording.
Recording drive(Harness& h, Ps t0, const Case& c, double until_ms) {
  Ps start = h.board().now();
  size_t c0 = h.console(0).size(), c1 = h.console(1).size(), d0 = h.board().dac.samples().size();
  h.clear_writes();
  for (const Step& s : c.script) {
    Ps at = t0 + (Ps)(s.at_ms * vb::kPsPerMs);
    if (at < start || s.at_ms >= until_ms) continue;
    h.board().run_until(at);
    if (!s.type.empty()) h.type(s.type, 0, s.paced);
    else if (s.press) h.press_key(s.key);
    else h.release_key(s.key);
  }
  h.board().run_until(t0 + (Ps)(until_ms * vb::kPsPerMs));
  Recording r;
  r.console0 = h.console(0).substr(c0);
  r.console1 = h.console(1).substr(c1);
  for (auto& w : h.writes()) r.writes.emplace_back(w.time, w.cycle, w.pc, w.addr, w.size, w.value);
  for (auto& l : h.board().leds.log())
    if (l.t > start) r.leds.emplace_back(l.t, l.state);
  r.dac.assign(h.board().dac.samples().begin() + (long)d0, h.board().dac.samples().end());
  r.cycles = h.cycles();
  r.now = h.board().now();
  r.pc = h.reg(15);
  return r;
}

void expect_same(const Recording& want, const Recording& got, const std::string& what) {
  EXPECT_EQ(got.console0, want.console0) << what;
  EXPECT_EQ(got.console1, want.console1) << what;
  EXPECT_EQ(got.writes.size(), want.writes.size()) << what;
  size_t n = std::min(got.writes.size(), want.writes.size());
  for (size_t i = 0; i < n; i++)
    if (got.writes[i] != want.writes[i]) {
      ADD_FAILURE() << what << ": register write " << i << " of " << want.writes.size() << " differs: at "
                    << std::get<0>(got.writes[i]) << " ps to 0x" << std::hex << std::get<3>(got.writes[i])
                    << " <- 0x" << std::get<5>(got.writes[i]) << ", the original at " << std::dec
                    << std::get<0>(want.writes[i]) << " ps to 0x" << std::hex << std::get<3>(want.writes[i])
                    << " <- 0x" << std::get<5>(want.writes[i]);
      break;
    }
  EXPECT_EQ(got.leds, want.leds) << what;
  EXPECT_TRUE(got.dac == want.dac) << what << ": the DAC played " << got.dac.size() << " samples, originally "
                                   << want.dac.size();
  EXPECT_EQ(got.cycles, want.cycles) << what;
  EXPECT_EQ(got.now, want.now) << what;
  EXPECT_EQ(got.pc, want.pc) << what;
}

std::string temp_path(const std::string& name) {
  return ::testing::TempDir() + "/snapshot_" + name + "." + std::to_string(getpid()) + ".vbs";
}

class Continuation : public ::testing::TestWithParam<Case> {};

// From a few points to the end of the script: restored into a fresh
// harness, through a file into another, and back onto the board that ran
// on meanwhile.
TEST_P(Continuation, RestoredRunsOnAsTheOriginal) {
  const Case& c = GetParam();
  Harness a(c.opts);
  ASSERT_NO_FATAL_FAILURE(fwtest::boot(a, c.image));
  Ps t0 = a.board().now();
  for (double p : c.snap_ms) {
    SCOPED_TRACE("snapshot at " + std::to_string(p) + " ms");
    drive(a, t0, c, p);
    vb::Snapshot snap = a.snapshot();
    std::string file = temp_path(c.name);
    vb::write_snapshot_file(snap, file);
    Recording orig = drive(a, t0, c, c.end_ms);
    ASSERT_FALSE(orig.writes.empty() && orig.console0.empty()) << "the script leaves the board idle: nothing to compare";
    if (c.opts.wiring == "sound") EXPECT_FALSE(orig.dac.empty()) << "nothing played from here on";

    Harness b(c.opts);
    b.load(vb::fw_image(c.image.elf));
    b.restore(snap);
    expect_same(orig, drive(b, t0, c, c.end_ms), "restored into a fresh harness");

    Harness f(c.opts);
    f.load(vb::fw_image(c.image.elf));
    f.load_snapshot(file);
    expect_same(orig, drive(f, t0, c, c.end_ms), "restored from the file");
    std::remove(file.c_str());

    a.restore(snap);
    expect_same(orig, drive(a, t0, c, c.end_ms), "restored into the same harness");
    a.restore(snap);
  }
}

// Snapshots close together over the whole script, each run on to the
// next on a second board that is restored from one after the other (so
// that anything a restore forgets still holds the other point's value).
// Every instant of the script is then run once from a restore: a state a
// model forgets to save shows wherever it matters.
TEST_P(Continuation, EveryStretchRunsAsTheOriginal) {
  const Case& c = GetParam();
  constexpr int kPoints = 48;
  Harness a(c.opts);
  ASSERT_NO_FATAL_FAILURE(fwtest::boot(a, c.image));
  Ps t0 = a.board().now();
  std::vector<double> at;
  for (int i = 0; i <= kPoints; i++) at.push_back(c.end_ms * i / kPoints + (i ? 0.0137 : 0));
  at.back() = c.end_ms;
  std::vector<vb::Snapshot> snaps;
  std::vector<Recording> orig;
  for (int i = 0; i < kPoints; i++) {
    drive(a, t0, c, at[i]);
    snaps.push_back(a.snapshot());
    orig.push_back(drive(a, t0, c, at[i + 1]));
  }
  Harness b(c.opts);
  b.load(vb::fw_image(c.image.elf));
  // Odd stretches first, then even ones: each restore lands on a board
  // that was elsewhere.
  for (int pass = 0; pass < 2; pass++)
    for (int i = 1 - pass; i < kPoints; i += 2) {
      b.restore(snaps[i]);
      expect_same(orig[i], drive(b, t0, c, at[i + 1]), "stretch from " + std::to_string(at[i]) + " ms");
      if (HasFailure()) return;
    }
}

const fwtest::Image& trialix = fwtest::kTrialix;

// The monitor: a WAV file downloaded in DNW's frame, then played through
// the IIS interface and BDMA into the DAC, ESC ending it.
const fwtest::Image kSound{"monitor/sound.elf", "1 : IIS Play test(Please download *.wav by Uart first)\r\n", 3000, 0};

std::string sound_download() {
  auto u16 = [](uint16_t v) { return std::string{(char)(v & 0xff), (char)(v >> 8)}; };
  auto u32 = [&](uint32_t v) { return u16(v & 0xffff) + u16(v >> 16); };
  const uint32_t n = 2400, data = n * 2, rate = 44100;
  std::string w = "RIFF" + u32(36 + data) + "WAVEfmt " + u32(16) + u16(1) + u16(2) + u32(rate) + u32(rate * 4) +
                  u16(4) + u16(16) + "data" + u32(data);
  for (uint32_t i = 0; i < n; i++) w += u16((uint16_t)(i * 977u));
  uint32_t size = (uint32_t)w.size() + 6, sum = 0;
  for (unsigned char c : w) sum += c;
  std::string f = u32(size) + w + u16((uint16_t)sum);
  return f;
}

vb::BoardOptions sound_board() {
  vb::BoardOptions o;
  o.wiring = "sound";
  return o;
}

INSTANTIATE_TEST_SUITE_P(
    Images, Continuation,
    ::testing::Values(
        // The RTC's tick interrupt counting seconds on the console; the
        // second point is inside the echo of "4", the later ones between
        // and on ticks.
        Case{"RtcTick", trialix, {{0, "14\r"}, {2300, "x"}}, 2500, {0.01, 0.13, 1000.3, 2300.05}},
        // The buzzer's PWM tones (timer 2 running, key polling).
        Case{"PwmBeep", trialix, {{0, "17\r"}, {150, "q"}}, 300, {0.2, 40.7, 150.02}},
        // ZDMA channel 0 moving memory, its interrupt.
        Case{"Zdma0", trialix, {{0, "9\r"}}, 150, {0.5, 3.3, 60}},
        // The IIC controller writing and reading the EEPROM (write cycles
        // under way).
        Case{"IicEeprom", trialix, {{0, "15\r"}}, 250, {2.1, 30.3, 200.9}},
        // A PLL change: a new MCLK, the clock held for the lock time.
        Case{"PllChange", trialix, {{0, "16\r"}, {20, "120\r"}, {60, "2\r"}, {100, "1\r"}, {400, "q"}}, 600,
             {19.9, 100.05, 100.4, 300}},
        // The watchdog's interrupts and then its reset of the board.
        Case{"Watchdog", trialix, {{0, "11\r"}}, 5100, {2900.5, 4850}},
        // SLOW mode: the console at the slow clock.
        Case{"SlowMode", trialix, {{0, "7\r"}, {1300, "x"}}, 2000, {30, 700, 1300.01}},
        // The UART0 FIFO entry: its transmit FIFO filled by the interrupt
        // routine and by BDMA0, keys typed back to back into the receive
        // FIFO, the receive time-out.
        Case{"Uart0Fifo", trialix, {{0, "4\r"}, {400, "fifo keys", -1, true, false}, {700, "\r"}}, 900,
             {2.2, 8.6, 20.3, 45.7, 400.05, 400.9, 701}},
        // Tastel's keys lighting the LEDs.
        Case{"TastelKeys", fwtest::kTastel,
             {{1, "", 0, true}, {3, "", 0, false}, {6, "", 3, true}, {9, "", 3, false}, {12, "", 1, true}},
             20, {0.5, 2, 5, 10.5}},
        // Tunelet playing its tune on the buzzer.
        Case{"TuneletTune", fwtest::kTunelet, {}, 600, {1, 250.5}},
        Case{"SoundDownloadAndPlay", kSound,
             {{0, "0"}, {3, sound_download()}, {520, "n"}, {540, "1"}, {600, "\x1b"}},
             650, {100.3, 545.2, 560.9}, sound_board()}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
