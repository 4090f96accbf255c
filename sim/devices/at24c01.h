// The board's AT24C01A serial EEPROM on the IIC bus: 128 bytes, device
// address 1010 A2 A1 A0 with A2-A0 tied low (0xa0 to write, 0xa1 to
// read), one word-address byte (7 bits used).
//
// Byte and page writes (8-byte pages; more bytes wrap inside the page) end
// with the STOP, which starts the internal write cycle: for its duration
// (kWriteCycle, settable) the device ignores the bus and acknowledges
// nothing, so a master polls it with START and the device address until it
// answers.  Reads: the current address (the byte after the last one
// accessed, rolling over at the end), a random read (a write of the word
// address alone, then a repeated START with the read address), sequential
// reads while the master acknowledges.  A STOP after only the word
// address writes nothing.  The contents are kept across board resets;
// a new device reads 0xff everywhere (erased).
#pragma once

#include <array>
#include <cstdint>

#include "sim/core/clock.h"
#include "sim/core/iic_bus.h"

namespace vb {

class At24c01 : public IicDevice {
 public:
  static constexpr int kSize = 128, kPage = 8;
  static constexpr uint8_t kAddress = 0xa0;
  static constexpr Ps kWriteCycle = 5 * kPsPerMs;

  At24c01(Scheduler& s, RunLog& log, uint8_t address = kAddress);

  std::array<uint8_t, kSize>& memory() { return mem_; }
  void set_write_cycle(Ps t) { write_cycle_ = t; }
  Ps write_cycle() const { return write_cycle_; }
  // In its internal write cycle (it answers nothing).
  bool busy() const { return s_.now() < busy_until_; }
  // Write cycles done so far.
  unsigned writes() const { return writes_; }
  // Address bytes left unanswered during write cycles so far.
  unsigned nacked_polls() const { return nacked_; }

  // On the bus.
  void start() override;
  void stop() override;
  bool address(uint8_t byte) override;
  bool write(uint8_t byte) override;
  uint8_t read() override;
  void master_ack(bool ack) override;

  // Its state for a snapshot (sim/core/state.h).
  void state(Archive& a);

 private:
  enum class State { Idle, WordAddress, Data, Reading };
  Scheduler& s_;
  RunLog& log_;
  uint8_t address_;
  std::array<uint8_t, kSize> mem_;
  std::array<uint8_t, kPage> page_{};
  uint8_t page_base_ = 0;        // word address of the page being written
  uint8_t written_ = 0;          // bytes of the page received (bit n: page_[n])
  uint8_t ptr_ = 0;              // the internal address counter
  State state_ = State::Idle;
  Ps write_cycle_ = kWriteCycle;
  Ps busy_until_ = 0;
  unsigned writes_ = 0, nacked_ = 0;
  bool wrapped_ = false;         // the page-wrap warning given
};

}  // namespace vb
