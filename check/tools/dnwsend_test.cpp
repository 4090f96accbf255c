// The download sender: the frame it makes, what it refuses before sending
// a byte, its arguments, a serial port (a pty) set to 115200 8N1, its
// progress, and a whole download into the monitor on a virtual board
// through vboard's standard input (and vboard's own --send), played back
// into a WAV file by the DAC.
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/host/dnw.h"
#include "sim/harness/harness.h"

using namespace vb;

namespace {

struct Ran {
  int rc;
  std::string out, err;
};

std::string tmp(const std::string& name) {
  return ::testing::TempDir() + "dnwsend_" + std::to_string(getpid()) + "_" + name;
}

void write_file(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary);
  f << data;
}

std::string read_file_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A shell command, its exit code, standard output and standard error.
Ran sh(const std::string& cmd) {
  std::string err = tmp("stderr");
  FILE* p = popen((cmd + " 2>'" + err + "'").c_str(), "r");
  Ran r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = pclose(p);
  r.rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.err = read_file_bytes(err);
  unlink(err.c_str());
  return r;
}

std::string q(const std::string& s) { return "'" + s + "'"; }
const std::string kTool = DNWSEND;

TEST(Dnwsend, FramesAFileAsTheMonitorTakesIt) {
  const struct { const char* what; std::string file, frame; } cases[] = {
      {"three bytes", std::string("\x01\x02\xff", 3), std::string("\x09\0\0\0\x01\x02\xff\x02\x01", 9)},
      {"empty", "", std::string("\x06\0\0\0\0\0", 6)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string in = tmp("in"), out = tmp("out");
    write_file(in, c.file);
    Ran r = sh(kTool + " -o " + q(out) + " " + q(in));
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(read_file_bytes(out), c.frame);
    Ran s = sh(kTool + " -o - " + q(in));
    EXPECT_EQ(s.out, c.frame);
    unlink(in.c_str());
    unlink(out.c_str());
  }
  // A sum beyond 16 bits: 70000 bytes of 0xff sum to 17850000 = 0x1105e90.
  std::string in = tmp("big");
  write_file(in, std::string(70000, '\xff'));
  Ran r = sh(kTool + " -o - " + q(in));
  ASSERT_EQ(r.out.size(), 70006u);
  EXPECT_EQ(r.out.substr(0, 4), std::string("\x76\x11\x01\x00", 4));
  EXPECT_EQ(r.out.substr(70004), std::string("\x90\x5e", 2));
  unlink(in.c_str());
}

TEST(Dnwsend, RefusesAFileThatDoesNotFitBeforeSendingAByte) {
  std::string in = tmp("huge"), out = tmp("out");
  write_file(in, std::string(dnw::kMaxFile + 1, 'x'));
  Ran r = sh(kTool + " -o " + q(out) + " " + q(in));
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.err.find(": a file of 4,190,207 bytes does not fit the monitor's download area (at most "
                       "4,190,206 bytes from 0x0c400000)"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(access(out.c_str(), F_OK), -1);   // not even created
  // From a pipe, where the size is known only by reading.
  r = sh("head -c 4190207 /dev/zero | " + kTool + " -o - /dev/stdin");
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("more than 4,190,206 bytes does not fit"), std::string::npos) << r.err;
  // The largest file that fits is sent.
  write_file(in, std::string(dnw::kMaxFile, 'x'));
  r = sh(kTool + " -o /dev/null " + q(in));
  EXPECT_EQ(r.rc, 0) << r.err;
  unlink(in.c_str());
}

TEST(Dnwsend, BadArgumentsAndFilesGetAClearMessage) {
  std::string in = tmp("small");
  write_file(in, "abc");
  const struct { std::string args; int rc; const char* msg; } cases[] = {
      {"", 2, "no file given"},
      {"--frobnicate " + q(in), 2, "unknown option --frobnicate"},
      {"-o - --port /dev/null " + q(in), 2, "give either --port or -o, not both"},
      {"--port /dev/null --baud 12345 " + q(in), 2, "--baud takes a standard rate"},
      {"-o - " + q(in) + " " + q(in), 2, "more than one file given"},
      {"-o - /nonexistent/file", 1, "/nonexistent/file: No such file or directory"},
      {"-o - /tmp", 1, "/tmp: is a directory, not a file to send"},
      {"--port /dev/null " + q(in), 1, "/dev/null: not a serial port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    Ran r = sh(kTool + " " + c.args);
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_NE(r.err.find(c.msg), std::string::npos) << r.err;
  }
  unlink(in.c_str());
}

// A pty stands for the board's serial port: the line set to 115200 8N1
// without flow control, and the frame on it.
TEST(Dnwsend, SendsToASerialPortAt115200EightNOne) {
  int master, slave;
  char name[128];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  std::string in = tmp("three");
  write_file(in, std::string("\x01\x02\xff", 3));
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 2);
    execl(kTool.c_str(), kTool.c_str(), "--port", name, in.c_str(), (char*)nullptr);
    _exit(127);
  }
  std::string got;
  char buf[64];
  while (got.size() < 9) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, (size_t)n);
  }
  int st;
  waitpid(pid, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  EXPECT_EQ(got, std::string("\x09\0\0\0\x01\x02\xff\x02\x01", 9));
  struct termios t {};
  ASSERT_EQ(tcgetattr(slave, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), (speed_t)B115200);
  EXPECT_EQ(cfgetispeed(&t), (speed_t)B115200);
  EXPECT_EQ(t.c_cflag & CSIZE, (tcflag_t)CS8);
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), (tcflag_t)(CLOCAL | CREAD));
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);   // raw: a 0x0a stays a 0x0a
  close(master);
  close(slave);
  unlink(in.c_str());
}

