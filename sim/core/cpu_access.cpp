// Bus accesses to devices made inside a block: which instruction made
// them (its PC and "now"), and the stops that keep every register access
// in order with the events: before an access whose instruction begins at
// or after the deadline, and right after one that asks for a stop.
#include "sim/core/cpu.h"
#include "sim/core/cpu_engine.h"

namespace vb {

using namespace cpu_engine;

// ---- device accesses from the core ---------------------------------------

uint64_t Cpu::mmio_read_cb(uc_engine*, uint64_t off, unsigned size, void* ud) {
  auto* m = static_cast<MmioCtx*>(ud);
  Cpu* c = m->cpu;
  uint32_t addr = m->base + (uint32_t)off;
  bool split = false;
  if (__builtin_expect(c->align_split_, 0)) {
    uint32_t none = 0;
    if (!c->align_split_take(addr, size, false, none)) return 0;   // a later part of a split access: not made
    split = true;
  }
  uint64_t saved = 0;
  if (!c->bus_access(addr, size, false, saved)) return 0;   // not made: the core stops before it
  uint64_t deadline = c->deadline_;
  uint32_t v = m->t->mmio_read(addr, size);
  if (split) c->align_split_value(v);
  if (c->deadline_ < deadline && c->stop_after_access(v)) return 0;
  if (!c->per_insn()) c->clock_.cycles = saved;
  return v;
}

void Cpu::mmio_write_cb(uc_engine*, uint64_t off, unsigned size, uint64_t v, void* ud) {
  auto* m = static_cast<MmioCtx*>(ud);
  Cpu* c = m->cpu;
  uint32_t addr = m->base + (uint32_t)off;
  if (__builtin_expect(c->align_split_, 0)) {
    uint32_t val = (uint32_t)v;
    if (!c->align_split_take(addr, size, true, val)) return;   // a later part of a split access: not made
    v = val;
  }
  uint64_t saved = 0;
  if (!c->bus_access(addr, size, true, saved)) return;
  uint64_t deadline = c->deadline_;
  m->t->mmio_write(addr, size, (uint32_t)v);
  if (c->deadline_ < deadline && c->stop_after_access(0)) return;
  if (!c->per_insn()) c->clock_.cycles = saved;
}

// ---- bus accesses inside a block -----------------------------------------

// The load or store (index in the block) that made this access.  Unicorn
// reports the block's address as the PC; the candidates are the block's
// loads and stores from the last one found on, of the access's direction
// and width; when several remain, their addresses from the registers now
// decide, the first that matches being the one when it cannot be mistaken
// for a later one.
int Cpu::locate(uint32_t addr, unsigned size, bool write) {
  CodeBlock* b = cur_;
  const auto& mems = b->mems;
  if (mems.empty()) {
    stats_.ambiguous_accesses++;
    return -1;
  }
  if (mems.size() == 1) {
    mem_last_ = 0;
    return mems[0].idx;
  }
  unsigned from = 0;
  if (mem_last_ >= 0) {
    const ArmInsn& d = b->insns[mems[mem_last_].idx];
    from = mem_last_count_ < d.accesses() ? (unsigned)mem_last_ : (unsigned)mem_last_ + 1;
  }
  int cand[64];
  int nc = 0;
  for (unsigned j = from; j < mems.size(); j++) {
    const ArmInsn& d = b->insns[mems[j].idx];
    bool dir = d.kind == ArmInsn::Swp ? ((int)j == mem_last_ && mem_last_count_ == 1) == write : d.is_store() == write;
    bool width = (d.kind == ArmInsn::Ldm || d.kind == ArmInsn::Stm) ? size == 4 : d.size == size;
    if (dir && width) cand[nc++] = (int)j;
  }
  // Loads and stores whose address the block fixes (from constants, or
  // from the registers it was entered with) are kept only when it is this
  // access's.
  auto fixed = [&](const CodeBlock::Mem& m, uint32_t& low) {
    if (m.form == CodeBlock::Mem::Constant) {
      low = m.low;
      return true;
    }
    if (m.form == CodeBlock::Mem::FromEntry && (b->entry_regs >> m.entry_reg & 1)) {
      low = entry_val_[m.entry_reg] + m.base;
      return true;
    }
    return false;
  };
  if (nc > 1 && cand[0] != mem_last_) {
    int kept = 0;
    for (int q = 0; q < nc; q++) {
      const CodeBlock::Mem& m = mems[cand[q]];
      uint32_t low;
      if (!fixed(m, low) || addr - low < m.span) cand[kept++] = cand[q];
    }
    if (kept) nc = kept;
    else stats_.ambiguous_accesses++;
  }
  int pick;
  if (nc == 0) {
    stats_.ambiguous_accesses++;
    pick = (int)from < (int)mems.size() ? (int)from : (int)mems.size() - 1;
  } else if (nc == 1 || cand[0] == mem_last_) {
    pick = cand[0];
  } else {
    uint16_t need = 0;
    bool need_psr = false;
    for (int q = 0; q < nc; q++) {
      const CodeBlock::Mem& m = mems[cand[q]];
      const ArmInsn& d = b->insns[m.idx];
      uint32_t low;
      bool f = fixed(m, low);
      if (!f) need |= d.address_regs();
      if (d.cond != kCondAlways || (!f && d.reg_offset && d.shift_type == 3 && d.shift_amount == 0)) need_psr = true;
    }
    uint32_t r[16] = {};
    regs_io(uc_, need & 0x7fff, r, false);
    uint32_t psr = need_psr ? cpsr() : 0;
    int match[64];
    int nm = 0;
    for (int q = 0; q < nc; q++) {
      const CodeBlock::Mem& m = mems[cand[q]];
      const ArmInsn& d = b->insns[m.idx];
      if (d.cond != kCondAlways && !arm_cond_passes(d.cond, psr)) continue;
      bool hit;
      uint32_t low;
      if (fixed(m, low)) {
        hit = true;   // checked above
      } else {
        uint32_t base = d.rn == 15 ? b->addr + 4 * m.idx + 8 : r[d.rn];
        if (d.kind == ArmInsn::Ldm || d.kind == ArmInsn::Stm) {
          uint32_t span = 4u * d.nregs;
          uint32_t low = d.up ? (d.pre ? base + 4 : base) : (d.pre ? base - span : base - span + 4);
          hit = ((addr & ~3u) - low) < span;
        } else if (d.kind == ArmInsn::Swp) {
          hit = addr == base;
        } else {
          uint32_t off = d.offset;
          if (d.reg_offset)
            off = d.kind == ArmInsn::Load || d.kind == ArmInsn::Store ? arm_shifted_offset(d, r[d.rm], psr) : r[d.rm];
          uint32_t ea = !d.pre ? base : d.up ? base + off : base - off;
          hit = addr == ea;
        }
      }
      if (hit) match[nm++] = cand[q];
    }
    if (nm == 0) {
      stats_.ambiguous_accesses++;
      pick = cand[0];
    } else {
      pick = match[0];
      for (int q = 1; q < nm; q++)
        if (!(mems[pick].safe_before >> match[q] & 1)) {
          stats_.ambiguous_accesses++;
          break;
        }
    }
  }
  if (pick == mem_last_) {
    mem_last_count_++;
  } else {
    mem_last_ = pick;
    mem_last_count_ = 1;
  }
  return mems[pick].idx;
}

// Before a device sees an access: "now" and the PC of the accessing
// instruction, and a store that went to a device rather than to RAM.
bool Cpu::bus_access(uint32_t addr, unsigned size, bool write, uint64_t& saved) {
  CodeBlock* b = cur_;
  if (b->only_mem >= 0 && !reference_) {
    // The block's only load or store, and no run-time cost before it.
    int k = b->only_mem;
    saved = clock_.cycles;
    cur_pc_ = b->addr + 4 * (uint32_t)k;
    clock_.cycles = block_start_ + b->prefix[k];
    if (!first_access_of(k)) {
      // A later word of the same LDM/STM/SWP.
    } else if (clock_.cycles >= deadline_ && clock_.cycles - insn_cycles(b, k) >= deadline_) {
      return stop_before_access(b, k, clock_.cycles - insn_cycles(b, k));
    }
    if (write && mem_epoch_ != block_start_ && b->store_ord[k] >= 0) {
      mem_epoch_ = block_start_;
      if (stores_unmatched_) stores_unmatched_--;   // an STM is one store however many words
    }
    return true;
  }
  if (mem_epoch_ != block_start_) {
    mem_epoch_ = block_start_;
    mem_last_ = -1;
    store_seen_ = 0;
  }
  int k;
  if (per_insn()) {
    k = b->thumb || cur_pc_ - b->addr >= b->size ? -1 : (int)((cur_pc_ - b->addr) >> 2);
  } else {
    saved = clock_.cycles;
    k = locate(addr, size, write);
    if (k >= 0) {
      cur_pc_ = b->addr + 4 * (uint32_t)k;
      clock_.cycles = cycles_through(k, saved);
    } else {
      cur_pc_ = b->addr;
      clock_.cycles = block_start_;
    }
  }
  if (k >= 0 && !b->thumb && first_access_of(k)) {
    if (clock_.cycles >= deadline_) {   // (the instruction's start is earlier still)
      uint64_t before = per_insn() ? clock_.cycles - ref_cost_ : clock_.cycles - insn_cycles(b, k);
      if (before >= deadline_) return stop_before_access(b, k, before);
    }
  } else if (k < 0) {
    acc_k_ = -1;
  }
  if (write && k >= 0 && k < (int)b->store_ord.size() && b->store_ord[k] >= 0) {
    uint64_t bit = 1ull << b->store_ord[k];
    if (!(store_seen_ & bit)) {
      store_seen_ |= bit;
      if (stores_unmatched_) stores_unmatched_--;
    }
  }
  return true;
}

// Cycles instruction k of block b took in the running execution (settled
// by cycles_through for an access it makes).
uint64_t Cpu::insn_cycles(const CodeBlock* b, int k) const {
  uint64_t c = b->prefix[k] - (k ? b->prefix[k - 1] : 0);
  for (size_t i = 0; i < b->items.size(); i++)
    if (b->items[i].idx == k) c += item_val_[i];
  return c;
}

bool Cpu::first_access_of(int k) {
  bool first = !(acc_start_ == block_start_ && acc_k_ == k);
  acc_start_ = block_start_;
  acc_k_ = k;
  return first;
}

// A device access whose instruction began at or after the deadline (an
// event is due, or a stop was asked for): the instruction is not made.
// The core stops before it, as it would have at that instruction's
// boundary; Unicorn abandons the block when the PC is written here, so
// instruction k is executed afresh (access included) when the run goes on.
bool Cpu::stop_before_access(CodeBlock* b, int k, uint64_t before) {
  clock_.cycles = before;
  insns_ -= per_insn() ? 1 : (uint64_t)(b->n - k);
  leave_block_at(b->addr + 4 * (uint32_t)k);
  return false;
}

// The access just made asked the core to stop (it raised an interrupt
// line, powered the CPU down): the core stops right after the accessing
// instruction.  Unicorn would finish the block first, so a single load or
// store is completed here (the loaded register, the base written back)
// and the block left after it.  Other forms (LDM, STM, SWP, a load into
// the PC) stop at the block's end instead.
bool Cpu::stop_after_access(uint32_t value) {
  CodeBlock* b = cur_;
  int k = acc_k_;
  if (k < 0 || acc_start_ != block_start_ || b->thumb || (size_t)k >= b->insns.size()) return false;
  const ArmInsn& d = b->insns[k];
  bool load = d.kind == ArmInsn::Load || d.kind == ArmInsn::LoadH;
  if (!load && d.kind != ArmInsn::Store && d.kind != ArmInsn::StoreH) return false;
  bool wb = d.writeback || !d.pre;
  if (load && (d.rd == 15 || (wb && d.rd == d.rn))) return false;
  if (wb && d.rn == 15) return false;
  uint32_t pc = b->addr + 4 * (uint32_t)k;
  if (wb) {
    uint32_t off = d.offset;
    if (d.reg_offset) off = d.kind == ArmInsn::LoadH || d.kind == ArmInsn::StoreH ? reg(d.rm)
                                                                              : arm_shifted_offset(d, reg(d.rm), cpsr());
    uint32_t base = reg(d.rn);
    set_reg(d.rn, d.up ? base + off : base - off);
  }
  if (load) {
    uint32_t v = value;
    if (d.kind == ArmInsn::Load) {
      if (d.size == 1) v &= 0xff;
    } else {
      unsigned sh = (fetch(pc, 4) >> 5) & 3;   // 1 LDRH, 2 LDRSB, 3 LDRSH
      v = sh == 1 ? v & 0xffff : sh == 2 ? (uint32_t)(int32_t)(int8_t)v : (uint32_t)(int32_t)(int16_t)v;
    }
    set_reg(d.rd, v);
  }
  // "now" is at the end of instruction k (bus_access set it).
  if (!per_insn()) insns_ -= (uint64_t)(b->n - k - 1);
  leave_block_at(pc + 4);
  return true;
}

void Cpu::leave_block_at(uint32_t pc) {
  impure_ = true;               // the pass was cut short: no waiting-loop verdict on it
  cur_ = &miss_;
  item_epoch_ = mem_epoch_ = ~0ull;
  acc_start_ = ~0ull;
  acc_k_ = -1;
  set_reg(15, pc);
}

}  // namespace vb
