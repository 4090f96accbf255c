// vboard in a terminal while the debugger holds the CPU (--wait-gdb): the
// terminal's keys and the signals that end a run act at once, before gdb
// attaches and while it has the board stopped, with no instruction run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <regex>
#include <string>

#include "sim/harness/harness.h"
#include "vboard_process.h"
#include "vboard_pty.h"

namespace {

// A gdb remote client on 127.0.0.1:port that sends packets and reads
// what the stub answers (acking each packet, as gdb does).
struct GdbClient {
  int fd = -1;
  std::string in;
  explicit GdbClient(int port) : fd(vb::connect_loopback(port)) {}
  ~GdbClient() {
    if (fd >= 0) close(fd);
  }
  void send_packet(const std::string& body) {
    unsigned sum = 0;
    for (unsigned char c : body) sum += c;
    char tail[4];
    snprintf(tail, sizeof tail, "#%02x", sum & 0xff);
    std::string p = "$" + body + tail;
    ASSERT_EQ(::send(fd, p.data(), p.size(), MSG_NOSIGNAL), (ssize_t)p.size());
  }
  // Waits up to secs for a packet "$<body>#xx" (acks it).
  bool wait_packet(const std::string& body, double secs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds((int)(secs * 1000));
    while (in.find("$" + body + "#") == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) {
        char buf[1024];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        in.append(buf, (size_t)n);
      }
    }
    (void)::send(fd, "+", 1, MSG_NOSIGNAL);
    return true;
  }
};

int stub_port(const std::string& text) {
  std::smatch m;
  return std::regex_search(text, m, std::regex("waiting for gdb on 127\\.0\\.0\\.1:(\\d+)")) ? std::stoi(m[1]) : -1;
}

TEST(VboardWaitGdb, CtrlAXQuitsAtOnceBeforeGdbAttaches) {
  vb::VboardPty v({vb::fw_image("check/progs/hello.elf"), "--gdb", "0", "--wait-gdb", "--quiet"});
  ASSERT_TRUE(v.wait_for("waiting for gdb on 127.0.0.1:", 10)) << v.out;
  v.type("\x01x");
  EXPECT_EQ(v.exit_status(5), 0) << v.out;
  EXPECT_EQ(v.out.find("Hello from the virtual board"), std::string::npos) << v.out;
}

// gdb attached and the CPU stopped at its first instruction: Ctrl-A x
// ends the run there, and gdb is told the program exited.
TEST(VboardWaitGdb, CtrlAXQuitsAtOnceWhileGdbHoldsTheCpu) {
  vb::VboardPty v({vb::fw_image("check/progs/hello.elf"), "--gdb", "0", "--wait-gdb", "--quiet"});
  ASSERT_TRUE(v.wait_for("waiting for gdb on 127.0.0.1:", 10)) << v.out;
  ASSERT_TRUE(v.wait_for(")", 5));
  int port = stub_port(v.out);
  ASSERT_GT(port, 0) << v.out;
  GdbClient gdb(port);
  ASSERT_GE(gdb.fd, 0);
  gdb.send_packet("?");
  ASSERT_TRUE(gdb.wait_packet("S05", 10)) << gdb.in;
  v.type("\x01x");
  EXPECT_TRUE(gdb.wait_packet("W00", 5)) << gdb.in;
  EXPECT_EQ(v.exit_status(5), 0) << v.out;
  EXPECT_EQ(v.out.find("Hello from the virtual board"), std::string::npos) << v.out;
}

// A signal while the CPU is held ends the run in order: the run log is
// whole, and vboard ends by the signal.
TEST(VboardWaitGdb, ASignalEndsTheRunAtOnceWhileTheCpuIsHeld) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    std::string log = ::testing::TempDir() + "vboard-waitgdb-" + std::to_string(getpid()) + ".log";
    vb::VboardProcess p(vb::fw_image("check/progs/hello.elf") + " --gdb 0 --wait-gdb --log " + log);
    ASSERT_NE(p.wait_err("waiting for gdb on 127\\.0\\.0\\.1:(\\d+)"), "") << p.err();
    p.signal(sig);
    EXPECT_EQ(p.wait(5000), 128 + sig) << p.err();
    EXPECT_EQ(vb::VboardProcess::slurp(log), "");   // no instruction ran: nothing to log
    unlink(log.c_str());
  }
}

// One debugger at a time: a second client is told why and closed (it
// would otherwise wait unanswered), and a kill is logged as one.
TEST(VboardGdbClients, ASecondClientIsRefusedWithAReasonAndKillIsLogged) {
  vb::VboardProcess v(vb::fw_image("tests/Trialix.elf") + " --gdb 0 --wait-gdb --run-for 2 --quiet");
  std::string port = v.wait_err("127\\.0\\.0\\.1:([0-9]+) ");
  ASSERT_FALSE(port.empty()) << v.err();
  GdbClient first(std::stoi(port));
  ASSERT_GE(first.fd, 0);
  ASSERT_FALSE(v.wait_err("(gdb attached)").empty()) << v.err();
  GdbClient second(std::stoi(port));
  ASSERT_GE(second.fd, 0);
  std::string why = "another gdb is attached to this board (one at a time)\n", hex;
  char b[4];
  for (unsigned char c : why) {
    snprintf(b, sizeof b, "%02x", c);
    hex += b;
  }
  EXPECT_TRUE(second.wait_packet("O" + hex, 5)) << second.in;   // gdb prints it
  EXPECT_TRUE(second.wait_packet("E01", 5)) << second.in;
  EXPECT_FALSE(v.wait_err("(a second client was refused: another gdb is attached)").empty()) << v.err();
  first.send_packet("k");
  EXPECT_FALSE(v.wait_err("(gdb kill: the run ends)").empty()) << v.err();
  EXPECT_EQ(v.wait(), 0) << v.err();
}

}  // namespace
