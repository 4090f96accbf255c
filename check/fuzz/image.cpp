// The image loader: the input is a file given to vboard as its image, an
// ELF (when it looks like one) or a raw binary at the start of SDRAM (the
// input's first byte chooses).  It is refused with a message or placed,
// booted and run for a little board time; nothing stops the process.
#include "check/fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vb::BoardOptions opts = [] {
    vb::BoardOptions o;
    o.echo_warnings = false;
    return o;
  }();
  if (size == 0) return 0;
  bool raw = data[0] & 1;
  std::vector<uint8_t> bytes(data + 1, data + size);
  vb::Board b(opts);
  b.bus.set_write_logging(false);
  try {
    b.load_bytes(bytes, "fuzz.img", raw, vb::Board::kSdramBase);
  } catch (const std::runtime_error&) {
    return 0;
  }
  b.boot();
  b.run_for(50 * vb::kPsPerUs);
  return 0;
}
