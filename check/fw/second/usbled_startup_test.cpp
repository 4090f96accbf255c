// The USB image on the Tastel variant of the second start-up family: the
// same chip set-up as Tastel's fixture image, and its exception reports
// reached through that start-up's call stubs.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "check/fw/image_fixture.h"
#include "sim/harness/harness.h"

using namespace vb;

namespace {

// Boot to the service loop and stop where it is about to read the
// controller's interrupt register again.
void boot_to_service_loop(Harness& h) {
  ASSERT_NO_FATAL_FAILURE(fwtest::boot(h, fwtest::kUsbLed));
  h.board().set_trap(h.symbol("D12RdInt"));
  RunResult r = h.board().run_for(20 * kPsPerMs);
  h.board().set_trap(0xffffffff);
  ASSERT_EQ(r, RunResult::Trap) << "service loop not reached";
}

}  // namespace

// InitSystem's writes, from reset up to the memory controller's burst, are
// those of the Tastel variant itself.
TEST(UsbLedStartup, ChipSetUpIsTheTastelVariants) {
  Harness usb, tastel;
  usb.start(fw_image(fwtest::kUsbLed.elf));
  usb.run_ms(1);
  tastel.start(fw_image("check/fw/fixtures/SecondTastel4.elf"));
  tastel.run_ms(1);
  const size_t n = 6 + 13;   // watchdog ... BDMA destinations, then SMRDATA
  ASSERT_GE(usb.writes().size(), n);
  ASSERT_GE(tastel.writes().size(), n);
  for (size_t i = 0; i < n; i++) {
    EXPECT_EQ(usb.writes()[i].addr, tastel.writes()[i].addr) << "write " << i;
    EXPECT_EQ(usb.writes()[i].value, tastel.writes()[i].value) << "write " << i;
  }
  EXPECT_EQ(usb.writes()[3].value, 0x48032u) << "rPLLCON: 40 MHz";
  EXPECT_EQ(usb.writes()[7].value & 0x30u, 0x0u) << "rBWSCON: bank 1 8 bits wide";
}

// Each exception prints its kind and the address of the instruction
// concerned, then the image stops in the exception's mode, on the report's
// own stack.  Undefined instruction and SWI are real instructions put at
// the head of D12RdInt; this board raises no abort of its own, so the
// aborts are entered the way the processor enters them there.
TEST(UsbLedStartup, ExceptionsReportAndHalt) {
  enum How { Insn, Entry };
  const struct {
    const char* name;
    How how;
    uint32_t insn;                  // Insn: written over D12RdInt's first word
    Cpu::Exception exc;             // Entry: entered at D12RdInt
    uint32_t ret_off;               // its link register - D12RdInt
    uint32_t mode;
  } cases[] = {
      {"undefined instruction", Insn, 0xe7f000f0, Cpu::Exception::Undef, 0, 0x1b},
      {"software interrupt", Insn, 0xef000000, Cpu::Exception::Swi, 0, 0x13},
      {"prefetch abort", Entry, 0, Cpu::Exception::PrefetchAbort, 4, 0x17},
      {"data abort", Entry, 0, Cpu::Exception::DataAbort, 8, 0x17},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    ASSERT_NO_FATAL_FAILURE(boot_to_service_loop(h));
    uint32_t at = h.symbol("D12RdInt");
    size_t from = h.console().size();
    if (c.how == Insn) {
      h.write32(at, c.insn);
    } else {
      h.board().cpu.enter_exception(c.exc, at + c.ret_off);
    }
    char want[96];
    snprintf(want, sizeof want, "\r\nUsbLed: %s at 0x%08x; halted.\r\n", c.name, at);
    ASSERT_TRUE(h.run_until("halted.\r\n", 50));
    h.run_ms(5);
    EXPECT_EQ(h.console().substr(from), want);
    EXPECT_EQ(h.cpsr() & 0x1f, c.mode);
    uint32_t top = h.symbol("UsbLedHaltStackTop");
    EXPECT_LE(h.reg(13), top);
    EXPECT_GT(h.reg(13), top - 1024);
  }
}
