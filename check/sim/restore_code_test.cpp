// A restore keeps the code the core translated where memory holds what it
// held, and translates again only what changed: restoring one snapshot
// again and again analyses no block anew, and code changed between the
// snapshot and the restore runs as the snapshot has it.
#include "sim/core/state.h"
#include "sim/harness/harness.h"

namespace vb {
namespace {

TEST(RestoreCode, RepeatedRestoresTranslateNothingAnewAndChangedCodeRunsAsSaved) {
  Harness h;
  h.start(fw_image("check/progs/debug.elf"));
  h.run_ms(1);
  Snapshot s = h.snapshot();
  uint32_t count = h.symbol("count");
  h.run_ms(1);
  h.restore(s);
  uint32_t c0 = h.read32(count);
  h.run_ms(1);
  uint32_t want = h.read32(count) - c0;
  ASSERT_GT(want, 100u);
  uint64_t blocks = 0;
  for (int i = 0; i < 20; i++) {
    h.restore(s);
    h.run_ms(1);
    EXPECT_EQ(h.read32(count) - c0, want) << i;
    if (i == 1) blocks = h.board().cpu.stats().blocks_decoded;
  }
  EXPECT_EQ(h.board().cpu.stats().blocks_decoded, blocks) << "a restore of the same memory analysed blocks again";
  // Main's "add r0, r0, #1" made "add r0, r0, #2" after the snapshot: the
  // board counts by two; restored, the saved instruction counts by one.
  uint32_t main = h.symbol("Main");
  uint32_t add = main + 8;
  ASSERT_EQ(h.read32(add), 0xe2800001u);
  h.write32(add, 0xe2800002u);
  uint32_t c1 = h.read32(count);
  h.run_ms(1);
  EXPECT_GT(h.read32(count) - c1, want + want / 2) << "the patched loop counts by two";
  h.restore(s);
  EXPECT_EQ(h.read32(add), 0xe2800001u);
  h.run_ms(1);
  EXPECT_EQ(h.read32(count) - c0, want) << "the restored loop runs the saved instruction";
}

// The core tells one execution of a block from the next by the cycle count
// at its entry.  A restore sets the count back, so the first block after it
// can start at the very count of a block run before it.  Two raw images
// that differ in one byte (the top byte of the word at 0x0c000040) run
// from the same board state: the second, after the first and a restore,
// must run exactly as on a board that never ran the first (it read the
// first one's last access as its own, an index beyond its own loads and
// stores: found by the image fuzz target).
TEST(RestoreCode, TheFirstBlockAfterARestoreStartsItsAccessesAfresh) {
  std::vector<uint8_t> a = {0x00,0x01,0x7f,0x45,0xff,0xff,0x04,0x04,0x04,0x04,0x04,0x04,0x04,0x04,0x04,0x04,0x04,0x04,0x04,0x04,0x04,0x04,0x04,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x0c,0x34,0x00,0x00,0x00,0x04,0x11,0x00,0x00,0x00,0x03,0x00,0x00,0x00,0x00,0x02,0x00,0x28,0x00,0x01,0x00,0x00,0x00,0x00,0x00,0x00,0x0c,0x45,0xff,0xff,0xea,0x00,0x00,0x00,0x00,0x06,0x00,0x00,0x00,0x00,0x00,0x00,0x0c,0x34,0x00,0x00,0x00,0x04,0x00,0x00,0x00,0x11,0x00,0x00,0x00,0x03,0x00,0x00,0x00,0x00,0x02,0x00,0xff,0xff,0xff,0xff,0x00,0x00,0x34,0x00,0x00,0x00,0x04,0x11,0x11,0x00,0x00,0x03,0x00}, b = a;
  b[0x43] = 0;
  BoardOptions o;
  o.echo_warnings = false;
  struct Outcome {
    RunResult r;
    std::string fault;
    uint64_t cycles;
    uint32_t pc, cpsr;
    std::vector<uint32_t> regs;
  };
  auto run = [](Board& board, const std::vector<uint8_t>& img) {
    board.load_bytes(img, "img.bin", true, Board::kSdramBase);
    board.boot();
    Outcome out{board.run_for(50 * kPsPerUs), board.fault(), board.clock.cycles, board.cpu.reg(15), board.cpu.cpsr(), {}};
    for (int n = 0; n < 15; n++) out.regs.push_back(board.cpu.reg(n));
    return out;
  };
  Board fresh(o);
  Outcome want = run(fresh, b);
  Board never_loaded(o), board(o);
  StateWriter w;
  Archive save(w);
  board.state(save);
  std::vector<uint8_t> made = w.bytes();
  run(board, a);
  board.copy_image_identity(never_loaded);
  StateReader r(made.data(), made.size());
  Archive load(r);
  board.state(load);
  Outcome got = run(board, b);
  EXPECT_EQ(got.r, want.r);
  EXPECT_EQ(got.fault, want.fault);
  EXPECT_EQ(got.cycles, want.cycles);
  EXPECT_EQ(got.pc, want.pc);
  EXPECT_EQ(got.cpsr, want.cpsr);
  EXPECT_EQ(got.regs, want.regs);
}

}  // namespace
}  // namespace vb
