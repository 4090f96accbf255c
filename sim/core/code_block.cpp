#include "sim/core/code_block.h"

#include <algorithm>

namespace vb {

namespace {

bool counting_body_op(const ArmInsn& d, CodeBlock::FfOp& op) {
  if (d.kind != ArmInsn::Alu || d.cond != kCondAlways) return false;
  if (!d.imm_operand && !(d.plain_reg && d.rm != 15)) return false;
  if (d.rn == 15) return false;
  op.rd = d.rd;
  op.rn = d.rn;
  op.rm = d.rm;
  op.imm = d.imm_operand;
  op.k = d.imm;
  op.s = d.sets_flags;
  switch (d.opcode) {
    case 4: op.op = 0; return d.rd == d.rn;   // ADD Rd, Rd, #k / Rm
    case 2: op.op = 1; return d.rd == d.rn;   // SUB Rd, Rd, #k / Rm
    case 10: op.op = 2; return true;          // CMP
    case 11: op.op = 3; return true;          // CMN
    default: return false;
  }
}

void find_counting_loop(CodeBlock& b) {
  if (b.n < 2 || b.per_insn) return;
  const ArmInsn& br = b.insns[b.n - 1];
  if (br.kind != ArmInsn::Branch || br.link || br.cond == kCondNever || b.target != b.addr) return;
  std::vector<CodeBlock::FfOp> ops;
  uint16_t written = 0, read = 0;
  int flag = -1;
  for (unsigned i = 0; i + 1 < b.n; i++) {
    CodeBlock::FfOp op{};
    if (!counting_body_op(b.insns[i], op)) return;
    if (op.op < 2) written |= (uint16_t)(1u << op.rd);
    read |= (uint16_t)(1u << op.rn);
    if (!op.imm) read |= (uint16_t)(1u << op.rm);
    if (op.s || op.op >= 2) flag = (int)i;
    ops.push_back(op);
  }
  // The constant a register steps by must not change inside the loop.
  for (const auto& op : ops)
    if (op.op < 2 && !op.imm && (written & (1u << op.rm))) return;
  if (!written) return;   // nothing moves: a waiting loop, not a counting one
  b.ffops = ops;
  b.ff_flag = flag;
  b.ff_cond = br.cond;
  b.ff_regs = (uint16_t)(written | read);
  b.ff = true;
}

// LDR Rd, [Rn, #imm]; CMP with Rd; B<cond> back to the LDR.
void find_timed_poll(CodeBlock& b) {
  if (b.ff || b.thumb || b.per_insn || b.n != 3) return;
  const ArmInsn& l = b.insns[0];
  const ArmInsn& c = b.insns[1];
  const ArmInsn& br = b.insns[2];
  if (l.kind != ArmInsn::Load || l.cond != kCondAlways || l.size != 4 || l.reg_offset || !l.pre || l.writeback ||
      l.rd == 15 || l.rn == 15 || l.rd == l.rn)
    return;
  if (c.kind != ArmInsn::Alu || c.opcode != 0xa || c.cond != kCondAlways || !(c.imm_operand || c.plain_reg)) return;
  bool rn_is_loaded = c.rn == l.rd, rm_is_loaded = !c.imm_operand && c.rm == l.rd;
  if (rn_is_loaded == rm_is_loaded || c.rn == 15 || (!c.imm_operand && c.rm == 15)) return;
  if (br.kind != ArmInsn::Branch || br.link || br.cond == kCondAlways || br.cond == kCondNever || b.target != b.addr)
    return;
  b.timed_poll = true;
}

}  // namespace

namespace {

// The registers as the block forms them, before each instruction: a
// constant (MOV/MVN of an immediate, a PC-relative literal, arithmetic on
// such), a register's value at entry plus a constant, or unknown; from them
// the addresses of its loads and stores.
struct Sym {
  uint8_t reg;      // kConst, kUnknown, or the entry register
  uint32_t c;
};
constexpr uint8_t kConst = 16, kUnknown = 17;

void mem_range(const ArmInsn& d, uint32_t base, uint32_t off, uint32_t& low, uint32_t& span) {
  if (d.kind == ArmInsn::Ldm || d.kind == ArmInsn::Stm) {
    span = 4u * d.nregs;
    low = d.up ? (d.pre ? base + 4 : base) : (d.pre ? base - span : base - span + 4);
  } else {
    span = d.size;
    low = d.kind == ArmInsn::Swp || !d.pre ? base : d.up ? base + off : base - off;
  }
}

void block_addresses(CodeBlock& b, const std::function<uint32_t(uint32_t)>& literal) {
  Sym r[16];
  for (uint8_t i = 0; i < 16; i++) r[i] = {i, 0};
  size_t m = 0;
  for (unsigned i = 0; i < b.n; i++) {
    const ArmInsn& d = b.insns[i];
    uint32_t at = b.addr + 4 * i;
    r[15] = {kConst, at + 8};
    if (m < b.mems.size() && b.mems[m].idx == i) {
      CodeBlock::Mem& mem = b.mems[m++];
      Sym base = r[d.rn];
      bool off_ok = !d.reg_offset;
      uint32_t off = d.offset;
      if (d.reg_offset && d.kind != ArmInsn::Load && d.kind != ArmInsn::Store && r[d.rm].reg == kConst) {
        off_ok = true;
        off = r[d.rm].c;
      }
      if (base.reg != kUnknown && off_ok) {
        // The offset folds into the base for everything but post-indexing.
        uint32_t low, span;
        mem_range(d, base.c, off, low, span);
        if (span) {
          mem.form = base.reg == kConst ? CodeBlock::Mem::Constant : CodeBlock::Mem::FromEntry;
          mem.entry_reg = base.reg;
          mem.base = low;        // FromEntry: low = Rn at entry + base
          mem.low = low;
          mem.span = span;
        }
      }
    }
    // What this instruction leaves in the registers it writes.
    bool done = false;
    if (d.cond == kCondAlways && d.kind == ArmInsn::Alu && d.rd != 15 && !(d.opcode >= 8 && d.opcode <= 11)) {
      Sym op2 = d.imm_operand ? Sym{kConst, d.imm} : d.plain_reg ? r[d.rm] : Sym{kUnknown, 0};
      Sym rn = r[d.rn];
      Sym out{kUnknown, 0};
      bool k2 = op2.reg == kConst, kn = rn.reg == kConst;
      switch (d.opcode) {
        case 13: out = op2; break;                                              // MOV
        case 15: if (k2) out = {kConst, ~op2.c}; break;                         // MVN
        case 4:                                                                  // ADD
          if (k2 && rn.reg != kUnknown) out = {rn.reg, rn.c + op2.c};
          else if (kn && op2.reg != kUnknown) out = {op2.reg, op2.c + rn.c};
          break;
        case 2: if (k2 && rn.reg != kUnknown) out = {rn.reg, rn.c - op2.c}; break;  // SUB
        case 12: if (k2 && kn) out = {kConst, rn.c | op2.c}; break;             // ORR
        case 0: if (k2 && kn) out = {kConst, rn.c & op2.c}; break;              // AND
        case 14: if (k2 && kn) out = {kConst, rn.c & ~op2.c}; break;            // BIC
        case 1: if (k2 && kn) out = {kConst, rn.c ^ op2.c}; break;              // EOR
        default: break;
      }
      r[d.rd] = out;
      done = true;
    } else if (d.cond == kCondAlways && d.kind == ArmInsn::Load && d.rn == 15 && !d.reg_offset && d.pre &&
               !d.writeback && d.size == 4 && d.rd != 15) {
      uint32_t ea = d.up ? at + 8 + d.offset : at + 8 - d.offset;
      r[d.rd] = {kConst, literal(ea)};
      done = true;
    }
    if (!done)
      for (int q = 0; q < 15; q++)
        if (d.writes & (1u << q)) r[q] = {kUnknown, 0};
  }
}

}  // namespace

void decode_block(CodeBlock& b, const uint32_t* w, const std::function<uint32_t(uint32_t)>& literal) {
  b.thumb = false;
  b.n = (uint16_t)(b.size / 4);
  unsigned n = b.n;
  b.insns.resize(n);
  b.prefix.resize(n);
  b.interval.resize(n);
  b.store_ord.assign(n, -1);
  b.items.clear();
  b.mems.clear();
  if (b.size % 4 || n == 0) {
    b.per_insn = true;
    b.why_per_insn = "not whole ARM words";
  }
  uint8_t iv = 0;
  uint32_t cost = 0;
  unsigned stores = 0;
  for (unsigned i = 0; i < n; i++) {
    const ArmInsn d = arm_decode(w[i]);
    b.insns[i] = d;
    b.interval[i] = iv;
    unsigned c;
    if (d.kind == ArmInsn::Coproc) {
      b.per_insn = true;
      b.why_per_insn = "coprocessor instruction";
    }
    if (d.stores_pc || d.alu_return || d.exc_return) {
      b.per_insn = true;
      b.why_per_insn = "a stored PC or an exception return the core mends or checks";
    }
    if (d.kind == ArmInsn::Branch && i + 1 != n) {
      b.per_insn = true;
      b.why_per_insn = "branch inside the block";
    }
    if (d.cond == kCondAlways) {
      if (d.kind == ArmInsn::Mul) {
        c = 1;
        b.items.push_back({(uint16_t)i, kCondAlways, (uint8_t)(d.cycles - 1), true, d.rs, false, false});
      } else {
        c = d.cycles;
      }
    } else {
      c = 1;
      // A conditional branch costs 2 more when the next block starts at its
      // target, unless that is the next instruction: then its flags tell.
      bool to_next = d.conditional_branch() && d.branch_offset == -4;
      if (d.cond != kCondNever && (!d.conditional_branch() || to_next)) {
        if (d.kind == ArmInsn::Mul)
          b.items.push_back({(uint16_t)i, d.cond, (uint8_t)(d.cycles - 1), true, d.rs, false, false});
        else if (d.cycles > 1)
          b.items.push_back({(uint16_t)i, d.cond, (uint8_t)(d.cycles - 1), false, 0, false, false});
      }
    }
    cost += c;
    b.prefix[i] = cost;
    if (d.is_store()) {
      if (stores < 64) b.store_ord[i] = (int8_t)stores;
      stores++;
    }
    if (d.is_memory()) b.mems.push_back({(uint16_t)i, 0});
    if (d.impure) b.impure = true;
    if (d.sets_flags) iv++;
  }
  b.last_interval = iv;
  b.cost = cost;
  b.nstores = (uint8_t)std::min(stores, 255u);

  // The branch that ends the block.
  b.target = kNoTarget;
  b.extra = 0;
  b.back = false;
  if (n) {
    const ArmInsn& last = b.insns[n - 1];
    uint32_t at = b.addr + 4 * (n - 1);
    if (last.kind == ArmInsn::Branch && last.cond != kCondNever) {
      b.target = at + 8 + (uint32_t)last.branch_offset;
      b.extra = last.conditional_branch() && b.target != at + 4 ? 2 : 0;
      b.back = !last.link && b.target <= at && at - b.target <= kLoopSpan;
    }
    uint32_t w0 = w[0];
    if ((w0 & 0x0fffffff) == 0x0afffffe) {
      b.idle_branch = true;
      b.idle_cond = kCondAlways;
    } else if (((w0 >> 25) & 7) == 5 && (w0 >> 28) != kCondNever && (w0 & 0x00ffffff) == 0x00fffffe) {
      b.idle_branch = true;
      b.idle_cond = (uint8_t)(w0 >> 28);
      b.idle_link = (w0 >> 24) & 1;
    }
  }

  // Where each run-time cost is settled.
  for (auto& it : b.items) {
    uint16_t before = 0, after = 0;
    for (unsigned i = 0; i < it.idx; i++) before |= b.insns[i].writes;
    for (unsigned i = it.idx; i < n; i++) after |= b.insns[i].writes;
    if (it.cond != kCondAlways) {
      if (b.interval[it.idx] == 0) {
        it.flags_at_start = true;
      } else if (b.interval[it.idx] != b.last_interval) {
        // A conditional cost in a middle flag interval: settled by a
        // code hook on that instruction alone.
        it.hooked = true;
        b.why_per_insn = "conditional cost in a middle flag interval";
      }
    }
    if (it.mul) {
      // Rs and the condition are settled at the same point: at entry, or
      // when the next block starts.
      bool rs_start = !(before & (1u << it.rs)), rs_end = !(after & (1u << it.rs));
      bool cond_start = it.cond == kCondAlways || it.flags_at_start;
      bool cond_end = it.cond == kCondAlways || b.interval[it.idx] == b.last_interval;
      if (rs_start && cond_start) {
        it.rs_at_start = true;
        it.flags_at_start = it.cond != kCondAlways;
      } else if (rs_end && cond_end) {
        it.rs_at_start = false;
        it.flags_at_start = false;
      } else {
        // Rs and the condition cannot be read at one point: a code hook
        // on the multiply settles it as it runs.
        it.hooked = true;
        it.rs_at_start = false;
        it.flags_at_start = false;
        b.why_per_insn = "multiply whose Rs and condition cannot be read at one point";
      }
    }
    if (it.hooked) {
      b.hook_items = true;
      continue;
    }
    bool at_start = (it.cond == kCondAlways || it.flags_at_start) && (!it.mul || it.rs_at_start);
    if (at_start) b.start_items = true;
    else b.end_items = true;
  }
  // With several loads and stores, telling its bus accesses apart is left
  // to the per-instruction count (its hook gives each one's PC).
  if (b.hook_items && b.mems.size() > 1) b.per_insn = true;
  if (b.items.size() > 32) {
    b.per_insn = true;
    b.why_per_insn = "too many run-time costs";
  }
  if (b.mems.size() > 64) {
    b.per_insn = true;
    b.why_per_insn = "too many loads and stores";
  }

  // For telling loads and stores apart inside a bus access: a candidate j
  // is not mistaken for a later k's access when the registers j's address
  // comes from are not written from j to k, and its condition (if any) is
  // seen with the same flags.
  block_addresses(b, literal);
  // Two loads or stores of the same direction and width that registers
  // alone could not tell apart: the block's entry registers make their
  // addresses known.
  auto same_kind = [&](const ArmInsn& x, const ArmInsn& y) {
    bool wx = x.is_store(), wy = y.is_store();
    bool mx = x.kind == ArmInsn::Ldm || x.kind == ArmInsn::Stm, my = y.kind == ArmInsn::Ldm || y.kind == ArmInsn::Stm;
    return x.kind == ArmInsn::Swp || y.kind == ArmInsn::Swp || (wx == wy && (mx || my ? mx && my : x.size == y.size));
  };
  auto safe_pairs = [&](bool entry_known) {
    bool all = true;
    for (size_t j = 0; j < b.mems.size(); j++) {
      CodeBlock::Mem& mj = b.mems[j];
      const ArmInsn& dj = b.insns[mj.idx];
      bool fixed = mj.form == CodeBlock::Mem::Constant || (entry_known && mj.form == CodeBlock::Mem::FromEntry);
      uint16_t regs = fixed ? 0 : dj.address_regs();
      uint16_t written = 0;
      bool flags_change = false;
      mj.safe_before = 0;
      size_t k = j + 1;
      for (unsigned i = mj.idx; i < n && k < b.mems.size(); i++) {
        if (i == b.mems[k].idx) {
          bool safe = !(written & regs) && (dj.cond == kCondAlways || !flags_change);
          if (safe && k < 64) mj.safe_before |= 1ull << k;
          else if (same_kind(dj, b.insns[b.mems[k].idx])) all = false;
          k++;
        }
        written |= b.insns[i].writes;
        if (b.insns[i].sets_flags) flags_change = true;
      }
    }
    return all;
  };
  if (!safe_pairs(false)) {
    for (const auto& mm : b.mems)
      if (mm.form == CodeBlock::Mem::FromEntry) b.entry_regs |= (uint16_t)(1u << mm.entry_reg);
    if (b.entry_regs) safe_pairs(true);
  }

  find_counting_loop(b);
  find_timed_poll(b);
  if (b.per_insn) b.extra = 0;   // its branch is settled by the instruction hook
  if (b.mems.size() == 1 && !b.per_insn) {
    unsigned k = b.mems[0].idx;
    bool before = false;
    for (const auto& it : b.items) before |= it.idx <= k;
    if (!before) b.only_mem = (int)k;
  }
  b.end_work = b.end_items || b.ff || b.per_insn;
  b.purity = b.nstores + (b.impure ? 1u << 20 : 0);
  if (b.per_insn) b.hook_items = false;   // every instruction is counted by the hook
  b.entry_work = b.per_insn || b.hook_items || b.start_items || b.idle_branch || b.entry_regs;
}

void decode_thumb_block(CodeBlock& b, const uint16_t* h) {
  b.thumb = true;
  b.per_insn = true;
  b.why_per_insn = "Thumb code";
  b.impure = true;   // its stores are not told apart
  b.purity = 1u << 20;
  b.end_work = true;
  b.n = (uint16_t)(b.size / 2);
  b.idle_branch = b.size == 2 && h[0] == 0xe7fe;
  b.idle_cond = kCondAlways;
  b.entry_work = true;
}

uint64_t counting_loop_passes(const CodeBlock& b, const uint32_t* r, uint32_t psr, uint32_t* step) {
  auto operand = [&](const CodeBlock::FfOp& op) { return op.imm ? op.k : r[op.rm]; };
  for (int i = 0; i < 16; i++) step[i] = 0;
  for (const auto& op : b.ffops) {
    if (op.op == 0) step[op.rd] += operand(op);
    else if (op.op == 1) step[op.rd] -= operand(op);
  }
  if (b.ff_flag < 0) return arm_cond_passes(b.ff_cond, psr) ? ~0ull : 0;

  // The flag-setting operation's operands in pass p: x + p * dx.
  uint32_t partial[16] = {};
  for (int i = 0; i < b.ff_flag; i++) {
    const auto& op = b.ffops[i];
    if (op.op == 0) partial[op.rd] += operand(op);
    else if (op.op == 1) partial[op.rd] -= operand(op);
  }
  const auto& f = b.ffops[b.ff_flag];
  bool sub = f.op == 1 || f.op == 2;
  uint32_t a0 = r[f.rn] + partial[f.rn], da = step[f.rn];
  uint32_t b0 = f.imm ? f.k : r[f.rm] + partial[f.rm], db = f.imm ? 0 : step[f.rm];
  auto passes = [&](uint64_t p) {
    uint32_t a = a0 + (uint32_t)p * da, bb = b0 + (uint32_t)p * db;
    return arm_cond_passes(b.ff_cond, sub ? arm_flags_sub(a, bb) : arm_flags_add(a, bb));
  };
  if (!passes(0)) return 0;
  if (da == 0 && db == 0) return ~0ull;
  if (da != 0 && db != 0) return 1;
  if (!passes(1)) return 1;
  // One operand m moves by d per pass; the flags stay the same while m
  // stays between two of the points where one of them can change: 0 and
  // 2^31 (its sign and carry), and where the result crosses 0 and 2^31.
  uint32_t m1 = da ? a0 + da : b0 + db, d = da ? da : db, k = da ? b0 : a0;
  uint32_t t = sub ? k : 0u - k;
  bool up = (int32_t)d > 0;
  uint64_t u = up ? d : (uint32_t)(0u - d);
  uint32_t nearest = 0xffffffffu;
  const uint32_t bases[4] = {0u, 0x80000000u, t, t + 0x80000000u};
  for (uint32_t base : bases) {
    for (int delta = -1; delta <= 1; delta++) {
      uint32_t pt = base + (uint32_t)delta;
      uint32_t dist = up ? pt - m1 : m1 - pt;
      if (dist == 0) return 2;
      nearest = std::min(nearest, dist);
    }
  }
  // Passes 1 .. 1 + (nearest - 1) / u keep m short of every such point.
  return 2 + (uint64_t)(nearest - 1) / u;
}

}  // namespace vb
