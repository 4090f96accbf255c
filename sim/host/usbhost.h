// The virtual USB host: one full-speed root port with the board's USB
// device controller on the other end of the cable.  It plays the PC: it
// notices the device's pull-up, debounces the attach, resets the port and
// enumerates the device the way a PC does; it sends SOF every 1 ms frame
// and runs control and bulk transfers transaction by transaction in board
// time, with the USB 1.1 timing and retry rules; and it records every
// transaction (time, token, data, handshake).
//
// Transfers are queued and run one at a time; each ends with a callback.
// Tests and the command line use control(), bulk_out() and bulk_in().
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/core/clock.h"
#include "sim/core/usb_cable.h"

namespace vb {

// ---- requests and results ---------------------------------------------

struct UsbSetup {
  uint8_t bmRequestType = 0, bRequest = 0;
  uint16_t wValue = 0, wIndex = 0, wLength = 0;
  std::array<uint8_t, 8> bytes() const;
  static UsbSetup from(const uint8_t* b);
  static UsbSetup get_descriptor(uint8_t type, uint8_t index, uint16_t len);
};

// Standard request codes and descriptor types.
enum : uint8_t {
  kUsbGetStatus = 0, kUsbClearFeature = 1, kUsbSetFeature = 3, kUsbSetAddress = 5,
  kUsbGetDescriptor = 6, kUsbSetDescriptor = 7, kUsbGetConfiguration = 8,
  kUsbSetConfiguration = 9, kUsbGetInterface = 10, kUsbSetInterface = 11,
};
enum : uint8_t { kUsbDescDevice = 1, kUsbDescConfig = 2, kUsbDescString = 3 };

enum class UsbStatus {
  Ok,
  Stall,        // the function stalled the transfer
  NoAnswer,     // three transaction errors in a row (no handshake, babble)
  TimedOut,     // the function kept NAKing past the allowed time
  Aborted,      // the function went away, or the port was reset, meanwhile
};
const char* usb_status_name(UsbStatus s);

struct UsbResult {
  UsbStatus status = UsbStatus::Ok;
  std::vector<uint8_t> data;   // IN data (control read, bulk IN)
  size_t sent = 0;             // OUT bytes acknowledged
  Ps started = 0, finished = 0;
  bool ok() const { return status == UsbStatus::Ok; }
};

// One entry of the bus record.
struct UsbRecord {
  enum Kind { Setup, In, Out, Reset, ResetEnd, Attach, Detach, Resume };
  Ps time = 0;             // start of the transaction or event
  Kind kind = Setup;
  uint8_t addr = 0, ep = 0;
  int toggle = -1;         // DATA0/DATA1 of the data packet, -1 when none
  std::vector<uint8_t> data;
  UsbHandshake hs = UsbHandshake::None;
  bool lost = false;       // the function's handshake did not reach the host
  std::string str() const;
  static UsbRecord at(Ps t, Kind k) {
    UsbRecord r;
    r.time = t;
    r.kind = k;
    return r;
  }
};

// ---- the host ---------------------------------------------------------

class UsbHost {
 public:
  // Times and counts of the USB 1.1 standard (chapters 7 and 9).
  struct Timing {
    Ps attach_debounce = 100 * kPsPerMs;   // TATTDB: attach to first reset
    Ps reset = 10 * kPsPerMs;              // TDRST: reset signalling
    Ps reset_recovery = 10 * kPsPerMs;     // TRSTRCY: reset end to first request
    Ps set_address_recovery = 2 * kPsPerMs;  // TDSETADDR: after SET_ADDRESS
    Ps no_data_limit = 50 * kPsPerMs;      // a request without data stage completes within
    Ps data_packet_limit = 500 * kPsPerMs; // each data packet of a control transfer within
    Ps status_limit = 50 * kPsPerMs;       // the status stage after the last data packet within
    Ps bulk_limit = 5000 * kPsPerMs;       // a bulk transfer that keeps NAKing gives up after
    int transaction_tries = 3;             // errors in a row before a transaction fails
    int request_tries = 3;                 // attempts of one enumeration request
    int enumeration_tries = 3;             // port resets + enumerations before giving up
  };

  enum class State { Detached, Debouncing, Resetting, Default, Addressed, Configured, Failed };
  enum class Event { Attached, Detached, Reset, Addressed, Configured, EnumerationFailed };

  UsbHost(Scheduler& s, RunLog& log);
  ~UsbHost();

  // The function on the root port (nullptr: nothing plugged in).
  void plug(UsbFunction* f);

  Timing& timing() { return t_; }
  // Enumerate on every attach (the default).  Off: the host only debounces
  // and resets the port; requests are then the caller's.
  void set_auto_enumerate(bool on) { auto_enum_ = on; }
  // Address the enumeration gives the device (1-127).
  void set_assigned_address(uint8_t a) { assign_addr_ = a; }
  // Windows resets the port a second time after the first 64-byte device
  // descriptor request; so does this host unless told otherwise.
  void set_second_reset(bool on) { second_reset_ = on; }