TEST(Dnwsend, ProgressIsALinePerTenthWhenNotATerminal) {
  std::string in = tmp("p");
  write_file(in, std::string(100000, 'a'));
  Ran r = sh(kTool + " -o /dev/null " + q(in));
  EXPECT_EQ(r.rc, 0);
  std::vector<std::string> lines;
  size_t a = 0, b;
  while ((b = r.err.find('\n', a)) != std::string::npos) {
    lines.push_back(r.err.substr(a, b - a));
    a = b + 1;
  }
  ASSERT_GE(lines.size(), 3u);
  EXPECT_NE(lines[0].find("(100,000 bytes, checksum 0x") , std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], "dnwsend: 0% 0 of 100,006 bytes");
  EXPECT_EQ(lines.back().rfind("dnwsend: 100% 100,006 of 100,006 bytes", 0), 0u) << lines.back();
  EXPECT_LE(lines.size(), 13u);
}

TEST(Dnwsend, ProgressTextCountsBytesRateAndTimeLeft) {
  EXPECT_EQ(dnw::progress_text(1835008, 4089446, 159.0), "44% 1,835,008 of 4,089,446 bytes, 11.5 kB/s, 3:15 left");
  EXPECT_EQ(dnw::progress_text(0, 9, 0), "0% 0 of 9 bytes");
  EXPECT_EQ(dnw::progress_text(9, 9, 0.5), "100% 9 of 9 bytes, 18 B/s");
  // An unpaced board: the line's rate in board time, the time left at the
  // host's pace (the same bytes took 2 s of wall time: 2.3 s more).
  EXPECT_EQ(dnw::progress_text(1835008, 4089446, 159.0, 2.0),
            "44% 1,835,008 of 4,089,446 bytes, 11.5 kB/s, 0:02 left (host time)");
  EXPECT_EQ(dnw::progress_bar(50, 100, 0, 10), "[#####.....] 50% 50 of 100 bytes");
}

