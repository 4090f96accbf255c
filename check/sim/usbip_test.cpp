// The USB/IP export of the board's USB device: the protocol's messages
// against the UsbLed image on the board (device list, import, URBs,
// unlink), malformed and truncated client messages, pacing while a client
// has the device, vboard's --usbip option, and Debian's usbip tool
// listing the board.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "check/need.h"
#include "sim/harness/harness.h"
#include "sim/host/usbip.h"
#include "usb/ledpacket.h"

namespace {

using Bytes = std::vector<uint8_t>;
using vb::UsbIpServer;

// Message fields go out high byte first, as the protocol wants: 0x0111 becomes 01 11. setup()
// below is the exception, because the eight bytes of a USB setup packet keep USB's own
// low-byte-first order.
void put32(Bytes& v, uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v.push_back((uint8_t)(x >> s));
}
void put16(Bytes& v, uint16_t x) {
  v.push_back((uint8_t)(x >> 8));
  v.push_back((uint8_t)x);
}
// Reads through at(), so a reply shorter than a test assumes throws and fails that test instead of
// reading past the vector. The casts come before the shifts because a byte of 0x80 or more shifted
// by 24 would not fit an int.
uint32_t be32(const Bytes& v, size_t at) {
  return (uint32_t)v.at(at) << 24 | (uint32_t)v.at(at + 1) << 16 | (uint32_t)v.at(at + 2) << 8 | v.at(at + 3);
}
uint16_t be16(const Bytes& v, size_t at) { return (uint16_t)(v.at(at) << 8 | v.at(at + 1)); }

Bytes op(uint16_t code, uint16_t version = 0x0111) {
  Bytes v;
  put16(v, version);
  put16(v, code);
  put32(v, 0);
  return v;
}
// Header of 8 bytes plus a bus id padded with zeros to exactly 32, so 40 bytes in all. The
// truncated import case cuts this at 20, in the middle of the id.
Bytes import_req(const std::string& busid) {
  Bytes v = op(0x8003);
  std::string b = busid;
  b.resize(32, '\0');
  v.insert(v.end(), b.begin(), b.end());
  return v;
}
constexpr uint32_t kDevid = 1 << 16 | 1;   // bus 1, address 1
// Ten 32-bit words and 8 setup bytes make a 48-byte header, and the OUT data follows directly. The
// length field comes from len and not from out.size(), so a test can announce 6 bytes and send 3.
// A bulk URB passes an empty setup, which is filled with zeros. The trailing defaults describe a
// valid URB; the malformed cases override one of them at a time.
Bytes submit(uint32_t seq, uint32_t dir, uint32_t ep, const Bytes& setup, uint32_t len, const Bytes& out = {},
             uint32_t devid = kDevid, uint32_t packets = 0xffffffff, uint32_t command = 1) {
  Bytes v;
  put32(v, command);
  put32(v, seq);
  put32(v, devid);
  put32(v, dir);
  put32(v, ep);
  put32(v, 0);        // transfer_flags
  put32(v, len);
  put32(v, 0);        // start_frame
  put32(v, packets);
  put32(v, 0);        // interval
  Bytes s = setup;
  s.resize(8, 0);
  v.insert(v.end(), s.begin(), s.end());
  v.insert(v.end(), out.begin(), out.end());
  return v;
}
Bytes head(Bytes v, size_t n) {
  v.resize(n);
  return v;
}
// seq numbers the unlink itself and victim names the URB to take back. Six words and 24 zero bytes
// give the same 48 bytes as a submit header.
Bytes unlink_req(uint32_t seq, uint32_t victim) {
  Bytes v;
  put32(v, 2);
  put32(v, seq);
  put32(v, kDevid);
  put32(v, 0);
  put32(v, 0);
  put32(v, victim);
  v.insert(v.end(), 24, 0);
  return v;
}
Bytes setup(uint8_t type, uint8_t req, uint16_t value, uint16_t index, uint16_t length) {
  return {type, req, (uint8_t)value, (uint8_t)(value >> 8), (uint8_t)index, (uint8_t)(index >> 8),
          (uint8_t)length, (uint8_t)(length >> 8)};
}

const Bytes kDeviceDesc = {0x12, 0x01, 0x10, 0x01, 0x00, 0x00, 0x00, 0x10, 0x71,
                           0x04, 0x22, 0x02, 0x13, 0x01, 0x00, 0x00, 0x00, 0x01};

// A client connection on the loopback.
struct Client {
  int fd = -1;
  Bytes got;
  bool eof = false;
  // The connect is made while the socket still blocks, so its result is known at once; the kernel
  // completes it for a listening port without the server having to run. After that the socket must
  // not block: the server is served from the board's scheduler in this same thread, so a waiting
  // recv would stop the side that has to answer.
  explicit Client(uint16_t port) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, (sockaddr*)&sa, sizeof sa), 0) << strerror(errno);
    fcntl(fd, F_SETFL, O_NONBLOCK);
  }
  ~Client() { ::close(fd); }
  // MSG_NOSIGNAL turns a write to a closed connection into a failed assertion instead of a SIGPIPE
  // that ends the test program. The message must fit the socket buffer in one call; the queue
  // bound test, which sends megabytes, has its own loop. A failed ASSERT here leaves only this
  // method, not the calling test.
  void send(const Bytes& b) { ASSERT_EQ(::send(fd, b.data(), b.size(), MSG_NOSIGNAL), (ssize_t)b.size()); }
  // Closes only the sending half. The server sees the end of input, while the client can still
  // read a reply or see the server close.
  void finish_sending() { shutdown(fd, SHUT_WR); }
  // Takes everything that has arrived and returns when recv would block. Only an orderly close by
  // the server sets eof; a recv error just ends the pass.
  void read_some() {
    uint8_t buf[4096];
    for (;;) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n > 0) got.insert(got.end(), buf, buf + n);
      else {
        if (n == 0) eof = true;
        return;
      }
    }
  }
};

