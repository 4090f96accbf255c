// Scripted sessions: the line language, a script run on a board through
// the harness, and vboard --script's exit status and failure report.
#include <fstream>

#include "sim/harness/harness.h"
#include "sim/host/script.h"
#include "vboard_process.h"

namespace vb {
namespace {

TEST(ScriptParse, TextsKeysTimesAndPatterns) {
  // The doubled backslashes are C++ escapes, so the parser sees \r or \x41 as typed text and
  // decodes it itself. The last two arguments are the key and LED counts, which bound press and
  // release and fix the length of an LED pattern.
  Script s = Script::parse(
      "# a comment\n"
      "\n"
      "expect Select the function\n"
      "expect menu within 2.5\n"
      "expect \"  padded within 3 \" within 0.5\n"
      "send 18\\r\n"
      "send \"\\x41\\t\\\"q\\\"\\\\\"\n"
      "press 3\n"
      "release 0\n"
      "wait .25\n"
      "expect-leds 1x0\n"
      "expect-leds 010 within 0.01\n"
      "reset\n",
      "t.vbs", 4, 3);
  const auto& st = s.steps();
  ASSERT_EQ(st.size(), 11u);
  EXPECT_EQ(st[0].op, Script::Step::Expect);
  EXPECT_EQ(st[0].line, 3);
  EXPECT_EQ(st[0].text, "Select the function");
  EXPECT_EQ(st[0].seconds, Script::kDefaultWithin);
  EXPECT_EQ(st[1].text, "menu");
  EXPECT_EQ(st[1].seconds, 2.5);
  // Quotes keep the leading and trailing spaces and make the inner "within 3" plain text; only the
  // one after the closing quote sets the time, 0.5.
  EXPECT_EQ(st[2].text, "  padded within 3 ");
  EXPECT_EQ(st[2].seconds, 0.5);
  // Unquoted text takes escapes too, and nothing is appended: a script that needs a carriage
  // return must send it.
  EXPECT_EQ(st[3].text, "18\r");
  EXPECT_EQ(st[4].text, "A\t\"q\"\\");
  EXPECT_EQ(st[5].key, 3);
  EXPECT_EQ(st[6].op, Script::Step::Release);
  EXPECT_EQ(st[7].seconds, 0.25);
  EXPECT_EQ(st[8].text, "1x0");
  EXPECT_EQ(st[8].seconds, Script::kDefaultWithin);
  EXPECT_EQ(st[9].seconds, 0.01);
  EXPECT_EQ(st[10].op, Script::Step::Reset);
  EXPECT_EQ(st[10].line, 13);
}

TEST(ScriptParse, BadLinesNameFileLineAndWhat) {
  const struct { const char* text; const char* says; } cases[] = {
      {"frob 1", "t.vbs:1: unknown command \"frob\""},
      {"\n\nexpect", "t.vbs:3: expect: no text"},
      {"send", "send: no text"},
      {"send \"open", "no closing quote"},
      {"send \"a\" within 2", "unexpected \"within 2\" after the quoted text"},
      {"expect \"a\" within soon", "within takes a number of seconds"},
      {"send bad\\q", "unknown escape \\q"},
      {"send \\x4", "\\x needs two hex digits"},
      {"press 4", "press takes a key number from 0 to 3"},
      {"release -1", "release takes a key number"},
      {"press", "press takes a key number"},
      {"wait", "wait takes a number of seconds"},
      {"wait -1", "wait takes a number of seconds"},
      {"wait 1s", "wait takes a number of seconds"},
      {"expect-leds 01", "for each of the board's 3 LEDs"},
      {"expect-leds 0102", "for each of the board's 3 LEDs"},
      {"expect-leds 01y", "for each of the board's 3 LEDs"},
      {"expect-leds 010 after 2", "optionally \"within SECONDS\""},
      {"reset now", "reset takes nothing after it"},
  };
  for (auto& c : cases) {
    try {
      Script::parse(c.text, "t.vbs", 4, 3);
      // Reached only if parse did not throw. It records the failure without leaving the loop, so
      // the remaining cases still run.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const ScriptError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.text << " -> " << e.what();
    }
  }
}

struct ScriptRun : ::testing::Test {
  Harness h;
  Script::Result run(const char* image, const std::string& text) {
    // The board is started before the script is parsed, since the key and LED counts come from the
    // board itself.
    h.start(fw_image(image));
    script = Script::parse(text, "t.vbs", h.board().keys.count(), h.board().leds.count());
    return script.run(h.bench(), h.board(), h.uart_host(0));
  }
  // A member rather than a local of run(), so the parsed steps are still there when a test looks
  // at r.failed afterwards.
  Script script;
};

TEST_F(ScriptRun, EchoProgramPasses) {
  // Each digit toggles its LED: 2 gives 010, then 1 and 2 give 110 and 100. After the reset the
  // LEDs must be dark and the banner must come a second time.
  Script::Result r = run("check/progs/echo.elf",
                         "expect echo ready on UART0\\r\\n within 0.01\n"
                         "send 2\n"
                         "expect 2\n"
                         "expect-leds 010 within 0.001\n"
                         "send 12\n"
                         "expect 12\n"
                         "expect-leds 100\n"
                         "reset\n"
                         "expect-leds 000 within 0.001\n"
                         "expect echo ready\n");
  EXPECT_TRUE(r.ok) << r.why;
  // The expected text is 34 characters long; taking up to 35 makes the check fail if even one more
  // arrived after the last match.
  EXPECT_EQ(h.console().substr(0, 35), "echo ready on UART0\r\n212echo ready") << "up to the last match";
  EXPECT_LT(h.now_ms(), 10.0) << "each expectation returns as soon as it is met";
}

// Each expectation matches after the previous match only.
TEST_F(ScriptRun, ExpectDoesNotMatchTextSeenBefore) {
  // The banner's "ready" lies before the matched "x", so the last line can only time out.
  Script::Result r = run("check/progs/echo.elf",
                         "expect echo ready\n"
                         "send x\n"
                         "expect x\n"
                         "expect ready within 0.05\n");
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.failed->line, 4);
  EXPECT_NE(r.why.find("\"ready\" did not come within 0.05 s of board time"), std::string::npos) << r.why;
}

TEST_F(ScriptRun, FailedLedExpectationSaysWhatTheLedsShow) {
  // Sending 3 lights LED3 alone. The x accepts either state of LED2, so it is LED1 that fails the
  // pattern. The final send would toggle LED1 and show up as a 1 in the console if the run went
  // on.
  Script::Result r = run("check/progs/echo.elf",
                         "expect ready\n"
                         "send 3\n"
                         "expect-leds 1x1 within 0.01\n"
                         "send 1\n");
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.failed->line, 3);
  EXPECT_EQ(r.failed->source, "expect-leds 1x1 within 0.01");
  EXPECT_NE(r.why.find("the LEDs show 001, not 1x1"), std::string::npos) << r.why;
  EXPECT_EQ(h.console(), "echo ready on UART0\r\n3") << "the run stops at the failed line";
}

