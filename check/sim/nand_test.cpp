// The NAND flash on bank 7 of the sound board through its latches (data at
// 0x0e000000, commands at +2, address bytes at +4), chip enable on PC9 and
// ready/busy on PC8: read ID, status, page program and read back (all
// three read pointers, reading on into the next page), erase, busy times,
// and what the chip ignores.
#include "chip_addresses.h"
#include "sim/harness/harness.h"

using namespace vb;

namespace {

constexpr uint32_t kDat = 0x0e000000, kCle = 0x0e000002, kAle = 0x0e000004;

struct Nand : ::testing::Test {
  Harness h{[] {
    BoardOptions o;
    o.wiring = "sound";
    return o;
  }()};
  Board& b = h.board();

  void SetUp() override {
    h.start(fw_image("check/progs/cpu.elf"));
    h.run_ms(0.01);
    wr32(rBWSCON, 0x01001102);   // bank 7 8 bits wide, as the monitor sets it
    wr32(rPCONC, 1u << 18);      // PC9 an output (chip enable), PC8 an input (ready/busy)
    select(true);
  }
  void wr32(uint32_t a, uint32_t v) { b.bus.mmio_write(a, 4, v); }
  void select(bool on) { wr32(rPDATC, on ? 0 : 1u << 9); }
  void cmd(uint8_t c) { b.bus.mmio_write(kCle, 1, c); }
  void addr(uint8_t a) { b.bus.mmio_write(kAle, 1, a); }
  void put(uint8_t d) { b.bus.mmio_write(kDat, 1, d); }
  uint8_t get() { return (uint8_t)b.bus.mmio_read(kDat, 1); }
  bool ready() { return b.bus.mmio_read(rPDATC, 4) & (1u << 8); }
  void wait_ready() {
    for (int i = 0; i < 1000 && !ready(); i++) h.run_ms(0.01);
    ASSERT_TRUE(ready());
  }
  // Read pointer command, column, page.
  void start_read(uint8_t c, uint8_t col, int page) {
    cmd(c);
    addr(col);
    addr((uint8_t)page);
    addr((uint8_t)(page >> 8));
    wait_ready();
  }
  void program(int page, uint8_t col, const std::vector<uint8_t>& d, uint8_t pointer = 0x00) {
    cmd(pointer);
    cmd(0x80);
    addr(col);
    addr((uint8_t)page);
    addr((uint8_t)(page >> 8));
    for (uint8_t x : d) put(x);
    cmd(0x10);
  }
  uint8_t status() {
    cmd(0x70);
    return get();
  }
  bool logged(const std::string& text) {
    for (auto& l : h.log())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

TEST_F(Nand, ReadIdGivesMakerAndDevice) {
  cmd(0x90);
  addr(0x00);
  EXPECT_EQ(get(), 0xec);
  EXPECT_EQ(get(), 0x73);
}

TEST_F(Nand, StatusReadsReadyAndNotProtectedAfterReset) {
  cmd(0xff);
  EXPECT_FALSE(ready());          // R/B low for the reset time
  EXPECT_EQ(status(), 0x80);      // busy: I/O6 low
  wait_ready();
  EXPECT_EQ(status(), 0xc0);
}

TEST_F(Nand, ProgramThenReadBackThroughEachReadPointer) {
  std::vector<uint8_t> d(528);
  for (int i = 0; i < 528; i++) d[i] = (uint8_t)(i * 7 + 3);
  program(1234, 0, d);
  EXPECT_FALSE(ready());
  Ps t0 = b.now();
  wait_ready();
  EXPECT_GE(b.now() - t0, 190 * kPsPerUs);   // about the 200 us program time
  EXPECT_EQ(status() & 1, 0);                // pass
  EXPECT_EQ(b.nand->page(1234), d);
  const struct { uint8_t cmd, col; int first; } pointers[] = {
      {0x00, 0x10, 0x10},          // first half, column 16
      {0x01, 0x10, 256 + 0x10},    // second half
      {0x50, 0x03, 512 + 3},       // spare area
  };
  for (const auto& p : pointers) {
    SCOPED_TRACE(::testing::Message() << "pointer " << std::hex << (int)p.cmd);
    start_read(p.cmd, p.col, 1234);
    for (int i = p.first; i < p.first + 8; i++) EXPECT_EQ(get(), d[i]) << "byte " << i;
  }
}

TEST_F(Nand, ProgrammingOnlyClearsBitsAndEraseSetsTheBlockToFf) {
  program(64, 0, {0xf0, 0x0f, 0xff});
  wait_ready();
  program(64, 0, {0x3c, 0xff, 0x00});
  wait_ready();
  start_read(0x00, 0, 64);
  EXPECT_EQ(get(), 0x30);
  EXPECT_EQ(get(), 0x0f);
  EXPECT_EQ(get(), 0x00);
  program(65, 0, {0x11});   // same block (pages 64-95)
  wait_ready();
  program(96, 0, {0x22});   // the next block
  wait_ready();
  cmd(0x60);
  addr(70);                  // any page of block 2
  addr(0);
  cmd(0xd0);
  Ps t0 = b.now();
  wait_ready();
  EXPECT_GE(b.now() - t0, 1900 * kPsPerUs);
  EXPECT_EQ(b.nand->page(64), std::vector<uint8_t>(528, 0xff));
  EXPECT_EQ(b.nand->page(65), std::vector<uint8_t>(528, 0xff));
  EXPECT_EQ(b.nand->page(96)[0], 0x22);
}

TEST_F(Nand, ReadingRunsOnIntoTheNextPageAfterItsLoadTime) {
  std::vector<uint8_t> a(528, 0xa5), c(528, 0x5a);
  b.nand->set_page(10, a);
  b.nand->set_page(11, c);
  start_read(0x00, 0, 10);
  for (int i = 0; i < 528; i++) ASSERT_EQ(get(), 0xa5) << i;
  EXPECT_FALSE(ready());   // page 11 loading
  wait_ready();
  EXPECT_EQ(get(), 0x5a);
}

TEST_F(Nand, ChipIgnoresAccessesWhileDeselectedOrBusy) {
  select(false);
  cmd(0x90);
  EXPECT_TRUE(logged("write with chip enable high: the chip ignores it"));
  select(true);
  program(5, 0, {0x00});
  cmd(0x90);                 // while programming
  EXPECT_TRUE(logged("command while busy"));
  wait_ready();
  EXPECT_EQ(b.nand->page(5)[0], 0x00);
  // Only byte accesses reach its single lane.
  b.bus.mmio_write(kCle, 2, 0x90);
  EXPECT_TRUE(logged("16-bit access: the chip has one byte lane"));
  wr32(rBWSCON, 0x11001102);   // bank 7 16 bits wide
  cmd(0x70);
  EXPECT_TRUE(logged("bank 7 is 16 bits wide in rBWSCON; the chip needs 8"));
}

// With PC8 an output (as the monitor's port set-up leaves it), the pin
// reads its own latch, not the chip's ready/busy.
TEST_F(Nand, ReadyBusyReachesPc8OnlyAsAnInput) {
  wr32(rPCONC, (1u << 18) | (1u << 16));   // PC8 an output too
  wr32(rPDATC, 1u << 8);                   // latch high, chip selected
  cmd(0xff);
  EXPECT_TRUE(b.nand->busy());
  EXPECT_TRUE(ready());                    // the latch
  wr32(rPCONC, 1u << 18);
  EXPECT_FALSE(ready());                   // the chip's R/B, busy
}

}  // namespace
