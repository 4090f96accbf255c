// The USB/IP server: the input is what a client sends on one connection
// (device list, import, URBs, unlinks, in any order and framing), with the
// UsbLed image booted and configured.  The board runs 20 ms while the
// server reads it; then the connection closes.  The board never stops,
// the server's queue stays within its bound, and afterwards a new client
// imports the device and reads its device descriptor.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "check/fuzz/fuzz.h"
#include "sim/host/usbip.h"

namespace {
struct Server {
  fuzz::Booted b{"usb/UsbLed.elf", 0};
  std::unique_ptr<vb::UsbIpServer> srv;
  Server() {
    srv = std::make_unique<vb::UsbIpServer>(b.h.board().sched, b.h.board().log, b.h.usb_host());
    srv->set_pace(false);
    srv->listen("127.0.0.1", 0);
    b.h.board().run_until(b.h.board().now() + 2 * vb::kPsPerSec, [&] { return srv->exported(); });
    FUZZ_CHECK(srv->exported(), "the host did not configure the device");
    b.h.run_ms(5);
  }
};
Server& server() {
  static Server s;
  return s;
}

int connect_to(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  FUZZ_CHECK(connect(fd, (sockaddr*)&sa, sizeof sa) == 0, "connect");
  fcntl(fd, F_SETFL, O_NONBLOCK);
  return fd;
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v.push_back((uint8_t)(x >> s));
}
size_t drain(int fd, std::vector<uint8_t>* keep = nullptr) {
  uint8_t buf[65536];
  size_t n = 0;
  for (;;) {
    ssize_t k = recv(fd, buf, sizeof buf, 0);
    if (k <= 0) return n;
    if (keep) keep->insert(keep->end(), buf, buf + k);
    n += (size_t)k;
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Server& s = server();
  vb::Board& board = s.b.h.board();
  int fd = connect_to(s.srv->port());
  size_t at = 0;
  for (int ms = 0; ms < 20; ms++) {
    if (at < size) {
      ssize_t k = send(fd, data + at, size - at, MSG_NOSIGNAL);
      if (k > 0) at += (size_t)k;
    }
    vb::RunResult r = board.run_for(vb::kPsPerMs);
    FUZZ_CHECK(r == vb::RunResult::TimeUp, "the board stopped: %s", board.fault().c_str());
    FUZZ_CHECK(s.srv->urbs_queued() <= vb::UsbIpServer::kMaxQueued, "%zu URBs queued", s.srv->urbs_queued());
    drain(fd);
  }
  close(fd);
  // The server lets the connection go, and a transfer of it running ends
  // within the host's limits (a NAKing bulk transfer: 5 s).
  board.run_until(board.now() + s.b.h.usb_host().timing().bulk_limit + vb::kPsPerSec,
                  [&] { return !s.srv->attached() && !s.b.h.usb_host().busy(); });
  FUZZ_CHECK(!s.srv->attached(), "the closed connection still has the device");
  FUZZ_CHECK(!s.b.h.usb_host().busy(), "a transfer did not end");
  if (!s.srv->exported()) {   // the client reset or unconfigured it: the host enumerates it again
    board.run_until(board.now() + 2 * vb::kPsPerSec, [&] { return s.srv->exported(); });
    FUZZ_CHECK(s.srv->exported(), "the device was not enumerated again");
  }
  // A new client: import and GET_DESCRIPTOR(device).
  fd = connect_to(s.srv->port());
  std::vector<uint8_t> m = {0x01, 0x11, 0x80, 0x03, 0, 0, 0, 0};
  std::string busid = vb::UsbIpServer::kBusId;
  busid.resize(32, '\0');
  m.insert(m.end(), busid.begin(), busid.end());
  std::vector<uint8_t> got;
  FUZZ_CHECK(send(fd, m.data(), m.size(), MSG_NOSIGNAL) == (ssize_t)m.size(), "send");
  board.run_until(board.now() + 100 * vb::kPsPerMs, [&] { drain(fd, &got); return got.size() >= 320; });
  FUZZ_CHECK(got.size() >= 320 && got[4] == 0 && got[7] == 0, "import refused (%zu bytes)", got.size());
  auto be32 = [&](size_t i) { return (uint32_t)got[i] << 24 | got[i + 1] << 16 | got[i + 2] << 8 | got[i + 3]; };
  uint32_t devid = be32(8 + 256 + 32) << 16 | be32(8 + 256 + 36);   // busnum, devnum
  std::vector<uint8_t> u;
  put32(u, 1);
  put32(u, 1);
  put32(u, devid);
  put32(u, 1);   // IN
  put32(u, 0);
  put32(u, 0);
  put32(u, 18);
  put32(u, 0);
  put32(u, 0xffffffff);
  put32(u, 0);
  const uint8_t setup[8] = {0x80, 6, 0, 1, 0, 0, 18, 0};
  u.insert(u.end(), setup, setup + 8);
  got.clear();
  FUZZ_CHECK(send(fd, u.data(), u.size(), MSG_NOSIGNAL) == (ssize_t)u.size(), "send");
  board.run_until(board.now() + 200 * vb::kPsPerMs, [&] { drain(fd, &got); return got.size() >= 48 + 18; });
  FUZZ_CHECK(got.size() >= 48 + 18 && got[20] == 0 && got[21] == 0 && got[22] == 0 && got[23] == 0 &&
                 got[48] == 18 && got[49] == 1,
             "the device did not answer GET_DESCRIPTOR after the client (%zu bytes)", got.size());
  close(fd);
  board.run_until(board.now() + 50 * vb::kPsPerMs, [&] { return !s.srv->attached() && !s.b.h.usb_host().busy(); });
  // The board runs on from input to input here (the server's side has no
  // snapshot); its run log and the host's record of the bus are kept per
  // input only, so that neither grows across the campaign (nor counts as
  // an input's allocations that were not freed).
  board.log.clear();
  s.b.h.usb_host().clear_record();
  return 0;
}
