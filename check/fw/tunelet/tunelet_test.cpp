// Tunelet, the buzzer tune player, on the virtual board: its set-up, the
// note table, the PWM start/stop rules and the tune itself.
#include <cstdint>
#include <string>
#include <vector>

#include "check/fw/image_fixture.h"
#include "sim/harness/harness.h"
#include "sim/harness/regs.h"
#include "sim/host/wav.h"

using namespace vb;

namespace {

const std::string kImage = fwtest::kTunelet.elf;
constexpr uint32_t kScratch = 0x0c300000;

// The notes' frequencies in Hz, note numbers 0 (silence) to 21.
const uint32_t kFreq[22] = {0,   262, 294, 330, 349, 392,  440,  494,  523,  587,  659,
                            698, 784, 880, 988, 1047, 1175, 1319, 1397, 1568, 1760, 1976};

// Timer 2 counts at 100 kHz.
uint32_t count_of(int note) { return kFreq[note] ? 100000 / kFreq[note] : 0; }

// The tune: up from note 1 to 21, back down to 1.
std::vector<int> tune_notes() {
  std::vector<int> v;
  for (int n = 1; n <= 21; n++) v.push_back(n);
  for (int n = 20; n >= 1; n--) v.push_back(n);
  return v;
}

using W = RegWrite;

// The PWM timer block, rTCFG0 up to rTCNTO5.
bool is_timer_reg(uint32_t a) { return a >= rTCFG0 && a <= rTCNTO5; }

// Boot and let Main reach the tune (the first note written).
void boot(Harness& h) { fwtest::boot(h, fwtest::kTunelet); }

}  // namespace

TEST(TuneletBoot, ResetAndSetUpWrites) {
  Harness h;
  boot(h);
  EXPECT_EQ(h.console(), "\r\n");
  const auto& log = h.writes();
  std::vector<W> reset = {{rWTCON, 0}, {rLOCKTIME, 0xfff}, {rPLLCON, 0x18031}, {rCLKCON, 0x7ff8}};
  const uint32_t smr[13] = {0x11111100, 0x600, 0x7ffc, 0x7ffc, 0x7ffc, 0x7ffc, 0x7ffc,
                            0x18000, 0x18000, 0x0086060e, 0x10, 0x20, 0x20};
  for (uint32_t i = 0; i < 13; i++) reset.push_back({rBWSCON + 4 * i, smr[i]});   // rBWSCON ... rMRSRB7
  ASSERT_GE(log.size(), reset.size());
  for (size_t i = 0; i < reset.size(); i++) {
    EXPECT_EQ(log[i].addr, reset[i].addr) << "reset write " << i;
    EXPECT_EQ(log[i].value, reset[i].value) << "reset write " << i;
  }

  expect_write_sequence(log, {
      // init_gpio
      {rPCONA, 0x1ff}, {rPDATB, 0x4f}, {rPCONB, 0x3cf}, {rPDATC, 0x0},
      {rPCONC, 0x5f555555}, {rPUPC, 0x3000}, {rPDATD, 0x55}, {rPCOND, 0xaaaa},
      {rPUPD, 0x0}, {rPDATE, 0x157}, {rPCONE, 0x596b}, {rPUPE, 0xff},
      {rPDATF, 0x0}, {rPCONF, 0x24900a}, {rPUPF, 0x1d3}, {rPDATG, 0xff},
      {rPCONG, 0x0}, {rPUPG, 0x0}, {rSPUCR, 0x4}, {rSYSCFG, 0xe},
      {rNCACHBE0, 0xc0002000}, {rEXTINT, 0x0},
      // init_irq
      {rINTCON, 0x4}, {rINTMSK, 0x03ffffff}, {rINTMOD, 0x0},
      // init_pwm: timer 2 at 100 kHz, timer 5 at 10 kHz
      {rTCFG0, 0xc71301}, {rTCFG1, 0x333333},
      // pwm_start(5, 100, 1): 10 ms auto-reload tick
      {rTCNTB5, 100}, {rTCON, 0x2000000}, {rTCON, 0x5000000},
      // init_uart
      {rULCON0, 3}, {rULCON1, 3}, {rUFCON0, 0}, {rUFCON1, 0},
      {rUMCON0, 0}, {rUMCON1, 0}, {rUCON0, 0x45}, {rUCON1, 0x45},
      {rUBRDIV0, 16}, {rUBRDIV1, 16},
  });
  EXPECT_EQ(h.leds(), 0u);
  EXPECT_TRUE(h.unhandled().empty());
  // Main runs on the supervisor stack of the image's data.
  uint32_t sp = h.reg(13), svc = h.symbol("SvcStack");
  EXPECT_GT(sp, svc);
  EXPECT_LE(sp, svc + 4096);
}

