/*
 * Acts as a USB/IP client over plain TCP sockets. List uses a connection of its own and closes it;
 * Open makes another, which after the import carries the URBs and stays in imported_ under the
 * board's path. Enumerate's control transfers and WriteOut's bulk data both go through Urb, which
 * sends one request and reads its reply before returning. Drop closes the socket and forgets the
 * path, so the next Open has to import again.
 */
#include "pc/linux/usbip_access.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace lumivo {

namespace {

constexpr uint16_t kVersion = 0x0111;
// A reply has its request's code without the top bit: 0x8005 is answered by 0x0005.
constexpr uint16_t kOpReqDevlist = 0x8005, kOpRepDevlist = 0x0005;
constexpr uint16_t kOpReqImport = 0x8003, kOpRepImport = 0x0003;
constexpr uint32_t kCmdSubmit = 1, kRetSubmit = 3;
constexpr size_t kDeviceRecord = 312, kBusIdSize = 32, kUrbHeader = 48;
constexpr uint16_t kVendor = 0x0471, kProduct = 0x0222;
constexpr uint32_t kMaxDevices = 256;

// USB/IP headers are big-endian. The bytes are widened before the shift, as a first byte of 0x80
// or more would not fit a signed int.
uint32_t be32(const uint8_t* p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }
uint16_t be16(const uint8_t* p) { return (uint16_t)(p[0] << 8 | p[1]); }
void put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v.push_back((uint8_t)(x >> s));
}
void put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back((uint8_t)(x >> 8));
  v.push_back((uint8_t)x);
}

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as waiting without end.
int ms_left(Clock::time_point end) {
  auto l = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return l < 0 ? 0 : (int)l;
}

// All of n bytes, or false (closed, error, or the deadline passed).
bool read_all(int fd, uint8_t* p, size_t n, Clock::time_point end) {
  while (n) {
    pollfd pf{fd, POLLIN, 0};
    // The time left is worked out again on each round, so data arriving in small pieces cannot
    // stretch the deadline.
    int r = poll(&pf, 1, ms_left(end));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t k = recv(fd, p, n, 0);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= (size_t)k;
  }
  return true;
}

bool write_all(int fd, const std::vector<uint8_t>& v, Clock::time_point end) {
  size_t off = 0;
  while (off < v.size()) {
    pollfd pf{fd, POLLOUT, 0};
    int r = poll(&pf, 1, ms_left(end));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    // send may take only part of the data, hence the offset. MSG_NOSIGNAL makes a closed
    // connection an error return instead of a SIGPIPE that would end the program.
    ssize_t k = send(fd, v.data() + off, v.size() - off, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    off += (size_t)k;
  }
  return true;
}

// The 8-byte start of a request, with a status of zero: the device list request is 01 11 80 05 00
// 00 00 00.
std::vector<uint8_t> op(uint16_t code) {
  std::vector<uint8_t> v;
  put16(v, kVersion);
  put16(v, code);
  put32(v, 0);
  return v;
}

}  // namespace

// Splits at the last colon: "box:99" gives "box" and 99, "box" alone keeps the default port, and
// "box:" is refused. The outputs may already be changed when it returns false.
bool ParseHostPort(const std::string& s, std::string& host, uint16_t& port) {
  port = UsbIpAccess::kDefaultPort;
  size_t c = s.rfind(':');
  host = s.substr(0, c);
  if (c != std::string::npos) {
    std::string p = s.substr(c + 1);
    if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos) return false;
    unsigned long v = strtoul(p.c_str(), nullptr, 10);
    if (v == 0 || v > 65535) return false;
    port = (uint16_t)v;
  }
  return !host.empty() && host.find('/') == std::string::npos;
}

UsbIpAccess::UsbIpAccess(std::string host, uint16_t port) : host_(std::move(host)), port_(port) {
  prefix_ = "usbip://" + host_ + ":" + std::to_string(port_) + "/";
}

UsbIpAccess::~UsbIpAccess() {
  for (auto& kv : imported_) close(kv.second.fd);
}

