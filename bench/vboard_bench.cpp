// Instructions per second of the virtual board on three loops (ALU, RAM
// load/store, register polling), each beside raw Unicorn running the same
// code in the same run, and the ratio between them.
#include <unicorn/unicorn.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "sim/board/board.h"

using namespace vb;

namespace {

struct Loop {
  const char* name;
  std::vector<uint32_t> code;  // loop body ends with bne; then "b ." at `end`
  unsigned insns_per_pass;
};

const uint32_t kBase = 0x0c000000, kData = 0x0c100000, kReg = 0x01d00010;  // rUTRSTAT0

const Loop kLoops[] = {
    {"alu", {0xe0811002, 0xe0233001, 0xe2500001, 0x1afffffb, 0xeafffffe}, 4},         // add, eor, subs, bne
    {"ram load/store", {0xe5941000, 0xe5841004, 0xe2500001, 0x1afffffb, 0xeafffffe}, 4},  // ldr, str, subs, bne
    {"register poll", {0xe5951000, 0xe2500001, 0x1afffffc, 0xeafffffe}, 3},            // ldr [rUTRSTAT0], subs, bne
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

uint64_t mmio_read(uc_engine*, uint64_t, unsigned, void*) { return 6; }
void mmio_write(uc_engine*, uint64_t, unsigned, uint64_t, void*) {}

double raw_unicorn(const Loop& l, uint32_t passes) {
  uc_engine* uc;
  uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc);
  uc_ctl_set_cpu_model(uc, UC_CPU_ARM_TI925T);
  std::vector<uint8_t> ram(0x800000);
  uc_mem_map_ptr(uc, kBase, ram.size(), UC_PROT_ALL, ram.data());
  uc_mmio_map(uc, 0x01c00000, 0x400000, mmio_read, nullptr, mmio_write, nullptr);
  memcpy(ram.data(), l.code.data(), l.code.size() * 4);
  uint32_t r0 = passes, r4 = kData, r5 = kReg, r2 = 3;
  uc_reg_write(uc, UC_ARM_REG_R0, &r0);
  uc_reg_write(uc, UC_ARM_REG_R2, &r2);
  uc_reg_write(uc, UC_ARM_REG_R4, &r4);
  uc_reg_write(uc, UC_ARM_REG_R5, &r5);
  uint32_t end = kBase + 4 * (l.code.size() - 1);
  auto t0 = std::chrono::steady_clock::now();
  uc_emu_start(uc, kBase, end, 0, 0);
  double s = seconds_since(t0);
  uc_close(uc);
  return (double)passes * l.insns_per_pass / s;
}

double board(const Loop& l, uint32_t passes, uint64_t* cycles) {
  BoardOptions o;
  o.echo_warnings = false;
  Board b(o);
  b.write_mem(kBase, l.code.data(), (uint32_t)l.code.size() * 4);
  b.boot();
  b.cpu.set_reg(0, passes);
  b.cpu.set_reg(2, 3);
  b.cpu.set_reg(4, kData);
  b.cpu.set_reg(5, kReg);
  b.set_trap(kBase + 4 * ((uint32_t)l.code.size() - 1));
  uint64_t i0 = b.cpu.instructions(), c0 = b.clock.cycles;
  auto t0 = std::chrono::steady_clock::now();
  b.run_until(kNever);
  double s = seconds_since(t0);
  *cycles = b.clock.cycles - c0;
  return (double)(b.cpu.instructions() - i0) / s;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t passes = argc > 1 ? (uint32_t)strtoul(argv[1], nullptr, 0) : 20000000;
  printf("%-16s %14s %14s %8s %14s\n", "loop", "unicorn MIPS", "vboard MIPS", "ratio", "board cycles");
  for (const Loop& l : kLoops) {
    double raw = raw_unicorn(l, passes);
    uint64_t cyc = 0;
    double vb = board(l, passes, &cyc);
    printf("%-16s %14.1f %14.1f %8.2f %14llu\n", l.name, raw / 1e6, vb / 1e6, vb / raw, (unsigned long long)cyc);
  }
  return 0;
}
