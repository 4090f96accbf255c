// Unaligned word and halfword accesses: the watch that reports them and the
// ARM7TDMI's way of making them (see the alignment block of cpu.h).
//
// What Unicorn's core does (measured, Unicorn 2.0.1, TI925T model):
// - RAM: an LDR or STR at addr & 3 != 0 reads or writes the four bytes at
//   addr; LDRH/LDRSH/STRH at an odd address the two bytes at addr; LDM/STM
//   with an unaligned base every word at base + 4i, unaligned; an
//   unaligned SWP raises a data abort (the core reports exception 4).
// - Devices (MMIO): an unaligned word read becomes two aligned word reads
//   (addr & ~3 and the word after it, combined), an unaligned word write
//   four byte writes, an odd halfword read two aligned halfword reads.  The
//   bus thus never sees the unaligned address itself: it sees accesses to
//   two registers.
// A memory hook on the whole address space sees the access before all
// that, with its address, width and direction, and the reference
// accounting's code hook has left the exact PC of the instruction.
//
// The ARM7TDMI (ARM7TDMI data sheet, ARM DDI 0029; ARM Architecture
// Reference Manual, ARMv4 LDR/STR/LDM/STM/SWP pseudo-code):
// - LDR (and SWP's read): the aligned word (addr & ~3) rotated right by
//   8 x (addr & 3); a load into the PC takes the rotated value, bits 1:0
//   cleared (ARMv4: no change of state).
// - STR (and SWP's write): the register to the aligned word; bits 1:0 of
//   the address go to the bus but the memory system ignores them for a word.
// - LDM/STM: bits 1:0 of the base are ignored: the words at
//   (base & ~3) + 4i, not rotated; the written-back base keeps its low bits.
// - Halfwords at an odd address: the ARMv4 architecture calls the result
//   unpredictable and the data sheet says no more.  On this chip the memory
//   controller selects the byte lanes from A1 and the access width, so a
//   halfword access with A0 set reaches the aligned halfword; what the core
//   does with the data is the open point, hence two readings:
//     OddHalfword::Rotate  — the core's read-data rotator turns by the
//       address's low bits as it does for words: LDRH gives the aligned
//       halfword rotated right by 8 (its high byte in bits 7:0, its low
//       byte in bits 31:24), LDRSH the byte at the address sign-extended.
//       This is what ARM7TDMI cores are observed to do.
//     OddHalfword::Aligned — the core ignores A0 as the memory does: LDRH
//       and LDRSH load the aligned halfword (zero- / sign-extended).
//   STRH writes the register's low halfword to the aligned halfword in
//   both readings (the core drives the halfword on both halves of the bus;
//   the lane enables come from A1).
//
// How it is made: the core does the access its way, and the instruction's
// result is corrected when it has ended (at the next instruction's code
// hook or block entry, at the run's end, before an exception): a load's
// register gets the value read, at the access, from the aligned address; a
// store's bytes that the core wrote at the unaligned address are put back
// (they were saved in the hook, before the write) and the value is written
// to the aligned address.  A load into the PC sends the core to a wrong
// address first: it is stopped there before anything executes (or the
// fetch fault there is dropped) and goes on at the corrected PC.  A device
// access that Unicorn splits is made once, at the aligned address, at the
// width of the access, the other parts not reaching the device.  An
// unaligned SWP to RAM is made in the abort hook.  Thumb code is reported,
// and made the ARM7TDMI's way for its loads and stores of one register,
// LDMIA/STMIA, PUSH and POP.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "sim/core/cpu.h"

