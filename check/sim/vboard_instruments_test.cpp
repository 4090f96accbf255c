// vboard's instruments as a user reaches them: the monitor console over
// TCP (a stop and a resume leave the run as it would have been), in the
// terminal (Ctrl-A :) and through gdb's "monitor" command; the logic
// analyzer's file read by sigrok-cli; --snapshot-info; and the refusals of
// their options.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "check/need.h"
#include "check/sim/vboard_process.h"
#include "check/sim/vboard_pty.h"
#include "sim/harness/harness.h"

using namespace vb;

namespace {

// The process id in the name keeps test processes running side by side off each other's files.
// Nothing is created here, and each test removes what it had written.
std::string tmp(const std::string& name) {
  return ::testing::TempDir() + "vbi_" + std::to_string(getpid()) + "_" + name;
}

// The command's standard output (and its standard error unless the
// command sends it elsewhere itself).
std::string sh(const std::string& cmd, int* status = nullptr) {
  std::string out;
  // A plain text search: any "2>" in the command counts as its own redirection. When 2>&1 is added
  // it stands at the very end, so after ">/dev/null" it silences standard error too, and after a
  // pipeline it covers the last program alone.
  bool own_stderr = cmd.find("2>") != std::string::npos;
  FILE* p = popen((own_stderr ? cmd : cmd + " 2>&1").c_str(), "r");
  char buf[4096];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // Taken only after the loop has read to the end of the output, so the command cannot block on a
  // full pipe. A popen that failed leaves -1, which does not count as a normal exit, and so
  // *status becomes -1 just as for a command killed by a signal. For a pipeline this is the last
  // program's status.
  int st = p ? pclose(p) : -1;
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

bool have(const char* prog) { return std::system((std::string("command -v ") + prog + " >/dev/null 2>&1").c_str()) == 0; }

// A client of the monitor's TCP end: each command's reply, up to the next
// prompt.
struct MonitorClient {
  int fd = -1;
  std::string buf;
  explicit MonitorClient(int port) : fd(connect_loopback(port)) {}
  ~MonitorClient() {
    if (fd >= 0) close(fd);
  }
  // Returns the text before the next prompt and keeps whatever came after it in buf for the next
  // call. The buffer is searched before the socket is read, so a prompt that arrived together with
  // an earlier one is found without waiting.
  std::string until_prompt(int max_ms = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms);
    while (std::chrono::steady_clock::now() < end) {
      size_t at = buf.find("(vboard) ");
      if (at != std::string::npos) {
        std::string r = buf.substr(0, at);
        // 9 is the length of "(vboard) " with its trailing space; the prompt goes along with the
        // reply before it.
        buf.erase(0, at + 9);
        return r;
      }
      char b[4096];
      // Non-blocking, so that the deadline is looked at every few milliseconds. A closed
      // connection (0) and an error (-1) are treated like "nothing yet", so both end in the
      // timeout's answer.
      ssize_t n = recv(fd, b, sizeof b, MSG_DONTWAIT);
      if (n > 0) buf.append(b, (size_t)n);
      else std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return "(no prompt)";
  }
  // One command, one prompt: the prompt before it must already have been consumed, or this returns
  // the previous reply and every later one is a step behind.
  std::string cmd(const std::string& c) {
    std::string line = c + "\n";
    // MSG_NOSIGNAL turns a write to a vboard that has gone into an error return; without it
    // SIGPIPE would end the whole test program.
    if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) != (ssize_t)line.size()) return "(not sent)";
    return until_prompt();
  }
};

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

}  // namespace

