// Menu entry 1 (Cache): March C- over the cache's own memory, fault-free
// in each reading of the tag and LRU words' missing bits, and with cells
// made faulty: a stuck data bit (in both phases for set 2), stuck tag and
// LRU bits inside and outside their entries' widths, a coupling fault.
#include <string>
#include <vector>

#include "trialix_fixture.h"

namespace trialix {
namespace {

const char* kCacheText =
    "Cache(Internal RAM) Cell Test by March C-\r\n"
    "Set0 is tested!\r\n"
    "Set1 is tested!\r\n"
    "Set2 is tested!\r\n"
    "Set3 is tested!\r\n"
    "TagRAM0 is tested!\r\n"
    "TagRAM1 is tested!\r\n"
    "TagRAM2 is tested!\r\n"
    "TagRAM3 is tested!\r\n"
    "LRU is tested!\r\n"
    "4KB internal SRAM test.\r\n"
    "Set2 is tested at 4KB!\r\n"
    "Set3 is tested at 4KB!\r\n";

struct CacheTest : Booted {
  vb::CacheMemory& cache() { return h.board().chip.cache; }
  // Test_Cache called by symbol: its result, and what it printed.
  uint32_t run(std::string* text) {
    h.take_console();
    uint32_t r = h.call("Test_Cache", {}, 5000);
    h.run_ms(0.2);   // the last character's frame
    *text = h.take_console();
    return r;
  }
  // The lines of `text` that start with `prefix`.
  static std::vector<std::string> lines(const std::string& text, const std::string& prefix) {
    std::vector<std::string> v;
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find("\r\n", at);
      if (end == std::string::npos) end = text.size();
      std::string l = text.substr(at, end - at);
      if (l.compare(0, prefix.size(), prefix) == 0) v.push_back(l);
      at = end + 2;
    }
    return v;
  }
};

TEST_F(CacheTest, FromTheMenuAFaultFreeRunPrintsItsThirteenLines) {
  ASSERT_TRUE(select("1"));
  EXPECT_EQ(shown, std::string("1\r\n\r\n") + kCacheText + menu_text());
  EXPECT_EQ(values(h.writes(), rSYSCFG), (std::vector<uint32_t>{0x8, 0xa, 0xe})) << "the mode it found comes back";
  EXPECT_TRUE(h.unhandled().empty()) << "each phase touches only what its cache mode leaves reachable";
}

// Bits outside a tag or LRU entry read back as the manual does not say:
// the test compares only the entry's bits, whatever they read.
TEST_F(CacheTest, ReturnsOneInEveryReadingOfTheMissingBits) {
  using U = vb::CacheMemory::UnusedBits;
  for (U u : {U::Zeros, U::Ones, U::Noise}) {
    cache().set_unused_bits(u);
    std::string text;
    EXPECT_EQ(run(&text), 1u) << (int)u;
    EXPECT_EQ(text, kCacheText) << (int)u;
  }
}

// A data bit stuck at 1: an element that expects 0 there reports it (the
// pattern's bit clear: the up and down elements that expect P, and the
// final read; set: the two that expect ~P).  Set 2 is marched twice.
TEST_F(CacheTest, StuckDataBitYieldsError1AndError0Lines) {
  cache().stick(0x10001014, 3, true);
  std::string e;
  auto err1 = [&](uint32_t rp, uint32_t wp) {
    char b[64];
    snprintf(b, sizeof b, "ERROR1:A=10001014,RP=%x,WP=%x \r\n", rp, wp);
    e += b;
    e += b;
  };
  err1(0x8, 0x0);                      // pattern 0: bit 3 clear
  e += "ERROR0:10001014\r\n";
  err1(0xf0f0f0f8, 0xf0f0f0f0);        // 0x0f0f0f0f: bit 3 set
  err1(0x3333333b, 0x33333333);
  e += "ERROR0:10001014\r\n";
  err1(0x5555555d, 0x55555555);
  e += "ERROR0:10001014\r\n";
  err1(0x5555555d, 0x55555555);        // 0xaaaaaaaa: bit 3 set, ~P has it clear
  std::string text;
  EXPECT_EQ(run(&text), 0u);
  std::string want = kCacheText;
  // Before "Set2 is tested!" and before "Set2 is tested at 4KB!".
  want.insert(want.find("Set2 is tested at 4KB!"), e);
  want.insert(want.find("Set2 is tested!"), e);
  EXPECT_EQ(text, want);
  EXPECT_EQ(h.read32(h.symbol("marchError")), 1u);
}

TEST_F(CacheTest, TagAndLruBitsReportOnlyInsideTheirEntries) {
  const struct { uint32_t addr; int bit; bool value, reports; } cases[] = {
      {0x10002810, 16, true, true},     // tag RAM 1, the tag's top bit
      {0x10002810, 17, true, false},    // above the 17-bit tag
      {0x10003ff0, 0, false, true},     // tag RAM 3, its last entry
      {0x10004100, 3, true, true},      // LRU, its top bit
      {0x10004100, 4, true, false},     // above the 4-bit LRU entry
  };
  for (auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.addr << " bit " << std::dec << c.bit << " stuck at " << c.value);
    cache().clear_faults();
    cache().stick(c.addr, c.bit, c.value);
    std::string text;
    EXPECT_EQ(run(&text), c.reports ? 0u : 1u);
    if (!c.reports) {
      EXPECT_EQ(text, kCacheText);
      continue;
    }
    auto errors = lines(text, "ERROR");
    ASSERT_FALSE(errors.empty());
    char a[16];
    snprintf(a, sizeof a, "%x", c.addr);
    for (const auto& l : errors) EXPECT_NE(l.find(a), std::string::npos) << l;
    // Each mismatch of an element also names the cell the element started at.
    for (const auto& l : lines(text, "ERROR1")) EXPECT_NE(l.find(" pt2="), std::string::npos) << l;
  }
}

// An idempotent coupling fault: a rising transition of one cell sets
// another.  March C- finds it in the element that reads the victim after
// the aggressor was written.
TEST_F(CacheTest, CouplingFaultIsFound) {
  using E = vb::CacheMemory::Effect;
  cache().couple({0x10000040, 5, true, 0x10000044, 5, E::Set});
  std::string text;
  EXPECT_EQ(run(&text), 0u);
  auto errors = lines(text, "ERROR");
  ASSERT_FALSE(errors.empty());
  for (const auto& l : errors) EXPECT_NE(l.find("10000044"), std::string::npos) << l;
  EXPECT_LT(text.find("ERROR"), text.find("Set0 is tested!")) << "in set 0";
}

TEST_F(CacheTest, FlushCacheClearsEveryTagAndLruEntry) {
  for (uint32_t a = 0x10002000; a < 0x10004800; a += 16) h.write32(a, 0xf);
  h.write32(0x10001ffc, 0x1234);
  h.clear_writes();
  h.call("FlushCache");
  for (uint32_t a = 0x10002000; a < 0x10004800; a += 16) ASSERT_EQ(h.read32(a), 0u) << std::hex << a;
  EXPECT_EQ(h.read32(0x10001ffc), 0x1234u) << "the data sets are left alone";
  EXPECT_EQ(values(h.writes(), rSYSCFG), (std::vector<uint32_t>{0x8, 0xe}));
  EXPECT_TRUE(h.unhandled().empty());
}

}  // namespace
}  // namespace trialix
