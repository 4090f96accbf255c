#include "sim/core/cpu.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace vb {

namespace {
constexpr uint32_t kUntil = 0xfffffff0;  // never reached; see the Unicorn notes

struct MmioCtx {
  Cpu* cpu;
  MmioTarget* t;
  uint32_t base;
};

void check(uc_err e, const char* what) {
  if (e != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(e));
}
}  // namespace

Cpu::Cpu(Clock& clock) : clock_(clock) {
  check(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_), "uc_open");
  check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_TI925T), "cpu model");
  uc_hook h;
  check(uc_hook_add(uc_, &h, UC_HOOK_CODE, (void*)hook_code, this, 1, 0), "code hook");
  check(uc_hook_add(uc_, &h, UC_HOOK_INTR, (void*)hook_intr, this, 1, 0), "intr hook");
  check(uc_hook_add(uc_, &h, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_WRITE_PROT, (void*)hook_unmapped, this, 1, 0),
        "unmapped hook");
  // Enter as the loader leaves the core: supervisor mode, IRQ and FIQ off.
  set_cpsr(0xd3);
}

Cpu::~Cpu() {
  for (int i = 0; i < nmmio_; i++) delete static_cast<MmioCtx*>(mmio_[i].ctx);
  if (uc_) uc_close(uc_);
}

void Cpu::map_ram(uint32_t base, uint32_t size, uint8_t* host, bool writable) {
  uint32_t perms = UC_PROT_READ | UC_PROT_EXEC | (writable ? UC_PROT_WRITE : 0);
  check(uc_mem_map_ptr(uc_, base, size, perms, host), "map ram");
  if (nregions_ < 8) regions_[nregions_++] = {base, size, host};
}

void Cpu::unmap_ram(uint32_t base, uint32_t size) {
  check(uc_mem_unmap(uc_, base, size), "unmap ram");
  for (int i = 0; i < nregions_; i++)
    if (regions_[i].base == base) {
      regions_[i] = regions_[--nregions_];
      break;
    }
  fast_base_ = fast_size_ = 0;
  fast_host_ = nullptr;
}

void Cpu::map_mmio(uint32_t base, uint32_t size, MmioTarget* t) {
  auto* ctx = new MmioCtx{this, t, base};
  check(uc_mmio_map(uc_, base, size, mmio_read_cb, ctx, mmio_write_cb, ctx), "map mmio");
  if (nmmio_ < 8) mmio_[nmmio_++] = {base, ctx};
}

void Cpu::invalidate_code(uint32_t begin, uint32_t end) { uc_ctl_remove_cache(uc_, begin, end); }

uint64_t Cpu::mmio_read_cb(uc_engine*, uint64_t off, unsigned size, void* ud) {
  auto* c = static_cast<MmioCtx*>(ud);
  return c->t->mmio_read(c->base + (uint32_t)off, size);
}

void Cpu::mmio_write_cb(uc_engine*, uint64_t off, unsigned size, uint64_t v, void* ud) {
  auto* c = static_cast<MmioCtx*>(ud);
  c->t->mmio_write(c->base + (uint32_t)off, size, (uint32_t)v);
}

static int reg_id(int n) {
  if (n >= 0 && n <= 12) return UC_ARM_REG_R0 + n;
  if (n == 13) return UC_ARM_REG_SP;
  if (n == 14) return UC_ARM_REG_LR;
  return UC_ARM_REG_PC;
}

uint32_t Cpu::reg(int n) {
  uint32_t v = 0;
  uc_reg_read(uc_, reg_id(n), &v);
  return v;
}
void Cpu::set_reg(int n, uint32_t v) { uc_reg_write(uc_, reg_id(n), &v); }
uint32_t Cpu::cpsr() {
  uint32_t v = 0;
  uc_reg_read(uc_, UC_ARM_REG_CPSR, &v);
  return v;
}
void Cpu::set_cpsr(uint32_t v) { uc_reg_write(uc_, UC_ARM_REG_CPSR, &v); }
uint32_t Cpu::spsr() {
  uint32_t v = 0;
  uc_reg_read(uc_, UC_ARM_REG_SPSR, &v);
  return v;
}
void Cpu::set_spsr(uint32_t v) { uc_reg_write(uc_, UC_ARM_REG_SPSR, &v); }