// The server is built on the harness's scheduler, log and USB host, so it is declared after the
// harness: members are destroyed in reverse order and the server goes first.
class UsbIp : public ::testing::Test {
 protected:
  vb::Harness h;
  std::unique_ptr<UsbIpServer> srv;

  // Port 0 lets the kernel choose a free port, which tests get from srv->port(), so parallel runs
  // do not collide. Pacing is off so that board time need not wait for the wall clock. The board
  // is not started here, because one test looks at the server before any device exists.
  void SetUp() override {
    h.board().bus.set_write_logging(false);
    srv = std::make_unique<UsbIpServer>(h.board().sched, h.board().log, h.usb_host());
    srv->set_pace(false);
    srv->listen("127.0.0.1", 0);
  }
  // Returns once the server has a device to offer, with the start-up output taken off the console
  // so that later searches see only what the test caused. A failed ASSERT returns from boot()
  // alone, and the test goes on to its next line.
  void boot() {
    h.start(vb::fw_image("usb/UsbLed.elf"));
    ASSERT_TRUE(run_until([&] { return srv->exported(); }, 1000)) << "the host did not configure the device";
    h.take_console();
  }
  // The limit is board time, not wall time. The predicate is evaluated once more after the run, so
  // its own last answer is the result, and one that reads a socket must tolerate the extra call.
  bool run_until(const std::function<bool()>& pred, double max_ms) {
    h.board().run_until(h.board().now() + (vb::Ps)(max_ms * vb::kPsPerMs), pred);
    return pred();
  }
  // Run until the client has n bytes (or the server closed), at most max_ms.
  bool reply(Client& c, size_t n, double max_ms = 500) {
    // A close by the server ends the wait early, and the second size check then makes a short
    // reply count as failure. More than n bytes may be in got afterwards.
    return run_until([&] { c.read_some(); return c.got.size() >= n || c.eof; }, max_ms) && c.got.size() >= n;
  }
  bool closed(Client& c, double max_ms = 100) {
    return run_until([&] { c.read_some(); return c.eof; }, max_ms);
  }
  // An imported connection, its reply consumed.
  std::unique_ptr<Client> imported() {
    // The reply is an 8-byte header and a 312-byte device record, 320 in all. Clearing got lets
    // the offsets of the next reply start from 0 again. The checks are EXPECTs because ASSERT
    // cannot be used in a function that returns a value.
    auto c = std::make_unique<Client>(srv->port());
    c->send(import_req("1-1"));
    EXPECT_TRUE(reply(*c, 320));
    EXPECT_EQ(be32(c->got, 4), 0u) << "import refused";
    c->got.clear();
    return c;
  }
  // One URB and its RET_SUBMIT: status, data.
  std::pair<int32_t, Bytes> urb(Client& c, const Bytes& msg, size_t in_len = 0) {
    // The reply header is 48 bytes, with the status at 20 and the actual length at 24. in_len is
    // only a flag: when it is not zero, the data announced by the reply is waited for too, and the
    // length itself is left for the caller to compare. Without a reply the status is 1, which is
    // neither 0 nor a negative errno, so callers' comparisons fail.
    c.got.clear();
    c.send(msg);
    EXPECT_TRUE(reply(c, 48)) << "no RET_SUBMIT";
    if (c.got.size() < 48) return {1, {}};
    EXPECT_EQ(be32(c.got, 0), 3u);
    EXPECT_EQ(be32(c.got, 4), be32(msg, 4)) << "seqnum";
    uint32_t actual = be32(c.got, 24);
    if (in_len) EXPECT_TRUE(reply(c, 48 + actual));
    Bytes data(c.got.begin() + 48, c.got.end());
    return {(int32_t)be32(c.got, 20), data};
  }
  // Both texts must stand in the same log line: the reason, and the statement that the connection
  // was closed for it.
  size_t warnings_with(const std::string& text) const {
    size_t n = 0;
    for (auto& l : h.log())
      n += l.find(text) != std::string::npos && l.find("; connection closed") != std::string::npos;
    return n;
  }
};