namespace vb {

namespace {

enum class Form : uint8_t { None, Word, Half, SignedHalf, Multi, Swap };

// What a load or store instruction does, as far as the fix-up needs it.
struct MemOp {
  Form form = Form::None;
  const char* kind = "?";
  bool load = false;
  uint8_t rd = 0;         // the register loaded (single loads, SWP)
  uint16_t list = 0;      // LDM: the registers, lowest first at the lowest address
  bool user_bank = false; // LDM ^ without the PC: the User mode registers
};

MemOp decode_arm(uint32_t w) {
  MemOp op;
  bool l = (w >> 20) & 1;
  if ((w & 0x0fb00ff0) == 0x01000090) {
    op.form = Form::Swap;
    op.kind = "SWP";
    op.load = true;
    op.rd = (w >> 12) & 15;
  } else if ((w & 0x0e000090) == 0x00000090 && (w & 0x60)) {
    unsigned sh = (w >> 5) & 3;
    op.load = l;
    op.rd = (w >> 12) & 15;
    if (!l) {
      op.form = Form::Half;
      op.kind = "STRH";
    } else if (sh == 3) {
      op.form = Form::SignedHalf;
      op.kind = "LDRSH";
    } else if (sh == 1) {
      op.form = Form::Half;
      op.kind = "LDRH";
    }
  } else if ((w & 0x0c000000) == 0x04000000) {
    op.form = Form::Word;
    op.kind = l ? "LDR" : "STR";
    op.load = l;
    op.rd = (w >> 12) & 15;
  } else if ((w & 0x0e000000) == 0x08000000) {
    op.form = Form::Multi;
    op.kind = l ? "LDM" : "STM";
    op.load = l;
    op.list = (uint16_t)w;
    op.user_bank = l && ((w >> 22) & 1) && !(w & 0x8000);
  }
  return op;
}

MemOp decode_thumb(uint16_t h) {
  MemOp op;
  auto single = [&](Form f, const char* kind, bool load, unsigned rd) {
    op.form = f;
    op.kind = kind;
    op.load = load;
    op.rd = (uint8_t)rd;
  };
  if ((h & 0xf000) == 0x6000) single(Form::Word, h & 0x0800 ? "LDR" : "STR", h & 0x0800, h & 7);        // [Rn, #imm]
  else if ((h & 0xf000) == 0x8000) single(Form::Half, h & 0x0800 ? "LDRH" : "STRH", h & 0x0800, h & 7);  // [Rn, #imm]
  else if ((h & 0xf000) == 0x9000) single(Form::Word, h & 0x0800 ? "LDR" : "STR", h & 0x0800, (h >> 8) & 7);  // [SP, #imm]
  else if ((h & 0xf200) == 0x5000) {   // [Rn, Rm]: STR STRB LDR LDRB
    unsigned o = (h >> 10) & 3;
    if (o == 0) single(Form::Word, "STR", false, h & 7);
    else if (o == 2) single(Form::Word, "LDR", true, h & 7);
  } else if ((h & 0xf200) == 0x5200) {   // STRH LDSB LDRH LDSH
    unsigned o = (h >> 10) & 3;
    if (o == 0) single(Form::Half, "STRH", false, h & 7);
    else if (o == 2) single(Form::Half, "LDRH", true, h & 7);
    else if (o == 3) single(Form::SignedHalf, "LDRSH", true, h & 7);
  } else if ((h & 0xf000) == 0xc000) {   // LDMIA / STMIA
    op.form = Form::Multi;
    op.load = h & 0x0800;
    op.kind = op.load ? "LDM" : "STM";
    op.list = h & 0xff;
  } else if ((h & 0xf600) == 0xb400) {   // PUSH / POP
    op.form = Form::Multi;
    op.load = h & 0x0800;
    op.kind = op.load ? "LDM" : "STM";
    op.list = (uint16_t)((h & 0xff) | (h & 0x100 ? (op.load ? 0x8000 : 0x4000) : 0));
  }
  return op;
}

uint32_t ror(uint32_t v, unsigned n) { return n ? (v >> n) | (v << (32 - n)) : v; }

}  // namespace

struct Cpu::AlignState {
  Unaligned behaviour = Unaligned::Host;
  OddHalfword odd = OddHalfword::Rotate;
  uc_hook hook = 0;

  std::vector<AlignReport> reports;
  std::unordered_map<uint64_t, size_t> index;   // (pc, kind) -> report
  uint64_t total = 0, unlisted = 0;
  uint64_t counted_insn = ~0ull;                // the execution counted last
  uint32_t counted_pc = 0;