  // Control packet size to use without enumeration (enumeration learns it
  // from the device descriptor); 64 until then.
  void set_ep0_max_packet(uint8_t n) { ep0_max_ = n; }

  // Line trouble, for tests: called with each SETUP or OUT transaction
  // that the function acknowledged; true makes the ACK get lost on its way
  // to the host, which then counts a transaction error and sends the same
  // packet again (same data toggle), as a host does.
  void set_handshake_loss(std::function<bool(const UsbRecord&)> lose) { lose_ = std::move(lose); }

  State state() const { return state_; }
  static const char* state_name(State s);
  uint8_t address() const { return addr_; }
  uint8_t configuration() const { return config_; }
  uint8_t ep0_max_packet() const { return ep0_max_; }
  const std::vector<uint8_t>& device_descriptor() const { return dev_desc_; }
  const std::vector<uint8_t>& config_descriptor() const { return cfg_desc_; }
  uint16_t frame() const { return frame_; }
  bool port_enabled() const { return port_enabled_; }

  // Transfers, run in order (enumeration's own requests first).  Control
  // transfers go to the current address, with data_out for a control write.
  using Done = std::function<void(const UsbResult&)>;
  void control(const UsbSetup& s, std::vector<uint8_t> data_out, Done done);
  void bulk_out(uint8_t ep, std::vector<uint8_t> data, Done done);
  void bulk_in(uint8_t ep, size_t len, Done done);
  // Drive a bus reset now (a transfer in progress ends as Aborted), then
  // enumerate again when auto-enumeration is on.
  void reset_port();
  bool busy() const;   // a transfer is running or queued
  // The port, the device as enumerated, frames and recovery times
  // (sim/core/state.h).  Transfers end in callbacks of whoever asked, so
  // a snapshot is refused while one is running or queued, or while the
  // host enumerates: saving throws StateError then.
  void state(Archive& a);

  const std::vector<UsbRecord>& record() const { return record_; }
  void clear_record() { record_.clear(); record_full_ = false; }
  // Bus entries kept (listeners still hear every one).
  static constexpr size_t kMaxRecord = 2000000;
  uint64_t sof_count() const { return sofs_; }

  // Listeners: state changes and every recorded bus entry.
  void on_event(std::function<void(Event)> fn) { event_fns_.push_back(std::move(fn)); }
  void on_record(std::function<void(const UsbRecord&)> fn) { record_fns_.push_back(std::move(fn)); }

  // Bus time of one packet exchange, in 12 Mbit/s bit times.
  static Ps bits(uint64_t n);
  static Ps duration(const UsbRecord& r);

 private:
  struct Transfer;
  enum class Kind { Control, BulkOut, BulkIn };

  void attach_changed();
  void debounced();
  void start_reset();
  void reset_done();
  void recovered();
  void set_state(State s);
  void emit(Event e);
  void add_record(UsbRecord r);
  void abort_all();

  void submit(std::unique_ptr<Transfer> t, bool internal);
  void kick();                       // start the next transfer if idle
  void step();                       // one transaction of the active transfer
  void next_frame_step();            // retry at the next frame
  void next_step_after(Ps duration); // continue after a transaction
  void finish(UsbStatus st);
  bool stage_late(Ps limit);
  void sof();

  // Enumeration
  void enum_start();
  void enum_request(int step);
  void enum_done(int step, const UsbResult& r);
  void enum_failed(const char* why);

  Scheduler& sched_;
  RunLog& log_;
  Timing t_;
  UsbFunction* fn_ = nullptr;

  State state_ = State::Detached;
  bool auto_enum_ = true, second_reset_ = true;
  uint8_t assign_addr_ = 1;
  uint8_t addr_ = 0, config_ = 0, ep0_max_ = 64;
  std::array<int, 16> out_toggle_{}, in_toggle_{};
  std::array<uint16_t, 16> out_max_{}, in_max_{};
  std::vector<uint8_t> dev_desc_, cfg_desc_;
  bool port_enabled_ = false;
  uint16_t frame_ = 0;
  Ps frame_start_ = 0;
  uint64_t sofs_ = 0;
  Ps quiet_until_ = 0;               // no request before this (recovery times)
  Ps xact_end_ = 0;                  // end of the last transaction on the bus

  int enum_attempt_ = 0, enum_step_ = 0, enum_tries_ = 0;
  bool enumerating_ = false;
  bool second_reset_pending_ = false;

  std::deque<std::unique_ptr<Transfer>> internal_, user_;
  std::unique_ptr<Transfer> active_;
  bool wait_frame_ = false;

  std::unique_ptr<vb::Event> debounce_ev_, reset_ev_, recover_ev_, sof_ev_, step_ev_, ack_ev_;
  uint8_t ack_addr_ = 0, ack_ep_ = 0;   // the IN packet ack_ev_ acknowledges

  std::function<bool(const UsbRecord&)> lose_;
  std::vector<UsbRecord> record_;
  bool record_full_ = false;
  std::vector<std::function<void(Event)>> event_fns_;
  std::vector<std::function<void(const UsbRecord&)>> record_fns_;
};

}  // namespace vb