TEST_F(UsbIp, TheDeviceListShowsTheBoardOnceConfigured) {
  {
    Client early(srv->port());
    early.send(op(0x8005));
    ASSERT_TRUE(reply(early, 12));
    EXPECT_EQ(be32(early.got, 8), 0u) << "no device before the board has connected";
    EXPECT_TRUE(closed(early));
  }
  boot();
  Client c(srv->port());
  c.send(op(0x8005));
  // Header and count take 12 bytes, the device record 312 and its single interface entry 4, so 328
  // in all. The offsets below count from the start of the message; the record starts at 12.
  ASSERT_TRUE(reply(c, 12 + 312 + 4));
  const Bytes& g = c.got;
  EXPECT_EQ(be16(g, 0), 0x0111);
  EXPECT_EQ(be16(g, 2), 0x0005);
  EXPECT_EQ(be32(g, 4), 0u);
  EXPECT_EQ(be32(g, 8), 1u);
  EXPECT_STREQ((const char*)&g[12 + 256], "1-1");
  EXPECT_EQ(be32(g, 0x12c), 1u);   // busnum
  EXPECT_EQ(be32(g, 0x130), 1u);   // devnum: the host's address
  EXPECT_EQ(be32(g, 0x134), 2u);   // full speed
  EXPECT_EQ(be16(g, 0x138), 0x0471);
  EXPECT_EQ(be16(g, 0x13a), 0x0222);
  EXPECT_EQ(be16(g, 0x13c), 0x0113);
  // The first six bytes end the device record at 0x144 (12 + 312 = 324), and the other four are
  // the interface entry.
  EXPECT_EQ(Bytes(g.begin() + 0x13e, g.begin() + 0x148),
            (Bytes{0, 0, 0, 1, 1, 1, 0x08, 0x04, 0x50, 0}));   // class, config 1 of 1, 1 interface: 08/04/50
  EXPECT_EQ(g.size(), 12u + 312 + 4);
  EXPECT_TRUE(closed(c)) << "the server closes after the list";
}

TEST_F(UsbIp, ImportGivesTheDeviceToOneClientAtATime) {
  boot();
  {
    Client wrong(srv->port());
    wrong.send(import_req("2-7"));
    // A refusal is the bare 8-byte header with a non-zero status; no device record follows.
    ASSERT_TRUE(reply(wrong, 8));
    EXPECT_EQ(be32(wrong.got, 4), 1u);
    EXPECT_EQ(wrong.got.size(), 8u);
    EXPECT_TRUE(closed(wrong));
  }
  Client c(srv->port());
  c.send(import_req("1-1"));
  ASSERT_TRUE(reply(c, 320));
  EXPECT_EQ(be16(c.got, 2), 0x0003);
  EXPECT_EQ(be32(c.got, 4), 0u);
  EXPECT_STREQ((const char*)&c.got[8 + 256], "1-1");
  // The record starts at 8 here and at 12 in the device list, so this is the field which the list
  // test reads at 0x138 (12 + 0x12c).
  EXPECT_EQ(be16(c.got, 8 + 0x12c), 0x0471);
  EXPECT_TRUE(srv->attached());
  {
    Client second(srv->port());
    second.send(import_req("1-1"));
    ASSERT_TRUE(reply(second, 8));
    EXPECT_EQ(be32(second.got, 4), 1u) << "a second import while the first holds the device";
  }
  ::close(c.fd);
  // The descriptor is already closed and its number may go to the next socket, so the destructor
  // must not close it again.
  c.fd = -1;
  // The server notices the closed connection only while the board runs, so an import sent without
  // this wait could still be refused.
  ASSERT_TRUE(run_until([&] { return !srv->attached(); }, 50));
  Client again(srv->port());
  again.send(import_req("1-1"));
  ASSERT_TRUE(reply(again, 320));
  EXPECT_EQ(be32(again.got, 4), 0u) << "free again once its client has gone";
}

