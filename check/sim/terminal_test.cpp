// The terminal end with standard input a pipe: its bytes reach the board's
// console as the board takes them, the host end holding at most one read
// of them (the pipe keeps the rest and its writer waits).
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "sim/harness/harness.h"
#include "sim/host/terminal.h"

namespace vb {
namespace {

TEST(Terminal, PipedInputIsReadOnlyAsTheBoardTakesIt) {
  Harness h;
  h.start(fw_image("check/progs/echo.elf"));
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  std::string text;
  for (int i = 0; text.size() < 60000; i++) text += "line " + std::to_string(i) + "\r";
  ASSERT_EQ(write(p[1], text.data(), text.size()), (ssize_t)text.size());   // within the pipe's buffer
  close(p[1]);
  int saved = dup(0);
  dup2(p[0], 0);
  close(p[0]);
  size_t most = 0;
  {
    TerminalSession term({{"UART0", &h.board(), &h.uart_host(0)}}, false, "");
    term.start();
    for (int ms = 0; ms < 300; ms++) {
      h.run_ms(1);
      most = std::max(most, h.uart_host(0).queued());
    }
  }
  dup2(saved, 0);
  close(saved);
  EXPECT_LE(most, 2u * 256) << "bytes read ahead of the board";
  std::string echoed = h.take_console();
  EXPECT_GT(echoed.size(), 2000u) << "the board kept taking bytes at the line rate";
  EXPECT_NE(echoed.find("line 0\r"), std::string::npos);
}

}  // namespace
}  // namespace vb
