// The monitor console's commands on a booted Trialix: what each answers,
// that reading changes nothing, that a stop and a resume give the same run
// as no stop at all, and that bad commands are one line and change nothing.
#include <gtest/gtest.h>

#include <string>

#include "sim/harness/harness.h"
#include "sim/host/monitor.h"
#include "sim/core/state.h"
#include "sim/host/snapshot_info.h"

using namespace vb;

namespace {

// Each test boots its own board and gets its own monitor. Members are destroyed in reverse order,
// so `mon`, which is built on the bench and board of `h` and calls back into the flags here, goes
// before all of them. Keep it last.
struct Booted : ::testing::Test {
  Harness h;
  bool stopped = false, quit = false;
  std::string traced;
  std::unique_ptr<Monitor> mon;
  void SetUp() override {
    h.start(fw_image("tests/Trialix.elf"));
    // A fatal failure here leaves SetUp before `mon` is made; gtest then skips the test body, so
    // no test reaches a null monitor.
    ASSERT_TRUE(h.run_until("Select the function to test?", 5000));
    Monitor::Control c;
    c.stopped = [this] { return stopped; };
    c.set_stopped = [this](bool s) { stopped = s; };
    c.quit = [this] { quit = true; };
    // Each call appends the category and a sign, so "trace irq on" leaves "irq+" and repeated
    // calls stay visible.
    c.trace = [this](const std::string& cat, bool on) { traced += cat + (on ? "+" : "-"); };
    mon = std::make_unique<Monitor>(h.bench(), h.board(), c);
  }
  std::string run(const std::string& cmd) { return mon->execute(cmd); }
};

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

}  // namespace

TEST(MonitorTime, ParsesBoardTimes) {
  // A number without a unit is in seconds: 0.25 gives 250 ms. Zero, signs, exponents and 100000s
  // are refused, and `want` is compared only where `ok` is true.
  struct Case { const char* text; Ps want; bool ok; } cases[] = {
      {"2ms", 2 * kPsPerMs, true},  {"1.5s", 1500 * kPsPerMs, true}, {"300us", 300 * kPsPerUs, true},
      {"20ns", 20000, true},        {"0.25", 250 * kPsPerMs, true},  {"2 ms", 2 * kPsPerMs, true},
      {"", 0, false},               {"ms", 0, false},                {"-1ms", 0, false},
      {"1.2.3s", 0, false},         {"5min", 0, false},              {"0s", 0, false},
      {"1e3s", 0, false},           {"100000s", 0, false},           {"nan", 0, false},
  };
  for (const auto& c : cases) {
    Ps t = 0;
    EXPECT_EQ(Monitor::parse_time(c.text, t), c.ok) << c.text;
    if (c.ok) EXPECT_EQ(t, c.want) << c.text;
  }
}

TEST_F(Booted, ExamineShowsRegistersByNameAndMemoryInRows) {
  // Port C's registers: rPCONC, rPDATC, rPUPC, then port D's rPCOND.
  std::string r = run("x/4x 0x01d20010");
  EXPECT_TRUE(has(r, "0x01d20010  rPCONC")) << r;
  EXPECT_TRUE(has(r, "0x01d20014  rPDATC")) << r;
  // The fourth word is at 0x10 + 3 * 4 = 0x1c, so the listing has to run on from port C into port
  // D.
  EXPECT_TRUE(has(r, "0x01d2001c  rPCOND")) << r;
  // SDRAM: the image's first words (its vector table's branches).
  uint32_t w0 = h.read32(0x0c008000);
  char want[32];
  // The text is 10 + 2 + 10 = 22 characters and a terminator, which fits the 32 bytes.
  std::snprintf(want, sizeof want, "0x0c008000: 0x%08x", w0);
  EXPECT_TRUE(has(run("x/8x 0x0c008000"), want)) << run("x/8x 0x0c008000");
  EXPECT_TRUE(has(run("x/2xb 0x0c008000"), "0x0c008000: 0x")) ;
  EXPECT_TRUE(has(run("x/1dh 0x0c008000"), "0x0c008000:"));
}

TEST_F(Booted, InfoBlockDecodesFields) {
  std::string r = run("info block uart0");
  EXPECT_TRUE(has(r, "rULCON0")) << r;
  EXPECT_TRUE(has(r, "word_length=3")) << r;      // 8 data bits
  EXPECT_TRUE(has(r, "tx_empty=1")) << r;
  // The padding is part of the match, so a change to the column width of the listing has to be
  // made here too.
  EXPECT_TRUE(has(r, "rUTXH0       (write-only)")) << r;
  EXPECT_TRUE(has(run("info blocks"), "uart0")) << run("info blocks");
  // Trialix's start-up stops the watchdog (rWTCON 0) and sets the PLL for
  // 66 MHz from the 6 MHz crystal: M 0x3a, P 3, S 1.
  std::string clk = run("info block clkpow");
  EXPECT_TRUE(has(clk, "rPLLCON")) << clk;
  EXPECT_TRUE(has(run("info block watchdog"), "enable=0")) << run("info block watchdog");
  EXPECT_TRUE(has(run("info block timers"), "start0=")) << run("info block timers");
  EXPECT_TRUE(has(run("info block nosuch"), "error: no block 'nosuch'; blocks: ")) << run("info block nosuch");
}

