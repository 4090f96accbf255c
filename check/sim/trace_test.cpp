// The run log's traces: each category on a small program, in the one line
// format "[SECONDS s] CATEGORY: TEXT", and vboard's --trace option.
#include <unistd.h>

#include <regex>

#include "sim/harness/harness.h"
#include "sim/host/trace.h"
#include "vboard_process.h"

namespace vb {
namespace {

// Matches the whole "] category: " that follows the time stamp, so a category word inside some
// line's text is not counted. The lines are copied in log order, so a result stays usable while
// the log grows.
std::vector<std::string> lines_of(const Harness& h, const std::string& category) {
  std::vector<std::string> v;
  for (auto& l : h.log())
    if (l.find("] " + category + ": ") != std::string::npos) v.push_back(l);
  return v;
}

TEST(TraceSpec, ParsesCategoriesAndRefusesOthers) {
  TraceSpec t;
  std::string why;
  ASSERT_TRUE(TraceSpec::parse("irq,writes:UART0,writes:timers,leds", t, why));
  EXPECT_TRUE(t.irq && t.leds);
  // A "writes:BLOCK" item only adds to blocks, in the order given and in lower case; the writes
  // flag stays off.
  EXPECT_FALSE(t.writes || t.exceptions || t.buzzer || t.usb);
  EXPECT_EQ(t.blocks, (std::vector<std::string>{"uart0", "timers"}));
  ASSERT_TRUE(TraceSpec::parse("all", t, why));
  EXPECT_TRUE(t.writes && t.irq && t.exceptions && t.leds && t.buzzer && t.usb);
  // An empty item fails wherever it stands, and so does an empty block name. "IRQ" fails because
  // categories are case sensitive, unlike block names: "UART0" was accepted above.
  for (const char* bad : {"", "irq,", "writes:", "interrupts", "IRQ"}) {
    EXPECT_FALSE(TraceSpec::parse(bad, t, why)) << bad;
    EXPECT_FALSE(why.empty());
  }
}

// Timer 0 interrupts every 50 us: one irq line each, with its source, and
// only the timer block's writes.
TEST(RunTrace, InterruptsAndOneBlocksWrites) {
  Harness h;
  TraceSpec wanted;
  wanted.irq = true;
  wanted.blocks = {"timers"};
  // Attached before start(), so the program's first writes, stamped 0.000000, are caught. Being
  // declared after the harness, it is also destroyed before the board it watches.
  RunTrace trace(h.board(), nullptr, wanted);
  h.start(fw_image("check/progs/debug.elf"));
  // 1020 us holds 20 periods of 50 us and leaves 20 us for the program's setup and the last
  // handler.
  h.run_ms(1.02);
  auto irqs = lines_of(h, "irq");
  // Checks the trace against the program's own tick counter, then against the expected number.
  ASSERT_EQ(irqs.size(), (size_t)h.read32(h.symbol("ticks")));
  EXPECT_EQ(irqs.size(), 20u);
  // The seconds are fixed at 0, so the six captured digits are whole microseconds and compare as
  // plain integers.
  std::regex form(R"(\[0\.(\d{6}) s\] irq: INT_TIMER0 taken \(vector 0x18\), at pc 0x0c0000[0-9a-f]{2} in SVC mode)");
  int last = -1;
  for (auto& l : irqs) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, form)) << l;
    int us = std::stoi(m[1]);
    EXPECT_GT(us, last);
    last = us;
  }
  auto writes = lines_of(h, "write");
  ASSERT_EQ(writes.size(), 6u);
  EXPECT_EQ(writes[0], "[0.000000 s] write: timers rTCFG0 (0x01d50000) <- 0x00000003 (32-bit, pc 0x0c000050)");
  EXPECT_NE(writes[5].find("rTCON (0x01d50008) <- 0x00000009"), std::string::npos) << writes[5];
}

