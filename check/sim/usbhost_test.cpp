// The virtual USB host against a scripted function: enumeration order and
// times, the retry rules (no answer, STALL, NAK, babble), data toggles,
// bulk transfers, detach.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "sim/host/usbhost.h"
#include "sim/host/usb_led.h"

namespace vb {
namespace {

using Bytes = std::vector<uint8_t>;

// A full-speed function with a control endpoint of 16 bytes and a bulk
// endpoint 2 (64 bytes), answering at once.  Knobs make it misbehave.
class FakeFunction : public UsbFunction {
 public:
  Bytes dev = {18, 1, 0x10, 0x01, 0, 0, 0, 16, 0x71, 0x04, 0x22, 0x02, 0x13, 0x01, 0, 0, 0, 1};
  Bytes cfg = {9, 2, 32, 0, 1, 1, 0, 0x80, 0x32, 9, 4, 0, 0, 2, 8, 4, 0x50, 0,
               7, 5, 0x82, 2, 64, 0, 0, 7, 5, 0x02, 2, 64, 0, 0};
  bool pullup = false;
  bool silent = false;          // answers nothing
  int nak_ins = 0;              // NAK this many control INs first (-1: for ever)
  bool repeat_once = false;     // send the first data packet twice (old toggle)
  size_t babble = 0;            // extra bytes on every control data packet
  std::map<uint16_t, bool> stall;   // (bRequest << 8 | descriptor type) -> stall
  std::vector<UsbSetup> requests;
  std::vector<Bytes> bulk_out_packets;
  std::vector<int> bulk_out_toggles;
  Bytes bulk_in_data;           // served in 64-byte packets
  int resets = 0;
  const Clock* clock = nullptr;  // when set: the board time of each SETUP and OUT it is given
  std::vector<Ps> setup_at, out_at;

  void connect(bool on) {
    pullup = on;
    if (on_attach_change) on_attach_change();
  }
  bool attached() const override { return pullup; }
  void bus_reset(bool active) override {
    if (active) {
      resets++;
      addr_ = 0;
      pending_addr_ = -1;
    }
  }
  void sof(uint16_t) override {}
  UsbHandshake setup(uint8_t addr, uint8_t ep, const uint8_t* d) override {
    if (clock) setup_at.push_back(clock->now());
    if (silent || addr != addr_) return UsbHandshake::None;
    UsbSetup s = UsbSetup::from(d);
    requests.push_back(s);
    reply_.clear();
    off_ = 0;
    in_toggle_ = 1;
    stalled_ = stall.count((uint16_t)(s.bRequest << 8 | (s.wValue >> 8)));
    if (s.bRequest == kUsbGetDescriptor) {
      const Bytes& src = (s.wValue >> 8) == 1 ? dev : cfg;
      reply_.assign(src.begin(), src.begin() + std::min<size_t>(src.size(), s.wLength));
    }
    if (s.bRequest == kUsbSetAddress) pending_addr_ = s.wValue;
    repeats_left_ = repeat_once ? 1 : 0;
    return UsbHandshake::Ack;
  }
  UsbHandshake out(uint8_t addr, uint8_t ep, int toggle, const uint8_t* d, size_t n) override {
    if (clock) out_at.push_back(clock->now());
    if (silent || addr != addr_) return UsbHandshake::None;
    if (ep == 2) {
      bulk_out_packets.emplace_back(d, d + n);
      bulk_out_toggles.push_back(toggle);
    }
    return UsbHandshake::Ack;
  }
  void in_acked(uint8_t, uint8_t ep) override {
    if (clock) acked_at.push_back({ep, clock->now()});
  }
  std::vector<std::pair<uint8_t, Ps>> acked_at;
  UsbHandshake in(uint8_t addr, uint8_t ep, size_t max, int& toggle, Bytes& data) override {
    if (silent || addr != addr_) return UsbHandshake::None;
    if (ep == 2) {
      size_t n = std::min<size_t>(64, bulk_in_data.size());
      data.assign(bulk_in_data.begin(), bulk_in_data.begin() + n);
      bulk_in_data.erase(bulk_in_data.begin(), bulk_in_data.begin() + n);
      toggle = bulk_in_toggle_;
      bulk_in_toggle_ ^= 1;
      return UsbHandshake::Ack;
    }
    if (stalled_) return UsbHandshake::Stall;
    if (nak_ins != 0) {
      if (nak_ins > 0) nak_ins--;
      return UsbHandshake::Nak;
    }
    size_t n = std::min<size_t>(16, reply_.size() - off_);
    data.assign(reply_.begin() + off_, reply_.begin() + off_ + n);
    data.resize(n ? n + babble : 0, 0xee);
    toggle = in_toggle_;
    if (data.size() > max) return UsbHandshake::Ack;   // not acknowledged
    if (repeats_left_ > 0 && n) {
      repeats_left_--;
      return UsbHandshake::Ack;   // the host must drop the repeat (same toggle next time)
    }
    off_ += n;
    in_toggle_ ^= 1;
    if (n == 0 && pending_addr_ >= 0) {   // status stage of SET_ADDRESS
      addr_ = (uint8_t)pending_addr_;
      pending_addr_ = -1;
    }
    return UsbHandshake::Ack;
  }
  uint8_t address() const { return addr_; }