// The whole way: a sox-made WAV file sent by the tool through vboard's
// standard input (after the menu key 0, then 'n' to keep it and 1 to
// play it), and what the DAC played written by --audio.
class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    Ran r = sh("sox -n -r 44100 -c 2 -b 16 " + q(wav) + " synth 0.02 sine 440 sine 660");
    ASSERT_EQ(r.rc, 0) << "sox failed (tools/deps.sh installs it): " << r.err;
    std::string w = read_file_bytes(wav);
    for (size_t i = 44; i + 1 < w.size(); i += 2) samples.push_back((int16_t)((uint8_t)w[i] | ((uint8_t)w[i + 1] << 8)));
  }
  void TearDown() override {
    unlink(wav.c_str());
    unlink(audio.c_str());
  }
  // The DAC's WAV file: its rate and samples after the silent lead-in.
  void check_audio() {
    std::string a = read_file_bytes(audio);
    ASSERT_GT(a.size(), 44u);
    EXPECT_EQ(a.substr(0, 4), "RIFF");
    uint32_t rate = (uint8_t)a[24] | ((uint8_t)a[25] << 8) | ((uint8_t)a[26] << 16);
    EXPECT_EQ(rate, 44141u);
    EXPECT_EQ((uint8_t)a[22], 2);   // stereo
    std::vector<int16_t> p;
    for (size_t i = 44; i + 1 < a.size(); i += 2) p.push_back((int16_t)((uint8_t)a[i] | ((uint8_t)a[i + 1] << 8)));
    size_t lead = 0;
    while (lead < p.size() && p[lead] == 0) lead++;
    ASSERT_GT(p.size(), lead + 5 * samples.size());
    for (size_t i = lead; i < p.size(); i++) ASSERT_EQ(p[i], samples[(i - lead) % samples.size()]) << i;
  }
  std::string wav = tmp("song.wav"), audio = tmp("played.wav");
  std::vector<int16_t> samples;
  const std::string vboard = VBOARD, image = fw_image("monitor/sound.elf");
};

TEST_F(EndToEnd, FileSentThroughVboardsInputPlaysIntoTheAudioFile) {
  Ran r = sh("{ printf 0; " + kTool + " -o - " + q(wav) + " 2>/dev/null; printf n1; } | " + vboard + " " + q(image) +
             " --no-pace --run-for 2.2 --audio " + q(audio));
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("\r\nReceived DF4 bytes success\r\nDo you want to run it? [y/n] n\r\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Push ESC key to exit!!!#"), std::string::npos) << r.out;
  check_audio();
}

TEST_F(EndToEnd, VboardSendsTheFileItselfAfterItsInput) {
  Ran r = sh("printf 0 | " + vboard + " " + q(image) + " --no-pace --run-for 2 --send " + q(wav));
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("\r\nReceived DF4 bytes success\r\nDo you want to run it? [y/n] "), std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find("vboard: sending " + wav + " as a download frame (3,578 bytes)"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("vboard: download sent: 100% 3,578 of 3,578 bytes"), std::string::npos) << r.err;
  // A file that cannot fit is refused before the run.
  std::string huge = tmp("huge");
  write_file(huge, std::string(dnw::kMaxFile + 1, '\0'));
  r = sh(vboard + " " + q(image) + " --run-for 0.1 --send " + q(huge) + " </dev/null");
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.err.find("vboard: --send: " + huge + ": a file of 4,190,207 bytes does not fit"), std::string::npos)
      << r.err;
  unlink(huge.c_str());
}

