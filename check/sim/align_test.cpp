// Unaligned word and halfword accesses: the alignment watch's reports
// (PC, address, width, direction, once per instruction and kind), each
// form made the ARM7TDMI's way under Unaligned::Arm7 (both readings of an
// odd halfword), the default core left as it was, a device access, and a
// fix-up that outlives its run (a single step, an exception right after).
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "chip_addresses.h"
#include "sim/harness/harness.h"

using namespace vb;

namespace {

constexpr uint32_t kCode = 0x0c200000;   // routines the tests write
constexpr uint32_t kData = 0x0c300000;   // what they load and store
constexpr uint32_t kRes = 0x0c300100;    // where they put what they loaded
constexpr uint32_t kBxLr = 0xe12fff1e;

std::unique_ptr<Harness> boot(Cpu::Unaligned u, bool check, Cpu::OddHalfword odd = Cpu::OddHalfword::Rotate) {
  BoardOptions o;
  o.check_alignment = check;
  o.unaligned = u;
  o.odd_halfword = odd;
  auto h = std::make_unique<Harness>(o);
  h->start(fw_image("check/progs/blocks.elf"));
  h->run_ms(0.1);  // reset code: stacks, watchdog off, then idle
  return h;
}

void put_code(Harness& h, uint32_t at, const std::vector<uint32_t>& words) {
  for (size_t i = 0; i < words.size(); i++) h.write32(at + 4 * (uint32_t)i, words[i]);
}

// Data bytes 0x80, 0x81, ... from kData: words 0x83828180, 0x87868584, ...
void put_data(Harness& h) {
  for (uint32_t i = 0; i < 64; i++) h.write8(kData + i, (uint8_t)(0x80 + i));
  for (uint32_t i = 0; i < 4; i++) h.write32(kRes + 4 * i, 0);
}

// A routine (r0 = kRes, r1 = the address, r2 and r3 given) and what it
// leaves: the words at kRes (registers it stored) and at kData.
struct FormCase {
  const char* what;
  std::vector<uint32_t> body;   // followed by BX LR
  uint32_t offset;              // r1 = kData + offset
  uint32_t r2, r3;
  uint32_t arm7[3];             // kRes[0..1], kData[0] (rotating odd halfwords)
  uint32_t arm7_aligned[3];     // the same with odd halfwords aligned
  uint32_t host[3];             // what Unicorn's core makes of it
  const char* kind;
  unsigned size;
  bool write;
  bool host_runs = true;        // false: the default core aborts it
  uint32_t at = 0;              // the accessing instruction's offset in the routine
};

constexpr uint32_t W0 = 0x83828180;
const FormCase kForms[] = {
    {"LDR at +1", {0xe5912000, 0xe5802000}, 1, 0, 0,
     {0x80838281, 0, W0}, {0x80838281, 0, W0}, {0x84838281, 0, W0}, "LDR", 4, false},
    {"LDR at +2", {0xe5912000, 0xe5802000}, 2, 0, 0,
     {0x81808382, 0, W0}, {0x81808382, 0, W0}, {0x85848382, 0, W0}, "LDR", 4, false},
    {"LDR at +3", {0xe5912000, 0xe5802000}, 3, 0, 0,
     {0x82818083, 0, W0}, {0x82818083, 0, W0}, {0x86858483, 0, W0}, "LDR", 4, false},
    {"LDR at +1 with writeback", {0xe5b12004, 0xe8800006}, 1, 0, 0,
     {kData + 5, 0x84878685, W0}, {kData + 5, 0x84878685, W0}, {kData + 5, 0x88878685, W0}, "LDR", 4, false},
    {"STR at +1", {0xe5813000}, 1, 0, 0xaabbccdd,
     {0, 0, 0xaabbccdd}, {0, 0, 0xaabbccdd}, {0, 0, 0xbbccdd80}, "STR", 4, true},
    {"STR at +2", {0xe5813000}, 2, 0, 0xaabbccdd,
     {0, 0, 0xaabbccdd}, {0, 0, 0xaabbccdd}, {0, 0, 0xccdd8180}, "STR", 4, true},
    {"STR at +3", {0xe5813000}, 3, 0, 0xaabbccdd,
     {0, 0, 0xaabbccdd}, {0, 0, 0xaabbccdd}, {0, 0, 0xdd828180}, "STR", 4, true},
    {"LDRH at +1", {0xe1d120b0, 0xe5802000}, 1, 0, 0,
     {0x80000081, 0, W0}, {0x8180, 0, W0}, {0x8281, 0, W0}, "LDRH", 2, false},
    {"LDRH at +3", {0xe1d120b0, 0xe5802000}, 3, 0, 0,
     {0x82000083, 0, W0}, {0x8382, 0, W0}, {0x8483, 0, W0}, "LDRH", 2, false},
    {"LDRSH at +1", {0xe1d120f0, 0xe5802000}, 1, 0, 0,
     {0xffffff81, 0, W0}, {0xffff8180, 0, W0}, {0xffff8281, 0, W0}, "LDRSH", 2, false},
    {"LDRSH at +3", {0xe1d120f0, 0xe5802000}, 3, 0, 0,
     {0xffffff83, 0, W0}, {0xffff8382, 0, W0}, {0xffff8483, 0, W0}, "LDRSH", 2, false},
    {"STRH at +1", {0xe1c130b0}, 1, 0, 0xaabbccdd,
     {0, 0, 0x8382ccdd}, {0, 0, 0x8382ccdd}, {0, 0, 0x83ccdd80}, "STRH", 2, true},
    {"STRH at +3", {0xe1c130b0}, 3, 0, 0xaabbccdd,
     {0, 0, 0xccdd8180}, {0, 0, 0xccdd8180}, {0, 0, 0xdd828180}, "STRH", 2, true},
    {"LDM at +1", {0xe891000c, 0xe880000c}, 1, 0, 0,
     {W0, 0x87868584, W0}, {W0, 0x87868584, W0}, {0x84838281, 0x88878685, W0}, "LDM", 4, false},
    {"LDMDB at +9", {0xe911000c, 0xe880000c}, 9, 0, 0,
     {W0, 0x87868584, W0}, {W0, 0x87868584, W0}, {0x84838281, 0x88878685, W0}, "LDM", 4, false},
    {"STM at +2", {0xe881000c}, 2, 0x11223344, 0x55667788,
     {0, 0, 0x11223344}, {0, 0, 0x11223344}, {0, 0, 0x33448180}, "STM", 4, true},
    {"SWP at +1", {0xe1012093, 0xe5802000}, 1, 0, 0xaabbccdd,
     {0x80838281, 0, 0xaabbccdd}, {0x80838281, 0, 0xaabbccdd}, {0, 0, 0}, "SWP", 4, false, false},
    // add r12, pc, #1; bx r12; then Thumb: ldr r2, [r1]; str r2, [r0]; bx lr
    {"Thumb LDR at +1", {0xe28fc001, 0xe12fff1c, 0x6002680a, 0x46c04770}, 1, 0, 0,
     {0x80838281, 0, W0}, {0x80838281, 0, W0}, {0x84838281, 0, W0}, "LDR", 4, false, true, 8},
    // ... str r3, [r1]; bx lr
    {"Thumb STR at +2", {0xe28fc001, 0xe12fff1c, 0x4770600b}, 2, 0, 0xaabbccdd,
     {0, 0, 0xaabbccdd}, {0, 0, 0xaabbccdd}, {0, 0, 0xccdd8180}, "STR", 4, true, true, 8},
};

struct Mode {
  const char* name;
  Cpu::Unaligned u;
  Cpu::OddHalfword odd;
};

TEST(Alignment, EachFormAsTheArm7tdmiMakesItAndTheDefaultCoreUnchanged) {
  const Mode modes[] = {{"arm7, odd halfwords rotated", Cpu::Unaligned::Arm7, Cpu::OddHalfword::Rotate},
                        {"arm7, odd halfwords aligned", Cpu::Unaligned::Arm7, Cpu::OddHalfword::Aligned},
                        {"host, watched", Cpu::Unaligned::Host, Cpu::OddHalfword::Rotate},
                        {"host, not watched", Cpu::Unaligned::Host, Cpu::OddHalfword::Rotate}};
  for (int m = 0; m < 4; m++) {
    const Mode& mode = modes[m];
    bool watched = m != 3;
    if (!watched && getenv("VBOARD_CHECK_ALIGNMENT")) continue;   // the harness would watch it
    auto h = boot(mode.u, watched, mode.odd);
    for (const auto& c : kForms) {
      if (mode.u == Cpu::Unaligned::Host && !c.host_runs) continue;
      std::string what = std::string(c.what) + " (" + mode.name + ")";
      put_data(*h);
      std::vector<uint32_t> code = c.body;
      code.push_back(kBxLr);
      put_code(*h, kCode, code);
      size_t reports = h->alignment_reports().size();
      h->call_addr(kCode, {kRes, kData + c.offset, c.r2, c.r3});
      const uint32_t* want = m == 0 ? c.arm7 : m == 1 ? c.arm7_aligned : c.host;
      EXPECT_EQ(h->read32(kRes), want[0]) << what;
      EXPECT_EQ(h->read32(kRes + 4), want[1]) << what;
      EXPECT_EQ(h->read32(kData), want[2]) << what;
      if (mode.u == Cpu::Unaligned::Arm7) {
        // Only the word the ARM7TDMI writes changes (STR/STM/STRH/SWP).
        uint32_t next = c.write && std::string(c.kind) == "STM" ? 0x55667788 : 0x87868584;
        EXPECT_EQ(h->read32(kData + 4), next) << what;
        EXPECT_EQ(h->read32(kData + 8), 0x8b8a8988u) << what;
      }
      auto r = h->alignment_reports();
      if (!watched) {
        EXPECT_TRUE(r.empty()) << what;
        continue;
      }
      // Each routine is new code at the same PC: a report of its own kind.
      ASSERT_GE(r.size(), reports) << what;
      bool found = false;
      for (const auto& x : r)
        if (x.pc == kCode + c.at && x.kind == c.kind) {
          found = true;
          EXPECT_EQ(x.thumb, c.at != 0) << what;
          EXPECT_EQ(x.size, c.size) << what;
          EXPECT_EQ(x.write, c.write) << what;
          EXPECT_FALSE(x.device) << what;
        }
      EXPECT_TRUE(found) << what << ": no report";
    }
  }
}

// One unaligned load among aligned ones: one report with its PC, address,
// width and direction, one run-log line, a count per execution.
TEST(Alignment, OneUnalignedLoadIsReportedOnceWithItsPcAddressAndWidth) {
  auto h = boot(Cpu::Unaligned::Host, true);
  EXPECT_TRUE(h->alignment_reports().empty()) << "the test program's own code";
  put_data(*h);
  // ldr r2, [r1]; ldr r3, [r1, #1]; ldrh r2, [r1, #2]; str r3, [r0]; bx lr
  put_code(*h, kCode, {0xe5912000, 0xe5913001, 0xe1d120b2, 0xe5803000, kBxLr});
  for (int i = 0; i < 3; i++) h->call_addr(kCode, {kRes, kData});
  auto r = h->alignment_reports();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].pc, kCode + 4);
  EXPECT_EQ(r[0].addr, kData + 1);
  EXPECT_EQ(r[0].size, 4u);
  EXPECT_FALSE(r[0].write);
  EXPECT_EQ(r[0].kind, "LDR");
  EXPECT_EQ(r[0].count, 3u);
  EXPECT_EQ(h->board().cpu.unaligned_count(), 3u);
  int lines = 0;
  for (const auto& l : h->log())
    if (l.find("alignment: unaligned 32-bit read at 0x0c300001 by LDR at pc 0x0c200004") != std::string::npos) lines++;
  EXPECT_EQ(lines, 1);
  h->board().report_alignment_count();
  EXPECT_NE(h->log().back().find("alignment: 3 unaligned accesses by 1 instruction"), std::string::npos)
      << h->log().back();
  // The watch puts the CPU on the reference accounting.
  EXPECT_TRUE(h->board().cpu.exact_reference());
}

