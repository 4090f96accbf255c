// Philips PDIUSBD12 USB device controller on the board's external bus
// (bank 1: data at 0x2000000, A0 = 0; command at 0x2000001, A0 = 1), and on
// the USB cable to the virtual host.
//
// Microcontroller side: a command byte written with A0 = 1 selects a
// command; its data phase follows as byte writes with A0 = 0 or byte reads
// at either address (the chip drives its next output byte whatever A0 is).
// USB side: the host's SETUP/OUT/IN transactions against six endpoint
// buffers: control OUT/IN 16 bytes, endpoint 1 OUT/IN 16 bytes, endpoint 2
// OUT/IN 64 bytes each double-buffered.
//
// Behaviour the chip's data sheet leaves open.  Four points have more than
// one plausible reading and firmware may depend on which one the chip
// follows; each is a field of Pdiusbd12::Variant (below), with the reading
// taken as the most likely one as its default:
// - Double-buffered OUT (endpoint 2): when Clear Buffer frees one buffer
//   while the other holds a packet, does that packet raise the endpoint's
//   interrupt flag again?  The data sheet says only "if both buffers are
//   full, do the sequence twice", which puts the second read on the
//   firmware, and its last-transaction status has a bit for "a second
//   event before the status was read": several packets share one flag.
//   Likely: no (clear_buffer_raises_int = false).
// - Set Address/Enable: does a new address act at once, or only after the
//   status stage of the control transfer in progress (the SET_ADDRESS
//   request's own status packet, which USB requires at the old address)?
//   The data sheet gives the byte's layout only.  Likely: after the status
//   stage (address_after_status = true), since a chip that switched at
//   once would lose the status stage of every firmware that issues the
//   command from its SET_ADDRESS handler.  In this reading a new address
//   written after a SETUP waits until the next packet on control IN has
//   gone to the host; written with no control IN due (the status stage
//   already over), it acts at once.  (A chip that held it for some later
//   IN even then is not offered: with it and the "at once" reading no
//   order of the firmware's commands would work on both.)
// - After power-on and after a bus reset: is the function enabled at
//   address 0, or disabled until the firmware issues Set Address/Enable?
//   USB requires a reset device to answer at address 0 and the chip
//   handles the reset itself.  Likely: enabled (enabled_after_reset).
// - A SETUP while the control OUT buffer still holds a packet (a status
//   packet the firmware has not cleared): does it replace the packet, or
//   is it not taken (no handshake)?  USB requires a function to take every
//   SETUP; the data sheet says a SETUP flushes control IN and locks both
//   control buffers.  Likely: it replaces it (setup_overwrites).
// Settled one way only:
// - A bus reset also disables endpoints 1 and 2, empties every buffer,
//   releases every stall and resets the data toggles.  SoftConnect is off
//   at power-on.
// - The enable bit of Set Address/Enable acts at once.
// - Codes 40h-45h: the command byte itself clears the endpoint's interrupt
//   flag and latches its last-transaction status (Read Last Transaction
//   Status, whether or not the status byte is then read); a data byte
//   written next makes it Set Endpoint Status instead.  Every Set Endpoint
//   Status write resets that endpoint's data toggle to DATA0.
// - The interrupt flags of endpoint indices 4 and 5 are reported only while
//   bits 6 and 7 of the DMA register enable them (0 at power-on).
// - Interrupt mode (Set Mode bit 3) on: NAK, STALL and errors also raise
//   the endpoint's interrupt flag; off: only successful transactions.
// - Bus-reset and suspend-change flags clear when the first interrupt byte
//   is read.  Suspend: 3 ms without bus activity while attached.
// Not modelled: DMA transfers (the DMA register is kept, DMA is never
// started), isochronous endpoint configurations, CLKOUT and LazyClock, the
// GoodLink LED, parallel-bus timing (any access rate is accepted).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "sim/core/usb_cable.h"
#include "sim/core/bus.h"
#include "sim/core/clock.h"

