// The memory map: unhandled accesses are reported once per address with
// the PC, unpopulated banks read as open bus, and the chip header's
// register names sit where the models' register tables put them.
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest-spi.h>

#include "prog_fixture.h"
#include "sim/core/regblock.h"

using namespace vb;

namespace {

struct BusProg : CpuProgram {};

TEST_F(BusProg, BootTouchesOnlyModelledRegisters) { EXPECT_TRUE(h.unhandled().empty()); }

TEST_F(BusProg, UnhandledAccessesAreReportedOnceWithThePc) {
  const struct { uint32_t addr; bool write; } cases[] = {
      {0x01d2005c, false},  // past the last port register
      {0x01d14000, true},   // a block without a model (SIO)
      {0x04000000, false},  // bank 2: nothing fitted
      {0x0c900000, false},  // beyond the 8 MB of SDRAM
  };
  for (auto& c : cases) {
    size_t before = h.unhandled().size();
    uint32_t v = 0;
    if (c.write) h.call("poke", {c.addr, 1});
    else v = h.call("peek", {c.addr});
    if (c.write) h.call("poke", {c.addr, 2});
    else h.call("peek", {c.addr});
    ASSERT_EQ(h.unhandled().size(), before + 1) << std::hex << c.addr;
    const Unhandled& u = h.unhandled().back();
    EXPECT_EQ(u.addr, c.addr);
    EXPECT_EQ(u.write, c.write);
    EXPECT_EQ(u.pc, h.symbol(c.write ? "poke" : "peek"));
    if (!c.write) EXPECT_EQ(v, 0xffffffffu);
  }
  EXPECT_EQ(h.log().size(), 4u) << ::testing::PrintToString(h.log());
}

TEST_F(BusProg, WritesAreLoggedInOrder) {
  h.clear_writes();
  h.call("poke", {rPDATC, 0x2});
  h.call("poke", {rPCONC, 0x54});
  h.call("pokeb", {rUTXH0, 'x'});
  ASSERT_EQ(h.writes().size(), 3u);
  EXPECT_EQ(h.writes()[0].addr, (uint32_t)rPDATC);
  EXPECT_EQ(h.writes()[1].value, 0x54u);
  EXPECT_EQ(h.writes()[2].size, 1u);
  EXPECT_LT(h.writes()[0].cycle, h.writes()[1].cycle);
}

// A read observer sees the CPU's register reads with the values they gave,
// an unanswered one with the open-bus value.
TEST_F(BusProg, ReadsReachTheObserverWithTheirValues) {
  struct Seen { uint32_t addr; unsigned size; uint32_t value; };
  std::vector<Seen> seen;
  h.board().bus.on_read = [&](uint32_t a, unsigned size, uint32_t v) { seen.push_back({a, size, v}); };
  h.call("poke", {rPDATC, 0x6});
  h.call("peek", {rPDATC});
  h.call("peekb", {0x04000000});   // bank 2: nothing fitted
  h.board().bus.on_read = nullptr;
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].addr, (uint32_t)rPDATC);
  EXPECT_EQ(seen[0].size, 4u);
  EXPECT_EQ(seen[0].value, 0x6u);
  EXPECT_EQ(seen[1].addr, 0x04000000u);
  EXPECT_EQ(seen[1].value, 0xffu);
}

TEST_F(BusProg, WriteToTheBootFlashStopsTheCpuWithAReason) {
  EXPECT_NONFATAL_FAILURE(h.call("poke", {0x100, 0}), "read-only memory (the boot flash) at 0x00000100");
}

// Every register name of the chip header that falls in a modelled block is
// one of that block's rows, at the same address and width; every row of a
// model is in the header.
TEST(RegisterMap, ChipHeaderMatchesTheModels) {
  std::ifstream f(std::string(SRC_DIR) + "/chip/s3c44b0x.h");
  ASSERT_TRUE(f);
  std::stringstream ss;
  ss << f.rdbuf();
  std::string text = ss.str();
  std::regex def(R"(#define\s+(r\w+)\s+REG(8|16|32)\((0x[0-9a-fA-F]+)\))");
  std::map<std::string, std::pair<uint32_t, unsigned>> header;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), def); it != std::sregex_iterator(); ++it)
    header[(*it)[1]] = {(uint32_t)std::stoul((*it)[3], nullptr, 16), (unsigned)std::stoul((*it)[2])};
  ASSERT_GT(header.size(), 170u);

  Board b;
  size_t checked = 0;
  for (auto& a : b.bus.attached()) {
    auto* rb = dynamic_cast<RegisterBlock*>(a.d);
    if (!rb) continue;
    for (const Reg& r : rb->regs()) {
      auto it = header.find(r.name);
      ASSERT_NE(it, header.end()) << r.name << " of " << rb->name() << " is not in the chip header";
      EXPECT_EQ(it->second.first, a.base + r.off) << r.name;
      EXPECT_EQ(it->second.second, r.width) << r.name;
      checked++;
    }
    for (auto& [name, aw] : header) {
      if (aw.first >= a.base && aw.first < a.base + a.size) {
        bool found = false;
        for (const Reg& r : rb->regs()) found |= r.name == name;
        EXPECT_TRUE(found) << name << " lies in " << rb->name() << " but the model has no such row";
      }
    }
  }
  EXPECT_GT(checked, 60u);
}

}  // namespace

namespace {

// The DMA blocks keep their registers; a transfer that would start is
// reported, since no data moves in this model.
// Both DMA blocks answer at their registers; their transfers have model
// tests of their own (zdma_test, bdma_test).
TEST_F(BusProg, DmaRegistersAreKept) {
  h.call("poke", {rBDIDES0, 0x40000000});
  h.call("poke", {rZDISRC1, 0x5c100000});
  EXPECT_EQ(h.call("peek", {rBDIDES0}), 0x40000000u);
  EXPECT_EQ(h.call("peek", {rZDCSRC1}), 0x0c100000u);
  EXPECT_TRUE(h.unhandled().empty());
}

}  // namespace

// The USB controller on bank 1 has one byte lane: it is told the bank's
// width when rBWSCON changes, and reports accesses while it is not 8 bits.
TEST_F(BusProg, UsbControllerFollowsTheBankWidthWrittenToBwscon) {
  auto warned = [&] {
    for (auto& l : h.log())
      if (l.find("bank 1 is not 8 bits wide") != std::string::npos) return true;
    return false;
  };
  poke(rBWSCON, 0x0);          // DW1 = 00: 8 bits
  h.call("pokeb", {0x02000001, 0xfd});
  EXPECT_FALSE(warned());
  poke(rBWSCON, 0x1 << 4);     // DW1 = 01: 16 bits
  h.call("pokeb", {0x02000001, 0xfd});
  EXPECT_TRUE(warned());
}