int UsbIpAccess::Connect(uint32_t& error) {
  addrinfo hints{}, *res = nullptr;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  std::string where = host_ + ":" + std::to_string(port_);
  int rc = getaddrinfo(host_.c_str(), std::to_string(port_).c_str(), &hints, &res);
  if (rc != 0) {
    Note("USB/IP server " + where + ": " + gai_strerror(rc));
    error = kErrorFileNotFound;
    return -1;
  }
  int fd = -1, why = 0;
  for (addrinfo* a = res; a && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      // Saved before close, which may change errno; the note reports the last address that failed
      // to connect.
      why = errno;
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(res);
  if (fd < 0) {
    Note("USB/IP server " + where + ": " + strerror(why));
    error = kErrorFileNotFound;
    return -1;
  }
  int one = 1;
  // Sends small requests at once instead of holding them back to be joined with later data.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool UsbIpAccess::List(std::vector<std::string>& paths, uint32_t& error) {
  int fd = Connect(error);
  if (fd < 0) return false;
  // One deadline covers the request and the whole list, however many devices follow.
  auto end = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
  uint8_t h[12];
  bool ok = write_all(fd, op(kOpReqDevlist), end) && read_all(fd, h, sizeof h, end) &&
            be16(h) == kVersion && be16(h + 2) == kOpRepDevlist && be32(h + 4) == 0;
  uint32_t n = ok ? be32(h + 8) : 0;
  if (n > kMaxDevices) ok = false;
  for (uint32_t i = 0; ok && i < n; i++) {
    uint8_t d[kDeviceRecord];
    if (!read_all(fd, d, sizeof d, end)) {
      ok = false;
      break;
    }
    // The record's last byte counts its interfaces, each described by 4 more bytes. They are read
    // only to reach the next record: 2 interfaces mean 8 bytes to skip.
    uint8_t ifaces = d[0x137];
    std::vector<uint8_t> skip(4u * ifaces);
    if (ifaces && !read_all(fd, skip.data(), skip.size(), end)) {
      ok = false;
      break;
    }
    // The length is bounded by the field, so a bus id without a terminating zero does not run on
    // into the next one.
    std::string busid((const char*)d + 256, strnlen((const char*)d + 256, kBusIdSize));
    if (be16(d + 0x12c) == kVendor && be16(d + 0x12e) == kProduct) paths.push_back(prefix_ + busid);
  }
  close(fd);
  if (!ok) {
    Note("USB/IP server " + host_ + ":" + std::to_string(port_) + ": no valid device list");
    error = kErrorGenFailure;
    // A list that breaks off midway is dropped whole, including boards already found.
    paths.clear();
    return false;
  }
  return true;
}

bool UsbIpAccess::Open(const std::string& path, uint32_t& error) {
  auto it = imported_.find(path);
  if (it != imported_.end()) {
    // An idle imported connection has nothing to read: anything there
    // (the server closing it) means it is gone.
    pollfd pf{it->second.fd, POLLIN, 0};
    // Only a quiet socket counts as alive; data, a hang-up or a poll error leads to a fresh import
    // below.
    if (poll(&pf, 1, 0) == 0) return true;
    Drop(path);
  }
  if (path.compare(0, prefix_.size(), prefix_) != 0) {
    error = kErrorFileNotFound;
    return false;
  }
  std::string busid = path.substr(prefix_.size());
  // At most 31 characters, so the 32-byte field sent below always ends in a zero.
  if (busid.empty() || busid.size() >= kBusIdSize) {
    error = kErrorFileNotFound;
    return false;
  }
  Imported s;
  s.fd = Connect(error);
  if (s.fd < 0) return false;
  auto end = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
  std::vector<uint8_t> req = op(kOpReqImport);
  std::string b = busid;
  b.resize(kBusIdSize, '\0');
  req.insert(req.end(), b.begin(), b.end());
  uint8_t h[8], d[kDeviceRecord];
  bool ok = write_all(s.fd, req, end) && read_all(s.fd, h, sizeof h, end) && be16(h) == kVersion &&
            be16(h + 2) == kOpRepImport;
  // A refusal carries no device record, so nothing more is read after a non-zero status.
  if (ok && be32(h + 4) != 0) {
    Note(path + ": the server refused the import (the device is busy or gone)");
    ok = false;
  } else if (ok && !read_all(s.fd, d, sizeof d, end)) {
    ok = false;
  }
  if (!ok) {
    close(s.fd);
    error = kErrorFileNotFound;
    return false;
  }
  // Bus number in the upper half, device number in the lower: bus 1, device 2 gives 0x00010002.
  s.devid = be32(d + 0x120) << 16 | (be32(d + 0x124) & 0xffff);
  imported_[path] = s;
  // Works on the map's entry, not on s, so the sequence numbers used here carry on into later
  // writes.
  if (!Enumerate(imported_[path], path)) {
    Drop(path);
    error = kErrorGenFailure;
    return false;
  }
  return true;
}

// False means the exchange itself failed, and the callers then drop the connection, as a late
// reply could be taken for the next one. True only means a reply came; the transfer's own result
// is in status, which the caller must check.
bool UsbIpAccess::Urb(Imported& s, bool dir_in, uint32_t ep, const uint8_t* setup, const uint8_t* out,
                      uint32_t len, std::vector<uint8_t>& in, int32_t& status) {
  uint32_t seq = ++s.seqnum;
  std::vector<uint8_t> v;
  put32(v, kCmdSubmit);
  put32(v, seq);
  put32(v, s.devid);
  put32(v, dir_in ? 1 : 0);
  put32(v, ep);
  put32(v, 0);            // transfer_flags
  put32(v, len);
  put32(v, 0);            // start_frame
  put32(v, 0xffffffffu);  // number_of_packets: not isochronous
  put32(v, 0);            // interval
  // The ten words above and these 8 setup bytes make up the 48-byte header; transfers without a
  // setup packet send zeros.
  for (int i = 0; i < 8; i++) v.push_back(setup ? setup[i] : 0);
  if (!dir_in && len) v.insert(v.end(), out, out + len);
  auto end = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
  if (!write_all(s.fd, v, end)) return false;
  uint8_t r[kUrbHeader];
  if (!read_all(s.fd, r, sizeof r, end) || be32(r) != kRetSubmit || be32(r + 4) != seq) return false;
  // Signed, so 0xffffffe0 reads as -32.
  status = (int32_t)be32(r + 20);
  uint32_t actual = be32(r + 24);
  in.clear();
  // A reply to an OUT transfer has a length but no data after it, so only IN replies are read
  // further.
  if (dir_in && actual) {
    if (actual > len) return false;
    in.resize(actual);
    if (!read_all(s.fd, in.data(), actual, end)) return false;
  }
  return true;
}

bool UsbIpAccess::Control(Imported& s, uint8_t type, uint8_t req, uint16_t value, uint16_t index,
                          uint16_t length, std::vector<uint8_t>& in) {
  // Setup packet fields are little-endian, unlike the USB/IP header around them: value 0x0100 goes
  // out as 00 01.
  uint8_t setup[8] = {type, req, (uint8_t)value, (uint8_t)(value >> 8), (uint8_t)index, (uint8_t)(index >> 8),
                      (uint8_t)length, (uint8_t)(length >> 8)};
  int32_t status = -1;
  // The top bit of type gives the direction. No OUT data is passed on, so a request without that
  // bit must have length 0.
  return Urb(s, type & 0x80, 0, setup, nullptr, length, in, status) && status == 0;
}

bool UsbIpAccess::Enumerate(Imported& s, const std::string& path) {
  std::vector<uint8_t> dev, cfg;
  if (!Control(s, 0x80, 6, 0x0100, 0, 18, dev) || dev.size() != 18 || dev[1] != 1) {
    Note(path + ": no device descriptor");
    return false;
  }
  if ((dev[8] | dev[9] << 8) != kVendor || (dev[10] | dev[11] << 8) != kProduct) {
    Note(path + ": not the board (another vendor or product id)");
    return false;
  }
  // The 9-byte head is read first because it holds the total length, which the second read then
  // asks for.
  if (!Control(s, 0x80, 6, 0x0200, 0, 9, cfg) || cfg.size() != 9 || cfg[1] != 2) {
    Note(path + ": no configuration descriptor");
    return false;
  }
  uint16_t total = (uint16_t)(cfg[2] | cfg[3] << 8);
  uint8_t value = cfg[5];
  if (total < 9 || !Control(s, 0x80, 6, 0x0200, 0, total, cfg) || cfg.size() != total) {
    Note(path + ": configuration descriptor shorter than its total length");
    return false;
  }
  bool out_ep = false;
  // Steps from descriptor to descriptor by their length bytes. A length under 2 ends the walk,
  // since 0 would loop for ever, and the i + 6 bound keeps a whole 7-byte endpoint descriptor in
  // range.
  for (size_t i = 0; i + 6 < cfg.size() && cfg[i] >= 2; i += cfg[i])
    if (cfg[i + 1] == 5 && cfg[i + 2] == 0x02 && (cfg[i + 3] & 3) == 2) out_ep = true;
  if (!out_ep) {
    Note(path + ": no bulk OUT endpoint 2");
    return false;
  }
  std::vector<uint8_t> none;
  if (!Control(s, 0x00, 9, value, 0, 0, none)) {
    Note(path + ": SET_CONFIGURATION failed");
    return false;
  }
  return true;
}

bool UsbIpAccess::WriteOut(const std::string& path, const uint8_t* data, uint32_t n, uint32_t& written,
                           uint32_t& error) {
  auto it = imported_.find(path);
  if (it == imported_.end()) {
    error = kErrorDeviceNotConnected;
    return false;
  }
  std::vector<uint8_t> none;
  int32_t status = -1;
  if (!Urb(it->second, false, 2, nullptr, data, n, none, status)) {
    Note(path + ": the server did not answer the bulk OUT URB; device released");
    Drop(path);
    error = kErrorDeviceNotConnected;
    return false;
  }
  // Here the server did answer, so the import is kept and another write can be tried.
  if (status != 0) {
    Note(path + ": bulk OUT to endpoint 2 failed (URB status " + std::to_string(status) + ")");
    error = kErrorGenFailure;
    return false;
  }
  written = n;
  return true;
}

void UsbIpAccess::Drop(const std::string& path) {
  auto it = imported_.find(path);
  if (it == imported_.end()) return;
  close(it->second.fd);
  imported_.erase(it);
}

}  // namespace lumivo
