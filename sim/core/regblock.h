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

class Archive;

enum class Access { RW, RO, WO };

// A bit field of a register, as the manual draws it: lowest bit and width.
// f(v) extracts it, f.put(v, x) replaces it, f.mask() is its bits in place.
struct Field {
  uint8_t lsb, bits;
  constexpr uint32_t mask() const { return (bits >= 32 ? 0xffffffffu : ((1u << bits) - 1)) << lsb; }
  constexpr uint32_t operator()(uint32_t v) const { return (v & mask()) >> lsb; }
  constexpr uint32_t put(uint32_t v, uint32_t x) const { return (v & ~mask()) | ((x << lsb) & mask()); }
  constexpr uint32_t of(uint32_t x) const { return (x << lsb) & mask(); }   // x placed in the field
  constexpr bool set(uint32_t v) const { return (v & mask()) != 0; }        // any bit of it set
};

// One row of a block's register table: name, offset, width, access, reset
// value, then what differs from plain storage, by name:
//   Reg("rUTRSTAT0", 0x10, 32, Access::RO, 0x6).reads(...).pure()
// A computed read (reads) counts as impure (a loop polling it is doing
// work) unless the row says pure(): its value changes only through events
// or writes, so polling it with nothing else happening repeats itself.
struct Reg {
  Reg(std::string name_, uint32_t off_, uint8_t width_, Access access_, uint32_t reset_)
      : name(std::move(name_)), off(off_), width(width_), access(access_), reset(reset_) {}
  Reg& reads(std::function<uint32_t()> f) { read = std::move(f); return *this; }
  Reg& writes(std::function<void(uint32_t)> f) { write = std::move(f); return *this; }
  // The value without the read's side effects (a read that clears or pops).
  Reg& peeks(std::function<uint32_t()> f) { peek = std::move(f); return *this; }
  Reg& pure() { pure_read = true; return *this; }
  // A write of v that changes nothing when f(v) (a port latch given the
  // value it holds): a waiting loop that rewrites it may still sleep.
  Reg& repeats_if(std::function<bool(uint32_t)> f) { rewrite = std::move(f); return *this; }
  // A read without side effects whose value follows from the cycle count
  // until the next event: f(cycle, until) gives the value a read at that
  // cycle returns and the first cycle it may differ (a timer's count).
  Reg& follows_time(std::function<uint32_t(uint64_t, uint64_t&)> f) { at_cycle = std::move(f); return *this; }
  // The register's fields by name, for a person reading it (the monitor's
  // "info block"): Reg(...).fields({{"word_length", ulcon::word_length}, ...}).
  Reg& fields(std::vector<std::pair<std::string, Field>> f) { named = std::move(f); return *this; }

  std::string name;
  uint32_t off;
  uint8_t width;   // bits: 8, 16 or 32
  Access access;
  uint32_t reset;
  std::function<uint32_t()> read = nullptr;        // null: the stored value
  std::function<void(uint32_t)> write = nullptr;   // null: store (masked to width)
  std::function<uint32_t()> peek = nullptr;        // null: same as read
  bool pure_read = false;                          // a computed read without side effects, event-driven
  std::function<bool(uint32_t)> rewrite = nullptr; // null: every write counts as work
  std::function<uint32_t(uint64_t, uint64_t&)> at_cycle = nullptr;   // null: not known ahead
  std::vector<std::pair<std::string, Field>> named;   // fields by name (may be empty)
  uint32_t value = 0;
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
  bool read_if_pure(uint32_t off, unsigned size, uint32_t& val) override;
  // A full-width write to a row that repeats_if() the value.
  bool access_repeatable(uint32_t off, unsigned size, bool write, uint32_t value) const override;
  // A full-width read of a row that follows_time().
  bool value_at(uint32_t off, unsigned size, uint64_t cycle, uint32_t& v, uint64_t& until) override;
  // Back to the manual's reset values; models extend it for their state.
  void reset() override;
  // The register values and the warnings given once; models extend it
  // with their own state (sim/core/state.h).
  virtual void state(Archive& a);

  const std::vector<Reg>& regs() const { return regs_; }
  // Bytes the register table spans from the block's base (each row one
  // word): the size of the block on the bus.
  uint32_t size() const;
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
