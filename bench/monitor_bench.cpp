// The audio and download monitor on the virtual board, timed: its boot,
// a DNW download (board and host time per byte), and WAV playback (host
// time per second of sound).  Run by hand: build/bench/monitor_bench
// [FILE_KB] [PLAY_SECONDS].
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sim/board/bench.h"
#include "sim/host/dnw.h"
#include "sim/host/ends.h"

using namespace vb;

namespace {

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Runs the board until the console has shown text; false at the limit.
bool until(Bench& bench, UartHost& host, const std::string& text, double max_s) {
  // The search starts at what the console holds on entry, so text printed before the call never
  // matches. Call this right after the send whose answer is awaited.
  size_t from = host.received().size();
  Ps limit = bench.now() + (Ps)(max_s * kPsPerSec);
  bench.run_until(limit, [&] { return host.received().find(text, from) != std::string::npos; });
  // The run ends on a match or at the limit alike, so a second search tells which.
  return host.received().find(text, from) != std::string::npos;
}

// A 44.1 kHz stereo 16-bit WAV file of kb kilobytes.
std::vector<uint8_t> wav(size_t kb) {
  // kb covers the 44-byte header too: 256 gives 262,144 bytes in all, 262,100 of them samples.
  size_t data = kb * 1024 - 44;
  std::vector<uint8_t> w(44 + data);
  // Writes the low n bytes of v, lowest first, as WAV fields need: 44100 (0xAC44) in 4 bytes
  // becomes 44 AC 00 00.
  auto put = [&](size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; i++) w[at + i] = (uint8_t)(v >> (8 * i));
  };
  memcpy(&w[0], "RIFF", 4);
  // The RIFF size leaves out the first 8 bytes of the file, hence 36 and not 44.
  put(4, (uint32_t)(36 + data), 4);
  memcpy(&w[8], "WAVEfmt ", 8);
  put(16, 16, 4);
  put(20, 1, 2);
  put(22, 2, 2);
  put(24, 44100, 4);
  put(28, 44100 * 4, 4);
  put(32, 4, 2);
  put(34, 16, 2);
  memcpy(&w[36], "data", 4);
  put(40, (uint32_t)data, 4);
  for (size_t i = 44; i < w.size(); i++) w[i] = (uint8_t)(i * 7);
  return w;
}

}  // namespace

int main(int argc, char** argv) {
  size_t kb = argc > 1 ? strtoul(argv[1], nullptr, 10) : 256;
  double play_s = argc > 2 ? atof(argv[2]) : 2.0;
  Bench bench;
  BoardOptions o;
  o.wiring = "sound";
  o.echo_warnings = false;
  Board& b = bench.add(o);
  BoardEnds ends(b, 115200);
  b.bus.set_write_logging(false);
  b.load(std::string(FW_DIR) + "/monitor/sound.elf", false, 0);
  b.boot();

  auto t0 = std::chrono::steady_clock::now();
  Ps p0 = b.now();
  // The comma expression prints the message, then makes main return 1.
  if (!until(bench, ends.host0, "1 : IIS Play test", 5)) return fprintf(stderr, "no menu\n"), 1;
  printf("boot to the menu:  %.2f s of board time in %.2f s\n", (double)(b.now() - p0) / kPsPerSec, since(t0));

  // Built before the clocks restart, so making the frame does not count as download time.
  std::vector<uint8_t> fr = dnw::frame(wav(kb));
  ends.host0.send("0", true);
  if (!until(bench, ends.host0, "Now download", 1)) return fprintf(stderr, "no download prompt\n"), 1;
  t0 = std::chrono::steady_clock::now();
  p0 = b.now();
  ends.host0.send(std::string(fr.begin(), fr.end()), true);
  // A character takes 10 bits, about 86.8 us at 115200 baud; 100 us for each byte plus 1 s leaves
  // some slack.
  if (!until(bench, ends.host0, "[y/n] ", fr.size() * 100e-6 + 1)) return fprintf(stderr, "download failed\n"), 1;
  double board_s = (double)(b.now() - p0) / kPsPerSec, host_s = since(t0);
  printf("download:          %zu bytes in %.2f s of board time (%.0f B/s), %.2f s host (%.0f kB/s)\n", fr.size(),
         board_s, fr.size() / board_s, host_s, fr.size() / host_s / 1000);

  // The "n" answers the [y/n] question, then "1" picks the play entry of the menu.
  ends.host0.send("n1", true);
  if (!until(bench, ends.host0, "Push ESC key to exit!!!", 1)) return fprintf(stderr, "no playback\n"), 1;
  t0 = std::chrono::steady_clock::now();
  p0 = b.now();
  // With no condition given, this runs for the full play_s of board time.
  bench.run_until(b.now() + (Ps)(play_s * kPsPerSec));
  host_s = since(t0);
  printf("playback:          %.2f s of sound (%zu frames, %llu underruns) in %.2f s host (%.2f s host per s)\n",
         (double)(b.now() - p0) / kPsPerSec, b.dac.frames(), (unsigned long long)b.chip.iis.underruns(), host_s,
         host_s / play_s);
  return 0;
}
