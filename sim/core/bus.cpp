/*
 * Routes CPU accesses to the device whose address range holds them and keeps records of what
 * happened. A read first tries the device's pure fast path; other reads, and writes, are
 * classified for the CPU's polling-loop detection before the device acts. An access that no device
 * answers goes to report_unhandled, and such a read yields all ones. Devices noted as repeatable
 * feed poll_signature, which condenses their state into one number.
 */
#include "sim/core/bus.h"

#include <algorithm>
#include "sim/core/state.h"

#include <cstdio>

namespace vb {

// The device pointer is kept as given, so the device must outlive its use here. Ranges should not
// overlap, since device_at tries the last hit before scanning in order.
void Bus::attach(uint32_t base, uint32_t size, Device* d) { ranges_.push_back({base, size, d}); }

Device* Bus::device_at(uint32_t addr, uint32_t* off) const {
  if (last_ < ranges_.size()) {   // a polling loop asks the same device again and again
    const Range& r = ranges_[last_];
    // The subtraction is unsigned, so one comparison checks both ends. With base 0x1000 and size
    // 0x100, address 0x0ff0 wraps to 0xfffffff0 and fails.
    if (addr - r.base < r.size) {
      if (off) *off = addr - r.base;
      return r.d;
    }
  }
  for (size_t i = 0; i < ranges_.size(); i++) {
    const Range& r = ranges_[i];
    if (addr - r.base < r.size) {
      if (off) *off = addr - r.base;
      last_ = i;
      return r.d;
    }
  }
  return nullptr;
}

std::string Bus::describe(uint32_t addr) const {
  char b[32];
  snprintf(b, sizeof b, "0x%08x", addr);
  uint32_t off;
  if (Device* d = device_at(addr, &off)) {
    std::string n = d->reg_name(off);
    if (!n.empty()) return n + " (" + b + ")";
    return d->name() + "+" + std::to_string(off) + " (" + b + ")";
  }
  return b;
}

void Bus::report_unhandled(uint32_t addr, unsigned size, bool write, const char* why) {
  uint32_t pc = cpu_.current_pc();
  // The key is address and direction, so a read and a write of one address are reported
  // separately, while a second width is not.
  if (reported_.count({addr, write})) return;
  if (reported_.size() >= kMaxReported) {
    // Code walking through unmapped space: report that it goes on, once,
    // and count the rest.
    unreported_++;
    if (unreported_ == 1) {
      char b[160];
      snprintf(b, sizeof b, "more than %zu addresses accessed without a model (the last at 0x%08x, pc 0x%08x); "
               "further ones are counted, not listed", kMaxReported, addr, pc);
      log_.warn(sched_.now(), b);
    }
    return;
  }
  reported_.insert({addr, write});
  unhandled_.push_back({addr, pc, write, (uint8_t)size});
  char b[200];
  uint32_t off;
  Device* d = device_at(addr, &off);
  snprintf(b, sizeof b, "unhandled %u-bit %s at 0x%08x%s%s (pc 0x%08x)%s%s", size * 8,
           write ? "write" : "read", addr, d ? " in " : "", d ? d->name().c_str() : "", pc,
           why ? ": " : "", why ? why : "");
  log_.warn(sched_.now(), b);
}

// What a polling loop may make of the access (see Device::access_repeatable).
void Bus::note_access(Device* d, uint32_t off, unsigned size, bool write, uint32_t value) {
  // Pure reads leave no mark, so they do not stop a loop from counting as idle.
  if (d && !write && d->read_is_pure(off)) return;
  if (d && d->access_repeatable(off, size, write, value)) {
    if (std::find(polled_.begin(), polled_.end(), d) == polled_.end()) polled_.push_back(d);
    cpu_.note_repeatable_access(this);
    return;
  }
  // Accesses to unmapped addresses end here too, as d is null.
  cpu_.note_impure_access();
}

// Order-dependent hash over the noted devices. Device addresses go into it, so compare values only
// within one run.
uint64_t Bus::poll_signature() {
  uint64_t h = 0xcbf29ce484222325ull;
  for (Device* d : polled_) {
    h = (h ^ (uint64_t)(uintptr_t)d) * 0x100000001b3ull;
    h = (h ^ d->poll_state()) * 0x100000001b3ull;
  }
  return h;
}

bool Bus::value_at(uint32_t addr, unsigned size, uint64_t cycle, uint32_t& v, uint64_t& until) {
  uint32_t off;
  Device* d = device_at(addr, &off);
  return d && !on_read && d->value_at(off, size, cycle, v, until);   // (a read observer sees every read)
}

uint32_t Bus::mmio_read(uint32_t addr, unsigned size) {
  uint32_t off = 0, v = 0;
  Device* d = device_at(addr, &off);
  if (d && d->read_if_pure(off, size, v)) {   // a poll: nothing for a waiting loop to note
    if (on_read) on_read(addr, size, v);
    return v;
  }
  // Has to come before the read, because access_repeatable judges the state the device is in
  // before the access.
  note_access(d, off, size, false, 0);
  if (d && d->read(off, size, v)) {
    if (on_read) on_read(addr, size, v);
    return v;
  }
  report_unhandled(addr, size, false);
  v = size == 4 ? kOpenBus : size == 2 ? 0xffff : 0xff;
  if (on_read) on_read(addr, size, v);
  return v;
}

void Bus::mmio_write(uint32_t addr, unsigned size, uint32_t value) {
  // Logged before any device is asked, so writes that nothing answers are in the log as well.
  if (log_writes_) {
    if (writes_.size() < kMaxLoggedWrites) {
      writes_.push_back({sched_.now(), sched_.clock().cycles, cpu_.current_pc(), addr, (uint8_t)size, value});
    } else if (!log_full_) {
      log_full_ = true;
      log_.warn(sched_.now(), "register write log full (" + std::to_string(kMaxLoggedWrites) +
                                  " writes); later writes are not logged until it is cleared");
    }
  }
  if (on_write) on_write(addr, size, value);
  uint32_t off = 0;
  Device* d = device_at(addr, &off);
  note_access(d, off, size, true, value);
  if (d && d->write(off, size, value)) return;
  report_unhandled(addr, size, true);
}

bool Bus::peek(uint32_t addr, unsigned size, uint32_t& val) const {
  uint32_t off;
  Device* d = device_at(addr, &off);
  return d && d->peek(off, size, val);
}

void Bus::state(Archive& a) {
  // The set is copied to a vector for the archive and rebuilt from it on loading, so a restored
  // run does not warn again about the same addresses.
  std::vector<std::pair<uint32_t, bool>> v(reported_.begin(), reported_.end());
  a.seq(v, kMaxReported + 1, [](Archive& a, std::pair<uint32_t, bool>& x) {
    a.io(x.first);
    a.io(x.second);
  });
  if (a.loading()) reported_ = std::set<std::pair<uint32_t, bool>>(v.begin(), v.end());
  a.io(unreported_);
}

}  // namespace vb