TEST(VboardMonitor, StopStepAndContinueOverTcpLeaveTheRunAsIfNeverStopped) {
  // Tunelet's first two seconds: the console, and the whole board saved at
  // the end, are the same with the monitor's stop, looks, steps and
  // resume in the middle as without them (both runs with the same host
  // ends, so that the scheduler's count of armed events agrees too).
  std::string elf = fw_image("music/Tunelet.elf");
  std::string plain = tmp("plain.vbsnap"), stopped = tmp("stopped.vbsnap");
  VboardProcess a(elf + " --run-for 2 --no-pace --quiet --monitor tcp:0 --save-snapshot " + plain);
  ASSERT_EQ(a.wait(), 0) << a.err();
  // Paced, unlike the first run, so that the two seconds of board time last long enough for the
  // client to attach and stop it midway. Port 0 lets the system choose a free port, which is read
  // back from standard error.
  VboardProcess b(elf + " --run-for 2 --pace --quiet --monitor tcp:0 --save-snapshot " + stopped);
  std::string port = b.wait_err("monitor on 127\\.0\\.0\\.1:([0-9]+)\n");
  ASSERT_FALSE(port.empty()) << b.err();
  MonitorClient c(std::stoi(port));
  ASSERT_GE(c.fd, 0);
  // Besides checking the greeting, this consumes the first prompt, so that the reply to "stop" is
  // not taken for an empty one.
  EXPECT_NE(c.until_prompt(), "(no prompt)");   // the first prompt, on attaching
  std::string r = c.cmd("stop");
  EXPECT_TRUE(has(r, "stopped at ")) << r;
  std::string t1 = c.cmd("time");
  // Host time passes here while the board is stopped; the two "time" replies must match to the
  // last character.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(c.cmd("time"), t1) << "board time went on while stopped";
  EXPECT_TRUE(has(c.cmd("info registers"), "spsr_irq")) ;
  EXPECT_TRUE(has(c.cmd("x/3x 0x01d50000"), "rTCFG0")) ;
  // The steps advance the board itself, so the seven instructions have to count as part of the run
  // for the end state to agree.
  EXPECT_TRUE(has(c.cmd("step 7"), "7 instructions from 0x"));
  EXPECT_TRUE(has(c.cmd("nonsense"), "error: unknown command 'nonsense'"));
  EXPECT_TRUE(has(c.cmd("cont"), "running from "));
  ASSERT_EQ(b.wait(), 0) << b.err();
  EXPECT_EQ(b.out(), a.out());
  // Compared inside EXPECT_TRUE so that a difference does not print two binary files into the log.
  EXPECT_TRUE(VboardProcess::slurp(stopped) == VboardProcess::slurp(plain)) << "the saved boards differ";
  // Two empty files would compare equal as well; the size shows that a board was really saved.
  EXPECT_GT(VboardProcess::slurp(plain).size(), 1000u);
  std::remove(plain.c_str());
  std::remove(stopped.c_str());
}

TEST(VboardMonitor, CtrlAColonInATerminal) {
  VboardPty t({fw_image("tests/Trialix.elf")});
  ASSERT_TRUE(t.wait_for("Select the function to test?", 20)) << t.out;
  // Ctrl-A is byte 1. The hex escape ends at the colon because that is no hex digit.
  t.type("\x01:");
  ASSERT_TRUE(t.wait_for("(vboard) ", 5)) << t.out;
  t.type("info block watchdog\r");
  ASSERT_TRUE(t.wait_for("rWTCON", 5)) << t.out;
  ASSERT_TRUE(t.wait_for("(vboard) ", 5)) << t.out;
  t.type("leds\r");
  ASSERT_TRUE(t.wait_for("LED1 ", 5)) << t.out;
  t.type("\r");   // an empty line: back to the console
  ASSERT_TRUE(t.wait_for("back to the console", 5)) << t.out;
  t.type("\x01w");   // no --snapshot: the key says what it needs
  ASSERT_TRUE(t.wait_for("Ctrl-A w saves a snapshot: start vboard with --snapshot FILE", 5)) << t.out;
  t.type("\x01x");
  EXPECT_EQ(t.exit_status(10), 0);
}

