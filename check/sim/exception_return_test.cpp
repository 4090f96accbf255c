// An exception return (a data-processing instruction with S and Rd = PC)
// copies the SPSR into the CPSR.  An SPSR whose mode bits name no
// processor mode (the supervisor SPSR, never written since reset) makes the
// return unpredictable on the ARM7TDMI: the run stops there and says so.
// The CPU engine, handed such a CPSR, never came back from its run (found
// by the image fuzz target: "mvnsne pc, #12" as an image's first word), so
// the board is run in a child process that must end within seconds.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "sim/board/board.h"

namespace vb {
namespace {

// Each way an exception returns: through an ALU instruction the CPU mends
// (MVNS), and the ones the core makes itself (SUBS, MOVS, LDM with ^).
TEST(ExceptionReturn, ToAnSpsrThatNamesNoModeStopsTheRunAndSaysSo) {
  const struct {
    const char* what;
    std::vector<uint8_t> image;
  } cases[] = {
      // mvnsne pc, #12 / movw r0, #1 / strbcs lr, [r0, #224]! / tst r3, r0, ror #1
      {"mvnsne pc, #12", {0x03, 0xff, 0xfe, 0x13, 0x01, 0x00, 0x00, 0xe3, 0xe0, 0xe0, 0xe0, 0x25, 0xe0, 0xe0, 0x13, 0xe1}},
      {"subs pc, lr, #4", {0x04, 0xf0, 0x5e, 0xe2}},
      {"movs pc, lr", {0x0e, 0xf0, 0xb0, 0xe1}},
      {"ldmfd sp!, {pc}^", {0x00, 0x80, 0xfd, 0xe8}},
  };
  for (const auto& c : cases) {
  SCOPED_TRACE(c.what);
  const std::vector<uint8_t>& image = c.image;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    BoardOptions o;
    o.echo_warnings = false;
    Board b(o);
    b.load_bytes(image, "return.bin", true, Board::kSdramBase);
    b.boot();
    RunResult r = b.run_for(kPsPerMs);
    bool said = b.fault().find("SPSR (0x00000000) whose mode bits 0x00 name no processor mode") != std::string::npos;
    _exit(r == RunResult::Fault && said && b.cpu.reg(15) == Board::kSdramBase ? 0 : 1);
  }
  int status = 0;
  bool ended = false;
  for (int i = 0; i < 200 && !ended; i++) {
    ended = waitpid(child, &status, WNOHANG) == child;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the run never came back (10 s)";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the run did not stop at the return with the fault that names the SPSR";
  }
}

}  // namespace
}  // namespace vb
