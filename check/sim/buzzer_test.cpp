// The buzzer on PE5 (TOUT2) and PE6 (TOUT3): its tone log from the timers
// and pin functions, the level log of plain GPIO toggling, and the WAV file
// rendered from them (directly and through vboard --audio).
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "chip_addresses.h"
#include "sim/harness/harness.h"
#include "sim/host/wav.h"

using namespace vb;

namespace {

struct BuzzerTest : ::testing::Test {
  Harness h;
  Board& b = h.board();

  void SetUp() override {
    h.start(fw_image("check/progs/timers.elf"));
    h.run_ms(0.01);
    // Timers 2 and 3 count at 64 MHz / 40 / 16 = 100 kHz.
    wr(rTCFG0, 39 << 8);
    wr(rTCFG1, (0x3 << 12) | (0x3 << 8));
  }
  void wr(uint32_t a, uint32_t v) { b.bus.mmio_write(a, 4, v); }
  uint32_t rd(uint32_t a) { return b.bus.mmio_read(a, 4); }
  void field(int shift, uint32_t f) { wr(rTCON, (rd(rTCON) & ~(0xfu << shift)) | (f << shift)); }
  // pwm_start's sequence: buffers, manual update (the timer's start bit
  // cleared), then start + inverter + auto-reload.  Returns the start time.
  Ps play(uint32_t count, uint32_t cmp, int timer = 2) {
    int shift = timer == 2 ? 12 : 16;
    wr(timer == 2 ? rTCNTB2 : rTCNTB3, count);
    wr(timer == 2 ? rTCMPB2 : rTCMPB3, cmp);
    field(shift, 0x2);
    field(shift, 0xd);
    return b.now();
  }
  Ps stop(int timer = 2) {
    wr(rTCON, rd(rTCON) & ~(timer == 2 ? 0x1000u : 0x10000u));
    return b.now();
  }
  static constexpr uint32_t kPe5Tout2 = 0x2 << 10, kPe5Output = 0x1 << 10, kPe6Tout3 = 0x2 << 12;
};

TEST_F(BuzzerTest, Count227At100kHzIsOneToneOf438HzHalfDuty) {
  wr(rPCONE, 0x596b);                  // the music player's port E: PE5 TOUT2
  Ps start = play(227, 113);
  h.run_ms(100);
  EXPECT_TRUE(b.buzzer.sounding(0));
  auto now_tones = h.tones();
  ASSERT_EQ(now_tones.size(), 1u);
  EXPECT_EQ(now_tones[0].end, b.now());   // still sounding: ends now
  Ps end = stop();
  h.run_ms(20);
  auto t = h.tones();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].start, start);
  EXPECT_EQ(t[0].end, end);
  EXPECT_DOUBLE_EQ(t[0].hz, 100000.0 / 228);   // TCNTB + 1 counts a period
  EXPECT_DOUBLE_EQ(t[0].duty, 0.5);            // (113 + 1) / 228, inverted
  EXPECT_EQ(t[0].channel, 0);
  EXPECT_FALSE(b.buzzer.sounding(0));
}

// A tune: each note is its own entry, ending where the next note's update
// stops the timer; a rest leaves a gap.
TEST_F(BuzzerTest, EachNoteIsOneEntry) {
  wr(rPCONE, kPe5Tout2);
  const uint32_t counts[] = {381, 227, 50};
  std::vector<Ps> starts, ends;
  for (uint32_t c : counts) {
    if (!starts.empty()) ends.push_back(b.now());
    starts.push_back(play(c, c >> 1));
    h.run_ms(20);
  }
  ends.push_back(stop());
  h.run_ms(10);                        // rest
  starts.push_back(play(227, 113));
  h.run_ms(5);
  ends.push_back(stop());
  auto t = h.tones();
  ASSERT_EQ(t.size(), 4u);
  const uint32_t all[] = {381, 227, 50, 227};
  for (size_t i = 0; i < t.size(); i++) {
    SCOPED_TRACE(::testing::Message() << "note " << i);
    EXPECT_DOUBLE_EQ(t[i].hz, 100000.0 / (all[i] + 1));
    EXPECT_NEAR(t[i].duty, 0.5, 1.0 / (all[i] + 1));
    EXPECT_EQ(t[i].start, starts[i]);
    EXPECT_EQ(t[i].end, ends[i]);
  }
  EXPECT_GE(t[3].start - t[2].end, 10 * kPsPerMs);
}

