// The core's part of a snapshot (see the snapshot block of cpu.h).
//
// Unicorn's own context (uc_context_save) is an opaque copy of its CPU
// structure, good only inside one process; a snapshot file needs the
// registers themselves.  The banked ones are reached with the debugger's
// accessors (cpu_debug.cpp).
#include <algorithm>
#include <cstdio>

#include "sim/core/cpu.h"
#include "sim/core/state.h"

namespace vb {

namespace {
const Mode kBankModes[] = {Mode::User, Mode::Fiq, Mode::Irq, Mode::Svc, Mode::Abort, Mode::Undef};
const Mode kSpsrModes[] = {Mode::Fiq, Mode::Irq, Mode::Svc, Mode::Abort, Mode::Undef};

std::string hex(uint32_t v) {
  char b[16];
  snprintf(b, sizeof b, "0x%x", v);
  return b;
}

bool valid_mode(uint32_t m) {
  for (Mode x : kBankModes)
    if ((uint32_t)x == m) return true;
  return m == (uint32_t)Mode::System;
}
}  // namespace

void Cpu::state(Archive& a) {
  // Registers: the banks of each mode, then the current mode's view.
  uint32_t banks[6][7] = {}, spsrs[5] = {}, cur[16] = {}, ps = 0;
  if (a.saving()) {
    for (int m = 0; m < 6; m++)
      for (int n = 8; n <= 14; n++) banks[m][n - 8] = banked_reg(kBankModes[m], n);
    for (int m = 0; m < 5; m++) spsrs[m] = banked_spsr(kSpsrModes[m]);
    for (int n = 0; n < 16; n++) cur[n] = reg(n);
    ps = cpsr();
  }
  a.io(banks, "banked registers");
  // An SPSR is whatever the firmware last wrote to it (MSR writes any of
  // its fields, spsr_f the flags alone) or the CPSR of the last exception:
  // any value is a state the core can be in.  Its mode matters only when
  // an exception return copies it into the CPSR, and what the core does
  // with a mode that names none is the core's to model, then.
  a.io(spsrs, "SPSRs");
  a.io(cur, "registers");
  a.io(ps, "CPSR");
  a.check(valid_mode(ps & 0x1f), "CPSR", "a CPSR with no processor mode in it (mode bits " + hex(ps & 0x1f) + ")");
  // The PC is not checked for alignment: a BX to an ARM address with bit 1
  // set reaches such a PC too, and what a fetch from it does is the core's.

  a.io(insns_);
  a.io(cur_pc_);
  a.io(irq_);
  a.io(fiq_);
  a.io(halted_);
  // Between runs nothing of a block is left to settle, and no coprocessor
  // trap or abort is pending.  The waiting-loop watch is started afresh in
  // the board saved and in the one restored alike (it would look at the
  // loop it is in again from its next pass), so that both go on the same
  // way: it holds a device pointer and pass counts a file cannot carry.
  loop_head_ = 0xffffffff;
  impure_ = true;
  // The store watch too: off in both, and in both the next run stops at
  // its first block for the engine to let go of the hook (see run()).
  watch_stores(false);
  watch_unhook_ = true;
  slept_ = false;
  slept_head_ = 0xffffffff;
  watch_gap_ = 8;
  watch_blocks_ = 0;
  // Which execution of a block the access and item bookkeeping is of
  // (cpu.h) is told by the cycle count at its entry; a restore sets the
  // count back, and the first block after it can start at the very count
  // of a block run before it, another block or the same one from another
  // state.  Forgotten here, its first access starts afresh as every
  // block's does, instead of going on from the last access of a block that
  // ran before the restore (an index into that block's loads and stores,
  // beyond the new block's own when it has fewer).
  mem_epoch_ = item_epoch_ = ~0ull;
  mem_last_ = -1;
  mem_last_count_ = 0;
  update_attention();

  if (a.loading()) {
    // The user bank holds r8-r12 of every mode but FIQ; each mode its own
    // r13 and r14.
    for (int m = 0; m < 6; m++)
      for (int n = m > 1 ? 13 : 8; n <= 14; n++) set_banked_reg(kBankModes[m], n, banks[m][n - 8]);
    for (int m = 0; m < 5; m++) set_banked_spsr(kSpsrModes[m], spsrs[m]);
    set_cpsr(ps);
    for (int n = 0; n < 16; n++) set_reg(n, cur[n]);
    deadline_ = 0;
    fault_.clear();
    fault_addr_ = 0xffffffff;
    // The translated code is the memory's owner's to drop, by what changed
    // (code_rewritten, from the board's memory section).
  }
}

void Cpu::drop_code_caches() {
  // Range by range over the RAM and flash code runs from (a whole flush,
  // UC_CTL_TB_FLUSH, costs seconds the first time on Unicorn 2.0.1), with
  // the block analyses made from it.
  for (int i = 0; i < nregions_; i++) invalidate_code(regions_[i].base, regions_[i].base + regions_[i].size);
  cur_ = &miss_;
  fast_base_ = fast_size_ = 0;
  fast_host_ = nullptr;
}

void Cpu::code_rewritten(const std::vector<CodeRange>& changed) {
  constexpr size_t kMany = 4096;   // beyond: a range per memory is cheaper
  if (changed.size() > kMany) return drop_code_caches();
  for (const CodeRange& r : changed) uc_ctl_remove_cache(uc_, (uint64_t)r.begin, (uint64_t)r.end);
  std::vector<CodeBlock*> gone;
  for (auto& kv : blocks_) {
    CodeBlock* b = kv.second.get();
    uint64_t end = (uint64_t)b->addr + b->size;
    auto it = std::upper_bound(changed.begin(), changed.end(), b->addr,
                               [](uint32_t a, const CodeRange& r) { return a < r.begin; });
    // The range starting at or before the block, and the one after it.
    bool hit = (it != changed.begin() && std::prev(it)->end > b->addr) || (it != changed.end() && it->begin < end);
    if (hit) gone.push_back(b);
  }
  for (CodeBlock* b : gone) drop_block(b);
  cur_ = &miss_;
  fast_base_ = fast_size_ = 0;
  fast_host_ = nullptr;
}

}  // namespace vb