// A register access off a word boundary: the default core makes two
// aligned reads (the register and the next one) or four byte writes; the
// ARM7TDMI one access of the aligned register.  Both are reported.
TEST(Alignment, AnUnalignedRegisterAccessIsReportedAndMadeAtTheAlignedRegister) {
  for (auto u : {Cpu::Unaligned::Host, Cpu::Unaligned::Arm7}) {
    bool arm7 = u == Cpu::Unaligned::Arm7;
    auto h = boot(u, true);
    h->write_reg(rPCONC, 0x12345678);
    h->write_reg(rPDATC, 0x0000000e);
    uint32_t pdatc = h->peek_reg(rPDATC);
    h->clear_writes();
    // ldr r2, [r1]; str r2, [r0]; bx lr   with r1 = rPCONC + 1
    put_code(*h, kCode, {0xe5912000, 0xe5802000, kBxLr});
    h->call_addr(kCode, {kRes, rPCONC + 1});
    EXPECT_EQ(h->read32(kRes), arm7 ? 0x78123456u : (0x12345678u >> 8 | pdatc << 24)) << arm7;
    // str r3, [r1]   with r1 = rPCONC + 2
    put_code(*h, kCode, {0xe5813000, kBxLr});
    h->call_addr(kCode, {kRes, rPCONC + 2, 0, 0x0a0b0c0d});
    auto w = h->writes();
    if (arm7) {
      ASSERT_EQ(w.size(), 1u);
      EXPECT_EQ(w[0].addr, (uint32_t)rPCONC);
      EXPECT_EQ(w[0].size, 4u);
      EXPECT_EQ(w[0].value, 0x0a0b0c0du);
      EXPECT_EQ(w[0].pc, kCode);
      EXPECT_EQ(h->peek_reg(rPCONC), 0x0a0b0c0du);
    } else {
      ASSERT_EQ(w.size(), 4u);
      for (int i = 0; i < 4; i++) {
        EXPECT_EQ(w[i].addr, rPCONC + 2 + i);
        EXPECT_EQ(w[i].size, 1u);
      }
    }
    auto r = h->alignment_reports();
    ASSERT_EQ(r.size(), 2u) << arm7;
    EXPECT_TRUE(r[0].device && r[1].device);
    EXPECT_EQ(r[0].addr, rPCONC + 1);
    EXPECT_EQ(r[1].addr, rPCONC + 2);
    EXPECT_TRUE(r[1].write);
    EXPECT_NE(h->board().describe_unaligned(r[1]).find("a register access: ports"), std::string::npos)
        << h->board().describe_unaligned(r[1]);
  }
}

