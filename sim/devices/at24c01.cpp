#include "sim/devices/at24c01.h"

#include "sim/core/state.h"

namespace vb {

At24c01::At24c01(Scheduler& s, RunLog& log, uint8_t address) : s_(s), log_(log), address_(address) { mem_.fill(0xff); }

void At24c01::start() {
  // During the write cycle all inputs are off.
  if (busy()) return;
  state_ = State::Idle;
}

void At24c01::stop() {
  if (busy()) return;
  if (state_ == State::Data && written_) {
    // The self-timed write cycle starts with the STOP: the page buffer
    // goes into the array and the device is deaf until it is done.
    for (int i = 0; i < kPage; i++)
      if (written_ & (1u << i)) mem_[page_base_ + i] = page_[i];
    busy_until_ = s_.now() + write_cycle_;
    writes_++;
  }
  written_ = 0;
  state_ = State::Idle;
}

bool At24c01::address(uint8_t byte) {
  if (busy()) {
    if ((byte & 0xfe) == address_) nacked_++;
    return false;
  }
  if ((byte & 0xfe) != address_) {
    state_ = State::Idle;
    return false;
  }
  state_ = (byte & 1) ? State::Reading : State::WordAddress;
  written_ = 0;
  return true;
}

bool At24c01::write(uint8_t byte) {
  if (busy()) return false;
  switch (state_) {
    case State::WordAddress:
      ptr_ = byte & (kSize - 1);
      page_base_ = ptr_ & ~(kPage - 1);
      state_ = State::Data;
      return true;
    case State::Data: {
      // Within the page the low three address bits count and wrap.
      int at = ptr_ & (kPage - 1);
      if ((written_ >> at) & 1 && !wrapped_) {
        wrapped_ = true;
        log_.warn(s_.now(), "AT24C01: more than 8 bytes in one page write: the address wraps inside the page "
                            "and the first bytes are written over");
      }
      page_[at] = byte;
      written_ |= (uint8_t)(1u << at);
      ptr_ = (uint8_t)(page_base_ | ((at + 1) & (kPage - 1)));
      return true;
    }
    default:
      return false;
  }
}

uint8_t At24c01::read() {
  if (busy() || state_ != State::Reading) return 0xff;
  uint8_t b = mem_[ptr_];
  ptr_ = (ptr_ + 1) & (kSize - 1);
  return b;
}

void At24c01::master_ack(bool ack) {
  // No acknowledge from the master ends a read; the device waits for STOP.
  if (!ack) state_ = State::Idle;
}

void At24c01::state(Archive& a) {
  a.io(mem_);
  a.io(page_);
  a.io(page_base_);
  a.io(written_);
  a.io(ptr_);
  a.io_enum(state_, 4);
  a.io(write_cycle_);
  a.io(busy_until_);
  a.io(writes_);
  a.io(nacked_);
  a.io(wrapped_);
}

}  // namespace vb
