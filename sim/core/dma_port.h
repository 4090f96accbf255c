// What a DMA channel meets on the chip: the request line of the peripheral
// it serves (a UART, the IIS interface), and the system bus as a bus master
// other than the CPU sees it (memory, and the registers of the blocks and
// board devices).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace vb {

class Archive;
class Bus;
class Cpu;

// A peripheral's DMA request (its DREQ to a channel): held while the
// peripheral wants one more unit moved (a transmit buffer with room, a
// receive buffer with data).  The channel moves a unit and the peripheral
// drops or keeps the request by what that unit did to its buffer.  One
// request may be offered to several channels (IIS to BDMA0 and BDMA1); a
// channel serves it only while its own request source selects it.
class DmaRequest {
 public:
  void set(bool on) {
    if (on == on_) return;
    on_ = on;
    for (auto& f : listeners_) f(on);
  }
  bool active() const { return on_; }
  void on_change(std::function<void(bool)> f) { listeners_.push_back(std::move(f)); }
  // The level as saved (no listener is told: they are restored too).
  void state(Archive& a);

 private:
  bool on_ = false;
  std::vector<std::function<void(bool)>> listeners_;
};

// The system bus as a DMA channel reaches it: the board's memories by
// address (set by the board, which owns them), and everything else through
// the register bus.  A DMA access is not one the CPU made: it is not in the
// bus's write log, and it does not disturb the CPU's idle detection.
class SystemBus {
 public:
  SystemBus(Bus& bus, Cpu& cpu) : bus_(bus), cpu_(cpu) {}

  // Host storage of len bytes of memory at addr, or null: RAM and flash
  // for a read, RAM only for a write (the boot flash takes no writes).
  std::function<uint8_t*(uint32_t addr, uint32_t len, bool write)> memory;

  // One access of 1, 2 or 4 bytes, little-endian.  False when nothing
  // answers at addr (the caller reports it in its own terms).
  // A write to memory drops what the CPU translated from there, unless
  // the caller reports its written ranges itself (invalidate false).
  bool read(uint32_t addr, unsigned size, uint32_t& v);
  bool write(uint32_t addr, unsigned size, uint32_t v, bool invalidate = true);

 private:
  Bus& bus_;
  Cpu& cpu_;
};

}  // namespace vb
