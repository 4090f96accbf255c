// Second start-up family (sound and Tastel variants) on the virtual board,
// through small fixture images whose read-only part ends a known number of
// bytes past a 16- or 32-byte boundary.
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "check/fw/image_fixture.h"
#include "sim/harness/harness.h"
#include "sim/harness/regs.h"

using namespace vb;

namespace {

constexpr uint32_t kBase = 0x0c000000;
constexpr uint32_t kGarbage = 0xdeadbeef;
constexpr uint32_t kMainMark = 0x600dcafe;

struct Variant {
  const char* image;   // fixture name
  bool sound;
  uint32_t ro_mod, ro_rem;
};

const Variant kVariants[] = {
    {"SecondSound4", true, 16, 4},    {"SecondSound8", true, 16, 8},
    {"SecondSound12", true, 16, 12},  {"SecondTastel4", false, 32, 4},
    {"SecondTastel16", false, 32, 16}, {"SecondTastel28", false, 32, 28},
};

std::string elf_path(const Variant& v) {
  return fw_image(std::string("check/fw/fixtures/") + v.image + ".elf");
}
std::string bin_path(const Variant& v) {
  return fw_image(std::string("check/fw/fixtures/") + v.image + ".bin");
}

std::vector<uint8_t> file_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  EXPECT_TRUE(f.good()) << path;
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Boots a fixture: at its link address from the ELF, or from the boot
// device at address 0 from the raw image (symbols still come from the ELF).
// SDRAM around the image holds garbage first, so nothing passes by luck.
void boot_fixture(Harness& h, const Variant& v, bool from_flash) {
  h.load(elf_path(v));
  uint32_t end = h.symbol("__EndOfBSS") + 0x100;
  if (from_flash) {
    fwtest::fill_words(h, kBase, end, kGarbage);
    h.load_bin(bin_path(v), 0);
  } else {
    fwtest::fill_words(h, h.symbol("__TopOfROM") + 0x30, end, kGarbage);  // bss and beyond
  }
  // The sound variant's hook words lie outside every region the reset
  // code clears: they must still read 0 after reset.
  fwtest::fill_words(h, 0x0c7fffe0, 0x0c7fffec, kGarbage);
  h.boot();
  h.run_ms(2);
}

void install_hooks(Harness& h) {
  h.write32(h.symbol("pIrqStart"), h.symbol("fix_irq_start"));
  h.write32(h.symbol("pIrqHandler"), h.symbol("fix_irq_handler"));
  h.write32(h.symbol("pIrqFinish"), h.symbol("fix_irq_finish"));
}

uint32_t irq_stack_top(const Variant& v) { return v.sound ? 0x0c7ffc00 : 0x0c7ffe00; }

void PrintTo(const Variant& v, std::ostream* os) { *os << v.image; }

class SecondStartup : public ::testing::TestWithParam<std::tuple<Variant, bool>> {};

std::string case_name(const ::testing::TestParamInfo<std::tuple<Variant, bool>>& i) {
  return std::string(std::get<0>(i.param).image) + (std::get<1>(i.param) ? "_FromFlash" : "_AtLinkAddress");
}

}  // namespace

