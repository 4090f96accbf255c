// The logic analyzer on real images: a UART's TxD decoded bit by bit from
// its edges gives the console's bytes, the buzzer's PWM output has the
// note's frequency, the LED pins follow the LEDs, the interrupt bus shows
// a source pending; the VCD it writes is read by sigrok and GTKWave's
// tools, stays within its size limit, and the run is the same with or
// without probes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "check/need.h"
#include "check/fw/chromaly/chromaly_fixture.h"
#include "check/fw/image_fixture.h"
#include "check/fw/sound/sound_fixture.h"
#include "sim/harness/harness.h"
#include "sim/host/logic_analyzer.h"

using namespace vb;

namespace {

// A UART receiver over one signal's edges: 8N1 at `baud`, sampled in the
// middle of each bit, as a logic analyzer's decoder does.
std::string decode_uart(const LogicAnalyzer& la, int sig, double baud, Ps from, Ps to) {
  std::vector<std::pair<Ps, uint32_t>> e;
  for (const auto& x : la.edges())
    if (x.signal == sig) e.push_back({x.t, x.value});
  auto level = [&e](Ps t) {
    uint32_t v = 1;
    for (const auto& x : e) {
      if (x.first > t) break;
      v = x.second;
    }
    return v;
  };
  Ps bit = (Ps)std::llround(kPsPerSec / baud);
  std::string out;
  size_t i = 0;
  Ps t = from;
  while (true) {
    // The next falling edge at or after t: a start bit.
    while (i < e.size() && (e[i].first < t || e[i].second != 0)) i++;
    if (i >= e.size() || e[i].first >= to) break;
    Ps s = e[i].first;
    if (level(s + bit / 2) != 0) { t = s + 1; continue; }
    unsigned byte = 0;
    for (int b = 0; b < 8; b++) byte |= level(s + bit * (Ps)(b + 1) + bit / 2) << b;
    out += (char)byte;
    t = s + bit * 10 - bit / 2;   // past the middle of the stop bit
  }
  return out;
}

std::string tmp_path(const std::string& name) {
  return ::testing::TempDir() + "/la_" + std::to_string(::getpid()) + "_" + name;
}

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return "";
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = ::pclose(p);
  return rc == 0 ? out : "exit " + std::to_string(rc) + ": " + out;
}

bool have(const char* prog) { return std::system((std::string("command -v ") + prog + " >/dev/null 2>&1").c_str()) == 0; }

}  // namespace

TEST(LogicAnalyzer, Uart0TxdDecodesToTrialixsBanner) {
  Harness h;
  h.load(fw_image(fwtest::kTrialix.elf));
  LogicAnalyzer la(h.board(), {"UART0.TxD", "INTPND"});
  h.boot();
  ASSERT_TRUE(h.run_until(fwtest::kTrialix.ready, fwtest::kTrialix.max_ms));
  h.run_ms(2);   // the prompt's last character has left the wire
  la.flush();
  std::string bits = decode_uart(la, la.signal_index("UART0.TxD"), 115200, 0, h.board().now());
  EXPECT_FALSE(la.truncated());
  ASSERT_GT(h.console().size(), 100u);
  EXPECT_EQ(bits, h.console());
  // The console polls, with UART0's transmit interrupt masked: its pending
  // bit rises as the transmitter empties and nothing clears it.
  uint32_t pnd = la.value_at(la.signal_index("INTPND"), h.board().now());
  EXPECT_EQ(pnd & irq_bit(Irq::UTXD0), irq_bit(Irq::UTXD0));
  EXPECT_EQ(pnd, h.board().chip.intc.pending());
}

