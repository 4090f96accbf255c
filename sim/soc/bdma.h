// BDMA (0x01f80000): the two DMA channels of the peripheral bus, BDMA0 and
// BDMA1 (channel 1 at +0x20).  Each moves units between memory and a
// peripheral register (or between two registers) at the pace of the
// peripheral it serves: the request source of rBDICNTn[31:30] selects the
// peripheral's DMA request line, and the channel moves one unit (one data
// item; four in block mode) each time that request is held, taking
// kUnitCycles MCLK cycles of board time per item.
//
// Registers, per channel:
//   rBDCONn   [1:0] command (00 none, 01 start, 10 pause, 11 cancel; reads
//             00), [5:4] status (00 ready, 01 running, 10 terminal count)
//   rBDISRCn  [31:30] data size (00 byte, 01 halfword, 10 word),
//             [29:28] source address (01 increment, 10 decrement, 11 fixed),
//             [27:0] initial source address
//   rBDIDESn  [31:30] transfer direction (01 memory to peripheral, 10
//             peripheral to memory, 11 peripheral to peripheral),
//             [29:28] destination address as above, [27:0] address
//   rBDICNTn  [31:30] request source (01 IIS, 10 the channel's UART, 11 SIO),
//             [29:28] protocol (00 handshake, 01 single step, 10 whole
//             service, 11 demand), [27:26] transfer mode (01 unit, 10
//             block of four, 11 on the fly), [23:22] interrupt (00 none,
//             10 after each unit, 11 at terminal count), [21] auto-reload,
//             [20] enable, [19:0] count in bytes
//   rBDCSRCn, rBDCDESn, rBDCCNTn: current source, destination and count.
// A channel runs from the write of rBDICNTn with the enable bit; a
// whole-service channel (no request) moves its whole count once started
// with command 01.  At terminal count the channel raises INT_BDMAn (if
// asked) and stops, or reloads its initial values and goes on (auto-reload).
//
// Modelled as one behaviour only: handshake, single-step and demand
// protocols all move a unit while the request is held (the peripheral's
// request drops as the unit fills or empties its buffer); on-the-fly moves
// one item per request as unit mode does; the CPU is not held off the bus
// while a channel moves data.
//
// Left open by the manual, switchable (Bdma::Variant): whether the status
// reads 01 (running) from the enabling write on, or only once the first
// unit has been moved (until then 00, ready).  Firmware that waits "while
// the status reads 01" ends at once in the second reading if it looks
// before the peripheral's first request.
#pragma once

#include "sim/core/dma_port.h"
#include "sim/core/regblock.h"
#include "sim/core/signals.h"

namespace vb {

class Bdma : public RegisterBlock {
 public:
  static constexpr uint32_t kBase = 0x01f80000;
  static constexpr int kChannels = 2;
  // MCLK cycles a channel takes to move one item (a read and a write on the
  // peripheral bus).
  static constexpr unsigned kUnitCycles = 4;

  // Request sources, as rBDICNTn[31:30] codes them.
  enum Source { kSrcNone = 0, kSrcIis = 1, kSrcUart = 2, kSrcSio = 3 };

  struct Variant {
    bool running_on_enable = true;   // status 01 from the enabling write (else: from the first unit)
  };

  Bdma(Scheduler& s, RunLog& log, SystemBus& sysbus);

  // Interrupt request lines INT_BDMA0, INT_BDMA1.
  IrqLine irq[kChannels];

  // Offer a peripheral's request to channel ch as request source src.
  void connect(int ch, Source src, DmaRequest& req);
  void set_variant(const Variant& v) { variant_ = v; }
  const Variant& variant() const { return variant_; }

  // Whether channel ch is enabled and has not reached terminal count.
  bool running(int ch) const { return ch_[ch].running; }

  void reset() override;
  void state(Archive& a) override;

 private:
  struct Channel {
    int n = 0;
    bool running = false;     // enabled, count not yet reached
    bool paused = false;
    bool started = false;     // whole service: command 01 given
    uint32_t ste = 0;         // rBDCONn[5:4]
    uint32_t src = 0, dst = 0, cnt = 0;   // current source, destination, count
    DmaRequest* sources[4] = {};
    Event* unit = nullptr;
  };
  uint32_t reg(const Channel& c, uint32_t off) const { return get(0x20u * c.n + off); }
  void con_written(Channel& c, uint32_t v);
  void cnt_written(Channel& c, uint32_t v);
  void enable(Channel& c);
  void stop(Channel& c, uint32_t ste);
  bool whole_service(const Channel& c) const;
  bool requested(const Channel& c) const;   // the selected source requests
  bool can_move(const Channel& c) const;
  void schedule(Channel& c);
  void move_unit(Channel& c);
  bool check_setup(Channel& c);             // false (after a warning) when the set-up cannot run

  SystemBus& sysbus_;
  Variant variant_;
  Channel ch_[kChannels];
  Event unit0_, unit1_;
};

}  // namespace vb
