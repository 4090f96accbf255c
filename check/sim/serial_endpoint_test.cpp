// UARTs on a pseudo-terminal or a TCP port: vboard runs the echo test
// program and the test attaches to its serial ends as picocom or a script
// would.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>

#include <cstdio>

#include "sim/harness/harness.h"
#include "sim/host/serial_endpoint.h"
#include "vboard_process.h"

namespace vb {
namespace {

TEST(SerialSpec, ParsesEachKindAndRefusesTheRest) {
  const struct { const char* text; bool ok; SerialSpec::Kind kind; uint16_t port; } cases[] = {
      {"stdio", true, SerialSpec::Stdio, 0}, {"pty", true, SerialSpec::Pty, 0},
      {"none", true, SerialSpec::None, 0},   {"tcp:5555", true, SerialSpec::Tcp, 5555},
      {"tcp:0", true, SerialSpec::Tcp, 0},   {"tcp:0x10", true, SerialSpec::Tcp, 16},
      {"tcp:65536", false},                  {"tcp:", false},
      {"tcp:-1", false},                     {"tcp:05", false},
      {"tcp:80 ", false},                    {"PTY", false},
      {"", false},                           {"/dev/ttyUSB0", false},
  };
  for (auto& c : cases) {
    SerialSpec s;
    EXPECT_EQ(SerialSpec::parse(c.text, s), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(s.kind, c.kind) << c.text;
    EXPECT_EQ(s.port, c.port) << c.text;
  }
}

TEST(SerialOptions, ConflictsGetAMessageAndExitStatus2) {
  std::string elf = fw_image("check/progs/echo.elf");
  const struct { std::string args; const char* says; } cases[] = {
      {elf + " --serial0 ttyS0", "--serial0 takes stdio, pty, tcp:PORT or none"},
      {elf + " --serial1", "--serial1 needs a value"},
      {elf + " --serial1 stdio", "only one UART can be on stdio"},
      {elf + " --serial1 pty --peer " + elf, "--serial1 and --peer"},
      {elf + " --pace --no-pace", "contradict"},
      {elf + " --wait-gdb", "--wait-gdb needs --gdb PORT"},
      {elf + " --gdb 65536", "--gdb takes a TCP port"},
  };
  for (auto& c : cases) {
    VboardProcess p(c.args);
    EXPECT_EQ(p.wait(), 2) << c.args;
    EXPECT_NE(p.err().find(c.says), std::string::npos) << c.args << ": " << p.err();
  }
}

// Reads from fd until `want` has come (or 10 s of wall time).
std::string read_until(int fd, const std::string& want, std::string& got) {
  for (int i = 0; i < 1000 && got.find(want) == std::string::npos; i++) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10) <= 0) continue;
    char b[256];
    ssize_t n = read(fd, b, sizeof b);
    if (n > 0) got.append(b, (size_t)n);
    else if (n == 0) break;
  }
  return got;
}

TEST(SerialEndpoint, PseudoTerminalAttach) {
  VboardProcess p(fw_image("check/progs/echo.elf") + " --serial0 pty --run-for 60");
  std::string path = p.wait_err("UART0 on (/dev/pts/[0-9]+)");
  ASSERT_FALSE(path.empty()) << p.err();
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0) << path;
  std::string got;
  read_until(fd, "echo ready on UART0\r\n", got);
  EXPECT_EQ(got, "echo ready on UART0\r\n") << "printed before anyone opened the pty: kept in its buffer";
  // Raw line: a carriage return stays one, and what is typed comes back.
  ASSERT_EQ(write(fd, "2\r", 2), 2);
  got.clear();
  read_until(fd, "2\r", got);
  EXPECT_EQ(got, "2\r");
  EXPECT_FALSE(p.wait_err("(LED2:on)").empty()) << p.err();
  EXPECT_EQ(p.out(), "") << "UART0 is not on standard output";
  close(fd);
  p.signal(SIGTERM);
  EXPECT_NE(p.wait(), -1);
}

int connect_to(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, (sockaddr*)&a, sizeof a) < 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST(SerialEndpoint, TcpAttachOneClientAtATime) {
  VboardProcess p(fw_image("check/progs/echo.elf") + " --serial1 tcp:0 --run-for 60");
  std::string port = p.wait_err("UART1 on 127\\.0\\.0\\.1:([0-9]+)");
  ASSERT_FALSE(port.empty()) << p.err();
  int fd = connect_to(std::stoi(port));
  ASSERT_GE(fd, 0);
  ASSERT_FALSE(p.wait_err("(UART1: client attached)").empty()) << p.err();
  ASSERT_EQ(write(fd, "13", 2), 2);
  std::string got;
  read_until(fd, "13", got);
  // (What the board sent before the client came is lost, as on an open
  // line; how much of the banner that is depends on the wall clock.)
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got.substr(got.size() - 2), "13") << got;
  EXPECT_FALSE(p.wait_err("(LED1:on LED2:off LED3:on)").empty()) << p.err();
  // A second client is turned away while the first is there.
  int second = connect_to(std::stoi(port));
  if (second >= 0) {
    std::string none;
    read_until(second, "never", none);
    EXPECT_EQ(none, "");
    close(second);
  }
  // The first one leaves; a new one is served.
  close(fd);
  ASSERT_FALSE(p.wait_err("(UART1: client on .* gone)").empty()) << p.err();
  fd = connect_to(std::stoi(port));
  ASSERT_GE(fd, 0);
  ASSERT_FALSE(p.wait_err("attached[^\\n]*\\n[^]*(attached)").empty()) << p.err();
  ASSERT_EQ(write(fd, "x", 1), 1);
  got.clear();
  read_until(fd, "x", got);
  EXPECT_EQ(got, "x");
  close(fd);
  EXPECT_NE(p.out().find("echo ready on UART0\r\n"), std::string::npos) << "UART0 stays on standard output";
  p.signal(SIGTERM);
  EXPECT_NE(p.wait(), -1);
}

// The far end still judges the board's line rate.
TEST(SerialEndpoint, LineRateCheckStays) {
  VboardProcess p(fw_image("check/progs/echo.elf") + " --serial0 tcp:0 --baud 9600 --no-pace --run-for 0.01");
  EXPECT_EQ(p.wait(), 0);
  EXPECT_NE(p.err().find("the host end listens at 9600 bps"), std::string::npos) << p.err();
}

// --pace: board time keeps pace with the wall clock with piped input too
// (the run cannot end before its board time has passed on the wall).
TEST(SerialEndpoint, PaceHoldsPipedInputToTheWallClock) {
  auto t0 = std::chrono::steady_clock::now();
  VboardProcess p(fw_image("check/progs/echo.elf") + " --pace --run-for 0.3");
  EXPECT_EQ(p.wait(), 0);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(s, 0.29);
  EXPECT_NE(p.out().find("echo ready on UART0"), std::string::npos);
}

}  // namespace
}  // namespace vb
