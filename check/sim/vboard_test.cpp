// vboard's command line: good runs, and clear messages with a non-zero exit
// for bad options and bad images.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

#include <cstdio>
#include <fstream>
#include <regex>

#include <unicorn/unicorn.h>

#include "sim/harness/harness.h"
#include "vboard_process.h"

namespace {

// Runs the vboard program through the shell, or by fork where the test needs the process itself,
// and checks exit status and text. Images are either built ones or files made on the spot:
// make_elf() and tmpfile_with() write small broken or special images for the loader to refuse or
// run. Good runs give a short --run-for or another way to end. Test files carry the process id in
// their names, so runs at the same time keep apart.
struct Result {
  int rc;
  std::string out;  // stdout and stderr together
};

// Goes through the shell, so quotes in args work and can pass an argument with a leading space or
// an empty one. rc is -1 when a signal ended vboard.
Result run(const std::string& args, const std::string& stdin_file = "/dev/null", bool with_stderr = true) {
  std::string cmd = std::string(VBOARD) + " " + args + " <" + stdin_file + (with_stderr ? " 2>&1" : " 2>/dev/null");
  FILE* p = popen(cmd.c_str(), "r");
  Result r{-1, ""};
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = pclose(p);
  r.rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// A minimal ARM executable: the ELF header, `segs` program headers and
// their bytes, with the header fields a test wants to spoil.
struct ElfSeg { uint32_t paddr; std::string bytes; };
// Lays out a 52-byte header, 32 bytes per program header, then the segment bytes in order. With
// two 64-byte segments the headers end at 116 and the data starts at 116 and 180. phentsize and
// phnum change just the fields in the header, not the layout, so they can contradict it; a
// negative phnum stands for the true count.
std::string make_elf(const std::vector<ElfSeg>& segs, uint32_t entry, uint16_t phentsize = 32,
                     int phnum = -1) {
  // Little-endian stores; u32 is two of them, low half first.
  auto u16 = [](std::string& s, size_t at, uint16_t v) { s[at] = (char)v; s[at + 1] = (char)(v >> 8); };
  auto u32 = [&](std::string& s, size_t at, uint32_t v) { u16(s, at, (uint16_t)v); u16(s, at + 2, (uint16_t)(v >> 16)); };
  std::string f(52 + 32 * segs.size(), '\0');
  // The literal is split because the E of ELF would otherwise be read as a further hex digit of
  // \x7f.
  memcpy(&f[0], "\x7f" "ELF\x01\x01\x01", 7);
  u16(f, 16, 2);     // executable
  u16(f, 18, 40);    // ARM
  u32(f, 20, 1);
  u32(f, 24, entry);
  u32(f, 28, 52);    // program headers right after the header
  u16(f, 40, 52);
  u16(f, 42, phentsize);
  u16(f, 44, phnum < 0 ? (uint16_t)segs.size() : (uint16_t)phnum);
  for (size_t i = 0; i < segs.size(); i++) {
    size_t p = 52 + 32 * i;
    u32(f, p, 1);    // PT_LOAD
    // The contents have not been appended yet, so the current size is the offset at which this
    // segment will start.
    u32(f, p + 4, (uint32_t)f.size());
    u32(f, p + 8, segs[i].paddr);
    u32(f, p + 12, segs[i].paddr);
    u32(f, p + 16, (uint32_t)segs[i].bytes.size());
    // Memory size equals file size: nothing is left to be zero-filled.
    u32(f, p + 20, (uint32_t)segs[i].bytes.size());
    // Readable and executable.
    u32(f, p + 24, 5);
    f += segs[i].bytes;
  }
  return f;
}

// A path of its own in the temporary folder (several test runs may share it).
std::string tmp_path(const std::string& name) {
  return ::testing::TempDir() + "vboard-" + std::to_string(getpid()) + "-" + name;
}

// Writes the file and closes it before returning, as the stream is a temporary; the path can go
// straight onto a command line.
std::string tmpfile_with(const std::string& name, const std::string& bytes) {
  std::string path = tmp_path(name);
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

TEST(Vboard, RunsAnImageForAGivenBoardTime) {
  Result r = run(vb::fw_image("check/progs/hello.elf") + " --run-for 0.05");
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_NE(r.out.find("Hello from the virtual board"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("LED1:on"), std::string::npos) << r.out;
}

TEST(Vboard, NoEepromLeavesTheIicBusEmpty) {
  std::string in = tmpfile_with("iic_in", "15\r");
  for (bool fitted : {true, false}) {
    Result r = run(vb::fw_image("tests/Trialix.elf") + " --run-for 1.2 --no-pace --quiet" +
                       (fitted ? "" : " --no-eeprom"), in);
    EXPECT_EQ(r.rc, 0) << r.out;
    // One check for both rounds: the complaint must be missing with the EEPROM fitted and present
    // without it.
    EXPECT_EQ(r.out.find("No answer from the AT24C01") == std::string::npos, fitted) << r.out;
  }
}

TEST(Vboard, RunsARawBinaryAtAnAddress) {
  Result r = run(vb::fw_image("check/progs/hello.bin") + " --bin-at 0x0c000000 --run-for 0.01");
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_NE(r.out.find("Hello from the virtual board"), std::string::npos) << r.out;
}

TEST(Vboard, BadInputGetsAMessageAndANonZeroExit) {
  std::string elf = vb::fw_image("check/progs/hello.elf");
  std::ifstream f(elf, std::ios::binary);
  std::string whole((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // Long enough to hold the ELF header of 52 bytes, too short for the rest of the image.
  std::string truncated = tmpfile_with("truncated.elf", whole.substr(0, 120));
  std::string text = tmpfile_with("notes.txt", "just some text\n");
  // 3 MB of zeros, loaded at address 0 below.
  std::string big = tmpfile_with("big.bin", std::string(3 << 20, '\0'));
  std::string huge = tmp_path("huge.bin");
  std::string branch_self("\xfe\xff\xff\xea", 4);
  {
    FILE* f = fopen(huge.c_str(), "wb");   // 100 MB, sparse: refused before it is read
    // Seeking to 100 << 20 = 104857600 and writing one byte gives 104857601 bytes, the size the
    // message must name.
    fseek(f, 100 << 20, SEEK_SET);
    fputc(0, f);
    fclose(f);
  }
  std::string fifo = tmp_path("nowriter.fifo");
  // mkfifo fails if the name exists, for instance left by a run that was cut short under the same
  // process id.
  unlink(fifo.c_str());
  mkfifo(fifo.c_str(), 0600);
  // Claims 65535 program headers of 0 bytes, which would all fit in the file by size alone.
  std::string many_phdrs = tmpfile_with("phnum.elf", make_elf({{0x0c000000, branch_self}}, 0x0c000000, 0, 65535));
  // 64 bytes from 0x0c000000 reach 0x0c00003f and 64 from 0x0c000020 reach 0x0c00005f, so they
  // share 32 bytes. The message must give both ranges.
  std::string overlap = tmpfile_with("overlap.elf", make_elf({{0x0c000000, std::string(64, 'a')},
                                                              {0x0c000020, std::string(64, 'b')}}, 0x0c000000));
  std::string odd_entry = tmpfile_with("odd.elf", make_elf({{0x0c000000, branch_self}}, 0x0c000001));
  // Status 2 is for a command line that is wrong in itself, 1 for a file or address that proves
  // unusable once tried. So a --bin-at that is no address gives 2, and a readable but unaligned
  // one gives 1. A new row needs a piece of the message that tells its fault from the others.
  const struct { std::string args; int rc; const char* says; } cases[] = {
      {"", 2, "no image given"},
      {elf + " --frobnicate", 2, "unknown option --frobnicate"},
      {elf + " --run-for soon", 2, "--run-for takes a number of seconds"},
      {elf + " --run-for", 2, "--run-for needs a value"},
      {elf + " --baud 7", 2, "--baud takes a line rate"},
      {elf + " --bin-at zero", 2, "--bin-at takes an address"},
      {elf + " --bin-at -1", 2, "--bin-at takes an address"},
      {elf + " --bin-at ' 0x0c000000'", 2, "--bin-at takes an address"},
      {elf + " --bin-at 0x100000000", 2, "--bin-at takes an address"},
      {elf + " --baud 0115200", 2, "--baud takes a line rate"},
      {elf + " " + elf, 2, "more than one image"},
      {"/nonexistent/image.elf", 1, "No such file"},
      {text, 1, "not an ELF file"},
      {truncated, 1, "truncated.elf"},
      {big + " --bin-at 0", 1, "do not fit"},
      {elf + " --log /nonexistent/dir/run.log", 1, "cannot write the log file"},
      {"/dev/zero --bin-at 0x0c000000", 1, "too large"},
      {huge + " --bin-at 0x0c000000", 1, "too large (104857601 bytes"},
      {fifo + " --bin-at 0x0c000000", 1, "empty image"},
      {many_phdrs, 1, "program header entries of 0 bytes"},
      {overlap, 1, "load segments overlap (0x0c000000-0x0c00003f and 0x0c000020-0x0c00005f)"},
      {odd_entry, 1, "entry point 0x0c000001 is not word-aligned"},
      {vb::fw_image("check/progs/hello.bin") + " --bin-at 0x0c000002", 1, "load address 0x0c000002 is not word-aligned"},
      {::testing::TempDir(), 1, "is a directory"},
      {elf + " --run-for 0.01 --log /dev/full", 1, "could not write the log file /dev/full"},
      {elf + " --board nosuch", 2, "no board variant named \"nosuch\" (there are: default, sound)"},
      {elf + " --peer-board", 2, "--peer-board needs a value"},
      {elf + " --peer /nonexistent/peer.elf", 1, "/nonexistent/peer.elf"},
      // LED words: decimal or 0x hex, 0 to 0xffff, nothing else.
      {elf + " --usb-led 010", 2, "--usb-led takes an LED word from 0 to 0xffff"},
      {elf + " --usb-led -0", 2, "--usb-led takes an LED word"},
      {elf + " --usb-led -18446744073709551615", 2, "--usb-led takes an LED word"},
      {elf + " --usb-led ' 5'", 2, "--usb-led takes an LED word"},
      {elf + " --usb-led +5", 2, "--usb-led takes an LED word"},
      {elf + " --usb-led 0x", 2, "--usb-led takes an LED word"},
      {elf + " --usb-led 0x10000", 2, "--usb-led takes an LED word"},
      {elf + " --usb-led 65536", 2, "--usb-led takes an LED word"},
      {elf + " --usb-led 0b101", 2, "--usb-led takes an LED word"},
      {elf + " --usb-led ''", 2, "--usb-led takes an LED word"},
      {elf + " --usb-led", 2, "--usb-led needs a value"},
      {elf + " --usb-chip fast", 2, "--usb-chip takes a list of chip readings"},
      {elf + " --usb-chip strict,", 2, "--usb-chip takes a list of chip readings"},
      {elf + " --peer " + elf + " --peer-link radio", 2, "--peer-link takes cable or irda, not \"radio\""},
      {elf + " --peer-link", 2, "--peer-link needs a value"},
      {elf + " --unmapped maybe", 2, "--unmapped takes stop or abort, not \"maybe\""},
      {elf + " --unaligned arm9", 2, "--unaligned takes host or arm7, not \"arm9\""},
      {elf + " --unaligned", 2, "--unaligned needs a value"},
      {elf + " --odd-halfword aligned", 2, "--odd-halfword needs --unaligned arm7"},
      {elf + " --unaligned arm7 --odd-halfword sideways", 2, "--odd-halfword takes rotate or aligned, not \"sideways\""},
  };
  for (auto& c : cases) {
    Result r = run(c.args);
    EXPECT_EQ(r.rc, c.rc) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
  }
  unlink(huge.c_str());
  unlink(fifo.c_str());
}

// --check-alignment: the unaligned load on stderr and in the run log, with
// its PC, address and width, and the count at the end.
TEST(Vboard, CheckAlignmentReportsAnUnalignedLoadAndTheCount) {
  // ldr r1, [pc, #8]; ldr r2, [r1]; b .; (pad); .word 0x0c000101
  const uint32_t words[] = {0xe59f1008, 0xe5912000, 0xeafffffe, 0, 0x0c000101};
  // Copies the words as the host stores them, which matches the board's byte order on a
  // little-endian host.
  std::string bin = tmpfile_with("unaligned.bin", std::string((const char*)words, sizeof words));
  std::string log = tmp_path("unaligned.log");
  const char* line = "alignment: unaligned 32-bit read at 0x0c000101 by LDR at pc 0x0c000004";
  // Both options must report the access; --unaligned arm7 does so without --check-alignment.
  for (const char* mode : {"--check-alignment", "--unaligned arm7"}) {
    Result r = run(bin + " --bin-at 0x0c000000 --run-for 0.001 --log " + log + " " + mode);
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("alignment: 1 unaligned access by 1 instruction"), std::string::npos) << r.out;
    std::ifstream f(log);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(std::string("[0.000000 s] ") + line), std::string::npos) << text;
  }
  // With neither option the same image must run without a word about alignment.
  Result quiet = run(bin + " --bin-at 0x0c000000 --run-for 0.001");
  EXPECT_EQ(quiet.out.find("alignment"), std::string::npos) << quiet.out;
  unlink(log.c_str());
}

// The monitor's board: LED1 is PE5, so the LED line shows four LEDs.
TEST(Vboard, BoardOptionSelectsTheWiring) {
  Result r = run(vb::fw_image("check/progs/hello.elf") + " --board sound --run-for 0.05");
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_NE(r.out.find("LED4:"), std::string::npos) << r.out;
}

// A second board on the first one's UART1 leaves the first console as it
// was.
TEST(Vboard, PeerBoardRunsBesideTheFirst) {
  std::string hello = vb::fw_image("check/progs/hello.elf");
  // Console output alone: standard error would differ between one board and two.
  Result alone = run(hello + " --run-for 0.05", "/dev/null", false);
  Result pair = run(hello + " --peer " + hello + " --run-for 0.05", "/dev/null", false);
  EXPECT_EQ(pair.rc, 0) << pair.out;
  EXPECT_EQ(alone.out, "Hello from the virtual board\r\n");
  EXPECT_EQ(pair.out, alone.out);
  Result irda = run(hello + " --peer " + hello + " --peer-link irda --run-for 0.05", "/dev/null", false);
  EXPECT_EQ(irda.rc, 0) << irda.out;
  EXPECT_EQ(irda.out, alone.out);
}

// An image from a pipe is read once.
TEST(Vboard, ReadsAnImageFromAPipe) {
  // The <( ) form is bash's, while popen runs sh, hence the explicit bash. The single quotes keep
  // sh from looking inside.
  std::string cmd = "bash -c '" + std::string(VBOARD) + " <(cat " + vb::fw_image("check/progs/hello.elf") +
                    ") --run-for 0.05 </dev/null 2>/dev/null'";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // The raw wait status is 0 just for a normal exit with status 0.
  EXPECT_EQ(pclose(p), 0);
  EXPECT_EQ(out, "Hello from the virtual board\r\n");
}

// vboard makes its standard input non-blocking while it runs; the open
// file it shares with the shell gets its flags back however it ends.
TEST(Vboard, GivesStandardInputItsFlagsBackOnEveryExit) {
  // An empty args means no time limit, so those runs last until the signal comes.
  const struct { const char* how; const char* args; int signal; } cases[] = {
      {"time up", " --run-for 0.05", 0}, {"SIGTERM", "", SIGTERM}, {"SIGINT", "", SIGINT}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.how);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
      // Standard input becomes the pipe's reading end. The parent's fds[0] refers to the same open
      // file, so flags set by vboard show up there. The parent also keeps the writing end open, so
      // vboard does not meet the end of its input.
      dup2(fds[0], 0);
      close(fds[0]);
      close(fds[1]);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      std::string cmd = std::string(VBOARD) + " " + vb::fw_image("check/progs/hello.elf") + c.args;
      // With exec the shell turns into vboard, so pid is vboard's own: the signal reaches it
      // directly and the wait status is its own.
      execl("/bin/sh", "sh", "-c", ("exec " + cmd).c_str(), (char*)nullptr);
      _exit(127);
    }
    if (c.signal) {
      // Gives vboard time to start and change the flags; a signal before that would prove nothing.
      usleep(300000);
      kill(pid, c.signal);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    // Looked at after the wait, when vboard has ended and can change nothing more.
    EXPECT_EQ(fcntl(fds[0], F_GETFL) & O_NONBLOCK, 0);
    // vboard has to die of the signal itself, so that its parent sees the true cause; an ordinary
    // exit with some status does not pass.
    if (c.signal) EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == c.signal) << st;
    else EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    close(fds[0]);
    close(fds[1]);
  }
}

// The run log of a run that a signal ends (a --serial0 pty session ends
// so): each line is in the file as it happens, so it can be followed while
// the board runs, and the file is whole when vboard has ended by the signal.
TEST(Vboard, RunLogIsWrittenAsItGoesAndCompletedOnEverySignalThatEndsTheRun) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    std::string log = tmp_path("signal.log");
    unlink(log.c_str());
    vb::VboardProcess p(vb::fw_image("check/progs/hello.elf") + " --log " + log + " --trace leds");
    std::string text;
    for (int t = 0; t < 500 && text.find("leds: LED1:on") == std::string::npos; t++) {
      usleep(10000);
      text = vb::VboardProcess::slurp(log);
    }
    EXPECT_NE(text.find("uart0: board transmits at"), std::string::npos) << "while it runs: " << text;
    EXPECT_NE(text.find("] leds: LED1:on LED2:off LED3:off\n"), std::string::npos) << "while it runs: " << text;
    p.signal(sig);
    EXPECT_EQ(p.wait(), 128 + sig) << p.err();
    text = vb::VboardProcess::slurp(log);
    EXPECT_NE(text.find("] leds: LED1:on LED2:off LED3:off\n"), std::string::npos) << text;
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << text;
    unlink(log.c_str());
  }
}

