// Download frames into the monitor (its menu's 0: DNW download by UART0):
// the input's first byte chooses the frame's shape, the rest is the file:
//  0: a sound frame (size, file, checksum);
//  1: a frame whose checksum is wrong;
//  2: a size field from the input (a lie: shorter, longer, huge), then
//     the file and a checksum;
//  3: the input sent as it is.
// The board never stops, its code and constants never change, and nothing
// is written outside the download buffer, the monitor's own data and its
// stack (the top of SDRAM from the download area's end).
#include <cstring>

#include "check/fuzz/fuzz.h"
#include "sim/host/dnw.h"

namespace {
struct Monitor {
  fuzz::Booted b{"monitor/sound.elf", 1300};
  std::vector<std::pair<uint32_t, uint32_t>> writable;   // may change: data, bss, stack, download buffer
  std::vector<uint8_t> sdram;                           // as the booted board has it
  Monitor() {
    b.h.type("0");
    FUZZ_CHECK(b.h.run_until("Now download file", 1000), "the monitor did not start its download");
    b.snap = b.h.snapshot();
    b.crc = fuzz::constants_crc(b.h, b.constants);
    // Writable sections of the image.
    std::vector<uint8_t> f = vb::read_file(b.elf, 64u << 20);
    auto u32 = [&](size_t at) { return f[at] | f[at + 1] << 8 | f[at + 2] << 16 | (uint32_t)f[at + 3] << 24; };
    uint32_t shoff = u32(0x20), shentsize = f[0x2e] | f[0x2f] << 8, shnum = f[0x30] | f[0x31] << 8;
    for (uint32_t i = 0; i < shnum; i++) {
      size_t sh = shoff + (size_t)i * shentsize;
      if ((u32(sh + 8) & 3) == 3) writable.push_back({u32(sh + 12), u32(sh + 12) + u32(sh + 20)});
    }
    writable.push_back({vb::dnw::kDownloadAddr, vb::Board::kSdramBase + vb::Board::kSdramSize});
    sdram = b.h.read_block(vb::Board::kSdramBase, vb::Board::kSdramSize);
  }
  bool may_change(uint32_t a) const {
    for (auto& w : writable)
      if (a >= w.first && a < w.second) return true;
    return false;
  }
};
Monitor& monitor() {
  static Monitor m;
  return m;
}
void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; i++) s += (char)(v >> (8 * i));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 4096) return 0;
  Monitor& m = monitor();
  fuzz::Input input(m.b);
  std::vector<uint8_t> file(data + 1, data + size);
  std::string frame;
  switch (data[0] & 3) {
    case 0:
    case 1: {
      std::vector<uint8_t> fr = vb::dnw::frame(file);
      if (data[0] & 1) fr.back() ^= 0x5a;
      frame.assign(fr.begin(), fr.end());
      break;
    }
    case 2: {
      uint32_t lie = file.size() >= 4 ? file[0] | file[1] << 8 | file[2] << 16 | (uint32_t)file[3] << 24 : 0;
      put32(frame, lie);
      frame.append(file.begin() + std::min<size_t>(4, file.size()), file.end());
      uint16_t sum = vb::dnw::checksum(file);
      frame += (char)sum;
      frame += (char)(sum >> 8);
      break;
    }
    default:
      frame.assign(file.begin(), file.end());
  }
  m.b.h.type(frame, 0, false);   // back to back, as the DNW tool sends
  vb::Board& board = m.b.h.board();
  vb::RunResult r = board.run_for((vb::Ps)(frame.size() * 100 + 10000) * vb::kPsPerUs);
  FUZZ_CHECK(r == vb::RunResult::TimeUp, "the board stopped: %s", board.fault().c_str());
  m.b.check_constants("a download");
  const uint8_t* now = board.host_ptr(vb::Board::kSdramBase, vb::Board::kSdramSize);
  for (uint32_t off = 0; off < vb::Board::kSdramSize; off += 4096) {
    if (!memcmp(now + off, m.sdram.data() + off, 4096)) continue;
    for (uint32_t k = off; k < off + 4096; k++) {
      uint32_t a = vb::Board::kSdramBase + k;
      FUZZ_CHECK(now[k] == m.sdram[k] || m.may_change(a), "a download wrote 0x%08x outside its buffer", a);
    }
  }
  return 0;
}
