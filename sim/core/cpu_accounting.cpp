// The cycle accounting (see cpu.h): the reference, a code hook charging
// each instruction from the ARM7TDMI table as it is about to run, and the
// block accounting, whose block hook charges a translated block's cost at
// its entry and settles the run-time costs (conditions, multiplier) of the
// block before.  The costs themselves are in arm_timing.cpp.
#include "sim/core/cpu.h"
#include "sim/core/cpu_engine.h"

namespace vb {

using namespace cpu_engine;

// ---- the reference: one instruction at a time ------------------------------

// Cycles of one ARM instruction on the ARM7TDMI with zero-wait memory
// (S = N = 1 cycle, I = 1 cycle), from the flags and registers as they are
// just before it executes.
unsigned Cpu::insn_cost(const ArmInsn& d, bool& coproc) {
  if (d.cond != kCondAlways) {
    if (d.conditional_branch()) {
      // Settled by where execution goes next.
      branch_target_ = cur_pc_ + 8 + (uint32_t)d.branch_offset;
      branch_pending_ = true;
      return 1;
    }
    if (!cond_passes(d.cond)) return 1;
  }
  if (d.kind == ArmInsn::Coproc) {
    coproc = true;
    return 1;
  }
  return arm_exec_cycles(d, d.kind == ArmInsn::Mul ? reg(d.rs) : 0);
}

void Cpu::hook_code(uc_engine* uc, uint64_t addr64, uint32_t size, void* ud) {
  Cpu* c = static_cast<Cpu*>(ud);
  if (__builtin_expect(c->align_pending_, 0) && c->align_apply((uint32_t)addr64, true)) return;
  if (!c->per_insn()) return;  // a block counted as a whole that overlaps a hooked range
  uint32_t addr = (uint32_t)addr64;
  if (c->branch_pending_) c->resolve_branch(addr);
  if (__builtin_expect(c->debug_inner_ && c->watch_hit_.kind != DebugStop::None, 0)) {
    // A watchpoint hit by the instruction before: stop before this one.
    c->stop_at_ = addr;
    uc_emu_stop(uc);
    return;
  }
  c->cur_pc_ = addr;
  unsigned cost = 1;
  bool coproc = false;
  if (size != 2) {
    // The block's decoding of the word (the same table), evaluated now.
    const CodeBlock* b = c->cur_;
    uint32_t i = (addr - b->addr) >> 2;
    if (!b->thumb && addr - b->addr < b->size && i < b->insns.size()) cost = c->insn_cost(b->insns[i], coproc);
    else cost = c->insn_cost(arm_decode(c->fetch(addr, size)), coproc);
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
  c->clock_.cycles += cost;
  c->ref_cost_ = cost;
  c->insns_++;
}

// ---- blocks --------------------------------------------------------------

// Fast path: the previous block's branch settled (taken or not), this
// block's cost added.  Anything else goes to the slow paths, out of line.
void Cpu::hook_block(uc_engine*, uint64_t addr64, uint32_t size, void* ud) {
  Cpu* c = static_cast<Cpu*>(ud);
  uint32_t a = (uint32_t)addr64;
  const CodeBlock* p = c->cur_;
  if (__builtin_expect(p->end_work | c->attention_, 0)) return c->block_slow(a, size);
  CodeBlock* b = c->slot_[slot(a, size)];
  uint64_t cyc = c->clock_.cycles;
  if (a == p->target) {
    cyc += p->extra;
    if (p->back && __builtin_expect(a != c->loop_head_ || --c->countdown_ == 0 || (b->ff & c->run_forward_), 0))
      return c->entry_slow(a, size, b, cyc, true);
  }
  if (__builtin_expect((b->key != ((uint64_t)size << 32 | a)) | b->entry_work | (cyc >= c->deadline_) | (a == c->trap_),
                       0))
    return c->entry_slow(a, size, b, cyc, false);
  c->cur_ = b;
  c->block_start_ = cyc;
  c->clock_.cycles = cyc + b->cost;
  c->insns_ += b->n;
  c->stores_unmatched_ += b->purity;
}

// The previous block has costs left to its end, an interrupt line is up,
// or the reference accounting runs.
void Cpu::block_slow(uint32_t a, uint32_t size) {
  if (__builtin_expect(align_pending_, 0) && align_apply(a, true)) return;
  const CodeBlock* p = cur_;
  settle_end(a);
  uint64_t cyc = clock_.cycles;
  CodeBlock* b = slot_[slot(a, size)];
  bool arrival = false;
  if (a == p->target) {
    if (!reference_) cyc += p->extra;
    if (p->back && (a != loop_head_ || --countdown_ == 0 || (b->ff & run_forward_))) arrival = true;
  }
  entry_slow(a, size, b, cyc, arrival);
}

void Cpu::entry_slow(uint32_t a, uint32_t size, CodeBlock* b, uint64_t cyc, bool arrival) {
  clock_.cycles = cyc;
  if (!enter(a, size, b, arrival)) {
    cur_ = &miss_;
    return;
  }
  begin(b, clock_.cycles);
}

// Slow path at a block's entry: the stops, idle loops, counting loops, a
// block seen for the first time.  False: the core stops before the block.
bool Cpu::enter(uint32_t a, uint32_t size, CodeBlock*& b, bool arrival) {
  if (b->addr != a || b->size != size) b = lookup(a, size);
  auto stop = [&](StopReason r) {
    stop_at_ = a;
    reason_ = r;
    uc_emu_stop(uc_);
    return false;
  };
  if (clock_.cycles >= deadline_) return stop(reason_);
  if (a == trap_) return stop(StopReason::Trap);
  if (irq_ || fiq_) {
    uint32_t ps = cpsr();
    if ((irq_ && !(ps & kI)) || (fiq_ && !(ps & kF))) return stop(StopReason::Interrupt);
  }
  if (idle_detect_) {
    if (b->idle_branch && (b->idle_cond == kCondAlways || cond_passes(b->idle_cond))) {
      cur_pc_ = a;
      return stop(StopReason::Idle);
    }
    if (arrival && loop_arrival(a, b)) {
      cur_pc_ = a;
      return stop(StopReason::Idle);
    }
  }
  if (b->per_insn && !reference_ && !b->hooked) {
    if (hooks_cover(a, a + size - 1)) {
      b->hooked = true;
    } else {
      // The per-instruction hook must be in place before the block is
      // translated again: stop, add it, go on.
      need_hook_ = b;
      return stop(reason_);
    }
  }
  return true;
}

void Cpu::begin(CodeBlock* b, uint64_t start) {
  cur_ = b;
  block_start_ = start;
  stores_unmatched_ += b->purity;
  if (reference_ || b->per_insn) return;
  clock_.cycles = start + b->cost;
  insns_ += b->n;
  if (b->entry_regs) regs_io(uc_, b->entry_regs, entry_val_, false);
  if (b->start_items) {
    item_epoch_ = start;
    item_done_ = 0;
    uint32_t psr = 0;
    bool have_psr = false;
    for (size_t i = 0; i < b->items.size(); i++) {
      const auto& it = b->items[i];
      bool flags_known = it.cond == kCondAlways || it.flags_at_start;
      if (!flags_known || (it.mul && !it.rs_at_start)) continue;
      uint32_t v = settle_item(it, psr, have_psr);
      item_val_[i] = (uint8_t)v;
      item_done_ |= 1u << i;
      clock_.cycles += v;
    }
  }
}

// Cycles above 1 of a run-time cost, from the flags and registers now (at
// entry for the first flag interval, later for the last).
uint32_t Cpu::settle_item(const CodeBlock::Item& it, uint32_t& psr, bool& have_psr) {
  if (it.cond != kCondAlways) {
    if (!have_psr) {
      psr = cpsr();
      have_psr = true;
    }
    if (!arm_cond_passes(it.cond, psr)) return 0;
  }
  return it.mul ? it.extra + arm_mul_m(reg(it.rs)) : it.extra;
}

void Cpu::settle_end(uint32_t next) {
  if (branch_pending_) resolve_branch(next);
  CodeBlock* b = cur_;
  if (!per_insn() && b->end_items) {
    if (item_epoch_ != block_start_) {
      item_epoch_ = block_start_;
      item_done_ = 0;
    }
    uint32_t psr = 0;
    bool have_psr = false;
    for (size_t i = 0; i < b->items.size(); i++) {
      if (item_done_ & (1u << i)) continue;
      uint32_t v = settle_item(b->items[i], psr, have_psr);
      item_val_[i] = (uint8_t)v;
      item_done_ |= 1u << i;
      clock_.cycles += v;
    }
  }
  // A counting loop left: its head is seen afresh next time (as it is
  // when the loop was run instruction by instruction).
  if (b->ff && next != b->addr && loop_head_ == b->addr) loop_head_ = 0xffffffff;
}

// The running block's end, when the core stops after it (or leaves it for
// an exception) rather than entering another block.
void Cpu::settle_pending(uint32_t next) {
  const CodeBlock* p = cur_;
  if (p->end_work || reference_) settle_end(next);
  if (next == p->target && !reference_) clock_.cycles += p->extra;
  cur_ = &miss_;
}

// Board time (in cycles) at instruction k of the running block, its own
// cost included, settling what it needs; total follows the settled costs.
uint64_t Cpu::cycles_through(int k, uint64_t& total) {
  CodeBlock* b = cur_;
  uint64_t now = block_start_ + b->prefix[k];
  if (b->items.empty()) return now;
  if (item_epoch_ != block_start_) {
    item_epoch_ = block_start_;
    item_done_ = 0;
  }
  uint32_t psr = 0;
  bool have_psr = false;
  for (size_t i = 0; i < b->items.size(); i++) {
    const auto& it = b->items[i];
    if (it.idx > k) break;
    if (!(item_done_ & (1u << i))) {
      // The accessing instruction itself is executing; one before it in
      // the same (last) flag interval sees the flags of now.
      uint32_t v = it.idx == k ? it.extra : settle_item(it, psr, have_psr);
      item_val_[i] = (uint8_t)v;
      item_done_ |= 1u << i;
      total += v;
    }
    now += item_val_[i];
  }
  return now;
}

}  // namespace vb
