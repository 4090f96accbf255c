// The waiting-loop watch (a loop that waits for an event sleeps until it)
// and counting loops run forward arithmetically (see cpu.h).
#include <algorithm>
#include <cstring>

#include "sim/core/cpu.h"
#include "sim/core/cpu_engine.h"

namespace vb {

using namespace cpu_engine;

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
    // A watch set for another loop stays (it ends at this loop's first
    // look if its passes work, or at the block bound): an interrupt
    // handler's or a callee's loop inside a waiting loop's pass would
    // otherwise take it off and on at every wake.
    store_changed_ = false;
    nstored_ = 0;
    // Back at the loop that slept last (an interrupt handler's loop came
    // between): it is looked at again from its next pass.
    slept_ = head == slept_head_;
    watch_gap_ = 8;
    loop_head_ = head;
    have_snap_ = false;
    gap_ = 8;
    countdown_ = slept_ ? 1 : 8;
    ff_countdown_ = 2;
    impure_ = false;
    stores_unmatched_ = 0;
    return false;
  }
  if (b->ff && run_forward_ && --ff_countdown_ == 0) run_forward(b);
  if (b->timed_poll && run_forward_ && --ff_countdown_ == 0) run_forward_poll(b);
  if (countdown_ != 0) return false;
  return loop_check();
}

// Every so often, compare the state at the head with the previous pass's.
// A pass that stored to RAM is not judged on its own: the next pass is
// watched, and qualifies if its stores left memory as it was.  The watch,
// once set, stays through other loops (an interrupt handler's, a
// callee's) and through passes cut short, since taking the hook off and
// putting it on again costs more than such passes; it ends when a watched
// pass's stores change memory, or after kWatchBlocks blocks without a look
// (block_slow).
bool Cpu::loop_check() {
  bool blocks_pure = stores_unmatched_ < (1u << 20);   // no SWP, MSR, Thumb, ...
  bool stored = stores_unmatched_ != 0;
  bool watched = store_watch_ != 0;
  bool clean = !impure_;
  bool undone = watched && clean && stores_undone();
  bool pure = clean && (!stored || (blocks_pure && undone));
  bool worked = watched && clean && stored && !undone;   // its stores changed memory
  impure_ = false;
  stores_unmatched_ = 0;
  store_changed_ = false;
  nstored_ = 0;
  if (watch_head_ == loop_head_) watch_blocks_ = 0;   // (another loop's looks do not keep the watch)
  if (worked) {
    // A loop that works: look again later, less and less often (a watch
    // costs a TLB flush and a restart of the engine: a loop that keeps
    // working is watched more and more seldom, until it sleeps once).
    watch_stores(false);
    have_snap_ = false;
    watch_gap_ = watch_gap_ < (1u << 20) ? watch_gap_ * 4 : 1u << 20;
    countdown_ = watch_gap_;
    return false;
  }
  if (!pure) {
    have_snap_ = false;
    if (clean && stored && blocks_pure) {   // (not watched: a watched one is pure or worked)
      if (!watch_stores(true)) {            // stores cannot be watched: the loop runs
        gap_ = gap_ < 4096 ? gap_ * 2 : 4096;
        countdown_ = gap_;
        return false;
      }
      watch_head_ = loop_head_;
      snapshot(snap_);
      snap_sig_ = poll_from_ ? poll_from_->poll_signature() : 0;
      have_snap_ = true;
      countdown_ = 1;
      return false;
    }
    // A pass cut short or with work in it.  A loop that has slept here
    // (woken by an interrupt) is looked at again at once, still watched;
    // another one that set the watch itself lets it go.
    if (!slept_ && watch_head_ == loop_head_) watch_stores(false);
    countdown_ = slept_ ? 1 : 8;
    return false;
  }
  uint32_t now[16];
  snapshot(now);
  uint64_t sig = poll_from_ ? poll_from_->poll_signature() : 0;
  if (have_snap_) {
    if (memcmp(now, snap_, sizeof now) == 0 && sig == snap_sig_) {
      countdown_ = 1;  // the next pure pass is checked again (still watched)
      slept_ = true;
      slept_head_ = loop_head_;
      watch_gap_ = 8;
      return true;
    }
    // A counting loop: look again later, less and less often.  A watch it
    // set itself ends, and the next is further off each time, as for a
    // loop that works; one set by a loop it runs inside stays.
    have_snap_ = false;
    gap_ = gap_ < 4096 ? gap_ * 2 : 4096;
    countdown_ = gap_;
    if (watched && watch_head_ == loop_head_) {
      watch_stores(false);
      watch_gap_ = watch_gap_ < (1u << 20) ? watch_gap_ * 4 : 1u << 20;
      countdown_ = std::max(gap_, watch_gap_);
    }
    return false;
  }
  memcpy(snap_, now, sizeof now);
  snap_sig_ = sig;
  have_snap_ = true;
  countdown_ = 1;
  return false;
}