// A running timer reaches the buzzer the moment PE5 takes the TOUT2
// function, whatever the pin was before, and leaves it when the pin goes.
TEST_F(BuzzerTest, SwitchingPe5FromInputToTout2StartsTheTone) {
  wr(rPCONE, 0);  // PE5 input
  play(99, 49);
  h.run_ms(2);
  EXPECT_TRUE(h.tones().empty());
  wr(rPCONE, kPe5Tout2);
  Ps on = b.now();
  h.run_ms(2);
  wr(rPCONE, 0);
  Ps off = b.now();
  h.run_ms(2);
  auto t = h.tones();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].start, on);
  EXPECT_EQ(t[0].end, off);
}

// Only PE5's TOUT2 function puts the timer on the buzzer; as an output the
// pin follows its latch.
TEST_F(BuzzerTest, PinFunctionDecidesWhatTheBuzzerHears) {
  wr(rPDATE, 0);
  wr(rPCONE, kPe5Output);
  play(99, 49);
  h.run_ms(5);
  EXPECT_TRUE(h.tones().empty());
  wr(rPCONE, kPe5Tout2);
  Ps on = b.now();
  h.run_ms(5);
  wr(rPCONE, kPe5Output);
  Ps off = b.now();
  h.run_ms(5);
  auto t = h.tones();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].start, on);
  EXPECT_EQ(t[0].end, off);
  EXPECT_DOUBLE_EQ(t[0].hz, 1000.0);
}

TEST_F(BuzzerTest, GpioTogglingShowsInTheLevelLog) {
  wr(rPDATE, 0);
  wr(rPCONE, kPe5Output);
  size_t first = b.buzzer.levels().size();
  std::vector<Ps> at;
  for (int i = 0; i < 6; i++) {
    h.run_ms(0.5);
    wr(rPDATE, (i % 2 == 0) ? 0x20 : 0);
    at.push_back(b.now());
  }
  wr(rPDATE, 0x40);                    // another pin: no change on PE5
  const auto& lv = b.buzzer.levels();
  ASSERT_EQ(lv.size() - first, 6u);
  for (size_t i = 0; i < 6; i++) {
    EXPECT_EQ(lv[first + i].t, at[i]);
    EXPECT_EQ(lv[first + i].high, i % 2 == 0);
    EXPECT_EQ(lv[first + i].channel, 0);
  }
  EXPECT_TRUE(h.tones().empty());
}

// The buzzer hangs where the board wires it: PE5/TOUT2 on the standard
// board, PE6/TOUT3 on the monitor's board (where PE5 drives LED1).  With
// both timers playing, only the wired one is heard.
TEST(BuzzerWiring, OnlyTheWiredTimerIsHeard) {
  const struct { const char* board; double hz; } cases[] = {{"default", 1000.0}, {"sound", 2000.0}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.board);
    BoardOptions o;
    o.wiring = c.board;
    Harness h(o);
    h.start(fw_image("check/progs/timers.elf"));
    h.run_ms(0.01);
    Board& b = h.board();
    auto w = [&](uint32_t a, uint32_t v) { b.bus.mmio_write(a, 4, v); };
    w(rTCFG0, 39 << 8);
    w(rTCFG1, (0x3 << 12) | (0x3 << 8));
    w(rPCONE, BuzzerTest::kPe5Tout2 | BuzzerTest::kPe6Tout3);
    w(rTCNTB2, 99);   // 1 kHz
    w(rTCMPB2, 49);
    w(rTCNTB3, 49);   // 2 kHz
    w(rTCMPB3, 24);
    w(rTCON, 0x22000);
    w(rTCON, 0xdd000);
    h.run_ms(10);
    auto t = h.tones();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].channel, 0);
    EXPECT_DOUBLE_EQ(t[0].hz, c.hz);
  }
}

