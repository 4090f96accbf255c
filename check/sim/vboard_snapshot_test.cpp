// vboard's snapshots: a run saved at its end and restored by another
// vboard goes on as the run would have; bad snapshot options and files get
// a message and a non-zero exit.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "sim/harness/harness.h"

namespace {

// Runs vboard through the shell and compares what it prints and how it exits. One test splits a
// 3-second run into two of 1.5 seconds joined by a snapshot file and wants the same console
// output; the other feeds unusable snapshots and options and looks for the message. The runs
// follow one another, since the later ones read the file an earlier one wrote.
struct Result {
  int rc;
  std::string out;
};

// Standard error is dropped when the console output is to be compared byte for byte, and merged in
// when a message is looked for. rc is -1 if a signal ended the run.
Result run(const std::string& args, const std::string& stdin_file, bool with_stderr) {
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

std::string tmp_path(const std::string& name) {
  return ::testing::TempDir() + "vboard-snap-" + std::to_string(getpid()) + "-" + name;
}

TEST(VboardSnapshot, ARestoredRunGoesOnAsTheWholeRun) {
  std::string in = tmp_path("in");
  // The unnamed stream closes at the end of the statement, so the file is complete before vboard
  // opens it.
  std::ofstream(in) << "14\r";
  std::string snap = tmp_path("board.vbs");
  std::string trialix = vb::fw_image("tests/Trialix.elf");
  Result whole = run(trialix + " --run-for 3 --no-pace --quiet", in, false);
  Result first = run(trialix + " --run-for 1.5 --no-pace --quiet --save-snapshot " + snap, in, false);
  // No input this time: the keys were typed in the first half, and their effect has to come out of
  // the snapshot.
  Result rest = run(trialix + " --restore " + snap + " --run-for 1.5 --no-pace --quiet", "/dev/null", false);
  EXPECT_EQ(whole.rc, 0);
  EXPECT_EQ(first.rc, 0);
  EXPECT_EQ(rest.rc, 0);
  EXPECT_NE(rest.out.find("001 sec"), std::string::npos) << "the restored run shows the tick: " << rest.out;
  // Nothing may be lost or printed twice at the seam.
  EXPECT_EQ(first.out + rest.out, whole.out);
  unlink(in.c_str());
  unlink(snap.c_str());
}

TEST(VboardSnapshot, BadSnapshotsAndOptionsAreRefused) {
  std::string trialix = vb::fw_image("tests/Trialix.elf");
  std::string tastel = vb::fw_image("keys/Tastel.elf");
  std::string snap = tmp_path("tastel.vbs");
  // The rows below need a valid snapshot, so the test stops here without one.
  ASSERT_EQ(run(tastel + " --run-for 0.01 --no-pace --quiet --save-snapshot " + snap, "/dev/null", true).rc, 0);
  std::string junk = tmp_path("junk.vbs");
  std::ofstream(junk) << "not a snapshot";
  // The board variant row restores the matching image, so the variant is the sole difference left
  // to complain about.
  struct Case {
    std::string args, message;
  } cases[] = {
      {trialix + " --restore " + snap, "taken with another image"},
      {trialix + " --restore " + junk, "not a vboard snapshot"},
      {trialix + " --restore " + tmp_path("none.vbs"), "none.vbs"},
      {tastel + " --restore " + snap + " --board sound", "board variant"},
      {trialix + " --peer " + trialix + " --save-snapshot " + snap, "snapshots cover one board"},
      {trialix + " --run-for 0.01 --save-snapshot /nonexistent-dir/x.vbs", "/nonexistent-dir/x.vbs"},
  };
  for (auto& c : cases) {
    Result r = run(c.args + " --no-pace", "/dev/null", true);
    EXPECT_NE(r.rc, 0) << c.args;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.args << "\n" << r.out;
  }
  unlink(snap.c_str());
  unlink(junk.c_str());
}

}  // namespace
