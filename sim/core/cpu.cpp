#include "sim/core/cpu.h"

#include <algorithm>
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

int reg_id(int n) {
  if (n >= 0 && n <= 12) return UC_ARM_REG_R0 + n;
  if (n == 13) return UC_ARM_REG_SP;
  if (n == 14) return UC_ARM_REG_LR;
  return UC_ARM_REG_PC;
}

// Registers in `mask` (bit n = Rn, n < 15) read or written in one call.
void regs_io(uc_engine* uc, uint16_t mask, uint32_t* r, bool write) {
  int ids[15];
  void* ptrs[15];
  int n = 0;
  for (int i = 0; i < 15; i++) {
    if (!(mask & (1u << i))) continue;
    ids[n] = reg_id(i);
    ptrs[n] = &r[i];
    n++;
  }
  if (!n) return;
  if (write) uc_reg_write_batch(uc, ids, ptrs, n);
  else uc_reg_read_batch(uc, ids, ptrs, n);
}
}  // namespace

Cpu::Cpu(Clock& clock) : clock_(clock), cur_(&miss_) {
  check(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_), "uc_open");
  check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_TI925T), "cpu model");
  for (auto& s : slot_) s = &miss_;
  uc_hook h;
  check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, (void*)hook_block, this, 1, 0), "block hook");
  check(uc_hook_add(uc_, &h, UC_HOOK_EDGE_GENERATED, (void*)hook_new_block, this, 1, 0), "translation hook");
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

void Cpu::set_exact_reference(bool on) {
  if (!on && align_) return;   // the alignment watch needs the exact PC
  if (on == reference_) return;
  reference_ = on;
  attention_ = irq_ || fiq_ || reference_;
  run_forward_ = !reference_ && idle_detect_;
  if (on) {
    // One hook on every instruction; the per-block ones would count twice.
    for (auto& r : hooked_) uc_hook_del(uc_, r.h);
    hooked_.clear();
    check(uc_hook_add(uc_, &ref_hook_, UC_HOOK_CODE, (void*)hook_code, this, 1, 0), "code hook");
  } else {
    uc_hook_del(uc_, ref_hook_);
    ref_hook_ = 0;
  }
  for (auto& kv : blocks_) kv.second->hooked = false;
  // Translated code has the hook calls it was translated with: the code of
  // every memory is translated again.  (Not Unicorn's whole-cache flush:
  // it touches the engine's whole code buffer, about 1 GB resident and a
  // second or more.)
  if (ran_) retranslate_all();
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

// ---- the block table --------------------------------------------------------

CodeBlock* Cpu::lookup(uint32_t addr, uint32_t size) {
  uint64_t key = (uint64_t)addr << 32 | size;
  auto it = blocks_.find(key);
  CodeBlock* b;
  if (it != blocks_.end()) {
    b = it->second.get();
  } else {
    auto nb = std::make_unique<CodeBlock>();
    nb->addr = addr;
    nb->size = size;
    nb->key = (uint64_t)size << 32 | addr;
    nb->slot = slot(addr, size);
    std::vector<uint32_t> words((size + 3) / 4 + 1, 0);
    for (uint32_t i = 0; i < size; i += 4) words[i / 4] = fetch(addr + i, size - i >= 4 ? 4 : 2);
    if (cpsr() & kT) decode_thumb_block(*nb, reinterpret_cast<const uint16_t*>(words.data()));
    else decode_block(*nb, words.data(), [this](uint32_t a) { return fetch(a, 4); });
    stats_.blocks_decoded++;
    if (nb->per_insn) stats_.per_insn_blocks++;
    b = nb.get();
    blocks_.emplace(key, std::move(nb));
  }
  slot_[b->slot] = b;
  if (b->cost + b->extra > stats_.longest_block) stats_.longest_block = b->cost + b->extra;
  return b;
}

void Cpu::drop_block(CodeBlock* b) {
  auto it = blocks_.find((uint64_t)b->addr << 32 | b->size);
  if (it == blocks_.end() || it->second.get() != b) return;
  if (slot_[b->slot] == b) slot_[b->slot] = &miss_;
  dropped_.push_back(std::move(it->second));  // it may be the block running
  blocks_.erase(it);
}

void Cpu::invalidate_code(uint32_t begin, uint32_t end) {
  // (uc_ctl reads its arguments as 64-bit values.)
  uc_ctl_remove_cache(uc_, (uint64_t)begin, (uint64_t)end);
  std::vector<CodeBlock*> gone;
  for (auto& kv : blocks_) {
    CodeBlock* b = kv.second.get();
    if (b->addr < end && b->addr + b->size > begin) gone.push_back(b);
  }
  for (CodeBlock* b : gone) drop_block(b);
}

// Unicorn translated a block (again): the code there may have changed (the
// guest wrote it), so its analysis is redone when it next runs.
void Cpu::hook_new_block(uc_engine*, uc_tb* cur, uc_tb*, void* ud) {
  Cpu* c = static_cast<Cpu*>(ud);
  auto it = c->blocks_.find((uint64_t)cur->pc << 32 | cur->size);
  if (it != c->blocks_.end()) c->drop_block(it->second.get());
}

// ---- registers and memory -----------------------------------------------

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

// ---- waiting and counting loops ----------------------------------------------

void Cpu::snapshot(uint32_t* r) {
  static const int ids[16] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R4,
                              UC_ARM_REG_R5, UC_ARM_REG_R6, UC_ARM_REG_R7, UC_ARM_REG_R8, UC_ARM_REG_R9,
                              UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,
                              UC_ARM_REG_CPSR};
  void* ptrs[16];
  for (int i = 0; i < 16; i++) ptrs[i] = &r[i];
  uc_reg_read_batch(uc_, const_cast<int*>(ids), ptrs, 16);
}