// play_note: each note's count is 100000 / its frequency, the compare value
// half of it, timer 2 updated then started with inverter and auto-reload;
// silence and numbers outside the table stop timer 2.
TEST(TuneletNotes, PlayNoteTable) {
  Harness h;
  boot(h);
  for (int note = -1; note <= 23; note++) {
    SCOPED_TRACE(::testing::Message() << "play_note(" << note << ")");
    h.call("play_note", {0});        // start from timer 2 stopped
    uint32_t con = h.peek_reg(rTCON);
    h.clear_writes();
    h.call("play_note", {(uint32_t)note});
    std::vector<BusWrite> tw;
    for (const auto& w : h.writes())
      if (is_timer_reg(w.addr)) tw.push_back(w);
    uint32_t count = (note >= 0 && note <= 21) ? count_of(note) : 0;
    if (count) {
      ASSERT_EQ(tw.size(), 4u);
      EXPECT_EQ(tw[0].addr, rTCNTB2);
      EXPECT_EQ(tw[0].value, count);
      EXPECT_EQ(tw[1].addr, rTCMPB2);
      EXPECT_EQ(tw[1].value, count >> 1);
      EXPECT_EQ(tw[2].value, (con & ~0xf000u) | 0x2000);
      EXPECT_EQ(tw[3].value, (con & ~0xf000u) | 0xd000);
    } else {
      ASSERT_EQ(tw.size(), 1u);
      EXPECT_EQ(tw[0].addr, rTCON);
      EXPECT_EQ(tw[0].value, con & ~0x1000u);
    }
  }
}

// pwm_start for every timer, with and without auto-reload.
TEST(TuneletPwm, StartEachTimer) {
  const struct { int which; uint32_t cnt, cmp, field, update, reload, once; } timers[] = {
      {0, rTCNTB0, rTCMPB0, 0xf, 0x2, 0xd, 0x5},
      {1, rTCNTB1, rTCMPB1, 0xf00, 0x200, 0xd00, 0x500},
      {2, rTCNTB2, rTCMPB2, 0xf000, 0x2000, 0xd000, 0x5000},
      {3, rTCNTB3, rTCMPB3, 0xf0000, 0x20000, 0xd0000, 0x50000},
      {4, rTCNTB4, rTCMPB4, 0xf00000, 0x200000, 0xd00000, 0x500000},
      {5, rTCNTB5, 0, 0x7000000, 0x2000000, 0x5000000, 0x1000000},
  };
  Harness h;
  boot(h);
  for (const auto& t : timers) {
    for (uint32_t periodly : {1u, 0u}) {
      SCOPED_TRACE(::testing::Message() << "pwm_start(" << t.which << ", 1001, " << periodly << ")");
      uint32_t con = h.peek_reg(rTCON);
      h.clear_writes();
      h.call("pwm_start", {(uint32_t)t.which, 1001, periodly});
      std::vector<W> want = {{t.cnt, 1001}};
      if (t.cmp) want.push_back({t.cmp, 500});
      want.push_back({rTCON, (con & ~t.field) | t.update});
      want.push_back({rTCON, (con & ~t.field) | (periodly ? t.reload : t.once)});
      ASSERT_EQ(h.writes().size(), want.size());
      expect_write_sequence(h.writes(), want);
    }
  }
}

// Counts outside 1..0xffff are refused with a message and no timer write;
// timer numbers outside 0..5 are ignored silently.
TEST(TuneletPwm, StartRefusals) {
  const struct { int32_t which, tout; const char* message; } cases[] = {
      {2, 0, "pwm_start(): tout [0] invalid for pwm timer [2]...\r\n"},
      {2, 65536, "pwm_start(): tout [65536] invalid for pwm timer [2]...\r\n"},
      {4, -5, "pwm_start(): tout [-5] invalid for pwm timer [4]...\r\n"},
      {6, 100, ""},
      {-1, 100, ""},
  };
  Harness h;
  boot(h);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "pwm_start(" << c.which << ", " << c.tout << ", 1)");
    h.take_console();
    h.clear_writes();
    h.call("pwm_start", {(uint32_t)c.which, (uint32_t)c.tout, 1}, 100);
    h.run_ms(10);
    EXPECT_EQ(h.take_console(), c.message);
    for (const auto& w : h.writes()) EXPECT_FALSE(is_timer_reg(w.addr)) << "write to 0x" << std::hex << w.addr;
  }
  // The largest count is accepted.
  h.clear_writes();
  h.call("pwm_start", {2, 0xffff, 1});
  ASSERT_FALSE(h.writes_to(rTCNTB2).empty());
  EXPECT_EQ(h.writes_to(rTCNTB2)[0].value, 0xffffu);
}