TEST_F(UsbIp, UrbsRunAsControlAndBulkTransfersOnTheBoard) {
  boot();
  auto c = imported();
  // The host's own enumeration has already put a SET_ADDRESS in the record; only what comes after
  // this mark belongs to the client.
  size_t rec0 = h.usb_host().record().size();

  auto dev = urb(*c, submit(1, 1, 0, setup(0x80, 6, 0x0100, 0, 18), 18), 18);
  EXPECT_EQ(dev.first, 0);
  EXPECT_EQ(dev.second, kDeviceDesc);
  // Asks for 255 bytes and gets the 32 that exist; a short answer to an IN request is a success,
  // not an error.
  auto cfg = urb(*c, submit(2, 1, 0, setup(0x80, 6, 0x0200, 0, 255), 255), 1);
  EXPECT_EQ(cfg.first, 0);
  EXPECT_EQ(cfg.second.size(), 32u);
  auto str = urb(*c, submit(3, 1, 0, setup(0x80, 6, 0x0300, 0, 255), 255));
  EXPECT_EQ(str.first, -EPIPE) << "the firmware stalls a string descriptor request";
  EXPECT_EQ(urb(*c, submit(4, 0, 0, setup(0x00, 9, 1, 0, 0), 0)).first, 0);   // SET_CONFIGURATION 1

  // SET_ADDRESS is answered here: the device keeps the host's address.
  EXPECT_EQ(urb(*c, submit(5, 0, 0, setup(0x00, 5, 9, 0, 0), 0)).first, 0);
  EXPECT_EQ(h.usb_host().address(), 1);
  for (size_t i = rec0; i < h.usb_host().record().size(); i++) {
    const vb::UsbRecord& r = h.usb_host().record()[i];
    EXPECT_FALSE(r.kind == vb::UsbRecord::Setup && r.data.at(1) == 5) << "SET_ADDRESS reached the bus: " << r.str();
  }

  uint8_t pkt[LEDCMD_SIZE];
  LedCmdBuild(pkt, 0xfff5);
  c->got.clear();
  c->send(submit(6, 0, 2, {}, 6, Bytes(pkt, pkt + 6)));
  ASSERT_TRUE(reply(*c, 48));
  EXPECT_EQ(be32(c->got, 20), 0u);
  EXPECT_EQ(be32(c->got, 24), 6u) << "actual_length of the bulk OUT";
  EXPECT_EQ(c->got.size(), 48u) << "no data follows the reply to an OUT URB";
  ASSERT_TRUE(h.run_until("Data Received:", 100));
  h.run_ms(5);
  EXPECT_NE(h.take_console().find("0x4c 0x45 0x44 0x43 0xf5 0xff"), std::string::npos);
  // Of bits 1 to 3, 0xfff5 has only bit 2 set, and leds() is expected to give 0x2. The next test
  // sends 0xfff9, with only bit 3 set, and expects 0x4.
  EXPECT_EQ(h.leds(), 0x2u) << "LED2 lit, LED1 and LED3 dark";
}

