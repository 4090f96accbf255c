// The debugger's access to the core: banked registers, breakpoints,
// watchpoints and single step (see the debugger block of cpu.h).
//
// Board time stays exact under the debugger: a breakpoint is a Unicorn exit,
// so translation ends the block before the instruction and no hook ever
// charges it; a watchpoint asks for the same deferred stop a register
// access does (after the accessing instruction, before the next one); a
// single step is uc_emu_start with a count of 1, whose counter stops the
// core before the second instruction is charged.
#include <algorithm>

#include "sim/core/cpu.h"

namespace vb {

namespace {
constexpr uint64_t kNoExit = 0xfffffff0;  // the run's end address, never reached
constexpr uint64_t kNeverCount = ~0ULL >> 1;
constexpr uint32_t kNoTrap = 0xffffffff;

bool has_spsr(Mode m) { return m != Mode::User && m != Mode::System; }
}  // namespace

// The mode's banked registers are reached by switching the CPSR to that
// mode for the access and back (a raw write: the bank switch only).
uint32_t Cpu::banked_reg(Mode m, int n) {
  if (n < 8 || n == 15) return reg(n);
  if (n < 13 && m != Mode::Fiq) m = Mode::User;   // r8-r12: FIQ has its own, all others share
  uint32_t ps = cpsr();
  if ((ps & 0x1f) == (uint32_t)m || ((ps & 0x1f) == 0x10 && m == Mode::System) ||
      ((ps & 0x1f) == 0x1f && m == Mode::User))
    return reg(n);
  set_cpsr((ps & ~0x1fu) | (uint32_t)m);
  uint32_t v = reg(n);
  set_cpsr(ps);
  return v;
}

void Cpu::set_banked_reg(Mode m, int n, uint32_t v) {
  impure_ = true;   // a waiting loop's registers changed under it
  loop_head_ = 0xffffffff;   // and no loop is being watched
  if (n < 8 || n == 15) return set_reg(n, v);
  if (n < 13 && m != Mode::Fiq) m = Mode::User;
  uint32_t ps = cpsr();
  set_cpsr((ps & ~0x1fu) | (uint32_t)m);
  set_reg(n, v);
  set_cpsr(ps);
}

uint32_t Cpu::banked_spsr(Mode m) {
  if (!has_spsr(m)) return 0;
  uint32_t ps = cpsr();
  set_cpsr((ps & ~0x1fu) | (uint32_t)m);
  uint32_t v = spsr();
  set_cpsr(ps);
  return v;
}

void Cpu::set_banked_spsr(Mode m, uint32_t v) {
  if (!has_spsr(m)) return;
  uint32_t ps = cpsr();
  set_cpsr((ps & ~0x1fu) | (uint32_t)m);
  set_spsr(v);
  set_cpsr(ps);
}

void Cpu::set_exits() {
  if (!exits_on_) {
    uc_ctl_exits_enable(uc_);   // from now on the run's end address is one of the exits
    exits_on_ = true;
  }
  std::vector<uint64_t> ex = {kNoExit};
  for (uint32_t a : breakpoints_) ex.push_back(a);
  if (trap_ != kNoTrap && !has_breakpoint(trap_)) ex.push_back(trap_);
  uc_ctl_set_exits(uc_, ex.data(), ex.size());
}

// The return trap is an exit too: the core stops before the instruction
// there even inside a block it had translated (run() tells it by the PC).
void Cpu::set_trap(uint32_t addr) {
  if (addr == trap_) return;
  uint32_t old = trap_;
  trap_ = addr;
  set_exits();
  if (old != kNoTrap) invalidate_code(old, old + 4);
  if (addr != kNoTrap) invalidate_code(addr, addr + 4);
}

bool Cpu::has_breakpoint(uint32_t addr) const {
  return std::find(breakpoints_.begin(), breakpoints_.end(), addr) != breakpoints_.end();
}

void Cpu::add_breakpoint(uint32_t addr) {
  if (has_breakpoint(addr)) return;
  breakpoints_.push_back(addr);
  set_exits();
  invalidate_code(addr, addr + 4);   // code translated before must now end there
  debug_ = true;
}

void Cpu::remove_breakpoint(uint32_t addr) {
  auto it = std::find(breakpoints_.begin(), breakpoints_.end(), addr);
  if (it == breakpoints_.end()) return;
  breakpoints_.erase(it);
  set_exits();
  invalidate_code(addr, addr + 4);
  debug_ = step_ || !breakpoints_.empty() || !watchpoints_.empty();
}

// Loads already translated do not call memory hooks added later: the code
// in every memory is translated again.  (Unicorn's whole-cache flush costs
// seconds here, clearing its code buffer; dropping the blocks of the code
// memories costs a few milliseconds.)
void Cpu::retranslate_all() {
  for (int i = 0; i < nregions_; i++) invalidate_code(regions_[i].base, regions_[i].base + regions_[i].size);
}

// A watchpoint or a step needs to stop right after one instruction: while
// one is set the core counts instruction by instruction (the exact
// reference accounting, same results), since the block accounting would
// stop only at the end of the block.
void Cpu::update_debug_accounting() {
  bool need = step_ || !watchpoints_.empty();
  if (need && !reference_) {
    set_exact_reference(true);
    debug_reference_ = true;
  } else if (!need && debug_reference_) {
    debug_reference_ = false;
    set_exact_reference(false);
  }
}

void Cpu::add_watchpoint(uint32_t addr, uint32_t len, WatchKind kind) {
  if (len == 0) len = 1;
  for (auto& w : watchpoints_)
    if (w.addr == addr && w.len == len && w.kind == kind) return;
  int type = kind == WatchKind::Write ? UC_HOOK_MEM_WRITE
             : kind == WatchKind::Read ? UC_HOOK_MEM_READ
                                       : UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE;
  // A word access starting up to 3 bytes below the range reaches into it.
  uint64_t begin = addr >= 3 ? addr - 3 : 0, end = (uint64_t)addr + len - 1;
  uc_hook h;
  if (uc_hook_add(uc_, &h, type, (void*)hook_watch, this, begin, end) != UC_ERR_OK) return;
  watchpoints_.push_back({addr, len, kind, h});
  retranslate_all();
  debug_ = true;
  update_debug_accounting();
}

void Cpu::remove_watchpoint(uint32_t addr, uint32_t len, WatchKind kind) {
  if (len == 0) len = 1;
  for (auto it = watchpoints_.begin(); it != watchpoints_.end(); ++it) {
    if (it->addr == addr && it->len == len && it->kind == kind) {
      uc_hook_del(uc_, it->hook);
      watchpoints_.erase(it);
      retranslate_all();
      break;
    }
  }
  debug_ = step_ || !breakpoints_.empty() || !watchpoints_.empty();
  update_debug_accounting();
}

void Cpu::clear_debug_points() {
  while (!watchpoints_.empty()) {
    Watchpoint w = watchpoints_.back();
    remove_watchpoint(w.addr, w.len, w.kind);
  }
  while (!breakpoints_.empty()) remove_breakpoint(breakpoints_.back());
}

void Cpu::set_single_step(bool on) {
  step_ = on;
  step_insns_ = insns_;
  step_pc_ = reg(15);
  step_cpsr_ = cpsr();
  debug_ = step_ || !breakpoints_.empty() || !watchpoints_.empty();
  update_debug_accounting();
}

void Cpu::hook_watch(uc_engine*, uc_mem_type type, uint64_t addr, int size, int64_t, void* ud) {
  Cpu* c = static_cast<Cpu*>(ud);
  if (c->watch_hit_.kind != DebugStop::None) return;   // the first access of the instruction counts
  bool write = type == UC_MEM_WRITE;
  uint64_t a = addr, e = addr + (uint64_t)size;
  for (auto& w : c->watchpoints_) {
    if (a >= (uint64_t)w.addr + w.len || e <= w.addr) continue;
    if (w.kind == WatchKind::Write && !write) continue;
    if (w.kind == WatchKind::Read && write) continue;
    c->watch_hit_.kind = DebugStop::Watchpoint;
    c->watch_hit_.addr = std::max((uint32_t)a, w.addr);
    c->watch_hit_.watch = w.kind;
    // The access completes; the core stops before the next instruction.
    c->request_stop();
    return;
  }
}

StopReason Cpu::debug_run(uint64_t deadline) {
  debug_stop_ = {};
  watch_hit_ = {};
  uint32_t pc0 = reg(15);
  auto moved = [this] { return insns_ != step_insns_ || reg(15) != step_pc_ || cpsr() != step_cpsr_; };
  if (step_ && moved()) {
    // An interrupt was entered since the step began: the CPU stops at
    // the vector, before its first instruction.
    debug_stop_.kind = DebugStop::Step;
    debug_stop_.addr = pc0;
    return StopReason::Break;
  }
  bool idle0 = idle_detect_;
  // A step from a breakpoint executes the instruction there: its exit is
  // lifted for the step.
  bool lifted = step_ && has_breakpoint(pc0);
  if (lifted) {
    breakpoints_.erase(std::find(breakpoints_.begin(), breakpoints_.end(), pc0));
    set_exits();
    invalidate_code(pc0, pc0 + 4);
  }
  if (step_) {
    // Code translated while nothing counted ignores the count: the block
    // the step starts in is translated again.
    invalidate_code(pc0, pc0 + 4);
    idle_detect_ = false;   // a branch to itself is one instruction, not a wait
    step_count_ = 1;
  }
  debug_inner_ = true;
  StopReason r = run(deadline);
  debug_inner_ = false;
  idle_detect_ = idle0;
  // Back to a count of 0 Unicorn would drop the counter and with it every
  // translated block (a whole-cache flush, seconds): once a step has been
  // made the counter stays, with a count never reached.
  if (step_) step_count_ = kNeverCount;
  if (lifted) {
    breakpoints_.push_back(pc0);
    set_exits();
    invalidate_code(pc0, pc0 + 4);
  }
  if (r == StopReason::Fault || r == StopReason::Trap) return r;
  uint32_t pc = reg(15);
  if (watch_hit_.kind != DebugStop::None) {
    debug_stop_ = watch_hit_;
    return StopReason::Break;
  }
  if (step_ && moved()) {
    debug_stop_.kind = DebugStop::Step;
    debug_stop_.addr = pc;
    return StopReason::Break;
  }
  // Stopped at an exit: not by the cycle deadline nor a deferred stop
  // (those leave deadline_ at or below the count), at a breakpoint.
  if ((r == StopReason::Requested || r == StopReason::Halted) && deadline_ > clock_.cycles && has_breakpoint(pc)) {
    debug_stop_.kind = DebugStop::Breakpoint;
    debug_stop_.addr = pc;
    return StopReason::Break;
  }
  return r;
}

}  // namespace vb