uint32_t Cpu::fetch(uint32_t addr, unsigned size) {
  if (addr - fast_base_ < fast_size_ && size == 4) return *reinterpret_cast<const uint32_t*>(fast_host_ + (addr - fast_base_));
  for (int i = 0; i < nregions_; i++) {
    const HostRegion& r = regions_[i];
    if (addr - r.base < r.size) {
      uint32_t w = 0;
      memcpy(&w, r.host + (addr - r.base), size);
      fast_base_ = r.base;
      fast_size_ = r.size;
      fast_host_ = r.host;
      return w;
    }
  }
  uint32_t w = 0;
  uc_mem_read(uc_, addr, &w, size);
  return w;
}

bool Cpu::cond_passes(uint32_t cond) {
  uint32_t f = cpsr() >> 28;
  bool n = f & 8, z = f & 4, c = f & 2, v = f & 1;
  switch (cond) {
    case 0x0: return z;
    case 0x1: return !z;
    case 0x2: return c;
    case 0x3: return !c;
    case 0x4: return n;
    case 0x5: return !n;
    case 0x6: return v;
    case 0x7: return !v;
    case 0x8: return c && !z;
    case 0x9: return !c || z;
    case 0xa: return n == v;
    case 0xb: return n != v;
    case 0xc: return !z && n == v;
    case 0xd: return z || n != v;
    case 0xe: return true;
    default: return false;  // NV: never on ARMv4
  }
}

// Cycles of one ARM instruction on the ARM7TDMI with zero-wait memory
// (S = N = 1 cycle, I = 1 cycle).
unsigned Cpu::arm_cost(uint32_t w, bool& idle, bool& coproc) {
  uint32_t cond = w >> 28;
  if (cond != 0xe) {
    if (((w >> 25) & 7) == 5 && cond != 0xf) {
      // Conditional B/BL: settled by where execution goes next.
      if ((w >> 24) & 1) impure_ = true;
      int32_t off = (int32_t)(w << 8) >> 6;
      branch_target_ = cur_pc_ + 8 + off;
      branch_pending_ = true;
      if (idle_detect_ && (w & 0x00ffffff) == 0x00fffffe && cond_passes(cond)) idle = true;
      return 1;
    }
    if (!cond_passes(cond)) return 1;
  }
  switch ((w >> 25) & 7) {
    case 0:
    case 1: {
      bool imm = (w >> 25) & 1;
      if (!imm) {
        if ((w & 0x0fc000f0) == 0x00000090 || (w & 0x0f8000f0) == 0x00800090) {
          // MUL/MLA and the long multiplies: m cycles from the multiplier's
          // significant bytes.
          uint32_t rs = reg((w >> 8) & 15);
          unsigned m = 4;
          if ((rs >> 8) == 0 || (rs >> 8) == 0xffffff) m = 1;
          else if ((rs >> 16) == 0 || (rs >> 16) == 0xffff) m = 2;
          else if ((rs >> 24) == 0 || (rs >> 24) == 0xff) m = 3;
          bool acc = (w >> 21) & 1;
          bool lng = (w >> 23) & 1;
          return 1 + m + (acc ? 1 : 0) + (lng ? 1 : 0);
        }
        if ((w & 0x0fb00ff0) == 0x01000090) { impure_ = true; return 4; }  // SWP
        if ((w & 0x0ffffff0) == 0x012fff10) return 3;                 // BX
        if ((w & 0x90) == 0x90 && (w & 0x60)) {                        // LDRH/STRH/LDRS*
          bool load = (w >> 20) & 1;
          if (!load) impure_ = true;
          return load ? (((w >> 12) & 15) == 15 ? 5 : 3) : 2;
        }
        if ((w & 0x0fbf0fff) == 0x010f0000) return 1;                  // MRS
        if ((w & 0x0db0f000) == 0x0120f000) { impure_ = true; return 1; }  // MSR
      }
      unsigned c = 1;
      if (!imm && (w & 0x10)) c += 1;  // shift by a register
      uint32_t opcode = (w >> 21) & 15;
      if (((w >> 12) & 15) == 15 && (opcode < 8 || opcode > 11)) c += 2;
      return c;
    }
    case 2:
    case 3: {
      bool load = (w >> 20) & 1;
      if (load) return ((w >> 12) & 15) == 15 ? 5 : 3;
      impure_ = true;
      return 2;
    }
    case 4: {
      unsigned n = __builtin_popcount(w & 0xffff);
      if ((w >> 20) & 1) return n + 2 + ((w & 0x8000) ? 2 : 0);
      impure_ = true;
      return n + 1;
    }
    case 5:
      if (idle_detect_ && (w & 0x0fffffff) == 0x0afffffe) idle = true;
      if ((w >> 24) & 1) impure_ = true;  // BL: a call, the loop is not a tight one
      else note_backedge(cur_pc_, cur_pc_ + 8 + ((int32_t)(w << 8) >> 6));
      return 3;
    case 6:  // LDC/STC
      coproc = true;
      return 1;
    case 7:
      if ((w >> 24) & 1) { impure_ = true; return 3; }  // SWI
      coproc = true;                // CDP/MCR/MRC
      return 1;
    default:
      return 1;
  }
}

