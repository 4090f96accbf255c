// Each image's main scenario run twice, with the CPU's cycles counted per
// translated block and with the per-instruction reference accounting: the
// console bytes, the register-write log (time, cycle, PC, address, value),
// the LED and buzzer logs and the final cycle and instruction counts must be
// the same.  (Under VBOARD_EXACT_REFERENCE=1 the harness would put both on
// the reference; the accounting is chosen explicitly here.)
#include <functional>
#include <string>
#include <vector>

#include "sim/harness/harness.h"
#include "sim/host/usb_led.h"

using namespace vb;

namespace {

using Accounting = BoardOptions::Accounting;

struct Outcome {
  std::string console0, console1;
  std::vector<BusWrite> writes;
  std::vector<Leds::Change> leds;
  std::vector<Tone> tones;
  uint64_t cycles = 0, insns = 0;
  Ps now = 0;
  Cpu::Stats stats;
};

Outcome run(Accounting a, const std::function<void(Harness&)>& scenario, const std::string& wiring) {
  BoardOptions o;
  o.accounting = a;
  o.wiring = wiring;
  Harness h(o);
  scenario(h);
  Outcome r;
  r.console0 = h.console(0);
  r.console1 = h.console(1);
  r.writes = h.writes();
  r.leds = h.board().leds.log();
  r.tones = h.tones();
  r.cycles = h.cycles();
  r.insns = h.board().cpu.instructions();
  r.now = h.board().now();
  r.stats = h.board().cpu.stats();
  return r;
}

std::string show(const BusWrite& w) {
  char b[128];
  snprintf(b, sizeof b, "t=%llu ps cycle %llu pc 0x%08x: 0x%08x <- 0x%x (%u bytes)", (unsigned long long)w.time,
           (unsigned long long)w.cycle, w.pc, w.addr, w.value, w.size);
  return b;
}

// Same in both; on a difference, the first one.
void expect_same(const Outcome& fast, const Outcome& ref) {
  EXPECT_EQ(fast.console0, ref.console0);
  EXPECT_EQ(fast.console1, ref.console1);
  EXPECT_EQ(fast.writes.size(), ref.writes.size());
  size_t n = std::min(fast.writes.size(), ref.writes.size());
  for (size_t i = 0; i < n; i++) {
    const BusWrite &f = fast.writes[i], &r = ref.writes[i];
    if (f.time != r.time || f.cycle != r.cycle || f.pc != r.pc || f.addr != r.addr || f.size != r.size ||
        f.value != r.value) {
      ADD_FAILURE() << "register write " << i << " of " << n << " differs:\n  blocks:    " << show(f)
                    << "\n  reference: " << show(r);
      break;
    }
  }
  ASSERT_EQ(fast.leds.size(), ref.leds.size());
  for (size_t i = 0; i < fast.leds.size(); i++) {
    EXPECT_EQ(fast.leds[i].t, ref.leds[i].t) << "LED change " << i;
    EXPECT_EQ(fast.leds[i].state, ref.leds[i].state) << "LED change " << i;
  }
  ASSERT_EQ(fast.tones.size(), ref.tones.size());
  for (size_t i = 0; i < fast.tones.size(); i++) {
    EXPECT_EQ(fast.tones[i].start, ref.tones[i].start) << "tone " << i;
    EXPECT_EQ(fast.tones[i].end, ref.tones[i].end) << "tone " << i;
    EXPECT_EQ(fast.tones[i].hz, ref.tones[i].hz) << "tone " << i;
  }
  EXPECT_EQ(fast.cycles, ref.cycles);
  EXPECT_EQ(fast.insns, ref.insns);
  EXPECT_EQ(fast.now, ref.now);
  // Every bus access inside a block was told apart for certain.
  EXPECT_EQ(fast.stats.ambiguous_accesses, 0u);
}

void compare(const std::function<void(Harness&)>& scenario, const std::string& wiring = "default") {
  Outcome fast = run(Accounting::Blocks, scenario, wiring);
  Outcome ref = run(Accounting::Reference, scenario, wiring);
  expect_same(fast, ref);
  // The scenario did something: a different run would have shown it.
  EXPECT_GT(fast.writes.size(), 10u);
  EXPECT_FALSE(fast.console0.empty());
}

// Trialix: boot to the menu, the keyboard test with keys, the LED chaser
// for a few of its passes (PLL change, calibrated Delay), back to the menu.
TEST(Reference, TrialixBootKeyboardAndLedChaser) {
  compare([](Harness& h) {
    h.start(fw_image("tests/Trialix.elf"));
    ASSERT_TRUE(h.run_until("Select the function to test?", 3000));
    h.type("2\r");
    ASSERT_TRUE(h.run_until("all leds.\r\n", 2000));
    for (int k : {0, 1, 2, 3, 1}) {
      h.press_key(k);
      h.run_ms(3);
      h.release_key(k);
      h.run_ms(4);
    }
    h.type("x");
    ASSERT_TRUE(h.run_until("Select the function to test?", 2000));
    h.type("18\r");
    ASSERT_TRUE(h.run_until("press any key to return", 5000));
    h.run_ms(1200);
    h.type("q");
    ASSERT_TRUE(h.run_until("Select the function to test?", 5000));
  });
}

// Tastel: banner and memory layout, then keys light LEDs.
TEST(Reference, TastelBannerAndKeys) {
  compare([](Harness& h) {
    h.start(fw_image("keys/Tastel.elf"));
    ASSERT_TRUE(h.run_until("&g_pBaseOfBSS = ", 500));
    h.run_ms(5);
    for (int k : {0, 1, 2, 3, 2, 0}) {
      h.press_key(k);
      h.run_ms(20);
      h.release_key(k);
      h.run_ms(20);
    }
  });
}

// Tunelet: the tune on the buzzer, up the scale and into the way down
// (10 s of its 27).
TEST(Reference, TuneletPlaysTheTune) {
  compare([](Harness& h) {
    h.start(fw_image("music/Tunelet.elf"));
    h.run_ms(10000);
    EXPECT_GE(h.tones().size(), 25u);
  });
}

// The sound monitor: its boot (the LED chase, each step a Delay that polls
// timer 5's count), the menu's wait with a key pin held, a key.
TEST(Reference, SoundBootChaseMenuAndKeys) {
  compare(
      [](Harness& h) {
        h.start(fw_image("monitor/sound.elf"));
        ASSERT_TRUE(h.run_until("IIS Play test", 3000));
        h.run_ms(50);
        h.press_key(2);
        h.run_ms(20);
        h.release_key(2);
        h.type("9");
        h.run_ms(40);
      },
      "sound");
}

// The USB image: enumeration by the virtual host and two LED packets.
TEST(Reference, UsbLedEnumerationAndTwoPackets) {
  compare([](Harness& h) {
    h.start(fw_image("usb/UsbLed.elf"));
    UsbLedSender sender(h.usb_host());
    sender.send(0x2);
    sender.send(0x4);
    h.run_ms(2000);
    EXPECT_EQ(sender.pending(), 0u);
    EXPECT_EQ(h.leds(), 0b010u);
  });
}

}  // namespace