TEST(TuneletPwm, StopEachTimer) {
  Harness h;
  boot(h);
  const struct { int32_t which; uint32_t clear; } cases[] = {
      {0, 1u << 0}, {1, 1u << 8}, {2, 1u << 12}, {3, 1u << 16}, {4, 1u << 20}, {5, 1u << 24}, {7, 0}, {-1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "pwm_stop(" << c.which << ")");
    for (uint32_t t = 0; t <= 5; t++) h.call("pwm_start", {t, 1000, 1});   // every timer running
    uint32_t con = h.peek_reg(rTCON);
    ASSERT_EQ(con & 0x1111101u, 0x1111101u);
    h.clear_writes();
    h.call("pwm_stop", {(uint32_t)c.which});
    auto w = h.writes_to(rTCON);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].value, con & ~c.clear);
  }
}

// play_music(NULL) does nothing; a table that starts with its end entry
// only silences timer 2.
TEST(TuneletPlayer, EmptyTables) {
  Harness h;
  boot(h);
  h.clear_writes();
  h.call("play_music", {0});
  EXPECT_TRUE(h.writes().empty());

  h.write32(kScratch, 6);       // note 6, duration 0
  h.write32(kScratch + 4, 0);
  uint32_t con = h.peek_reg(rTCON);
  h.clear_writes();
  h.call("play_music", {kScratch});
  ASSERT_EQ(h.writes().size(), 1u);
  EXPECT_EQ(h.writes()[0].addr, rTCON);
  EXPECT_EQ(h.writes()[0].value, con & ~0x1000u);
}

TEST(TuneletUart, SendChar) {
  Harness h;
  boot(h);
  h.take_console(0);
  h.take_console(1);
  h.call("UART_sendChar", {0, '\n'});
  h.call("UART_sendChar", {0, 'A'});
  h.call("UART_sendChar", {1, 'b'});
  h.call("UART_sendChar", {2, 'c'});
  h.run_ms(2);
  EXPECT_EQ(h.take_console(0), "\r\nA");
  EXPECT_EQ(h.take_console(1), "b");
}

// The built-in table in memory: 41 notes up and down, 50 units each, end
// entry last.
TEST(TuneletPlayer, DefaultMusicTable) {
  Harness h;
  h.load(fw_image(kImage));
  uint32_t t = h.symbol("defaultMusic");
  EXPECT_EQ(h.symbol_size("defaultMusic"), 336u);
  auto notes = tune_notes();
  for (size_t i = 0; i < notes.size(); i++) {
    EXPECT_EQ(h.read32(t + 8 * (uint32_t)i), (uint32_t)notes[i]) << "entry " << i;
    EXPECT_EQ(h.read32(t + 8 * (uint32_t)i + 4), 50u) << "entry " << i;
  }
  EXPECT_EQ(h.read32(t + 8 * 41 + 4), 0u);
}

// The whole tune, played once for the tests below: Main from reset to the
// end of the second pass and a little silence after it.
class TuneletTune : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    played_ = new Harness();
    played_->start(fw_image(kImage));
    played_->run_ms(2 * 41 * 330.0 + 500);
  }
  static void TearDownTestSuite() {
    delete played_;
    played_ = nullptr;
  }
  static Harness* played_;
};
Harness* TuneletTune::played_ = nullptr;

