/*
 * Serves a virtual USB device to USB/IP clients, driven by a scheduler event that polls
 * non-blocking sockets and re-arms itself. Received bytes gather per connection until a whole
 * message is there; list and import requests are answered on the spot, while URBs go through one
 * shared queue and run on the virtual host one at a time. The host's callbacks send each result
 * and start the next URB. Connections are known by id, because sending or closing can destroy the
 * connection object: code that goes on after either must look the id up again.
 */
#include "sim/host/usbip.h"
#include "sim/host/listen.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace vb {

namespace {

// Protocol codes.
constexpr uint16_t kOpReqDevlist = 0x8005, kOpRepDevlist = 0x0005;
constexpr uint16_t kOpReqImport = 0x8003, kOpRepImport = 0x0003;
constexpr uint32_t kCmdSubmit = 1, kCmdUnlink = 2, kRetSubmit = 3, kRetUnlink = 4;
constexpr size_t kOpHeader = 8, kBusIdSize = 32, kPathSize = 256, kUrbHeader = 48;
constexpr uint32_t kUsbSpeedFull = 2;
constexpr uint32_t kUrbZeroPacket = 0x0040;
constexpr uint32_t kNotIso = 0xffffffffu;

// URB status values, as the client's kernel reads them (negative errno).
constexpr int kStatusOk = 0;
// The numbers come from this machine's errno values, and a status outside the listed cases is
// reported as -EIO.
int status_of(UsbStatus s) {
  switch (s) {
    case UsbStatus::Ok: return kStatusOk;
    case UsbStatus::Stall: return -EPIPE;
    case UsbStatus::NoAnswer: return -EPROTO;
    case UsbStatus::TimedOut: return -ETIMEDOUT;
    case UsbStatus::Aborted: return -ESHUTDOWN;
  }
  return -EIO;
}

// The bytes are widened to unsigned before the shift, since a first byte of 0x80 or more shifted
// by 24 would overflow an int. Bytes 00 01 00 05 give 0x00010005.
uint32_t be32(const uint8_t* p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }
uint16_t be16(const uint8_t* p) { return (uint16_t)(p[0] << 8 | p[1]); }
void put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v.push_back((uint8_t)(x >> s));
}
void put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back((uint8_t)(x >> 8));
  v.push_back((uint8_t)x);
}
// Writes exactly `field` bytes: the text is cut to field - 1, so at least one zero ends it. "1-1"
// in a 32-byte field is 3 characters and 29 zeros. `field` must be at least 1.
void put_str(std::vector<uint8_t>& v, const std::string& s, size_t field) {
  size_t n = std::min(s.size(), field - 1);
  v.insert(v.end(), s.begin(), s.begin() + n);
  v.insert(v.end(), field - n, 0);
}

std::string hex32(uint32_t v) {
  char b[16];
  snprintf(b, sizeof b, "0x%08x", v);
  return b;
}

}  // namespace

// Owned by conns_. The descriptor is not closed by this struct but by close() or the server's
// destructor, so an entry must not simply be erased from the map.
struct UsbIpServer::Conn {
  int id = 0;
  int fd = -1;
  std::string peer;
  bool urb_mode = false;          // after a successful import
  bool close_after_send = false;  // a reply that ends the connection
  // Bytes received but not yet parsed, and reply bytes the socket has not yet taken.
  std::vector<uint8_t> in, out;
};

UsbIpServer::UsbIpServer(Scheduler& s, RunLog& log, UsbHost& host) : sched_(s), log_(log), host_(host) {
  // The event is only created here; nothing is polled until listen() arms it.
  poll_ev_ = std::make_unique<Event>(s, "USB/IP poll", [this] { poll(); });
  poll_ev_->set_host_poll();
  host_.on_event([this, alive = std::weak_ptr<int>(alive_)](UsbHost::Event e) {
    if (alive.expired()) return;   // the host outlives its listeners
    if (e == UsbHost::Event::Configured) enumerated_ = true;
    // The device went away (or was reset by its host): an importing
    // client loses it, as when a real exported device is unplugged.
    if (e == UsbHost::Event::Detached || e == UsbHost::Event::Reset) {
      // Cleared before the close, so exported() already says no when on_note hears that the client
      // lost the device.
      enumerated_ = false;
      if (imported_ >= 0) close(imported_, "the device was detached or reset");
    }
  });
}

