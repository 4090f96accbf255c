// Menu entry 1, the WAV player, on downloaded files (made by sox, or by
// hand where sox cannot make the fault): the format checks that change
// nothing, the sample rate line, the audio clock and what the DAC plays
// (the file's samples, over and over, until ESC and only ESC), the
// console and the clock record afterwards, and the firmware on each
// reading of the IIS interface the manual leaves open.  Also the DMA
// player, called by symbol.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "sim/host/wav.h"
#include "sound_fixture.h"

using namespace vb;
using namespace soundtest;

namespace {

// A WAV file made by sox with these arguments (output options, then the
// effects), read back whole.
std::string sox(const std::string& format, const std::string& effects) {
  const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string path = ::testing::TempDir() + "sound_" + t->name() + "_" + std::to_string(getpid()) + ".wav";
  std::string cmd = "sox -n " + format + " '" + path + "' " + effects + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string msg;
  char buf[256];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) msg.append(buf, n);
  int rc = p ? pclose(p) : -1;
  EXPECT_EQ(rc, 0) << "sox failed (is it installed? tools/deps.sh installs it): " << msg;
  std::ifstream f(path, std::ios::binary);
  std::string w((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  unlink(path.c_str());
  return w;
}

// The 16-bit samples of a canonical WAV file.
std::vector<int16_t> samples_of(const std::string& w) {
  std::vector<int16_t> s;
  for (size_t i = 44; i + 1 < w.size(); i += 2) s.push_back((int16_t)((uint8_t)w[i] | ((uint8_t)w[i + 1] << 8)));
  return s;
}

class Player : public SoundMenu {
 protected:
  // Download, start the player and let it play for ms.
  void play(const std::string& file, double ms) {
    load_file(file);
    h.type("1");
    ASSERT_TRUE(h.run_until("Push ESC key to exit!!!", 500));
    h.run_ms(ms);
  }
  void esc() {
    h.type("\x1b");
    ASSERT_TRUE(h.run_until(kMenuEnd, 500));
  }
  // What the DAC played, from the first word the transmitter took (its
  // wait for the FIFO's first word plays as silence).
  std::vector<int16_t> played() {
    const std::vector<int16_t>& p = h.board().dac.samples();
    size_t i = 0;
    while (i + 1 < p.size() && p[i] == 0 && p[i + 1] == 0) i += 2;
    return std::vector<int16_t>(p.begin() + (long)i, p.end());
  }
};

TEST_F(Player, PlaysTheFileOverAndOverAtTheAudioClockUntilEsc) {
  std::string w = sox("-r 44100 -c 2 -b 16 -e signed-integer", "synth 0.02 sine 440 sine 660");
  std::vector<int16_t> s = samples_of(w);
  ASSERT_EQ(s.size(), 2u * 882);
  play(w, 100);
  EXPECT_TRUE(h.board().dac.playing());
  esc();
  EXPECT_FALSE(h.board().dac.playing());

  std::string c = h.console();
  EXPECT_NE(c.find("Sample rate =44,100Hz\r\n\r\nsample start:0xC40002C\r\nsample size:0xDC8\r\n"
                   "Now play the wave file ...\r\nPush ESC key to exit!!!#"),
            std::string::npos)
      << c;
  const Cs4334& dac = h.board().dac;
  ASSERT_EQ(dac.runs().size(), 1u);
  EXPECT_DOUBLE_EQ(dac.runs()[0].fs_hz, 44140.625);
  std::vector<int16_t> p = played();
  ASSERT_GT(p.size(), 4 * s.size());   // more than four passes in 100 ms
  for (size_t i = 0; i < p.size(); i++) ASSERT_EQ(p[i], s[i % s.size()]) << "sample " << i;
  EXPECT_EQ(h.board().chip.iis.underruns(), 0u);
  // One '#' per pass through the file (the processor runs up to a block
  // ahead of the DAC).
  size_t passes = p.size() / s.size(), hashes = std::count(c.begin(), c.end(), '#');
  EXPECT_GE(hashes, passes);
  EXPECT_LE(hashes, passes + 1);
  // As vboard --audio writes it: 44141 Hz, stereo.
  DacAudio a = render_dac(dac);
  EXPECT_EQ(a.rate, 44141u);
  EXPECT_EQ(a.samples, dac.samples());
}

TEST_F(Player, ConsoleKeepsItsRateWhileItPlaysAndAfterwards) {
  play(sox("-r 44100 -c 2 -b 16", "synth 0.01 sine 440"), 5);
  EXPECT_EQ(h.peek_reg(rPLLCON), 0x69170u);
  EXPECT_EQ(h.peek_reg(rUBRDIV0), 24u);   // 45.2 MHz
  EXPECT_EQ(h.peek_reg(rUBRDIV1), 24u);
  esc();
  EXPECT_EQ(h.peek_reg(rPLLCON), 0x58081u);
  EXPECT_EQ(h.peek_reg(rUBRDIV0), 25u);
  EXPECT_EQ(h.call("GetCpuClock"), 48000000u);
  // Every line came through at the host's 115200 baud: nothing garbled.
  for (const auto& l : h.log()) EXPECT_EQ(l.find("the host sees garbage"), std::string::npos) << l;
  EXPECT_EQ(h.board().bus.unhandled().size(), 0u);
  h.take_console();
  h.type("2");
  h.run_ms(30);
  EXPECT_EQ(h.take_console(), kMenu);
}

TEST_F(Player, OtherKeysDoNotStopIt) {
  play(sox("-r 44100 -c 2 -b 16", "synth 0.01 sine 440"), 5);
  for (const char* k : {" ", "q", "\r", "0", "1"}) {
    h.type(k);
    h.run_ms(5);
    EXPECT_TRUE(h.board().chip.iis.running()) << k;
  }
  esc();
  EXPECT_FALSE(h.board().chip.iis.running());
}

TEST_F(Player, FileAtAnotherRatePlaysAtTheAudioClock) {
  play(sox("-r 8000 -c 2 -b 16", "synth 0.01 sine 300"), 10);
  esc();
  EXPECT_NE(h.console().find("Sample rate =8,000Hz\r\n"), std::string::npos);
  ASSERT_EQ(h.board().dac.runs().size(), 1u);
  EXPECT_DOUBLE_EQ(h.board().dac.runs()[0].fs_hz, 44140.625);
}

// Refused files leave the clock, the console set-up and the IIS alone.
TEST_F(Player, RefusesMonoAndNonPcmFilesAndChangesNothing) {
  const struct { const char* what; std::string file; const char* msg; } cases[] = {
      {"mono", sox("-r 8000 -c 1 -b 16", "synth 0.01 sine 300"), "Support stereo wave only\r\n"},
      {"floating point", sox("-r 8000 -c 2 -b 32 -e floating-point", "synth 0.01 sine 300"),
       "Supported PCM format only\r\n"},
      {"no samples", wav(1, 2, 8000, {}), "No sample data\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    load_file(c.file);
    h.board().bus.set_write_logging(true);
    h.clear_writes();
    h.take_console();
    h.type("1");
    h.run_ms(30);
    EXPECT_EQ(h.take_console(), std::string(c.msg) + kMenu);
    for (uint32_t r : {rPLLCON, rUBRDIV0, rUBRDIV1, rIISCON, rIISMOD})
      EXPECT_TRUE(h.writes_to(r).empty()) << std::hex << r;
    h.board().bus.set_write_logging(false);
  }
}

TEST_F(Player, NothingToPlayAfterNoDownloadOrAFailedOne) {
  h.take_console();
  h.type("1");
  h.run_ms(30);
  EXPECT_EQ(h.take_console(), kMenu);
  ASSERT_TRUE(download(bytes({0x09, 0x00, 0x00, 0x00, 0x01, 0x02, 0xff, 0x02, 0x02})));
  ASSERT_TRUE(h.run_until("CheckSum error!\r\n", 100));
  ASSERT_TRUE(h.run_until(kMenuEnd, 100));
  h.take_console();
  h.type("1");
  h.run_ms(30);
  EXPECT_EQ(h.take_console(), kMenu);
  EXPECT_FALSE(h.board().chip.iis.running());
}

// A header that claims more sample data than the file holds (a file cut
// short, or written to a pipe) plays only what was downloaded.
TEST_F(Player, PlaysNoMoreThanTheFileHolds) {
  std::vector<int16_t> s;
  for (int i = 0; i < 100; i++) s.push_back((int16_t)(1000 + i));
  play(wav(1, 2, 44100, s, 0x7ffff000), 20);
  esc();
  EXPECT_NE(h.console().find("sample size:0xC8\r\n"), std::string::npos);
  std::vector<int16_t> p = played();
  ASSERT_GT(p.size(), 3 * s.size());
  for (size_t i = 0; i < p.size(); i++) ASSERT_EQ(p[i], s[i % s.size()]) << "sample " << i;
}

// The firmware on each reading of the IIS interface that the manual
// leaves open: which prescaler clocks what (both are 3 here: the same
// sound), what an underrun sends, and an empty start.  Where every slot
// from the enable takes a word, the player's first slot (left) passes
// before it has written anything, so each sample comes out one slot late:
// the file's left samples in the right channel and the right ones in the
// next frame's left.
TEST_F(Player, OnEachReadingOfTheInterface) {
  std::vector<int16_t> s;
  for (int i = 0; i < 200; i++) s.push_back((int16_t)(i % 2 ? -3 * i - 1 : 5 * i + 1));
  const std::string w = wav(1, 2, 44100, s);
  for (bool a_if : {true, false})
    for (bool repeat : {false, true})
      for (bool waits : {true, false})
      for (bool empties : {true, false}) {
        SCOPED_TRACE(::testing::Message() << "A clocks the interface " << a_if << ", underrun repeats " << repeat
                                          << ", start waits for data " << waits << ", FIFO off empties it "
                                          << empties);
        // One interface throughout: the previous reading's playback ended
        // by ESC, which the player's next playback must not hear.
        h.board().chip.iis.set_readings({a_if, repeat, waits, empties});
        size_t before = h.board().dac.samples().size();
        uint64_t under = h.board().chip.iis.underruns();
        play(w, 20);
        esc();
        const std::vector<int16_t>& all = h.board().dac.samples();
        std::vector<int16_t> p(all.begin() + (long)before, all.end());
        // Waiting for data, the transmitter sends silence first; taking a
        // word from the enable, its first slot is an underrun (zero, or the
        // previous playback's last word again).
        size_t lead = 0;
        if (waits)
          while (lead < p.size() && p[lead] == 0) lead++;
        else
          lead = 1;
        ASSERT_GT(p.size(), lead + 3 * s.size());
        EXPECT_EQ(lead % 2, waits ? 0u : 1u);
        for (size_t i = lead; i < p.size(); i++) ASSERT_EQ(p[i], s[(i - lead) % s.size()]) << "sample " << i;
        EXPECT_EQ(h.board().chip.iis.underruns() - under, waits ? 0u : 1u);
        EXPECT_DOUBLE_EQ(h.board().dac.runs().back().fs_hz, 44140.625);
      }
}

// ESC comes while the transmit FIFO holds words, as many as the
// transmitter has not yet taken.  Each later playback starts from an empty
// FIFO: what the DAC plays (and --audio records) is the file from its
// first frame, channels in place, whether the FIFO held an odd number of
// words at the ESC (which, sent first, would swap left and right for the
// whole replay) or an even one (stale samples first) -- also where
// switching the FIFO off keeps its words (the manual leaves it open).
TEST_F(Player, PlaysAgainAfterEscFromItsFirstFrame) {
  // Left starts at the positive peak and right at the negative one, so no
  // frame of the file is silence and the two channels differ.
  std::string w = sox("-r 44100 -c 2 -b 16 -e signed-integer", "synth 0.01 sine 440 0 25 sine 660 0 75");
  std::vector<int16_t> s = samples_of(w);
  ASSERT_EQ(s.size(), 2u * 441);
  ASSERT_GT(s[0], 0);
  ASSERT_LT(s[1], 0);
  load_file(w);
  const Cs4334& dac = h.board().dac;
  constexpr uint32_t kIisFcon = 0x01d1800c;
  for (bool empties : {true, false}) {
    SCOPED_TRACE(::testing::Message() << "FIFO off empties it " << empties);
    Iis::Readings rd = h.board().chip.iis.readings();
    rd.fifo_off_empties = empties;
    h.board().chip.iis.set_readings(rd);
    // Stops a slot (1 / 88281 s) apart catch the FIFO at different levels;
    // count the replays that follow an odd and an even level.
    unsigned held = 0, odd = 0, even = 0;
    for (int k = 0; k < 12 && (odd < 2 || even < 2); k++) {
      SCOPED_TRACE(::testing::Message() << "stop " << k);
      h.type("1");
      ASSERT_TRUE(h.run_until("Push ESC key to exit!!!", 500));
      h.run_ms(15 + k * 0.0113);
      if (held % 2) odd++;
      else if (held) even++;
      held = (h.peek_reg(kIisFcon) >> 4) & 0xf;   // words in the FIFO as ESC is typed
      esc();
      EXPECT_EQ((h.peek_reg(kIisFcon) >> 4) & 0xf, 0u) << "words left in the FIFO after ESC";
      if (k == 0) continue;   // the first playback follows no ESC
      const Cs4334::Run& r = dac.runs().back();
      std::vector<int16_t> p(dac.samples().begin() + (long)(2 * r.first),
                             dac.samples().begin() + (long)(2 * (r.first + r.frames)));
      size_t lead = 0;   // the transmitter's wait for the first word: silence
      while (lead + 1 < p.size() && p[lead] == 0 && p[lead + 1] == 0) lead += 2;
      ASSERT_GT(p.size(), lead + s.size());
      // The file from its first frame, over and over; the ESC's drain plays
      // on from where the loop was.
      for (size_t i = lead; i < p.size(); i++) ASSERT_EQ(p[i], s[(i - lead) % s.size()]) << "sample " << i;
    }
    EXPECT_GE(odd, 2u);
    EXPECT_GE(even, 2u);
  }
  EXPECT_EQ(h.board().chip.iis.underruns(), 0u);
  // The --audio recording holds the same playbacks, silence between them.
  auto sound = [](const std::vector<int16_t>& v) {
    std::vector<int16_t> r;
    for (size_t i = 0; i + 1 < v.size(); i += 2)
      if (v[i] || v[i + 1]) r.insert(r.end(), {v[i], v[i + 1]});
    return r;
  };
  EXPECT_EQ(sound(render_dac(dac).samples), sound(dac.samples()));
}

// The DMA player, called by symbol: BDMA0 fills the FIFO (before the
// interface starts) and loops over the samples by auto-reload; any key
// stops it.  Its end-of-count interrupt is pending but never taken.
TEST_F(Player, DmaPlayerFeedsTheFifoByBdmaUntilAnyKey) {
  std::vector<int16_t> s;
  for (int i = 0; i < 300; i++) s.push_back((int16_t)(i * 101 - 15000));
  load_file(wav(1, 2, 22050, s));
  Event key(h.board().sched, "key", [&] { h.type("x"); });
  key.arm_in(30 * kPsPerMs);
  h.take_console();
  h.call("Play_SmallWave", {kDownload, word("download_len")}, 200);
  h.run_ms(1);
  EXPECT_EQ(h.take_console(),
            "\r\nsample start:0xC40002C\r\nsample size:0x258\r\nNow play the wave file ...\r\nPush any key to exit!!!");
  std::vector<int16_t> p = h.board().dac.samples();
  ASSERT_GT(p.size(), 3 * s.size());
  for (size_t i = 0; i < p.size(); i++) ASSERT_EQ(p[i], s[i % s.size()]) << "sample " << i;
  EXPECT_EQ(h.board().chip.iis.underruns(), 0u);
  EXPECT_EQ(h.read32(_ISR_STARTADDRESS + 0x64), h.symbol("BDMA0_Done"));   // pISR_BDMA0
  EXPECT_EQ(h.peek_reg(rINTMSK), 0x4000000u);
  EXPECT_EQ(h.peek_reg(rBDICNT0), 0u);
  EXPECT_EQ(h.peek_reg(rPLLCON), 0x58081u);
  EXPECT_EQ(h.peek_reg(rUBRDIV0), 25u);
  EXPECT_TRUE(h.board().chip.intc.pending() & BIT_BDMA0);
  // Stopped by a key, it leaves the FIFO empty: played again, also where
  // switching the FIFO off keeps its words, it starts from the file's first
  // frame.
  EXPECT_EQ((h.peek_reg(0x01d1800c) >> 4) & 0xf, 0u);
  for (bool empties : {true, false}) {
    Iis::Readings rd = h.board().chip.iis.readings();
    rd.fifo_off_empties = empties;
    h.board().chip.iis.set_readings(rd);
    size_t before = h.board().dac.samples().size();
    key.arm_in(30 * kPsPerMs);
    h.call("Play_SmallWave", {kDownload, word("download_len")}, 200);
    std::vector<int16_t> again(h.board().dac.samples().begin() + (long)before, h.board().dac.samples().end());
    size_t lead = 0;
    while (lead + 1 < again.size() && again[lead] == 0 && again[lead + 1] == 0) lead += 2;
    ASSERT_GT(again.size(), lead + s.size()) << "FIFO off empties it " << empties;
    for (size_t i = lead; i < again.size(); i++)
      ASSERT_EQ(again[i], s[(i - lead) % s.size()]) << "FIFO off empties it " << empties << ", sample " << i;
  }
}

}  // namespace