// The write hook of a watched pass, before each store: the bytes a store
// to RAM is about to overwrite are noted, the first time in the pass.
// Stores to devices are the bus's to judge (Bus::note_access).
void Cpu::hook_store(uc_engine*, uc_mem_type, uint64_t addr, int size, int64_t, void* ud) {
  Cpu* c = static_cast<Cpu*>(ud);
  if (!c->store_changed_) c->note_store((uint32_t)addr, size);
}

void Cpu::note_store(uint32_t addr, int size) {
  uint8_t* host = host_at(addr, (uint32_t)size);
  if (!host) {
    if (host_at(addr, 1)) store_changed_ = true;   // runs off the end of RAM: not judged
    return;                                        // a device
  }
  int k = -1;
  for (int i = 0; i < size; i++) {
    uint32_t a = addr + (uint32_t)i;
    uint32_t word = a & ~3u;
    if (k < 0 || stored_[k].addr != word) {
      k = 0;
      while (k < nstored_ && stored_[k].addr != word) k++;
      if (k == nstored_) {
        if (nstored_ == kStoredWords) {
          store_changed_ = true;   // more than a waiting loop's pass stores
          return;
        }
        stored_[nstored_++] = {word, 0, {}, host + i - (a & 3)};
      }
    }
    StoredWord& w = stored_[k];
    uint8_t bit = (uint8_t)(1u << (a & 3));
    if (!(w.mask & bit)) {
      w.mask |= bit;
      w.before[a & 3] = host[i];
    }
  }
}

bool Cpu::stores_undone() {
  if (store_changed_) return false;
  for (int k = 0; k < nstored_; k++) {
    const StoredWord& w = stored_[k];
    for (int i = 0; i < 4; i++)
      if ((w.mask & (1u << i)) && w.host[i] != w.before[i]) return false;
  }
  return true;
}

bool Cpu::watch_stores(bool on) {
  store_changed_ = false;
  nstored_ = 0;
  watch_blocks_ = 0;
  if (on == (store_watch_ != 0)) return true;
  if (on) {
    // The engine calls a write hook on every store while one is installed:
    // Debian's 2.0.1 takes every store to RAM through its slow path, where
    // the hook is called; the mended build keeps them there while a write
    // hook is installed and drops its TLB entries when one is added
    // (cmake/unicorn/stores-at-full-speed.patch).  Another release may let
    // stores pass a hook added after their code was translated: there the
    // watch is not used and such loops run.
    static const bool engine_known = (uc_version(nullptr, nullptr) >> 8) == 0x020001;
    if (!engine_known || debug_) return false;   // (a debugger's step stops at every instruction anyway)
    if (uc_hook_add(uc_, &store_watch_, UC_HOOK_MEM_WRITE, (void*)hook_store, this, 1, 0) != UC_ERR_OK) {
      store_watch_ = 0;
      return false;
    }
  } else {
    uc_hook_del(uc_, store_watch_);
    store_watch_ = 0;
    watch_unhook_ = true;
  }
  update_attention();   // a watched pass counts its blocks (block_slow)
  return true;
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
  uint64_t to_deadline = passes_to_deadline(b);
  if (!to_deadline) return;
  uint64_t f = std::min<uint64_t>(safe, to_deadline - 1);
  f = std::min<uint64_t>(f, 1ull << 40);
  uint16_t moved = 0;
  for (int i = 0; i < 15; i++)
    if (step[i]) moved |= (uint16_t)(1u << i);
  if (f < 2 || !moved) return;
  for (int i = 0; i < 15; i++)
    if (moved & (1u << i)) r[i] += (uint32_t)f * step[i];
  regs_io(uc_, moved, r, true);
  skip_passes(b, f);
}

