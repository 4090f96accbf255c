// A restore keeps the code the core translated where memory holds what it
// held, and translates again only what changed: restoring one snapshot
// again and again analyses no block anew, and code changed between the
// snapshot and the restore runs as the snapshot has it.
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

}  // namespace
}  // namespace vb
