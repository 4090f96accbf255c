// PDIUSBD12 model: driven through its two bus addresses (as the firmware
// does) and through the USB cable (as the host does).
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "sim/devices/pdiusbd12.h"

namespace vb {
namespace {

using Bytes = std::vector<uint8_t>;

class D12 : public ::testing::Test {
 protected:
  Clock clock{40000000};
  Scheduler sched{clock};
  RunLog log;
  Pdiusbd12 d{sched, log};
  int attach_changes = 0;

  void SetUp() override {
    log.set_echo_warnings(false);
    d.on_attach_change = [this] { attach_changes++; };
  }

  // Microcontroller side.
  void cmd(uint8_t c) { d.write(1, 1, c); }
  void wr(uint8_t v) { d.write(0, 1, v); }
  uint8_t rd(bool at_cmd = false) {
    uint32_t v = 0xdead;
    EXPECT_TRUE(d.read(at_cmd ? 1 : 0, 1, v));
    return (uint8_t)v;
  }
  uint8_t ints() {
    cmd(0xf4);
    uint8_t a = rd();
    rd();
    return a;
  }
  uint8_t last_status(int ep) {
    cmd((uint8_t)(0x40 + ep));
    return rd(true);
  }
  uint8_t select(int ep) {
    cmd((uint8_t)ep);
    return rd(true);
  }
  void set_ep_status(int ep, uint8_t st) {
    cmd((uint8_t)(0x40 + ep));
    wr(st);
  }
  void mode(uint8_t cfg) {
    cmd(0xf3);
    wr(cfg);
    wr(1);
  }
  // Select Endpoint + Read Buffer: the packet's data bytes.
  Bytes read_packet(int ep) {
    select(ep);
    cmd(0xf0);
    rd(true);
    uint8_t n = rd(true);
    Bytes b;
    for (int i = 0; i < n; i++) b.push_back(rd(true));
    return b;
  }
  void write_packet(int ep, const Bytes& b, bool validate = true) {
    select(ep);
    cmd(0xf0);
    wr(0);
    wr((uint8_t)b.size());
    for (uint8_t v : b) wr(v);
    if (validate) cmd(0xfa);
  }
  void ack_setup() {
    cmd(0x00);
    cmd(0xf1);
    cmd(0xf2);
    cmd(0x01);
    cmd(0xf1);
  }
  void enable_main(uint8_t dma = 0x40) {
    cmd(0xd8);
    wr(1);
    cmd(0xfb);
    wr(dma);
  }
  void advance(Ps dt) {
    clock.skip_to(clock.now() + dt);
    sched.run_due();
  }