// At the end of piped input, --exit-on-eof ends the run once the board has
// taken every byte and had time to answer.
TEST(Vboard, ExitOnEofEndsAfterTheLastLineIsAnswered) {
  std::string in = tmpfile_with("typed.txt", std::string("\r"));
  // No --run-for here: the end of the one-character input has to end the run, and the menu prompt
  // shows that the board answered first.
  Result r = run(vb::fw_image("tests/Trialix.elf") + " --exit-on-eof --quiet", in, false);
  EXPECT_EQ(r.rc, 0);
  EXPECT_NE(r.out.find("Select the function to test?"), std::string::npos) << r.out;
}

// --exit-on-eof --no-pace: the board time after the end of input (the
// EEPROM test, then the quiet second: about 3.8 s of it) is not paced to
// the wall clock.  Unpaced it takes a small part of that.
TEST(Vboard, ExitOnEofWithNoPaceIsNotPacedAfterTheInputEnds) {
  std::string in = tmpfile_with("iic.txt", "15\r");
  auto t0 = std::chrono::steady_clock::now();
  Result r = run(vb::fw_image("tests/Trialix.elf") + " --exit-on-eof --no-pace --quiet", in, false);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(r.rc, 0);
  EXPECT_NE(r.out.find("Now, We read test data from AT24C01."), std::string::npos) << r.out;
  EXPECT_LT(wall, 2.5) << "paced to the wall clock after the end of input";
}

