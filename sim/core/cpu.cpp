// The engine glue: Unicorn opened and hooked, memory mapped, the table of
// analysed blocks, register access, instruction fetch for the accounting,
// and the run loop that turns Unicorn's stops into the board's.
//
// The rest of the core, by concern:
//   cpu_accounting.cpp  the cycle accounting: block entry and the reference
//   cpu_access.cpp      bus accesses inside a block, the stops before and after them
//   cpu_exceptions.cpp  exception entry, interrupts, faults from the engine
//   cpu_loops.cpp       the waiting-loop watch and counting loops run forward
//   cpu_code_hooks.cpp  which addresses get a per-instruction code hook
//   cpu_mends.cpp       what Unicorn's core makes otherwise than the ARM7TDMI, mended
//   cpu_debug.cpp       the debugger's registers, breakpoints, watchpoints, step
//   cpu_align.cpp       unaligned accesses the ARM7TDMI's way
//   cpu_state.cpp       snapshots
#include "sim/core/cpu.h"

#include <algorithm>
#include <cstring>

#include "sim/core/cpu_engine.h"

namespace vb {

using namespace cpu_engine;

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
  update_attention();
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
  if (nmmio_ < 8) mmio_[nmmio_++] = {base, size, ctx};
}

MmioTarget* Cpu::mmio_target(uint32_t addr) {
  for (int i = 0; i < nmmio_; i++)
    if (addr - mmio_[i].base < mmio_[i].size) return static_cast<MmioCtx*>(mmio_[i].ctx)->t;
  return nullptr;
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
    if (on_unpredictable) note_unpredictable(*nb, words);
    stats_.blocks_decoded++;
    if (nb->per_insn) stats_.per_insn_blocks++;
    b = nb.get();
    blocks_.emplace(key, std::move(nb));
  }
  slot_[b->slot] = b;
  if (b->cost + b->extra > stats_.longest_block) stats_.longest_block = b->cost + b->extra;
  return b;
}

// Unpredictable forms in a block seen for the first time (or changed).
void Cpu::note_unpredictable(const CodeBlock& b, const std::vector<uint32_t>& words) {
  const auto* half = reinterpret_cast<const uint16_t*>(words.data());
  for (uint32_t off = 0; off < b.size; off += b.thumb ? 2 : 4) {
    uint32_t w = b.thumb ? half[off / 2] : words[off / 4];
    const char* why = b.thumb ? thumb_unpredictable((uint16_t)w) : arm_unpredictable(w);
    if (!why) continue;
    uint64_t key = (uint64_t)(b.addr + off) << 32 | w;
    if (unpredictable_seen_.insert(key).second) on_unpredictable(b.addr + off, w, b.thumb, why);
  }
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
  // (Thumb code reads words at halfword addresses, up to a memory's last
  // halfword: a copy, not a cast, and never past the memory's end.)
  if (addr - fast_base_ < fast_size_ && size == 4 && fast_size_ - (addr - fast_base_) >= 4) {
    uint32_t w;
    memcpy(&w, fast_host_ + (addr - fast_base_), 4);
    return w;
  }
  for (int i = 0; i < nregions_; i++) {
    const HostRegion& r = regions_[i];
    if (addr - r.base < r.size) {
      uint32_t w = 0;
      memcpy(&w, r.host + (addr - r.base), std::min<uint32_t>(size, r.size - (addr - r.base)));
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

// ---- the run loop -----------------------------------------------------------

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
    bool unhooked = watch_unhook_;   // the store watch's hook is gone from the engine's lists now
    watch_unhook_ = false;
    // Stopped in a block hook: the core has not run the block, but with
    // code hooks installed Unicorn leaves the PC it last synchronised.
    if (e == UC_ERR_OK && stop_at_ != kNoTarget) set_reg(15, stop_at_ | ((cpsr() & kT) ? 1 : 0));
    if (__builtin_expect(align_pending_ | align_redirect_, 0) && align_after_run(e)) continue;
    if (__builtin_expect(mend_pending_, 0)) mend_apply();
    if (__builtin_expect(mend_return_, 0)) {
      // Stopped before an exception return the core would not make right.
      if (!mend_return()) {
        e = UC_ERR_EXCEPTION;
        break;
      }
      if (e == UC_ERR_OK && reason_ == StopReason::Deadline && clock_.cycles < deadline_ && step_count_ != 1) continue;
    }
    if (e == UC_ERR_OK && need_hook_ && reason_ == StopReason::Deadline && clock_.cycles < deadline_) {
      add_code_hook(need_hook_);
      continue;
    }
    if (e == UC_ERR_OK && unhooked && reason_ == StopReason::Deadline && clock_.cycles < deadline_ &&
        step_count_ != 1)
      continue;
    break;
  }
  need_hook_ = nullptr;
  bool counted_alone = per_insn();   // of the block the core stopped in
  // Whether the block charged at its entry holds the refused instruction:
  // the engine may end a translated block just before an instruction it
  // cannot translate, so that the instruction was never charged.
  uint32_t stop_pc = reg(15);
  unsigned block_charge = 0;   // what the block's entry charged the instruction at stop_pc
  if (cur_ != &miss_ && !cur_->thumb && stop_pc - cur_->addr < cur_->size) {
    uint32_t k = (stop_pc - cur_->addr) >> 2;
    if (k < cur_->prefix.size()) block_charge = cur_->prefix[k] - (k ? cur_->prefix[k - 1] : 0);
  }
  settle_pending(stop_pc);
  if (e == UC_ERR_INSN_INVALID) {
    uint32_t at = reg(15);
    bool t = cpsr() & kT;
    // The instruction was charged as the block decoded it (when the block
    // held it at all: the engine may end a block just before an
    // instruction it cannot translate, or charged it a condition that
    // fails); the core refused it: it costs the trap's 2S+1I+1N.
    unsigned charged = ref_cost_;
    if (!counted_alone && !t) charged = block_charge;
    clock_.cycles = clock_.cycles - charged + kUndefCycles;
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
  // At the return trap's exit (the block there was never entered).
  if (reason_ == StopReason::Deadline && trap_ != 0xffffffff && reg(15) == trap_) reason_ = StopReason::Trap;
  if (reason_ == StopReason::Deadline && clock_.cycles < deadline) reason_ = StopReason::Requested;
  if (halted_) return StopReason::Halted;
  return reason_;
}

}  // namespace vb