// A new compare buffer changes the duty from the next reload on: the tone
// is split there, not at the write; also when the timer raises no
// interrupt (its end of count a DMA request).
TEST_F(BuzzerTest, NewDutyStartsAtTheReload) {
  for (uint32_t dma : {0u, 3u}) {
    SCOPED_TRACE(dma ? "DMA mode" : "interrupt");
    Harness h2;
    h2.start(fw_image("check/progs/timers.elf"));
    h2.run_ms(0.01);
    Board& b2 = h2.board();
    auto w = [&](uint32_t a, uint32_t v) { b2.bus.mmio_write(a, 4, v); };
    w(rPCONE, kPe5Tout2);
    w(rTCFG0, 39 << 8);
    w(rTCFG1, (dma << 24) | (0x3 << 8));
    w(rTCNTB2, 99);                    // 1 kHz, 1 ms periods
    w(rTCMPB2, 49);
    w(rTCON, 0x2000);
    w(rTCON, 0xd000);
    Ps start = b2.now();
    h2.run_ms(2.3);
    w(rTCMPB2, 74);
    h2.run_ms(2);
    auto t = h2.tones();
    ASSERT_EQ(t.size(), 2u);
    Ps reload = start + 3 * kPsPerMs;
    EXPECT_EQ(t[0].end, reload);
    EXPECT_DOUBLE_EQ(t[0].duty, 0.5);
    EXPECT_EQ(t[1].start, reload);
    EXPECT_DOUBLE_EQ(t[1].duty, 0.25);   // inverted: 1 - 75/100
  }
}

TEST_F(BuzzerTest, MclkChangeGivesANewToneAtTheNewFrequency) {
  wr(rPCONE, kPe5Tout2);
  play(99, 49);
  h.run_ms(3);
  wr(rCLKSLOW, 0x10);                  // SLOW mode: MCLK = Fin = 10 MHz
  Ps change = b.now();
  h.run_ms(30);
  auto t = h.tones();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].end, change);
  EXPECT_EQ(t[1].start, change);
  EXPECT_DOUBLE_EQ(t[1].hz, 10e6 / 640 / 100);
}

// SetBeepPwm's duty: TCMPB = TCNTB * (100 - ratio) / 100 with the inverter
// on gives about `ratio` percent high.
TEST_F(BuzzerTest, InvertedCompareGivesTheHighRatio) {
  wr(rPCONE, kPe5Tout2);
  for (uint32_t ratio : {1u, 30u, 50u, 99u}) {
    uint32_t n = 9375;
    play(n, n * (100 - ratio) / 100);
    h.run_ms(1);
    EXPECT_NEAR(h.tones().back().duty, ratio / 100.0, 1.0 / (n + 1)) << "ratio " << ratio;
  }
}

// --- WAV -------------------------------------------------------------------

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
uint32_t le(const std::string& s, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; i--) v = (v << 8) | (uint8_t)s[at + i];
  return v;
}
int16_t sample(const std::string& s, size_t i) { return (int16_t)le(s, 44 + 2 * i, 2); }

