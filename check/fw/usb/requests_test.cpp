// UsbLed's answers to the standard requests and to bulk packets, through
// the virtual host, on an enumerated board.
#include "usb_fixture.h"

namespace usbtest {
namespace {

class Requests : public UsbBoard {
 protected:
  void SetUp() override {
    UsbBoard::SetUp();
    boot_and_enumerate();
  }
  // The board still answers normally at its address.
  void expect_still_serving() {
    EXPECT_TRUE(d12().attached());
    EXPECT_EQ(d12().address(), host().address());
    UsbResult r = control(vb::UsbSetup::get_descriptor(1, 0, 18));
    EXPECT_TRUE(r.ok()) << vb::usb_status_name(r.status);
    EXPECT_EQ(r.data, kDeviceDesc);
  }
};

TEST_F(Requests, DescriptorTransfersGoOutInSixteenBytePackets) {
  struct Case { uint16_t value, length; std::vector<size_t> packets; } cases[] = {
      {0x0100, 8, {8}},        {0x0100, 9, {9}},          {0x0100, 18, {16, 2}},
      {0x0100, 64, {16, 2}},   {0x0100, 0, {0}},          {0x0200, 9, {9}},
      {0x0200, 18, {16, 2}},   {0x0200, 32, {16, 16}},    {0x0200, 255, {16, 16, 0}},
      {0x0200, 256, {16, 16, 0}}, {0x0200, 0x1000, {16, 16, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "wValue 0x" << std::hex << c.value << " wLength " << std::dec
                                      << c.length);
    size_t from = host().record().size();
    UsbResult r = control(req(0x80, 6, c.value, 0, c.length));
    ASSERT_TRUE(r.ok()) << vb::usb_status_name(r.status);
    const Bytes& desc = (c.value >> 8) == 1 ? kDeviceDesc : kConfigDesc;
    Bytes want(desc.begin(), desc.begin() + std::min<size_t>(desc.size(), c.length));
    EXPECT_EQ(r.data, want);
    EXPECT_EQ(in_packet_sizes(from), c.packets);
  }
}

TEST_F(Requests, MalformedOrUnsupportedRequestsStallBothControlEndpoints) {
  struct Case { const char* what; UsbSetup s; } cases[] = {
      {"GET_DESCRIPTOR string", req(0x80, 6, 0x0300, 0x0409, 255)},
      {"GET_DESCRIPTOR type 0", req(0x80, 6, 0x0000, 0, 18)},
      {"GET_DESCRIPTOR interface", req(0x80, 6, 0x0400, 0, 9)},
      {"GET_DESCRIPTOR endpoint", req(0x80, 6, 0x0500, 0, 7)},
      {"GET_DESCRIPTOR power", req(0x80, 6, 0x0600, 0, 9)},
      {"GET_DESCRIPTOR to the interface", req(0x81, 6, 0x0100, 0, 18)},
      {"SET_CONFIGURATION 2", req(0x00, 9, 2, 0, 0)},
      {"SET_FEATURE device to host", req(0x80, 3, 1, 0, 0)},
      {"SET_INTERFACE", req(0x01, 11, 0, 0, 0)},
      {"SET_DESCRIPTOR", req(0x00, 7, 0x0100, 0, 0)},
      {"SYNCH_FRAME", req(0x82, 12, 0, 0x82, 2)},
      {"request 13", req(0x00, 13, 0, 0, 0)},
      {"GET_STATUS wLength 1", req(0x80, 0, 0, 0, 1)},
      {"GET_STATUS interface 1", req(0x81, 0, 0, 1, 2)},
      {"GET_STATUS wValue 1", req(0x80, 0, 1, 0, 2)},
      {"GET_INTERFACE of interface 1", req(0x81, 10, 0, 1, 1)},
      {"CLEAR_FEATURE to the interface", req(0x01, 1, 0, 0, 0)},
      {"SET_ADDRESS with wIndex", req(0x00, 5, 3, 1, 0)},
      {"SET_ADDRESS 128", req(0x00, 5, 0x80, 0, 0)},
      // Endpoints the controller does not have: their index would turn
      // the endpoint command into another command (Set Address, Set Mode).
      {"CLEAR_FEATURE endpoint 0x48", req(0x02, 1, 0, 0x48, 0)},
      {"SET_FEATURE endpoint 0xd9", req(0x02, 3, 0, 0xd9, 0)},
      {"GET_STATUS endpoint 0x7a", req(0x82, 0, 0, 0x7a, 2)},
      {"SET_FEATURE endpoint 3", req(0x02, 3, 0, 0x03, 0)},
      {"mass storage GET_MAX_LUN", req(0xa1, 0xfe, 0, 0, 1)},
      {"GET_STATUS endpoint 0x12", req(0x82, 0, 0, 0x12, 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UsbResult r = control(c.s);
    EXPECT_EQ(r.status, UsbStatus::Stall);
    EXPECT_TRUE(d12().stalled(0));
    EXPECT_TRUE(d12().stalled(1));
    expect_still_serving();
  }
  EXPECT_EQ(fw8("usb_config"), 1);
  EXPECT_EQ(fw8("usb_remote_wake"), 0);
  EXPECT_TRUE(d12().endpoints_enabled());
}

TEST_F(Requests, SetConfigurationRunsOrStopsTheBulkEndpoints) {
  struct Step { uint8_t value; UsbStatus status; uint8_t config; } steps[] = {
      {0, UsbStatus::Ok, 0}, {2, UsbStatus::Stall, 0}, {1, UsbStatus::Ok, 1}, {2, UsbStatus::Stall, 1},
  };
  Bytes led = vb::UsbLedSender::packet(0x0004);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.value);
    UsbResult r = control(req(0x00, 9, s.value, 0, 0));
    EXPECT_EQ(r.status, s.status);
    EXPECT_EQ(fw8("usb_config"), s.config);
    EXPECT_EQ(d12().endpoints_enabled(), s.config == 1);
    EXPECT_EQ(d12().stalled(4), s.config == 0);
    EXPECT_EQ(d12().stalled(5), s.config == 0);
    UsbResult g = control(req(0x80, 8, 0, 0, 1));
    ASSERT_TRUE(g.ok());
    EXPECT_EQ(g.data, Bytes{s.config});
    // Unconfigured, endpoint 2 does not answer; configured, it takes LED
    // packets.
    h.take_console();
    UsbResult b = bulk_out(led);
    EXPECT_EQ(b.status, s.config ? UsbStatus::Ok : UsbStatus::NoAnswer);
  }
  h.run_ms(10);
  EXPECT_EQ(h.leds(), 2u);
}

TEST_F(Requests, SetAddressGivesTheAddressWithEnableBitOnceTheStatusPacketHasGone) {
  std::string t = trace([&] {
    UsbResult r = control(req(0x00, 5, 5, 0, 0));
    EXPECT_TRUE(r.ok());
    h.run_ms(1);
  });
  // The zero-length status packet, the host takes it (control IN
  // interrupt: Read Last Transaction Status 41h, Select Endpoint 01h says
  // empty), then Set Address/Enable with 5 and the enable bit.
  size_t status = t.find("C>F0 D>00 D>00 C>FA");
  size_t addr = t.find("C>41 C>01 C<00 C>D0 D>85");
  ASSERT_NE(status, std::string::npos) << t;
  ASSERT_NE(addr, std::string::npos) << t;
  EXPECT_LT(status, addr);
  EXPECT_EQ(host().address(), 5);
  EXPECT_EQ(d12().address(), 5);
  EXPECT_EQ(fw8("usb_addr_pending"), 0);
  expect_still_serving();
}

TEST_F(Requests, StatusAndFeatures) {
  struct Step { const char* what; UsbSetup s; Bytes reply; } steps[] = {
      {"device status", req(0x80, 0, 0, 0, 2), {0x00, 0x00}},
      {"clear remote wakeup", req(0x00, 1, 1, 0, 0), {}},
      {"device status again", req(0x80, 0, 0, 0, 2), {0x00, 0x00}},
      {"interface status", req(0x81, 0, 0, 0, 2), {0x00, 0x00}},
      {"endpoint 0x82 status", req(0x82, 0, 0, 0x82, 2), {0x00, 0x00}},
      {"halt endpoint 0x82", req(0x02, 3, 0, 0x82, 0), {}},
      {"endpoint 0x82 status, halted", req(0x82, 0, 0, 0x82, 2), {0x01, 0x00}},
      {"endpoint 0x02 status", req(0x82, 0, 0, 0x02, 2), {0x00, 0x00}},
      {"release endpoint 0x82", req(0x02, 1, 0, 0x82, 0), {}},
      {"endpoint 0x82 status, running", req(0x82, 0, 0, 0x82, 2), {0x00, 0x00}},
      {"interface", req(0x81, 10, 0, 0, 1), {0x00}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    UsbResult r = control(s.s);
    ASSERT_TRUE(r.ok()) << vb::usb_status_name(r.status);
    EXPECT_EQ(r.data, s.reply);
    if (s.s.bRequest == 3 && s.s.bmRequestType == 0x02) EXPECT_TRUE(d12().stalled(5));
  }
  EXPECT_FALSE(d12().stalled(5));
}

TEST_F(Requests, HaltedLedEndpointRefusesPacketsUntilReleased) {
  ASSERT_TRUE(control(req(0x02, 3, 0, 0x02, 0)).ok());
  EXPECT_TRUE(d12().stalled(4));
  Bytes led = vb::UsbLedSender::packet(0x0008);
  EXPECT_EQ(bulk_out(led).status, UsbStatus::Stall);
  ASSERT_TRUE(control(req(0x02, 1, 0, 0x02, 0)).ok());
  EXPECT_TRUE(bulk_out(led).ok());
  ASSERT_TRUE(h.run_until("0x08 0x00 \r\n", 20));
  EXPECT_EQ(h.leds(), 4u);
}

TEST_F(Requests, GetConfigurationPrintsItsNameForEveryRequest) {
  UsbResult r = control(req(0x80, 8, 0, 0, 1));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.data, Bytes{1});
  EXPECT_EQ(h.take_console(), "UsbGetConfiguration ().\r\n");
  r = control(req(0x80, 8, 0, 0, 2));   // malformed: still printed, then stalled
  EXPECT_EQ(r.status, UsbStatus::Stall);
  EXPECT_EQ(h.take_console(), "UsbGetConfiguration ().\r\n");
}

TEST_F(Requests, PacketWithoutSetupBitIsReadOutAndEndsADescriptorTransfer) {
  // A packet lands in control OUT while a descriptor transfer still has a
  // packet to send: the zero-length status packet of a control read ends
  // the transfer early (control IN is stalled, so the rest of the
  // descriptor never goes out); data bytes (a control write's data stage,
  // which no request here has) stall both control endpoints.  Either way
  // the buffer is read out, free for the next setup packet.
  struct Case { const char* what; Bytes packet; bool stall; } cases[] = {
      {"zero-length status packet", {}, false},
      {"three data bytes", {1, 2, 3}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    h.run_ms(1);   // the last request's status packet read out
    pause_service_loop();
    ASSERT_EQ(d12().queued(0), 0u);
    uint8_t a = host().address();
    // (DATA1 is what the controller expects after a control read's data
    // stage; DATA0 when the last request had none.)
    if (d12().out(a, 0, 1, c.packet.data(), c.packet.size()) == vb::UsbHandshake::Ack && d12().queued(0) == 0)
      d12().out(a, 0, 0, c.packet.data(), c.packet.size());
    ASSERT_EQ(d12().queued(0), 1u);
    h.write8(h.symbol("UsbSendDescF"), 1);
    std::string t = trace([&] { h.run_ms(1); });
    EXPECT_EQ(fw8("UsbSendDescF"), 0);
    EXPECT_EQ(d12().stalled(0), c.stall);
    EXPECT_TRUE(d12().stalled(1));
    EXPECT_EQ(d12().queued(0), 0u);
    // Read Last Transaction Status (no setup bit), then Read Buffer and
    // Clear Buffer.
    // (The control IN bit of the last packet may be pending beside it,
    // depending on where the service loop was paused.)
    EXPECT_TRUE(t.find("C>F4 D<01 D<00 C>40 C<") != std::string::npos ||
                t.find("C>F4 D<03 D<00 C>40 C<") != std::string::npos)
        << t.substr(0, 400);
    EXPECT_NE(t.find("C>00 C<01 C>F0"), std::string::npos) << t.substr(0, 400);
    EXPECT_EQ(t.find("C>40 D>01 C>41 D>01") != std::string::npos, c.stall) << t.substr(0, 400);
    EXPECT_NE(t.find("C>41 D>01"), std::string::npos) << t.substr(0, 400);
    expect_still_serving();
  }
}

// The host ends a control read with its status stage before it has taken
// the whole descriptor (it wanted only the first packet): the transfer is
// over, and an IN token after it gets no byte of the old descriptor.
// Neither does one after a read whose last packet was exactly the length
// asked for (the firmware had a zero-length packet ready for it).
TEST_F(Requests, StatusStageEndsAControlReadCutShort) {
  struct Case { const char* what; UsbSetup s; int packets; } cases[] = {
      {"device descriptor, status after the first packet", vb::UsbSetup::get_descriptor(1, 0, 18), 1},
      {"configuration descriptor, status after the first packet", vb::UsbSetup::get_descriptor(2, 0, 32), 1},
      {"configuration descriptor, all 32 bytes asked for and taken", vb::UsbSetup::get_descriptor(2, 0, 32), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(raw_setup(c.s, 500).hs, vb::UsbHandshake::Ack);
    for (int i = 0; i < c.packets; i++) {
      Raw in = raw_in(300);
      ASSERT_EQ(in.hs, vb::UsbHandshake::Ack);
      EXPECT_EQ(in.data.size(), 16u);
      EXPECT_EQ(in.toggle, (i + 1) % 2);
    }
    ASSERT_EQ(raw_out(1, {}, 500).hs, vb::UsbHandshake::Ack);   // the status stage
    Raw stray = raw_in();
    EXPECT_NE(stray.hs, vb::UsbHandshake::Nak) << "chapter 9: a zero-length packet or a stall";
    if (stray.hs == vb::UsbHandshake::Ack) EXPECT_EQ(stray.data, Bytes{}) << "a stale packet";
    EXPECT_EQ(raw_in().hs, stray.hs == vb::UsbHandshake::Ack ? vb::UsbHandshake::Nak : vb::UsbHandshake::Stall);
    expect_still_serving();
  }
}

TEST_F(Requests, BulkPacketsThatAreNotLedCommandsChangeNothing) {
  vb::UsbLedSender sender(host());
  sender.send(0x0002);
  ASSERT_TRUE(h.run_until("0x02 0x00 \r\n", 50));
  h.take_console();
  board().bus.set_write_logging(true);
  h.clear_writes();
  Bytes good = vb::UsbLedSender::packet(0x000e);
  auto with = [&](std::initializer_list<uint8_t> extra) {
    Bytes b = good;
    b.insert(b.end(), extra);
    return b;
  };
  struct Case { const char* what; Bytes packet; } cases[] = {
      {"7 bytes", with({0x00})},
      {"5 bytes", Bytes(good.begin(), good.begin() + 5)},
      {"64 bytes", [&] { Bytes b = good; b.resize(64, 0); return b; }()},
      {"zero-length", {}},
      {"another marker", {0x4c, 0x45, 0x44, 0x44, 0x0e, 0x00}},
      {"marker big-endian", {0x43, 0x44, 0x45, 0x4c, 0x0e, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(bulk_out(c.packet).ok());
    h.run_ms(5);
    EXPECT_EQ(d12().queued(4), 0u);   // consumed
    EXPECT_EQ(h.take_console(), "");
    EXPECT_TRUE(h.writes_to(rPDATC).empty());
    EXPECT_EQ(h.leds(), 1u);
  }
}

TEST_F(Requests, EndpointOnePacketsGetAStall) {
  UsbResult first, second;
  host().bulk_out(1, {1, 2, 3}, [&](const UsbResult& r) { first = r; });
  h.run_ms(5);
  EXPECT_TRUE(first.ok());         // taken by the controller, then the firmware stalls it
  EXPECT_TRUE(d12().stalled(2));
  host().bulk_out(1, {4}, [&](const UsbResult& r) { second = r; });
  h.run_ms(5);
  EXPECT_EQ(second.status, UsbStatus::Stall);
}

}  // namespace
}  // namespace usbtest
