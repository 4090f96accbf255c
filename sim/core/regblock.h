// Base of every on-chip block model: the block is its register table.
// Each row reads like the manual's: name, offset, width, access, reset value,
// and optional read/write behaviour.  Rows without behaviour are plain
// storage; a row with `read` computes its value (from "now" where the value
// follows from time); `peek` gives the value without a read's side effects.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "sim/core/bus.h"
#include "sim/core/clock.h"

namespace vb {

enum class Access { RW, RO, WO };

struct Reg {
  std::string name;
  uint32_t off;
  uint8_t width;   // bits: 8, 16 or 32
  Access access;
  uint32_t reset;
  std::function<uint32_t()> read = nullptr;        // null: the stored value
  std::function<void(uint32_t)> write = nullptr;   // null: store (masked to width)
  std::function<uint32_t()> peek = nullptr;        // null: same as read
  uint32_t value = 0;
  // The value changes with time alone, without an event (a counter computed
  // from "now"): a loop polling it is not waiting for an event.
  bool time_varying = false;
};

class RegisterBlock : public Device {
 public:
  RegisterBlock(std::string name, Scheduler& s, RunLog& log) : name_(std::move(name)), sched_(s), log_(log) {}

  std::string name() const override { return name_; }
  bool read(uint32_t off, unsigned size, uint32_t& val) override;
  bool write(uint32_t off, unsigned size, uint32_t val) override;
  bool peek(uint32_t off, unsigned size, uint32_t& val) override;
  std::string reg_name(uint32_t off) const override;
  bool read_is_pure(uint32_t off) const override;
  // Back to the manual's reset values; models extend it for their state.
  void reset() override;

  const std::vector<Reg>& regs() const { return regs_; }
  uint32_t base() const { return base_; }
  void set_base(uint32_t b) { base_ = b; }

 protected:
  void define(std::vector<Reg> table);
  Reg& r(uint32_t off);              // row at an offset (must exist)
  uint32_t& val(uint32_t off) { return r(off).value; }
  uint32_t get(uint32_t off) const { return const_cast<RegisterBlock*>(this)->r(off).value; }
  Ps now() const { return sched_.now(); }
  Clock& clock() const { return sched_.clock(); }
  Scheduler& sched() { return sched_; }
  RunLog& log() { return log_; }
  void warn_once(const std::string& key, const std::string& msg);
  void note(const std::string& msg) { log_.note(sched_.now(), name_ + ": " + msg); }

 private:
  Reg* find(uint32_t off);
  void check_width(const Reg& g, unsigned size, bool write);
  std::string name_;
  Scheduler& sched_;
  RunLog& log_;
  uint32_t base_ = 0;
  std::vector<Reg> regs_;
  std::vector<int> index_;  // offset/4 -> row, -1 when none
  std::set<std::string> warned_;
};

inline uint32_t width_mask(unsigned bits) { return bits >= 32 ? 0xffffffffu : ((1u << bits) - 1); }

}  // namespace vb