TEST(LogicAnalyzer, BuzzerPwmOutputHasTheNotesFrequency) {
  // Tunelet's first note is 262 Hz on TOUT2 (timer 2 counting at 100 kHz,
  // rTCNTB2 = 100000 / 262 = 381, a period of 382 counts: 261.78 Hz).
  Harness h;
  h.load(fw_image(fwtest::kTunelet.elf));
  LogicAnalyzer la(h.board(), {"TOUT2", "PE5"});
  h.boot();
  h.run_ms(150);
  la.flush();
  int s = la.signal_index("TOUT2");
  std::vector<Ps> rising;
  uint32_t prev = 0;
  for (const auto& e : la.edges())
    if (e.signal == s) {
      if (e.value && !prev) rising.push_back(e.t);
      prev = e.value;
    }
  ASSERT_GT(rising.size(), 20u);
  // Periods well inside the first note (it lasts longer than 150 ms).
  double period = (double)(rising[20] - rising[10]) / 10 / kPsPerSec;
  EXPECT_NEAR(1 / period, 100000.0 / 382, 0.05);
}

TEST(LogicAnalyzer, LedPinsFollowTheLedsAndRunIsUnchanged) {
  // Tastel lights LEDs from the keys: the port C pins carry the changes,
  // at the LED log's times; the run with probes is the same as without.
  auto session = [](bool probed, std::vector<Leds::Change>& leds, uint64_t& cycles, std::vector<LogicAnalyzer::Edge>* edges,
                    std::vector<std::string>* names) {
    Harness h;
    h.load(fw_image(fwtest::kTastel.elf));
    std::unique_ptr<LogicAnalyzer> la;
    if (probed) la = std::make_unique<LogicAnalyzer>(h.board(), LogicAnalyzer::parse_list("PC,PG4,INTPND"));
    h.boot();
    ASSERT_TRUE(h.run_until(fwtest::kTastel.ready, fwtest::kTastel.max_ms));
    h.run_ms(20);
    for (int k = 0; k < 4; k++) {
      h.press_key(k);
      h.run_ms(30);
      h.release_key(k);
      h.run_ms(30);
    }
    leds = h.board().leds.log();
    cycles = h.cycles();
    if (la) {
      la->stop();
      *edges = la->edges();
      *names = la->signals();
    }
  };
  std::vector<Leds::Change> with, without;
  uint64_t c_with = 0, c_without = 0;
  std::vector<LogicAnalyzer::Edge> edges;
  std::vector<std::string> names;
  session(true, with, c_with, &edges, &names);
  session(false, without, c_without, nullptr, nullptr);
  EXPECT_EQ(c_with, c_without);
  ASSERT_EQ(with.size(), without.size());
  ASSERT_GT(with.size(), 2u);
  ASSERT_EQ(names.size(), 16u + 2u);   // PC0-15, PG4, INTPND
  // Every LED change is an edge of its pin at the same board time.
  for (size_t i = 1; i < with.size(); i++) {
    unsigned changed = with[i].state ^ with[i - 1].state;
    for (int led = 0; led < 3; led++) {
      if (!(changed & (1u << led))) continue;
      std::string pin = "PC" + std::to_string(led + 1);
      bool seen = false;
      for (const auto& e : edges)
        if (names[e.signal] == pin && e.t == with[i].t) seen = true;
      EXPECT_TRUE(seen) << pin << " at " << fmt_time(with[i].t);
    }
  }
}

TEST(LogicAnalyzer, ProbeListsAndRefusals) {
  EXPECT_EQ(LogicAnalyzer::parse_list("pc1, uart0.txd"), (std::vector<std::string>{"PC1", "UART0.TxD"}));
  EXPECT_EQ(LogicAnalyzer::parse_list("UART1").size(), 4u);
  EXPECT_EQ(LogicAnalyzer::parse_list("PG").size(), 8u);
  EXPECT_EQ(LogicAnalyzer::parse_list("PC1,PC1").size(), 1u);
  for (const char* bad : {"PC16", "PH0", "UART2.TxD", "nothing", "", ","}) {
    try {
      LogicAnalyzer::parse_list(bad);
      ADD_FAILURE() << "accepted '" << bad << "'";
    } catch (const std::invalid_argument& e) {
      std::string m = e.what();
      EXPECT_NE(m.find("UART0.nCTS"), std::string::npos) << m;   // the list of known probes
      EXPECT_NE(m.find("INTPND"), std::string::npos) << m;
    }
  }
  Harness h;
  EXPECT_THROW(LogicAnalyzer(h.board(), {"PZ9"}), std::invalid_argument);
  EXPECT_THROW(LogicAnalyzer(h.board(), {"PC1"}, "/nonexistent/dir/x.vcd"), std::runtime_error);
}