  // Host side.
  UsbHandshake setup(const Bytes& b, uint8_t addr = 0) { return d.setup(addr, 0, b.data()); }
  UsbHandshake out(uint8_t ep, int toggle, const Bytes& b, uint8_t addr = 0) {
    return d.out(addr, ep, toggle, b.data(), b.size());
  }
  UsbHandshake in(uint8_t ep, Bytes* data = nullptr, int* toggle = nullptr, uint8_t addr = 0,
                  size_t max = 64) {
    int t = -1;
    Bytes b;
    UsbHandshake h = d.in(addr, ep, max, t, b);
    if (h == UsbHandshake::Ack && b.size() <= max) d.in_acked(addr, ep);   // as the host acknowledges it
    if (data) *data = b;
    if (toggle) *toggle = t;
    return h;
  }
  bool warned(const std::string& what) const {
    for (auto& l : log.lines())
      if (l.find("warning") != std::string::npos && l.find(what) != std::string::npos) return true;
    return false;
  }
};

const Bytes kGetDevice = {0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x40, 0x00};

TEST_F(D12, ChipIdAndDmaRegisterReadAtEitherAddress) {
  for (bool at_cmd : {false, true}) {
    cmd(0xfd);
    EXPECT_EQ(rd(at_cmd), 0x12);
    EXPECT_EQ(rd(at_cmd), 0x10);
  }
  cmd(0xfb);
  wr(0x40);
  cmd(0xfb);
  EXPECT_EQ(rd(true), 0x40);
  EXPECT_EQ(d.dma(), 0x40);
}

TEST_F(D12, SoftConnectAttachesAndDetaches) {
  EXPECT_FALSE(d.attached());
  mode(0x0e);
  EXPECT_FALSE(d.attached());
  EXPECT_EQ(attach_changes, 0);
  mode(0x1e);
  EXPECT_TRUE(d.attached());
  EXPECT_EQ(d.mode_clock(), 1);
  EXPECT_EQ(attach_changes, 1);
  // Detached, the chip answers no token.
  mode(0x0e);
  EXPECT_EQ(attach_changes, 2);
  EXPECT_EQ(setup(kGetDevice), UsbHandshake::None);
}

TEST_F(D12, SetupLocksBothControlEndpointsUntilAcknowledged) {
  mode(0x1e);
  ASSERT_EQ(setup(kGetDevice), UsbHandshake::Ack);
  EXPECT_EQ(ints(), 0x01);
  EXPECT_EQ(last_status(0), 0x21);   // success, setup packet
  EXPECT_EQ(ints(), 0x00);           // Read Last Transaction Status cleared it

  EXPECT_EQ(select(0), 0x01);
  cmd(0xf0);
  EXPECT_EQ(rd(true), 0x00);         // reserved
  EXPECT_EQ(rd(true), 8);            // length
  Bytes got;
  for (int i = 0; i < 8; i++) got.push_back(rd(true));
  EXPECT_EQ(got, kGetDevice);

  cmd(0xf2);                         // Clear Buffer: refused while locked
  EXPECT_EQ(select(0), 0x01);
  write_packet(1, {1, 2, 3});        // Validate Buffer: refused too
  EXPECT_EQ(in(0), UsbHandshake::Nak);
  EXPECT_EQ(d.queued(1), 0u);

  ack_setup();
  EXPECT_EQ(select(0), 0x00);        // the Clear Buffer after Acknowledge Setup frees it
  write_packet(1, {1, 2, 3});
  Bytes data;
  int tog;
  EXPECT_EQ(in(0, &data, &tog), UsbHandshake::Ack);
  EXPECT_EQ(data, (Bytes{1, 2, 3}));
  EXPECT_EQ(tog, 1);                 // first data packet after a setup is DATA1
}

TEST_F(D12, SetupReleasesControlStallsAndFlushesControlIn) {
  mode(0x1e);
  write_packet(1, {9, 9});
  set_ep_status(0, 1);
  set_ep_status(1, 1);
  EXPECT_EQ(select(1), 0x03);        // full and stalled
  EXPECT_EQ(in(0), UsbHandshake::Stall);
  EXPECT_EQ(out(0, 1, {}), UsbHandshake::Stall);
  ASSERT_EQ(setup(kGetDevice), UsbHandshake::Ack);
  EXPECT_FALSE(d.stalled(0));
  EXPECT_FALSE(d.stalled(1));
  EXPECT_EQ(d.queued(1), 0u);
}

TEST_F(D12, NewAddressActsAsTheVariantReadsIt) {
  struct Case { bool after_status; uint8_t during_status; } cases[] = {
      {true, 0},    // held for the status stage, which goes out at the old address
      {false, 5},   // at once: the status stage at address 0 gets no answer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after_status ? "after the status stage" : "at once");
    Pdiusbd12::Variant v;
    v.address_after_status = c.after_status;
    d.set_variant(v);
    mode(0x1e);
    ASSERT_EQ(setup({0x00, 0x05, 0x05, 0, 0, 0, 0, 0}), UsbHandshake::Ack);
    ack_setup();
    cmd(0xd0);
    wr(0x85);                        // address 5, enabled, before the status packet
    EXPECT_EQ(d.address(), c.during_status);
    write_packet(1, {});
    uint8_t other = c.during_status == 0 ? 5 : 0;
    EXPECT_EQ(in(0, nullptr, nullptr, other), UsbHandshake::None);
    EXPECT_EQ(in(0, nullptr, nullptr, c.during_status), UsbHandshake::Ack);
    EXPECT_EQ(d.address(), 5);
    EXPECT_EQ(setup(kGetDevice, 0), UsbHandshake::None);
    EXPECT_EQ(setup(kGetDevice, 5), UsbHandshake::Ack);
    ack_setup();
    write_packet(1, {1});
    EXPECT_EQ(in(0, nullptr, nullptr, 5), UsbHandshake::Ack);
    // With no control IN due (that request's data went out), a new
    // address acts at once in both readings.
    cmd(0xd0);
    wr(0x86);
    EXPECT_EQ(d.address(), 6);
    EXPECT_EQ(setup(kGetDevice, 6), UsbHandshake::Ack);
    // Enable bit clear: the function answers nothing, at once.
    cmd(0xd0);
    wr(0x06);
    EXPECT_EQ(setup(kGetDevice, 6), UsbHandshake::None);
  }
}

TEST_F(D12, AfterABusResetTheFunctionIsEnabledOrWaitsForSetAddressEnable) {
  for (bool enabled : {true, false}) {
    SCOPED_TRACE(enabled ? "enabled after reset" : "disabled after reset");
    Pdiusbd12::Variant v;
    v.enabled_after_reset = enabled;
    d.set_variant(v);
    EXPECT_EQ(d.function_enabled(), enabled);   // at power-on too
    mode(0x1e);
    cmd(0xd0);
    wr(0x87);
    d.bus_reset(true);
    d.bus_reset(false);
    EXPECT_EQ(d.address(), 0);
    EXPECT_EQ(d.function_enabled(), enabled);
    EXPECT_EQ(setup(kGetDevice), enabled ? UsbHandshake::Ack : UsbHandshake::None);
    cmd(0xd0);
    wr(0x80);                        // address 0, enabled
    EXPECT_EQ(setup(kGetDevice), UsbHandshake::Ack);
  }
}

TEST_F(D12, SetupOverAPacketStillInControlOutReplacesItOrIsNotTaken) {
  for (bool overwrites : {true, false}) {
    SCOPED_TRACE(overwrites ? "setup overwrites" : "setup refused");
    Pdiusbd12::Variant v;
    v.setup_overwrites = overwrites;
    d.set_variant(v);
    mode(0x1e);
    ASSERT_EQ(setup(kGetDevice), UsbHandshake::Ack);
    ack_setup();
    write_packet(1, {1, 2});
    EXPECT_EQ(in(0), UsbHandshake::Ack);
    EXPECT_EQ(out(0, 1, {}), UsbHandshake::Ack);   // the status packet, left in the buffer
    ASSERT_EQ(d.queued(0), 1u);
    const Bytes next = {0x80, 0x06, 0x00, 0x02, 0x00, 0x00, 0x09, 0x00};
    EXPECT_EQ(setup(next), overwrites ? UsbHandshake::Ack : UsbHandshake::None);
    EXPECT_EQ(read_packet(0), overwrites ? next : Bytes{});
    if (!overwrites) {
      cmd(0xf2);                     // Clear Buffer frees it: the setup packet lands
      EXPECT_EQ(setup(next), UsbHandshake::Ack);
      EXPECT_EQ(read_packet(0), next);
    }
  }
}

TEST_F(D12, BusResetRestoresTheDefaultState) {
  mode(0x1e);
  enable_main();
  cmd(0xd0);
  wr(0x87);
  d.setup(0, 0, kGetDevice.data());
  set_ep_status(4, 1);
  ints();
  d.bus_reset(true);
  EXPECT_EQ(setup(kGetDevice), UsbHandshake::None);   // nothing answers during reset
  d.bus_reset(false);
  EXPECT_EQ(ints(), 0x40);
  EXPECT_EQ(ints(), 0x00);           // cleared by reading
  EXPECT_EQ(d.address(), 0);
  EXPECT_TRUE(d.function_enabled());
  EXPECT_FALSE(d.endpoints_enabled());
  EXPECT_FALSE(d.stalled(4));
  EXPECT_EQ(d.queued(0), 0u);
  EXPECT_EQ(setup(kGetDevice), UsbHandshake::Ack);
}

TEST_F(D12, MainEndpointsNeedEndpointEnableAndTheirInterruptEnable) {
  mode(0x1e);
  const Bytes p = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(out(2, 0, p), UsbHandshake::None);
  cmd(0xd8);
  wr(1);
  EXPECT_EQ(out(2, 0, p), UsbHandshake::Ack);
  EXPECT_EQ(d.interrupts() & 0x10, 0x10);
  EXPECT_EQ(ints(), 0x00);           // DMA register bit 6 still 0
  cmd(0xfb);
  wr(0x40);
  EXPECT_EQ(ints(), 0x10);
  // Endpoint index 5 needs bit 7.
  write_packet(5, {7});
  EXPECT_EQ(in(2), UsbHandshake::Ack);
  EXPECT_EQ(ints() & 0x20, 0x00);
  cmd(0xfb);
  wr(0xc0);
  EXPECT_EQ(ints() & 0x20, 0x20);
}

TEST_F(D12, DoubleBufferedOutHoldsTwoPacketsUnderOneFlag) {
  for (bool reraise : {false, true}) {
    SCOPED_TRACE(reraise ? "Clear Buffer raises the flag again" : "Clear Buffer leaves the flag");
    Pdiusbd12::Variant v;
    v.clear_buffer_raises_int = reraise;
    d.set_variant(v);
    mode(0x1e);
    enable_main();
    const Bytes a = {0xa, 0xa}, b = {0xb, 0xb, 0xb}, c = {0xc};
    EXPECT_EQ(out(2, 0, a), UsbHandshake::Ack);
    EXPECT_EQ(out(2, 1, b), UsbHandshake::Ack);
    EXPECT_EQ(ints(), 0x10);
    EXPECT_EQ(last_status(4), 0xc1);   // DATA1 success, an earlier status overwritten unread
    EXPECT_EQ(ints(), 0x00);
    EXPECT_EQ(out(2, 0, c), UsbHandshake::Nak);   // both buffers full
    cmd(0x84);
    EXPECT_EQ(rd(true), 0x60);                   // buffer 0 and buffer 1 full
    EXPECT_EQ(last_status(4), 0x12);   // the NAK (interrupt mode on)
    EXPECT_EQ(read_packet(4), a);
    cmd(0xf2);
    // The second packet is there either way; only one reading flags it.
    EXPECT_EQ(ints(), reraise ? 0x10 : 0x00);
    if (reraise) EXPECT_EQ(last_status(4), 0x41);
    EXPECT_EQ(select(4), 0x01);
    EXPECT_EQ(read_packet(4), b);
    cmd(0xf2);
    EXPECT_EQ(ints(), 0x00);
    EXPECT_EQ(select(4), 0x00);
    EXPECT_EQ(out(2, 0, c), UsbHandshake::Ack);
    EXPECT_EQ(ints(), 0x10);           // a packet arriving always raises it
  }
}

TEST(D12Variant, NamesAndTheCommandLineForm) {
  using V = Pdiusbd12::Variant;
  EXPECT_EQ(V::likely().name(), "no-reraise,address-after-status,enabled-after-reset,setup-overwrites");
  EXPECT_EQ(V::strict().name(), "no-reraise,address-at-once,disabled-after-reset,setup-refused");
  auto all = V::all();
  ASSERT_EQ(all.size(), 16u);
  for (size_t i = 0; i < all.size(); i++) {
    V back;
    ASSERT_TRUE(V::parse(all[i].name(), back)) << all[i].name();
    EXPECT_TRUE(back == all[i]) << all[i].name();
    for (size_t j = 0; j < i; j++) EXPECT_FALSE(all[i] == all[j]);
  }
  struct Case { const char* list; bool ok; const char* name; } cases[] = {
      {"likely", true, "no-reraise,address-after-status,enabled-after-reset,setup-overwrites"},
      {"strict", true, "no-reraise,address-at-once,disabled-after-reset,setup-refused"},
      {"reraise", true, "reraise,address-after-status,enabled-after-reset,setup-overwrites"},
      {"strict,reraise,setup-overwrites", true, "reraise,address-at-once,disabled-after-reset,setup-overwrites"},
      {"address-at-once,likely", true, "no-reraise,address-after-status,enabled-after-reset,setup-overwrites"},
      {"", false, ""},
      {"strict,", false, ""},
      {"Strict", false, ""},
      {"reraise, setup-refused", false, ""},
      {"fast", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    V v = V::strict();
    EXPECT_EQ(V::parse(c.list, v), c.ok);
    EXPECT_EQ(v.name(), c.ok ? c.name : V::strict().name());   // unchanged on a bad list
  }
}

TEST_F(D12, RepeatedOutPacketIsAcknowledgedButNotKept) {
  mode(0x1e);
  enable_main();
  EXPECT_EQ(out(2, 0, {1}), UsbHandshake::Ack);
  EXPECT_EQ(out(2, 0, {1}), UsbHandshake::Ack);   // the host missed our ACK
  EXPECT_EQ(d.queued(4), 1u);
  // Set Endpoint Status resets the toggle: DATA0 is new data again.
  read_packet(4);
  cmd(0xf2);
  set_ep_status(4, 0);
  EXPECT_EQ(out(2, 0, {2}), UsbHandshake::Ack);
  EXPECT_EQ(d.queued(4), 1u);
}

TEST_F(D12, InterruptModeDecidesWhetherNaksRaiseTheFlag) {
  struct Case { uint8_t cfg; uint8_t flag; } cases[] = {{0x1e, 0x02}, {0x16, 0x00}};
  for (auto c : cases) {
    SCOPED_TRACE(c.cfg);
    d.reset();
    mode(c.cfg);
    EXPECT_EQ(in(0), UsbHandshake::Nak);
    EXPECT_EQ(ints() & 0x02, c.flag);
    if (c.flag) EXPECT_EQ(last_status(1), 0x12);   // error code 1001: NAK
  }
}

TEST_F(D12, DoubleBufferedInSendsQueuedPacketsInOrderWithAlternatingToggles) {
  mode(0x1e);
  enable_main(0xc0);
  write_packet(5, {1});
  EXPECT_EQ(select(5), 0x00);        // one buffer still free
  write_packet(5, {2, 2});
  EXPECT_EQ(select(5), 0x01);
  write_packet(5, {3});              // refused: both full
  EXPECT_TRUE(warned("every buffer of endpoint index 5 full"));
  Bytes data;
  int tog;
  // A host buffer too small for the packet (babble): not acknowledged, kept.
  EXPECT_EQ(in(2, &data, &tog, 0, 0), UsbHandshake::Ack);
  EXPECT_EQ(d.queued(5), 2u);
  EXPECT_EQ(in(2, &data, &tog), UsbHandshake::Ack);
  EXPECT_EQ(data, Bytes{1});
  EXPECT_EQ(tog, 0);
  EXPECT_EQ(in(2, &data, &tog), UsbHandshake::Ack);
  EXPECT_EQ(data, (Bytes{2, 2}));
  EXPECT_EQ(tog, 1);
  EXPECT_EQ(in(2), UsbHandshake::Nak);
}

// An IN packet is the controller's until the host's ACK reaches it: the
// buffer stays full and no "transmitted" interrupt comes before, and an
// ACK that never comes (lost on the way) leaves the packet to be sent
// again with the same toggle.
TEST_F(D12, InPacketIsTakenOnlyWithTheHostsAck) {
  mode(0x1e);
  enable_main(0xc0);
  ints();
  write_packet(5, {7, 7});
  int t1 = -1, t2 = -1;
  Bytes b1, b2;
  ASSERT_EQ(d.in(0, 2, 64, t1, b1), UsbHandshake::Ack);
  EXPECT_EQ(d.queued(5), 1u) << "still full until the ACK";
  EXPECT_EQ(ints(), 0u) << "no interrupt before the ACK";
  ASSERT_EQ(d.in(0, 2, 64, t2, b2), UsbHandshake::Ack);   // the ACK was lost: sent again
  EXPECT_EQ(b2, b1);
  EXPECT_EQ(t2, t1);
  d.in_acked(0, 2);
  EXPECT_EQ(d.queued(5), 0u);
  EXPECT_NE(ints(), 0u) << "the transmitted interrupt with the ACK";
  EXPECT_EQ(last_status(5) & 0x01, 0x01) << "transmitted without error";
}

TEST_F(D12, OverlongWritesAndPacketsAreCutAndReported) {
  mode(0x1e);
  Bytes twenty(20, 0x5a);
  write_packet(1, twenty);
  EXPECT_TRUE(warned("Write Buffer past the end of endpoint index 1"));
  EXPECT_TRUE(warned("packet length 20"));
  Bytes data;
  EXPECT_EQ(in(0, &data), UsbHandshake::Ack);
  EXPECT_EQ(data, Bytes(16, 0x5a));
  // A packet longer than the OUT buffer is not acknowledged.
  EXPECT_EQ(out(0, 0, Bytes(17, 1)), UsbHandshake::None);
}

TEST_F(D12, SuspendAfterThreeQuietMillisecondsAndResumeOnActivity) {
  mode(0x1e);
  advance(2 * kPsPerMs);
  EXPECT_FALSE(d.suspended());
  advance(2 * kPsPerMs);
  EXPECT_TRUE(d.suspended());
  EXPECT_EQ(ints(), 0x80);
  EXPECT_EQ(ints(), 0x00);
  d.sof(1);
  EXPECT_FALSE(d.suspended());
  EXPECT_EQ(ints(), 0x80);
  // SOFs every millisecond keep it awake.
  for (int f = 2; f < 10; f++) {
    advance(kPsPerMs);
    d.sof((uint16_t)f);
  }
  EXPECT_FALSE(d.suspended());
  cmd(0xf5);
  EXPECT_EQ(rd(), 9);
  EXPECT_EQ(rd(), 0);
}

TEST_F(D12, WideAccessesAreSplitIntoByteCyclesAndReported) {
  // A halfword store at the data address is two byte cycles: A0 = 0 (data),
  // then A0 = 1 (command).
  mode(0x1e);
  d.write(0, 2, 0xfd00);   // data 00 (ignored: no command), then command FDh
  uint32_t v = 0;
  d.read(0, 2, v);
  EXPECT_EQ(v, 0x1012u);   // 12h at A0 = 0, 10h at A0 = 1
  EXPECT_TRUE(warned("16-bit write"));
  EXPECT_TRUE(warned("16-bit read"));
  d.set_bank_width(16);
  cmd(0xfd);
  EXPECT_TRUE(warned("bank 1 is not 8 bits wide"));
}

TEST_F(D12, MissingChipLeavesTheBusFloating) {
  d.set_fitted(false);
  uint32_t v = 0;
  EXPECT_FALSE(d.read(0, 1, v));
  EXPECT_FALSE(d.write(1, 1, 0xfd));
}

TEST_F(D12, StrayCommandsAndDataAreReported) {
  cmd(0x10);
  EXPECT_TRUE(warned("unknown command 10h"));
  cmd(0xf6);
  rd();
  EXPECT_TRUE(warned("data read after command F6h"));
  cmd(0xfd);
  rd();
  rd();
  rd();
  EXPECT_TRUE(warned("more data bytes read after command FDh"));
  cmd(0xf4);
  wr(1);
  EXPECT_TRUE(warned("data write after command F4h"));
}

}  // namespace
}  // namespace vb