 private:
  uint8_t addr_ = 0;
  int pending_addr_ = -1;
  Bytes reply_;
  size_t off_ = 0;
  int in_toggle_ = 1, bulk_in_toggle_ = 0, repeats_left_ = 0;
  bool stalled_ = false;
};

class Host : public ::testing::Test {
 protected:
  Clock clock{40000000};
  Scheduler sched{clock};
  RunLog log;
  UsbHost host{sched, log};
  FakeFunction fn;
  std::vector<UsbHost::Event> events;

  void SetUp() override {
    log.set_echo_warnings(false);
    host.on_event([this](UsbHost::Event e) { events.push_back(e); });
    host.plug(&fn);
  }
  void run_ms(double ms) {
    Ps end = clock.now() + (Ps)(ms * kPsPerMs);
    while (sched.next_time() <= end) {
      clock.skip_to(sched.next_time());
      sched.run_due();
    }
    clock.skip_to(end);
  }
  // Attach with enumeration off and wait until the port is usable.
  void attach_manual() {
    host.set_auto_enumerate(false);
    host.set_ep0_max_packet(16);
    fn.connect(true);
    run_ms(125);
    ASSERT_EQ(host.state(), UsbHost::State::Default);
  }
  UsbResult control(const UsbSetup& s, Bytes out = {}, double max_ms = 2000) {
    auto res = std::make_shared<std::pair<bool, UsbResult>>();
    host.control(s, out, [res](const UsbResult& r) { *res = {true, r}; });
    Ps end = clock.now() + (Ps)(max_ms * kPsPerMs);
    while (!res->first && sched.next_time() <= end) {
      clock.skip_to(sched.next_time());
      sched.run_due();
    }
    EXPECT_TRUE(res->first) << "transfer did not end";
    return res->second;
  }
  std::vector<UsbRecord> of_kind(UsbRecord::Kind k) const {
    std::vector<UsbRecord> v;
    for (auto& r : host.record())
      if (r.kind == k) v.push_back(r);
    return v;
  }
};

TEST_F(Host, EnumeratesLikeAPcWithTheStandardTimes) {
  fn.connect(true);
  run_ms(300);
  ASSERT_EQ(host.state(), UsbHost::State::Configured);
  EXPECT_EQ(host.address(), 1);
  EXPECT_EQ(host.configuration(), 1);
  EXPECT_EQ(host.ep0_max_packet(), 16);
  EXPECT_EQ(host.device_descriptor(), fn.dev);
  EXPECT_EQ(host.config_descriptor(), fn.cfg);
  EXPECT_EQ(events, (std::vector<UsbHost::Event>{UsbHost::Event::Attached, UsbHost::Event::Reset,
                                                  UsbHost::Event::Reset, UsbHost::Event::Addressed,
                                                  UsbHost::Event::Configured}));

  struct Req { uint8_t type, req; uint16_t value, length; uint8_t addr; };
  const Req want[] = {
      {0x80, 6, 0x0100, 64, 0}, {0x00, 5, 1, 0, 0},     {0x80, 6, 0x0100, 18, 1},
      {0x80, 6, 0x0200, 9, 1},  {0x80, 6, 0x0200, 32, 1}, {0x00, 9, 1, 0, 1},
  };
  auto setups = of_kind(UsbRecord::Setup);
  ASSERT_EQ(setups.size(), std::size(want));
  for (size_t i = 0; i < setups.size(); i++) {
    SCOPED_TRACE(i);
    UsbSetup s = UsbSetup::from(setups[i].data.data());
    EXPECT_EQ(s.bmRequestType, want[i].type);
    EXPECT_EQ(s.bRequest, want[i].req);
    EXPECT_EQ(s.wValue, want[i].value);
    EXPECT_EQ(s.wLength, want[i].length);
    EXPECT_EQ(setups[i].addr, want[i].addr);
  }

  // Attach debounce 100 ms, reset 10 ms, 10 ms recovery before the first
  // request; the second reset; 2 ms after SET_ADDRESS.
  auto resets = of_kind(UsbRecord::Reset), ends = of_kind(UsbRecord::ResetEnd);
  ASSERT_EQ(resets.size(), 2u);
  Ps attach = of_kind(UsbRecord::Attach)[0].time;
  EXPECT_EQ(resets[0].time - attach, 100 * kPsPerMs);
  EXPECT_EQ(ends[0].time - resets[0].time, 10 * kPsPerMs);
  EXPECT_GE(setups[0].time, ends[0].time + 10 * kPsPerMs);
  EXPECT_GE(setups[1].time, ends[1].time + 10 * kPsPerMs);
  const UsbRecord* addr_status = nullptr;
  for (auto& r : host.record())
    if (r.kind == UsbRecord::In && r.time > setups[1].time && r.time < setups[2].time) addr_status = &r;
  ASSERT_NE(addr_status, nullptr);
  EXPECT_GE(setups[2].time, addr_status->time + 2 * kPsPerMs);

  // No transaction runs into the end of its frame (frames start at the
  // end of each reset and last 1 ms).
  for (auto& r : host.record()) {
    if (r.kind != UsbRecord::Setup && r.kind != UsbRecord::In && r.kind != UsbRecord::Out) continue;
    Ps start = r.time >= ends[1].time ? ends[1].time : ends[0].time;
    Ps in_frame = (r.time - start) % kPsPerMs;
    EXPECT_LE(in_frame + UsbHost::duration(r), kPsPerMs - UsbHost::bits(42)) << r.str();
  }
  EXPECT_GE(host.sof_count(), 150u);
}

TEST_F(Host, SilentFunctionIsTriedThreeTimesPerTransactionRequestAndEnumeration) {
  fn.silent = true;
  fn.connect(true);
  run_ms(2000);
  EXPECT_EQ(host.state(), UsbHost::State::Failed);
  EXPECT_EQ(events.back(), UsbHost::Event::EnumerationFailed);
  // 3 enumeration attempts (each after a port reset) x 3 tries of the
  // first request x 3 transaction tries.
  EXPECT_EQ(of_kind(UsbRecord::Setup).size(), 27u);
  EXPECT_EQ(of_kind(UsbRecord::Reset).size(), 3u);
}

TEST_F(Host, StallEndsAControlTransferAtOnce) {
  attach_manual();
  fn.stall[kUsbGetDescriptor << 8 | kUsbDescString] = true;
  size_t before = host.record().size();
  UsbResult r = control(UsbSetup::get_descriptor(kUsbDescString, 0, 255));
  EXPECT_EQ(r.status, UsbStatus::Stall);
  // SETUP, then one IN answered with STALL: no retry.
  ASSERT_EQ(host.record().size() - before, 2u);
  EXPECT_EQ(host.record().back().hs, UsbHandshake::Stall);
}

TEST_F(Host, NakIsRetriedOncePerFrameUntilTheStandardsLimit) {
  attach_manual();
  struct Case { UsbSetup s; double limit_ms; } cases[] = {
      {UsbSetup::get_descriptor(kUsbDescDevice, 0, 18), 500},   // data stage
      {UsbSetup{0x00, kUsbSetConfiguration, 1, 0, 0}, 50},      // no data stage
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.limit_ms);
    fn.nak_ins = -1;
    host.clear_record();
    UsbResult r = control(c.s);
    EXPECT_EQ(r.status, UsbStatus::TimedOut);
    double took = (double)(r.finished - r.started) / kPsPerMs;
    EXPECT_GE(took, c.limit_ms);
    EXPECT_LT(took, c.limit_ms + 2);
    auto ins = of_kind(UsbRecord::In);
    ASSERT_GE(ins.size(), 2u);
    EXPECT_GT(ins[1].time - ins[0].time, 900 * kPsPerUs);   // the next frame
    EXPECT_NEAR((double)ins.size(), c.limit_ms, 2);
  }
  // A function that stops NAKing in time completes.
  fn.nak_ins = 5;
  UsbResult r = control(UsbSetup::get_descriptor(kUsbDescDevice, 0, 18));
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.data, fn.dev);
}

