// vboard with two boards in a terminal (a pseudo-terminal here): Ctrl-A m
// moves the second board's UART0 cable from the first board's UART1 to the
// terminal and back, and the terminal follows it.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "sim/harness/harness.h"

namespace {

struct Vboard {
  int fd = -1;
  pid_t pid = -1;
  std::string out;

  explicit Vboard(const std::vector<std::string>& args) {
    pid = forkpty(&fd, nullptr, nullptr, nullptr);
    if (pid == 0) {
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(VBOARD));
      for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(VBOARD, argv.data());
      _exit(127);
    }
  }
  ~Vboard() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (fd >= 0) close(fd);
  }
  // Read the terminal until `text` shows (after what was found before).
  bool wait_for(const std::string& text, double secs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds((int)(secs * 1000));
    while (out.find(text, seen) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      struct pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) {
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        out.append(buf, (size_t)n);
      }
    }
    seen = out.find(text, seen) + text.size();
    return true;
  }
  void type(const std::string& s) { ASSERT_EQ(write(fd, s.data(), s.size()), (ssize_t)s.size()); }
  size_t seen = 0;
};

TEST(VboardPair, CtrlAMMovesTheSecondBoardsCableAndTheTerminalFollows) {
  std::string pair = vb::fw_image("tests/UartPair.elf");
  Vboard v({pair, "--peer", pair, "--quiet"});
  ASSERT_GT(v.pid, 0);
  ASSERT_TRUE(v.wait_for("Select the function to test?", 30)) << v.out;
  v.type("\x01m");
  ASSERT_TRUE(v.wait_for("cable moved; console: board 2 UART0", 10)) << v.out;
  // The second board's menu (it printed it to the first board's UART1)
  // now reads the terminal.
  v.type("5\r");
  ASSERT_TRUE(v.wait_for("[Read BDCON0 register in Rxing...]", 30)) << v.out;
  v.type("\x01m");
  ASSERT_TRUE(v.wait_for("cable moved; console: board 2 UART1", 10)) << v.out;
  v.type("\x01x");
  int st = 0;
  for (int k = 0; k < 100 && waitpid(v.pid, &st, WNOHANG) == 0; k++) usleep(50000);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  v.pid = -1;
}

}  // namespace
