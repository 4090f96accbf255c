// Snapshots into restore.
//  fuzz_snapshot_file: the input is a whole snapshot file (magic, version,
//    CRC, body length, sections): the reader's framing.
//  fuzz_snapshot_edit (FUZZ_EDIT): the input is a list of edits (offset,
//    length, bytes) to the body of a snapshot of the booted board itself,
//    whose CRC is then made right: mutated values reach every model.
// A refused snapshot leaves the board as it was; an accepted one runs on.
#include <cstring>

#include "check/fuzz/fuzz.h"

namespace {
fuzz::Booted& board() {
  static fuzz::Booted b("tests/Trialix.elf", 1500);
  return b;
}
constexpr size_t kHead = vb::StateFile::kHeader;   // magic, version, CRC-32, body length
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Booted& b = board();
  fuzz::Input input(b);
  vb::Snapshot s;
#ifdef FUZZ_EDIT
  s.file = b.snap.file;
  size_t body = s.file.size() - kHead;
  for (size_t i = 0; i + 4 <= size;) {
    uint32_t off = data[i] | data[i + 1] << 8 | data[i + 2] << 16;   // up to 16 MB into the body
    size_t len = data[i + 3] & 15;
    i += 4;
    for (size_t k = 0; k < len && i < size; k++, i++)
      if (body) s.file[kHead + (off + k) % body] = data[i];
  }
  uint32_t crc = vb::crc32(s.file.data() + kHead, body);
  for (int i = 0; i < 4; i++) s.file[12 + i] = (uint8_t)(crc >> (8 * i));
#else
  s.file.assign(data, data + size);
#endif
  uint64_t cycles = b.h.cycles();
  try {
    b.h.restore(s);
  } catch (const vb::StateError&) {
    FUZZ_CHECK(b.h.cycles() == cycles, "a refused snapshot changed the board");
    return 0;
  }
  // Accepted: it runs on (a fault is the board's to report, not a crash).
  b.h.board().run_for(2 * vb::kPsPerMs);
  return 0;
}