// With standard error a pipe or a file, every LED change is a line of its
// own with its board time, however fast the run: the same changes, at the
// same times, as the run log's LED trace.
TEST(Vboard, EveryLedChangeIsALineOnAStderrThatIsNotATerminal) {
  std::string log = tmp_path("leds.log"), err = tmp_path("leds.err");
  vb::VboardProcess p(vb::fw_image("lcd/Chromaly.elf") + " --run-for 8 --no-pace --quiet --trace leds --log " + log);
  EXPECT_EQ(p.wait(), 0);
  std::ofstream(err) << p.err();
  std::regex traced(R"(\[(\d+\.\d+ s)\] leds: (.*))"), shown(R"(vboard: t=(\d+\.\d+ s)  (LED.*\S) ?$)");
  auto lines = [](const std::string& path, const std::regex& re) {
    std::ifstream f(path);
    std::vector<std::string> out;
    std::smatch m;
    for (std::string l; std::getline(f, l);)
      if (std::regex_match(l, m, re) && m[2].str().find("(Ctrl-A") == std::string::npos)
        out.push_back(m[1].str() + " " + m[2].str());
    return out;
  };
  std::vector<std::string> want = lines(log, traced), got = lines(err, shown);
  EXPECT_GE(want.size(), 20u);
  EXPECT_EQ(got, want);
  unlink(log.c_str());
  unlink(err.c_str());
}