// The fix-up is made when the instruction has ended, also when nothing
// follows it in the run: a single step, an undefined instruction or a SWI
// right after, an interrupt taken after it.
TEST(Alignment, AFixUpIsNotLostAtTheEndOfARunOrAnException) {
  struct Next {
    const char* what;
    uint32_t insn;
    uint32_t mode;   // where the CPU ends up
  };
  const Next kNext[] = {{"an undefined instruction", 0xe7f000f0, 0x1b}, {"a SWI", 0xef000000, 0x13}};
  for (const auto& n : kNext) {
    auto h = boot(Cpu::Unaligned::Arm7, false);
    put_data(*h);
    // ldr r2, [r1]; str r3, [r1, #5]; <next>
    put_code(*h, kCode, {0xe5912000, 0xe5813005, n.insn});
    Cpu& cpu = h->board().cpu;
    cpu.set_cpsr(0xd3);
    cpu.set_reg(1, kData + 2);
    cpu.set_reg(3, 0x01020304);
    cpu.set_reg(15, kCode);
    h->run_ms(0.01);   // into the handler (a branch to itself)
    EXPECT_EQ(cpu.cpsr() & 0x1f, n.mode) << n.what;
    EXPECT_EQ(cpu.reg(2), 0x81808382u) << n.what;
    EXPECT_EQ(h->read32(kData + 4), 0x01020304u) << n.what;
    EXPECT_EQ(h->read32(kData + 8), 0x8b8a8988u) << n.what;
  }
  // One instruction at a time (the debugger's step).
  auto h = boot(Cpu::Unaligned::Arm7, false);
  put_data(*h);
  put_code(*h, kCode, {0xe5912000, 0xe5813002, 0xeafffffe});   // ldr r2, [r1]; str r3, [r1, #2]; b .
  Cpu& cpu = h->board().cpu;
  cpu.set_reg(1, kData + 3);
  cpu.set_reg(3, 0x01020304);
  cpu.set_reg(15, kCode);
  cpu.set_single_step(true);
  h->board().run_for(kPsPerMs);
  EXPECT_EQ(cpu.reg(15), kCode + 4);
  EXPECT_EQ(cpu.reg(2), 0x82818083u);
  cpu.set_single_step(true);   // the next step
  h->board().run_for(kPsPerMs);
  EXPECT_EQ(cpu.reg(15), kCode + 8);
  EXPECT_EQ(h->read32(kData + 4), 0x01020304u);
  EXPECT_EQ(h->read32(kData + 8), 0x8b8a8988u);
  cpu.set_single_step(false);
}

