// A log that grows with board time (LED changes, tones, bus writes, USB
// transactions) kept to a bound: past its capacity new entries are
// dropped, with one warning in the run log saying what stopped; clear()
// empties it and arms it again.  The count of everything offered stays
// exact.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/core/clock.h"

namespace vb {

template <typename T>
class BoundedLog {
 public:
  BoundedLog(std::string what, size_t capacity) : what_(std::move(what)), cap_(capacity) {}

  // False (and the entry dropped) once the log is full.
  bool push(RunLog& log, Ps now, T item) {
    offered_++;
    if (items_.size() < cap_) {
      items_.push_back(std::move(item));
      return true;
    }
    if (!full_) {
      full_ = true;
      log.warn(now, what_ + " full (" + std::to_string(cap_) + " entries); later ones are not kept");
    }
    return false;
  }
  const std::vector<T>& items() const { return items_; }
  std::vector<T>& items() { return items_; }
  bool full() const { return full_; }
  uint64_t offered() const { return offered_; }   // entries offered, kept or not
  size_t capacity() const { return cap_; }
  void clear() {
    items_.clear();
    full_ = false;
  }

 private:
  std::string what_;
  size_t cap_;
  std::vector<T> items_;
  bool full_ = false;
  uint64_t offered_ = 0;
};

}  // namespace vb