namespace vb {

class Pdiusbd12 : public Device, public UsbFunction {
 public:
  static constexpr uint32_t kBase = 0x02000000;
  static constexpr uint8_t kChipId[2] = {0x12, 0x10};

  // Interrupt register, first byte.
  static constexpr uint16_t kIntBusReset = 0x40, kIntSuspend = 0x80;
  // Second byte (as bit 8 here).
  static constexpr uint16_t kIntDmaEot = 0x100;

  // The reading of each open point (see the top of this file).
  struct Variant {
    bool clear_buffer_raises_int = false;
    bool address_after_status = true;
    bool enabled_after_reset = true;
    bool setup_overwrites = true;

    // The likely chip (the defaults), and the one that reads every point
    // the way that asks the most of the firmware.
    static Variant likely() { return {}; }
    static Variant strict() { return {false, false, false, false}; }
    // All sixteen combinations.
    static std::vector<Variant> all();
    // "no-reraise,address-after-status,enabled-after-reset,setup-overwrites"
    std::string name() const;
    // A comma-separated list of "likely", "strict" and the keywords of
    // name() or their opposites ("reraise", "address-at-once",
    // "disabled-after-reset", "setup-refused"), applied left to right
    // starting from the likely chip.  False (v unchanged) on a bad list.
    static bool parse(const std::string& list, Variant& v);
    bool operator==(const Variant& o) const {
      return clear_buffer_raises_int == o.clear_buffer_raises_int &&
             address_after_status == o.address_after_status &&
             enabled_after_reset == o.enabled_after_reset && setup_overwrites == o.setup_overwrites;
    }
  };

  Pdiusbd12(Scheduler& s, RunLog& log);

  // Chooses the chip variant.  It takes effect with a power-on reset,
  // which this does: set it before the board boots.
  void set_variant(const Variant& v);
  const Variant& variant() const { return variant_; }

  // ---- microcontroller bus ------------------------------------------------
  std::string name() const override { return "PDIUSBD12"; }
  bool read(uint32_t off, unsigned size, uint32_t& val) override;
  bool write(uint32_t off, unsigned size, uint32_t val) override;
  bool peek(uint32_t off, unsigned size, uint32_t& val) override;
  std::string reg_name(uint32_t off) const override;
  // Power-on reset of the chip.
  void reset() override;
  // Polling: the Read Interrupt Register command (F4h with A0 = 1) and the
  // two reads of its answer act only on the command decoder and answer from
  // the interrupt flags; they repeat while there is no flag for the reads to
  // clear.  Not while the access trace is on (it records every access).
  bool access_repeatable(uint32_t off, unsigned size, bool write, uint32_t value) const override;
  uint64_t poll_state() const override;
  // The data width the memory controller gives the bank (8, 16 or 32),
  // told by the board when rBWSCON changes.  Other than 8, the chip's
  // single data byte lane does not match the bus; such accesses are
  // reported.
  void set_bank_width(unsigned bits) { bank_width_ = bits; }

  // A board without the chip (or with it dead): nothing answers on the
  // bus, which then floats.
  void set_fitted(bool on) { fitted_ = on; }
  bool fitted() const { return fitted_; }

  // INT_N: true while the (enabled) interrupt register is not zero; the
  // pin is low then.  on_int is called on every change.
  bool int_asserted() const { return reported_int() != 0; }
  std::function<void(bool)> on_int;

  // ---- USB cable ------------------------------------------------------------
  bool attached() const override { return (mode_cfg_ & kSoftConnect) != 0; }
  void bus_reset(bool active) override;
  void sof(uint16_t frame) override;
  UsbHandshake setup(uint8_t addr, uint8_t ep, const uint8_t* data) override;
  UsbHandshake out(uint8_t addr, uint8_t ep, int toggle, const uint8_t* data, size_t n) override;
  UsbHandshake in(uint8_t addr, uint8_t ep, size_t max, int& toggle, std::vector<uint8_t>& data) override;
  void in_acked(uint8_t addr, uint8_t ep) override;

