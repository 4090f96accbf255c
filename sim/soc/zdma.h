// The two general DMA channels ZDMA0 and ZDMA1 (0x01e80000, channel 1 at
// +0x20), on the system bus: initial source, destination and count, the
// current ones, and the control register with its command and status.
//
// Modelled: memory-to-memory transfers (the whole-service protocol, started
// by the start command) in byte, half-word or word units, each address
// counting up, down or fixed, the interrupt at terminal count or after
// each unit, auto-reload, pause and cancel, the ZDMA clock gate.  The
// protocols that wait for the external request pins (handshake, single
// step, demand) are accepted, but nothing on this board drives nXDREQ0/1,
// so such a channel waits for ever, with a warning.
//
// Timing: a unit is one read and one write; each takes one bus beat per
// data-bus width of the memory it addresses (a word from the 16-bit SDRAM
// is two beats), and a beat takes kCyclesPerBeat MCLK cycles.  A word copy
// between SDRAM buffers thus moves 4 bytes every 12 MCLK cycles (22 MB/s at
// 66 MHz), a byte copy 1 byte every 6 cycles.  The CPU runs on meanwhile;
// the cycles the DMA takes from it on the bus are not modelled.  Progress
// follows from MCLK cycles (a change of MCLK changes the rate in board
// time, a clock held by the PLL lock holds the transfer); data is moved in
// chunks of at most kChunkUnits units at their due times, and reading a
// current register brings the copy up to the moment of the read.
//
// The cache is not modelled: the CPU sees what the DMA wrote whether or
// not the area is non-cacheable.  A destination the cache could hold is
// reported, since on the chip the CPU could then read stale data.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "sim/core/regblock.h"
#include "sim/core/signals.h"

namespace vb {

class ClockPower;
class SysConfig;
class MemoryController;

class Zdma : public RegisterBlock {
 public:
  static constexpr uint32_t kBase = 0x01e80000;
  static constexpr uint64_t kCyclesPerBeat = 3;
  static constexpr uint64_t kChunkUnits = 1024;

  Zdma(Scheduler& s, RunLog& log, ClockPower& clkpow, SysConfig& syscfg, MemoryController& memctl);

  // INT_ZDMA0, INT_ZDMA1.
  std::array<IrqLine, 2> irq;

  // The system bus as the channels reach it (set by the board): one unit
  // read or written at an address; false when nothing answers there.
  std::function<bool(uint32_t addr, unsigned size, uint32_t& v)> bus_read;
  std::function<bool(uint32_t addr, unsigned size, uint32_t v)> bus_write;
  // Told after a channel has written the bytes [lo, hi).
  std::function<void(uint32_t lo, uint32_t hi)> on_written;

  // A transfer under way on channel ch (running, paused or held by the gate).
  bool active(int ch) const { return ch_[ch].state != State::Idle; }
  // MCLK cycles one unit of channel ch's current transfer takes.
  uint64_t unit_cycles(int ch) const { return ch_[ch].unit_cycles; }

  // Fault: the writes of the bytes at transfer offsets [from, from + len)
  // of channel ch's transfers are lost (the destination keeps what it had),
  // while the channel counts on and signals its terminal count as usual.
  void lose_writes(int ch, uint32_t from, uint32_t len);

  void reset() override;
  void state(Archive& a) override;

 private:
  enum class State { Idle, Waiting, Running, Paused };
  struct Channel {
    State state = State::Idle;
    bool terminal = false;        // STE 10: the last transfer reached its terminal count
    uint32_t src = 0, dst = 0;    // current addresses
    uint32_t unit = 4;            // bytes
    int sstep = 1, dstep = 1;     // -1, 0, +1 units
    uint64_t total = 0, done = 0; // units
    uint64_t unit_cycles = 12;
    uint64_t base = 0;            // MCLK cycle at which `done` units were complete
    uint32_t lost_from = 0, lost_len = 0;
  };

  uint32_t off(int ch, uint32_t reg) const { return 0x20u * ch + reg; }
  void write_con(int ch, uint32_t v);
  void write_icnt(int ch, uint32_t v);
  void start(int ch);
  bool load(int ch);                 // initial registers into the current ones
  uint64_t due_units(int ch) const;  // units complete by now
  void advance(int ch);              // move the data of every unit complete by now
  void schedule(int ch);
  void event(int ch);
  void finish(int ch);
  unsigned beats(uint32_t addr, unsigned unit) const;
  uint32_t remaining(int ch) const;  // bytes still to move
  Ps time_of_cycle(uint64_t c) const;
  bool gate() const;

  ClockPower& clkpow_;
  SysConfig& syscfg_;
  MemoryController& memctl_;
  std::array<Channel, 2> ch_;
  std::vector<std::unique_ptr<Event>> ev_;
  bool gate_ = true;
};

}  // namespace vb