TEST_F(UsbIp, ADeviceLeftUnconfiguredByOneClientIsThereForTheNext) {
  boot();
  {
    auto c = imported();
    EXPECT_EQ(urb(*c, submit(1, 0, 0, setup(0x00, 9, 0, 0, 0), 0)).first, 0);   // SET_CONFIGURATION 0
  }
  ASSERT_TRUE(run_until([&] { return !srv->attached(); }, 50));
  Client list(srv->port());
  list.send(op(0x8005));
  ASSERT_TRUE(reply(list, 12 + 312 + 4));
  EXPECT_EQ(be32(list.got, 8), 1u);
  // This is the fourth of the ten bytes compared in the list test, where it was 1.
  EXPECT_EQ(list.got.at(0x141), 0) << "bConfigurationValue: unconfigured";
  auto c = imported();
  EXPECT_EQ(urb(*c, submit(1, 0, 0, setup(0x00, 9, 1, 0, 0), 0)).first, 0);
  uint8_t pkt[LEDCMD_SIZE];
  LedCmdBuild(pkt, 0xfff9);
  EXPECT_EQ(urb(*c, submit(2, 0, 2, {}, 6, Bytes(pkt, pkt + 6))).first, 0);
  ASSERT_TRUE(run_until([&] { return h.leds() == 0x4u; }, 50)) << "LED3 alone lit";
}

TEST_F(UsbIp, UnlinkTakesBackAQueuedUrbAndAnswersZeroForADoneOne) {
  boot();
  auto c = imported();
  // Two URBs and the unlink of the second, in one piece: the second is
  // still waiting behind the first when the unlink is read.
  Bytes both = submit(10, 1, 0, setup(0x80, 6, 0x0100, 0, 18), 18);
  Bytes second = submit(11, 1, 0, setup(0x80, 6, 0x0200, 0, 9), 9);
  Bytes un = unlink_req(12, 11);
  both.insert(both.end(), second.begin(), second.end());
  both.insert(both.end(), un.begin(), un.end());
  c->send(both);
  // The unlink reply (48 bytes), then the reply to URB 10 with its 18 bytes of data. The further
  // 20 ms give a mistaken reply to URB 11 time to show up.
  ASSERT_TRUE(reply(*c, 48 + 48 + 18));
  h.run_ms(20);
  c->read_some();
  // The RET_UNLINK (seqnum 12, -ECONNRESET) and the RET_SUBMIT of 10; none for 11.
  std::vector<std::pair<uint32_t, uint32_t>> seen;   // command, seqnum
  for (size_t at = 0; at + 48 <= c->got.size();) {
    seen.push_back({be32(c->got, at), be32(c->got, at + 4)});
    if (be32(c->got, at) == 4) EXPECT_EQ((int32_t)be32(c->got, at + 20), -ECONNRESET);
    // Only a submit reply carries data after its header; an unlink reply is 48 bytes and no more.
    // The unlink comes first in the list because it is answered while URB 10 is still running.
    at += 48 + (be32(c->got, at) == 3 ? be32(c->got, at + 24) : 0);
  }
  EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, uint32_t>>{{4, 12}, {3, 10}}));
  // Unlinking one that has completed: status 0.
  c->got.clear();
  c->send(unlink_req(13, 10));
  ASSERT_TRUE(reply(*c, 48));
  EXPECT_EQ(be32(c->got, 0), 4u);
  EXPECT_EQ(be32(c->got, 20), 0u);
}

