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

}  // namespace vb
