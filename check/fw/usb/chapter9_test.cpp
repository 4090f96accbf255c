// UsbLed's answers where USB chapter 9 leaves no choice: requests that are
// not this device's, feature selectors, the control endpoint's halt,
// endpoints and descriptors that do not exist, requests to the interface
// before configuration, a repeated status stage; then what a mass-storage
// driver (which the interface class attracts) sees of the board.  After
// each request the LED endpoint still works, and so do a bus reset and
// the enumeration after it.
#include "usb_fixture.h"

namespace usbtest {
namespace {

class Chapter9 : public UsbBoard {
 protected:
  void SetUp() override {
    UsbBoard::SetUp();
    boot_and_enumerate();
  }
  // One LED packet, answered with its line and the LEDs.
  void led(uint16_t word) {
    h.take_console();
    UsbResult r = bulk_out(vb::UsbLedSender::packet(word));
    EXPECT_TRUE(r.ok()) << "LED packet " << word << ": " << vb::usb_status_name(r.status);
    char line[64];
    snprintf(line, sizeof line, "Data Received:0x4c 0x45 0x44 0x43 0x%02x 0x00 \r\n", word);
    EXPECT_TRUE(h.run_until(line, 20)) << "LED packet " << word;
    EXPECT_EQ(h.leds(), (unsigned)(word >> 1) & 7);
  }
  void reenumerate() {
    host().reset_port();
    ASSERT_TRUE(run_until([&] { return host().state() == vb::UsbHost::State::Configured; }, 300))
        << "host state: " << vb::UsbHost::state_name(host().state());
  }
};

TEST_F(Chapter9, EachRequestGetsItsAnswerAndTheBoardKeepsServing) {
  constexpr auto Ok = UsbStatus::Ok;
  constexpr auto Stall = UsbStatus::Stall;
  struct Row {
    const char* what;
    bool configured;    // the state the request meets (and keeps)
    UsbSetup s;
    UsbStatus status;
    Bytes reply;
    bool lose_status_handshake = false;
    Bytes out = {};                     // a control write's data stage
    int lose_setup_handshakes = 0;      // ACKs of the SETUP lost on the way to the host
  } rows[] = {
      // Only standard requests, by the full bRequest (the low four bits
      // made the standard-type ones SET_CONFIGURATION 0 and SET_ADDRESS;
      // the feature requests did not look at the type bits).
      {"class request 19h", true, req(0x21, 0x19, 0, 0, 0), Stall, {}},
      {"vendor request 19h", true, req(0x40, 0x19, 0, 0, 0), Stall, {}},
      {"standard type, bRequest 19h", true, req(0x00, 0x19, 0, 0, 0), Stall, {}},
      {"standard type, bRequest 25h with an address", true, req(0x00, 0x25, 7, 0, 0), Stall, {}},
      {"class request 03h to endpoint 2 OUT", true, req(0x22, 0x03, 0, 0x02, 0), Stall, {}},
      {"vendor request 01h to endpoint 2 OUT", true, req(0x42, 0x01, 0, 0x02, 0), Stall, {}},
      {"class request 03h to the device, wValue 1", true, req(0x20, 0x03, 1, 0, 0), Stall, {}},
      // Feature selectors.
      {"CLEAR_FEATURE selector 1 to endpoint 2 OUT", true, req(0x02, 1, 1, 0x02, 0), Stall, {}},
      {"SET_FEATURE selector 1 to endpoint 2 OUT", true, req(0x02, 3, 1, 0x02, 0), Stall, {}},
      {"SET_FEATURE DEVICE_REMOTE_WAKEUP", true, req(0x00, 3, 1, 0, 0), Stall, {}},
      {"SET_FEATURE TEST_MODE", true, req(0x00, 3, 2, 0, 0), Stall, {}},
      {"CLEAR_FEATURE selector 0 to the device", true, req(0x00, 1, 0, 0, 0), Stall, {}},
      {"CLEAR_FEATURE DEVICE_REMOTE_WAKEUP", true, req(0x00, 1, 1, 0, 0), Ok, {}},
      // The control endpoint's halt: answered with a status packet the
      // host accepts (DATA1).
      {"CLEAR_FEATURE ENDPOINT_HALT of 80h", true, req(0x02, 1, 0, 0x80, 0), Ok, {}},
      {"SET_FEATURE ENDPOINT_HALT of 80h", true, req(0x02, 3, 0, 0x80, 0), Ok, {}},
      {"CLEAR_FEATURE ENDPOINT_HALT of 00h", true, req(0x02, 1, 0, 0x00, 0), Ok, {}},
      {"SET_FEATURE ENDPOINT_HALT of 00h", false, req(0x02, 3, 0, 0x00, 0), Ok, {}},
      {"GET_STATUS of 80h", false, req(0x82, 0, 0, 0x80, 2), Ok, {0x00, 0x00}},
      // Endpoint 1 is in no descriptor.
      {"GET_STATUS of endpoint 81h", true, req(0x82, 0, 0, 0x81, 2), Stall, {}},
      {"GET_STATUS of endpoint 01h", true, req(0x82, 0, 0, 0x01, 2), Stall, {}},
      {"SET_FEATURE ENDPOINT_HALT of 01h", true, req(0x02, 3, 0, 0x01, 0), Stall, {}},
      {"CLEAR_FEATURE ENDPOINT_HALT of 81h", true, req(0x02, 1, 0, 0x81, 0), Stall, {}},
      // The interface and its endpoints exist once configured.
      {"GET_STATUS of endpoint 82h, unconfigured", false, req(0x82, 0, 0, 0x82, 2), Stall, {}},
      {"GET_STATUS of endpoint 02h, unconfigured", false, req(0x82, 0, 0, 0x02, 2), Stall, {}},
      {"SET_FEATURE ENDPOINT_HALT of 02h, unconfigured", false, req(0x02, 3, 0, 0x02, 0), Stall, {}},
      {"CLEAR_FEATURE ENDPOINT_HALT of 82h, unconfigured", false, req(0x02, 1, 0, 0x82, 0), Stall, {}},
      {"GET_INTERFACE, unconfigured", false, req(0x81, 10, 0, 0, 1), Stall, {}},
      {"GET_STATUS of interface 0, unconfigured", false, req(0x81, 0, 0, 0, 2), Stall, {}},
      {"GET_STATUS of the device, unconfigured", false, req(0x80, 0, 0, 0, 2), Ok, {0x00, 0x00}},
      {"GET_CONFIGURATION, unconfigured", false, req(0x80, 8, 0, 0, 1), Ok, {0x00}},
      {"GET_STATUS of endpoint 82h", true, req(0x82, 0, 0, 0x82, 2), Ok, {0x00, 0x00}},
      {"GET_INTERFACE", true, req(0x81, 10, 0, 0, 1), Ok, {0x00}},
      // One device descriptor, one configuration.
      {"GET_DESCRIPTOR device index 1", true, req(0x80, 6, 0x0101, 0, 18), Stall, {}},
      {"GET_DESCRIPTOR configuration index 1", true, req(0x80, 6, 0x0201, 0, 9), Stall, {}},
      {"GET_DESCRIPTOR configuration index 5", false, req(0x80, 6, 0x0205, 0, 255), Stall, {}},
      // The host resends the status packet when our ACK was lost: the
      // controller acknowledges the repeat.
      {"GET_DESCRIPTOR, status stage repeated", true, req(0x80, 6, 0x0100, 0, 18), Ok, kDeviceDesc, true},
      {"GET_DESCRIPTOR configuration, status repeated", false, req(0x80, 6, 0x0200, 0, 32), Ok, kConfigDesc,
       true},
      // A control write where the request is a read (or has no data):
      // refused, however many data packets the host sends, and the
      // packet the controller took meanwhile (the request prints first)
      // leaves room for the next SETUP.
      {"GET_CONFIGURATION as a control write, 80 bytes", true, req(0x00, 8, 0, 0, 80), Stall, {}, false,
       Bytes(80, 0x5a)},
      {"GET_CONFIGURATION as a control write, 1 byte", false, req(0x00, 8, 0, 0, 1), Stall, {}, false, {0x01}},
      {"SET_CONFIGURATION with a data stage", true, req(0x00, 9, 1, 0, 2), Stall, {}, false, {0x01, 0x00}},
      // The host resends a SETUP whose ACK it did not get: the repeat is
      // the request, answered as such; what the first copy began (its
      // reply, its stall) does not reach the repeat or the next request.
      {"GET_CONFIGURATION, SETUP handshake lost", true, req(0x80, 8, 0, 0, 1), Ok, {0x01}, false, {}, 1},
      {"GET_CONFIGURATION of length 2, SETUP handshake lost", true, req(0x80, 8, 0, 0, 2), Stall, {}, false, {},
       1},
      {"GET_CONFIGURATION as a control write, SETUP handshake lost", true, req(0x00, 8, 0, 0, 16), Stall, {},
       false, Bytes(16, 0xa5), 1},
      {"standard type, bRequest 19h, SETUP handshake lost twice", true, req(0x00, 0x19, 0, 0, 0), Stall, {}, false,
       {}, 2},
      {"GET_DESCRIPTOR device, SETUP handshake lost", false, req(0x80, 6, 0x0100, 0, 18), Ok, kDeviceDesc, false,
       {}, 1},
      // Every try's ACK lost: the host gives up on the request and goes on
      // with the next one while the firmware still works on it.
      {"GET_CONFIGURATION of length 2, abandoned by the host", true, req(0x80, 8, 0, 0, 2), UsbStatus::NoAnswer, {},
       false, {}, 3},
      {"GET_CONFIGURATION as a control write, abandoned by the host", false, req(0x00, 8, 0, 0, 1),
       UsbStatus::NoAnswer, {}, false, {0x01}, 3},
  };
  uint16_t word = 0x0002;
  auto next_word = [&] { return word = word == 0x0008 ? 0x0002 : (uint16_t)(word << 1); };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Bring the board into the row's state; configured, one LED packet
    // first, so that both data toggles of endpoint 2 OUT stand at DATA1.
    if (row.configured) {
      led(next_word());
    } else {
      ASSERT_TRUE(control(req(0x00, 9, 0, 0, 0)).ok());
    }
    int lose = row.lose_status_handshake ? 1 : 0, lose_setup = row.lose_setup_handshakes;
    host().set_handshake_loss([&](const UsbRecord& r) {
      if (r.kind == UsbRecord::Setup) return lose_setup-- > 0;
      return r.kind == UsbRecord::Out && r.ep == 0 && r.data.empty() && lose-- > 0;
    });
    size_t from = host().record().size();
    UsbResult r = control(row.s, row.out);
    host().set_handshake_loss(nullptr);
    EXPECT_EQ(r.status, row.status) << vb::usb_status_name(r.status);
    EXPECT_EQ(r.data, row.reply);
    if (row.lose_status_handshake) {
      size_t status_packets = 0;
      for (size_t i = from; i < host().record().size(); i++) {
        const UsbRecord& x = host().record()[i];
        if (x.kind == UsbRecord::Out && x.ep == 0) status_packets++;
      }
      EXPECT_EQ(status_packets, 2u);
    }

    // The state the row met is kept.
    h.run_ms(1);
    EXPECT_EQ(d12().address(), host().address());
    EXPECT_EQ(fw8("usb_config"), row.configured ? 1 : 0);
    EXPECT_EQ(d12().endpoints_enabled(), row.configured);
    EXPECT_EQ(fw8("usb_remote_wake"), 0);
    if (row.configured) {
      EXPECT_FALSE(d12().stalled(4));
      EXPECT_FALSE(d12().stalled(5));
      led(next_word());   // delivered: the toggles still agree
    }
    UsbResult st = control(req(0x80, 0, 0, 0, 2));
    EXPECT_TRUE(st.ok());
    EXPECT_EQ(st.data, (Bytes{0x00, 0x00}));

    // A bus reset and the enumeration after it.
    reenumerate();
    led(next_word());
  }
  EXPECT_TRUE(h.unhandled().empty());
}

TEST_F(Chapter9, BusResetReturnsTheDeviceToTheDefaultState) {
  // As left by the host: configured, remote wakeup flag set (firmware
  // memory; the request cannot set it), a SET_ADDRESS waiting.
  h.write8(h.symbol("usb_remote_wake"), 1);
  h.write8(h.symbol("usb_addr_pending"), 0x85);
  host().set_auto_enumerate(false);
  host().reset_port();
  ASSERT_TRUE(run_until([&] { return host().state() == vb::UsbHost::State::Default; }, 50));
  h.run_ms(5);
  EXPECT_EQ(fw8("usb_config"), 0);
  EXPECT_EQ(fw8("usb_remote_wake"), 0);
  EXPECT_EQ(fw8("usb_addr_pending"), 0);
  EXPECT_EQ(d12().address(), 0);
  EXPECT_TRUE(d12().function_enabled());
  // Addressed, not configured: the answers of that state.
  ASSERT_TRUE(control(req(0x00, 5, 3, 0, 0)).ok());
  h.run_ms(3);
  EXPECT_EQ(d12().address(), 3);
  struct Ask { UsbSetup s; UsbStatus status; Bytes reply; } asks[] = {
      {req(0x80, 8, 0, 0, 1), UsbStatus::Ok, {0x00}},
      {req(0x80, 0, 0, 0, 2), UsbStatus::Ok, {0x00, 0x00}},
      {req(0x82, 0, 0, 0x82, 2), UsbStatus::Stall, {}},
  };
  for (const Ask& a : asks) {
    UsbResult r = control(a.s);
    EXPECT_EQ(r.status, a.status);
    EXPECT_EQ(r.data, a.reply);
  }
}

// A mass-storage driver binds to the interface class (08h, UFI, bulk-only)
// and tries its first steps; the board refuses them and the LED function
// goes on.
TEST_F(Chapter9, StorageDriversFirstRequestsLeaveTheLedFunctionWorking) {
  led(0x0002);
  // GET_MAX_LUN: a stall, which the bulk-only transport allows (one LUN).
  UsbResult r = control(req(0xa1, 0xfe, 0, 0, 1));
  EXPECT_EQ(r.status, UsbStatus::Stall);
  // A command block wrapper: INQUIRY, 36 bytes to come on bulk IN.
  Bytes cbw = {0x55, 0x53, 0x42, 0x43, 0x01, 0x00, 0x00, 0x00, 0x24, 0x00, 0x00,
               0x00, 0x80, 0x00, 0x0c, 0x12, 0x00, 0x00, 0x00, 0x24, 0x00};
  cbw.resize(31, 0x00);
  h.take_console();
  r = bulk_out(cbw);
  EXPECT_TRUE(r.ok());            // taken by the controller, dropped by the firmware
  h.run_ms(5);
  EXPECT_EQ(h.take_console(), "");
  EXPECT_EQ(h.leds(), 1u);
  EXPECT_EQ(d12().queued(4), 0u);
  // The driver waits for the data (or the status wrapper) on bulk IN: the
  // board never sends any, so the IN tokens get NAKs until the driver's
  // time-out.
  host().timing().bulk_limit = 50 * vb::kPsPerMs;
  size_t from = host().record().size();
  UsbResult in;
  bool done = false;
  host().bulk_in(2, 36, [&](const UsbResult& x) { in = x, done = true; });
  ASSERT_TRUE(run_until([&] { return done; }, 200));
  EXPECT_EQ(in.status, UsbStatus::TimedOut);
  for (size_t i = from; i < host().record().size(); i++)
    if (host().record()[i].kind == UsbRecord::In) EXPECT_EQ(host().record()[i].hs, vb::UsbHandshake::Nak);
  // Its reset recovery: Bulk-Only Mass Storage Reset (stalled), then
  // CLEAR_FEATURE(ENDPOINT_HALT) of both bulk endpoints (accepted).
  EXPECT_EQ(control(req(0x21, 0xff, 0, 0, 0)).status, UsbStatus::Stall);
  EXPECT_TRUE(control(req(0x02, 1, 0, 0x82, 0)).ok());
  EXPECT_TRUE(control(req(0x02, 1, 0, 0x02, 0)).ok());
  EXPECT_EQ(fw8("usb_config"), 1);
  led(0x0004);
  led(0x0008);
  // Then a port reset (the driver's last resort) and the enumeration.
  reenumerate();
  led(0x000e);
}

}  // namespace
}  // namespace usbtest