  // ---- state for tests ----------------------------------------------------
  uint8_t address() const { return addr_; }
  bool function_enabled() const { return func_enabled_; }
  bool endpoints_enabled() const { return ep_enabled_; }
  bool stalled(int index) const { return ep_[index].stalled; }
  bool locked(int index) const { return ep_[index].locked; }
  size_t queued(int index) const { return ep_[index].q.size(); }
  uint8_t mode_config() const { return mode_cfg_; }
  uint8_t mode_clock() const { return mode_clk_; }
  uint8_t dma() const { return dma_; }
  uint16_t interrupts() const { return int_; }   // raw flags, before the DMA-register enables
  bool suspended() const { return suspended_; }

  // Access trace (off by default: firmware polls the chip all the time).
  struct Access { Ps time; bool write; bool cmd; uint8_t value; };
  void set_trace(bool on) { trace_on_ = on; }
  const std::vector<Access>& trace() const { return trace_; }
  void clear_trace() { trace_.clear(); }
  static std::string describe(const std::vector<Access>& t);  // "C>F4 D<12 ..."

  // Its state for a snapshot (sim/core/state.h).
  void state(Archive& a);

 private:
  static constexpr uint8_t kSoftConnect = 0x10, kAllInt = 0x08;
  unsigned bank_width_ = 8;

  struct Packet {
    std::array<uint8_t, 2 + 64> raw{};   // reserved byte, length, data
    bool setup = false;
    bool data1 = false;      // received as DATA1
    uint8_t len() const { return raw[1]; }
  };
  struct Endpoint {
    unsigned size = 16, nbuf = 1;
    bool in = false;
    std::deque<Packet> q;    // OUT: received, oldest first; IN: validated
    Packet fill;             // IN: the buffer the microcontroller writes next
    bool stalled = false, locked = false;
    int toggle = 0;          // OUT: expected next; IN: next to send
    uint8_t status = 0;      // last transaction status
    bool unread = false;     // status not read yet (for bit 7)
  };

  enum class Phase { None, Dir, Read, Write };

  uint8_t bus_read(bool cmd_addr);
  void bus_write(bool cmd_addr, uint8_t v);
  void command(uint8_t c);
  uint8_t data_read();
  void data_write(uint8_t v);
  void record(bool write, bool cmd, uint8_t v);

  Endpoint* usb_ep(uint8_t addr, uint8_t ep, bool in);
  bool answers(uint8_t addr) const;
  void event(int index, uint8_t status, bool success);
  void set_int(uint16_t bits);
  void clear_int(uint16_t bits);
  uint16_t reported_int() const;
  void int_changed(uint16_t before);
  void activity();
  void usb_state_reset();
  Packet& cpu_buffer(Endpoint& e);
  void warn_once(const std::string& key, const std::string& msg);
  void note(const std::string& msg);

  Scheduler& sched_;
  RunLog& log_;
  Variant variant_;
  std::array<Endpoint, 6> ep_;

  // command decoder
  uint8_t cmd_ = 0;
  Phase phase_ = Phase::None;
  int count_ = 0;                 // data bytes done in this command
  uint8_t latched_ = 0;           // status latched by 40h-45h
  int sel_ = 0;                   // selected endpoint index
  unsigned ptr_ = 0;              // buffer pointer of the selected endpoint

  // registers
  uint8_t addr_ = 0, new_addr_ = 0;
  bool addr_pending_ = false;
  bool ctl_in_due_ = false;       // a SETUP came, no control IN has gone since
  bool func_enabled_ = true, ep_enabled_ = false;
  uint8_t mode_cfg_ = 0, mode_clk_ = 11;
  uint8_t dma_ = 0;
  uint16_t int_ = 0;
  uint16_t frame_ = 0;
  bool in_reset_ = false, suspended_ = false;
  Event suspend_ev_;

  bool fitted_ = true;
  bool trace_on_ = false;
  std::vector<Access> trace_;
  std::set<std::string> warned_;
};

}  // namespace vb