// A client that queues URBs without waiting is held to the host's bounds:
// beyond kMaxQueued URBs or kMaxQueuedBytes of OUT data waiting, a URB is
// answered at once with -ENOMEM and its data dropped; every URB gets one
// reply, and the connection goes on.
TEST_F(UsbIp, UrbsBeyondTheQueueBoundAreRefusedWithENOMEM) {
  boot();
  auto c = imported();
  // The socket does not block, and the server empties it only while board time passes. When the
  // buffer is full the board must therefore run a little before the rest can be sent.
  auto send_all = [&](const Bytes& b) {
    size_t at = 0;
    while (at < b.size()) {
      ssize_t n = ::send(c->fd, b.data() + at, b.size() - at, MSG_NOSIGNAL);
      if (n > 0) at += (size_t)n;
      else h.run_ms(1);
    }
  };
  // 200 small bulk OUT URBs at once: the count bound.
  Bytes burst;
  uint8_t pkt[LEDCMD_SIZE];
  LedCmdBuild(pkt, 0xfff1);
  for (uint32_t seq = 1; seq <= 200; seq++) {
    Bytes m = submit(seq, 0, 2, {}, 6, Bytes(pkt, pkt + 6));
    burst.insert(burst.end(), m.begin(), m.end());
  }
  send_all(burst);
  ASSERT_TRUE(run_until([&] { c->read_some(); return c->got.size() >= 200 * 48; }, 2000));
  std::map<uint32_t, int32_t> status;
  for (size_t at = 0; at + 48 <= c->got.size(); at += 48) {
    ASSERT_EQ(be32(c->got, at), 3u);
    // emplace reports false for a sequence number already seen, so a second reply to the same URB
    // fails here; the size check below catches a missing one.
    EXPECT_TRUE(status.emplace(be32(c->got, at + 4), (int32_t)be32(c->got, at + 20)).second) << "one reply per URB";
  }
  ASSERT_EQ(status.size(), 200u);
  size_t refused = 0;
  for (auto& [seq, st] : status) {
    EXPECT_TRUE(st == 0 || st == -ENOMEM) << seq << ": " << st;
    refused += st == -ENOMEM;
  }
  // One URB can be running and kMaxQueued waiting, so at least 199 - kMaxQueued of the 200 are
  // refused. The upper bound shows that some were accepted.
  EXPECT_GE(refused, 200u - 1 - UsbIpServer::kMaxQueued);
  EXPECT_LT(refused, 200u);
  EXPECT_EQ(srv->urbs_refused(), refused);
  // Megabyte URBs: the byte bound (one runs, four wait, the rest refused).
  c->got.clear();
  Bytes big;
  for (uint32_t seq = 300; seq < 308; seq++) {
    Bytes m = submit(seq, 0, 2, {}, UsbIpServer::kMaxTransfer, Bytes(UsbIpServer::kMaxTransfer, 0x5a));
    big.insert(big.end(), m.begin(), m.end());
  }
  send_all(big);
  // Eight URBs are sent: one runs, four wait and three are refused. A megabyte needs about 0.7 s
  // at 12 Mbit/s, so the first three replies to arrive are the refusals.
  ASSERT_TRUE(run_until([&] { c->read_some(); return srv->urbs_refused() == refused + 3; }, 2000));
  EXPECT_LE(srv->urbs_queued(), UsbIpServer::kMaxQueuedBytes / UsbIpServer::kMaxTransfer);
  ASSERT_TRUE(run_until([&] { c->read_some(); return c->got.size() >= 3 * 48; }, 100));
  for (size_t at = 0; at < 3 * 48; at += 48) EXPECT_EQ((int32_t)be32(c->got, at + 20), -ENOMEM);
  // Going over the bound is not a protocol error and must not count as a bad connection.
  EXPECT_EQ(srv->connections_closed_bad(), 0u);
}

TEST_F(UsbIp, MalformedOrTruncatedMessagesCloseTheConnectionAndTheBoardRunsOn) {
  boot();
  const Bytes get_dev = setup(0x80, 6, 0x0100, 0, 18);
  const struct {
    const char* what;
    // URB messages are valid only after an import. imported() also clears got, so an empty got
    // below means no answer in both kinds of case.
    bool import_first;
    Bytes msg;
    // Needed for the truncated messages: while the connection is open, the missing bytes could
    // still come, and only the end of input shows that they will not.
    bool then_close;   // the client closes its end after the bytes
    const char* warning;
  } cases[] = {
      {"a version the server does not speak", false, op(0x8005, 0x0106), false, "unsupported protocol version"},
      {"an unknown operation", false, op(0x8077), false, "unknown operation code"},
      {"a truncated operation header", false, Bytes{0x01, 0x11, 0x80}, true, "truncated message"},
      {"a truncated import request", false, head(import_req("1-1"), 20), true,
       "truncated message"},
      {"an unknown URB command", true, submit(1, 1, 0, get_dev, 18, {}, kDevid, 0xffffffff, 9), false,
       "unknown command"},
      {"a reply sent by the client", true, submit(1, 1, 0, get_dev, 18, {}, kDevid, 0xffffffff, 3), false,
       "unknown command"},
      {"another device's id", true, submit(1, 1, 0, get_dev, 18, {}, 0x00020005), false, "device id"},
      {"a direction that is neither", true, submit(1, 7, 0, get_dev, 18), false, "direction"},
      {"endpoint 16", true, submit(1, 0, 16, {}, 0), false, "endpoint 16"},
      {"an endpoint the device does not have", true, submit(1, 0, 1, {}, 4, {1, 2, 3, 4}), false,
       "does not have"},
      {"a transfer buffer beyond the limit", true, submit(1, 1, 2, {}, UsbIpServer::kMaxTransfer + 1), false,
       "transfer buffer"},
      {"an isochronous URB", true, submit(1, 1, 2, {}, 64, {}, kDevid, 3), false, "isochronous"},
      {"a truncated URB header", true, Bytes(20, 0), true, "truncated message"},
      {"an OUT URB missing its data", true, submit(1, 0, 2, {}, 6, {1, 2, 3}), true, "truncated message"},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.what);
    std::unique_ptr<Client> c = k.import_first ? imported() : std::make_unique<Client>(srv->port());
    size_t before = warnings_with(k.warning);
    uint64_t bad = srv->connections_closed_bad();
    c->send(k.msg);
    if (k.then_close) c->finish_sending();
    EXPECT_TRUE(closed(*c)) << "the connection stays open";
    EXPECT_EQ(srv->connections_closed_bad(), bad + 1);
    EXPECT_EQ(warnings_with(k.warning), before + 1) << "no warning naming the fault";
    EXPECT_LE(c->got.size(), 0u) << "a reply to a bad message";
    EXPECT_FALSE(srv->attached()) << "the device is released";
    // No case may get as far as a transfer, so the count is still 0 after each one. The good URB
    // that shows the server still works has to come after the loop.
    EXPECT_EQ(srv->urbs_submitted(), 0u);
  }
  // The board and the server are still there for the next client.
  auto c = imported();
  EXPECT_EQ(urb(*c, submit(1, 1, 0, get_dev, 18), 18).second, kDeviceDesc);
  EXPECT_EQ(h.board().fault(), "");
}