// An image that blinks LED1 as fast as it can: the first 10000 changes
// are lines, then one line says later ones are not shown.
TEST(Vboard, LedLinesOnAStderrThatIsNotATerminalStopAtTheBoundWithOneLine) {
  // ldr r0, =rPCONC; ldr r1, =0x5555 (PC0-PC7 outputs); str r1, [r0];
  // 1: eor r2, r2, #2; str r2, [r0, #4] (rPDATC); b 1b
  const uint32_t words[] = {0xe59f0010, 0xe59f1010, 0xe5801000, 0xe2222002,
                            0xe5802004, 0xeafffffc, 0x01d20010, 0x00005555};
  std::string bin = tmpfile_with("blink.bin", std::string((const char*)words, sizeof words));
  vb::VboardProcess p(bin + " --bin-at 0x0c000000 --run-for 0.01 --no-pace");
  EXPECT_EQ(p.wait(), 0);
  std::string err = p.err();
  size_t leds = 0, said = 0;
  for (size_t at = 0, nl; (nl = err.find('\n', at)) != std::string::npos; at = nl + 1) {
    std::string l = err.substr(at, nl - at);
    if (l.find("LED1:") != std::string::npos && l.find("(Ctrl-A h: help)") == std::string::npos) leds++;
    if (l == "vboard: more than 10000 LED changes: later ones are not shown here (--trace leds --log FILE "
             "records every one)")
      said++;
  }
  EXPECT_EQ(leds, 10000u);
  EXPECT_EQ(said, 1u);
}

TEST(Vboard, HelpDescribesTheEscapeKeys) {
  Result r = run("--help");
  EXPECT_EQ(r.rc, 0);
  EXPECT_NE(r.out.find("Ctrl-A"), std::string::npos);
}

// --version: the project's version (CMake's) and the Unicorn engine's that
// vboard runs on, wherever it stands on the line.
TEST(Vboard, VersionNamesTheProjectAndTheUnicornEngine) {
  unsigned major, minor;
  unsigned v = uc_version(&major, &minor);
  char unicorn[32];
  snprintf(unicorn, sizeof unicorn, "%u.%u.%u", major, minor, (v >> 8) & 0xff);
  std::string want = std::string("vboard ") + VBOARD_VERSION + " (Unicorn " + unicorn + ")\n";
  for (const char* args : {"--version", "--version --quiet", "--run-for 1 --version"}) {
    Result r = run(args);
    EXPECT_EQ(r.rc, 0) << args;
    EXPECT_EQ(r.out, want) << args;
  }
  EXPECT_STRNE(VBOARD_VERSION, "");
}

}  // namespace
