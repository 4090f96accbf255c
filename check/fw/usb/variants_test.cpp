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

// Control transfers that the firmware refuses while the controller has
// already taken part of them: a control write whose data stage comes while
// the request is still being handled (GET_CONFIGURATION prints its name
// first, for about 2 ms) leaves its packet in control OUT, where the stall
// commands clear its interrupt flag; and SETUP packets whose ACK the host
// did not get, which it sends again while the firmware works on the first
// copy; and a control write that comes while the firmware is busy with
// an LED packet.  Each ends as the request deserves, and the next SETUP is
// taken and answered on every reading.
TEST_P(ChipVariants, RefusedAndRepeatedRequestsLeaveTheControlEndpointAnswering) {
  d12().set_variant(GetParam());
  boot_and_enumerate();
  struct Row {
    const char* what;
    UsbSetup s;
    Bytes out;
    int lose_setup;
    UsbStatus status;
    Bytes reply;
  } rows[] = {
      {"GET_CONFIGURATION as a control write, 1 byte", req(0x00, 8, 0, 0, 1), {0x01}, 0, UsbStatus::Stall, {}},
      {"GET_CONFIGURATION as a control write, 80 bytes", req(0x00, 8, 0, 0, 80), Bytes(80, 0x5a), 0,
       UsbStatus::Stall, {}},
      {"GET_CONFIGURATION, SETUP handshake lost", req(0x80, 8, 0, 0, 1), {}, 1, UsbStatus::Ok, {0x01}},
      {"GET_CONFIGURATION of length 2, SETUP handshake lost", req(0x80, 8, 0, 0, 2), {}, 1, UsbStatus::Stall, {}},
      {"GET_CONFIGURATION as a control write, SETUP handshake lost", req(0x00, 8, 0, 0, 16), Bytes(16, 0xa5), 1,
       UsbStatus::Stall, {}},
      // Every try's ACK lost: the host gives up on the request and goes on
      // with the next one while the firmware still works on it.
      {"GET_CONFIGURATION of length 2, abandoned by the host", req(0x80, 8, 0, 0, 2), {}, 3, UsbStatus::NoAnswer,
       {}},
      {"GET_CONFIGURATION, abandoned by the host", req(0x80, 8, 0, 0, 1), {}, 3, UsbStatus::NoAnswer, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    int lose = row.lose_setup;
    host().set_handshake_loss([&](const UsbRecord& r) { return r.kind == UsbRecord::Setup && lose-- > 0; });
    UsbResult r = control(row.s, row.out);
    host().set_handshake_loss(nullptr);
    EXPECT_EQ(r.status, row.status) << vb::usb_status_name(r.status);
    EXPECT_EQ(r.data, row.reply);
    // The next requests go out at once.  After a request the host gave up
    // on, a controller that takes no SETUP while it holds one may still be
    // busy with it (the firmware prints), and not answer at all; what it
    // may not do is stall the next request with the refusal of the last.
    for (int i = 0; i < 2; i++) {
      UsbResult st = control(req(0x80, 0, 0, 0, 2));
      if (i == 0 && row.status == UsbStatus::NoAnswer && !GetParam().setup_overwrites &&
          st.status == UsbStatus::NoAnswer) {
        h.run_ms(5);
        continue;
      }
      EXPECT_TRUE(st.ok()) << "request " << i + 1 << " after: " << vb::usb_status_name(st.status);
      EXPECT_EQ(st.data, (Bytes{0x00, 0x00}));
    }
    // Each row from a fresh enumeration, whatever the last one left.
    host().reset_port();
    ASSERT_TRUE(run_until([&] { return host().state() == vb::UsbHost::State::Configured; }, 300));
  }
  // A control write right behind an LED packet: while the firmware prints
  // the packet's line, the SETUP waits unseen and the host's data packets,
  // refused while it locks the buffer, overwrite its status with NAKs.  A
  // class request, not this device's: refused, and the next one answered.
  bool led_done = false, ctl_done = false;
  UsbResult led, ctl;
  host().bulk_out(2, vb::UsbLedSender::packet(0x000e), [&](const UsbResult& r) { led = r, led_done = true; });
  host().control(req(0x21, 0x00, 0, 0, 12), Bytes(12, 0x11), [&](const UsbResult& r) { ctl = r, ctl_done = true; });
  ASSERT_TRUE(run_until([&] { return led_done && ctl_done; }, 100));
  EXPECT_TRUE(led.ok());
  EXPECT_EQ(ctl.status, UsbStatus::Stall) << vb::usb_status_name(ctl.status);
  UsbResult st = control(req(0x80, 0, 0, 0, 2));
  EXPECT_TRUE(st.ok()) << vb::usb_status_name(st.status);
  EXPECT_EQ(st.data, (Bytes{0x00, 0x00}));

  expect_configured_at_host_address();
  h.take_console();
  burst({0x0002, 0x0004, 0x0008});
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