void Cpu::snapshot(uint32_t* r) {
  static const int ids[16] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R4,
                              UC_ARM_REG_R5, UC_ARM_REG_R6, UC_ARM_REG_R7, UC_ARM_REG_R8, UC_ARM_REG_R9,
                              UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,
                              UC_ARM_REG_CPSR};
  void* ptrs[16];
  for (int i = 0; i < 16; i++) ptrs[i] = &r[i];
  uc_reg_read_batch(uc_, const_cast<int*>(ids), ptrs, 16);
}

bool Cpu::at_loop_head(uint32_t head) {
  bool pure = !impure_;
  impure_ = false;
  if (head != loop_head_) {
    loop_head_ = head;
    loop_passes_ = 0;
    next_check_ = 8;
    check_gap_ = 8;
    have_snap_ = false;
    return false;
  }
  loop_passes_++;
  if (!pure) {
    have_snap_ = false;
    return false;
  }
  if (have_snap_ && loop_passes_ == snap_pass_ + 1) {
    uint32_t now[16];
    snapshot(now);
    if (memcmp(now, snap_, sizeof now) == 0) {
      snap_pass_ = loop_passes_;  // the next pure pass is checked again
      return true;
    }
    // A counting loop: look again later, less and less often.
    have_snap_ = false;
    check_gap_ = check_gap_ < 4096 ? check_gap_ * 2 : 4096;
    next_check_ = loop_passes_ + check_gap_;
    return false;
  }
  if (loop_passes_ >= next_check_) {
    snapshot(snap_);
    have_snap_ = true;
    snap_pass_ = loop_passes_;
  }
  return false;
}

void Cpu::hook_code(uc_engine* uc, uint64_t addr, uint32_t size, void* ud) {
  Cpu* c = static_cast<Cpu*>(ud);
  if (c->clock_.cycles >= c->deadline_) {
    uc_emu_stop(uc);
    return;
  }
  if ((uint32_t)addr == c->trap_) {
    c->reason_ = StopReason::Trap;
    uc_emu_stop(uc);
    return;
  }
  if ((c->irq_ || c->fiq_)) {
    uint32_t ps = c->cpsr();
    if ((c->irq_ && !(ps & kI)) || (c->fiq_ && !(ps & kF))) {
      c->reason_ = StopReason::Interrupt;
      uc_emu_stop(uc);
      return;
    }
  }
  if (c->branch_pending_) c->resolve_branch((uint32_t)addr);
  if (c->backedge_) {
    c->backedge_ = false;
    if ((uint32_t)addr == c->backedge_to_ && c->idle_detect_ && c->at_loop_head((uint32_t)addr)) {
      c->cur_pc_ = (uint32_t)addr;
      c->reason_ = StopReason::Idle;
      uc_emu_stop(uc);
      return;
    }
  }
  uint32_t w = c->fetch((uint32_t)addr, size);
  c->cur_pc_ = (uint32_t)addr;
  unsigned cost;
  bool idle = false, coproc = false;
  if (size == 2) {
    cost = 1;
    if (c->idle_detect_ && (w & 0xffff) == 0xe7fe) idle = true;
  } else {
    cost = c->arm_cost(w, idle, coproc);
  }
  if (coproc) {
    // The ARM7TDMI of this chip has no coprocessor: nothing answers, so the
    // instruction is undefined (Unicorn's core would execute CP15 ones).
    c->undef_pending_ = true;
    c->clock_.cycles += 1;
    c->insns_++;
    uc_emu_stop(uc);
    return;
  }
  if (idle) {
    c->cur_pc_ = (uint32_t)addr;
    c->reason_ = StopReason::Idle;
    uc_emu_stop(uc);
    return;
  }
  c->clock_.cycles += cost;
  c->insns_++;
  c->cur_pc_ = (uint32_t)addr;
}

void Cpu::hook_intr(uc_engine* uc, uint32_t intno, void* ud) {
  Cpu* c = static_cast<Cpu*>(ud);
  if (intno == 2) {  // SWI: PC is already past the instruction
    uint32_t pc = c->reg(15);
    c->enter_exception(Exception::Swi, pc);
    return;
  }
  char b[64];
  snprintf(b, sizeof b, "unexpected CPU exception %u at pc 0x%08x", intno, c->cur_pc_);
  c->fault_ = b;
  c->reason_ = StopReason::Fault;
  uc_emu_stop(uc);
}