// At a loop head.  True: the loop waits for an event.
bool Cpu::loop_arrival(uint32_t head, CodeBlock* b) {
  if (head != loop_head_) {
    loop_head_ = head;
    have_snap_ = false;
    gap_ = 8;
    countdown_ = 8;
    ff_countdown_ = 2;
    impure_ = false;
    stores_unmatched_ = 0;
    return false;
  }
  if (b->ff && run_forward_ && --ff_countdown_ == 0) run_forward(b);
  if (countdown_ != 0) return false;
  return loop_check();
}

// Every so often, compare the state at the head with the previous pass's.
bool Cpu::loop_check() {
  bool pure = !impure_ && stores_unmatched_ == 0;
  impure_ = false;
  stores_unmatched_ = 0;
  if (!pure) {
    have_snap_ = false;
    countdown_ = 8;
    return false;
  }
  uint32_t now[16];
  snapshot(now);
  uint64_t sig = poll_from_ ? poll_from_->poll_signature() : 0;
  if (have_snap_) {
    if (memcmp(now, snap_, sizeof now) == 0 && sig == snap_sig_) {
      countdown_ = 1;  // the next pure pass is checked again
      return true;
    }
    // A counting loop: look again later, less and less often.
    have_snap_ = false;
    gap_ = gap_ < 4096 ? gap_ * 2 : 4096;
    countdown_ = gap_;
    return false;
  }
  memcpy(snap_, now, sizeof now);
  snap_sig_ = sig;
  have_snap_ = true;
  countdown_ = 1;
  return false;
}

// A counting loop at its head: skip the passes that all take the branch
// back, stopping short of the first that might not, and of the deadline
// (the core runs at least the last pass itself, so the flags come out as
// they would).
void Cpu::run_forward(CodeBlock* b) {
  ff_countdown_ = 16;
  uint32_t r[16] = {};
  regs_io(uc_, b->ff_regs & 0x7fff, r, false);
  uint32_t psr = b->ff_flag < 0 ? cpsr() : 0;
  uint32_t step[16];
  uint64_t safe = counting_loop_passes(*b, r, psr, step);
  uint64_t pass_cycles = b->cost + b->extra;
  uint64_t now = clock_.cycles;
  if (deadline_ <= now || pass_cycles == 0) return;
  uint64_t to_deadline = (deadline_ - now + pass_cycles - 1) / pass_cycles;  // passes until a head at the deadline
  uint64_t f = std::min<uint64_t>(safe, to_deadline - 1);
  f = std::min<uint64_t>(f, 1ull << 40);
  uint16_t moved = 0;
  for (int i = 0; i < 15; i++)
    if (step[i]) moved |= (uint16_t)(1u << i);
  if (f < 2 || !moved) return;
  for (int i = 0; i < 15; i++)
    if (moved & (1u << i)) r[i] += (uint32_t)f * step[i];
  regs_io(uc_, moved, r, true);
  clock_.cycles = now + f * pass_cycles;
  insns_ += f * b->n;
  stats_.loops_run_forward++;
  stats_.passes_run_forward += f;
  ff_countdown_ = 1;
}

// ---- exceptions and the run loop -----------------------------------------

