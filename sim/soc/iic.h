// The IIC controller (0x01d60000) as the bus master: START, the address
// byte, data bytes sent or received with their acknowledge, repeated START
// and STOP, the pending flag that holds SCL low after every byte until the
// CPU clears it, and the interrupt that comes with it (INT_IIC, one per
// byte).  The controller reaches the bus through PF0 (IICSCL) and PF1
// (IICSDA) in their IIC function; with the pins set otherwise the devices
// hear nothing and every byte ends unacknowledged.
//
// Timing in MCLK cycles: SCL = IICCLK / (rIICCON[3:0] + 1), IICCLK =
// MCLK / 16 (or / 512 with rIICCON[6]); a byte with its acknowledge takes
// 9 SCL periods, a START or a STOP one more.  The clock gate (rCLKCON bit
// 13) holds the controller where it is.
//
// Slave operation (the board addressed by another master) is not modelled:
// nothing else drives this bus.  The manual leaves open whether the
// controller puts the R/W bit of an address byte from its mode (master
// receive: 1) or sends rIICDS as written; AddressRw switches between them.
#pragma once

#include <cstdint>

#include "sim/core/iic_bus.h"
#include "sim/core/regblock.h"
#include "sim/core/signals.h"

namespace vb {

class ClockPower;
class Ports;

class Iic : public RegisterBlock {
 public:
  static constexpr uint32_t kBase = 0x01d60000;

  Iic(Scheduler& s, RunLog& log, ClockPower& clkpow, Ports& ports);

  IrqLine irq;    // INT_IIC
  IicBus bus;     // the devices on SCL/SDA

  enum class AddressRw {
    FromMode,     // bit 0 of the address byte follows the mode: 1 in master receive
    AsWritten,    // the address byte goes out as rIICDS holds it
  };
  void set_address_rw(AddressRw a) { address_rw_ = a; }
  AddressRw address_rw() const { return address_rw_; }

  // MCLK cycles of one SCL period with the current settings.
  uint64_t scl_cycles() const;
  bool pending() const { return pending_; }
  bool bus_busy() const { return busy_; }

  void reset() override;
  void state(Archive& a) override;

 private:
  enum class Phase { Idle, Shifting, Held, Stopping };
  void write_stat(uint32_t v);
  void write_con(uint32_t v);
  void begin_start();
  void resume();
  void byte_done();
  void stop_done();
  void arm(uint64_t cycles);
  void schedule();
  void on_event();
  bool pins_ok();
  uint32_t mode() const { return (get(0x04) >> 6) & 3; }

  ClockPower& clkpow_;
  Ports& ports_;
  AddressRw address_rw_ = AddressRw::FromMode;
  Phase phase_ = Phase::Idle;
  bool busy_ = false;
  bool pending_ = false;
  bool address_byte_ = false;    // the byte on the bus is an address
  bool receiving_ = false;       // the byte on the bus is one the master receives
  bool restart_ = false;         // a repeated START waits for the pending flag to clear
  bool stop_ = false;            // a STOP waits for the pending flag to clear
  bool start_after_stop_ = false;
  uint32_t status_ = 0;          // rIICSTAT bits 3-0
  uint64_t due_ = 0;             // MCLK cycle at which the bus action in progress ends
  uint64_t held_ = 0;            // cycles left of it while the clock is gated off
  bool gate_ = true;
  Event ev_;
};

}  // namespace vb
