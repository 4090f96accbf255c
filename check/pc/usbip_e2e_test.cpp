// The LED press end to end: Lumivo's Linux build, over USB/IP, against the
// UsbLed image on the virtual board exported by the board's USB/IP server.
// Lumivo runs as its user would run it (keys on standard input); the
// board runs here, in board time kept at the wall clock's pace while
// Lumivo has the device imported.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "sim/harness/harness.h"
#include "sim/host/usbip.h"

namespace {

// Lumivo as a child process: keys in, its output collected.
struct Lumivo {
  // Above zero only while there is a child to reap. ended() puts it back to -1, so the destructor
  // can't signal a process that is already gone.
  pid_t pid = -1;
  int in = -1, out = -1;
  std::string text;
  // The raw word from waitpid, to be read with WIFEXITED and WEXITSTATUS, and meaningful only once
  // ended() has reaped the child.
  int status = -1;

  void start(const std::vector<std::string>& args) {
    int i[2], o[2];
    ASSERT_EQ(pipe(i), 0);
    ASSERT_EQ(pipe(o), 0);
    pid = fork();
    if (pid == 0) {
      dup2(i[0], 0);
      // Both output streams share one pipe, so `text` holds error messages along with normal
      // output.
      dup2(o[1], 1);
      dup2(o[1], 2);
      // If the child kept this write end of its own input, it could never see end of file there.
      close(i[1]);
      close(o[0]);
      std::vector<char*> argv{(char*)LUMIVO};
      for (auto& a : args) argv.push_back((char*)a.c_str());
      argv.push_back(nullptr);
      execv(LUMIVO, argv.data());
      // Reached only when execv fails. _exit skips the exit handlers and buffered output copied
      // from the test process.
      _exit(127);
    }
    close(i[0]);
    close(o[1]);
    in = i[1];
    out = o[0];
    // Reads happen inside the predicates that run while the board runs. A blocking read would stop
    // the board that Lumivo is waiting for.
    fcntl(out, F_SETFL, O_NONBLOCK);
  }
  void key(char c) { ASSERT_EQ(write(in, &c, 1), 1); }
  void read_some() {
    char b[1024];
    ssize_t n;
    while ((n = read(out, b, sizeof b)) > 0) text.append(b, n);
  }
  // Reads before the check so that a child blocked on a full pipe can go on, and again after
  // reaping to collect its last words. Once true it stays true, so a predicate may call it
  // repeatedly.
  bool ended() {
    read_some();
    if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      read_some();
    }
    return pid < 0;
  }
  // Also runs when a failed ASSERT leaves the test early. The test on pid matters: kill with -1
  // would signal every process the user may signal.
  ~Lumivo() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (in >= 0) close(in);
    if (out >= 0) close(out);
  }
};

size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) n++;
  return n;
}

