// The consoles' line editors and number readers: the input's first byte
// picks an image (the test console Trialix, its extended build Probano,
// the audio and download monitor), the rest is typed on its console as a
// person types (each byte once the board has read the last), from the
// image's menu.  The board never stops and its code and constants never
// change, with one exception the monitor is made for: typed a good DNW
// frame after its menu's 0 and answered "y" to "Do you want to run it?",
// it runs what it received, which is no longer the monitor; a breakpoint
// at the download address ends the input there.
#include "check/fuzz/fuzz.h"
#include "sim/host/dnw.h"

namespace {
fuzz::Booted& image(int n) {
  static fuzz::Booted trialix("tests/Trialix.elf", 1500);
  static fuzz::Booted probano("tests/probano/Probano.elf", 1500);
  static fuzz::Booted& sound = []() -> fuzz::Booted& {
    static fuzz::Booted b("monitor/sound.elf", 1300);
    b.h.board().cpu.add_breakpoint(vb::dnw::kDownloadAddr);
    return b;
  }();
  return n == 0 ? trialix : n == 1 ? probano : sound;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 512) return 0;
  fuzz::Booted& b = image(data[0] % 3);
  fuzz::Input input(b);
  b.h.type(std::string((const char*)data + 1, size - 1));
  vb::Board& board = b.h.board();
  // Typed at the line rate (87 us a byte), then 5 ms to answer.
  vb::RunResult r = board.run_for((vb::Ps)(size * 100 + 5000) * vb::kPsPerUs);
  bool ran_download = r == vb::RunResult::Break && board.cpu.reg(15) == vb::dnw::kDownloadAddr;
  FUZZ_CHECK(r == vb::RunResult::TimeUp || ran_download, "the board stopped: %s", board.fault().c_str());
  b.check_constants("typing");
  return 0;
}
