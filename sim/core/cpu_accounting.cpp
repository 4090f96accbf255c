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
__attribute__((always_inline)) inline unsigned Cpu::insn_cost(const ArmInsn& d, bool& coproc) {
  if (d.cond != kCondAlways) {
    if (d.conditional_branch()) {
      uint32_t target = cur_pc_ + 8 + (uint32_t)d.branch_offset;
      // To the next instruction: where execution goes tells nothing.
      if (target == cur_pc_ + 4) return cond_passes(d.cond) ? d.cycles : 1;
      // Settled by where execution goes next.
      branch_target_ = target;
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
  if (__builtin_expect(c->mend_pending_, 0)) c->mend_apply();   // the instruction before stored the PC
  if (!c->per_insn()) {   // a block counted as a whole: its hooked costs, or one overlapping a hooked range
    if (c->cur_->hook_items) c->settle_hooked((uint32_t)addr64);
    return;
  }
  uint32_t addr = (uint32_t)addr64;
  if (c->branch_pending_) c->resolve_branch(addr);
  if (__builtin_expect(c->debug_inner_ && c->watch_hit_.kind != DebugStop::None, 0)) {
    // A watchpoint hit by the instruction before: stop before this one.
    c->stop_at_ = addr;
    uc_emu_stop(uc);
    return;
  }
  c->cur_pc_ = addr;
  unsigned cost = 1, n = 1;
  bool coproc = false;
  const CodeBlock* b = c->cur_;
  if (__builtin_expect(size == 2 || b->thumb, 0)) {
    cost = c->thumb_cost(addr, size);
    n = size / 2;   // a Thumb BL's two halves come as one
  } else {
    // The block's decoding of the word (the same table), evaluated now.
    uint32_t i = (addr - b->addr) >> 2;
    if (addr - b->addr < b->size && i < b->insns.size()) {
      const ArmInsn& d = b->insns[i];
      cost = c->insn_cost(d, coproc);
      if (__builtin_expect(d.mend, 0)) c->mend_before(addr, d);
    } else {
      ArmInsn d = arm_decode(c->fetch(addr, size));
      cost = c->insn_cost(d, coproc);
      if (__builtin_expect(d.mend, 0)) c->mend_before(addr, d);
    }
  }
  if (coproc) {
    // The ARM7TDMI of this chip has no coprocessor: nothing answers, so the
    // instruction is undefined (Unicorn's core would execute CP15 ones): the
    // trap's 2S+1I+1N.
    c->undef_pending_ = true;
    c->clock_.cycles += kUndefCycles;
    c->ref_cost_ = kUndefCycles;
    c->insns_++;
    uc_emu_stop(uc);
    return;
  }
  c->clock_.cycles += cost;
  c->ref_cost_ = cost;
  c->insns_ += n;
}

// Cycles of a Thumb instruction (or of a BL's two halves, which the core
// makes as one), from the flags and registers as they are just before it.
unsigned Cpu::thumb_cost(uint32_t addr, uint32_t size) {
  unsigned cost = 0;
  for (uint32_t at = addr; at < addr + size; at += 2) {
    ThumbInsn t = thumb_decode((uint16_t)fetch(at, 2));
    if (t.cond_branch) {
      uint32_t target = at + 4 + (uint32_t)t.offset;
      if (target == at + 2) {
        cost += cond_passes(t.cond) ? t.cycles : 1;
      } else {
        branch_target_ = target;
        branch_pending_ = true;
        cost += 1;
      }
    } else {
      cost += t.mul ? t.cycles + arm_mul_m(reg(t.rs)) : t.cycles;
    }
  }
  return cost;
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
  if (store_watch_ && ++watch_blocks_ > kWatchBlocks) {
    watch_stores(false);
    impure_ = true;   // no verdict on this pass
  }
  if (__builtin_expect(mend_pending_, 0)) mend_apply();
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
    // An arrival at a loop's head where the watch was due to look (the
    // block hook counted it down to 0) but stopped first: the next arrival
    // looks instead (left at 0, the next count down would wrap).
    if (arrival && countdown_ == 0) countdown_ = 1;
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
    // BL to itself writes LR: it sleeps only once LR holds what it writes
    // (after its first pass), so that nothing is skipped that would change.
    if (b->idle_branch && (b->idle_cond == kCondAlways || cond_passes(b->idle_cond)) &&
        (!b->idle_link || reg(14) == a + 4)) {
      cur_pc_ = a;
      return stop(StopReason::Idle);
    }
    if (arrival && loop_arrival(a, b)) {
      cur_pc_ = a;
      return stop(StopReason::Idle);
    }
  }
  if (watch_unhook_ && step_count_ != 1) return stop(reason_);   // the engine lets go of the store watch (see run())
  if ((b->per_insn || b->hook_items) && !reference_ && !b->hooked) {
    if (hooks_cover_block(b)) {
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
      clock_.cycles += settle_once(i, settle_item(it, psr, have_psr));
    }
  }
}

// A hooked cost of the running block, at its instruction (the code hook
// runs just before it): the flags and Rs are the instruction's own.
void Cpu::settle_hooked(uint32_t addr) {
  CodeBlock* b = cur_;
  uint32_t k = (addr - b->addr) >> 2;
  if (addr - b->addr >= b->size) return;
  items_for_this_run();
  uint32_t psr = 0;
  bool have_psr = false;
  for (size_t i = 0; i < b->items.size(); i++) {
    const auto& it = b->items[i];
    if (it.idx != k || !it.hooked || (item_done_ & (1u << i))) continue;
    clock_.cycles += settle_once(i, settle_item(it, psr, have_psr));
  }
}

// The settled costs recorded are of the block's execution now running
// (a new execution of it begins afresh).
void Cpu::items_for_this_run() {
  if (item_epoch_ != block_start_) {
    item_epoch_ = block_start_;
    item_done_ = 0;
  }
}

// Item i of the running block settled at v cycles, once: recorded, and v.
uint32_t Cpu::settle_once(size_t i, uint32_t v) {
  item_val_[i] = (uint8_t)v;
  item_done_ |= 1u << i;
  return v;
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
    items_for_this_run();
    uint32_t psr = 0;
    bool have_psr = false;
    for (size_t i = 0; i < b->items.size(); i++) {
      if (item_done_ & (1u << i)) continue;
      clock_.cycles += settle_once(i, settle_item(b->items[i], psr, have_psr));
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
  items_for_this_run();
  uint32_t psr = 0;
  bool have_psr = false;
  for (size_t i = 0; i < b->items.size(); i++) {
    const auto& it = b->items[i];
    if (it.idx > k) break;
    if (!(item_done_ & (1u << i))) {
      // The accessing instruction itself is executing; one before it in
      // the same (last) flag interval sees the flags of now.
      total += settle_once(i, it.idx == k ? it.extra : settle_item(it, psr, have_psr));
    }
    now += item_val_[i];
  }
  return now;
}

}  // namespace vb