void expect_wav_header(const std::string& w, uint32_t rate, uint32_t samples) {
  ASSERT_EQ(w.size(), 44u + 2 * samples);
  EXPECT_EQ(w.substr(0, 4), "RIFF");
  EXPECT_EQ(le(w, 4, 4), 36u + 2 * samples);
  EXPECT_EQ(w.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(le(w, 16, 4), 16u);
  EXPECT_EQ(le(w, 20, 2), 1u);         // PCM
  EXPECT_EQ(le(w, 22, 2), 1u);         // mono
  EXPECT_EQ(le(w, 24, 4), rate);
  EXPECT_EQ(le(w, 28, 4), rate * 2);
  EXPECT_EQ(le(w, 32, 2), 2u);
  EXPECT_EQ(le(w, 34, 2), 16u);
  EXPECT_EQ(w.substr(36, 4), "data");
  EXPECT_EQ(le(w, 40, 4), 2 * samples);
}

// Sign changes between samples [a, b).
int crossings(const std::string& w, size_t a, size_t b) {
  int n = 0;
  for (size_t i = a + 1; i < b; i++) n += (sample(w, i - 1) < 0) != (sample(w, i) < 0);
  return n;
}

TEST(BuzzerWav, ToneBecomesASquareWaveBetweenSilences) {
  const struct { uint32_t rate; double hz, duty; } cases[] = {{22050, 440, 0.5}, {44100, 1000, 0.25}, {22050, 262, 0.7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.hz << " Hz at " << c.rate);
    std::string path = ::testing::TempDir() + std::to_string(getpid()) + "-tone.wav";
    std::vector<Tone> tones = {{100 * kPsPerMs, 300 * kPsPerMs, c.hz, c.duty, 0}};
    write_buzzer_wav(path, tones, {}, 500 * kPsPerMs, c.rate);
    std::string w = slurp(path);
    uint32_t n = c.rate / 2;
    expect_wav_header(w, c.rate, n);
    if (w.size() != 44u + 2 * n) continue;
    size_t t100 = c.rate / 10, t300 = 3 * c.rate / 10, t450 = 9 * c.rate / 20;
    for (size_t i = 0; i < t100; i++) ASSERT_EQ(sample(w, i), 0) << "sample " << i;
    EXPECT_NEAR(crossings(w, t100, t300), 2 * c.hz * 0.2, 4);
    int peak = 0, high = 0;
    for (size_t i = t100; i < t300; i++) {
      peak = std::max(peak, std::abs((int)sample(w, i)));
      high += sample(w, i) > 0;
    }
    EXPECT_GT(peak, 10000);
    EXPECT_NEAR((double)high / (t300 - t100), c.duty, 0.05);
    for (size_t i = t450; i < n; i++) ASSERT_LT(std::abs((int)sample(w, i)), 100) << "sample " << i;
  }
}

TEST(BuzzerWav, HeldLevelsAreSilentAndStepsClick) {
  std::string path = ::testing::TempDir() + std::to_string(getpid()) + "-levels.wav";
  std::vector<PinLevel> lv = {{0, 0, true}, {50 * kPsPerMs, 0, false}};
  write_buzzer_wav(path, {}, lv, 100 * kPsPerMs, 22050);
  std::string w = slurp(path);
  expect_wav_header(w, 22050, 2205);
  size_t step = 1102;   // 50 ms
  for (size_t i = 0; i < step; i++) ASSERT_EQ(sample(w, i), 0) << "sample " << i;
  EXPECT_LT(sample(w, step + 1), -10000);
  EXPECT_GT(sample(w, 2204), sample(w, step + 1) / 10);   // decays
}

TEST(BuzzerWav, UnwritableFileIsAnErrorNamingIt) {
  try {
    write_buzzer_wav("/nonexistent-dir/out.wav", {}, {}, kPsPerMs);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent-dir/out.wav"), std::string::npos) << e.what();
  }
}

int run_vboard(const std::string& args, std::string& out) {
  std::string cmd = std::string(VBOARD) + " " + args + " </dev/null 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST(BuzzerWav, VboardWritesWhatTheImagePlayed) {
  std::string path = ::testing::TempDir() + std::to_string(getpid()) + "-beep.wav", out;
  std::remove(path.c_str());
  int rc = run_vboard(fw_image("check/progs/beep.elf") + " --run-for 0.2 --audio " + path, out);
  ASSERT_EQ(rc, 0) << out;
  std::string w = slurp(path);
  expect_wav_header(w, kWavRate, kWavRate / 5);
  if (w.size() != 44u + 2 * (kWavRate / 5)) return;
  // 438.6 Hz for the first 50 ms (the set-up takes a few microseconds), then silence.
  EXPECT_NEAR(crossings(w, 0, kWavRate / 20), 2 * 438.6 * 0.05, 3);
  EXPECT_LE(crossings(w, kWavRate / 20 + 10, kWavRate / 5), 1);
}

TEST(BuzzerWav, VboardRefusesAnAudioFileItCannotWrite) {
  std::string out;
  int rc = run_vboard(fw_image("check/progs/beep.elf") + " --run-for 0.01 --audio /nonexistent-dir/x.wav", out);
  EXPECT_NE(rc, 0);
  EXPECT_NE(out.find("/nonexistent-dir/x.wav"), std::string::npos) << out;
  std::string out2;
  EXPECT_EQ(run_vboard(fw_image("check/progs/beep.elf") + " --audio", out2), 2) << out2;
}

}  // namespace
