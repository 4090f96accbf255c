// UsbLed on every reading of the points the PDIUSBD12's data sheet leaves
// open (Pdiusbd12::Variant): enumeration from power-up, a burst of LED
// packets, then a bus reset, enumeration again and another burst.
#include "usb_fixture.h"

namespace usbtest {
namespace {

using Variant = vb::Pdiusbd12::Variant;

class ChipVariants : public UsbBoard, public ::testing::WithParamInterface<Variant> {
 protected:
  // Three packets back to back: the first two fill both buffers of
  // endpoint 2 OUT before the firmware has read the first; each must show
  // at once, not with the next burst.
  void burst(const std::vector<uint16_t>& words) {
    vb::UsbLedSender sender(host());
    for (uint16_t w : words) sender.send(w);
    ASSERT_TRUE(run_until([&] { return sender.pending() == 0; }, 100)) << "packets not taken";
    h.run_ms(20);
    std::string want;
    for (uint16_t w : words) {
      char b[64];
      snprintf(b, sizeof b, "Data Received:0x4c 0x45 0x44 0x43 0x%02x 0x%02x \r\n", w & 0xff, w >> 8);
      want += b;
    }
    EXPECT_EQ(h.take_console(), want);
    EXPECT_EQ(h.leds(), (unsigned)(words.back() >> 1) & 7);
  }
  void expect_configured_at_host_address() {
    EXPECT_EQ(host().state(), vb::UsbHost::State::Configured);
    EXPECT_EQ(d12().address(), host().address());
    EXPECT_EQ(fw8("usb_config"), 1);
    EXPECT_TRUE(d12().endpoints_enabled());
  }
};

TEST_P(ChipVariants, EnumeratesAndServesBurstsAcrossABusReset) {
  d12().set_variant(GetParam());
  boot_and_enumerate();
  expect_configured_at_host_address();
  EXPECT_EQ(host().address(), 1);
  EXPECT_EQ(host().device_descriptor(), kDeviceDesc);
  EXPECT_EQ(host().config_descriptor(), kConfigDesc);
  burst({0x0002, 0x0004, 0x0008});
  burst({0x000e, 0x0000, 0x000a});

  // A bus reset: the host enumerates the board again (at another address
  // this time) and the LED endpoint serves as before.
  host().set_assigned_address(9);
  host().reset_port();
  ASSERT_TRUE(run_until([&] { return host().state() == vb::UsbHost::State::Configured; }, 300))
      << "host state: " << vb::UsbHost::state_name(host().state());
  expect_configured_at_host_address();
  EXPECT_EQ(host().address(), 9);
  h.take_console();
  burst({0x0008, 0x0004, 0x0002});

  // Control requests back to back keep working (each control read ends
  // with a status packet that must leave room for the next setup packet).
  for (int i = 0; i < 3; i++) {
    UsbResult r = control(vb::UsbSetup::get_descriptor(2, 0, 32));
    ASSERT_TRUE(r.ok()) << vb::usb_status_name(r.status);
    EXPECT_EQ(r.data, kConfigDesc);
  }
  EXPECT_TRUE(h.unhandled().empty());
}

std::string VariantName(const ::testing::TestParamInfo<Variant>& info) {
  // "no-reraise,address-at-once,..." -> "NoReraise_AddressAtOnce_..."
  std::string s;
  bool up = true;
  for (char c : info.param.name()) {
    if (c == ',') {
      s += '_';
      up = true;
    } else if (c == '-') {
      up = true;
    } else {
      s += up ? (char)toupper((unsigned char)c) : c;
      up = false;
    }
  }
  return s;
}

INSTANTIATE_TEST_SUITE_P(EveryReading, ChipVariants, ::testing::ValuesIn(Variant::all()), VariantName);

}  // namespace
}  // namespace usbtest
