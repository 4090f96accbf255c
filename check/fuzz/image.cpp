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
#include <memory>

#include "check/fuzz/fuzz.h"

namespace {
struct Blank {
  static vb::BoardOptions quiet() {
    vb::BoardOptions o;
    o.echo_warnings = false;
    return o;
  }
  // A board made anew after this many inputs: the code the engine has
  // translated (at every address some image ran, kept across restores
  // where memory is as made) would otherwise grow towards the size of its
  // code buffer.
  static constexpr int kInputsPerBoard = 1000;
  vb::Board never_loaded{quiet()};
  std::unique_ptr<vb::Board> board;
  std::vector<uint8_t> made;   // the board's state as made (Board::state)
  bool at_made = false;
  int inputs = 0;
  Blank() { make(); }
  void make() {
    board.reset();
    board = std::make_unique<vb::Board>(quiet());
    board->bus.set_write_logging(false);
    vb::StateWriter w;
    vb::Archive a(w);
    board->state(a);
    made = w.bytes();
    inputs = 0;
  }
  void put_back() {
    vb::Board& b = *board;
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
    if (k.inputs++ == Blank::kInputsPerBoard) {
      k.make();
      k.at_made = false;
    }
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
  vb::Board& b = *k.board;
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