TEST_F(Host, RepeatedDataPacketIsDroppedAndBabbleIsAnError) {
  attach_manual();
  fn.repeat_once = true;
  UsbResult r = control(UsbSetup::get_descriptor(kUsbDescDevice, 0, 18));
  ASSERT_TRUE(r.ok()) << usb_status_name(r.status);
  EXPECT_EQ(r.data, fn.dev);   // 18 bytes, not 34
  fn.repeat_once = false;
  fn.babble = 1;
  r = control(UsbSetup::get_descriptor(kUsbDescDevice, 0, 18));
  EXPECT_EQ(r.status, UsbStatus::NoAnswer);
}

TEST_F(Host, LostHandshakeSendsTheSamePacketAgain) {
  fn.connect(true);
  run_ms(300);
  ASSERT_EQ(host.state(), UsbHost::State::Configured);
  struct Case { const char* what; UsbRecord::Kind kind; uint8_t ep; } cases[] = {
      {"setup packet", UsbRecord::Setup, 0},
      {"status packet of a control read", UsbRecord::Out, 0},
      {"bulk packet", UsbRecord::Out, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int lose = 1;
    host.set_handshake_loss([&](const UsbRecord& r) { return r.kind == c.kind && r.ep == c.ep && lose-- > 0; });
    host.clear_record();
    fn.bulk_out_toggles.clear();
    UsbResult res;
    if (c.ep == 2) {
      host.bulk_out(2, {1, 2, 3}, [&](const UsbResult& r) { res = r; });
      run_ms(5);
    } else {
      res = control(UsbSetup::get_descriptor(kUsbDescDevice, 0, 18));
      EXPECT_EQ(res.data, fn.dev);
    }
    EXPECT_TRUE(res.ok()) << usb_status_name(res.status);
    // The packet went twice, with the same toggle; the first ACK is shown
    // as lost.
    std::vector<const UsbRecord*> sent;
    for (auto& r : host.record())
      if (r.kind == c.kind && r.ep == c.ep) sent.push_back(&r);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(sent[0]->lost);
    EXPECT_FALSE(sent[1]->lost);
    EXPECT_EQ(sent[0]->toggle, sent[1]->toggle);
    EXPECT_EQ(sent[0]->data, sent[1]->data);
    EXPECT_NE(sent[0]->str().find("ACK (lost)"), std::string::npos) << sent[0]->str();
    if (c.ep == 2) EXPECT_EQ(fn.bulk_out_toggles.size(), 2u);
    if (c.ep == 2) EXPECT_EQ(fn.bulk_out_toggles[0], fn.bulk_out_toggles[1]);
  }
}

TEST_F(Host, BulkTransfersSplitIntoPacketsWithAlternatingToggles) {
  fn.connect(true);
  run_ms(300);
  ASSERT_EQ(host.state(), UsbHost::State::Configured);
  Bytes data(150);
  for (size_t i = 0; i < data.size(); i++) data[i] = (uint8_t)i;
  bool done = false;
  host.bulk_out(2, data, [&](const UsbResult& r) { done = r.ok() && r.sent == 150; });
  host.bulk_out(2, {1, 2, 3}, nullptr);
  run_ms(5);
  EXPECT_TRUE(done);
  ASSERT_EQ(fn.bulk_out_packets.size(), 4u);
  EXPECT_EQ(fn.bulk_out_packets[0].size(), 64u);
  EXPECT_EQ(fn.bulk_out_packets[1].size(), 64u);
  EXPECT_EQ(fn.bulk_out_packets[2].size(), 22u);
  EXPECT_EQ(fn.bulk_out_packets[2].back(), 149);
  // The toggle carries over from one transfer to the next.
  EXPECT_EQ(fn.bulk_out_toggles, (std::vector<int>{0, 1, 0, 1}));

  fn.bulk_in_data = Bytes(100, 0x33);
  UsbResult in;
  host.bulk_in(2, 512, [&](const UsbResult& r) { in = r; });
  run_ms(5);
  EXPECT_TRUE(in.ok());
  EXPECT_EQ(in.data.size(), 100u);   // 64 + a short 36 ends it
}

// A SETUP or OUT packet is the function's once its token, the gap and the
// data packet have crossed the wire at 12 Mbit/s, not when the token
// starts, and the host's ACK of an IN packet once the packet and the
// handshake have: the controller's interrupts come when they do on the bus.
TEST_F(Host, FunctionGetsSetupAndOutPacketsAndInAcksWhenTheyHaveCrossedTheWire) {
  fn.clock = &clock;
  fn.connect(true);
  run_ms(300);
  ASSERT_EQ(host.state(), UsbHost::State::Configured);
  host.bulk_out(2, Bytes(100, 7), nullptr);
  run_ms(5);
  auto bits = [](uint64_t n) { return (Ps)(n * kPsPerSec / 12000000ULL); };
  std::vector<Ps> setup_want, out_want;
  for (const auto& r : host.record()) {
    if (r.kind == UsbRecord::Setup) setup_want.push_back(r.time + bits(35 + 4 + 35 + 8 * 8));
    if (r.kind == UsbRecord::Out) out_want.push_back(r.time + bits(35 + 4 + 35 + 8 * r.data.size()));
  }
  // (The board's clock runs in whole MCLK cycles of 25 ns.)
  auto near = [](const std::vector<Ps>& got, const std::vector<Ps>& want, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); i++)
      EXPECT_NEAR((double)got[i], (double)want[i], 25000.0) << what << " " << i;
  };
  ASSERT_GE(setup_want.size(), 5u);
  near(fn.setup_at, setup_want, "SETUP");
  ASSERT_GE(out_want.size(), 2u);   // status stages and the two bulk packets
  near(fn.out_at, out_want, "OUT");
  // An IN packet stays the function's until the host's ACK has crossed
  // the wire after it.
  std::vector<Ps> ack_want, ack_got;
  for (const auto& r : host.record())
    if (r.kind == UsbRecord::In && r.hs == UsbHandshake::Ack)
      ack_want.push_back(r.time + bits(35 + 4 + 35 + 8 * r.data.size() + 4 + 19));
  for (const auto& a : fn.acked_at) ack_got.push_back(a.second);
  ASSERT_GE(ack_want.size(), 4u);
  near(ack_got, ack_want, "ACK of IN");
}