// Whether entered at 0x0c000000 or from the boot device at 0, the image
// reaches its C entry with every initialised word right (the copy's
// overshoot past TopOfROM taken back) and the zero-initialised data clear.
TEST_P(SecondStartup, DataSetUpAndCopy) {
  auto [v, from_flash] = GetParam();
  Harness h;
  boot_fixture(h, v, from_flash);

  uint32_t top = h.symbol("__TopOfROM");
  ASSERT_EQ((top - kBase) % v.ro_mod, v.ro_rem) << "fixture layout";
  ASSERT_EQ(h.symbol("__BaseOfBSS"), top);
  EXPECT_EQ(h.read32(h.symbol("fix_main_reached")), kMainMark);

  uint32_t data = h.symbol("fix_data");
  for (uint32_t i = 0; i < 12; i++)
    EXPECT_EQ(h.read32(data + 4 * i), 0xa5000000u | ((i + 1) << 16) | (i + 1)) << "fix_data[" << i << "]";
  uint32_t zero = h.symbol("fix_zero");
  for (uint32_t i = 0; i < 8; i++) EXPECT_EQ(h.read32(zero + 4 * i), 0u) << "fix_zero[" << i << "]";

  if (from_flash) {
    // The image at its link address is the boot image, byte for byte, from
    // the first copied byte up to TopOfROM.  The sound variant copies all
    // of it; the Tastel variant leaves its vectors and reset code (below
    // CopyProcBeg) where it was entered.
    std::vector<uint8_t> bin = file_bytes(bin_path(v));
    uint32_t first = v.sound ? kBase : h.symbol("CopyProcBeg");
    std::vector<uint8_t> copy = h.read_block(first, top - first);
    std::vector<uint8_t> want(bin.begin() + (first - kBase), bin.begin() + (top - kBase));
    EXPECT_TRUE(copy == want) << "image copy at 0x" << std::hex << first;
    if (!v.sound) EXPECT_EQ(h.read32(kBase), kGarbage) << "vector area copied";
    // Running from SDRAM now.
    uint32_t pc = h.reg(15);
    EXPECT_GE(pc, kBase);
    EXPECT_LT(pc, top);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SecondStartup,
                         ::testing::Combine(::testing::ValuesIn(kVariants), ::testing::Bool()),
                         case_name);

// InitSystem's register writes in order: watchdog, mask, lock time, PLL,
// clock gates, the two BDMA destinations, then the 13 memory-controller
// words in one ascending burst.
TEST(SecondStartupInit, RegisterWriteOrder) {
  struct W { uint32_t addr, value; };
  const std::vector<W> common_head = {{rWTCON, 0x0}, {rINTMSK, 0x07ffffff}, {rLOCKTIME, 0xfff}};
  const std::vector<W> common_mid = {{rCLKCON, 0x7ff8}, {rBDIDES0, 0x40000000}, {rBDIDES1, 0x40000000}};
  const uint32_t sound_smr[13] = {0x01001102, 0xe40, 0xa40, 0x1480, 0x7ffc, 0x7ffc, 0xc40,
                                  0x18000, 0xa40, 0x0086060e, 0x10, 0x20, 0x20};
  const uint32_t tastel_smr[13] = {0x11110101, 0x600, 0x7ffc, 0x7ffc, 0x7ffc, 0x7ffc, 0x7ffc,
                                   0x18000, 0x18000, 0x0086060e, 0x10, 0x20, 0x20};
  for (bool sound : {true, false}) {
    SCOPED_TRACE(sound ? "sound" : "Tastel");
    std::vector<W> want = common_head;
    want.push_back({rPLLCON, sound ? 0x8021u : 0x48032u});  // 20 / 40 MHz
    want.insert(want.end(), common_mid.begin(), common_mid.end());
    for (uint32_t i = 0; i < 13; i++)
      want.push_back({rBWSCON + 4 * i, (sound ? sound_smr : tastel_smr)[i]});   // ... rMRSRB7

    Harness h;
    h.start(fw_image(sound ? "check/fw/fixtures/SecondSound4.elf" : "check/fw/fixtures/SecondTastel4.elf"));
    h.run_ms(2);
    const auto& log = h.writes();
    ASSERT_GE(log.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
      EXPECT_EQ(log[i].addr, want[i].addr) << "write " << i;
      EXPECT_EQ(log[i].value, want[i].value) << "write " << i;
    }
    for (const auto& u : h.unhandled()) ADD_FAILURE() << "unhandled access at 0x" << std::hex << u.addr;
  }
}

class SecondIrq : public ::testing::TestWithParam<Variant> {};

// A key press (EINT4567, bit 21) through the stub and IRQ_SERVICE: the
// hooks in order for every request while the key is held, the handler
// with 21, the interrupted loop resumed with every register intact, and
// the frame on the mode's own IRQ stack.
TEST_P(SecondIrq, KeyInterruptReachesHooksAndResumes) {
  const Variant& v = GetParam();
  Harness h;
  boot_fixture(h, v, false);
  install_hooks(h);
  h.clear_writes();

  h.press_key(0);
  h.run_ms(0.05);
  h.release_key(0);
  h.run_ms(1);

  uint32_t n = h.read32(h.symbol("fix_handler_calls"));
  EXPECT_GE(n, 1u);
  EXPECT_EQ(h.read32(h.symbol("fix_start_calls")), n);
  EXPECT_EQ(h.read32(h.symbol("fix_finish_calls")), n);
  EXPECT_EQ(h.read32(h.symbol("fix_followup_calls")), 0u);
  for (uint32_t i = 0; i < std::min(n, 8u); i++)
    EXPECT_EQ(h.read32(h.symbol("fix_sources") + 4 * i), 21u) << "call " << i;
  EXPECT_EQ(h.read32(h.symbol("fix_corrupt")), 0u);

  auto ispc = h.writes_to(rI_ISPC);
  ASSERT_EQ(ispc.size(), n);
  for (const auto& w : ispc) EXPECT_EQ(w.value, 1u << 21);

  // Frame below the IRQ stack top: resume address, r12 ... r0 (13 ... 1 in
  // the spin loop), the interrupted status word (supervisor, IRQ on).
  uint32_t top = irq_stack_top(v);
  uint32_t spin = h.symbol("fix_spin");
  uint32_t resume = h.read32(top - 4);
  EXPECT_GE(resume, spin);
  EXPECT_LT(resume, spin + h.symbol_size("fix_spin"));
  for (uint32_t r = 0; r <= 12; r++) EXPECT_EQ(h.read32(top - 56 + 4 * r), r + 1) << "saved r" << r;
  EXPECT_EQ(h.read32(top - 60) & 0xff, 0x13u);

  // Nothing pending after the release; still spinning.
  uint32_t passes = h.reg(14);
  h.run_ms(1);
  EXPECT_EQ(h.read32(h.symbol("fix_handler_calls")), n);
  EXPECT_NE(h.reg(14), passes);
  EXPECT_EQ(h.read32(h.symbol("fix_corrupt")), 0u);
}

// Two sources in service at once (BDMA0, bit 17, and EINT4567, bit 21):
// both cleared with one write, the handler called once with the lowest.
TEST_P(SecondIrq, TwoInServiceBitsClearedTogetherLowestDispatched) {
  const Variant& v = GetParam();
  Harness h;
  boot_fixture(h, v, false);
  install_hooks(h);
  h.clear_writes();

  auto& ic = h.board().chip.intc;
  ic.pulse(Irq::BDMA0);
  ic.ack_irq();     // 17 in service ...
  ic.pulse(Irq::EINT4567);
  ic.ack_irq();     // ... and 21 too when the CPU takes the IRQ
  ASSERT_EQ(ic.in_service(), (1u << 17) | (1u << 21));
  h.run_ms(1);

  auto ispc = h.writes_to(rI_ISPC);
  ASSERT_EQ(ispc.size(), 1u);
  EXPECT_EQ(ispc[0].value, (1u << 17) | (1u << 21));
  EXPECT_EQ(ic.in_service(), 0u);
  EXPECT_EQ(ic.pending() & ((1u << 17) | (1u << 21)), 0u);
  EXPECT_EQ(h.read32(h.symbol("fix_handler_calls")), 1u);
  EXPECT_EQ(h.read32(h.symbol("fix_sources")), 17u);
  EXPECT_EQ(h.read32(h.symbol("fix_start_calls")), 1u);
  EXPECT_EQ(h.read32(h.symbol("fix_finish_calls")), 1u);
  EXPECT_EQ(h.read32(h.symbol("fix_corrupt")), 0u);
}

// No hook installed: the pending bit is cleared and the loop goes on.
TEST_P(SecondIrq, HooksLeftZeroAreSkipped) {
  const Variant& v = GetParam();
  Harness h;
  boot_fixture(h, v, false);
  for (const char* w : {"pIrqStart", "pIrqHandler", "pIrqFinish"})
    EXPECT_EQ(h.read32(h.symbol(w)), 0u) << w << " after reset";
  h.clear_writes();

  h.board().chip.intc.pulse(Irq::BDMA0);
  h.run_ms(1);
  auto ispc = h.writes_to(rI_ISPC);
  ASSERT_EQ(ispc.size(), 1u);
  EXPECT_EQ(ispc[0].value, 1u << 17);
  EXPECT_EQ(h.board().chip.intc.in_service(), 0u);
  uint32_t passes = h.reg(14);
  h.run_ms(1);
  EXPECT_NE(h.reg(14), passes);
  EXPECT_EQ(h.read32(h.symbol("fix_corrupt")), 0u);
}

// pIrqFinish returning a routine: that routine runs once, after it.
TEST_P(SecondIrq, FinishHookFollowUpIsCalled) {
  const Variant& v = GetParam();
  Harness h;
  boot_fixture(h, v, false);
  install_hooks(h);
  h.write32(h.symbol("fix_finish_returns_followup"), 1);
  h.board().chip.intc.pulse(Irq::BDMA0);
  h.run_ms(1);
  EXPECT_EQ(h.read32(h.symbol("fix_finish_calls")), 1u);
  EXPECT_EQ(h.read32(h.symbol("fix_followup_calls")), 1u);
  EXPECT_EQ(h.read32(h.symbol("fix_corrupt")), 0u);
}

INSTANTIATE_TEST_SUITE_P(Variants, SecondIrq,
                         ::testing::Values(kVariants[0], kVariants[3]),
                         [](const auto& i) { return std::string(i.param.image); });

// sound: EnterCritical masks IRQ and FIQ and ExitCritical restores the
// whole status word, whatever the interrupt bits and flags were.
TEST(SecondSoundRoutines, CriticalSectionRestoresPreviousState) {
  Harness h;
  boot_fixture(h, kVariants[0], false);
  for (uint32_t bits : {0x0u, 0x40u, 0x80u, 0xc0u, 0x60000000u | 0x80u, 0xf0000000u}) {
    SCOPED_TRACE(::testing::Message() << "bits 0x" << std::hex << bits);
    h.call("fix_critical_probe", {bits});
    uint32_t before = h.read32(h.symbol("fix_psr_before"));
    uint32_t inside = h.read32(h.symbol("fix_psr_inside"));
    uint32_t after = h.read32(h.symbol("fix_psr_after"));
    EXPECT_EQ(before & 0xf00000c0, bits);
    EXPECT_EQ(inside & 0xff, (before & 0x3f) | 0xc0);
    EXPECT_EQ(after, before);
  }
}

// sound: port routines store/load exactly their width (value first).
TEST(SecondSoundRoutines, PortAccessWidths) {
  Harness h;
  boot_fixture(h, kVariants[0], false);
  const uint32_t a = 0x0c200000;
  // Store 0x12345678 over 0x55555555; load from 0xfedc9678.
  struct Case { const char* out; const char* in; uint32_t stored, loaded; };
  const Case cases[] = {
      {"outportb", "inportb", 0x55555578, 0x78},
      {"outportw", "inportw", 0x55555678, 0x9678},
      {"outportl", "inportl", 0x12345678, 0xfedc9678},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    h.write32(a, 0x55555555);
    h.call(c.out, {0x12345678, a});
    EXPECT_EQ(h.read32(a), c.stored);
    h.write32(a, 0xfedc9678);
    EXPECT_EQ(h.call(c.in, {a}), c.loaded);
  }
}

// Tastel: the software-interrupt and undefined-instruction stubs call the
// routine in their handler word and resume after the instruction with the
// interrupted code's scratch registers intact.
TEST(SecondTastelStubs, CallStubsResumeWithRegistersIntact) {
  Harness h;
  boot_fixture(h, kVariants[3], false);
  for (uint32_t kind : {0u, 1u}) {
    SCOPED_TRACE(kind == 0 ? "SWI" : "undefined instruction");
    uint32_t calls = h.read32(h.symbol("fix_exc_calls"));
    h.call("fix_exc_probe", {kind});
    EXPECT_EQ(h.read32(h.symbol("fix_exc_calls")), calls + 1);
    const uint32_t want[5] = {0x10, 0x11, 0x12, 0x13, 0x1c};
    for (uint32_t i = 0; i < 5; i++)
      EXPECT_EQ(h.read32(h.symbol("fix_exc_regs") + 4 * i), want[i]) << "register " << (i < 4 ? i : 12);
  }
}
