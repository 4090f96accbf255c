// Interrupt controller (0x01e00000): 26 sources, pending/mask/mode
// registers, the in-service registers with their clear registers, fixed
// priorities from I_PSLV/I_PMST, non-vectored and vectored IRQ.
#pragma once

#include <array>
#include <functional>
#include <optional>

#include "sim/core/cpu.h"
#include "sim/core/regblock.h"
#include "sim/core/signals.h"

namespace vb {

class InterruptController : public RegisterBlock, public IrqSink {
 public:
  static constexpr uint32_t kBase = 0x01e00000;
  static constexpr uint32_t kAllSources = 0x03ffffff;
  static constexpr uint32_t kGlobal = 1u << 26;

  InterruptController(Scheduler& s, RunLog& log, Cpu& cpu);

  // Source inputs (the blocks' request lines end here).  A pulse latches
  // the pending bit; a level keeps it pending while high (it pends again
  // after a clear).
  void irq_pulse(Irq src) override;
  void irq_level(Irq src, bool high) override;
  // The same by source for tests that poke a source directly.
  void pulse(Irq src) { irq_pulse(src); }

  uint32_t pending() const { return pnd_; }
  // Told rINTPND after every change that may have moved it (a probe).
  std::function<void(uint32_t)> on_pending;
  uint32_t in_service() const { return ispr_; }
  // Any unmasked request, IRQ or FIQ (what wakes the CPU from IDLE).
  bool request() const { return irq_candidates() || fiq_candidates(); }

  // The CPU takes the IRQ: the winner goes into I_ISPR; returns the address
  // the IRQ fetch goes to (0x18, or the source's slot in vectored mode).
  uint32_t ack_irq();
  void ack_fiq();

  // Test hook, not chip behaviour: while set, a read of rI_ISPR returns
  // this value instead of the in-service bits (which go on as they are), so
  // that a test can hand the IRQ dispatcher any in-service word from a real
  // IRQ.  std::nullopt ends it; a reset leaves it.
  void force_ispr_read(std::optional<uint32_t> value) { ispr_forced_ = value; }

  void reset() override;
  void state(Archive& a) override;
  // Priority order, highest first (for tests).
  const std::array<int, 26>& order() const { return order_; }

 private:
  uint32_t irq_candidates() const;
  uint32_t fiq_candidates() const;
  int winner(uint32_t cand) const;
  void update();
  void recompute_order();

  Cpu& cpu_;
  uint32_t pnd_ = 0, levels_ = 0, ispr_ = 0, fispr_ = 0;
  std::optional<uint32_t> ispr_forced_;
  std::array<int, 26> order_{};
};

}  // namespace vb