TEST(VboardMonitor, GdbsMonitorCommandTakesTheSameCommands) {
  if (!have("gdb-multiarch")) VB_MISSING("gdb-multiarch is not installed (tools/deps.sh installs it)");
  std::string elf = fw_image("tests/Trialix.elf");
  VboardProcess v(elf + " --gdb 0 --wait-gdb --run-for 2 --quiet");
  std::string port = v.wait_err("127\\.0\\.0\\.1:([0-9]+)");
  ASSERT_FALSE(port.empty()) << v.err();
  // -nx keeps the user's gdb start-up files out, -batch makes gdb leave after the last command,
  // and timeout bounds a session that hangs. The unknown command comes before "help", so the help
  // text also shows that the session goes on after an error.
  std::string out = sh("timeout 60 gdb-multiarch -nx -q -batch " + elf + " -ex 'target remote :" + port +
                       "' -ex 'monitor info block uart0' -ex 'monitor x/2x 0x01d20010' -ex 'monitor frobnicate'"
                       " -ex 'monitor help' -ex kill");
  for (const char* want : {"rULCON0", "word_length=", "0x01d20010  rPCONC", "error: unknown command 'frobnicate'",
                           "info block NAME"})
    EXPECT_TRUE(has(out, want)) << want << "\n" << out;
}

TEST(VboardVcd, SigrokDecodesTheBannerAndMeasuresTheTone) {
  if (!have("sigrok-cli")) VB_MISSING("sigrok-cli is not installed (tools/deps.sh installs it)");
  std::string vcd = tmp("banner.vcd");
  int st = 0;
  // Standard error is dropped, so console holds just what the command wrote to standard output and
  // can be compared byte for byte with the decoded line.
  std::string console =
      sh(std::string(VBOARD) + " " + fw_image("tests/Trialix.elf") + " --vcd " + vcd +
         " --probe UART0.TxD,PC --run-for 1.1 --no-pace --quiet </dev/null 2>/dev/null", &st);
  ASSERT_EQ(st, 0) << console;
  // sed prints only the decoder's data lines, stripped of their prefix, which leaves one two-digit
  // hex byte per line.
  std::string hex = sh("sigrok-cli -I vcd:downsample=1000 -i " + vcd +
                       " -P uart:rx=UART0_TxD:baudrate=115200 -A uart=rx-data | sed -n 's/^uart-1: //p'");
  std::string bytes;
  // Three characters per byte, two digits and the newline: "0d\n0a\n" gives 0x0d at i = 0 and 0x0a
  // at i = 3.
  for (size_t i = 0; i + 1 < hex.size(); i += 3) bytes += (char)std::stoul(hex.substr(i, 2), nullptr, 16);
  // Guards the comparison below, which two empty strings would pass.
  ASSERT_GT(console.size(), 500u);
  EXPECT_EQ(bytes, console);
  // Tunelet's first note on the buzzer's TOUT2: 100 kHz / 382 counts.
  std::string tone = tmp("tone.vcd");
  sh(std::string(VBOARD) + " " + fw_image("music/Tunelet.elf") + " --vcd " + tone +
     " --probe TOUT2 --run-for 0.2 --no-pace --quiet </dev/null >/dev/null");
  std::string timing = sh("sigrok-cli -I vcd:downsample=100 -i " + tone + " -P timing:data=TOUT2:edge=rising");
  // 100000 / 382 = 261.780. Timing from rising edge to rising edge gives the whole period,
  // whatever the duty cycle.
  EXPECT_TRUE(has(timing, "(261.780 Hz)")) << timing;
  std::remove(vcd.c_str());
  std::remove(tone.c_str());
}