TEST_F(UsbIp, WhileImportedBoardTimeDoesNotRunAheadOfTheWallClock) {
  srv->set_pace(true);
  boot();
  auto c = imported();
  auto wall0 = std::chrono::steady_clock::now();
  vb::Ps t0 = h.board().now();
  h.run_ms(200);
  double wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall0).count();
  double board_ms = (double)(h.board().now() - t0) / vb::kPsPerMs;
  // Board time may fall behind the wall clock but may lead it only by one poll period, with 0.5 ms
  // allowed for measurement. The 200 ms of board time must thus take at least 199.5 ms less one
  // poll period.
  EXPECT_GE(wall_ms, board_ms - UsbIpServer::kPollPeriod / (double)vb::kPsPerMs - 0.5);
  // Released, the board runs as fast as it can again (no pacing to wait for).
  c.reset();
  ASSERT_TRUE(run_until([&] { return !srv->attached(); }, 20));
}

TEST(UsbIpListen, OnlyLoopbackAddressesAreServed) {
  vb::Harness h;
  UsbIpServer s(h.board().sched, h.board().log, h.usb_host());
  const struct { const char* addr; const char* says; } bad[] = {
      {"192.0.2.1", "not a loopback address"}, {"0.0.0.0", "not a loopback address"},
      {"board.example", "not an IPv4 address"}};
  for (auto& b : bad) {
    try {
      s.listen(b.addr, 0);
      ADD_FAILURE() << b.addr << " accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(b.says), std::string::npos) << e.what();
    }
  }
  // The same server object still accepts a good address after three refused ones. The second
  // server then asks for the port this one holds.
  s.listen("localhost", 0);
  UsbIpServer t(h.board().sched, h.board().log, h.usb_host());
  try {
    t.listen("127.0.0.1", s.port());
    ADD_FAILURE() << "a port in use accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("cannot listen"), std::string::npos) << e.what();
  }
}

// ---- vboard --usbip, with Debian's usbip tool as the client -----------------------

struct Child {
  pid_t pid = -1;
  int err = -1;   // its standard error
  std::string text;
  ~Child() {
    // The check matters: kill with pid -1, the value before a fork or after a failed one, would
    // signal every process the user may signal. The waitpid reaps the child so that no zombie is
    // left.
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (err >= 0) ::close(err);
  }
  // Read its standard error until `what` appears (at most `secs`).
  bool wait_for(const std::string& what, double secs) {
    // Everything read stays in text, so a message that came earlier is found at once and
    // served_port can search the same output later. A poll that times out or is interrupted goes
    // back to check the deadline. A read of 0 means that the child has closed its standard error,
    // normally by ending.
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(secs);
    while (text.find(what) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{err, POLLIN, 0};
      if (::poll(&p, 1, (int)left.count()) <= 0) continue;
      char b[1024];
      ssize_t n = read(err, b, sizeof b);
      if (n <= 0) return false;
      text.append(b, n);
    }
    return true;
  }
};