TEST(LogicAnalyzer, FileStaysWithinItsLimitWithOneWarning) {
  // Trialix's banner on TxD needs far more than 4 KB: the file ends at the
  // limit with whole lines, one warning is logged, and the board runs on.
  Harness h;
  h.load(fw_image(fwtest::kTrialix.elf));
  std::string path = tmp_path("limit.vcd");
  LogicAnalyzer la(h.board(), {"UART0.TxD", "PC1"}, path, 4096);
  h.boot();
  ASSERT_TRUE(h.run_until(fwtest::kTrialix.ready, fwtest::kTrialix.max_ms));
  la.stop();
  EXPECT_TRUE(la.truncated());
  EXPECT_LE(la.bytes_written(), 4096u);
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_LE((uint64_t)st.st_size, 4096u);
  int warnings = 0;
  for (const auto& l : h.board().log.lines())
    if (l.find("reached its limit") != std::string::npos) warnings++;
  EXPECT_EQ(warnings, 1);
  std::string text = slurp(path);
  EXPECT_EQ(text.compare(0, 5, "$date"), 0);
  EXPECT_EQ(text.back(), '\n');   // whole lines only
  std::remove(path.c_str());
}

TEST(LogicAnalyzer, SigrokDecodesTheBannerFromTheFile) {
  if (!have("sigrok-cli")) VB_MISSING("sigrok-cli is not installed (tools/deps.sh installs it)");
  Harness h;
  h.load(fw_image(fwtest::kTrialix.elf));
  std::string path = tmp_path("banner.vcd");
  {
    LogicAnalyzer la(h.board(), {"UART0.TxD", "PC1", "PC2", "PC3"}, path);
    h.boot();
    ASSERT_TRUE(h.run_until(fwtest::kTrialix.ready, fwtest::kTrialix.max_ms));
    h.run_ms(2);
  }
  // 1 ns timestamps downsampled to 1 MHz: eight and a half samples a bit.
  std::string out = run("sigrok-cli -I vcd:downsample=1000 -i " + path +
                        " -P uart:rx=UART0_TxD:baudrate=115200 -A uart=rx-data | sed -n 's/^uart-1: //p'");
  // "uart-1: 0D": one byte a line, in hex.
  std::string bytes;
  std::istringstream in(out);
  std::string tok;
  while (in >> tok) bytes += (char)std::stoul(tok, nullptr, 16);
  EXPECT_EQ(bytes, h.console());
  std::remove(path.c_str());
}

TEST(LogicAnalyzer, GtkwavesConverterReadsTheFile) {
  if (!have("vcd2fst")) VB_MISSING("gtkwave is not installed (tools/deps.sh installs it)");
  Harness h;
  h.load(fw_image(fwtest::kTunelet.elf));
  std::string path = tmp_path("tune.vcd"), fst = tmp_path("tune.fst");
  {
    LogicAnalyzer la(h.board(), LogicAnalyzer::parse_list("TOUT,PE,INTPND"), path);
    h.boot();
    h.run_ms(50);
  }
  EXPECT_EQ(run("vcd2fst " + path + " " + fst + " >/dev/null && echo ok"), "ok\n");
  struct stat st{};
  EXPECT_EQ(::stat(fst.c_str(), &st), 0);
  EXPECT_GT(st.st_size, 0);
  std::remove(path.c_str());
  std::remove(fst.c_str());
}

namespace {

// Rising edges of a signal, in time order.
std::vector<Ps> rising_edges(const LogicAnalyzer& la, const std::string& name) {
  int s = la.signal_index(name);
  std::vector<Ps> r;
  uint32_t prev = 0;
  bool first = true;
  for (const auto& e : la.edges())
    if (e.signal == s) {
      if (!first && e.value && !prev) r.push_back(e.t);
      prev = e.value;
      first = false;
    }
  return r;
}

}  // namespace

