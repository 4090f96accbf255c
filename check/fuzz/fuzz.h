// What the fuzz targets share: boards booted once per process and kept as
// snapshots (each input starts from one), the ranges of an image that hold
// code and constants (they must never change), and the check that stops a
// target on a broken invariant (abort: libFuzzer keeps the input).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "sim/core/file.h"
#include "sim/core/state.h"
#include "sim/harness/harness.h"

namespace fuzz {

// A broken invariant: said, then abort() (a crash to libFuzzer).
#define FUZZ_CHECK(cond, ...)                                    \
  do {                                                           \
    if (!(cond)) {                                               \
      fprintf(stderr, "invariant broken: %s: ", #cond);          \
      fprintf(stderr, __VA_ARGS__);                              \
      fprintf(stderr, "\n");                                     \
      abort();                                                   \
    }                                                            \
  } while (0)

// The ELF's allocated sections that are not writable (.text, .rodata, the
// vectors): [begin, end) at their load addresses.
inline std::vector<std::pair<uint32_t, uint32_t>> constant_ranges(const std::string& elf_path) {
  std::vector<uint8_t> f = vb::read_file(elf_path, 64u << 20);
  auto u32 = [&](size_t at) -> uint32_t {
    return at + 4 <= f.size() ? f[at] | f[at + 1] << 8 | f[at + 2] << 16 | (uint32_t)f[at + 3] << 24 : 0;
  };
  auto u16 = [&](size_t at) -> uint32_t { return at + 2 <= f.size() ? f[at] | f[at + 1] << 8 : 0; };
  std::vector<std::pair<uint32_t, uint32_t>> out;
  uint32_t shoff = u32(0x20), shentsize = u16(0x2e), shnum = u16(0x30);
  for (uint32_t i = 0; i < shnum; i++) {
    size_t sh = shoff + (size_t)i * shentsize;
    uint32_t type = u32(sh + 4), flags = u32(sh + 8), addr = u32(sh + 12), size = u32(sh + 20);
    constexpr uint32_t kAlloc = 2, kWrite = 1, kProgbits = 1;
    if (type == kProgbits && (flags & kAlloc) && !(flags & kWrite) && size) out.push_back({addr, addr + size});
  }
  return out;
}

// A CRC of those ranges as the board's memory holds them now.
inline uint32_t constants_crc(vb::Harness& h, const std::vector<std::pair<uint32_t, uint32_t>>& ranges) {
  std::vector<uint8_t> all;
  for (auto& r : ranges) {
    std::vector<uint8_t> b = h.read_block(r.first, r.second - r.first);
    all.insert(all.end(), b.begin(), b.end());
  }
  return vb::crc32(all.data(), all.size());
}

// An image booted once and snapshot after `boot_ms` of board time.
struct Booted {
  vb::Harness h;
  vb::Snapshot snap;
  std::string elf;
  std::vector<std::pair<uint32_t, uint32_t>> constants;
  uint32_t crc = 0;
  static vb::BoardOptions quiet(vb::BoardOptions o) {
    o.echo_warnings = false;
    return o;
  }
  Booted(const std::string& image, double boot_ms, vb::BoardOptions opts = {}) : h(quiet(opts)) {
    h.board().bus.set_write_logging(false);
    elf = vb::fw_image(image);
    h.start(elf);
    h.run_ms(boot_ms);
    snap = h.snapshot();
    constants = constant_ranges(elf);
    crc = constants_crc(h, constants);
  }
  // Back to the snapshot, with an empty run log.
  void restore() {
    h.restore(snap);
    h.board().log.clear();
    at_snapshot = true;
  }
  bool at_snapshot = false;   // restored, and nothing ran since
  void check_constants(const char* what) {
    FUZZ_CHECK(constants_crc(h, constants) == crc, "%s: the code or constants of %s changed", what, elf.c_str());
  }
};

// One input on a booted board: it starts from the snapshot and the board
// is put back to the snapshot when it ends.  The restore at the end gives
// back, within the input, what running the board allocated (events armed,
// bytes queued at the cable ends, blocks translated anew): libFuzzer takes
// an input that ends with more allocations than frees for a possible leak
// and runs it twice more with a LeakSanitizer scan of the whole heap,
// which cost most of each input's time.  The board starts each input just
// after a restore of the same snapshot either way (the first input
// restores it at its start), so what an input does never depends on the
// inputs before it.
class Input {
 public:
  explicit Input(Booted& b) : b_(b) {
    if (!b_.at_snapshot) b_.restore();
    b_.at_snapshot = false;
  }
  ~Input() { b_.restore(); }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

 private:
  Booted& b_;
};


}  // namespace fuzz
