// The USB image with the virtual USB host: a snapshot taken between LED
// packets runs on as the original (the controller's endpoint buffers and
// interrupt flags, the host's frame timing and data toggles), and one
// asked for while a transfer is on the bus is refused.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "check/fw/image_fixture.h"
#include "sim/core/state.h"
#include "sim/harness/harness.h"
#include "sim/host/usb_led.h"

namespace {

using vb::Harness;
using vb::Ps;

void boot_configured(Harness& h) {
  ASSERT_NO_FATAL_FAILURE(fwtest::boot(h, fwtest::kUsbLed));
  h.board().run_until(h.board().now() + 500 * vb::kPsPerMs,
                      [&] { return h.usb_host().state() == vb::UsbHost::State::Configured; });
  ASSERT_EQ(h.usb_host().state(), vb::UsbHost::State::Configured);
}

struct UsbRun {
  std::vector<std::pair<Ps, unsigned>> leds;
  std::vector<std::tuple<Ps, int, int, std::vector<uint8_t>, int>> bus;   // time, kind, toggle, data, handshake
  std::vector<std::tuple<Ps, uint32_t, uint32_t>> writes;
  std::string console;
  uint64_t cycles = 0;
};

// LED words sent at these times (ms from t0), each after the last one's
// transfer has ended; run to `end`.
UsbRun drive(Harness& h, Ps t0, const std::vector<std::pair<double, uint16_t>>& words, double end) {
  Ps start = h.board().now();
  size_t r0 = h.usb_host().record().size(), c0 = h.console().size();
  h.clear_writes();
  vb::UsbLedSender sender(h.usb_host());
  for (auto& [ms, word] : words) {
    Ps at = t0 + (Ps)(ms * vb::kPsPerMs);
    if (at < start || ms >= end) continue;
    h.board().run_until(at);
    sender.send(word);
  }
  h.board().run_until(t0 + (Ps)(end * vb::kPsPerMs));
  UsbRun r;
  for (auto& l : h.board().leds.log())
    if (l.t > start) r.leds.emplace_back(l.t, l.state);
  for (size_t i = r0; i < h.usb_host().record().size(); i++) {
    const auto& x = h.usb_host().record()[i];
    r.bus.emplace_back(x.time, (int)x.kind, x.toggle, x.data, (int)x.hs);
  }
  for (auto& w : h.writes()) r.writes.emplace_back(w.time, w.addr, w.value);
  r.console = h.console().substr(c0);
  r.cycles = h.cycles();
  return r;
}

const std::vector<std::pair<double, uint16_t>> kWords = {
    {2, 0xfff1}, {9, 0xfff3}, {16, 0xfff7}, {23, 0xfff6}, {30, 0xfff4}, {37, 0xfff0}};

TEST(SnapshotUsb, LedPacketsRunOnAsTheOriginal) {
  Harness a;
  ASSERT_NO_FATAL_FAILURE(boot_configured(a));
  Ps t0 = a.board().now();
  // Between packets: just after a transfer ended (the firmware reading
  // the endpoint), and while the board idles between frames.
  for (double p : {0.0, 5.3, 12.9, 20.05}) {
    SCOPED_TRACE("snapshot at " + std::to_string(p) + " ms");
    drive(a, t0, kWords, p);
    vb::Snapshot s = a.snapshot();
    UsbRun orig = drive(a, t0, kWords, 45);
    ASSERT_FALSE(orig.leds.empty()) << "no LED changed";
    ASSERT_FALSE(orig.bus.empty());
    Harness b;
    b.load(vb::fw_image(fwtest::kUsbLed.elf));
    s.checked = false;   // the full check on a scratch board too
    b.restore(s);
    UsbRun again = drive(b, t0, kWords, 45);
    EXPECT_EQ(again.leds, orig.leds);
    EXPECT_TRUE(again.bus == orig.bus) << "the USB bus record differs";
    EXPECT_TRUE(again.writes == orig.writes) << "the register writes differ";
    EXPECT_EQ(again.console, orig.console);
    EXPECT_EQ(again.cycles, orig.cycles);
    a.restore(s);
  }
}

TEST(SnapshotUsb, RefusedWhileATransferIsOnTheBus) {
  Harness a;
  ASSERT_NO_FATAL_FAILURE(boot_configured(a));
  vb::UsbLedSender sender(a.usb_host());
  sender.send(0xfff1);
  a.board().run_until(a.board().now() + vb::kPsPerUs);
  ASSERT_TRUE(a.usb_host().busy());
  try {
    a.snapshot();
    ADD_FAILURE() << "saved with a transfer in flight";
  } catch (const vb::StateError& e) {
    EXPECT_NE(std::string(e.what()).find("transfer running or queued"), std::string::npos) << e.what();
  }
  a.run_ms(10);
  ASSERT_FALSE(a.usb_host().busy());
  EXPECT_NO_THROW(a.snapshot());
}

TEST(SnapshotUsb, RefusedWhileTheHostEnumerates) {
  Harness a;
  ASSERT_NO_FATAL_FAILURE(fwtest::boot(a, fwtest::kUsbLed));
  a.board().run_until(a.board().now() + 500 * vb::kPsPerMs, [&] { return a.usb_host().busy(); });
  ASSERT_TRUE(a.usb_host().busy());
  EXPECT_THROW(a.snapshot(), vb::StateError);
}

}  // namespace