// A real image: Tastel's keys light the LEDs.
TEST_F(ScriptRun, TastelKeysAndLeds) {
  // "within 0" allows no waiting: the LEDs must already be dark at that instant. An x leaves an
  // LED unchecked, as after key 0, where only LED1 matters.
  Script::Result r = run("keys/Tastel.elf",
                         "expect &g_pBaseOfBSS =  within 0.5\n"
                         "wait 0.005\n"
                         "expect-leds 000 within 0\n"
                         "press 0\n"
                         "wait 0.001\n"
                         "release 0\n"
                         "expect-leds 1xx within 0.01\n"
                         "press 2\n"
                         "wait 0.001\n"
                         "release 2\n"
                         "expect-leds 101 within 0.01\n"
                         "press 3\n"
                         "expect-leds 000 within 0.01\n"
                         "release 3\n");
  // r.failed is tested first because a passing run has no failed step to point to.
  EXPECT_TRUE(r.ok) << (r.failed ? r.failed->source + ": " + r.why : "");
}

std::string file_with(const std::string& name, const std::string& text) {
  std::string p = ::testing::TempDir() + name;
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before vboard opens it.
  std::ofstream(p) << text;
  return p;
}

// Status 0 means every line passed, 1 that an expectation failed, and 2 that the script could not
// be run at all.
TEST(VboardScript, ExitStatusAndFailureReport) {
  std::string elf = fw_image("check/progs/echo.elf");
  std::string pass = file_with("pass.vbs", "expect echo ready\nsend 1\nexpect 1\nexpect-leds 100\n");
  VboardProcess ok(elf + " --script " + pass);
  EXPECT_EQ(ok.wait(), 0) << ok.err();
  EXPECT_EQ(ok.out(), "echo ready on UART0\r\n1") << "the console goes to standard output as it comes";

  std::string failing = file_with("fail.vbs", "# checks\nexpect echo ready\nsend 2\n\nexpect 3 within 0.1\nsend 1\n");
  VboardProcess bad(elf + " --script " + failing);
  EXPECT_EQ(bad.wait(), 1);
  std::string e = bad.err();
  EXPECT_NE(e.find(failing + ":5: expect 3 within 0.1\n"), std::string::npos) << e;
  EXPECT_NE(e.find("\"3\" did not come within 0.1 s"), std::string::npos) << e;
  // The echoed 2 has no line end of its own; the report adds the newline, so the end marker starts
  // on a fresh line.
  EXPECT_NE(e.find("--- console transcript (board 1 UART0) ---\necho ready on UART0\r\n2\n--- end of transcript ---"),
            std::string::npos)
      << e;

  // A script that cannot be read never runs.
  std::string broken = file_with("broken.vbs", "expect echo\npush 1\n");
  VboardProcess unread(elf + " --script " + broken);
  EXPECT_EQ(unread.wait(), 2);
  EXPECT_NE(unread.err().find(broken + ":2: unknown command \"push\""), std::string::npos) << unread.err();
  VboardProcess missing(elf + " --script /nonexistent.vbs");
  EXPECT_EQ(missing.wait(), 2);
  EXPECT_NE(missing.err().find("/nonexistent.vbs"), std::string::npos) << missing.err();
  // The script is the one that passed above, so the refusal can only come from leaving UART0
  // unconnected.
  VboardProcess no_console(elf + " --serial0 none --script " + pass);
  EXPECT_EQ(no_console.wait(), 2);
  EXPECT_NE(no_console.err().find("--script drives the console on stdio"), std::string::npos);
}

}  // namespace
}  // namespace vb
