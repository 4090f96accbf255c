// vboard with two boards in a terminal (a pseudo-terminal here): Ctrl-A m
// moves the second board's UART0 cable from the first board's UART1 to the
// terminal and back, and the terminal follows it; the status line names
// the console the terminal shows and both boards' LEDs.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>

#include "sim/harness/harness.h"
#include "vboard_process.h"
#include "vboard_pty.h"

namespace {

TEST(VboardPair, CtrlAMMovesTheSecondBoardsCableAndTheTerminalFollows) {
  std::string pair = vb::fw_image("tests/UartPair.elf");
  vb::VboardPty v({pair, "--peer", pair, "--quiet"});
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

// Every status line of a pair: what the terminal is connected to, the
// board time, and each board's LEDs under its own label, whichever board
// changed.
TEST(VboardPair, StatusLineNamesTheConsoleAndShowsBothBoardsLeds) {
  std::string hello = vb::fw_image("check/progs/hello.elf");
  vb::VboardProcess p(hello + " --peer " + hello + " --run-for 0.05");
  ASSERT_EQ(p.wait(), 0) << p.err();
  std::string err = p.err();
  const char* led = "LED1:o[nf]+ LED2:o[nf]+ LED3:o[nf]+";
  std::regex line(std::string("vboard: console: board 1 UART0  t=\\d+\\.\\d+ s  board 1: ") + led + "  board 2: " + led +
                  "( .*)?");
  int n = 0;
  size_t at = 0;
  for (size_t nl; (nl = err.find('\n', at)) != std::string::npos; at = nl + 1) {
    std::string l = err.substr(at, nl - at);
    if (l.find("LED1:") == std::string::npos) continue;
    EXPECT_TRUE(std::regex_match(l, line)) << l;
    n++;
  }
  EXPECT_GE(n, 3) << err;   // the start, and each board's LED1 coming on
  EXPECT_NE(err.find("board 1: LED1:on LED2:off LED3:off  board 2: LED1:on LED2:off LED3:off"), std::string::npos)
      << err;
}

// Ctrl-A c: the status line follows the console the terminal shows.
TEST(VboardPair, CtrlACSwitchesTheConsoleTheStatusLineNames) {
  std::string hello = vb::fw_image("check/progs/hello.elf");
  vb::VboardPty v({hello, "--peer", hello, "--quiet"});
  ASSERT_GT(v.pid, 0);
  ASSERT_TRUE(v.wait_for("console: board 1 UART0  t=", 10)) << v.out;
  for (const char* next : {"board 2 UART1", "board 2 UART0", "board 1 UART0"}) {
    v.type("\x01" "c");
    ASSERT_TRUE(v.wait_for(std::string("vboard: console: ") + next + "  t=", 10)) << next << "\n" << v.out;
    ASSERT_TRUE(v.wait_for("board 1: LED1:on LED2:off LED3:off  board 2: LED1:on", 10)) << next << "\n" << v.out;
  }
  v.type("\x01x");
  int st = 0;
  for (int k = 0; k < 100 && waitpid(v.pid, &st, WNOHANG) == 0; k++) usleep(50000);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  v.pid = -1;
}

}  // namespace