TEST(RunTrace, ExceptionsLedsAndBuzzer) {
  // An undefined instruction and an SWI in the debug program's loop.
  const struct { uint32_t insn; const char* says; } cases[] = {
      {0xe7f000f0, "exception: undefined instruction at 0x0c0000cc in SVC mode"},
      {0xef000011, "exception: SWI at 0x0c0000cc in SVC mode"},
  };
  for (auto& c : cases) {
    Harness h;
    TraceSpec wanted;
    wanted.exceptions = true;
    RunTrace trace(h.board(), nullptr, wanted);
    h.start(fw_image("check/progs/debug.elf"));
    // Replaces the instruction at bump once the program is loaded, so the loop runs into it. Each
    // case has its own harness, as the patch stays in memory.
    h.write32(h.symbol("bump"), c.insn);
    h.run_ms(0.1);
    auto ex = lines_of(h, "exception");
    ASSERT_EQ(ex.size(), 1u) << c.says << " (IRQ entries are not exceptions here)";
    EXPECT_NE(ex[0].find(c.says), std::string::npos) << ex[0];
    h.board().reset();
    EXPECT_NE(lines_of(h, "exception").back().find("exception: reset"), std::string::npos);
  }
  {
    Harness h;
    TraceSpec wanted;
    wanted.leds = true;
    unsigned seen = 0;
    // Set before the trace attaches, so the trace must pass changes on to it.
    h.board().leds.on_change = [&](unsigned s) { seen = s; };   // a listener already there stays
    RunTrace trace(h.board(), nullptr, wanted);
    h.start(fw_image("check/progs/echo.elf"));
    ASSERT_TRUE(h.run_until("echo ready", 10));
    h.run_ms(4);   // both banners out
    h.type("13");
    h.run_ms(1);
    auto l = lines_of(h, "leds");
    ASSERT_EQ(l.size(), 2u);
    EXPECT_NE(l[0].find("leds: LED1:on LED2:off LED3:off"), std::string::npos) << l[0];
    EXPECT_NE(l[1].find("leds: LED1:on LED2:off LED3:on"), std::string::npos) << l[1];
    // Bit 0 is LED1 and bit 2 is LED3, the same state as the last traced line.
    EXPECT_EQ(seen, 0b101u);
  }
  {
    Harness h;
    TraceSpec wanted;
    wanted.buzzer = true;
    RunTrace trace(h.board(), nullptr, wanted);
    h.start(fw_image("check/progs/beep.elf"));
    h.run_ms(60);
    auto l = lines_of(h, "buzzer");
    ASSERT_EQ(l.size(), 2u);
    EXPECT_NE(l[0].find("buzzer: channel 0: tone 438.6 Hz, duty 50%"), std::string::npos) << l[0];
    // The prefix accepts 0.050000 to 0.050999 s, so the tone's end is checked to the millisecond
    // only.
    EXPECT_NE(l[1].find("[0.050"), std::string::npos) << l[1];
    EXPECT_NE(l[1].find("buzzer: channel 0: tone ends"), std::string::npos) << l[1];
  }
}

TEST(RunTrace, UsbTransactionsAndUnknownBlocks) {
  Harness h;
  TraceSpec wanted;
  wanted.usb = true;
  // The USB category needs the host end, which the other tests leave null.
  RunTrace trace(h.board(), &h.usb_host(), wanted);
  h.start(fw_image("usb/UsbLed.elf"));
  h.run_ms(300);
  auto l = lines_of(h, "usb");
  ASSERT_FALSE(l.empty());
  EXPECT_NE(l[0].find("usb: ATTACH"), std::string::npos) << l[0];
  // Gathered over the whole list, so neither the order nor the number of the later lines matters.
  bool configured = false, setup = false;
  for (auto& s : l) {
    configured |= s.find("usb: device configured") != std::string::npos;
    setup |= s.find("usb: SETUP") != std::string::npos;
  }
  EXPECT_TRUE(configured && setup);

  TraceSpec none;
  none.blocks = {"lcd"};
  try {
    // The spec is filled in by hand, bypassing parse(), so the constructor itself has to refuse
    // the name, by throwing.
    RunTrace t(h.board(), nullptr, none);
    ADD_FAILURE() << "an unknown block was accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("no block named \"lcd\" to trace (there are: intc,"), std::string::npos)
        << e.what();
  }
}

TEST(VboardTrace, GoesToTheLogFile) {
  // The process id keeps test runs going on at the same time from sharing a log.
  std::string log = ::testing::TempDir() + "trace_" + std::to_string(getpid()) + ".log";
  // 0.0002 s is 200 us, enough for the 50 us timer to interrupt. The log is read only after
  // wait(), when the process has ended.
  VboardProcess ok(fw_image("check/progs/debug.elf") + " --run-for 0.0002 --log " + log + " --trace irq,writes:intc");
  EXPECT_EQ(ok.wait(), 0) << ok.err();
  std::string text = VboardProcess::slurp(log);
  EXPECT_NE(text.find("] write: intc rINTMSK (0x01e0000c) <- 0x03ffdfff"), std::string::npos) << text;
  EXPECT_NE(text.find("] irq: INT_TIMER0 taken"), std::string::npos) << text;
  // No --run-for is needed here: the bad options end the process with status 2.
  VboardProcess nolog(fw_image("check/progs/debug.elf") + " --trace irq");
  EXPECT_EQ(nolog.wait(), 2);
  EXPECT_NE(nolog.err().find("--trace needs --log FILE"), std::string::npos);
  VboardProcess bad(fw_image("check/progs/debug.elf") + " --log " + log + " --trace writes:lcd");
  EXPECT_EQ(bad.wait(), 2);
  EXPECT_NE(bad.err().find("no block named \"lcd\""), std::string::npos) << bad.err();
}

}  // namespace
}  // namespace vb