TEST(LedPress, Led2TwiceOverUsbIpTogglesTheBoardsLed2Twice) {
  vb::Harness h;
  h.board().bus.set_write_logging(false);
  vb::UsbIpServer srv(h.board().sched, h.board().log, h.usb_host());
  // Port 0 lets the system pick a free port; srv.port() tells which.
  srv.listen("127.0.0.1", 0);
  h.start(vb::fw_image("usb/UsbLed.elf"));
  // The limit counts board time, not wall time. The predicate is asked once more at the end, so
  // the result says whether the condition holds, not merely that the run stopped.
  auto run_until = [&](const std::function<bool()>& pred, double max_ms) {
    h.board().run_until(h.board().now() + (vb::Ps)(max_ms * vb::kPsPerMs), pred);
    return pred();
  };
  ASSERT_TRUE(run_until([&] { return srv.exported(); }, 2000)) << "the host did not configure the device";
  h.take_console();
  // LED changes logged during start-up lie below this index and are left out of the comparison at
  // the end.
  size_t leds_before = h.led_log().size();

  Lumivo l;
  l.start({"--usbip", "127.0.0.1:" + std::to_string(srv.port())});
  // The key waits in the pipe until Lumivo reads it, so there is no need to wait for its start.
  l.key('2');
  ASSERT_TRUE(run_until([&] { l.read_some(); return l.text.find("LED2: LED word 0xfff5") != std::string::npos; }, 20000))
      << l.text;
  l.key('2');
  ASSERT_TRUE(run_until([&] { l.read_some(); return l.text.find("LED2: LED word 0xfff1") != std::string::npos; }, 20000))
      << l.text;
  l.key('q');
  ASSERT_TRUE(run_until([&] { return l.ended(); }, 10000)) << "Lumivo did not quit";
  EXPECT_TRUE(WIFEXITED(l.status) && WEXITSTATUS(l.status) == 0);
  ASSERT_TRUE(run_until([&] { return !srv.attached(); }, 100)) << "the device stayed imported after Lumivo ended";
  h.run_ms(10);

  EXPECT_EQ(count(l.text, "error!"), 0u) << l.text;
  std::string console = h.take_console();
  // The LED word arrives low byte first: 0xfff5 shows as 0xf5 0xff.
  size_t first = console.find("Data Received:0x4c 0x45 0x44 0x43 0xf5 0xff \r\n");
  size_t second = console.find("Data Received:0x4c 0x45 0x44 0x43 0xf1 0xff \r\n");
  // npos is the largest size_t, so with the second line missing the order check alone would still
  // pass.
  EXPECT_NE(first, std::string::npos) << console;
  EXPECT_NE(second, std::string::npos) << console;
  EXPECT_LT(first, second) << console;
  EXPECT_EQ(count(console, "Data Received:"), 2u) << console;

  // LED2 on, then off again; LED1 and LED3 stay dark.
  std::vector<unsigned> states;
  auto log = h.led_log();
  // One state per log entry, so an extra change between or after the two presses fails the
  // comparison too.
  for (size_t i = leds_before; i < log.size(); i++) states.push_back(log[i].leds);
  EXPECT_EQ(states, (std::vector<unsigned>{0x2, 0x0}));
}

// vboard as its user runs it: the UsbLed image with --usbip, its console
// on standard output and its LED status line on standard error.
struct Vboard {
  pid_t pid = -1;
  // Two pipes, so that counting lines in `console` is not disturbed by status output.
  int out = -1, err = -1;
  std::string console, status;
  void start(const std::vector<std::string>& args) {
    int o[2], e[2];
    ASSERT_EQ(pipe(o), 0);
    ASSERT_EQ(pipe(e), 0);
    pid = fork();
    if (pid == 0) {
      int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
      dup2(o[1], 1);
      dup2(e[1], 2);
      close(o[0]);
      close(e[0]);
      std::vector<char*> argv{(char*)VBOARD};
      for (auto& a : args) argv.push_back((char*)a.c_str());
      argv.push_back(nullptr);
      execv(VBOARD, argv.data());
      _exit(127);
    }
    close(o[1]);
    close(e[1]);
    out = o[0];
    err = e[0];
    fcntl(out, F_SETFL, O_NONBLOCK);
    fcntl(err, F_SETFL, O_NONBLOCK);
  }
  // Has to be called regularly: a full pipe on either stream would block vboard in its write.
  void read_some() {
    char b[4096];
    ssize_t n;
    while ((n = read(out, b, sizeof b)) > 0) console.append(b, n);
    while ((n = read(err, b, sizeof b)) > 0) status.append(b, n);
  }
  ~Vboard() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (out >= 0) close(out);
    if (err >= 0) close(err);
  }
};

// Wall-clock wait, polling `pred` every 20 ms.
bool wait_for(const std::function<bool()>& pred, double secs) {
  // 50 polls a second: 30 s gives 1500 rounds of 20 ms, plus whatever time the predicate itself
  // takes.
  for (int i = 0; i < secs * 50; i++) {
    if (pred()) return true;
    usleep(20000);
  }
  return pred();
}

