// vboard's command line: good runs, and clear messages with a non-zero exit
// for bad options and bad images.
#include <sys/wait.h>

#include <cstdio>
#include <fstream>

#include "sim/harness/harness.h"

namespace {

struct Result {
  int rc;
  std::string out;  // stdout and stderr together
};

Result run(const std::string& args, const std::string& stdin_file = "/dev/null") {
  std::string cmd = std::string(VBOARD) + " " + args + " <" + stdin_file + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  Result r{-1, ""};
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = pclose(p);
  r.rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

std::string tmpfile_with(const std::string& name, const std::string& bytes) {
  std::string path = ::testing::TempDir() + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

TEST(Vboard, RunsAnImageForAGivenBoardTime) {
  Result r = run(vb::fw_image("check/progs/hello.elf") + " --run-for 0.05");
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_NE(r.out.find("Hello from the virtual board"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("LED1:on"), std::string::npos) << r.out;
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
  std::string truncated = tmpfile_with("truncated.elf", whole.substr(0, 120));
  std::string text = tmpfile_with("notes.txt", "just some text\n");
  std::string big = tmpfile_with("big.bin", std::string(3 << 20, '\0'));
  const struct { std::string args; int rc; const char* says; } cases[] = {
      {"", 2, "no image given"},
      {elf + " --frobnicate", 2, "unknown option --frobnicate"},
      {elf + " --run-for soon", 2, "--run-for takes a number of seconds"},
      {elf + " --run-for", 2, "--run-for needs a value"},
      {elf + " --baud 7", 2, "--baud takes a line rate"},
      {elf + " --bin-at zero", 2, "--bin-at takes an address"},
      {elf + " " + elf, 2, "more than one image"},
      {"/nonexistent/image.elf", 1, "No such file"},
      {text, 1, "not an ELF file"},
      {truncated, 1, "truncated.elf"},
      {big + " --bin-at 0", 1, "do not fit"},
      {elf + " --log /nonexistent/dir/run.log", 1, "cannot write the log file"},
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
  };
  for (auto& c : cases) {
    Result r = run(c.args);
    EXPECT_EQ(r.rc, c.rc) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
  }
}

TEST(Vboard, HelpDescribesTheEscapeKeys) {
  Result r = run("--help");
  EXPECT_EQ(r.rc, 0);
  EXPECT_NE(r.out.find("Ctrl-A"), std::string::npos);
}

}  // namespace