TEST(VboardSnapshotInfo, NamesImageBoardAndTime) {
  std::string snap = tmp("info.vbsnap");
  int st = 0;
  sh(std::string(VBOARD) + " " + fw_image("keys/Tastel.elf") + " --run-for 0.5 --no-pace --quiet --save-snapshot " +
     snap + " </dev/null >/dev/null", &st);
  ASSERT_EQ(st, 0);
  std::string info = sh(std::string(VBOARD) + " --snapshot-info " + snap, &st);
  EXPECT_EQ(st, 0) << info;
  // The time is matched as a prefix, so further digits after 0.5 are accepted.
  for (const char* want : {"board:   \"default\" variant", "image:   entry 0x", "time:    board time 0.5", "  memory "})
    EXPECT_TRUE(has(info, want)) << want << "\n" << info;
  // An ELF image stands in for a file that is not a snapshot: the refusal must name the option and
  // exit with 1.
  std::string bad = sh(std::string(VBOARD) + " --snapshot-info " + fw_image("keys/Tastel.elf"), &st);
  EXPECT_EQ(st, 1);
  EXPECT_TRUE(has(bad, "vboard: --snapshot-info: ")) << bad;
  std::remove(snap.c_str());
}

TEST(VboardInstrumentOptions, RefusalsSayWhatIsWrong) {
  std::string elf = fw_image("tests/Trialix.elf");
  // Each case is the options added after the image, and a part of the message they must bring.
  // PC1,PZ9 pairs a good probe with a bad one, so the message has to pick out the bad one; 70000
  // lies above the highest TCP port, 65535.
  struct Case { std::string args, says; } cases[] = {
      {"--vcd x.vcd", "--vcd needs --probe LIST"},
      {"--probe PC1", "--probe needs --vcd FILE"},
      {"--vcd x.vcd --probe PC1,PZ9", "--probe: unknown probe 'PZ9'; known probes:"},
      {"--monitor stdio", "--monitor stdio: the board's console is on stdio"},
      {"--monitor tcp:70000", "--monitor takes stdio or tcp:PORT"},
      {"--monitor udp:5", "--monitor takes stdio or tcp:PORT"},
      {"--vcd-limit 0 --vcd x.vcd --probe PC1", "--vcd-limit takes a size from 1 to 65536 MB"},
      {"--vcd /nonexistent/dir/x.vcd --probe PC1 --run-for 0.1", "--vcd: cannot write /nonexistent/dir/x.vcd"},
  };
  for (const auto& c : cases) {
    int st = 0;
    // No "2>" in the command, so sh captures standard error, and the messages with it.
    std::string out = sh(std::string(VBOARD) + " " + elf + " " + c.args + " </dev/null", &st);
    EXPECT_NE(st, 0) << c.args;
    EXPECT_TRUE(has(out, c.says)) << c.args << "\n" << out;
  }
  int st = 0;
  std::string help = sh(std::string(VBOARD) + " --probe help", &st);
  EXPECT_EQ(st, 0);
  EXPECT_TRUE(has(help, "UART0.nCTS") && has(help, "TOUT4") && has(help, "INTPND")) << help;
}