// From the timer-2 writes: every note's count in order, notes evenly
// spaced, timer 2 stopped after each pass and nothing written afterwards.
TEST_F(TuneletTune, TimerWritesFollowTheTable) {
  Harness& h = *played_;
  std::vector<BusWrite> counts = h.writes_to(rTCNTB2);
  std::vector<BusWrite> compares = h.writes_to(rTCMPB2);
  auto notes = tune_notes();
  ASSERT_EQ(counts.size(), 2 * notes.size());
  ASSERT_EQ(compares.size(), counts.size());
  for (size_t i = 0; i < counts.size(); i++) {
    uint32_t want = count_of(notes[i % notes.size()]);
    EXPECT_EQ(counts[i].value, want) << "note " << i;
    EXPECT_EQ(compares[i].value, want >> 1) << "note " << i;
  }
  // Even spacing: each note lasts 50 units of the same busy loop.
  double first = (double)(counts[1].time - counts[0].time);
  for (size_t i = 1; i < counts.size(); i++) {
    if (i == notes.size()) continue;   // the pass boundary also holds the stop
    EXPECT_NEAR((double)(counts[i].time - counts[i - 1].time), first, first * 0.01) << "note " << i;
  }
  // About 50 * 50000 two-instruction passes per note at 32 MHz.
  double note_ms = first / (double)kPsPerMs;
  EXPECT_GT(note_ms, 100.0);
  EXPECT_LT(note_ms, 700.0);

  // Timer 2's start bit cleared (not by a manual-update write) after each
  // pass, and it stays off.
  int stops = 0;
  for (const auto& w : h.writes_to(rTCON))
    if (!(w.value & 0x3000) && w.time > counts[0].time) stops++;
  EXPECT_EQ(stops, 2);
  EXPECT_EQ(h.peek_reg(rTCON) & 0x1000, 0u);
  EXPECT_TRUE(h.writes_to(rTCNTB2).back().time < h.writes_to(rTCON).back().time);
  size_t n = h.writes().size();
  h.run_ms(200);
  EXPECT_EQ(h.writes().size(), n) << "writes after the tune ended";
  for (const auto& u : h.unhandled()) ADD_FAILURE() << "unhandled access at 0x" << std::hex << u.addr;
}

// What the buzzer played: 2 x 41 tones at 100000 / count Hz (the timer's
// period is count + 1 ticks of 10 us), half duty, equal lengths, then
// silence.
TEST_F(TuneletTune, BuzzerPlaysTheNotes) {
  Harness& h = *played_;
  std::vector<Tone> tones;
  for (const auto& t : h.tones())
    if (t.channel == 0) tones.push_back(t);
  auto notes = tune_notes();
  ASSERT_EQ(tones.size(), 2 * notes.size());
  double len0 = (double)(tones[0].end - tones[0].start);
  for (size_t i = 0; i < tones.size(); i++) {
    SCOPED_TRACE(::testing::Message() << "tone " << i);
    uint32_t count = count_of(notes[i % notes.size()]);
    EXPECT_GE(tones[i].hz, 100000.0 / (count + 1) * 0.999);
    EXPECT_LE(tones[i].hz, 100000.0 / count * 1.001);
    EXPECT_NEAR(tones[i].duty, 0.5, 0.05);
    EXPECT_NEAR((double)(tones[i].end - tones[i].start), len0, len0 * 0.01);
    if (i) EXPECT_GE(tones[i].start, tones[i - 1].end);
  }
  EXPECT_FALSE(h.board().buzzer.sounding(0));
  EXPECT_LT(tones.back().end, h.board().now() - 400 * kPsPerMs);
}

// The same run rendered as sound: in the middle of every note the samples
// cross zero at twice the note's frequency.
TEST_F(TuneletTune, RenderedSoundHasEachPitch) {
  Harness& h = *played_;
  std::vector<Tone> tones;
  for (const auto& t : h.tones())
    if (t.channel == 0) tones.push_back(t);
  ASSERT_FALSE(tones.empty());
  std::vector<int16_t> pcm = render_buzzer(h.board().buzzer.tones(), h.board().buzzer.levels(), h.board().now());
  ASSERT_GE(pcm.size(), (size_t)((double)tones.back().end / 1e12 * kWavRate));
  for (size_t i = 0; i < tones.size(); i++) {
    // The middle 80 % of the tone.
    double t0 = (double)tones[i].start / 1e12, t1 = (double)tones[i].end / 1e12, span = t1 - t0;
    size_t a = (size_t)((t0 + 0.1 * span) * kWavRate), b = (size_t)((t1 - 0.1 * span) * kWavRate);
    int crossings = 0;
    for (size_t k = a + 1; k < b; k++)
      if ((pcm[k - 1] < 0) != (pcm[k] < 0)) crossings++;
    double est = crossings / (2.0 * (double)(b - a) / kWavRate);
    EXPECT_NEAR(est, tones[i].hz, tones[i].hz * 0.03) << "tone " << i;
  }
  // Silence after the tune: no zero crossings in the last 300 ms.
  size_t quiet = pcm.size() - (size_t)(0.3 * kWavRate);
  int late = 0;
  for (size_t k = quiet + 1; k < pcm.size(); k++)
    if ((pcm[k - 1] < 0) != (pcm[k] < 0)) late++;
  EXPECT_LE(late, 1);
}
