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

}  // namespace vb