// Passes of loop block b from now until one whose head is at or after the
// deadline (0: none to skip).
uint64_t Cpu::passes_to_deadline(const CodeBlock* b) const {
  uint64_t pass = b->cost + b->extra, now = clock_.cycles;
  if (deadline_ <= now || pass == 0) return 0;
  return (deadline_ - now + pass - 1) / pass;
}

// f passes of loop block b counted as run: time and instructions.
void Cpu::skip_passes(const CodeBlock* b, uint64_t f) {
  clock_.cycles += f * (b->cost + b->extra);
  insns_ += f * b->n;
  stats_.loops_run_forward++;
  stats_.passes_run_forward += f;
  ff_countdown_ = 1;
}

// A timed poll at its head (LDR of a register whose value follows from the
// cycle count, CMP, a branch back): the passes that all read a value that
// keeps the branch taken are skipped, stopping short of the first that
// would leave and of the deadline.  The core runs at least one pass
// itself, so the loaded register and the flags come out as they would.
// Registers, time and instruction count as if every pass had run; the
// skipped reads have no side effect (value_at answers only for such).
void Cpu::run_forward_poll(CodeBlock* b) {
  ff_countdown_ = 16;
  const ArmInsn& l = b->insns[0];
  const ArmInsn& c = b->insns[1];
  const ArmInsn& br = b->insns[2];
  uint32_t base = reg(l.rn);
  uint32_t addr = l.up ? base + l.offset : base - l.offset;
  MmioTarget* t = mmio_target(addr);
  if (!t) return;
  uint64_t to_deadline = passes_to_deadline(b);
  if (!to_deadline) return;
  uint64_t pass = b->cost + b->extra;
  uint64_t now = clock_.cycles;
  uint64_t limit = std::min<uint64_t>(to_deadline, 1ull << 40);
  bool loaded_first = c.rn == l.rd;
  uint32_t other = c.imm_operand ? c.imm : reg(loaded_first ? c.rm : c.rn);
  uint32_t psr = cpsr() & 0x0fffffffu;
  uint64_t read_at = b->prefix[0];   // the load's access in the pass, as the bus sees it
  uint64_t j = 0;                    // passes that all take the branch back
  while (j < limit) {
    uint64_t at = now + j * pass + read_at;
    uint32_t v;
    uint64_t until;
    if (!t->value_at(addr, 4, at, v, until)) return;
    uint32_t x = loaded_first ? v : other, y = loaded_first ? other : v;
    uint32_t r = x - y;
    uint32_t nzcv = (r & 0x80000000u) | (r == 0 ? 0x40000000u : 0) | (x >= y ? 0x20000000u : 0) |
                    ((((x ^ y) & (x ^ r)) >> 31) << 28);
    if (!arm_cond_passes(br.cond, psr | nzcv)) break;   // pass j leaves the loop
    // Every pass that reads before `until` reads the same.
    uint64_t next = until > at ? (until - now - read_at + pass - 1) / pass : j + 1;
    j = next > j ? next : j + 1;
  }
  uint64_t f = std::min(j, limit);
  if (f < 3) return;
  skip_passes(b, f - 1);   // the core runs the last pass that stays, and the one that leaves
}

}  // namespace vb