// Closes the descriptors directly rather than through close(), so no log entry is written and
// on_note is not called while the server is being destroyed.
UsbIpServer::~UsbIpServer() {
  for (auto& kv : conns_) ::close(kv.second->fd);
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

void UsbIpServer::listen(const std::string& addr_in, uint16_t port) {
  // inet_pton takes numeric addresses only, so the one accepted name is translated first.
  std::string addr = addr_in == "localhost" ? "127.0.0.1" : addr_in;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (inet_pton(AF_INET, addr.c_str(), &sa.sin_addr) != 1)
    throw std::runtime_error("USB/IP: \"" + addr_in + "\" is not an IPv4 address");
  if ((ntohl(sa.sin_addr.s_addr) >> 24) != 127)
    throw std::runtime_error("USB/IP: " + addr_in + " is not a loopback address (127.x.y.z); the device is served on this machine only");
  listen_fd_ = listen_tcp("USB/IP", port, &port_, true, ntohl(sa.sin_addr.s_addr), 8);
  addr_ = addr;
  poll_ev_->arm_in(kPollPeriod);
}

bool UsbIpServer::exported() const {
  // Once the host has enumerated it; a client may then leave it
  // unconfigured (SET_CONFIGURATION 0) for the next one to configure.
  UsbHost::State st = host_.state();
  // The size checks are what let device_record() and devlist() index the descriptors directly, up
  // to d[17] and cfg[4].
  return enumerated_ && (st == UsbHost::State::Configured || st == UsbHost::State::Addressed) &&
         host_.device_descriptor().size() == 18 && host_.config_descriptor().size() >= 9;
}

// Bus number in the upper half, device address in the lower: address 5 on bus 1 gives 0x00010005.
// parse_urb() demands this value in every submitted URB.
uint32_t UsbIpServer::devid() const { return kBusNum << 16 | host_.address(); }

// ---- sockets ---------------------------------------------------------------

void UsbIpServer::poll() {
  accept_new();
  // The ids are copied first because service() can close connections and erase them from conns_,
  // which would invalidate an iterator held across the call.
  std::vector<int> ids;
  for (auto& kv : conns_) ids.push_back(kv.first);
  for (int id : ids) {
    auto it = conns_.find(id);
    if (it != conns_.end()) service(*it->second);
  }
  pace();
  poll_ev_->arm_in(kPollPeriod);
}

// Sleeps when board time is ahead of the wall clock, both counted from the import. If the board
// has run 3 ms and the wall clock 1 ms, it sleeps about 2 ms; a board that lags is not delayed.
// The division by 1000 turns picoseconds into nanoseconds.
void UsbIpServer::pace() {
  if (!pace_ || imported_ < 0) return;
  auto due = wall0_ + std::chrono::nanoseconds((sched_.now() - board0_) / 1000);
  if (due > std::chrono::steady_clock::now()) std::this_thread::sleep_until(due);
}

void UsbIpServer::accept_new() {
  // Takes all waiting connections and stops at the first accept4 failure, an empty backlog
  // included. This needs a non-blocking listening socket, or the board would halt here.
  for (;;) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    int fd = accept4(listen_fd_, (sockaddr*)&sa, &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    int one = 1;
    // Replies are often small, and without this TCP could hold one back while waiting for an
    // earlier one to be acknowledged.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto c = std::make_unique<Conn>();
    // Ids count up, unlike descriptors, which the system reuses. A URB still running for a closed
    // connection therefore cannot be answered to a newer one.
    c->id = next_id_++;
    c->fd = fd;
    char ip[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &sa.sin_addr, ip, sizeof ip);
    c->peer = std::string(ip) + ":" + std::to_string(ntohs(sa.sin_port));
    log_.note(sched_.now(), "USB/IP: connection from " + c->peer);
    conns_[c->id] = std::move(c);
  }
}

void UsbIpServer::service(Conn& c) {
  int id = c.id;
  flush(c);
  // flush() may have closed the connection on a send error or after its last reply, and then c no
  // longer exists.
  if (!conns_.count(id)) return;
  if (c.out.size() > kMaxUnsent) return;   // the client reads its replies first
  uint8_t buf[16384];
  for (;;) {
    ssize_t n = recv(c.fd, buf, sizeof buf, 0);
    if (n > 0) {
      c.in.insert(c.in.end(), buf, buf + n);
      // The largest valid message is a 48-byte header with 1048576 bytes of data, 1048624 in all.
      // The limit of 1048672 lies above that, so stopping here leaves parse() at least one message
      // it can finish or reject.
      if (c.in.size() > kMaxTransfer + 2 * kUrbHeader) break;   // parse what is there first
      continue;
    }
    if (n == 0) {
      // The client closed its end: whatever it left unfinished is a
      // truncated message.
      if (!parse(c)) return;
      // parse() has taken every whole message, so what remains is the start of one, such as 20
      // bytes of a 48-byte URB header.
      if (!c.in.empty()) {
        bad(c, "truncated message (" + std::to_string(c.in.size()) + " bytes, then the connection closed)");
        return;
      }
      close(id, "closed by the client");
      return;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    close(id, std::string("receive error: ") + strerror(errno));
    return;
  }
  // c may be gone once this returns, so nothing may use it afterwards.
  parse(c);
}

// New bytes go behind those still unsent, which keeps replies in order. The flush can close the
// connection and destroy c, so callers must not touch c afterwards without checking its id.
void UsbIpServer::send(Conn& c, const std::vector<uint8_t>& bytes) {
  c.out.insert(c.out.end(), bytes.begin(), bytes.end());
  flush(c);
}

void UsbIpServer::flush(Conn& c) {
  while (!c.out.empty()) {
    ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
    if (n > 0) {
      c.out.erase(c.out.begin(), c.out.begin() + n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The socket's buffer is full: the rest stays in c.out until the next send() or the next poll.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    close(c.id, std::string("send error: ") + strerror(errno));
    return;
  }
  if (c.close_after_send) close(c.id, "reply sent");
}

void UsbIpServer::close(int id, const std::string& why) {
  auto it = conns_.find(id);
  if (it == conns_.end()) return;
  // Taken out of the map before anything else, so a repeated close of the same id does nothing and
  // on_note sees the connection as gone. The object itself lives until the end of this function;
  // references held by callers dangle after that.
  std::unique_ptr<Conn> c = std::move(it->second);
  conns_.erase(it);
  // Best effort: what is still to be sent goes out before the close.
  if (!c->out.empty()) (void)::send(c->fd, c->out.data(), c->out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::close(c->fd);
  log_.note(sched_.now(), "USB/IP: connection from " + c->peer + " closed: " + why);
  // Queued URBs of this client are dropped without an answer. One already on the bus is left to
  // finish, with busy_ still set, and urb_done() discards its result because the id is no longer
  // found.
  if (imported_ == id) {
    imported_ = -1;
    for (auto q = queue_.begin(); q != queue_.end();)
      q = q->conn == id ? queue_.erase(q) : q + 1;
    if (on_note) on_note("USB/IP: client " + c->peer + " released the device (" + why + ")");
  }
}

// Returns false in all cases so that a parser can write `return bad(...)`. The connection is
// already destroyed by then.
bool UsbIpServer::bad(Conn& c, const std::string& why) {
  bad_closes_++;
  log_.warn(sched_.now(), "USB/IP: " + c.peer + ": " + why + "; connection closed");
  close(c.id, why);
  return false;
}

// ---- messages ------------------------------------------------------------------

bool UsbIpServer::parse(Conn& c) {
  // Kept as a copy because the parsers may destroy c. A false return from this function means that
  // the connection is already gone.
  int id = c.id;
  for (;;) {
    if (!conns_.count(id)) return false;
    if (c.close_after_send) {
      // Nothing more is read on a connection whose last reply is out.
      c.in.clear();
      return true;
    }
    // A parser that handles a message removes its bytes, so an unchanged size means the message is
    // incomplete. A new parser must keep to this, or the loop would stop early.
    size_t before = c.in.size();
    bool ok = c.urb_mode ? parse_urb(c) : parse_op(c);
    if (!ok) return false;
    if (!conns_.count(id)) return false;
    if (c.in.size() == before) return true;   // needs more bytes
  }
}

bool UsbIpServer::parse_op(Conn& c) {
  // Waits for the common header first: version in bytes 0-1, code in bytes 2-3. A wrong version or
  // code is thus rejected without waiting for more.
  if (c.in.size() < kOpHeader) return true;
  uint16_t version = be16(&c.in[0]), code = be16(&c.in[2]);
  if (version != kVersion) return bad(c, "unsupported protocol version " + hex32(version));
  if (code == kOpReqDevlist) {
    c.in.erase(c.in.begin(), c.in.begin() + kOpHeader);
    devlist(c);
    return true;
  }
  if (code == kOpReqImport) {
    if (c.in.size() < kOpHeader + kBusIdSize) return true;
    const char* b = (const char*)&c.in[kOpHeader];
    // The field need not contain a zero, so the search stops at 32 bytes. The text is copied
    // before the erase below, which invalidates b.
    std::string busid(b, strnlen(b, kBusIdSize));
    c.in.erase(c.in.begin(), c.in.begin() + kOpHeader + kBusIdSize);
    import(c, busid);
    return true;
  }
  return bad(c, "unknown operation code " + hex32(code));
}

// Appends 312 bytes and relies on exported() having been checked. The descriptors are
// little-endian and the protocol big-endian, so each 16-bit field is reassembled first: bytes 34
// 12 become 0x1234 and go out as 12 34.
void UsbIpServer::device_record(std::vector<uint8_t>& v) const {
  const std::vector<uint8_t>& d = host_.device_descriptor();
  const std::vector<uint8_t>& cfg = host_.config_descriptor();
  put_str(v, std::string("/vboard/usb1/") + kBusId, kPathSize);
  put_str(v, kBusId, kBusIdSize);
  put32(v, kBusNum);
  put32(v, host_.address());
  put32(v, kUsbSpeedFull);
  put16(v, (uint16_t)(d[8] | d[9] << 8));     // idVendor
  put16(v, (uint16_t)(d[10] | d[11] << 8));   // idProduct
  put16(v, (uint16_t)(d[12] | d[13] << 8));   // bcdDevice
  v.push_back(d[4]);                          // bDeviceClass
  v.push_back(d[5]);                          // bDeviceSubClass
  v.push_back(d[6]);                          // bDeviceProtocol
  v.push_back(host_.configuration());         // bConfigurationValue
  v.push_back(d[17]);                         // bNumConfigurations
  v.push_back(cfg[4]);                        // bNumInterfaces
}

void UsbIpServer::devlist(Conn& c) {
  std::vector<uint8_t> v;
  put16(v, kVersion);
  put16(v, kOpRepDevlist);
  put32(v, 0);
  // An unavailable device gives a valid list of zero entries rather than an error. A device that a
  // client has imported is still listed.
  if (!exported()) {
    put32(v, 0);
  } else {
    put32(v, 1);
    device_record(v);
    // Each interface (first alternate setting): class, subclass, protocol, pad.
    const std::vector<uint8_t>& cfg = host_.config_descriptor();
    int listed = 0;
    // Stops when fewer than 9 bytes are left, too few for an interface descriptor, and at a length
    // below 2, which could otherwise loop forever on zero.
    for (size_t i = 0; i + 8 < cfg.size() && cfg[i] >= 2 && listed < cfg[4]; i += cfg[i]) {
      if (cfg[i + 1] == 4 && cfg[i] >= 9 && cfg[i + 3] == 0) {
        v.push_back(cfg[i + 5]);
        v.push_back(cfg[i + 6]);
        v.push_back(cfg[i + 7]);
        v.push_back(0);
        listed++;
      }
    }
    // The record has already promised cfg[4] interfaces, so missing ones are filled with zeros.
    // With 2 promised and 1 found, 4 zero bytes are added.
    for (; listed < cfg[4]; listed++) v.insert(v.end(), 4, 0);
  }
  // Must be set before send(), whose flush closes the connection as soon as the reply is out.
  c.close_after_send = true;
  log_.note(sched_.now(), "USB/IP: " + c.peer + " asked for the device list");
  send(c, v);
}

void UsbIpServer::import(Conn& c, const std::string& busid) {
  std::vector<uint8_t> v;
  put16(v, kVersion);
  put16(v, kOpRepImport);
  const char* refused = nullptr;
  if (busid != kBusId) refused = "no such device";
  else if (!exported()) refused = "the device is not ready (not configured by the board's USB host)";
  else if (imported_ >= 0) refused = "the device is imported by another client";
  if (refused) {
    // A refusal is the 8-byte header alone, with a nonzero status and no device record.
    put32(v, 1);
    c.close_after_send = true;
    log_.note(sched_.now(), "USB/IP: " + c.peer + ": import of \"" + busid + "\" refused: " + refused);
    send(c, v);
    return;
  }
  put32(v, 0);
  device_record(v);
  // The state changes before the reply is sent: if sending fails, close() finds imported_ equal to
  // this id and releases the device. Bytes that follow the import request are parsed as URBs from
  // here on.
  c.urb_mode = true;
  imported_ = c.id;
  wall0_ = std::chrono::steady_clock::now();
  board0_ = sched_.now();
  log_.note(sched_.now(), "USB/IP: " + c.peer + " imported device " + busid);
  if (on_note) on_note("USB/IP: client " + c.peer + " attached the device");
  send(c, v);
}

// Returns true without consuming anything while the message is incomplete. The header is checked
// before the OUT data is awaited, so a bad URB is rejected early.
bool UsbIpServer::parse_urb(Conn& c) {
  if (c.in.size() < kUrbHeader) return true;
  const uint8_t* h = c.in.data();
  uint32_t command = be32(h), seqnum = be32(h + 4), dev = be32(h + 8), dir = be32(h + 12), ep = be32(h + 16);
  if (command == kCmdUnlink) {
    uint32_t victim = be32(h + 20);
    c.in.erase(c.in.begin(), c.in.begin() + kUrbHeader);
    int status = 0;   // already completed (or never seen): nothing to unlink
    for (auto q = queue_.begin(); q != queue_.end(); ++q) {
      // The connection is compared as well as the number, since each client numbers its own URBs.
      if (q->conn == c.id && q->seqnum == victim) {
        queue_.erase(q);
        status = -ECONNRESET;
        break;
      }
    }
    // The unlinked test makes a second unlink of the same running URB answer 0, as for one that is
    // already finished.
    if (status == 0 && busy_ && active_.conn == c.id && active_.seqnum == victim && !active_.unlinked) {
      // On the bus already: it runs to its end, but its result is not sent.
      active_.unlinked = true;
      status = -ECONNRESET;
    }
    std::vector<uint8_t> v;
    put32(v, kRetUnlink);
    put32(v, seqnum);
    put32(v, 0);
    put32(v, 0);
    put32(v, 0);
    put32(v, (uint32_t)status);
    v.insert(v.end(), 24, 0);
    send(c, v);
    return true;
  }
  if (command != kCmdSubmit) return bad(c, "unknown command " + hex32(command) + " (seqnum " + std::to_string(seqnum) + ")");
  if (dev != devid()) return bad(c, "URB for device id " + hex32(dev) + ", not the imported " + hex32(devid()));
  if (dir > 1) return bad(c, "URB direction " + hex32(dir) + " is neither OUT (0) nor IN (1)");
  if (ep > 15) return bad(c, "URB for endpoint " + std::to_string(ep) + " (there are 16)");
  uint32_t flags = be32(h + 20), length = be32(h + 24), packets = be32(h + 32);
  // Checked before the length is used, which bounds how much input the connection can be made to
  // hold.
  if (length > kMaxTransfer)
    return bad(c, "URB transfer buffer of " + std::to_string(length) + " bytes (at most " + std::to_string(kMaxTransfer) + ")");
  if (packets != kNotIso && packets != 0) return bad(c, "isochronous URB (the device has no isochronous endpoint)");
  bool in = dir == 1;
  // Endpoint 0 has no endpoint descriptor, so looking it up would wrongly reject control
  // transfers.
  if (ep != 0 && !endpoint_exists((uint8_t)ep, in))
    return bad(c, std::string("URB for endpoint ") + std::to_string(ep) + (in ? " IN" : " OUT") +
                      ", which the device's configuration does not have");
  // For IN, the length is just the size of the client's buffer and no data follows. A length of
  // 512 needs 560 bytes for OUT but 48 for IN.
  size_t need = kUrbHeader + (in ? 0 : length);
  if (c.in.size() < need) return true;
  size_t waiting = 0, bytes = 0;
  for (const Urb& q : queue_)
    if (q.conn == c.id) {
      waiting++;
      bytes += q.data.size();
    }
  // The running URB is not in queue_ and does not count. With 32 waiting the next is refused; OUT
  // data adding up to exactly 4 MiB is still accepted.
  if (waiting >= kMaxQueued || bytes + (in ? 0 : length) > kMaxQueuedBytes) {
    // The data is removed along with the header, or it would be read as the next message.
    c.in.erase(c.in.begin(), c.in.begin() + need);
    urbs_++;
    refused_++;
    // Warns once in the server's lifetime, since refused_ is not reset between clients.
    if (refused_ == 1)
      log_.warn(sched_.now(), "USB/IP: " + c.peer + ": more URBs queued than the host takes (" +
                                  std::to_string(kMaxQueued) + " URBs or " + std::to_string(kMaxQueuedBytes) +
                                  " bytes waiting); the rest are answered -ENOMEM");
    ret_submit(c, seqnum, -ENOMEM, {}, 0);
    return true;
  }
  Urb u;
  u.seqnum = seqnum;
  u.conn = c.id;
  u.in = in;
  u.ep = (uint8_t)ep;
  u.flags = flags;
  u.length = length;
  // Bytes 40-47 hold the setup packet. They must be copied before the erase below, which leaves h
  // dangling.
  memcpy(u.setup, h + 40, 8);
  if (!in) u.data.assign(c.in.begin() + kUrbHeader, c.in.begin() + need);
  c.in.erase(c.in.begin(), c.in.begin() + need);
  urbs_++;
  submit(std::move(u));
  return true;
}

bool UsbIpServer::endpoint_exists(uint8_t ep, bool in) const { return endpoint_max(ep, in) != 0; }

// Finds the first matching endpoint that is not isochronous; address 0x82 is endpoint 2 IN. Zero
// means none was found, so an endpoint with a packet size of 0 also counts as absent.
uint16_t UsbIpServer::endpoint_max(uint8_t ep, bool in) const {
  const std::vector<uint8_t>& d = host_.config_descriptor();
  for (size_t i = 0; i + 1 < d.size() && d[i] >= 2; i += d[i]) {
    if (d[i + 1] == 5 && d[i] >= 7 && i + 7 <= d.size() && (d[i + 2] & 0x0f) == ep &&
        ((d[i + 2] & 0x80) != 0) == in && (d[i + 3] & 3) != 1)
      return (uint16_t)(d[i + 4] | d[i + 5] << 8);
  }
  return 0;
}

// ---- URBs on the virtual host ------------------------------------------------------

void UsbIpServer::submit(Urb u) {
  queue_.push_back(std::move(u));
  if (!busy_) next_urb();
}

void UsbIpServer::next_urb() {
  // Loops past URBs answered without the host and returns once a transfer is started. Each URB
  // leaves the queue before it is handled, because urb_done() can close its connection and erase
  // entries from queue_.
  while (!busy_ && !queue_.empty()) {
    Urb u = std::move(queue_.front());
    queue_.pop_front();
    if (u.ep == 0) {
      UsbSetup s = UsbSetup::from(u.setup);
      if (s.bmRequestType == 0x00 && s.bRequest == kUsbSetAddress) {
        // The address belongs to the host that enumerated the device.
        log_.note(sched_.now(), "USB/IP: SET_ADDRESS from the client answered without the device");
        urb_done(u, kStatusOk, {}, 0);
        continue;
      }
      bool in = s.bmRequestType & 0x80;
      if (!in && u.data.size() < s.wLength) {
        urb_done(u, -EINVAL, {}, 0);   // a control write without its data
        continue;
      }
      std::vector<uint8_t> out;
      // Data beyond wLength is dropped: 8 bytes with a wLength of 6 send 6.
      if (!in) out.assign(u.data.begin(), u.data.begin() + s.wLength);
      if (in && s.wLength > u.length) {
        urb_done(u, -EINVAL, {}, 0);   // a control read larger than its buffer
        continue;
      }
      busy_ = true;
      active_ = std::move(u);
      host_.control(s, std::move(out), [this, alive = std::weak_ptr<int>(alive_)](const UsbResult& r) {
        if (alive.expired()) return;
        // Cleared first, or next_urb() would start nothing. urb_done() must come before
        // next_urb(), which overwrites active_.
        busy_ = false;
        bool read = active_.setup[0] & 0x80;
        urb_done(active_, status_of(r.status), r.data, read ? r.data.size() : r.sent);
        next_urb();
      });
      return;
    }
    busy_ = true;
    active_ = std::move(u);
    if (active_.in) {
      host_.bulk_in(active_.ep, active_.length, [this, alive = std::weak_ptr<int>(alive_)](const UsbResult& r) {
        if (alive.expired()) return;
        busy_ = false;
        urb_done(active_, status_of(r.status), r.data, r.data.size());
        next_urb();
      });
    } else {
      uint16_t maxp = endpoint_max(active_.ep, false);
      // A transfer that fills its last packet needs an extra empty one to mark its end. With
      // 64-byte packets, 128 bytes qualify, while 100 end in a short packet of 36. Testing maxp
      // first avoids a division by zero.
      bool zlp = (active_.flags & kUrbZeroPacket) && !active_.data.empty() && maxp && active_.data.size() % maxp == 0;
      std::vector<uint8_t> data = active_.data;
      host_.bulk_out(active_.ep, std::move(data), [this, zlp, alive = std::weak_ptr<int>(alive_)](const UsbResult& r) {
        if (alive.expired()) return;
        if (r.ok() && zlp) {
          // The transfer ends with a zero-length packet.
          size_t sent = r.sent;
          // busy_ stays set between the two transfers, so no other URB can slip in before the
          // empty packet. The client gets the status of this second transfer with the byte count
          // of the first.
          host_.bulk_out(active_.ep, {}, [this, sent, alive](const UsbResult& z) {
            if (alive.expired()) return;
            busy_ = false;
            urb_done(active_, status_of(z.status), {}, sent);
            next_urb();
          });
          return;
        }
        busy_ = false;
        urb_done(active_, status_of(r.status), {}, r.sent);
        next_urb();
      });
    }
    return;
  }
}

void UsbIpServer::urb_done(const Urb& u, int status, const std::vector<uint8_t>& in, size_t actual) {
  // The unlink was already answered with -ECONNRESET, so the client expects no second reply for
  // this URB.
  if (u.unlinked) return;
  auto it = conns_.find(u.conn);
  if (it == conns_.end()) return;   // the client has gone
  ret_submit(*it->second, u.seqnum, status, in, actual);
}

// Builds the 48-byte header, then any IN data. `actual` is passed separately because an OUT
// transfer reports the bytes sent while carrying no data back.
void UsbIpServer::ret_submit(Conn& c, uint32_t seqnum, int status, const std::vector<uint8_t>& in, size_t actual) {
  std::vector<uint8_t> v;
  put32(v, kRetSubmit);
  put32(v, seqnum);
  put32(v, 0);
  put32(v, 0);
  put32(v, 0);
  put32(v, (uint32_t)status);
  put32(v, (uint32_t)actual);
  put32(v, 0);          // start_frame
  put32(v, kNotIso);    // number_of_packets
  put32(v, 0);          // error_count
  v.insert(v.end(), 8, 0);
  v.insert(v.end(), in.begin(), in.end());
  send(c, v);
}

}  // namespace vb