  // The instruction whose result is corrected when it ends.
  uint64_t insn = 0;       // its number (instructions() while it executes)
  uint32_t pc = 0;
  uint32_t mode = 0;       // the CPSR mode it ran in
  bool thumb = false;
  MemOp op;
  struct Load {
    uint8_t reg;
    uint32_t raw;          // the aligned word or halfword
    uint8_t low;           // the address's low bits
    bool have;             // raw is known (a device part may not have been made)
  };
  Load loads[16];
  int nloads = 0;
  struct Store {
    uint32_t addr;         // where the core wrote, and what was there
    uint8_t size;
    uint8_t saved[4];
    uint32_t target;       // the aligned address, and what goes there
    uint32_t value;
  };
  Store stores[16];
  int nstores = 0;
  bool pc_load = false;
  // The device access being split by the core.
  uint32_t split_addr = 0, split_value = 0;
  uint8_t split_size = 0;
  bool split_done = false;
  int split_load = -1;     // the load entry its value goes to
};

void Cpu::AlignDelete::operator()(AlignState* s) const { delete s; }

void Cpu::set_alignment_check(bool on, Unaligned behaviour, OddHalfword odd) {
  if (!on) {
    if (align_) uc_hook_del(uc_, align_->hook);
    align_.reset();
    align_pending_ = align_split_ = align_redirect_ = false;
    return;
  }
  if (!align_) {
    align_.reset(new AlignState);
    // Every data access of the core, RAM and devices (begin > end: all).
    if (uc_hook_add(uc_, &align_->hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, (void*)hook_align, this, 1, 0) !=
        UC_ERR_OK) {
      align_.reset();
      throw std::runtime_error("the alignment watch's memory hook cannot be added");
    }
    bool was_reference = reference_;
    set_exact_reference(true);   // (translated code is dropped there when it changes)
    // Code translated before has no calls to the new hook.
    if (was_reference && ran_) uc_ctl(uc_, UC_CTL_WRITE(UC_CTL_TB_FLUSH, 0));
  }
  align_->behaviour = behaviour;
  align_->odd = odd;
}

std::vector<Cpu::AlignReport> Cpu::alignment_reports() const {
  return align_ ? align_->reports : std::vector<AlignReport>{};
}
uint64_t Cpu::unaligned_count() const { return align_ ? align_->total : 0; }
uint64_t Cpu::unaligned_unlisted() const { return align_ ? align_->unlisted : 0; }

uint8_t* Cpu::host_at(uint32_t addr, uint32_t len) {
  for (int i = 0; i < nregions_; i++) {
    const HostRegion& r = regions_[i];
    if (addr - r.base < r.size && r.size - (addr - r.base) >= len) return r.host + (addr - r.base);
  }
  return nullptr;
}

void Cpu::hook_align(uc_engine*, uc_mem_type type, uint64_t addr64, int size, int64_t value, void* ud) {
  if (size < 2 || !(addr64 & (uint64_t)(size - 1))) return;   // aligned (also the parts of a split access)
  Cpu* c = static_cast<Cpu*>(ud);
  AlignState& st = *c->align_;
  uint32_t addr = (uint32_t)addr64;
  bool write = type == UC_MEM_WRITE;
  uint32_t pc = c->cur_pc_;
  uint32_t psr = c->cpsr();
  bool thumb = psr & kT;
  MemOp op = thumb ? decode_thumb((uint16_t)c->fetch(pc, 2)) : decode_arm(c->fetch(pc, 4));
  uint8_t* host = c->host_at(addr, (uint32_t)size);

  // The report: one per (PC, kind), counted per execution.
  bool counted = st.counted_insn == c->insns_ && st.counted_pc == pc;
  if (!counted) {
    st.counted_insn = c->insns_;
    st.counted_pc = pc;
    st.total++;
    uint64_t key = (uint64_t)pc << 32 | (uint32_t)op.form << 2 | (op.load ? 2 : 0) | (write ? 1 : 0);
    auto it = st.index.find(key);
    if (it != st.index.end()) {
      st.reports[it->second].count++;
    } else if (st.reports.size() < kMaxAlignReports) {
      AlignReport r;
      r.pc = pc;
      r.addr = addr;
      r.size = (uint8_t)size;
      r.write = write;
      r.thumb = thumb;
      r.device = host == nullptr;
      r.kind = op.form == Form::None ? (write ? "store" : "load") : op.kind;
      r.count = 1;
      r.cycle = c->clock_.cycles;
      st.index.emplace(key, st.reports.size());
      st.reports.push_back(r);
      if (c->on_unaligned) c->on_unaligned(st.reports.back());
    } else {
      st.unlisted++;
    }
  }
  if (st.behaviour != Unaligned::Arm7 || op.form == Form::None) return;

  // A new instruction: its fix-up starts empty.
  if (!c->align_pending_ || st.insn != c->insns_ || st.pc != pc) {
    st.insn = c->insns_;
    st.pc = pc;
    st.mode = psr & 0x1f;
    st.thumb = thumb;
    st.op = op;
    st.nloads = st.nstores = 0;
    st.pc_load = false;
    c->align_pending_ = true;
  }
  c->align_split_ = false;
  bool half = size == 2;
  uint32_t aligned = addr & (half ? ~1u : ~3u);
  if (!write) {
    if (st.nloads >= 16) return;
    AlignState::Load& ld = st.loads[st.nloads];
    if (op.form == Form::Multi) {
      // The n-th word loaded goes to the n-th register of the list.
      int n = st.nloads, r = 0;
      for (; r < 16; r++)
        if ((op.list >> r & 1) && n-- == 0) break;
      if (r == 16) return;
      ld.reg = (uint8_t)r;
    } else {
      ld.reg = op.rd;
    }
    ld.low = (uint8_t)(addr & 3);
    ld.have = host != nullptr;
    ld.raw = 0;
    if (host) {
      const uint8_t* a = c->host_at(aligned, (uint32_t)size);
      if (a) memcpy(&ld.raw, a, (size_t)size);
    } else {
      // A device: the core's first part is made at the aligned address.
      c->align_split_ = true;
      st.split_addr = aligned;
      st.split_size = (uint8_t)size;
      st.split_done = false;
      st.split_load = st.nloads;
    }
    if (ld.reg == 15) st.pc_load = true;
    st.nloads++;
  } else {
    if (!host) {
      c->align_split_ = true;
      st.split_addr = aligned;
      st.split_size = (uint8_t)size;
      st.split_value = (uint32_t)value;
      st.split_done = false;
      st.split_load = -1;
      return;
    }
    if (st.nstores >= 16) return;
    AlignState::Store& sto = st.stores[st.nstores++];
    sto.addr = addr;
    sto.size = (uint8_t)size;
    memcpy(sto.saved, host, (size_t)size);
    sto.target = aligned;
    sto.value = half ? (uint32_t)value & 0xffff : (uint32_t)value;
  }
}

// A part of a device access the core split: the first is made as the one
// aligned access, the others are not made.
bool Cpu::align_split_take(uint32_t& addr, unsigned& size, bool write, uint32_t& value) {
  AlignState& st = *align_;
  if (st.split_done) return false;
  st.split_done = true;
  addr = st.split_addr;
  size = st.split_size;
  if (write) value = st.split_value;
  return true;
}

void Cpu::align_split_value(uint32_t v) {
  AlignState& st = *align_;
  if (st.split_load >= 0 && st.split_load < st.nloads) {
    st.loads[st.split_load].raw = v;
    st.loads[st.split_load].have = true;
  }
}

bool Cpu::align_fetch_expected() const { return align_pending_ && align_->pc_load; }

// The instruction that accessed unaligned has ended: its result made the
// ARM7TDMI's.  next: where the core is about to execute.  True when a load
// into the PC corrected it; in a hook the core then stops (to go on there).
bool Cpu::align_apply(uint32_t next, bool in_hook) {
  AlignState& st = *align_;
  align_pending_ = false;
  align_split_ = false;
  // An instruction that was not made (the core stopped before its device
  // access, to make it afresh) corrects nothing.
  if (st.insn != insns_) return false;
  // Stores: what the core wrote put back (last first), then the aligned
  // values written.
  uint32_t lo = ~0u, hi = 0;
  for (int i = st.nstores - 1; i >= 0; i--) {
    const auto& s = st.stores[i];
    if (uint8_t* p = host_at(s.addr, s.size)) memcpy(p, s.saved, s.size);
    lo = std::min(lo, s.addr);
    hi = std::max(hi, s.addr + s.size);
  }
  for (int i = 0; i < st.nstores; i++) {
    const auto& s = st.stores[i];
    if (uint8_t* p = host_at(s.target, s.size)) memcpy(p, &s.value, s.size);
    lo = std::min(lo, s.target);
    hi = std::max(hi, s.target + s.size);
  }
  // Code there is translated afresh (the core's own write was seen, the
  // host's is not).
  if (st.nstores) uc_ctl_remove_cache(uc_, (uint64_t)lo, (uint64_t)hi);
  bool redirect = false;
  uint32_t new_pc = 0;
  uint32_t mode_now = cpsr() & 0x1f;
  for (int i = 0; i < st.nloads; i++) {
    const auto& ld = st.loads[i];
    if (!ld.have) continue;
    uint32_t v = ld.raw;
    switch (st.op.form) {
      case Form::Word:
      case Form::Swap: v = ror(ld.raw, 8 * ld.low); break;
      case Form::Multi: break;
      case Form::Half:
        v = st.odd == OddHalfword::Rotate ? ror(ld.raw & 0xffff, 8) : ld.raw & 0xffff;
        break;
      case Form::SignedHalf:
        v = st.odd == OddHalfword::Rotate ? (uint32_t)(int32_t)(int8_t)(ld.raw >> 8)
                                          : (uint32_t)(int32_t)(int16_t)ld.raw;
        break;
      case Form::None: break;
    }
    if (ld.reg == 15) {
      redirect = true;
      new_pc = v & ((cpsr() & kT) ? ~1u : ~3u);
    } else if (st.op.user_bank) {
      set_banked_reg(Mode::User, ld.reg, v);
    } else if (st.mode == mode_now || ld.reg < 8) {
      set_reg(ld.reg, v);
    } else {
      set_banked_reg((Mode)st.mode, ld.reg, v);   // LDM ^ with the PC: the registers of the mode it ran in
    }
  }
  if (!redirect) return false;
  if (in_hook) {
    // At the wrong address: nothing of it runs; the core goes on at the
    // corrected PC.
    settle_end(new_pc);
    cur_ = &miss_;
    stop_at_ = new_pc;
    align_redirect_ = true;
    uc_emu_stop(uc_);
  } else {
    set_reg(15, new_pc | ((cpsr() & kT) ? 1 : 0));
  }
  return true;
}

// After uc_emu_start: a fix-up still pending is made; a corrected load
// into the PC goes on from there when the core stopped for it, or when
// the core faulted at the wrong address before executing anything there.
bool Cpu::align_after_run(uc_err& e) {
  bool go_on = align_redirect_;
  align_redirect_ = false;
  if (align_pending_) {
    uint32_t at = reg(15);
    uint32_t load_pc = align_->pc;
    bool wrong_fetch = (e == UC_ERR_FETCH_UNMAPPED || e == UC_ERR_FETCH_PROT || e == UC_ERR_FETCH_UNALIGNED ||
                        e == UC_ERR_INSN_INVALID) &&
                       at != load_pc;
    if (align_apply(at, false) && wrong_fetch) {
      e = UC_ERR_OK;
      fault_.clear();
      fault_addr_ = 0xffffffff;
      go_on = true;
    }
  }
  return go_on && e == UC_ERR_OK && reason_ == StopReason::Deadline && clock_.cycles < deadline_;
}

// Unicorn aborts an unaligned SWP (after its read was seen).  To RAM, it
// is made here the ARM7TDMI's way: the aligned word read rotated into Rd,
// Rm written to the aligned word; the core goes on after it.
bool Cpu::align_swp_abort() {
  AlignState& st = *align_;
  if (st.behaviour != Unaligned::Arm7 || !align_pending_ || st.op.form != Form::Swap || st.thumb ||
      st.pc != cur_pc_)
    return false;
  uint32_t w = fetch(cur_pc_, 4);
  unsigned rn = (w >> 16) & 15, rm = w & 15, rd = (w >> 12) & 15;
  uint32_t addr = reg((int)rn);
  uint8_t* p = host_at(addr & ~3u, 4);
  if (!p || rd == 15) return false;
  uint32_t old = 0, nw = reg((int)rm);
  memcpy(&old, p, 4);
  memcpy(p, &nw, 4);
  uc_ctl_remove_cache(uc_, (uint64_t)(addr & ~3u), (uint64_t)(addr & ~3u) + 4);
  set_reg((int)rd, ror(old, 8 * (addr & 3)));
  align_pending_ = align_split_ = false;
  set_reg(15, cur_pc_ + 4);
  return true;
}

}  // namespace vb
