/*
 * Latches source requests and turns them into the CPU's IRQ and FIQ lines. Source inputs and
 * register writes change the pending, level, mask and mode state and then go through update(),
 * which works out both lines afresh. When the CPU takes an interrupt, an ack method picks the
 * winner by walking order_ and marks it in service, but leaves it pending. Software ends the
 * request through the clear registers, which drop both bits. order_ is derived from rI_PSLV and
 * rI_PMST, so it has to be rebuilt whenever either may have changed.
 */
#include "sim/soc/intc.h"

#include "sim/core/state.h"

#include <algorithm>

namespace vb {

namespace {
// Vectored-mode slot of each source bit (the chip's fixed branch table).
constexpr uint32_t kSlot[26] = {0xc0, 0xa0, 0x94, 0x90, 0x8c, 0x88, 0x84, 0x80, 0x74,
                                0x70, 0x6c, 0x68, 0x64, 0x60, 0x54, 0x50, 0x4c, 0x48,
                                0x44, 0x40, 0x34, 0x30, 0x2c, 0x28, 0x24, 0x20};
enum {
  INTCON = 0x00, INTPND = 0x04, INTMOD = 0x08, INTMSK = 0x0c, I_PSLV = 0x10, I_PMST = 0x14,
  I_CSLV = 0x18, I_CMST = 0x1c, I_ISPR = 0x20, I_ISPC = 0x24, F_ISPR = 0x38, F_ISPC = 0x3c
};
namespace intcon {
constexpr Field fiq_off{0, 1}, irq_off{1, 1}, non_vectored{2, 1};
}
namespace pmst {
constexpr Field master{0, 8}, fixed{8, 5};   // M bits: groups A-D and the fixed groups in fixed order
}
}  // namespace

InterruptController::InterruptController(Scheduler& s, RunLog& log, Cpu& cpu)
    : RegisterBlock("intc", s, log), cpu_(cpu) {
  // The lines depend on these registers, so a write must reach update() at once: unmasking a
  // source that is already pending raises its line with no new request.
  auto store_and_update = [this](uint32_t off) {
    return [this, off](uint32_t v) { val(off) = v; update(); };
  };
  define({
      //  name      offset  width access   reset
      Reg("rINTCON", INTCON, 32, Access::RW, 0x7)
          .fields({{"fiq_off", intcon::fiq_off}, {"irq_off", intcon::irq_off}, {"non_vectored", intcon::non_vectored}}).writes(store_and_update(INTCON)),
      Reg("rINTPND", INTPND, 32, Access::RO, 0x0).reads([this] { return pnd_; }).pure(),
      Reg("rINTMOD", INTMOD, 32, Access::RW, 0x0).writes(store_and_update(INTMOD)),
      Reg("rINTMSK", INTMSK, 32, Access::RW, 0x07ffffff).writes(store_and_update(INTMSK)),
      Reg("rI_PSLV", I_PSLV, 32, Access::RW, 0x1b1b1b1b)
          .writes([this](uint32_t v) { val(I_PSLV) = v; recompute_order(); }),
      Reg("rI_PMST", I_PMST, 32, Access::RW, 0x1f1b)
          .writes([this](uint32_t v) { val(I_PMST) = v & 0x1fff; recompute_order(); }),
      // Fixed priorities: the current priorities are the programmed ones.
      Reg("rI_CSLV", I_CSLV, 32, Access::RO, 0x1b1b1b1b).reads([this] { return val(I_PSLV); }).pure(),
      Reg("rI_CMST", I_CMST, 32, Access::RO, 0x1b).reads([this] { return pmst::master(val(I_PMST)); }).pure(),
      Reg("rI_ISPR", I_ISPR, 32, Access::RO, 0x0).reads([this] { return ispr_forced_.value_or(ispr_); }).pure(),
      Reg("rI_ISPC", I_ISPC, 32, Access::WO, 0x0).writes([this](uint32_t v) {
         v &= kAllSources;
         ispr_ &= ~v;
         // Acknowledging leaves the pending bit set, so without this the same request would be
         // taken again.
         pnd_ &= ~v;
         pnd_ |= levels_ & v;  // a source still requesting pends again
         update();
       }),
      Reg("rF_ISPR", F_ISPR, 32, Access::RO, 0x0).reads([this] { return fispr_; }).pure(),
      Reg("rF_ISPC", F_ISPC, 32, Access::WO, 0x0).writes([this](uint32_t v) {
         v &= kAllSources;
         fispr_ &= ~v;
         pnd_ &= ~v;
         pnd_ |= levels_ & v;
         update();
       }),
  });
  recompute_order();
}

void InterruptController::reset() {
  RegisterBlock::reset();
  // levels_ is forgotten too, so a source that holds its line high pends again only when it next
  // calls in.
  pnd_ = levels_ = ispr_ = fispr_ = 0;
  recompute_order();
  update();
}

void InterruptController::irq_pulse(Irq src) {
  pnd_ |= irq_bit(src);
  update();
}

void InterruptController::irq_level(Irq src, bool high) {
  uint32_t m = irq_bit(src);
  if (high) {
    levels_ |= m;
    pnd_ |= m;
  } else {
    // The pending bit stays latched when the level falls; the request remains until a clear
    // register or a reset drops it.
    levels_ &= ~m;
  }
  update();
}

// A mode bit of 0 sends a source here, a 1 to fiq_candidates(), so no source is in both sets. With
// pending 0x6, mask 0x2 and mode 0 the result is 0x4.
uint32_t InterruptController::irq_candidates() const {
  uint32_t con = get(INTCON), msk = get(INTMSK), mod = get(INTMOD);
  if (intcon::irq_off(con) || (msk & kGlobal)) return 0;
  return pnd_ & ~msk & ~mod & kAllSources;
}

uint32_t InterruptController::fiq_candidates() const {
  uint32_t con = get(INTCON), msk = get(INTMSK), mod = get(INTMOD);
  if (intcon::fiq_off(con) || (msk & kGlobal)) return 0;
  return pnd_ & ~msk & mod & kAllSources;
}

// The first entry of order_ found in cand wins; -1 means that cand holds no source.
int InterruptController::winner(uint32_t cand) const {
  for (int b : order_)
    if (cand & (1u << b)) return b;
  return -1;
}

void InterruptController::update() {
  // Calling an empty std::function throws, so the probe is tested first.
  if (on_pending) on_pending(pnd_);
  cpu_.set_irq_line(irq_candidates() != 0);
  cpu_.set_fiq_line(fiq_candidates() != 0);
}

// The winner is chosen now, not when the line rose, so a higher source that pended meanwhile is
// taken instead. If nothing is left to take, the fetch goes to 0x18 and no in-service bit is set.
uint32_t InterruptController::ack_irq() {
  int w = winner(irq_candidates());
  if (w < 0) return 0x18;
  ispr_ |= 1u << w;
  // Source 25 goes to 0x20, source 0 to 0xc0.
  if (!intcon::non_vectored(val(INTCON))) return kSlot[w];  // vectored: the branch to the slot
  return 0x18;
}

void InterruptController::ack_fiq() {
  int w = winner(fiq_candidates());
  if (w >= 0) fispr_ |= 1u << w;
}

// Sorts the groups by their 2-bit code in rI_PMST, then the slaves of each group by theirs in
// rI_PSLV, lowest code first. The reset values hold 0x1b (codes 0, 1, 2, 3) throughout, which
// gives 25, 24 and so on down to 0; a master byte of 0xe4 (3, 2, 1, 0) puts sources 13-10 first.
void InterruptController::recompute_order() {
  // Programmable groups A-D, each of four slaves; then the fixed groups.
  static const int group[4][4] = {{25, 24, 23, 22}, {21, 20, 19, 18}, {17, 16, 15, 14}, {13, 12, 11, 10}};
  uint32_t pslv = val(I_PSLV), pmst = val(I_PMST);
  if (pmst::fixed(pmst) != 0x1f)
    warn_once("rotate", "rotating priority selected in rI_PMST; the model keeps fixed priorities");
  int gorder[4] = {0, 1, 2, 3};
  auto gcode = [pmst](int g) { return (pmst >> (6 - 2 * g)) & 3; };
  // Equal codes keep their listed order, so order_ holds each source once whatever software
  // writes.
  std::stable_sort(gorder, gorder + 4, [&](int a, int b) { return gcode(a) < gcode(b); });
  int n = 0;
  for (int gi = 0; gi < 4; gi++) {
    int g = gorder[gi];
    uint32_t byte = (pslv >> (24 - 8 * g)) & 0xff;
    int sorder[4] = {0, 1, 2, 3};
    auto scode = [byte](int s) { return (byte >> (6 - 2 * s)) & 3; };
    std::stable_sort(sorder, sorder + 4, [&](int a, int b) { return scode(a) < scode(b); });
    for (int si = 0; si < 4; si++) order_[n++] = group[g][sorder[si]];
  }
  // These ten complete the 26 entries after the sixteen programmable ones.
  for (int b : {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}) order_[n++] = b;
}

void InterruptController::state(Archive& a) {
  RegisterBlock::state(a);
  a.io(pnd_);
  a.io(levels_);
  a.io(ispr_);
  a.io(fispr_);
  if (a.loading()) recompute_order();   // from rI_PSLV and rI_PMST
}

}  // namespace vb
