// Which addresses get a per-instruction code hook: blocks the block
// accounting cannot charge as a whole (see code_block.h) are counted
// instruction by instruction, each address hooked at most once.
#include <algorithm>

#include "sim/core/cpu.h"
#include "sim/core/cpu_engine.h"

namespace vb {

using namespace cpu_engine;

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

// The instructions of a block that need the hook: all of a block counted
// instruction by instruction; only those with a hooked cost otherwise, so
// that a loop inside the block's range (a later block starting within it)
// runs without a hook on every instruction.
std::vector<std::pair<uint32_t, uint32_t>> Cpu::hook_ranges(const CodeBlock* b) {
  std::vector<std::pair<uint32_t, uint32_t>> r;
  if (b->per_insn) {
    r.push_back({b->addr, b->addr + b->size - 1});
  } else {
    for (const auto& it : b->items)
      if (it.hooked) r.push_back({b->addr + 4 * it.idx, b->addr + 4 * it.idx + 3});
  }
  return r;
}

bool Cpu::hooks_cover_block(const CodeBlock* b) {
  for (const auto& r : hook_ranges(b))
    if (!hooks_cover(r.first, r.second)) return false;
  return true;
}

void Cpu::add_code_hook(CodeBlock* b) {
  // Only where no hook is yet: two hooks on one instruction would count it
  // twice.
  uint32_t lo = b->addr, hi = b->addr + b->size - 1;
  for (const auto& want : hook_ranges(b))
    for (const auto& t : unhooked(want.first, want.second)) {
      uc_hook h;
      check(uc_hook_add(uc_, &h, UC_HOOK_CODE, (void*)hook_code, this, t.first, t.second), "code hook");
      hooked_.push_back({t.first, t.second, h});
      stats_.code_hooks++;
      stats_.code_hook_bytes += (uint64_t)t.second - t.first + 1;
    }
  // Code already translated there has no calls to the new hook.
  uc_ctl_remove_cache(uc_, (uint64_t)lo, (uint64_t)hi + 1);
  b->hooked = true;
}

}  // namespace vb