// A load into the PC from an unaligned address jumps to the rotated word,
// whether the core's own reading of the bytes leads to code or to an
// address with nothing to execute.
TEST(Alignment, AnUnalignedLoadIntoThePcJumpsToTheRotatedWord) {
  // Two routines whose addresses differ in their upper halves only.
  constexpr uint32_t kRight = kCode + 0x100, kWrong = kCode + 0x10100;
  for (bool wrong_is_code : {true, false}) {
    for (auto u : {Cpu::Unaligned::Arm7, Cpu::Unaligned::Host}) {
      if (u == Cpu::Unaligned::Host && !wrong_is_code) continue;   // the default core faults there
      auto h = boot(u, true);
      // ldr pc, [r1]   with r1 = kData + 2: the ARM7TDMI takes the word at
      // kData rotated by 16; the default core the halfwords at kData + 2
      // and kData + 4.
      h->write32(kData, kRight << 16 | kRight >> 16);
      h->write32(kData + 4, wrong_is_code ? kWrong >> 16 : 0xffff);
      put_code(*h, kCode, {0xe591f000});
      put_code(*h, kRight, {0xe3a02001, 0xe5802000, kBxLr});   // mov r2, #1; str r2, [r0]; bx lr
      put_code(*h, kWrong, {0xe3a02002, 0xe5802000, kBxLr});   // mov r2, #2
      h->write32(kRes, 0);
      h->call_addr(kCode, {kRes, kData + 2});
      bool arm7 = u == Cpu::Unaligned::Arm7;
      EXPECT_EQ(h->read32(kRes), arm7 ? 1u : 2u) << wrong_is_code << arm7;
      EXPECT_TRUE(h->unhandled().empty()) << wrong_is_code << arm7;
    }
  }
}

}  // namespace

namespace {

// LDM with ^ and no PC loads the User mode registers: from an unaligned
// base, the aligned words go there too (not into the mode's own).
TEST(Alignment, UserBankLdmFromAnUnalignedBaseLoadsTheAlignedWords) {
  for (auto u : {Cpu::Unaligned::Arm7, Cpu::Unaligned::Host}) {
    auto h = boot(u, true);
    put_data(*h);
    put_code(*h, kCode, {0xe8d16000, kBxLr});   // ldmia r1, {r13, r14}^
    Cpu& cpu = h->board().cpu;
    uint32_t svc_sp = cpu.banked_reg(vb::Mode::Svc, 13);
    h->call_addr(kCode, {kRes, kData + 3});
    bool arm7 = u == Cpu::Unaligned::Arm7;
    EXPECT_EQ(cpu.banked_reg(vb::Mode::User, 13), arm7 ? W0 : 0x86858483u) << arm7;
    EXPECT_EQ(cpu.banked_reg(vb::Mode::User, 14), arm7 ? 0x87868584u : 0x8a898887u) << arm7;
    EXPECT_EQ(cpu.banked_reg(vb::Mode::Svc, 13), svc_sp);
  }
}

}  // namespace
