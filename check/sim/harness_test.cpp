// The harness under misuse: every bad request records a test failure with
// a reason and leaves the board as it was; nothing overflows or allocates
// beyond the request's range.  And the faults it reports name what
// happened in the board's terms, each run its own.
#include <gtest/gtest-spi.h>

#include <cmath>

#include "prog_fixture.h"

using namespace vb;

namespace {

struct HarnessMisuse : CpuProgram {};

TEST_F(HarnessMisuse, BadRequestsFailWithAReason) {
  EXPECT_NONFATAL_FAILURE(h.take_console(2), "no UART2");
  EXPECT_NONFATAL_FAILURE(h.console(-1), "no UART-1");
  EXPECT_NONFATAL_FAILURE(h.type("x", 7), "no UART7");
  EXPECT_NONFATAL_FAILURE(h.read_block(0x0c000000, 0xffffffff), "outside the board's RAM and flash");
  EXPECT_NONFATAL_FAILURE(h.write32(0x01d20014, 1), "write outside the board's RAM and flash");
  EXPECT_NONFATAL_FAILURE(h.write8(0x0c800000, 1), "write outside the board's RAM and flash");
  EXPECT_TRUE(h.read_block(0x0c000000, 0).empty());
  EXPECT_EQ(h.read_block(0x0c7ffffc, 4).size(), 4u);
  EXPECT_FALSE(h.run_until("never", 0.1, 3));
}

// A limit of board time that is no number, infinite or negative is refused
// before anything runs: the board's time and the CPU stay where they were.
TEST_F(HarnessMisuse, LimitsThatAreNotATimeAreRefusedAtOnce) {
  const double bad[] = {std::nan(""), INFINITY, -INFINITY, -1.0};
  for (double ms : bad) {
    SCOPED_TRACE(ms);
    double t = h.now_ms();
    uint32_t pc = h.reg(15);
    EXPECT_NONFATAL_FAILURE(h.call("spin", {1000000}, ms), "finite, non-negative number of milliseconds");
    EXPECT_NONFATAL_FAILURE(h.run_ms(ms), "finite, non-negative number of milliseconds");
    auto r = h.run_until("never", ms);
    EXPECT_FALSE(r);
    EXPECT_NE(std::string(r.message()).find("finite, non-negative"), std::string::npos) << r.message();
    EXPECT_EQ(h.now_ms(), t);
    EXPECT_EQ(h.reg(15), pc);
  }
  EXPECT_EQ(h.call("spin", {10}, 0.5), 0u);   // a sound limit still works
}

// The scratch area the harness calls functions with exists only during a
// call: the image's own code touching it is an access outside the map.
TEST_F(HarnessMisuse, ScratchAreaIsNotMemoryOutsideACall) {
  Cpu& cpu = h.board().cpu;
  cpu.set_reg(0, Board::kScratchBase + 0x100);
  cpu.set_reg(1, 5);
  cpu.set_reg(14, h.symbol("idle"));
  cpu.set_reg(15, h.symbol("poke"));
  EXPECT_NONFATAL_FAILURE(h.run_ms(0.01), "outside the memory map");
  ASSERT_FALSE(h.unhandled().empty());
  EXPECT_EQ(h.unhandled().back().addr, Board::kScratchBase + 0x100);
}

// A jump into the register area stops the board with the address and what
// is there; a second fault is described by itself.
TEST_F(HarnessMisuse, FaultsNameTheTargetInBoardTerms) {
  Cpu& cpu = h.board().cpu;
  cpu.set_reg(15, 0x01d20000);
  EXPECT_NONFATAL_FAILURE(h.run_ms(0.01),
                          "instruction fetch from 0x01d20000, where there is no memory to execute "
                          "(rPCONA (0x01d20000), in ports)");
  cpu.set_reg(15, 0x06000000);
  EXPECT_NONFATAL_FAILURE(h.run_ms(0.01), "instruction fetch from 0x06000000, where there is no memory to "
                                          "execute (bank 3, nothing fitted)");
}

}  // namespace
