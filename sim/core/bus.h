// The memory map seen by the CPU: the SFR area dispatched to the on-chip
// block models and the external banks dispatched to board devices.  Every
// access that no model handles is reported (once per address, with the PC),
// never silently dropped.  Writes are logged in order for the tests.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "sim/core/clock.h"
#include "sim/core/cpu.h"

namespace vb {

// An on-chip block or a board device on the bus.  Offsets are relative to
// the base the device was attached at.  read/write return false when
// nothing answers at that offset and width.
class Device {
 public:
  virtual ~Device() = default;
  virtual std::string name() const = 0;
  virtual bool read(uint32_t off, unsigned size, uint32_t& val) = 0;
  virtual bool write(uint32_t off, unsigned size, uint32_t val) = 0;
  // The value a read would return, without its side effects.
  virtual bool peek(uint32_t off, unsigned size, uint32_t& val) { return read(off, size, val); }
  // True when reading at off has no side effect and its value changes only
  // through events or writes (what lets a polling loop be skipped).
  virtual bool read_is_pure(uint32_t off) const { return false; }
  // A pure read made at once: true (with val) when the read at off is
  // pure and answered; false, with nothing read, otherwise (the bus then
  // makes the read the full way).  The bus's fast path for polling.
  virtual bool read_if_pure(uint32_t off, unsigned size, uint32_t& val) {
    return read_is_pure(off) && read(off, size, val);
  }
  // Polling through a sequence with effects (a command write and the reads
  // of its answer): true when this access, in the device's present state,
  // acts only on state that poll_state() shows and answers from that state
  // alone, so that a loop that repeats it and finds poll_state() the same at
  // the top of two passes repeats itself until the device's next event.
  // A read with side effects that has nothing to do now (no flag to clear)
  // qualifies with an unchanged poll_state().  Asked before the access.
  virtual bool access_repeatable(uint32_t off, unsigned size, bool write, uint32_t value) const { return false; }
  virtual uint64_t poll_state() const { return 0; }
  // See MmioTarget::value_at (offsets relative to the device).
  virtual bool value_at(uint32_t off, unsigned size, uint64_t cycle, uint32_t& v, uint64_t& until) { return false; }
  // Name of the register at off ("" when unknown), for logs.
  virtual std::string reg_name(uint32_t off) const { return ""; }
  virtual void reset() {}
};

struct BusWrite {
  Ps time;
  uint64_t cycle;
  uint32_t pc;
  uint32_t addr;
  uint8_t size;
  uint32_t value;
};

struct Unhandled {
  uint32_t addr;
  uint32_t pc;
  bool write;
  uint8_t size;
};

class Bus : public MmioTarget {
 public:
  Bus(Cpu& cpu, Scheduler& sched, RunLog& log) : cpu_(cpu), sched_(sched), log_(log) {}

  void attach(uint32_t base, uint32_t size, Device* d);
  Device* device_at(uint32_t addr, uint32_t* off = nullptr) const;
  struct Attached { uint32_t base, size; Device* d; };
  std::vector<Attached> attached() const {
    std::vector<Attached> v;
    for (auto& r : ranges_) v.push_back({r.base, r.size, r.d});
    return v;
  }

  uint32_t mmio_read(uint32_t addr, unsigned size) override;
  void mmio_write(uint32_t addr, unsigned size, uint32_t value) override;
  uint64_t poll_signature() override;
  bool value_at(uint32_t addr, unsigned size, uint64_t cycle, uint32_t& v, uint64_t& until) override;
  bool peek(uint32_t addr, unsigned size, uint32_t& val) const;

  // Value an unanswered read returns (the bus floats; the board's pull-ups
  // make it read as ones on the data lines of an empty bank).
  static constexpr uint32_t kOpenBus = 0xffffffff;

  std::vector<BusWrite>& writes() { return writes_; }
  // Told of every write the CPU makes (the run log's register-write trace).
  // Like the write log, it holds what the CPU ran: the passes of a waiting
  // loop it slept through (a port given its own value again) make none.
  std::function<void(uint32_t addr, unsigned size, uint32_t value)> on_write;
  // Told of every register or device read the CPU makes, with the value it
  // got (benchmarks count a loop's polls).
  std::function<void(uint32_t addr, unsigned size, uint32_t value)> on_read;
  void clear_writes() { writes_.clear(); log_full_ = false; }
  static constexpr size_t kMaxLoggedWrites = 2000000;
  void set_write_logging(bool on) { log_writes_ = on; }
  const std::vector<Unhandled>& unhandled() const { return unhandled_; }
  // Distinct addresses reported one by one; past this, only counted.
  static constexpr size_t kMaxReported = 10000;
  uint64_t unreported() const { return unreported_; }
  void report_unhandled(uint32_t addr, unsigned size, bool write, const char* why = nullptr);
  std::string describe(uint32_t addr) const;  // "rPDATC (0x01d20014)"
  // Which unanswered addresses were reported already (the write log and
  // the list of unanswered accesses are records, not saved).
  void state(Archive& a);

 private:
  struct Range { uint32_t base, size; Device* d; };
  Cpu& cpu_;
  Scheduler& sched_;
  RunLog& log_;
  std::vector<Range> ranges_;
  mutable size_t last_ = 0;   // the range found last
  std::vector<BusWrite> writes_;
  bool log_writes_ = true;
  bool log_full_ = false;
  std::vector<Unhandled> unhandled_;
  std::set<std::pair<uint32_t, bool>> reported_;
  uint64_t unreported_ = 0;
  std::vector<Device*> polled_;   // devices with repeatable accesses
  void note_access(Device* d, uint32_t off, unsigned size, bool write, uint32_t value);
};

}  // namespace vb