TEST(VboardSerialWait, TheBoardWaitsAtResetUntilTheFarEndOpens) {
  // A client that comes late still gets the banner from its first byte:
  // over TCP, and on a pty opened after a while.
  std::string elf = fw_image("tests/Trialix.elf");
  {
    // Paced, so that the run outlasts the reading.
    VboardProcess v(elf + " --serial0 tcp:0,wait --run-for 1.2 --pace --quiet");
    std::string port = v.wait_err("UART0 on 127\\.0\\.0\\.1:([0-9]+)\n");
    ASSERT_FALSE(port.empty()) << v.err();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // -1 is the answer while the process is still running.
    EXPECT_EQ(v.wait(5), -1) << "the run ended without its far end";
    // Used for its socket and buffer only; until_prompt would time out, as the board's console
    // sends no monitor prompt. It is closed at the end of the block, after v.wait(), so the far
    // end stays connected for the whole run.
    MonitorClient c(std::stoi(port));   // any TCP client
    ASSERT_GE(c.fd, 0);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end && !has(c.buf, "Select the function to test?")) {
      char b[4096];
      ssize_t n = recv(c.fd, b, sizeof b, MSG_DONTWAIT);
      if (n > 0) c.buf.append(b, (size_t)n);
      else std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The banner opens with three line ends. Had the board started before the client came, the
    // first bytes would be missing and the comparison at position 0 would fail.
    EXPECT_EQ(c.buf.compare(0, 6, "\r\n\r\n\r\n"), 0) << c.buf.substr(0, 80);
    EXPECT_TRUE(has(c.buf, "Select the function to test?")) << c.buf;
    EXPECT_EQ(v.wait(), 0) << v.err();
  }
  {
    VboardProcess v(elf + " --serial0 pty,wait --run-for 1.2 --pace --quiet");
    std::string path = v.wait_err("UART0 on (/dev/pts/[0-9]+)\n");
    ASSERT_FALSE(path.empty()) << v.err();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(v.wait(5), -1) << "the run ended without its far end";
    // O_NOCTTY keeps the pty from becoming the test program's controlling terminal.
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end && !has(got, "Select the function to test?")) {
      char b[4096];
      struct pollfd p{fd, POLLIN, 0};
      // The descriptor is blocking, so read is called only once poll reports something; the 10 ms
      // limit brings the loop back to its deadline.
      if (::poll(&p, 1, 10) > 0) {
        ssize_t n = read(fd, b, sizeof b);
        if (n > 0) got.append(b, (size_t)n);
      }
    }
    // Closed before the run is over, unlike the TCP client above: the board must still finish with
    // status 0 after its far end has left.
    close(fd);
    EXPECT_EQ(got.compare(0, 6, "\r\n\r\n\r\n"), 0) << got.substr(0, 80);
    EXPECT_TRUE(has(got, "Select the function to test?")) << got;
    EXPECT_EQ(v.wait(), 0) << v.err();
  }
  int st = 0;
  std::string out = sh(std::string(VBOARD) + " " + elf + " --serial0 stdio,wait </dev/null", &st);
  // "wait" goes with pty and tcp only; with stdio it is refused as a usage error, status 2.
  EXPECT_EQ(st, 2);
  EXPECT_TRUE(has(out, "--serial0 takes stdio, pty, tcp:PORT or none (pty and tcp:PORT with ,wait)")) << out;
}

TEST(VboardStatusLine, LiveTimeTheLastKeyAndTheHelpHint) {
  VboardPty t({fw_image("keys/Tastel.elf")});
  ASSERT_TRUE(t.wait_for("&g_pBaseOfBSS = ", 20)) << t.out;
  // Two literals, because in "\x010" the 0 would be taken into the hex escape and give the single
  // byte 0x10.
  t.type("\x01" "0");   // key 0 down: Tastel lights LED1
  ASSERT_TRUE(t.wait_for("key 0 pressed", 5)) << t.out;
  // The key stays on the status line as the LEDs change and the time goes
  // on, with the hint beside it.
  size_t from = t.out.size();
  ASSERT_TRUE(t.wait_for("LED1:on", 5)) << t.out;
  std::set<std::string> times;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (times.size() < 3 && std::chrono::steady_clock::now() < end) {
    // The result is not needed: the output gathered so far is scanned either way, and the loop has
    // its own deadline.
    t.wait_for("(Ctrl-A h: help)", 1);
    std::string tail = t.out.substr(from);
    // Each pass scans again from the key press on; the set absorbs the times already seen.
    for (size_t at = tail.find("t="); at != std::string::npos; at = tail.find("t=", at + 2)) {
      size_t line_end = tail.find("(Ctrl-A h: help)", at);
      // A status line whose hint has not arrived yet is left for the next pass.
      if (line_end == std::string::npos) break;
      std::string line = tail.substr(at, line_end - at);
      EXPECT_TRUE(has(line, "key 0 pressed")) << line;
      // Up to the first space: "t=1.2 s ..." is kept as "t=1.2". Three different texts prove that
      // the time moved on.
      times.insert(line.substr(0, line.find(' ')));
    }
  }
  EXPECT_GE(times.size(), 3u) << "the status line's board time did not go on";
  t.type("\x01x");
  EXPECT_EQ(t.exit_status(10), 0);
}
