// The cache's own memory through the CPU: what each cache mode leaves
// reachable, the widths of data, tag and LRU entries and the readings of
// the bits that do not exist, and the injected cell faults.
#include <vector>

#include "prog_fixture.h"

using namespace vb;

namespace {

constexpr uint32_t kSet0 = 0x10000000, kSet2 = 0x10001000, kSet3 = 0x10001800, kTag0 = 0x10002000,
                   kTag3 = 0x10003800, kLru = 0x10004000;

struct CacheProg : CpuProgram {
  CacheMemory& cache() { return h.board().chip.cache; }
  bool logged(const std::string& text) {
    for (auto& l : h.log())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

TEST_F(CacheProg, CacheOffReachesDataTagAndLruEntriesAtTheirWidths) {
  poke(rSYSCFG, 0x8);
  const struct { uint32_t addr, written, read; } cases[] = {
      {kSet0, 0xdeadbeef, 0xdeadbeef},        {kSet0 + 0x7fc, 0x12345678, 0x12345678},
      {kSet3 + 0x7fc, 0xffffffff, 0xffffffff}, {kTag0, 0xffffffff, 0x1ffff},        // tag: 17 bits
      {kTag0 + 16 * 127, 0xffff5555, 0x15555}, {kTag3 + 0x7f0, 0x00ff00ff, 0x100ff},
      {kLru, 0xffffffff, 0xf},                 {kLru + 0x7f0, 0x5a, 0xa},             // LRU: 4 bits
  };
  for (auto& c : cases) {
    poke(c.addr, c.written);
    EXPECT_EQ(peek(c.addr), c.read) << std::hex << c.addr;
  }
  // Bytes and half-words of the data sets, as internal SRAM.
  poke(kSet2 + 4, 0x11223344);
  pokeb(kSet2 + 5, 0xa5);
  EXPECT_EQ(peek(kSet2 + 4), 0x1122a544u);
  EXPECT_EQ(peekb(kSet2 + 6), 0x22u);
  EXPECT_TRUE(h.unhandled().empty());
}

TEST_F(CacheProg, EachCacheModeLeavesItsPartReachable) {
  // Each address once: the bus reports an address the first time only.
  const struct { uint32_t syscfg; uint32_t addr; bool reachable; } cases[] = {
      {0x8, kSet0, true},   {0x8, kLru, true},   {0x0, kTag0, true},
      {0xa, kSet0, false},  {0xa, kSet0 + 0xffc, false}, {0xa, kSet2, true}, {0xa, kSet3 + 0x7fc, true},
      {0xa, kTag0, false},  {0xa, kLru, false},
      {0xe, kSet0 + 0x10, false}, {0xe, kSet2 + 0x10, false}, {0xe, kTag3 + 0x10, false},
      {0xc, kSet2 + 0x20, false},   // the reserved mode
  };
  for (auto& c : cases) {
    boot();
    size_t before = h.unhandled().size();
    poke(rSYSCFG, c.syscfg);
    poke(c.addr, 0x5);
    uint32_t v = peek(c.addr);
    SCOPED_TRACE(::testing::Message() << "rSYSCFG 0x" << std::hex << c.syscfg << ", 0x" << c.addr);
    if (c.reachable) {
      EXPECT_EQ(v, 0x5u);
      EXPECT_EQ(h.unhandled().size(), before);
    } else {
      EXPECT_EQ(v, 0xffffffffu) << "nothing answers";
      ASSERT_EQ(h.unhandled().size(), before + 2);   // the write and the read
      EXPECT_EQ(h.unhandled()[before].addr, c.addr);
      EXPECT_TRUE(logged("is not memory in cache mode"));
    }
  }
}

TEST_F(CacheProg, MemoryKeepsItsContentsAcrossModeChanges) {
  poke(rSYSCFG, 0x8);
  poke(kSet0 + 8, 0x11);
  poke(kSet2 + 8, 0x22);
  poke(rSYSCFG, 0xe);
  poke(rSYSCFG, 0xa);
  EXPECT_EQ(peek(kSet2 + 8), 0x22u);
  poke(rSYSCFG, 0x8);
  EXPECT_EQ(peek(kSet0 + 8), 0x11u) << "the model fills no lines";
}

TEST_F(CacheProg, WordsBetweenTagEntriesAnswerNothing) {
  poke(rSYSCFG, 0x8);
  for (uint32_t a : {kTag0 + 4, kTag0 + 12, kLru + 8}) {
    EXPECT_EQ(peek(a), 0xffffffffu) << std::hex << a;
  }
  EXPECT_EQ(h.unhandled().size(), 3u);
  EXPECT_TRUE(logged("between two entries"));
}

// What a tag or LRU word's missing bits read back as is not stated by the
// manual: each reading keeps the entry's own bits as written.
TEST_F(CacheProg, MissingTagBitsReadAsTheChosenReading) {
  poke(rSYSCFG, 0x8);
  poke(kTag0 + 16, 0x0000aaaa);
  poke(kLru + 16, 0x5);
  cache().set_unused_bits(CacheMemory::UnusedBits::Zeros);
  EXPECT_EQ(peek(kTag0 + 16), 0x0000aaaau);
  cache().set_unused_bits(CacheMemory::UnusedBits::Ones);
  EXPECT_EQ(peek(kTag0 + 16), 0xfffeaaaau);
  EXPECT_EQ(peek(kLru + 16), 0xfffffff5u);
  cache().set_unused_bits(CacheMemory::UnusedBits::Noise);
  std::vector<uint32_t> seen;
  for (int i = 0; i < 4; i++) seen.push_back(peek(kTag0 + 16));
  for (uint32_t v : seen) EXPECT_EQ(v & 0x1ffff, 0xaaaau);
  EXPECT_NE(seen[0], seen[1]);
  EXPECT_NE(seen[1] & ~0x1ffffu, seen[2] & ~0x1ffffu);
}

TEST_F(CacheProg, StuckBitReadsItsValueWhateverIsWritten) {
  poke(rSYSCFG, 0x8);
  cache().stick(kSet2 + 0x40, 7, true);
  cache().stick(kTag0 + 0x20, 16, false);
  const struct { uint32_t addr, written, read; } cases[] = {
      {kSet2 + 0x40, 0x0, 0x80},          {kSet2 + 0x40, 0xffffffff, 0xffffffff},
      {kSet2 + 0x44, 0x0, 0x0},           // the next word is sound
      {kTag0 + 0x20, 0x1ffff, 0x0ffff},   {kTag0 + 0x20, 0x0, 0x0},
  };
  for (auto& c : cases) {
    poke(c.addr, c.written);
    EXPECT_EQ(peek(c.addr), c.read) << std::hex << c.addr << " <- " << c.written;
  }
  cache().clear_faults();
  poke(kSet2 + 0x40, 0);
  EXPECT_EQ(peek(kSet2 + 0x40), 0u);
}

TEST_F(CacheProg, CouplingActsOnTheAggressorsTransitionOnly) {
  poke(rSYSCFG, 0x8);
  using E = CacheMemory::Effect;
  // Bit 0 of set 1's word 3 rising sets bit 4 of set 1's word 9; bit 2
  // falling flips bit 2 of the same word.
  cache().couple({kSet0 + 0x80c, 0, true, kSet0 + 0x824, 4, E::Set});
  cache().couple({kSet0 + 0x80c, 2, false, kSet0 + 0x80c, 3, E::Flip});
  poke(kSet0 + 0x80c, 0);
  poke(kSet0 + 0x824, 0);
  poke(kSet0 + 0x80c, 0);          // no transition
  EXPECT_EQ(peek(kSet0 + 0x824), 0u);
  poke(kSet0 + 0x80c, 1);          // rising
  EXPECT_EQ(peek(kSet0 + 0x824), 0x10u);
  poke(kSet0 + 0x824, 0);
  poke(kSet0 + 0x80c, 0);          // falling: not this coupling's transition
  EXPECT_EQ(peek(kSet0 + 0x824), 0u);
  poke(kSet0 + 0x80c, 4);
  poke(kSet0 + 0x80c, 0);          // bit 2 falls: bit 3 of the word flips
  EXPECT_EQ(peek(kSet0 + 0x80c), 8u);
}

}  // namespace
