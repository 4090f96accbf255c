// Single instructions against the ARM7TDMI data sheet: for each class, the
// registers, flags and memory before, and the registers, flags, memory and
// cycles (zero-wait memory: S = N = I = 1 cycle) after.  Each case runs on
// the board's CPU, as the board wires it, in both accountings (per block and
// the reference), from a return trap set where the instruction leads.
//
// A state is written as space-separated items:
//   r0=5 sp=C+8 lr_irq=1   a register (of the current mode; _usr, _fiq, _irq,
//                          _svc, _abt, _und for a bank), values in decimal or
//                          hex, C+n / D+n: n bytes into the code / data area
//   cpsr=svc.IZC           mode, then the bits set of N Z C V I F T
//   spsr=usr.NZ            the SPSR of the current mode (spsr_irq=...)
//   [D+4]=0x11             a word of the data area
//   pc=C+8                 after: where the instruction leads (default: the
//                          next instruction)
//   line=irq               before: the interrupt line (irq or fiq) is raised
//                          as the run starts
// After the instruction every register, SPSR and data word not named is as
// before it, in every mode.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "chip_addresses.h"
#include "sim/harness/harness.h"

using namespace vb;

namespace {

using Accounting = BoardOptions::Accounting;
const Accounting kModes[] = {Accounting::Blocks, Accounting::Reference};
const char* mode_name(Accounting a) { return a == Accounting::Blocks ? "blocks" : "reference"; }

constexpr uint32_t kCode = 0x0c200000;
constexpr uint32_t kData = 0x0c300000;
constexpr uint32_t kDataWords = 16;

const Mode kAllModes[] = {Mode::User, Mode::Fiq, Mode::Irq, Mode::Svc, Mode::Abort, Mode::Undef};
const Mode kExcModes[] = {Mode::Fiq, Mode::Irq, Mode::Svc, Mode::Abort, Mode::Undef};

bool mode_named(const std::string& s, Mode& m) {
  static const std::map<std::string, Mode> names = {{"usr", Mode::User}, {"fiq", Mode::Fiq}, {"irq", Mode::Irq},
                                                    {"svc", Mode::Svc},  {"abt", Mode::Abort}, {"und", Mode::Undef},
                                                    {"sys", Mode::System}};
  auto it = names.find(s);
  if (it == names.end()) return false;
  m = it->second;
  return true;
}

uint32_t value(const std::string& s) {
  if (s.size() > 2 && (s[0] == 'C' || s[0] == 'D') && s[1] == '+')
    return (s[0] == 'C' ? kCode : kData) + (uint32_t)strtoul(s.c_str() + 2, nullptr, 0);
  if (s == "C") return kCode;
  if (s == "D") return kData;
  return (uint32_t)strtoul(s.c_str(), nullptr, 0);
}

// "svc.IZC" -> the PSR value.
uint32_t psr_value(const std::string& s) {
  size_t dot = s.find('.');
  Mode m = Mode::Svc;
  if (!mode_named(s.substr(0, dot), m)) ADD_FAILURE() << "no mode " << s;
  uint32_t v = (uint32_t)m;
  if (dot != std::string::npos)
    for (char c : s.substr(dot + 1)) {
      const char* bits = "NZCVIFT";
      const uint32_t val[] = {1u << 31, 1u << 30, 1u << 29, 1u << 28, Cpu::kI, Cpu::kF, Cpu::kT};
      const char* p = strchr(bits, c);
      if (!p) ADD_FAILURE() << "no PSR bit " << c << " in " << s;
      else v |= val[p - bits];
    }
  return v;
}

// Everything a case looks at: the registers of every mode, the PSRs and
// the data area.
struct State {
  uint32_t bank[6][16] = {};     // kAllModes order; r0-r7 and r15 as in every bank
  uint32_t spsr[6] = {};
  uint32_t cpsr = 0;
  uint32_t mem[kDataWords] = {};
  bool operator==(const State& o) const { return !memcmp(this, &o, sizeof *this); }
};

int bank_index(Mode m) {
  if (m == Mode::System) m = Mode::User;
  for (int i = 0; i < 6; i++)
    if (kAllModes[i] == m) return i;
  return 0;
}

// Applies the items of `text` to s; the PC is returned (or `pc`).
uint32_t apply(State& s, const std::string& text, uint32_t pc, bool& pc_named) {
  std::istringstream in(text);
  std::string item;
  // cpsr first: plain register names are of the mode it sets.
  std::vector<std::pair<std::string, std::string>> items;
  while (in >> item) {
    size_t eq = item.find('=');
    if (eq == std::string::npos) {
      ADD_FAILURE() << "bad item " << item;
      continue;
    }
    items.push_back({item.substr(0, eq), item.substr(eq + 1)});
    if (items.back().first == "cpsr") s.cpsr = psr_value(items.back().second);
  }
  Mode cur = (Mode)(s.cpsr & 0x1f);
  for (auto& [k, v] : items) {
    if (k == "cpsr" || k == "line") continue;
    if (k == "pc") {
      pc = value(v);
      pc_named = true;
    } else if (k[0] == '[') {
      uint32_t a = value(k.substr(1, k.size() - 2));
      if (a < kData || a >= kData + 4 * kDataWords || (a & 3)) ADD_FAILURE() << "not a data word: " << k;
      else s.mem[(a - kData) / 4] = value(v);
    } else if (k.rfind("spsr", 0) == 0) {
      Mode m = cur;
      if (k.size() > 4 && !mode_named(k.substr(5), m)) ADD_FAILURE() << "no mode in " << k;
      s.spsr[bank_index(m)] = psr_value(v);
    } else {
      std::string name = k, suffix;
      size_t us = k.find('_');
      if (us != std::string::npos) {
        name = k.substr(0, us);
        suffix = k.substr(us + 1);
      }
      int n = name == "sp" ? 13 : name == "lr" ? 14 : name[0] == 'r' ? atoi(name.c_str() + 1) : -1;
      Mode m = cur;
      if ((n < 0 || n > 14) || (!suffix.empty() && !mode_named(suffix, m))) {
        ADD_FAILURE() << "bad register " << k;
        continue;
      }
      uint32_t x = value(v);
      if (n < 8) {
        for (auto& b : s.bank) b[n] = x;
      } else if (n < 13 && m != Mode::Fiq) {
        for (int i = 0; i < 6; i++)
          if (kAllModes[i] != Mode::Fiq) s.bank[i][n] = x;
      } else {
        s.bank[bank_index(m)][n] = x;
        if (n < 13) s.bank[bank_index(Mode::Fiq)][n] = x;
      }
    }
  }
  return pc;
}

State read_state(Board& b) {
  State s;
  Cpu& cpu = b.cpu;
  for (int i = 0; i < 6; i++) {
    for (int n = 0; n < 15; n++) s.bank[i][n] = cpu.banked_reg(kAllModes[i], n);
    s.spsr[i] = cpu.banked_spsr(kAllModes[i]);
  }
  s.cpsr = cpu.cpsr();
  b.read_mem(kData, s.mem, sizeof s.mem);
  return s;
}

void write_state(Board& b, const State& s) {
  Cpu& cpu = b.cpu;
  cpu.set_cpsr((s.cpsr & ~0x1fu) | (uint32_t)Mode::Svc);
  for (int i = 0; i < 6; i++) {
    for (int n = 8; n < 15; n++) cpu.set_banked_reg(kAllModes[i], n, s.bank[i][n]);
    cpu.set_banked_spsr(kAllModes[i], s.spsr[i]);
  }
  for (int n = 0; n < 8; n++) cpu.set_reg(n, s.bank[0][n]);
  cpu.set_cpsr(s.cpsr);
  b.write_mem(kData, s.mem, sizeof s.mem);
}

std::string describe(const State& s) {
  std::string out;
  char b[64];
  snprintf(b, sizeof b, "cpsr=%08x", s.cpsr);
  out += b;
  for (int i = 0; i < 6; i++) {
    snprintf(b, sizeof b, "\n  bank %02x:", (unsigned)kAllModes[i]);
    out += b;
    for (int n = (i ? 8 : 0); n < 15; n++) {
      snprintf(b, sizeof b, " r%d=%x", n, s.bank[i][n]);
      out += b;
    }
    if (i) {
      snprintf(b, sizeof b, " spsr=%x", s.spsr[i]);
      out += b;
    }
  }
  out += "\n  data:";
  for (uint32_t w : s.mem) {
    snprintf(b, sizeof b, " %x", w);
    out += b;
  }
  return out;
}

// Case texts made at run time (kept for the table's life).
const char* keep(std::string s) {
  static std::deque<std::string> texts;
  texts.push_back(std::move(s));
  return texts.back().c_str();
}

struct Case {
  const char* what;
  std::vector<uint32_t> code;   // ARM words, or Thumb halfwords when the CPSR's T is set
  const char* before;
  const char* after;
  unsigned cycles;
};

std::unique_ptr<Harness> boot(Accounting a, BoardOptions o = {}) {
  o.accounting = a;
  auto h = std::make_unique<Harness>(o);
  h->start(fw_image("check/progs/blocks.elf"));
  h->run_ms(0.1);
  return h;
}

// Runs one case: the state and code set, the trap where the instruction
// leads, one run.
void run_case(Harness& h, const Case& c, const char* mode) {
  Board& b = h.board();
  State before;
  before.cpsr = psr_value("svc.IF");
  bool named = false;
  apply(before, c.before, 0, named);
  bool thumb = before.cpsr & Cpu::kT;
  std::vector<uint8_t> bytes;
  for (uint32_t w : c.code)
    for (unsigned i = 0; i < (thumb ? 2u : 4u); i++) bytes.push_back((uint8_t)(w >> (8 * i)));
  b.write_mem(kCode, bytes.data(), (uint32_t)bytes.size());
  write_state(b, before);
  State expect = before;
  named = false;
  uint32_t next = apply(expect, c.after, kCode + (thumb ? 2 : 4), named);   // (words after the first are data)
  b.cpu.set_reg(15, kCode | (thumb ? 1 : 0));   // (bit 0 of a PC write selects the state)
  b.set_trap(next);
  std::string text = c.before;
  bool irq = text.find("line=irq") != std::string::npos, fiq = text.find("line=fiq") != std::string::npos;
  b.cpu.set_irq_line(irq);
  b.cpu.set_fiq_line(fiq);
  uint64_t c0 = b.clock.cycles;
  RunResult r = b.run_for(20 * kPsPerUs);
  uint64_t cycles = b.clock.cycles - c0;
  b.cpu.set_irq_line(false);
  b.cpu.set_fiq_line(false);
  b.set_trap(0xffffffff);
  std::string where = std::string(c.what) + " (" + mode + ")";
  ASSERT_EQ(r, RunResult::Trap) << where << ": did not reach 0x" << std::hex << next << ", pc 0x" << b.cpu.reg(15)
                                << " " << b.fault();
  State after = read_state(b);
  EXPECT_TRUE(after == expect) << where << "\nexpected " << describe(expect) << "\nfound    " << describe(after);
  EXPECT_EQ(cycles, c.cycles) << where;
}

std::string unpredictable_lines(Board& b) {
  std::string out;
  for (const auto& l : b.log.lines())
    if (l.find("unpredictable on the ARM7TDMI") != std::string::npos) out += l + "\n";
  return out;
}

void run_table(const std::vector<Case>& cases, BoardOptions o = {}) {
  o.echo_warnings = false;
  for (Accounting a : kModes) {
    auto h = boot(a, o);
    for (const Case& c : cases) run_case(*h, c, mode_name(a));
    EXPECT_EQ(unpredictable_lines(h->board()), "") << "a defined form reported as unpredictable";
  }
}

// ---- ARM state ---------------------------------------------------------------

// Data processing: 1S, +1I for a shift by a register, +1S+1N when the PC
// is written.  With S and Rd = PC the SPSR goes to the CPSR (the return
// from an exception), whatever the operation.
TEST(CpuInsn, DataProcessing) {
  run_table({
      {"mov r0, #5", {0xe3a00005}, "", "r0=5", 1},
      {"adds r0, r1, r2 (carry and zero)", {0xe0910002}, "r1=0xffffffff r2=1", "r0=0 cpsr=svc.IFZC", 1},
      {"adds r0, r1, r2 (overflow)", {0xe0910002}, "r1=0x7fffffff r2=1", "r0=0x80000000 cpsr=svc.IFNV", 1},
      {"add r0, r1, r2, lsl r3", {0xe0810312}, "r1=1 r2=1 r3=4", "r0=17", 2},
      {"add pc, pc, #0 (to the PC)", {0xe28ff000, 0, 0}, "", "pc=C+8", 3},
      {"movs pc, lr (from IRQ)", {0xe1b0f00e}, "cpsr=irq.I lr=D spsr=usr.Z", "cpsr=usr.Z pc=D", 3},
      {"subs pc, lr, #4 (from IRQ)", {0xe25ef004}, "cpsr=irq.I lr=D+4 spsr=svc.C", "cpsr=svc.C pc=D", 3},
      {"ands pc, lr, r1 (from IRQ)", {0xe01ef001}, "cpsr=irq.I lr=D+3 r1=0xfffffffc spsr=usr.N",
       "cpsr=usr.N pc=D", 3},
      {"eors pc, lr, r1 (from FIQ)", {0xe03ef001}, "cpsr=fiq.IF lr=D+8 r1=8 spsr=svc.V", "cpsr=svc.V pc=D", 3},
      {"adds pc, lr, #0 (from SVC)", {0xe29ef000}, "lr=D spsr=usr.ZC", "cpsr=usr.ZC pc=D", 3},
      {"adcs pc, lr, #0 (from abort, carry set)", {0xe2bef000}, "cpsr=abt.IC lr=D+11 spsr=usr", "cpsr=usr pc=D+12",
       3},
      {"sbcs pc, lr, #0 (from undefined, carry clear)", {0xe2def000}, "cpsr=und.I lr=D+1 spsr=usr.N",
       "cpsr=usr.N pc=D", 3},
      {"rsbs pc, r1, lr (from IRQ)", {0xe071f00e}, "cpsr=irq.I lr=D+8 r1=8 spsr=usr", "cpsr=usr pc=D", 3},
      {"rscs pc, r1, lr (from IRQ, carry set)", {0xe0f1f00e}, "cpsr=irq.IC lr=D+8 r1=8 spsr=usr", "cpsr=usr pc=D",
       3},
      {"orrs pc, lr, #0 (from IRQ)", {0xe39ef000}, "cpsr=irq.I lr=D spsr=svc.NZCV", "cpsr=svc.NZCV pc=D", 3},
      {"bics pc, lr, #0 (from IRQ)", {0xe3def000}, "cpsr=irq.I lr=D spsr=usr.Z", "cpsr=usr.Z pc=D", 3},
      {"mvns pc, r1 (from IRQ)", {0xe1f0f001}, "cpsr=irq.I r1=0xf3cfffff spsr=usr", "cpsr=usr pc=D", 3},
      {"adds pc, lr, #0 returning to Thumb", {0xe29ef000}, "lr=D+1 spsr=usr.T", "cpsr=usr.T pc=D", 3},
  });
}

// Multiplies: 1S + mI (MLA and the long ones one I more, MLAL two), m from
// the significant bytes of Rs.
TEST(CpuInsn, Multiply) {
  run_table({
      {"mul r0, r1, r2 (m = 1)", {0xe0000291}, "r1=3 r2=0x12", "r0=0x36", 2},
      {"mul r0, r1, r2 (m = 4)", {0xe0000291}, "r1=1 r2=0x12345678", "r0=0x12345678", 5},
      {"mla r0, r1, r2, r3 (m = 2)", {0xe0203291}, "r1=2 r2=0x1234 r3=1", "r0=0x2469", 4},
      {"umull r0, r1, r2, r3 (m = 4)", {0xe0810392}, "r2=0x10000 r3=0x10000000", "r0=0 r1=0x1000", 6},
      {"smlal r0, r1, r2, r3 (m = 1)", {0xe0e10392}, "r0=1 r1=0 r2=-2 r3=3", "r0=0xfffffffb r1=0xffffffff", 4},
  });
}

// Loads 1S+1N+1I (into the PC 2S+2N+1I), stores 2N; a stored PC is the
// instruction's address + 12.
TEST(CpuInsn, LoadStore) {
  run_table({
      {"ldr r0, [r1]", {0xe5910000}, "r1=D [D]=0x11", "r0=0x11", 3},
      {"ldr r0, [r1], #4", {0xe4910004}, "r1=D [D]=0x11", "r0=0x11 r1=D+4", 3},
      {"ldr pc, [r1]", {0xe591f000}, "r1=D [D]=C+16", "pc=C+16", 5},
      {"str r0, [r1]", {0xe5810000}, "r0=7 r1=D", "[D]=7", 2},
      {"ldrsh r0, [r1, #2]", {0xe1d100f2}, "r1=D [D]=0x80010000", "r0=0xffff8001", 3},
      {"strh r2, [r1, #2]!", {0xe1e120b2}, "r1=D r2=0x12345678", "r1=D+2 [D]=0x56780000", 2},
      {"str pc, [r1]", {0xe581f000}, "r1=D", "[D]=C+12", 2},
      {"stmia r1, {r0, pc}", {0xe8818001}, "r0=1 r1=D", "[D]=1 [D+4]=C+12", 3},
      {"swp r0, r2, [r1]", {0xe1010092}, "r1=D r2=5 [D]=9", "r0=9 [D]=5", 4},
      {"swpb r0, r2, [r1]", {0xe1410092}, "r1=D r2=0x105 [D]=0x1234", "r0=0x34 [D]=0x1205", 4},
  });
}

// LDM nS+1N+1I (with the PC (n+1)S+2N+1I), STM (n-1)S+2N.  With the S bit:
// with the PC in the list the SPSR goes to the CPSR (an exception return),
// without it the User mode registers are transferred.
TEST(CpuInsn, BlockTransfer) {
  std::vector<Case> cases = {
      {"ldmia r1, {r0, r2, r3}", {0xe891000d}, "r1=D [D]=1 [D+4]=2 [D+8]=3", "r0=1 r2=2 r3=3", 5},
      {"stmdb r1!, {r0, r2, r3, r4}", {0xe921001d}, "r0=1 r2=2 r3=3 r4=4 r1=D+16",
       "r1=D [D]=1 [D+4]=2 [D+8]=3 [D+12]=4", 5},
  };
  // In every exception mode, with write-back: the return, and the User
  // registers stored and loaded.
  for (Mode m : kExcModes) {
    const char* n = m == Mode::Fiq ? "fiq" : m == Mode::Irq ? "irq" : m == Mode::Svc ? "svc" : m == Mode::Abort ? "abt" : "und";
    std::string cp = std::string("cpsr=") + n + ".IF";
    cases.push_back({keep(std::string("ldmia r0!, {r1, pc}^ in ") + n), {0xe8f08002},
                     keep(cp + " r0=D [D]=7 [D+4]=C+16 spsr=usr.ZC"), keep("cpsr=usr.ZC r0=D+8 r1=7 pc=C+16"), 6});
    cases.push_back({keep(std::string("stmia r0, {sp, lr}^ in ") + n), {0xe8c06000},
                     keep(cp + " r0=D sp=1 lr=2 sp_usr=0x33 lr_usr=0x44"), "[D]=0x33 [D+4]=0x44", 3});
    cases.push_back({keep(std::string("ldmia r0, {sp, lr}^ in ") + n), {0xe8d06000},
                     keep(cp + " r0=D sp=1 lr=2 [D]=0x55 [D+4]=0x66"), "sp_usr=0x55 lr_usr=0x66", 4});
    cases.push_back({keep(std::string("stmia r0, {r8-r14}^ in ") + n), {0xe8c07f00},
                     keep(cp + " r0=D r8_usr=8 r9_usr=9 r10_usr=10 r11_usr=11 r12_usr=12 sp_usr=13 lr_usr=14 "
                                "r8_fiq=0x88 r9_fiq=0x99 sp=0xdd lr=0xee"),
                     "[D]=8 [D+4]=9 [D+8]=10 [D+12]=11 [D+16]=12 [D+20]=13 [D+24]=14", 8});
    cases.push_back({keep(std::string("ldmia r0, {r8-r14}^ in ") + n), {0xe8d07f00},
                     keep(cp + " r0=D [D]=8 [D+4]=9 [D+8]=10 [D+12]=11 [D+16]=12 [D+20]=13 [D+24]=14 "
                                "r8_fiq=0x88 sp=0xdd"),
                     "r8_usr=8 r9_usr=9 r10_usr=10 r11_usr=11 r12_usr=12 sp_usr=13 lr_usr=14", 9});
  }
  run_table(cases);
}

// A stored PC reaches a device's register as the instruction's address +
// 12 too (STR, and STM's highest word).
TEST(CpuInsn, StoredPcToADevice) {
  for (Accounting a : kModes) {
    auto h = boot(a);
    Board& b = h->board();
    struct Store {
      const char* what;
      uint32_t word;
      uint32_t r1;
    };
    for (const Store& st : {Store{"str pc, [r1]", 0xe581f000, rWTDAT}, Store{"stmia r1, {r0, pc}", 0xe8818001, rWTDAT - 4},
                            Store{"stmdb r1!, {pc}", 0xe9218000, rWTDAT + 4}}) {
      b.write_mem(kCode, &st.word, 4);
      b.cpu.set_cpsr(0xd3);
      b.cpu.set_reg(1, st.r1);
      b.cpu.set_reg(15, kCode);
      b.set_trap(kCode + 4);
      h->clear_writes();
      EXPECT_EQ(b.run_for(20 * kPsPerUs), RunResult::Trap) << st.what;
      b.set_trap(0xffffffff);
      auto w = h->writes_to(rWTDAT);
      ASSERT_EQ(w.size(), 1u) << st.what << " (" << mode_name(a) << ")";
      EXPECT_EQ(w[0].value, kCode + 12) << st.what << " (" << mode_name(a) << ")";
    }
  }
}

// Branches 2S+1N; a condition that fails costs 1S, also for a branch to
// the next instruction.
TEST(CpuInsn, Branch) {
  run_table({
      {"beq .+8 taken", {0x0a000000, 0, 0}, "cpsr=svc.IFZ", "pc=C+8", 3},
      {"beq .+8 not taken", {0x0a000000}, "", "", 1},
      {"beq .+4 taken (to the next instruction)", {0x0affffff}, "cpsr=svc.IFZ", "", 3},
      {"beq .+4 not taken (to the next instruction)", {0x0affffff}, "", "", 1},
      {"cmp r0, #0; beq .+4 not taken (flags set in the block)", {0xe3500000, 0x0affffff}, "r0=1", "cpsr=svc.IFC pc=C+8",
       2},
      {"cmp r0, #0; beq .+4 taken (flags set in the block)", {0xe3500000, 0x0affffff}, "r0=0", "cpsr=svc.IFZC pc=C+8",
       4},
      {"bleq .+4 not taken", {0x0bffffff}, "", "", 1},
      {"bleq .+4 taken", {0x0bffffff}, "cpsr=svc.IFZ", "lr=C+4", 3},
      {"bl .+8", {0xeb000000, 0, 0}, "", "lr=C+4 pc=C+8", 3},
      {"bx r2 (to Thumb)", {0xe12fff12}, "r2=C+9", "cpsr=svc.IFT pc=C+8", 3},
      {"mrs r0, cpsr", {0xe10f0000}, "cpsr=svc.IFNC", "r0=0xa00000d3", 1},
      {"msr cpsr_f, r1", {0xe128f001}, "r1=0x60000000", "cpsr=svc.IFZC", 1},
      {"msr cpsr_c, r1 (to IRQ mode)", {0xe121f001}, "r1=0xd2", "cpsr=irq.IF", 1},
  });
}

// Exception entry: the mode's LR and SPSR, IRQ off (FIQ off too for FIQ
// and reset), ARM state, the vector; SWI 2S+1N, the undefined-instruction
// trap 2S+1I+1N, interrupts and aborts 2S+1N after the instruction before
// (an interrupt is taken before the instruction at C: LR = C + 4).
TEST(CpuInsn, ExceptionEntry) {
  run_table({
      {"IRQ", {0xe1a00000}, "cpsr=usr.Z line=irq", "cpsr=irq.IZ lr_irq=C+4 spsr_irq=usr.Z pc=0x18", 3},
      {"FIQ", {0xe1a00000}, "cpsr=usr.Z line=fiq", "cpsr=fiq.IFZ lr_fiq=C+4 spsr_fiq=usr.Z pc=0x1c", 3},
      {"IRQ in Thumb", {0x46c0}, "cpsr=usr.T line=irq", "cpsr=irq.I lr_irq=C+4 spsr_irq=usr.T pc=0x18", 3},
      {"swi 0", {0xef000000}, "cpsr=usr.Z", "cpsr=svc.IZ lr_svc=C+4 spsr_svc=usr.Z pc=0x08", 3},
      {"undefined 0xe7f000f0", {0xe7f000f0}, "cpsr=usr.C", "cpsr=und.IC lr_und=C+4 spsr_und=usr.C pc=0x04", 4},
      {"mcr p15 (no coprocessor: undefined)", {0xee010f10}, "cpsr=usr", "cpsr=und.I lr_und=C+4 spsr_und=usr pc=0x04",
       4},
      {"swi 1 in Thumb", {0xdf01}, "cpsr=usr.T", "cpsr=svc.I lr_svc=C+2 spsr_svc=usr.T pc=0x08", 3},
      {"undefined 0xde00 in Thumb", {0xde00}, "cpsr=usr.T", "cpsr=und.I lr_und=C+2 spsr_und=usr.T pc=0x04", 4},
  });
  // An access outside the memory map answered with an abort.
  BoardOptions o;
  o.unmapped = BoardOptions::Unmapped::Abort;
  run_table({
                {"ldr r0, [r1] outside the map (data abort)", {0xe5910000}, "cpsr=usr r1=0x40000000",
                 "cpsr=abt.I lr_abt=C+8 spsr_abt=usr pc=0x10", 6},
                {"mov pc, r1 outside the map (prefetch abort)", {0xe1a0f001}, "cpsr=usr r1=0x40000000",
                 "cpsr=abt.I lr_abt=0x40000004 spsr_abt=usr pc=0x0c", 6},
            },
            o);
}

// ---- Thumb state -------------------------------------------------------------

// Each Thumb instruction costs what its ARM equivalent does.
TEST(CpuInsn, Thumb) {
  const char* t = "cpsr=svc.IFT ";
  auto s = [&](const char* x) { return keep(std::string(t) + x); };
  run_table({
      {"lsls r0, r1, #2", {0x0088}, s("r1=3"), "r0=12", 1},
      {"adds r0, r1, r2", {0x1888}, s("r1=1 r2=0xffffffff"), "r0=0 cpsr=svc.IFTZC", 1},
      {"movs r0, #5", {0x2005}, s(""), "r0=5", 1},
      {"ands r0, r1", {0x4008}, s("r0=6 r1=3"), "r0=2", 1},
      {"lsls r0, r1 (by a register)", {0x4088}, s("r0=1 r1=4"), "r0=16", 2},
      {"muls r0, r1 (m = 1)", {0x4348}, s("r0=3 r1=5"), "r0=15", 2},
      {"muls r0, r1 (m = 3, from r0)", {0x4348}, s("r0=0x123456 r1=1"), "r0=0x123456", 4},
      {"mov r8, r1", {0x4688}, s("r1=7"), "r8=7", 1},
      {"add pc, r1", {0x448f, 0, 0, 0}, s("r1=2"), "pc=C+6", 3},
      {"bx r1 (to ARM)", {0x4708}, s("r1=D"), "cpsr=svc.IF pc=D", 3},
      {"ldr r0, [pc, #4]", {0x4801, 0, 0, 0, 0x1234, 0}, s(""), "r0=0x1234", 3},
      {"ldr r0, [r1, r2]", {0x5888}, s("r1=D r2=4 [D+4]=9"), "r0=9", 3},
      {"str r0, [r1, r2]", {0x5088}, s("r0=9 r1=D r2=4"), "[D+4]=9", 2},
      {"ldrsb r0, [r1, r2]", {0x5688}, s("r1=D r2=1 [D]=0x8000"), "r0=0xffffff80", 3},
      {"ldrsh r0, [r1, r2]", {0x5e88}, s("r1=D r2=2 [D]=0x80000000"), "r0=0xffff8000", 3},
      {"ldrh r0, [r1, #2]", {0x8848}, s("r1=D [D]=0x12340000"), "r0=0x1234", 3},
      {"strb r0, [r1, #1]", {0x7048}, s("r0=0x55 r1=D"), "[D]=0x5500", 2},
      {"ldr r0, [sp, #4]", {0x9801}, s("sp=D [D+4]=3"), "r0=3", 3},
      {"add r0, sp, #8", {0xa802}, s("sp=D"), "r0=D+8", 1},
      {"add sp, #8", {0xb002}, s("sp=D"), "sp=D+8", 1},
      {"push {r0, r1, lr}", {0xb503}, s("r0=1 r1=2 lr=3 sp=D+12"), "sp=D [D]=1 [D+4]=2 [D+8]=3", 4},
      {"pop {r0, r1}", {0xbc03}, s("sp=D [D]=1 [D+4]=2"), "r0=1 r1=2 sp=D+8", 4},
      {"pop {r0, pc}", {0xbd01}, s("sp=D [D]=1 [D+4]=C+9"), "r0=1 sp=D+8 pc=C+8", 6},
      {"ldmia r1!, {r0, r2}", {0xc905}, s("r1=D [D]=1 [D+4]=2"), "r0=1 r2=2 r1=D+8", 4},
      {"stmia r1!, {r0, r2}", {0xc105}, s("r0=1 r2=2 r1=D"), "r1=D+8 [D]=1 [D+4]=2", 3},
      {"beq .+4 taken", {0xd000, 0, 0}, s("cpsr=svc.IFTZ"), "pc=C+4", 3},
      {"beq .+4 not taken", {0xd000}, s(""), "", 1},
      {"beq .+2 not taken (to the next instruction)", {0xd0ff}, s(""), "", 1},
      {"beq .+2 taken (to the next instruction)", {0xd0ff}, s("cpsr=svc.IFTZ"), "", 3},
      {"b .+8", {0xe002, 0, 0, 0}, s(""), "pc=C+8", 3},
      {"bl .+8 (two halves)", {0xf000, 0xf802, 0, 0}, s(""), "lr=C+5 pc=C+8", 4},
  });
}

// A return trap stops the CPU when the PC reaches it, also inside a block
// the core has translated and run before.
TEST(CpuInsn, TrapInsideATranslatedBlock) {
  for (Accounting a : kModes) {
    auto h = boot(a);
    Board& b = h->board();
    const uint32_t code[] = {0xe3a00001, 0xe3a01002, 0xe3a02003, 0xeafffffb};   // mov r0..r2; b back to the start
    b.write_mem(kCode, code, sizeof code);
    b.cpu.set_cpsr(0xd3);
    b.cpu.set_reg(15, kCode);
    b.run_for(2 * kPsPerUs);   // the loop runs (translated) for a while
    b.cpu.set_reg(1, 0);
    b.cpu.set_reg(2, 0);
    b.set_trap(kCode + 8);
    RunResult r = b.run_for(2 * kPsPerUs);
    b.set_trap(0xffffffff);
    EXPECT_EQ(r, RunResult::Trap) << mode_name(a);
    EXPECT_EQ(b.cpu.reg(15), kCode + 8) << mode_name(a);
    EXPECT_EQ(b.cpu.reg(2), 0u) << "the instruction at the trap ran (" << mode_name(a) << ")";
  }
}

// Forms the architecture leaves unpredictable: the run goes on (with what
// the core makes of them), and the log names the instruction.
TEST(CpuInsn, UnpredictableFormsAreNamed) {
  struct Form {
    const char* what;
    uint32_t word;
    bool thumb;
  };
  const Form forms[] = {
      {"ldr r0, [pc, #4]!", 0xe5bf0004, false},
      {"ldr r0, [pc], #4", 0xe49f0004, false},
      {"str r0, [pc, #4]!", 0xe5af0004, false},
      {"ldmia pc!, {r0, r1}", 0xe8bf0003, false},
      {"msr cpsr_c, #0 (an invalid mode)", 0xe321f000, false},
      {"msr cpsr_x, #0xff00 (reserved bits)", 0xe322fcff, false},
      {"mul pc, r1, r2", 0xe00f0291, false},
      {"mul r0, r0, r2 (Rd = Rm)", 0xe0000290, false},
      {"ldr r0, [r0], #4 (write-back into the loaded register)", 0xe4900004, false},
      {"swp r0, r1, [r0]", 0xe1000091, false},
      {"ldmia r0!, {r0, r1}", 0xe8b00003, false},
      {"stmia r1, {} (an empty list)", 0xe8810000, false},
      {"mov r0, #5 with Rn = 1 (should be zero)", 0xe3a10005, false},
      {"mul with the Rn field set (should be zero)", 0xe0001291, false},
      {"tst r1, r2 with Rd = 15 (should be zero)", 0xe111f002, false},
      {"stmia r0!, {sp, lr}^ (User registers with write-back)", 0xe8e06000, false},
      {"movnv r0, r0 (the NV condition)", 0xf1a00000, false},
      {"add r0, r1 with two low registers (Thumb)", 0x4408, true},
      {"stmia r1!, {} (Thumb, an empty list)", 0xc100, true},
  };
  for (Accounting a : kModes) {
    BoardOptions o;
    o.echo_warnings = false;
    auto h = boot(a, o);
    for (const Form& f : forms) {
      Board& b = h->board();
      std::vector<uint8_t> code(12, 0);
      memcpy(code.data(), &f.word, f.thumb ? 2 : 4);
      b.write_mem(kCode, code.data(), (uint32_t)code.size());
      b.cpu.set_cpsr(0xd3 | (f.thumb ? Cpu::kT : 0));
      for (int i = 0; i < 15; i++) b.cpu.set_reg(i, kData + 0x20);
      b.cpu.set_reg(15, kCode | (f.thumb ? 1 : 0));
      size_t n0 = b.log.lines().size();
      RunResult r = b.run_for(2 * kPsPerUs);
      std::string where = std::string(f.what) + " (" + mode_name(a) + ")";
      EXPECT_NE(r, RunResult::Fault) << where << ": " << b.fault();
      char want[64];
      snprintf(want, sizeof want, "instruction 0x%0*x at 0x%08x (", f.thumb ? 4 : 8, f.word, kCode);
      bool named = false;
      for (size_t i = n0; i < b.log.lines().size(); i++) {
        const std::string& l = b.log.lines()[i];
        named |= l.find(want) != std::string::npos && l.find("is unpredictable on the ARM7TDMI") != std::string::npos;
      }
      EXPECT_TRUE(named) << where << ": no log line with \"" << want << "\"";
      if (r == RunResult::Fault) h = boot(a, o);
    }
  }
}

// An instruction the core refuses, which the block decodes as one of
// great cost (0xf8f8f8f8, NV-conditioned, would be an LDM of ten
// registers): it is charged what the block charged it, and the trap's
// cost; the cycle count never runs backwards (it wrapped below zero, and
// board time with it, so the run never reached its end).
TEST(CpuInsn, RefusedInstructionIsChargedWhatItsBlockCharged) {
  uint64_t cycles[2] = {0, 0};
  int n = 0;
  for (Accounting a : kModes) {
    auto h = boot(a);
    Board& b = h->board();
    const uint32_t code[] = {0xe3a00001, 0xf8f8f8f8};
    b.write_mem(kCode, code, sizeof code);
    b.cpu.set_cpsr(0xd3);
    b.cpu.set_reg(15, kCode);
    uint64_t c0 = b.clock.cycles;
    b.set_trap(0x00000004);   // the undefined-instruction vector
    EXPECT_EQ(b.run_for(20 * kPsPerUs), RunResult::Trap) << mode_name(a) << ": " << b.fault();
    b.set_trap(0xffffffff);
    EXPECT_EQ(b.cpu.cpsr() & 0x1f, 0x1bu) << mode_name(a);
    ASSERT_GE(b.clock.cycles, c0) << mode_name(a) << ": the cycle count went back";
    cycles[n++] = b.clock.cycles - c0;
  }
  EXPECT_EQ(cycles[0], cycles[1]) << "the two accountings differ";
  EXPECT_LT(cycles[0], 20u);
}

// A run stopped by a fault names the instruction that made it.
TEST(CpuInsn, FaultNamesTheInstruction) {
  struct Fault {
    const char* what;
    std::vector<uint32_t> code;   // at kCode + 4, after a MOV
    uint32_t r1;
    const char* text;             // the fault message begins so
  };
  const Fault faults[] = {
      {"a jump outside the memory map", {0xe1a0f001}, 0x40000000,
       "instruction fetch of 4 bytes at 0x40000000 outside the memory map (pc 0x0c200004)"},
      {"a load outside the memory map", {0xe5910000}, 0x40000000,
       "read of 4 bytes at 0x40000000 outside the memory map (pc 0x0c200004)"},
      {"an unaligned SWP", {0xe1010092}, kData + 1, "unaligned SWP at 0x0c300001 (pc 0x0c200004)"},
  };
  for (Accounting a : kModes) {
    for (const Fault& f : faults) {
      auto h = boot(a);
      Board& b = h->board();
      std::vector<uint32_t> code = {0xe3a00000};
      code.insert(code.end(), f.code.begin(), f.code.end());
      b.write_mem(kCode, code.data(), 4 * (uint32_t)code.size());
      b.cpu.set_cpsr(0xd3);
      b.cpu.set_reg(1, f.r1);
      b.cpu.set_reg(15, kCode);
      EXPECT_EQ(b.run_for(20 * kPsPerUs), RunResult::Fault) << f.what << " (" << mode_name(a) << ")";
      EXPECT_EQ(b.fault().rfind(f.text, 0), 0u) << f.what << " (" << mode_name(a) << "): " << b.fault();
    }
  }
}

}  // namespace
