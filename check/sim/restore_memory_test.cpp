// A restore puts every byte of the memories back as the snapshot holds
// them: pages the snapshot carries, pages it leaves out as the fill
// (SDRAM's zeros, the flash's erased 0xff), both written since; and the
// reading of a memory's pages: a page listed twice is its last copy, a bad
// list is refused before any page is used.
#include "sim/core/state.h"
#include "sim/harness/harness.h"

namespace vb {
namespace {

TEST(RestoreMemory, EveryPageWrittenSinceTheSnapshotIsPutBack) {
  Harness h;
  h.start(fw_image("check/progs/debug.elf"));
  h.run_ms(1);
  Snapshot s = h.snapshot();
  std::vector<uint8_t> sdram = h.read_block(Board::kSdramBase, Board::kSdramSize);
  std::vector<uint8_t> flash = h.read_block(Board::kFlashBase, Board::kFlashSize);
  h.run_ms(1);
  // Where the snapshot holds a page (the image's), where it holds none
  // (zeros, the erased flash), the first and the last word of a memory.
  Board& b = h.board();
  const uint32_t addrs[] = {Board::kSdramBase,
                            h.symbol("count"),
                            Board::kSdramBase + 0x400000,
                            Board::kSdramBase + Board::kSdramSize - 4,
                            Board::kFlashBase + 0x100000,
                            Board::kFlashBase + Board::kFlashSize - 4};
  for (uint32_t a : addrs) {
    uint8_t* p = b.host_ptr(a, 4);
    ASSERT_NE(p, nullptr) << std::hex << a;
    for (int k = 0; k < 4; k++) p[k] ^= 0x5a;
  }
  h.restore(s);
  EXPECT_TRUE(h.read_block(Board::kSdramBase, Board::kSdramSize) == sdram) << "SDRAM differs after the restore";
  EXPECT_TRUE(h.read_block(Board::kFlashBase, Board::kFlashSize) == flash) << "the flash differs after the restore";
}

// A memory section as io_memory writes it: the size, the count of pages,
// each page's index and bytes.
std::vector<uint8_t> memory_body(uint64_t size, const std::vector<std::pair<uint32_t, uint8_t>>& pages,
                                 size_t page_len = 4096) {
  StateWriter w;
  w.put_le(size, 8);
  w.put_le(pages.size(), 8);
  for (auto& [i, v] : pages) {
    w.put_le(i, 4);
    std::vector<uint8_t> bytes(page_len, v);
    w.put(bytes.data(), bytes.size());
  }
  return w.bytes();
}

TEST(RestoreMemory, PagesAreReadInPlaceTheLastCopyOfAPageCountsAndABadListIsRefused) {
  constexpr size_t kSize = 4 * 4096;
  std::vector<uint8_t> body = memory_body(kSize, {{2, 0x11}, {0, 0x22}, {2, 0x33}});
  {
    StateReader r(body.data(), body.size());
    Archive a(r);
    std::vector<const uint8_t*> pages;
    a.memory_pages(kSize, pages);
    ASSERT_EQ(pages.size(), 4u);
    EXPECT_EQ(pages[1], nullptr);
    EXPECT_EQ(pages[3], nullptr);
    ASSERT_NE(pages[0], nullptr);
    ASSERT_NE(pages[2], nullptr);
    EXPECT_EQ(pages[0][0], 0x22);
    EXPECT_EQ(pages[2][4095], 0x33) << "a page listed twice is its last copy";
    EXPECT_TRUE(pages[0] >= body.data() && pages[0] + 4096 <= body.data() + body.size()) << "not in the body";
    EXPECT_TRUE(r.at_end());
  }
  {
    // io_memory restores the same: the fill where no page is listed.
    StateReader r(body.data(), body.size());
    Archive a(r);
    std::vector<uint8_t> mem(kSize, 0x77);
    a.io_memory(mem.data(), mem.size(), 0xff);
    EXPECT_EQ(mem[0], 0x22);
    EXPECT_EQ(mem[4096], 0xff);
    EXPECT_EQ(mem[2 * 4096], 0x33);
    EXPECT_EQ(mem[kSize - 1], 0xff);
  }
  const struct { const char* what; std::vector<uint8_t> body; const char* says; } bad[] = {
      {"another size", memory_body(kSize + 4096, {}), "bytes of memory where the board has"},
      {"more pages than the memory", memory_body(kSize, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {0, 1}}), "pages of memory"},
      {"a page beyond the memory", memory_body(kSize, {{4, 1}}), "beyond the board's"},
      {"a page cut short", memory_body(kSize, {{1, 1}}, 100), "truncated"},
  };
  for (auto& c : bad) {
    StateReader r(c.body.data(), c.body.size());
    Archive a(r);
    std::vector<uint8_t> mem(kSize, 0x77);
    try {
      a.io_memory(mem.data(), mem.size(), 0);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const StateError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.what << ": " << e.what();
    }
    EXPECT_EQ(mem, std::vector<uint8_t>(kSize, 0x77)) << c.what << ": the memory was touched";
  }
}

TEST(RestoreMemory, ARunLogClearedKeepsLinesAgainPastItsCap) {
  RunLog log;
  log.set_echo_warnings(false);
  for (size_t i = 0; i < RunLog::kMaxLines + 5; i++) log.note(0, "x");
  ASSERT_EQ(log.lines().size(), RunLog::kMaxLines + 1);   // and the line that says it is full
  log.clear();
  EXPECT_TRUE(log.lines().empty());
  log.note(0, "after");
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("after"), std::string::npos);
}

}  // namespace
}  // namespace vb
