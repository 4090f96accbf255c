// USB/IP export of the board's USB device: a server of the Linux kernel's
// USB/IP protocol (Documentation/usb/usbip_protocol.rst, version 1.1.1) on
// a loopback TCP port, so that a USB/IP client (Debian's usbip tools, or a
// program speaking the protocol itself) can list the device and import it.
//
// The server sits on top of the virtual USB host, as usbip-host sits on a
// PC's USB stack: the host (sim/host/usbhost.h) owns the root port, resets
// the device after attach, gives it its address and configures it; the
// server exports the device once it is configured.  An importing client
// enumerates it again through its own requests, except SET_ADDRESS, which
// the client never sends (the address is the host's); one that arrives is
// answered here without reaching the device.
//
// URBs become transfers of the virtual host, run one at a time in the
// order received, in board time: control transfers on endpoint 0, bulk
// (and interrupt) transfers on the endpoints of the configuration
// descriptor, with the host's timing, toggles and NAK retries.  While a
// client has the device imported, board time keeps pace with the wall
// clock, so the client's time-outs mean what they say.
//
// A malformed or truncated client message (bad version or command, wrong
// device id, an endpoint the device does not have, a length beyond
// kMaxTransfer, an isochronous URB, the connection closing mid-message)
// closes that connection with a warning in the run log; the board runs on.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/core/clock.h"
#include "sim/host/usbhost.h"

namespace vb {

class UsbIpServer {
 public:
  static constexpr uint16_t kDefaultPort = 3240;
  static constexpr uint16_t kVersion = 0x0111;
  // The largest transfer buffer a URB may carry.
  static constexpr uint32_t kMaxTransfer = 1u << 20;
  // What one connection may have waiting behind the URB that runs: URBs,
  // and bytes of their OUT data.  A URB beyond either is answered at once
  // with -ENOMEM (as a host controller that has no room for it: the
  // kernel's usb_submit_urb), its data dropped.  While replies wait for
  // the client to read them (more than kMaxUnsent bytes), nothing more is
  // read from it.
  static constexpr size_t kMaxQueued = 32;
  static constexpr size_t kMaxQueuedBytes = 4u << 20;
  static constexpr size_t kMaxUnsent = 2 * kMaxTransfer;
  // Sockets are looked at every this much board time.
  static constexpr Ps kPollPeriod = kPsPerMs;
  // Where the device sits on the server's (virtual) bus.
  static constexpr uint32_t kBusNum = 1;
  static constexpr const char* kBusId = "1-1";

  UsbIpServer(Scheduler& s, RunLog& log, UsbHost& host);
  ~UsbIpServer();
  UsbIpServer(const UsbIpServer&) = delete;
  UsbIpServer& operator=(const UsbIpServer&) = delete;

  // Listen on a loopback address ("127.0.0.1", "localhost", any 127.x.y.z)
  // and port (0: any free port).  Throws std::runtime_error saying why.
  void listen(const std::string& addr, uint16_t port);
  uint16_t port() const { return port_; }
  const std::string& address() const { return addr_; }

  // Board time keeps pace with the wall clock while a client has the
  // device imported (on by default).
  void set_pace(bool on) { pace_ = on; }
  bool attached() const { return imported_ >= 0; }
  // The device is there to be listed and imported: the host has
  // enumerated (and configured) it since its last reset.
  bool exported() const;

  // Told of connections, imports and their ends (for the person at vboard).
  std::function<void(const std::string&)> on_note;

  // Counters for tests.
  uint64_t urbs_submitted() const { return urbs_; }
  uint64_t connections_closed_bad() const { return bad_closes_; }
  uint64_t urbs_refused() const { return refused_; }
  size_t urbs_queued() const { return queue_.size(); }

 private:
  struct Urb {
    uint32_t seqnum = 0;
    int conn = 0;
    bool in = false;
    uint8_t ep = 0;
    uint32_t flags = 0, length = 0;
    uint8_t setup[8]{};
    std::vector<uint8_t> data;   // OUT data
    bool unlinked = false;
  };
  struct Conn;

  void poll();
  void accept_new();
  void service(Conn& c);
  // Parse what the connection has received; false: close it.
  bool parse(Conn& c);
  bool parse_op(Conn& c);
  bool parse_urb(Conn& c);
  bool bad(Conn& c, const std::string& why);
  void send(Conn& c, const std::vector<uint8_t>& bytes);
  void flush(Conn& c);
  void close(int id, const std::string& why);
  void devlist(Conn& c);
  void import(Conn& c, const std::string& busid);
  void device_record(std::vector<uint8_t>& out) const;
  bool endpoint_exists(uint8_t ep, bool in) const;
  uint16_t endpoint_max(uint8_t ep, bool in) const;
  uint32_t devid() const;

  void submit(Urb u);
  void next_urb();
  void urb_done(const Urb& u, int status, const std::vector<uint8_t>& in, size_t actual);
  void ret_submit(Conn& c, uint32_t seqnum, int status, const std::vector<uint8_t>& in, size_t actual);
  void pace();

  Scheduler& sched_;
  RunLog& log_;
  UsbHost& host_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::string addr_;
  std::unique_ptr<Event> poll_ev_;
  std::map<int, std::unique_ptr<Conn>> conns_;
  int next_id_ = 1;
  int imported_ = -1;   // the connection that has the device, or -1
  bool enumerated_ = false;
  std::deque<Urb> queue_;
  bool busy_ = false;   // a URB is running on the host
  Urb active_;
  bool pace_ = true;
  std::chrono::steady_clock::time_point wall0_;
  Ps board0_ = 0;
  uint64_t urbs_ = 0, bad_closes_ = 0, refused_ = 0;
  // Held by the server only: the host's callbacks see it expire when the
  // server is gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace vb