void start_vboard(Child& c, const std::vector<std::string>& args) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  // The child keeps only its standard error, on the pipe. The parent closes its copy of the write
  // end, as otherwise read would never report the end after vboard exits. If execv fails, _exit
  // leaves without running the test program's own exit handlers or flushing its buffers a second
  // time. The read end passes to the Child, which closes it.
  c.pid = fork();
  if (c.pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(p[1], 2);
    std::vector<char*> argv{(char*)VBOARD};
    for (auto& a : args) argv.push_back((char*)a.c_str());
    argv.push_back(nullptr);
    execv(VBOARD, argv.data());
    _exit(127);
  }
  ::close(p[1]);
  c.err = p[0];
}

// The tests ask for port 0, so the real port is known only from this line of output. Returns 0,
// never a port in use, when the line is absent.
uint16_t served_port(const std::string& text) {
  size_t at = text.find("USB/IP: serving the board's USB device on 127.0.0.1:");
  if (at == std::string::npos) return 0;
  return (uint16_t)atoi(text.c_str() + at + strlen("USB/IP: serving the board's USB device on 127.0.0.1:"));
}

// Standard error is merged into the output, so messages can be checked wherever they were written.
// The output is read to its end before pclose, or a command with much to say could block on a full
// pipe. rc is -1 when the shell did not exit normally.
std::string run_cmd(const std::string& cmd, int& rc) {
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  std::string out;
  char b[4096];
  size_t n;
  while ((n = fread(b, 1, sizeof b, p)) > 0) out.append(b, n);
  int st = pclose(p);
  rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

TEST(VboardUsbIp, DebiansUsbipToolListsTheBoardWithItsIdsAndClass) {
  if (access("/usr/sbin/usbip", X_OK) != 0 && access("/usr/bin/usbip", X_OK) != 0)
    VB_MISSING("the usbip tool is not installed (Debian package usbip; tools/deps.sh installs it)");
  Child vb;
  start_vboard(vb, {vb::fw_image("usb/UsbLed.elf"), "--usbip", "127.0.0.1:0", "--quiet"});
  ASSERT_TRUE(vb.wait_for("device configured", 30)) << vb.text;
  uint16_t port = served_port(vb.text);
  ASSERT_NE(port, 0) << vb.text;
  int rc = -1;
  // timeout turns a server that never answers into a non-zero exit after 20 s instead of a test
  // that hangs.
  std::string out = run_cmd("PATH=/usr/sbin:/usr/bin:$PATH timeout 20 usbip --tcp-port " + std::to_string(port) +
                                " list -r 127.0.0.1",
                            rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("1-1:"), std::string::npos) << out;
  EXPECT_NE(out.find("(0471:0222)"), std::string::npos) << out;
  EXPECT_NE(out.find("(00/00/00)"), std::string::npos) << out;   // device class: at interface level
  EXPECT_NE(out.find("0 - Mass Storage"), std::string::npos) << out;
  EXPECT_NE(out.find("(08/04/50)"), std::string::npos) << out;
  // With WNOHANG, 0 means that the child is still running, so serving a list has not ended vboard.
  EXPECT_EQ(waitpid(vb.pid, nullptr, WNOHANG), 0) << "vboard ended";
}

TEST(VboardUsbIp, BadUsbipOptionsGetAMessageAndANonZeroExit) {
  std::string elf = vb::fw_image("usb/UsbLed.elf");
  // The exit code tells the cases apart: 2 when the options themselves are wrong (70000 does not
  // fit a 16-bit port), 1 when they are well formed but the address is refused.
  const struct { std::string args; int rc; const char* says; } cases[] = {
      {elf + " --usbip 192.0.2.1:3240", 1, "not a loopback address"},
      {elf + " --usbip=127.0.0.1:70000", 2, "--usbip takes ADDR:PORT"},
      {elf + " --usbip=127.0.0.1", 2, "--usbip takes ADDR:PORT"},
      {elf + " --usbip --usb-led 2", 2, "give one of them"},
  };
  for (auto& c : cases) {
    int rc = -1;
    // The short --run-for keeps the command from running on if vboard should accept the options
    // after all.
    std::string out = run_cmd(std::string(VBOARD) + " " + c.args + " --run-for 0.01 </dev/null", rc);
    EXPECT_EQ(rc, c.rc) << c.args << "\n" << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << c.args << "\n" << out;
  }
}

}  // namespace