// Here the board is a process of its own and runs by itself, so the test only waits in wall time
// and reads what both programs print.
TEST(LedPress, Led2TwiceAgainstVboardRunningTheUsbImage) {
  Vboard vb;
  vb.start({vb::fw_image("usb/UsbLed.elf"), "--usbip", "127.0.0.1:0"});
  ASSERT_TRUE(wait_for([&] { vb.read_some(); return vb.status.find("USB: device configured") != std::string::npos; }, 30))
      << vb.status;
  const std::string serving = "USB/IP: serving the board's USB device on 127.0.0.1:";
  size_t at = vb.status.find(serving);
  ASSERT_NE(at, std::string::npos) << vb.status;
  // atoi stops at the first character after the digits. The serving line must already be there
  // when the device is reported configured.
  std::string port = std::to_string(atoi(vb.status.c_str() + at + serving.size()));

  Lumivo l;
  l.start({"--usbip", "127.0.0.1:" + port});
  l.key('2');
  // Waits for the board's report, not Lumivo's, before the next press, so the two presses can't
  // overlap.
  ASSERT_TRUE(wait_for([&] { vb.read_some(); return count(vb.console, "Data Received:") == 1; }, 20)) << vb.console;
  l.key('2');
  ASSERT_TRUE(wait_for([&] { vb.read_some(); return count(vb.console, "Data Received:") == 2; }, 20)) << vb.console;
  l.key('q');
  ASSERT_TRUE(wait_for([&] { return l.ended(); }, 20)) << l.text;
  EXPECT_EQ(count(l.text, "error!"), 0u) << l.text;
  ASSERT_TRUE(wait_for([&] { vb.read_some(); return vb.status.find("released the device") != std::string::npos; }, 10))
      << vb.status;

  size_t first = vb.console.find("Data Received:0x4c 0x45 0x44 0x43 0xf5 0xff ");
  size_t second = vb.console.find("Data Received:0x4c 0x45 0x44 0x43 0xf1 0xff ");
  EXPECT_NE(first, std::string::npos) << vb.console;
  EXPECT_LT(first, second) << vb.console;
  // The status line shows LED2 lit after the first press, dark after the
  // second (status updates come at most 20 times a second: the last one
  // may follow a little later).
  const std::string lit = "LED1:off LED2:on LED3:off", dark = "LED1:off LED2:off LED3:off";
  EXPECT_TRUE(wait_for([&] {
    vb.read_some();
    size_t on = vb.status.find(lit);
    // Searches for dark only from the lit line onwards; a dark line from before the first press
    // must not count.
    return on != std::string::npos && vb.status.find(dark, on) != std::string::npos;
  }, 10)) << vb.status;
}

TEST(LedPress, WithNoServerEachPressSaysOpenDeviceErrorOnce) {
  // A port nobody listens on: a listening socket closed again.
  vb::Harness h;
  uint16_t port;
  {
    vb::UsbIpServer s(h.board().sched, h.board().log, h.usb_host());
    s.listen("127.0.0.1", 0);
    port = s.port();
  }
  Lumivo l;
  l.start({"--usbip", "127.0.0.1:" + std::to_string(port)});
  // All three keys are queued at once, and Lumivo takes them in order, quitting last.
  l.key('1');
  l.key('3');
  l.key('q');
  // Up to 200 rounds of 50 ms, 10 s in all; ended() also collects the output.
  for (int i = 0; i < 200 && !l.ended(); i++) usleep(50000);
  ASSERT_TRUE(l.ended()) << l.text;
  EXPECT_EQ(count(l.text, "Lumivo: Open Device error!\n"), 2u) << l.text;
  // The LED word is printed even though the device could not be opened.
  EXPECT_NE(l.text.find("LED1: LED word 0xfff3"), std::string::npos) << l.text;
  EXPECT_NE(l.text.find("LED3: LED word 0xfffb"), std::string::npos) << l.text;
  EXPECT_NE(l.text.find("Connection refused"), std::string::npos) << "the reason, on standard error: " << l.text;
}

TEST(LedPress, BadArgumentsGetAMessageAndANonZeroExit) {
  // In turn: a missing value, a port above 65535, an empty port and an unknown option.
  const struct { std::vector<std::string> args; const char* says; } cases[] = {
      {{"--usbip"}, "--usbip needs HOST[:PORT]"},
      {{"--usbip", "127.0.0.1:99999"}, "--usbip takes HOST or HOST:PORT"},
      {{"--usbip", "127.0.0.1:"}, "--usbip takes HOST or HOST:PORT"},
      {{"--frobnicate"}, "unknown argument --frobnicate"},
  };
  for (auto& c : cases) {
    Lumivo l;
    l.start(c.args);
    // No key is sent, so Lumivo has to end by itself within about 2 s.
    for (int i = 0; i < 100 && !l.ended(); i++) usleep(20000);
    ASSERT_TRUE(l.ended());
    EXPECT_TRUE(WIFEXITED(l.status) && WEXITSTATUS(l.status) == 2) << l.text;
    EXPECT_NE(l.text.find(c.says), std::string::npos) << l.text;
  }
}

}  // namespace
