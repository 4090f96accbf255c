#include "sim/core/bus.h"

#include <cstdio>

namespace vb {

void Bus::attach(uint32_t base, uint32_t size, Device* d) { ranges_.push_back({base, size, d}); }

Device* Bus::device_at(uint32_t addr, uint32_t* off) const {
  for (const Range& r : ranges_) {
    if (addr - r.base < r.size) {
      if (off) *off = addr - r.base;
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

uint32_t Bus::mmio_read(uint32_t addr, unsigned size) {
  uint32_t off, v = 0;
  Device* d = device_at(addr, &off);
  if (!d || !d->read_is_pure(off)) cpu_.note_impure_access();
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
  if (log_writes_) {
    if (writes_.size() < kMaxLoggedWrites) {
      writes_.push_back({sched_.now(), sched_.clock().cycles, cpu_.current_pc(), addr, (uint8_t)size, value});
    } else if (!log_full_) {
      log_full_ = true;
      log_.warn(sched_.now(), "register write log full (" + std::to_string(kMaxLoggedWrites) +
                                  " writes); later writes are not logged until it is cleared");
    }
  }
  cpu_.note_impure_access();
  if (on_write) on_write(addr, size, value);
  uint32_t off;
  Device* d = device_at(addr, &off);
  if (d && d->write(off, size, value)) return;
  report_unhandled(addr, size, true);
}

bool Bus::peek(uint32_t addr, unsigned size, uint32_t& val) const {
  uint32_t off;
  Device* d = device_at(addr, &off);
  return d && d->peek(off, size, val);
}

}  // namespace vb
