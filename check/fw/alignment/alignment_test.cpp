// Every image's main path run with the alignment watch on: no image makes
// an unaligned word or halfword access, and the watched run is the run
// without the watch (the same console, register writes, LEDs, cycles and
// instructions as on the reference accounting the watch puts the CPU on).
#include <functional>
#include <string>
#include <vector>

#include "../sound/sound_fixture.h"
#include "sim/harness/harness.h"
#include "sim/host/usb_led.h"

using namespace vb;

namespace {

struct Outcome {
  std::string console;
  std::vector<BusWrite> writes;
  std::vector<Leds::Change> leds;
  uint64_t cycles = 0, insns = 0;
  std::vector<Cpu::AlignReport> reports;
  std::string report_lines;
};

Outcome run(bool watched, const std::string& wiring, const std::function<void(Harness&)>& scenario) {
  BoardOptions o;
  o.wiring = wiring;
  o.accounting = BoardOptions::Accounting::Reference;
  o.check_alignment = watched;
  Harness h(o);
  scenario(h);
  Outcome r;
  r.console = h.console(0);
  r.writes = h.writes();
  r.leds = h.board().leds.log();
  r.cycles = h.cycles();
  r.insns = h.board().cpu.instructions();
  r.reports = h.alignment_reports();
  for (const auto& x : r.reports) r.report_lines += "  " + h.board().describe_unaligned(x) + "\n";
  return r;
}

void check(const std::function<void(Harness&)>& scenario, const std::string& wiring = "default") {
  Outcome plain = run(false, wiring, scenario);
  Outcome watched = run(true, wiring, scenario);
  EXPECT_TRUE(watched.reports.empty()) << "unaligned accesses:\n" << watched.report_lines;
  EXPECT_TRUE(plain.reports.empty());
  EXPECT_EQ(watched.console, plain.console);
  EXPECT_EQ(watched.cycles, plain.cycles);
  EXPECT_EQ(watched.insns, plain.insns);
  ASSERT_EQ(watched.writes.size(), plain.writes.size());
  for (size_t i = 0; i < plain.writes.size(); i++) {
    const BusWrite &a = watched.writes[i], &b = plain.writes[i];
    if (a.cycle != b.cycle || a.addr != b.addr || a.value != b.value || a.pc != b.pc) {
      ADD_FAILURE() << "register write " << i << " differs";
      break;
    }
  }
  ASSERT_EQ(watched.leds.size(), plain.leds.size());
  for (size_t i = 0; i < plain.leds.size(); i++) EXPECT_EQ(watched.leds[i].t, plain.leds[i].t) << "LED change " << i;
  // The scenario did something.
  EXPECT_GT(plain.writes.size(), 10u);
}

// Trialix: the menu, the keyboard test with keys, the LED chaser's first
// passes (PLL change, calibrated Delay), the menu again.
TEST(AlignmentImages, Trialix) {
  check([](Harness& h) {
    h.start(fw_image("tests/Trialix.elf"));
    ASSERT_TRUE(h.run_until("Select the function to test?", 3000));
    h.type("2\r");
    ASSERT_TRUE(h.run_until("all leds.\r\n", 2000));
    for (int k : {0, 3}) {
      h.press_key(k);
      h.run_ms(3);
      h.release_key(k);
      h.run_ms(4);
    }
    h.type("x");
    ASSERT_TRUE(h.run_until("Select the function to test?", 2000));
    h.type("18\r");
    ASSERT_TRUE(h.run_until("press any key to return", 5000));
    h.run_ms(300);
    h.type("q");
    ASSERT_TRUE(h.run_until("Select the function to test?", 5000));
  });
}

// Probano: its banner and menu.
TEST(AlignmentImages, Probano) {
  check([](Harness& h) {
    h.start(fw_image("tests/probano/Probano.elf"));
    ASSERT_TRUE(h.run_until("Select the function to test?", 5000));
  });
}

// Chromaly: the picture drawn, the LED cycle begun.
TEST(AlignmentImages, Chromaly) {
  check([](Harness& h) {
    h.start(fw_image("lcd/Chromaly.elf"));
    for (int i = 0; i < 100 && h.leds() != 1; i++) h.run_ms(50);
    ASSERT_EQ(h.leds(), 1u);
    h.run_ms(200);
  });
}

// Tastel: banner and memory layout, then keys light LEDs.
TEST(AlignmentImages, Tastel) {
  check([](Harness& h) {
    h.start(fw_image("keys/Tastel.elf"));
    ASSERT_TRUE(h.run_until("&g_pBaseOfBSS = ", 500));
    for (int k : {0, 1, 2, 3}) {
      h.press_key(k);
      h.run_ms(20);
      h.release_key(k);
      h.run_ms(20);
    }
  });
}

// Tunelet: the first notes of the tune.
TEST(AlignmentImages, Tunelet) {
  check([](Harness& h) {
    h.start(fw_image("music/Tunelet.elf"));
    h.run_ms(2000);
    EXPECT_GE(h.tones().size(), 4u);
  });
}

// The USB image: enumeration by the virtual host and an LED packet.
TEST(AlignmentImages, UsbLed) {
  check([](Harness& h) {
    h.start(fw_image("usb/UsbLed.elf"));
    UsbLedSender sender(h.usb_host());
    sender.send(0x2);
    h.run_ms(1500);
    EXPECT_EQ(sender.pending(), 0u);
  });
}

// The monitor: a WAV file downloaded (DNW) and played for a while, ESC.
TEST(AlignmentImages, SoundMonitor) {
  check(
      [](Harness& h) {
        std::vector<int16_t> samples;
        for (int i = 0; i < 400; i++) samples.push_back((int16_t)(i * 97 - 20000));
        std::string file = soundtest::wav(1, 2, 44100, samples);
        h.start(fw_image(soundtest::kElf));
        ASSERT_TRUE(h.run_until(soundtest::kMenuEnd, 3000));
        h.type("0");
        ASSERT_TRUE(h.run_until("Now download file from uart0 to 0xC400000...\r\n", 200));
        h.type(soundtest::frame(file));
        ASSERT_TRUE(h.run_until("Do you want to run it? [y/n] ", 400));
        h.type("n");
        ASSERT_TRUE(h.run_until(soundtest::kMenuEnd, 200));
        h.type("1");
        ASSERT_TRUE(h.run_until("Push ESC key to exit!!!", 500));
        h.run_ms(30);
        h.type("\x1b");
        ASSERT_TRUE(h.run_until(soundtest::kMenuEnd, 500));
      },
      "sound");
}

}  // namespace
