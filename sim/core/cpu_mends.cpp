// Where Unicorn's ARMv4T core makes a defined ARM7TDMI behaviour
// differently, and how the CPU mends it (measured, Unicorn 2.0.1):
// - STR and STM of the PC store the instruction's address + 8; the
//   ARM7TDMI stores + 12 (its PC is read one cycle later for a store).
//   The word is put right when the instruction has ended (at the next
//   instruction's code hook or block entry, at the run's end, before an
//   exception), or on its way to a device.
// - A data-processing instruction with S and Rd = PC other than MOVS and
//   SUBS sets the flags from its result; the ARM7TDMI copies the SPSR to
//   the CPSR (the exception return).  The CPU makes the instruction itself:
//   the core stops before it in the code hook, and the run goes on from
//   the result with the CPSR restored.
// Blocks holding either are counted instruction by instruction (see
// code_block.cpp), so the code hook sees them.
#include <cstdio>
#include <cstring>

#include "sim/core/cpu.h"
#include "sim/core/cpu_engine.h"

namespace vb {

using namespace cpu_engine;

namespace {

uint32_t ror(uint32_t v, unsigned n) { return (n & 31) ? (v >> (n & 31)) | (v << (32 - (n & 31))) : v; }

}  // namespace

// In the code hook, before d (at addr) runs.  True: the core stops before
// it, to go on as the ARM7TDMI would have (mend_return).
bool Cpu::mend_before(uint32_t addr, const ArmInsn& d) {
  uint32_t w = d.word;
  uint32_t psr = cpsr();
  if (d.cond != kCondAlways && !arm_cond_passes(d.cond, psr)) return false;
  if (d.stores_pc) {
    uint32_t base = d.rn == 15 ? addr + 8 : reg(d.rn);
    uint32_t at;
    if (d.kind == ArmInsn::Stm) {
      uint32_t span = 4u * d.nregs;
      uint32_t low = d.up ? (d.pre ? base + 4 : base) : (d.pre ? base - span : base - span + 4);
      at = low + span - 4;   // the PC is the highest register: the highest word
    } else {
      uint32_t off = d.reg_offset ? arm_shifted_offset(d, d.rm == 15 ? addr + 8 : reg(d.rm), psr) : d.offset;
      at = !d.pre ? base : d.up ? base + off : base - off;
    }
    mend_pending_ = true;
    mend_insn_ = insns_ + 1;   // the code hook counts the store next
    mend_addr_ = at;
    mend_size_ = d.size;
    mend_value_ = addr + 12;
    return false;
  }
  if (d.exc_return) {
    // The core restores the CPSR itself; handed an SPSR that names no mode
    // it never comes back from its run.  Such a return stops before the
    // instruction (mend_return says why).
    uint32_t mode = psr & 0x1f;
    if (mode == (uint32_t)Mode::User || mode == (uint32_t)Mode::System) return false;   // no SPSR: the core's
    uint32_t m = spsr() & 0x1f;
    if (m == 0x10 || m == 0x11 || m == 0x12 || m == 0x13 || m == 0x17 || m == 0x1b || m == 0x1f) return false;
    mend_return_ = true;
    mend_pc_ = addr;
    uc_emu_stop(uc_);
    return true;
  }
  if (!d.alu_return) return false;
  uint32_t mode = psr & 0x1f;
  if (mode == (uint32_t)Mode::User || mode == (uint32_t)Mode::System) return false;   // no SPSR: unpredictable
  // The operands as the ARM7TDMI forms them (a shift by a register reads
  // the PC one word further on).
  bool by_reg = !d.imm_operand && (w & 0x10);
  uint32_t pc = addr + (by_reg ? 12 : 8);
  uint32_t rn = d.rn == 15 ? pc : reg(d.rn);
  uint32_t op2;
  bool c = psr & (1u << 29);
  if (d.imm_operand) {
    op2 = d.imm;
  } else {
    uint32_t v = d.rm == 15 ? pc : reg(d.rm);
    unsigned type = (w >> 5) & 3;
    unsigned n = by_reg ? reg(d.rs) & 0xff : (w >> 7) & 31;
    bool imm0 = !by_reg && n == 0;
    switch (type) {
      case 0: op2 = n >= 32 ? 0 : v << n; break;
      case 1: op2 = imm0 || n >= 32 ? 0 : v >> n; if (by_reg && n == 0) op2 = v; break;
      case 2: op2 = imm0 || n >= 32 ? (uint32_t)((int32_t)v >> 31) : (uint32_t)((int32_t)v >> n);
              if (by_reg && n == 0) op2 = v;
              break;
      default: op2 = imm0 ? ((uint32_t)c << 31) | (v >> 1) : ror(v, n); break;
    }
  }
  uint32_t r;
  switch (d.opcode) {
    case 0: r = rn & op2; break;
    case 1: r = rn ^ op2; break;
    case 2: r = rn - op2; break;
    case 3: r = op2 - rn; break;
    case 4: r = rn + op2; break;
    case 5: r = rn + op2 + c; break;
    case 6: r = rn - op2 - !c; break;
    case 7: r = op2 - rn - !c; break;
    case 12: r = rn | op2; break;
    case 13: r = op2; break;
    case 14: r = rn & ~op2; break;
    default: r = ~op2; break;
  }
  mend_return_ = true;
  mend_pc_ = r;
  uc_emu_stop(uc_);   // before the instruction: the run goes on from run()
  return true;
}

// The instruction the core stopped before: the CPSR from the SPSR, the
// PC from its result (ARM or Thumb as the restored T bit says).
// An SPSR whose mode bits name no processor mode (one never written since
// reset, whose value the ARM7TDMI leaves unpredictable, or one written so)
// makes the return unpredictable: the run stops there and says so, the
// CPU as it was before the instruction (the engine, handed such a CPSR,
// never came back from its run).
bool Cpu::mend_return() {
  mend_return_ = false;
  uint32_t s = spsr();
  uint32_t m = s & 0x1f;
  if (m != 0x10 && m != 0x11 && m != 0x12 && m != 0x13 && m != 0x17 && m != 0x1b && m != 0x1f) {
    char b[200];
    snprintf(b, sizeof b,
             "exception return at 0x%08x to an SPSR (0x%08x) whose mode bits 0x%02x name no processor mode: "
             "unpredictable on the ARM7TDMI",
             reg(15) & ~1u, s, m);
    fault_ = b;
    fault_addr_ = 0xffffffff;
    return false;
  }
  set_cpsr(s);
  set_reg(15, (mend_pc_ & ((s & kT) ? ~1u : ~3u)) | ((s & kT) ? 1 : 0));
  settle_end(reg(15));
  cur_ = &miss_;
  return true;
}

// The instruction that stored the PC has ended: the word holds + 12.
void Cpu::mend_apply() {
  mend_pending_ = false;
  if (insns_ != mend_insn_) return;   // not made (the core stopped before it)
  if (uint8_t* p = host_at(mend_addr_, mend_size_)) {
    memcpy(p, &mend_value_, mend_size_);
    uc_ctl_remove_cache(uc_, (uint64_t)mend_addr_, (uint64_t)mend_addr_ + mend_size_);
  }
}

// On its way to a device: the value is the ARM7TDMI's.
uint32_t Cpu::mend_device_store(uint32_t addr, uint32_t v) {
  if (addr != mend_addr_) return v;
  mend_pending_ = false;
  return mend_size_ == 1 ? mend_value_ & 0xff : mend_value_;
}

}  // namespace vb
