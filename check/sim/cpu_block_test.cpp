// The CPU's cycle accounting, per translated block and per instruction
// (the reference), on the same programs: the ARM7TDMI cost of each
// instruction class, "now" inside a register access, counting loops run
// forward to an interrupt that arrives mid-loop, polling loops that sleep on
// a device's repeatable accesses, and code written by the harness or by the
// CPU itself.
#include <sys/wait.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "chip_addresses.h"
#include "sim/harness/harness.h"

using namespace vb;

namespace {

using Accounting = BoardOptions::Accounting;
const Accounting kModes[] = {Accounting::Blocks, Accounting::Reference};
const char* mode_name(Accounting a) { return a == Accounting::Blocks ? "blocks" : "reference"; }

constexpr uint32_t kCode = 0x0c200000;   // routines the tests write
constexpr uint32_t kEmpty = 0x0c210000;  // a routine that only returns
constexpr uint32_t kData = 0x0c300000;   // what their loads and stores use
constexpr uint32_t kBxLr = 0xe12fff1e;

std::unique_ptr<Harness> boot(Accounting a) {
  BoardOptions o;
  o.accounting = a;
  auto h = std::make_unique<Harness>(o);
  h->start(fw_image("check/progs/blocks.elf"));
  h->run_ms(0.1);  // reset code: stacks, watchdog off, then idle
  return h;
}

void put_code(Harness& h, uint32_t at, const std::vector<uint32_t>& words) {
  for (size_t i = 0; i < words.size(); i++) h.write32(at + 4 * (uint32_t)i, words[i]);
}

// Cycles a call of the routine at `at` takes beyond one of a routine that
// only returns.
uint64_t call_cycles(Harness& h, uint32_t at, std::initializer_list<uint32_t> args, uint32_t* result = nullptr) {
  uint64_t c0 = h.cycles();
  h.call_addr(kEmpty);
  uint64_t empty = h.cycles() - c0;
  c0 = h.cycles();
  uint32_t r = h.call_addr(at, args);
  if (result) *result = r;
  return h.cycles() - c0 - empty;
}

struct CostCase {
  const char* what;
  std::vector<uint32_t> body;   // followed by BX LR
  uint32_t r2, r3;              // r0 = 0, r1 = kData
  unsigned cycles;              // the ARM7TDMI's, zero-wait memory
};

// ldr pc, [pc, #-4] with the word after it: the address of the BX LR.
const CostCase kCosts[] = {
    {"MOV immediate", {0xe3a00005}, 0, 0, 1},
    {"ADD, operand shifted by a register", {0xe0800211}, 2, 0, 2},
    {"ADD to the PC", {0xe28ff000, 0xe1a00000}, 0, 0, 3},
    {"MUL, Rs 0x12 (m = 1)", {0xe0000291}, 0x12, 0, 2},
    {"MUL, Rs 0x1234 (m = 2)", {0xe0000291}, 0x1234, 0, 3},
    {"MUL, Rs 0x123456 (m = 3)", {0xe0000291}, 0x123456, 0, 4},
    {"MUL, Rs 0x12345678 (m = 4)", {0xe0000291}, 0x12345678, 0, 5},
    {"MUL, Rs -128 (m = 1)", {0xe0000291}, 0xffffff80, 0, 2},
    {"MLA, Rs 0x1234", {0xe0203291}, 0x1234, 7, 4},
    {"UMULL, Rs 0x12345678", {0xe0830291}, 0x12345678, 0, 6},
    {"UMLAL, Rs 0x12345678", {0xe0a30291}, 0x12345678, 0, 7},
    {"MUL after Rs is written (settled at the block's end)", {0xe1a02003, 0xe0000291}, 0, 0x123456, 5},
    {"MUL with Rs written before and after (settled by a hook on it)", {0xe1a02003, 0xe0000291, 0xe3a02000}, 0,
     0x123456, 6},
    {"conditional MUL executed", {0xe3530000, 0x10000291}, 0x1234, 1, 4},
    {"conditional MUL skipped", {0xe3530000, 0x10000291}, 0x1234, 0, 2},
    {"conditional MUL, Rs written after it", {0xe3530000, 0x10000291, 0xe3a02000}, 0x1234, 1, 5},
    {"conditional MUL, first flag interval, Rs written before it", {0xe328f000, 0xe1a02003, 0x10000291, 0xe1530003},
     0, 0x123456, 7},
    {"LDR", {0xe5910000}, 0, 0, 3},
    {"LDR to the PC", {0xe51ff004, kCode + 8}, 0, 0, 5},
    {"STR", {0xe5810000}, 0, 0, 2},
    {"STRB", {0xe5c10000}, 0, 0, 2},
    {"LDRB", {0xe5d10000}, 0, 0, 3},
    {"LDRH", {0xe1d100b0}, 0, 0, 3},
    {"STRH", {0xe1c100b0}, 0, 0, 2},
    {"LDRSB", {0xe1d100d0}, 0, 0, 3},
    {"LDM of 3 registers", {0xe891100c}, 0, 0, 5},
    {"STM of 4 registers", {0xe881100d}, 0, 0, 5},
    {"LDM with the PC", {0xe8918001}, 0, 0, 6},
    {"SWP", {0xe1010092}, 0, 0, 4},
    {"B", {0xeaffffff}, 0, 0, 3},
    {"conditional B taken", {0xe3530000, 0x0a000000, 0xe3a00001}, 0, 0, 4},
    {"conditional B not taken", {0xe3530000, 0x0a000000, 0xe3a00001}, 0, 1, 3},
    {"BL", {0xe1a0300e, 0xebffffff, 0xe1a0e003}, 0, 0, 5},
    {"BX", {0xe28f2000, 0xe12fff12}, 0, 0, 4},
    {"LDRNE executed, last flag interval", {0xe3530000, 0x15910000}, 0, 1, 4},
    {"LDRNE skipped, last flag interval", {0xe3530000, 0x15910000}, 0, 0, 2},
    {"LDREQ executed, first flag interval", {0xe328f101, 0x05910000}, 0, 0, 4},
    {"LDRNE skipped, first flag interval", {0xe328f101, 0x15910000}, 0, 0, 2},
    {"LDRNE executed, middle flag interval (settled by a hook on it)", {0xe3530000, 0x15910000, 0xe3530005}, 0, 1,
     5},
    {"LDRNE skipped, middle flag interval (settled by a hook on it)", {0xe3530000, 0x15910000, 0xe3530005}, 0, 0,
     3},
    {"ADDEQ shifted by a register, skipped", {0xe3530005, 0x00800211}, 2, 1, 2},
    {"ADDEQ shifted by a register, executed", {0xe3530005, 0x00800211}, 2, 5, 3},
    {"MRS", {0xe10f0000}, 0, 0, 1},
    {"MSR flags", {0xe128f000}, 0, 0, 1},
};

TEST(CpuBlocks, EachInstructionClassCostsWhatTheTableSays) {
  for (Accounting mode : kModes) {
    auto h = boot(mode);
    put_code(*h, kEmpty, {kBxLr});
    for (const auto& c : kCosts) {
      std::vector<uint32_t> code = c.body;
      code.push_back(kBxLr);
      put_code(*h, kCode, code);
      h->write32(kData, 0x11);
      h->write32(kData + 4, c.body[0] == 0xe8918001 ? kCode + 4 : 0x22);  // LDM's PC: the BX LR
      EXPECT_EQ(call_cycles(*h, kCode, {0, kData, c.r2, c.r3}), c.cycles) << c.what << " (" << mode_name(mode) << ")";
    }
    EXPECT_EQ(h->board().cpu.stats().ambiguous_accesses, 0u);
    if (mode == Accounting::Blocks) EXPECT_GE(h->board().cpu.stats().code_hooks, 2u);
  }
}

// "Now" inside a register access is the accessing instruction's: the
// second of two writes to rWTDAT is logged the cost of what lies between
// (and of its own store) after the first.
struct WriteCase {
  const char* what;
  std::vector<uint32_t> between;
  uint32_t r2, r3;
  unsigned cycles;
  uint32_t second = 0xe5850000;   // str r0, [r5]
};

const WriteCase kWrites[] = {
    {"nothing", {}, 0, 0, 2},
    {"a MUL, Rs 0x12345678", {0xe0060291}, 0x12345678, 0, 7},
    {"LDRNE executed", {0xe3530000, 0x15916000}, 0, 1, 6},
    {"LDRNE skipped", {0xe3530000, 0x15916000}, 0, 0, 4},
    {"a load from RAM", {0xe5916000}, 0, 0, 5},
    {"a MUL after Rs is written", {0xe1a02003, 0xe0060291}, 0, 0x123456, 7},
    {"LDREQ at the start of the next block", {0xe328f101, 0x05916000}, 0, 0, 6},
    {"LDRNE at the start of the next block, flags set after it", {0xe328f000, 0x15916000, 0xe3530000}, 0, 0, 7},
    {"a conditional store, itself", {0xe3530000}, 0, 1, 3, 0x15850000},
    {"an STM of two words, its first", {}, 0, 0, 3, 0xe8850005},
};

TEST(CpuBlocks, RegisterAccessSeesTheTimeOfItsInstruction) {
  for (Accounting mode : kModes) {
    auto h = boot(mode);
    put_code(*h, kEmpty, {kBxLr});
    for (const auto& c : kWrites) {
      // ldr r5, =rWTDAT; str r0, [r5]; ...; str r0, [r5]; bx lr; .word rWTDAT
      uint32_t n = 3 + (uint32_t)c.between.size();
      std::vector<uint32_t> code = {0xe59f5000 | (4 * n - 4), 0xe5850000};
      code.insert(code.end(), c.between.begin(), c.between.end());
      code.push_back(c.second);
      code.push_back(kBxLr);
      code.push_back(rWTDAT);
      put_code(*h, kCode, code);
      h->clear_writes();
      h->call_addr(kCode, {0x55, kData, c.r2, c.r3});
      auto w = h->writes_to(rWTDAT);
      ASSERT_EQ(w.size(), 2u) << c.what;
      EXPECT_EQ(w[1].cycle - w[0].cycle, c.cycles) << c.what << " (" << mode_name(mode) << ")";
      EXPECT_EQ(w[0].pc, kCode + 4) << c.what;
      EXPECT_EQ(w[1].pc, kCode + 4 * (n - 1)) << c.what;
      if (c.second == 0xe8850005) {  // its second word, to rWTCNT: the same instruction, the same time
        auto w2 = h->writes_to(rWTCNT);
        ASSERT_EQ(w2.size(), 1u);
        EXPECT_EQ(w2[0].cycle, w[1].cycle) << mode_name(mode);
        EXPECT_EQ(w2[0].pc, w[1].pc) << mode_name(mode);
      }
    }
    EXPECT_EQ(h->board().cpu.stats().ambiguous_accesses, 0u);
  }
}

// A counting loop with the watchdog's interval interrupt due in the middle
// of it: run forward, it is interrupted at the same pass, with the same
// registers and flags, as when every pass runs.
struct LoopRun {
  uint32_t seen[5];
  uint32_t result;
  uint64_t cycles, insns, forward;
};

LoopRun interrupted_loop(Accounting mode, const char* loop, uint32_t n) {
  auto h = boot(mode);
  auto poke = [&](uint32_t a, uint32_t v) { h->call("poke", {a, v}); };
  poke(rINTMOD, 0);
  poke(rINTCON, 0x5);
  poke(rINTMSK, 0x07ffffff & ~(BIT_GLOBAL | BIT_WDT));
  poke(rWTDAT, 100);
  poke(rWTCNT, 100);
  poke(rWTCON, (63 << 8) | 0x20 | 0x04);  // 16 us per count, interrupt on
  h->call("irq_on");
  LoopRun r{};
  r.result = h->call(loop, {n}, 2000);
  for (int i = 0; i < 5; i++) r.seen[i] = h->read32(h->symbol("irq_seen") + 4 * i);
  r.cycles = h->cycles();
  r.insns = h->board().cpu.instructions();
  r.forward = h->board().cpu.stats().passes_run_forward;
  return r;
}

TEST(CpuBlocks, CountingLoopRunForwardIsInterruptedAtTheRightPass) {
  struct { const char* loop; uint32_t n; int counter; } loops[] = {{"count_down", 1000000, 0}, {"count_up", 1000000, 1}};
  for (const auto& l : loops) {
    LoopRun fast = interrupted_loop(Accounting::Blocks, l.loop, l.n);
    LoopRun ref = interrupted_loop(Accounting::Reference, l.loop, l.n);
    EXPECT_EQ(fast.seen[4], 1u) << l.loop;  // one interrupt, in the loop
    uint32_t count = fast.seen[l.counter];
    EXPECT_GT(count, 1000u) << l.loop;
    EXPECT_LT(count, l.n - 1000) << l.loop;
    for (int i = 0; i < 4; i++) EXPECT_EQ(fast.seen[i], ref.seen[i]) << l.loop << " irq_seen[" << i << "]";
    EXPECT_EQ(fast.seen[3] & 0x1f, 0x13u) << l.loop;  // from supervisor mode
    EXPECT_EQ(fast.result, ref.result) << l.loop;
    EXPECT_EQ(fast.cycles, ref.cycles) << l.loop;
    EXPECT_EQ(fast.insns, ref.insns) << l.loop;
    EXPECT_GT(fast.forward, l.n / 2) << l.loop;  // most passes were run forward
    EXPECT_EQ(ref.forward, 0u) << l.loop;
  }
  EXPECT_EQ(interrupted_loop(Accounting::Blocks, "count_down", 1000000).result, 0xffffffffu);
}

// Polling loops whose accesses the device declares repeatable (a status
// read with nothing to clear; the PDIUSBD12's interrupt-register command
// and its reads) sleep until the next event, and leave the loop when it
// comes, as polling would.
TEST(CpuBlocks, PollingLoopOnRepeatableAccessesSleepsUntilTheEvent) {
  double cts_ms[2], d12_ms[2];
  uint32_t d12_int[2];
  int i = 0;
  for (Accounting mode : kModes) {
    auto h = boot(mode);
    Board& b = h->board();
    Event cts(b.sched, "far end drops CTS", [&] { h->uart_host(0).port().set_rts(false); });
    cts.arm_in(2 * kPsPerMs);
    double t0 = h->now_ms();
    uint64_t i0 = b.cpu.instructions();
    EXPECT_EQ(h->call("wait_cts_change", {}, 100) & 0x10, 0x10u);
    cts_ms[i] = h->now_ms() - t0;
    EXPECT_NEAR(cts_ms[i], 2.0, 0.001) << mode_name(mode);
    EXPECT_LT(b.cpu.instructions() - i0, 100u) << mode_name(mode);  // polling: ~30000

    t0 = h->now_ms();
    i0 = b.cpu.instructions();
    d12_int[i] = h->call("d12_wait_int", {}, 500);
    d12_ms[i] = h->now_ms() - t0;
    EXPECT_NE(d12_int[i], 0u);
    EXPECT_LT(b.cpu.instructions() - i0, 200u) << mode_name(mode);
    EXPECT_GT(d12_ms[i], 1.0) << mode_name(mode);
    i++;
  }
  EXPECT_EQ(cts_ms[0], cts_ms[1]);
  EXPECT_EQ(d12_ms[0], d12_ms[1]);
  EXPECT_EQ(d12_int[0], d12_int[1]);
}

// Stops inside a block, the same in both accountings: a register read
// whose instruction begins after an event is due sees the event (a key
// pressed in the middle of a block of RAM loads), and a write that lets a
// pending interrupt in has it taken right after the store, before the
// instructions behind it in the block.
TEST(CpuBlocks, EventsAndInterruptsInsideABlockActAtTheAccessingInstruction) {
  uint32_t seen[2][5] = {};
  int i = 0;
  for (Accounting mode : kModes) {
    auto h = boot(mode);
    Board& b = h->board();
    // 60 x ldr r3, [r1]; ldr r0, [r2]; bx lr: one block of 180 cycles
    // and more, then the read of port G.
    std::vector<uint32_t> code(60, 0xe5913000);
    code.push_back(0xe5920000);
    code.push_back(kBxLr);
    put_code(*h, kCode, code);
    uint32_t released = h->call_addr(kCode, {0, kData, rPDATG});
    Event press(b.sched, "key pressed mid-block", [&] { h->press_key(0); });
    press.arm(b.now() + b.clock.cycles_to_ps(90));
    uint32_t read = h->call_addr(kCode, {0, kData, rPDATG});
    EXPECT_NE(read, released) << mode_name(mode);
    EXPECT_EQ(read, h->peek_reg(rPDATG)) << mode_name(mode) << ": the read came before the key";

    // mov r0, #0; str r2, [r1] (rINTMSK); mov r0, #1; mov r0, #2; bx lr,
    // with the watchdog's interrupt pending and interrupts on.
    auto poke = [&](uint32_t a, uint32_t v) { h->call("poke", {a, v}); };
    poke(rINTMOD, 0);
    poke(rINTCON, 0x5);
    poke(rINTMSK, 0x07ffffff);
    poke(rWTDAT, 2);
    poke(rWTCNT, 2);
    poke(rWTCON, (63 << 8) | 0x20 | 0x04);
    h->run_ms(0.2);
    ASSERT_NE(h->peek_reg(rINTPND) & BIT_WDT, 0u) << mode_name(mode);
    poke(rWTCON, 0);
    put_code(*h, kCode, {0xe3a00000, 0xe5812000, 0xe3a00001, 0xe3a00002, kBxLr});
    h->call("irq_on");
    h->call_addr(kCode, {0, rINTMSK, 0x07ffffff & ~(BIT_GLOBAL | BIT_WDT)});
    for (int k = 0; k < 5; k++) seen[i][k] = h->read32(h->symbol("irq_seen") + 4 * k);
    EXPECT_EQ(seen[i][4], 1u) << mode_name(mode);
    EXPECT_EQ(seen[i][2], kCode + 8) << mode_name(mode) << ": taken after the store";
    EXPECT_EQ(seen[i][0], 0u) << mode_name(mode);
    i++;
  }
  for (int k = 0; k < 5; k++) EXPECT_EQ(seen[0][k], seen[1][k]) << k;
}

// Code rewritten in memory is costed as it now reads: by the harness
// (loading a program) and by the CPU (a store over code it then runs).
TEST(CpuBlocks, RewrittenCodeIsCostedAnew) {
  for (Accounting mode : kModes) {
    auto h = boot(mode);
    put_code(*h, kEmpty, {kBxLr});
    uint32_t r = 0;
    put_code(*h, kCode, {0xe3a00001, kBxLr});   // mov r0, #1
    EXPECT_EQ(call_cycles(*h, kCode, {0, 3, 0x12345678}, &r), 1u) << mode_name(mode);
    EXPECT_EQ(r, 1u);
    put_code(*h, kCode, {0xe0000291, kBxLr});   // mul r0, r1, r2
    EXPECT_EQ(call_cycles(*h, kCode, {0, 3, 0x12345678}, &r), 5u) << mode_name(mode);
    EXPECT_EQ(r, 3u * 0x12345678u);
    h->call("poke", {kCode, 0xe3a00002});       // mov r0, #2, stored by the CPU
    EXPECT_EQ(call_cycles(*h, kCode, {0, 3, 0x12345678}, &r), 1u) << mode_name(mode);
    EXPECT_EQ(r, 2u);
    h->call("poke", {kCode, 0xe5910000});       // ldr r0, [r1]
    h->write32(kData, 0x77);
    EXPECT_EQ(call_cycles(*h, kCode, {0, kData}, &r), 3u) << mode_name(mode);
    EXPECT_EQ(r, 0x77u);
  }
}

// A cost that only a hook on its instruction can settle (a multiply whose
// Rs is written before and after it) gets a hook on that instruction
// alone: the loop that the same block runs into, a block of its own inside
// that range, runs without one. Same cycles as the reference.
TEST(CpuBlocks, AHookedCostHooksItsInstructionNotTheLoopAfterIt) {
  uint64_t cycles[2] = {0, 0};
  int i = 0;
  for (Accounting mode : kModes) {
    auto h = boot(mode);
    put_code(*h, kEmpty, {kBxLr});
    put_code(*h, kCode, {
                            0xe1a02003,  // mov r2, r3
                            0xe0000291,  // mul r0, r1, r2
                            0xe3a02000,  // mov r2, #0
                            0xe2511001,  // loop: subs r1, r1, #1
                            0x1afffffd,  // bne loop
                            kBxLr,
                        });
    uint64_t hooks0 = h->board().cpu.stats().code_hook_bytes;
    cycles[i++] = call_cycles(*h, kCode, {0, 1000, 0, 0x123456});
    if (mode == Accounting::Blocks) EXPECT_EQ(h->board().cpu.stats().code_hook_bytes - hooks0, 4u);
  }
  EXPECT_EQ(cycles[0], cycles[1]);
  EXPECT_EQ(cycles[0], 1u + 4 + 1 + 999 * 4 + 2);
}

// A store to a page that held no code yet runs at full speed in the engine;
// once code there has run, a store over it must still reach the code. The
// routine stores into the page first (data), runs code there, rewrites its
// first instruction and runs it again.
TEST(CpuBlocks, StoreOverCodeInAPageStoredToBeforeItRan) {
  const uint32_t kPage = kData + 0x10000;
  for (Accounting mode : kModes) {
    auto h = boot(mode);
    put_code(*h, kEmpty, {kBxLr});
    put_code(*h, kPage, {0xe3a00001, kBxLr});   // mov r0, #1; bx lr
    put_code(*h, kCode, {
                            0xe5813100,  // str r3, [r1, #0x100]   data in the page, before any code there ran
                            0xe1a0400e,  // mov r4, lr
                            0xe1a0e00f,  // mov lr, pc
                            0xe1a0f001,  // mov pc, r1             runs the page's code: r0 = 1
                            0xe5812000,  // str r2, [r1]           rewrites it: mov r0, #2
                            0xe1a0e00f,  // mov lr, pc
                            0xe1a0f001,  // mov pc, r1             r0 = 2
                            0xe12fff14,  // bx r4
                        });
    uint32_t r = 0;
    call_cycles(*h, kCode, {0, kPage, 0xe3a00002, 0x55aa}, &r);
    EXPECT_EQ(r, 2u) << mode_name(mode) << ": the rewritten instruction ran";
    EXPECT_EQ(h->read32(kPage + 0x100), 0x55aau) << mode_name(mode);
  }
}

// vboard's --exact-reference: the same run, counted per instruction.
TEST(CpuBlocks, VboardExactReferenceGivesTheSameRun) {
  auto run = [](const std::string& extra) {
    std::string cmd = std::string(VBOARD) + " " + fw_image("keys/Tastel.elf") + " --run-for 0.2" + extra +
                      " </dev/null 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int st = pclose(p);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << out;
    return out;
  };
  std::string blocks = run(""), reference = run(" --exact-reference");
  EXPECT_NE(blocks.find("g_pBaseOfBSS"), std::string::npos) << blocks;
  EXPECT_EQ(blocks, reference);
}

}  // namespace
