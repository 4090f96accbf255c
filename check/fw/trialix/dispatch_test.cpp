// Exceptions and IRQ dispatch of the running image: an undefined
// instruction or SWI in a test reaches its report through the redirect
// words at the start of SDRAM; an IRQ reaches the routine in the slot that
// the lowest in-service bit selects.
#include <optional>
#include <ostream>
#include <string>

#include "trialix_fixture.h"

namespace trialix {
namespace {

// --- exception reports -----------------------------------------------------

struct ExceptionCase {
  const char* name;
  const char* entry;   // menu test whose first instruction is replaced
  const char* choice;  // its number in the menu
  uint32_t insn;
  const char* message;
  uint32_t mode;
  uint32_t stack_lo, stack_hi;  // the mode's stack area
};
void PrintTo(const ExceptionCase& c, std::ostream* os) { *os << c.name; }


class ExceptionReport : public Booted, public ::testing::WithParamInterface<ExceptionCase> {};

TEST_P(ExceptionReport, PrintsItsMessageAndStopsInTheExceptionMode) {
  const auto& c = GetParam();
  // Mark the free part of the mode's stack to see how deep the report goes
  // (in supervisor mode the menu's own frames lie above the stack pointer).
  uint32_t fill_hi = c.mode == 0x13 ? h.reg(13) : c.stack_hi;
  for (uint32_t a = c.stack_lo; a < fill_hi; a += 4) h.write32(a, 0x57ac57ac);
  h.write32(h.symbol(c.entry), c.insn);

  h.type(std::string(c.choice) + "\r");
  ASSERT_TRUE(run_to(c.message, 2000));
  h.run_ms(300);
  EXPECT_EQ(shown + h.take_console(), std::string(c.choice) + "\r\n\r\n" + c.message);
  EXPECT_EQ(h.cpsr() & 0x1f, c.mode);

  uint32_t sp = h.reg(13);
  EXPECT_GT(sp, c.stack_lo);
  EXPECT_LE(sp, c.stack_hi);
  uint32_t lowest = fill_hi;
  for (uint32_t a = c.stack_lo; a < fill_hi; a += 4)
    if (h.read32(a) != 0x57ac57ac) { lowest = a; break; }
  EXPECT_GE(lowest, c.stack_lo + 32) << "the report came within 32 bytes of the stack's end";

  // Nothing happens afterwards: the menu does not come back.
  h.type("19\r");
  h.run_ms(300);
  EXPECT_EQ(h.take_console(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Trialix, ExceptionReport,
    ::testing::Values(
        ExceptionCase{"Undef", "Test_Cache", "1", 0xe7f000f0,
                      "Undefined instruction exception!!!\r\n", 0x1b, 0x0c7ff680, 0x0c7ff900},
        ExceptionCase{"Swi", "Test_Uart0", "3", 0xef000000, "SWI exception!!!\r\n", 0x13,
                      0x0c7ff000, 0x0c7ff680}),
    [](const auto& info) { return std::string(info.param.name); });

// --- IRQ dispatch ----------------------------------------------------------

struct DispatchCase {
  const char* name;
  uint32_t ispr;  // in-service value IsrIRQ sees
  int slot;       // routine that runs, -1 for none
};
void PrintTo(const DispatchCase& c, std::ostream* os) { *os << c.name; }


class IrqDispatch : public Booted, public ::testing::WithParamInterface<DispatchCase> {
 protected:
  static constexpr uint32_t kCell = kScratch;          // marker of the routine that ran
  static constexpr uint32_t kRoutines = kScratch + 0x1000;

  void SetUp() override {
    Booted::SetUp();
    h.write32(kCell, kNone);
    for (uint32_t k = 0; k < 26; k++) {
      put_marker_irq_routine(h, kRoutines + 0x40 * k, kCell, k);
      h.write32(_ISR_STARTADDRESS + 0x20 + 4 * k, kRoutines + 0x40 * k);
    }
  }

  // A key press raises EINT4567 (bit 21) with the key group unmasked.
  void raise_key_irq() {
    h.write_reg(rINTMSK, 0x07ffffff & ~(BIT_GLOBAL | BIT_EINT4567));
    h.press_key(0);
    h.run_ms(2);
    h.release_key(0);
    h.run_ms(2);
  }
};

TEST_F(IrqDispatch, KeyInterruptRunsTheRoutineInItsSlot) {
  raise_key_irq();
  EXPECT_EQ(h.read32(kCell), 21u);
  // The interrupted menu goes on.
  h.take_console();
  ASSERT_TRUE(select("19"));
  EXPECT_EQ(shown, "19\r\n\r\n" + menu_text());
}

// The interrupt controller's test hook makes rI_ISPR read the case's value
// while a real IRQ (the key) is taken, so that any in-service word reaches
// IsrIRQ.
TEST_P(IrqDispatch, LowestInServiceBitSelectsTheSlot) {
  const auto& c = GetParam();
  h.board().chip.intc.force_ispr_read(c.ispr);

  raise_key_irq();
  if (c.slot < 0)
    EXPECT_EQ(h.read32(kCell), kNone);
  else
    EXPECT_EQ(h.read32(kCell), (uint32_t)c.slot);

  // With no routine run, nothing cleared the key request, which keeps
  // interrupting until it is masked; then the interrupted menu goes on.
  h.write_reg(rINTMSK, 0x07ffffff);
  h.board().chip.intc.force_ispr_read(std::nullopt);
  h.take_console();
  ASSERT_TRUE(select("19"));
  EXPECT_EQ(shown, "19\r\n\r\n" + menu_text());
}

INSTANTIATE_TEST_SUITE_P(
    Trialix, IrqDispatch,
    ::testing::Values(DispatchCase{"NothingInService", 0x0, -1},
                      DispatchCase{"Adc", 1u << 0, 0},
                      DispatchCase{"Eint0", 1u << 25, 25},
                      DispatchCase{"TwoBitsLowerWins", (1u << 7) | (1u << 5), 5},
                      DispatchCase{"KeysAndEint0", (1u << 25) | (1u << 21), 21}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace trialix