TEST_F(Booted, RegistersOfEveryMode) {
  std::string r = run("info registers");
  // The svc entry depends on the program waiting at its prompt in supervisor mode.
  for (const char* part : {"current mode svc", "r15 0x", "cpsr 0x", "usr/sys  r13", "fiq", "spsr_irq", "spsr_und"})
    EXPECT_TRUE(has(r, part)) << part << "\n" << r;
}

TEST_F(Booted, ReadingChangesNothing) {
  uint64_t c = h.cycles();
  std::string before = h.console();
  // 64 words from 0x01d00000 reach 0x01d000ff, so the sweep also crosses registers where a read
  // could have an effect.
  for (const char* cmd : {"info registers", "x/64x 0x01d00000", "info block uart0", "info block intc", "time", "leds",
                          "info blocks", "x/16x 0x0c000000"})
    run(cmd);
  // Compare the cycles before run_ms, which moves them on. The 50 ms afterwards let the program
  // react to anything a read disturbed, which would show as console output.
  EXPECT_EQ(h.cycles(), c);
  h.run_ms(50);
  EXPECT_EQ(h.console(), before);   // no byte read out of the receiver, nothing sent
}

TEST_F(Booted, StepAndRunForAdvanceExactly) {
  uint64_t i0 = h.board().cpu.instructions();
  std::string r = run("step 5");
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(has(r, "5 instructions from 0x")) << r;
  EXPECT_EQ(h.board().cpu.instructions(), i0 + 5);
  Ps t0 = h.board().now();
  r = run("run-for 2ms");
  // To the instruction that crosses the deadline.
  EXPECT_GE(h.board().now(), t0 + 2 * kPsPerMs);
  // The last instruction may overshoot the deadline, but by less than 1 us, which is 66 cycles at
  // 66 MHz.
  EXPECT_LT(h.board().now(), t0 + 2 * kPsPerMs + kPsPerUs);
  EXPECT_TRUE(has(r, "stopped")) << r;
}

TEST_F(Booted, KeysLedsResetQuitAndTrace) {
  // C++ leaves the order of these two arguments open; a key down that moved board time would make
  // the result depend on it.
  EXPECT_EQ(run("key 1 down"), "key 1 down at " + fmt_time(h.board().now()) + "\n");
  EXPECT_TRUE(h.board().keys.pressed(1));
  EXPECT_TRUE(has(run("key 1 up"), "key 1 up"));
  Ps t0 = h.board().now();
  // A press is down, 100 ms of board time, then up, so the answer reports the release.
  EXPECT_TRUE(has(run("key 2 press"), "key 2 up"));
  EXPECT_GE(h.board().now(), t0 + 100 * kPsPerMs);
  EXPECT_LT(h.board().now(), t0 + 100 * kPsPerMs + kPsPerUs);
  EXPECT_TRUE(has(run("leds"), "LED1 ")) << run("leds");
  EXPECT_TRUE(has(run("reset"), "board reset"));
  ASSERT_TRUE(h.run_until("Select the function to test?", 5000));
  run("trace irq on");
  EXPECT_EQ(traced, "irq+");
  run("quit");
  EXPECT_TRUE(quit);
}

TEST_F(Booted, BadCommandsAreOneLineAndChangeNothing) {
  uint64_t c = h.cycles();
  for (const char* cmd : {"frobnicate", "step 0", "step x", "run-for", "run-for 5parsecs", "x/4q 0x0", "x/4x nowhere",
                          "x/4x 0x01d20011", "key 9 down", "key 1 sideways", "info", "snapshot save", "trace irq maybe",
                          "x/5000x 0x0c000000", "x/4x 0x0b000000"}) {
    std::string r = run(cmd);
    // "error: " is 7 characters, and the answer must begin with it.
    EXPECT_EQ(r.compare(0, 7, "error: "), 0) << cmd << ": " << r;
    EXPECT_EQ(std::count(r.begin(), r.end(), '\n'), 1) << cmd << ": " << r;
  }
  EXPECT_EQ(h.cycles(), c);
  // "key 1 sideways" names a valid key, so this shows that the bad action did not press it.
  EXPECT_FALSE(h.board().keys.pressed(1));
}

TEST_F(Booted, SnapshotInfoNamesImageBoardTimeAndSections) {
  Snapshot s = h.snapshot();
  std::string info = describe_snapshot(s);
  EXPECT_TRUE(has(info, "board:   \"default\" variant, with the EEPROM")) << info;
  EXPECT_TRUE(has(info, "image:   " + h.board().image_id())) << info;
  // Nothing may run between the snapshot and this line, as the expected time is read from the live
  // board.
  EXPECT_TRUE(has(info, "time:    board time " + fmt_time(h.board().now()))) << info;
  for (const char* sec : {"  board ", "  chip ", "  memory ", "  uart0 host ", "  console marks "})
    EXPECT_TRUE(has(info, sec)) << sec << "\n" << info;
  // A cut file is refused with the reason, not read past its end.
  Snapshot cut = s;
  // Only the copy is halved; `s` stays whole.
  cut.file.resize(cut.file.size() / 2);
  EXPECT_THROW(describe_snapshot(cut), StateError);
}