void Cpu::hook_intr(uc_engine* uc, uint32_t intno, void* ud) {
  Cpu* c = static_cast<Cpu*>(ud);
  if (intno == 4 && c->align_ && c->align_swp_abort()) return;   // an unaligned SWP (cpu_align.cpp)
  if (intno == 2) {  // SWI: PC is already past the instruction
    uint32_t pc = c->reg(15);
    c->cur_pc_ = pc - 4;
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
  if (type == UC_MEM_FETCH_UNMAPPED && c->align_fetch_expected()) return false;   // corrected after the run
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

// The parts of [lo, hi] no per-instruction hook covers yet.
std::vector<std::pair<uint32_t, uint32_t>> Cpu::unhooked(uint32_t lo, uint32_t hi) {
  std::sort(hooked_.begin(), hooked_.end(), [](const Hooked& x, const Hooked& y) { return x.lo < y.lo; });
  std::vector<std::pair<uint32_t, uint32_t>> gaps;
  uint64_t at = lo;
  for (const auto& r : hooked_) {
    if (r.hi < at || r.lo > hi) continue;
    if (r.lo > at) gaps.push_back({(uint32_t)at, r.lo - 1});
    at = (uint64_t)r.hi + 1;
    if (at > hi) break;
  }
  if (at <= hi) gaps.push_back({(uint32_t)at, hi});
  return gaps;
}

bool Cpu::hooks_cover(uint32_t lo, uint32_t hi) { return unhooked(lo, hi).empty(); }

void Cpu::add_code_hook(CodeBlock* b) {
  // Only where no hook is yet: two hooks on one instruction would count it
  // twice.
  uint32_t lo = b->addr, hi = b->addr + b->size - 1;
  for (const auto& t : unhooked(lo, hi)) {
    uc_hook h;
    check(uc_hook_add(uc_, &h, UC_HOOK_CODE, (void*)hook_code, this, t.first, t.second), "code hook");
    hooked_.push_back({t.first, t.second, h});
    stats_.code_hooks++;
  }
  // Code already translated there has no calls to the new hook.
  uc_ctl_remove_cache(uc_, (uint64_t)lo, (uint64_t)hi + 1);
  b->hooked = true;
}

StopReason Cpu::run(uint64_t deadline) {
  if (debug_ && !debug_inner_) return debug_run(deadline);   // cpu_debug.cpp
  fault_.clear();   // a fault describes this run, not an earlier one
  fault_addr_ = 0xffffffff;
  // Nothing is half settled between runs: analyses of changed code can go.
  cur_ = &miss_;
  dropped_.clear();
  if (halted_) return StopReason::Halted;
  StopReason last = reason_;
  reason_ = StopReason::Deadline;
  deadline_ = deadline;
  if (clock_.cycles >= deadline) return StopReason::Deadline;
  // Events run between two calls.  A waiting loop's pass that began before
  // them (the CPU stopped anywhere but at the loop's head, where an idle
  // stop leaves it) loaded its values before they ran, so it proves
  // nothing about the next pass.
  if (last != StopReason::Idle || reg(15) != loop_head_) impure_ = true;
  uc_err e;
  for (;;) {
    uint32_t pc = reg(15);
    bool thumb = cpsr() & kT;
    need_hook_ = nullptr;
    stop_at_ = kNoTarget;
    ran_ = true;
    e = uc_emu_start(uc_, pc | (thumb ? 1 : 0), kUntil, 0, step_count_);
    // Stopped in a block hook: the core has not run the block, but with
    // code hooks installed Unicorn leaves the PC it last synchronised.
    if (e == UC_ERR_OK && stop_at_ != kNoTarget) set_reg(15, stop_at_ | ((cpsr() & kT) ? 1 : 0));
    if (__builtin_expect(align_pending_ | align_redirect_, 0) && align_after_run(e)) continue;
    if (e == UC_ERR_OK && need_hook_ && reason_ == StopReason::Deadline && clock_.cycles < deadline_) {
      add_code_hook(need_hook_);
      continue;
    }
    break;
  }
  need_hook_ = nullptr;
  settle_pending(reg(15));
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
  if (e != UC_ERR_OK && abort_pending_) {
    // LR_abt: the aborted instruction + 8 for a data abort, + 4 for a
    // prefetch abort (ARM state), so that SUBS PC, LR, #8 / #4 retries it.
    int kind = abort_pending_;
    abort_pending_ = 0;
    fault_.clear();
    set_reg(15, abort_pc_);
    enter_exception(kind == 1 ? Exception::DataAbort : Exception::PrefetchAbort, abort_pc_ + (kind == 1 ? 8 : 4));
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
  attention_ = irq_ || fiq_ || reference_;
}
void Cpu::set_fiq_line(bool on) {
  if (on && !fiq_) request_stop();
  fiq_ = on;
  attention_ = irq_ || fiq_ || reference_;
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
  clock_.cycles += 3;  // the pipeline refill of the vector fetch
}

}  // namespace vb