TEST(LogicAnalyzer, LcdFramePulsesAtTheFrameRateWithALinePulsePerLine) {
  Harness h;
  h.load(chromaly::image());
  LogicAnalyzer la(h.board(), LogicAnalyzer::parse_list("LCD"));
  h.boot();
  for (int i = 0; i < 100 && h.leds() != 1; i++) h.run_ms(50);
  ASSERT_EQ(h.leds(), 1u);
  h.run_ms(100);
  la.flush();
  std::vector<Ps> frames = rising_edges(la, "VFRAME"), lines = rising_edges(la, "VLINE");
  ASSERT_GT(frames.size(), 5u);
  const LcdController& lcd = h.board().chip.lcd;
  LcdController::LineTiming lt = lcd.line_timing();
  size_t n = frames.size();
  // A frame ends at an MCLK cycle: within two cycles of the frame's length.
  EXPECT_NEAR((double)(frames[n - 1] - frames[n - 2]), (double)lcd.frame_ps(),
              2.0 * (double)h.board().clock.cycles_to_ps(1));
  // Between the last two frame starts, one line pulse a line.
  size_t in_frame = 0;
  for (Ps t : lines)
    if (t >= frames[n - 2] && t < frames[n - 1]) in_frame++;
  EXPECT_EQ(in_frame, lt.lines);
}

class LogicAnalyzerOnSound : public soundtest::SoundMenu {};

TEST_F(LogicAnalyzerOnSound, IisLinesCarryTheSamplesTheDacPlays) {
  // The monitor plays a downloaded stereo file: at each rising bit clock
  // the data line's bit, MSB first one bit after each LRCK edge, gives the
  // words the DAC received, left and right in their LRCK-low and -high
  // slots; LRCK runs at the file's rate.
  std::vector<int16_t> s;
  for (int i = 0; i < 400; i++) s.push_back((int16_t)(i * 163 - 30000 + (i & 1) * 7777));
  load_file(soundtest::wav(1, 2, 22050, s));
  LogicAnalyzer la(h.board(), LogicAnalyzer::parse_list("IIS"));
  h.type("1");
  ASSERT_TRUE(h.run_until("Push ESC key to exit!!!", 500));
  h.run_ms(30);
  la.flush();
  std::vector<Ps> lrck = rising_edges(la, "IISLRCK");
  ASSERT_GT(lrck.size(), 100u);
  EXPECT_NEAR(1e12 / (double)(lrck[100] - lrck[99]), h.board().chip.iis.sample_rate(), 1.0);

  // Decode as an I2S receiver: at each rising bit clock take the data
  // bit; LRCK changes one bit clock before a word's MSB, so the rising edge
  // right after an LRCK edge takes the previous word's LSB.
  int sclk = la.signal_index("IISCLK"), sdo = la.signal_index("IISDO"), ws = la.signal_index("IISLRCK");
  uint32_t d = 0, lr = 0, prev_sclk = 0, word = 0, word_lr = 0;
  bool lsb_next = false, started = false;
  std::vector<std::pair<bool, uint16_t>> words;   // (LRCK high, word)
  for (const auto& e : la.edges()) {
    if (e.signal == sdo) d = e.value;
    if (e.signal == ws && e.value != lr) {
      lr = e.value;
      lsb_next = true;
    }
    if (e.signal == sclk) {
      if (e.value && !prev_sclk) {
        word = word << 1 | d;
        if (lsb_next) {
          if (started) words.push_back({word_lr != 0, (uint16_t)word});
          started = true;
          word = 0;
          word_lr = lr;
          lsb_next = false;
        }
      }
      prev_sclk = e.value;
    }
  }
  // What the DAC recorded, interleaved left, right.
  const std::vector<int16_t>& played = h.board().dac.samples();
  size_t first = 0;
  while (first < words.size() && words[first].second == 0) first++;
  size_t p = 0;
  while (p < played.size() && played[p] == 0) p++;
  ASSERT_GT(words.size() - first, 200u);
  ASSERT_EQ(played[p], s[0]);
  for (size_t i = 0; i < 200; i++) {
    EXPECT_EQ((int16_t)words[first + i].second, played[p + i]) << "slot " << i;
    EXPECT_EQ(words[first + i].first, ((p + i) & 1) == 1) << "LRCK in slot " << i;   // left: LRCK low
  }
}