bool Cpu::hook_unmapped(uc_engine*, uc_mem_type type, uint64_t addr, int size, int64_t,
                        void* ud) {
  Cpu* c = static_cast<Cpu*>(ud);
  if (type == UC_MEM_WRITE_PROT) {
    char b[128];
    snprintf(b, sizeof b, "write of %d bytes to read-only memory (the boot flash) at 0x%08x (pc 0x%08x)", size,
             (uint32_t)addr, c->cur_pc_);
    c->fault_ = b;
    return false;
  }
  bool write = type == UC_MEM_WRITE_UNMAPPED;
  if (c->on_unmapped) c->on_unmapped((uint32_t)addr, write, size);
  char b[128];
  snprintf(b, sizeof b, "%s of %d bytes at 0x%08x outside the memory map (pc 0x%08x)",
           type == UC_MEM_FETCH_UNMAPPED ? "instruction fetch" : write ? "write" : "read", size,
           (uint32_t)addr, c->cur_pc_);
  c->fault_ = b;
  return false;
}

// What the core's error means on this board.  Fetches stop on memory that
// holds no code: a register area or a bank with nothing fitted (the bus
// maps them, but an instruction cannot come from there).
std::string Cpu::describe_fault(uc_err e) {
  uint32_t pc = reg(15);
  char b[160];
  switch (e) {
    case UC_ERR_FETCH_PROT:
    case UC_ERR_FETCH_UNMAPPED:
      snprintf(b, sizeof b, "instruction fetch from 0x%08x, where there is no memory to execute", pc);
      fault_addr_ = pc;
      break;
    case UC_ERR_FETCH_UNALIGNED:
      snprintf(b, sizeof b, "instruction fetch from the unaligned address 0x%08x", pc);
      fault_addr_ = pc;
      break;
    default:
      snprintf(b, sizeof b, "the CPU core gave up at 0x%08x (%s)", cur_pc_, uc_strerror(e));
      break;
  }
  return b;
}

StopReason Cpu::run(uint64_t deadline) {
  if (debug_ && !debug_inner_) return debug_run(deadline);   // cpu_debug.cpp
  fault_.clear();   // a fault describes this run, not an earlier one
  fault_addr_ = 0xffffffff;
  if (branch_pending_) resolve_branch(reg(15));
  if (halted_) return StopReason::Halted;
  StopReason last = reason_;
  reason_ = StopReason::Deadline;
  deadline_ = deadline;
  if (clock_.cycles >= deadline) return StopReason::Deadline;
  uint32_t pc = reg(15);
  // Events run between two calls.  A waiting loop's pass that began before
  // them (the CPU stopped anywhere but at the loop's head, where an idle
  // stop leaves it) loaded its values before they ran, so it proves
  // nothing about the next pass.
  if (last != StopReason::Idle || pc != loop_head_) impure_ = true;
  bool thumb = cpsr() & kT;
  uc_err e = uc_emu_start(uc_, pc | (thumb ? 1 : 0), kUntil, 0, step_count_);
  if (e == UC_ERR_INSN_INVALID) {
    uint32_t at = reg(15);
    bool t = cpsr() & kT;
    enter_exception(Exception::Undef, at + (t ? 2 : 4));
    return StopReason::Requested;
  }
  if (e == UC_ERR_OK && undef_pending_) {
    undef_pending_ = false;
    enter_exception(Exception::Undef, cur_pc_ + 4);
    return StopReason::Requested;
  }
  if (e != UC_ERR_OK) {
    if (fault_.empty()) fault_ = describe_fault(e);
    return StopReason::Fault;
  }
  if (reason_ == StopReason::Deadline && clock_.cycles < deadline) reason_ = StopReason::Requested;
  if (halted_) return StopReason::Halted;
  return reason_;
}

void Cpu::set_irq_line(bool on) {
  if (on && !irq_) request_stop();
  irq_ = on;
}
void Cpu::set_fiq_line(bool on) {
  if (on && !fiq_) request_stop();
  fiq_ = on;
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
  if (branch_pending_) resolve_branch(reg(15));
  impure_ = true;
  backedge_ = false;
  uint32_t old = cpsr();
  uint32_t nw = (old & ~0x3fu) | mode | kI | (fiq_off ? kF : 0);
  set_cpsr(nw);   // switches the banked registers and clears T
  set_spsr(old);  // only after the switch
  set_reg(14, ret);
  set_reg(15, vec);
  clock_.cycles += 3;  // the pipeline refill of the vector fetch
}

}  // namespace vb
