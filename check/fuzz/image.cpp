// The image loader: the input is a file given to vboard as its image, an
// ELF (when it looks like one) or a raw binary at the start of SDRAM (the
// input's first byte chooses).  It is refused with a message or placed,
// booted and run for a little board time; nothing stops the process.
//
// Each input gets a board as it is when made, never loaded: one board,
// whose state as made is saved once and put back before each input (its
// image identity taken from a second board that is never loaded), instead
// of a board made and destroyed per input, which was nearly all of an
// input's time.  It is put back at the end of the input too, so that what
// the run allocated is freed within it (see fuzz::Input).
#include "check/fuzz/fuzz.h"

namespace {
struct Blank {
  static vb::BoardOptions quiet() {
    vb::BoardOptions o;
    o.echo_warnings = false;
    return o;
  }
  vb::Board never_loaded{quiet()};
  vb::Board b{quiet()};
  std::vector<uint8_t> made;   // b's state as made (Board::state)
  bool at_made = false;
  Blank() {
    b.bus.set_write_logging(false);
    vb::StateWriter w;
    vb::Archive a(w);
    b.state(a);
    made = w.bytes();
  }
  void put_back() {
    b.copy_image_identity(never_loaded);
    vb::StateReader r(made.data(), made.size());
    vb::Archive a(r);
    b.state(a);
    FUZZ_CHECK(r.at_end(), "the board's own state did not read back whole");
    b.log.clear();
    at_made = true;
  }
};
Blank& blank() {
  static Blank k;
  return k;
}
struct Input {
  Blank& k;
  explicit Input(Blank& k) : k(k) {
    if (!k.at_made) k.put_back();
    k.at_made = false;
  }
  ~Input() { k.put_back(); }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Blank& k = blank();
  Input input(k);
  vb::Board& b = k.b;
  bool raw = data[0] & 1;
  std::vector<uint8_t> bytes(data + 1, data + size);
  try {
    b.load_bytes(bytes, "fuzz.img", raw, vb::Board::kSdramBase);
  } catch (const std::runtime_error&) {
    return 0;
  }
  b.boot();
  b.run_for(50 * vb::kPsPerUs);
  return 0;
}