// A snapshot taken while vboard's own download is on its way, and one taken
// after it, are saved (the progress line is the host's, not the board's);
// the bytes still to send are restored with the board and arrive.
TEST_F(EndToEnd, SnapshotsDuringAndAfterADownloadAreSavedAndGoOn) {
  std::string mid = tmp("mid.vbs"), after = tmp("after.vbs");
  Ran r = sh("printf 0 | " + vboard + " " + q(image) + " --no-pace --run-for 1.45 --send " + q(wav) +
             " --save-snapshot " + q(mid));
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.err.find("download ["), std::string::npos) << "the download was on its way: " << r.err;
  EXPECT_EQ(r.out.find("Received"), std::string::npos) << "and had not ended: " << r.out;
  r = sh(vboard + " " + q(image) + " --no-pace --restore " + q(mid) + " --run-for 2 </dev/null");
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("\r\nReceived DF4 bytes success\r\n"), std::string::npos) << r.out;
  r = sh(vboard + " " + q(image) + " --no-pace --run-for 2 --send " + q(wav) + " --save-snapshot " + q(after) +
         " </dev/null");
  EXPECT_EQ(r.rc, 0) << r.err;
  r = sh(vboard + " " + q(image) + " --no-pace --restore " + q(after) + " --run-for 0.1 </dev/null");
  EXPECT_EQ(r.rc, 0) << r.err;
  unlink(mid.c_str());
  unlink(after.c_str());
}

// The image names its board in an ELF note; vboard takes that variant
// unless told another.
TEST_F(EndToEnd, VboardPicksTheBoardTheImageNames) {
  Ran r = sh(vboard + " " + q(image) + " --run-for 0.01 </dev/null");
  EXPECT_EQ(r.rc, 0);
  EXPECT_NE(r.err.find("LED1:off LED2:off LED3:off LED4:off"), std::string::npos) << r.err;
  r = sh(vboard + " " + q(image) + " --board default --run-for 0.01 </dev/null");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.err.find("LED4"), std::string::npos) << r.err;
  r = sh(vboard + " " + q(fw_image("monitor/sound.bin")) + " --bin-at 0x0c000000 --run-for 0.01 </dev/null");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.err.find("LED4"), std::string::npos) << r.err;
  ElfImage img = ElfImage::read(image);
  EXPECT_EQ(BoardWiring::named_by(img), "sound");
  EXPECT_EQ(BoardWiring::named_by(ElfImage::read(fw_image("tests/Trialix.elf"))), "");
}

}  // namespace

namespace {

// vboard in a terminal (a pty): the monitor's download entry from the
// keyboard, then Ctrl-A s with the path typed at its prompt.
TEST_F(EndToEnd, CtrlASAsksForAPathAndSendsTheFile) {
  int master;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl(vboard.c_str(), vboard.c_str(), image.c_str(), "--quiet", (char*)nullptr);
    _exit(127);
  }
  std::string seen;
  // Read until text shows (or 20 s of wall time pass).
  auto wait_for = [&](const std::string& text) {
    for (int i = 0; i < 2000; i++) {
      if (seen.find(text) != std::string::npos) return true;
      fd_set fds;
      FD_ZERO(&fds);
      FD_SET(master, &fds);
      struct timeval tv {0, 10000};
      if (select(master + 1, &fds, nullptr, nullptr, &tv) > 0) {
        char buf[512];
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) return false;
        seen.append(buf, (size_t)n);
      }
    }
    return seen.find(text) != std::string::npos;
  };
  auto type = [&](const std::string& s) { ASSERT_EQ(write(master, s.data(), s.size()), (ssize_t)s.size()); };
  EXPECT_TRUE(wait_for("1 : IIS Play test")) << seen;
  type("0");
  EXPECT_TRUE(wait_for("Now download file from uart0 to 0xC400000...")) << seen;
  type("\x01s");
  EXPECT_TRUE(wait_for("file to send as a download (Enter sends, Esc cancels): ")) << seen;
  type(wav + "\r");
  EXPECT_TRUE(wait_for("Received DF4 bytes success")) << seen;
  EXPECT_NE(seen.find("[vboard] sending " + wav + " as a download frame (3,578 bytes)"), std::string::npos);
  type("n\x01x");
  int st;
  waitpid(pid, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  close(master);
}

}  // namespace