TEST_F(Host, DetachAbortsTheTransferAndDropsTheAddress) {
  attach_manual();
  fn.nak_ins = -1;
  UsbResult got;
  bool done = false;
  host.control(UsbSetup::get_descriptor(kUsbDescDevice, 0, 18), {}, [&](const UsbResult& r) {
    got = r;
    done = true;
  });
  run_ms(20);
  EXPECT_FALSE(done);
  fn.connect(false);
  EXPECT_TRUE(done);
  EXPECT_EQ(got.status, UsbStatus::Aborted);
  EXPECT_EQ(host.state(), UsbHost::State::Detached);
  EXPECT_FALSE(host.port_enabled());
  // Attached again, it is enumerated afresh.
  fn.nak_ins = 0;
  host.set_auto_enumerate(true);
  fn.connect(true);
  run_ms(300);
  EXPECT_EQ(host.state(), UsbHost::State::Configured);
}

TEST(UsbLedWord, DecimalOrHexWithPrefixUpTo16Bits) {
  struct Case { const char* text; bool ok; uint16_t word; } cases[] = {
      {"0", true, 0},          {"14", true, 14},          {"65535", true, 0xffff},
      {"0x0e", true, 0x0e},    {"0X0E", true, 0x0e},      {"0xffff", true, 0xffff},
      {"0x00000000000000fff1", true, 0xfff1},
      {"010", false, 0},       {"00", false, 0},          {"-0", false, 0},
      {"-1", false, 0},        {"+5", false, 0},          {" 5", false, 0},
      {"5 ", false, 0},        {"", false, 0},            {"0x", false, 0},
      {"0x-1", false, 0},      {"0x10000", false, 0},     {"65536", false, 0},
      {"18446744073709551617", false, 0},                 {"0xg", false, 0},
      {"0b11", false, 0},      {"1e3", false, 0},         {"0o7", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint16_t w = 0x1234;
    EXPECT_EQ(parse_led_word(c.text, w), c.ok);
    EXPECT_EQ(w, c.ok ? c.word : 0x1234);
  }
}

}  // namespace
}  // namespace vb
