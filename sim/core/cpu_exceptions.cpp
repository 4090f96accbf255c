// Exception entry as the ARM7TDMI makes it, the interrupt lines, and what
// Unicorn reports as interrupts and unmapped accesses: SWI, aborts and
// the faults that end a run.
#include <cstdio>

#include "sim/core/cpu.h"
#include "sim/core/cpu_engine.h"

namespace vb {

using namespace cpu_engine;

// ---- exceptions -----------------------------------------------------------

void Cpu::hook_intr(uc_engine* uc, uint32_t intno, void* ud) {
  Cpu* c = static_cast<Cpu*>(ud);
  if (intno == 4 && c->align_ && c->align_swp_abort()) return;   // an unaligned SWP (cpu_align.cpp)
  if (intno == 2) {  // SWI: PC is already past the instruction
    uint32_t pc = c->reg(15);
    c->cur_pc_ = pc - ((c->cpsr() & kT) ? 2 : 4);
    c->enter_exception(Exception::Swi, pc);
    return;
  }
  // The core synchronised the PC to the instruction that raised it (the
  // block accounting's cur_pc_ names only device accesses).
  uint32_t pc = c->per_insn() ? c->cur_pc_ : c->reg(15);
  char b[200];
  uint32_t w = c->fetch(pc, 4);
  if (intno == 4 && !(c->cpsr() & kT) && (w & 0x0fb00ff0) == 0x01000090) {
    // Unicorn's core makes SWP only at a word address.
    snprintf(b, sizeof b,
             "unaligned SWP at 0x%08x (pc 0x%08x): the CPU core makes SWP at word addresses only "
             "(--unaligned arm7 makes it the ARM7TDMI's way)",
             c->reg((w >> 16) & 15), pc);
  } else {
    snprintf(b, sizeof b, "unexpected CPU exception %u at pc 0x%08x", intno, pc);
  }
  c->fault_ = b;
  c->reason_ = StopReason::Fault;
  uc_emu_stop(uc);
}

bool Cpu::hook_unmapped(uc_engine*, uc_mem_type type, uint64_t addr, int size, int64_t,
                        void* ud) {
  Cpu* c = static_cast<Cpu*>(ud);
  if (type == UC_MEM_FETCH_UNMAPPED && c->align_fetch_expected()) return false;   // corrected after the run
  if (type == UC_MEM_FETCH_UNMAPPED && !c->per_insn()) {
    // The instruction that went there: the last of the block just run (or,
    // when the run began there, none).
    c->cur_pc_ = c->cur_ != &c->miss_ ? c->cur_->addr + c->cur_->size - (c->cur_->thumb ? 2 : 4) : (uint32_t)addr;
  }
  if (type != UC_MEM_FETCH_UNMAPPED && !c->per_insn()) {
    // The run ends here: count through the faulting instruction.
    uint64_t total = c->clock_.cycles;
    if (c->mem_epoch_ != c->block_start_) {
      c->mem_epoch_ = c->block_start_;
      c->mem_last_ = -1;
    }
    int k = c->locate((uint32_t)addr, (unsigned)size, type != UC_MEM_READ_UNMAPPED);
    if (k >= 0) {
      c->cur_pc_ = c->cur_->addr + 4 * (uint32_t)k;
      c->clock_.cycles = c->cycles_through(k, total);
      c->insns_ = c->insns_ - c->cur_->n + (uint64_t)k + 1;
      c->cur_ = &c->miss_;   // nothing of it left to settle
    }
  }
  if (type == UC_MEM_WRITE_PROT) {
    char b[128];
    snprintf(b, sizeof b, "write of %d bytes to read-only memory (the boot flash) at 0x%08x (pc 0x%08x)", size,
             (uint32_t)addr, c->cur_pc_);
    c->fault_ = b;
    return false;
  }
  bool write = type == UC_MEM_WRITE_UNMAPPED;
  if (c->on_unmapped) c->on_unmapped((uint32_t)addr, write, size);
  if (c->abort_unmapped && c->abort_unmapped()) {
    // The access aborts: the instruction is not completed (its registers
    // stay as before it) and the exception is entered when the core stops.
    bool fetch = type == UC_MEM_FETCH_UNMAPPED;
    c->abort_pending_ = fetch ? 2 : 1;
    c->abort_pc_ = fetch ? (uint32_t)addr : c->cur_pc_;
    return false;
  }
  char b[128];
  snprintf(b, sizeof b, "%s of %d bytes at 0x%08x outside the memory map (pc 0x%08x)",
           type == UC_MEM_FETCH_UNMAPPED ? "instruction fetch" : write ? "write" : "read", size,
           (uint32_t)addr, c->cur_pc_);
  c->fault_ = b;
  return false;
}

void Cpu::set_irq_line(bool on) {
  if (on && !irq_) request_stop();
  irq_ = on;
  update_attention();
}
void Cpu::set_fiq_line(bool on) {
  if (on && !fiq_) request_stop();
  fiq_ = on;
  update_attention();
}

bool Cpu::take_interrupts() {
  if (!irq_ && !fiq_) return false;
  uint32_t ps = cpsr();
  uint32_t pc = reg(15);
  if (fiq_ && !(ps & kF)) {
    if (on_fiq_ack) on_fiq_ack();
    enter_exception(Exception::Fiq, pc + 4);
    return true;
  }
  if (irq_ && !(ps & kI)) {
    uint32_t vec = on_irq_ack ? on_irq_ack() : 0x18;
    enter_exception(Exception::Irq, pc + 4);
    if (vec != 0x18) set_reg(15, vec);
    return true;
  }
  return false;
}

void Cpu::enter_exception(Exception e, uint32_t ret) {
  if (align_pending_) align_apply(reg(15), false);   // the instruction before ends first
  if (mend_pending_) mend_apply();
  if (on_exception) on_exception(e, ret);
  uint32_t mode = 0, vec = 0;
  bool fiq_off = false;
  switch (e) {
    case Exception::Reset: mode = 0x13; vec = 0x00; fiq_off = true; break;
    case Exception::Undef: mode = 0x1b; vec = 0x04; break;
    case Exception::Swi: mode = 0x13; vec = 0x08; break;
    case Exception::PrefetchAbort: mode = 0x17; vec = 0x0c; break;
    case Exception::DataAbort: mode = 0x17; vec = 0x10; break;
    case Exception::Irq: mode = 0x12; vec = 0x18; break;
    case Exception::Fiq: mode = 0x11; vec = 0x1c; fiq_off = true; break;
  }
  settle_pending(reg(15));
  impure_ = true;
  uint32_t old = cpsr();
  uint32_t nw = (old & ~0x3fu) | mode | kI | (fiq_off ? kF : 0);
  set_cpsr(nw);   // switches the banked registers and clears T
  set_spsr(old);  // only after the switch
  set_reg(14, ret);
  set_reg(15, vec);
  // The entry's 2S+1N (the vector fetch and the pipeline's refill).  SWI and
  // the undefined-instruction trap are instructions: the cost table charged
  // them already (2S+1N, and 2S+1I+1N).
  if (e != Exception::Swi && e != Exception::Undef) clock_.cycles += 3;
}

}  // namespace vb
