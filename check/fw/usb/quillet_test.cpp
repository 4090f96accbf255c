// The command layer's bus sequences, each function called on the UsbLed
// image while its service loop stands still and no host is plugged in.
#include <cstdio>

#include "usb_fixture.h"

namespace usbtest {
namespace {

std::string hex(uint8_t v) {
  char b[4];
  snprintf(b, sizeof b, "%02X", v);
  return b;
}

class Quillet : public UsbBoard {
 protected:
  void SetUp() override {
    UsbBoard::SetUp();
    host().plug(nullptr);
    h.start(vb::fw_image("usb/UsbLed.elf"));
    ASSERT_TRUE(h.run_until("controller ready", 200));
    pause_service_loop();
  }
  uint32_t call(const char* fn, std::initializer_list<uint32_t> args = {}, double max_ms = 100) {
    return h.call(fn, args, max_ms);
  }
  // Endpoint 2 running, toggle DATA0 expected next.
  void enable_main() {
    call("D12SetEp", {1});
    call("D12SetEpStat", {4, 0});
    toggle4_ = 0;
  }
  void host_out4(const Bytes& b) {
    ASSERT_EQ(d12().out(0, 2, toggle4_, b.data(), b.size()), vb::UsbHandshake::Ack);
    toggle4_ ^= 1;
  }
  int toggle4_ = 0;
};

TEST_F(Quillet, EachCommandIsItsCodeThenItsDataPhase) {
  struct Case {
    const char* fn;
    std::initializer_list<uint32_t> args;
    const char* bus;
    int64_t result;   // -1: no result
  } cases[] = {
      {"D12SetEpStat", {4, 1}, "C>44 D>01", -1},
      {"D12SetEpStat", {1, 0}, "C>41 D>00", -1},
      {"D12SetAddr", {0x85}, "C>D0 D>85", -1},
      {"D12SetEp", {1}, "C>D8 D>01", -1},
      {"D12SetDma", {0x40}, "C>FB D>40", -1},
      {"D12GetDma", {}, "C>FB C<40", 0x40},
      {"D12RdChipId", {}, "C>FD D<12 D<10", 0x1210},
      {"D12AckEp", {1}, "C>01 C>F1", -1},
      {"D12AckEp", {0}, "C>00 C>F1 C>F2", -1},
      {"D12SendResume", {}, "C>F6", -1},
      {"D12SetMode", {0x0e, 1}, "C>F3 D>0E D>01", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fn);
    uint32_t r = 0;
    EXPECT_EQ(trace([&] { r = call(c.fn, c.args); }), c.bus);
    if (c.result >= 0) EXPECT_EQ(r, (uint32_t)c.result);
  }
  // The last Set Mode took SoftConnect off.
  EXPECT_FALSE(d12().attached());
}

TEST_F(Quillet, ReadInterruptReturnsTheFirstByteAndReadsBoth) {
  d12().sof(1);          // awake (no host sends SOFs here)
  call("D12RdInt");      // flags so far
  d12().bus_reset(true);
  d12().bus_reset(false);
  uint32_t r = 0;
  EXPECT_EQ(trace([&] { r = call("D12RdInt"); }), "C>F4 D<40 D<00");
  EXPECT_EQ(r, 0x40u);
  EXPECT_EQ(call("D12RdInt"), 0u);   // bus reset flag cleared by the read
}

TEST_F(Quillet, ReadEndpointCopiesAtMostCountAndFreesTheBuffer) {
  enable_main();
  Bytes six = {0x4c, 0x45, 0x44, 0x43, 0x0e, 0x00};
  Bytes full(64);
  for (int i = 0; i < 64; i++) full[i] = (uint8_t)(0x80 + i);
  struct Case { const char* what; Bytes packet; uint8_t cnt; uint8_t stored; } cases[] = {
      {"6 bytes, count 64", six, 64, 6},
      {"6 bytes, count 4: the rest is lost", six, 4, 4},
      {"64 bytes, count 64", full, 64, 64},
      {"6 bytes, count 0", six, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host_out4(c.packet);
    std::vector<uint8_t> junk(64, 0xee);
    board().write_mem(kScratch, junk.data(), 64);
    uint32_t n = 0;
    std::string t = trace([&] { n = call("D12RdEp", {4, kScratch, c.cnt}); });
    EXPECT_EQ(n, c.stored);
    std::string want = "C>04 C<01 C>F0 C<00 C<" + hex((uint8_t)c.packet.size());
    for (int i = 0; i < c.stored; i++) want += " C<" + hex(c.packet[i]);
    want += " C>F2";
    EXPECT_EQ(t, want);
    Bytes got = h.read_block(kScratch, 64);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + c.stored), Bytes(c.packet.begin(), c.packet.begin() + c.stored));
    if (c.stored < 64) EXPECT_EQ(got[c.stored], 0xee);   // nothing past the count
    EXPECT_EQ(d12().queued(4), 0u);
  }
  // Empty: Select Endpoint and its status only; no Read or Clear Buffer.
  uint32_t n = 1;
  EXPECT_EQ(trace([&] { n = call("D12RdEp", {4, kScratch, 64}); }), "C>04 C<00");
  EXPECT_EQ(n, 0u);
}

TEST_F(Quillet, SetupPacketIsFreedOnlyByTheAcknowledgeAfterIt) {
  const Bytes setup = {0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00};
  ASSERT_EQ(d12().setup(0, 0, setup.data()), vb::UsbHandshake::Ack);
  EXPECT_EQ(call("D12RdEp", {0, kScratch, 8}), 8u);
  EXPECT_EQ(h.read_block(kScratch, 8), setup);
  // D12RdEp's Clear Buffer comes before Acknowledge Setup, so the chip
  // refuses it; D12AckEp(0) frees the buffer.
  EXPECT_EQ(d12().queued(0), 1u);
  call("D12AckEp", {0});
  EXPECT_EQ(d12().queued(0), 0u);
  EXPECT_FALSE(d12().locked(0));
  EXPECT_TRUE(d12().locked(1));
  call("D12AckEp", {1});
  EXPECT_FALSE(d12().locked(1));
}

TEST_F(Quillet, WriteEndpointFillsAndValidatesTheBuffer) {
  board().write_mem(kScratch, "\x0a\x0b\x0c", 3);
  struct Case { uint8_t cnt; const char* bus; } cases[] = {
      {0, "C>01 C<00 C>F0 D>00 D>00 C>FA"},
      {3, "C>01 C<00 C>F0 D>00 D>03 D>0A D>0B D>0C C>FA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((int)c.cnt);
    EXPECT_EQ(trace([&] { call("D12WrEp", {1, kScratch, c.cnt}); }), c.bus);
    int tog;
    Bytes data;
    ASSERT_EQ(d12().in(0, 0, 16, tog, data), vb::UsbHandshake::Ack);
    d12().in_acked(0, 0);
    EXPECT_EQ(data, Bytes(h.read_block(kScratch, c.cnt)));
  }
}

TEST_F(Quillet, WriteEndpointWaitsForTheHostToTakeTheBuffer) {
  board().write_mem(kScratch, "\x01\x02\x03", 3);
  call("D12WrEp", {1, kScratch, 3});
  // The host takes the first packet 5 ms into the wait.
  Bytes taken;
  vb::Event drain(board().sched, "test host IN", [&] {
    int tog;
    d12().in(0, 0, 16, tog, taken);
    d12().in_acked(0, 0);
  });
  drain.arm_in(5 * vb::kPsPerMs);
  double t0 = h.now_ms();
  call("D12WrEp", {1, kScratch + 1, 2});
  EXPECT_NEAR(h.now_ms() - t0, 5.0, 0.1);
  EXPECT_EQ(taken, (Bytes{1, 2, 3}));
  EXPECT_FALSE(d12().stalled(1));
  int tog;
  Bytes data;
  ASSERT_EQ(d12().in(0, 0, 16, tog, data), vb::UsbHandshake::Ack);
  EXPECT_EQ(data, (Bytes{2, 3}));
}

TEST_F(Quillet, WriteEndpointGivesUpOnABufferNeverTakenAndStallsTheEndpoint) {
  board().write_mem(kScratch, "\x01\x02\x03", 3);
  call("D12WrEp", {1, kScratch, 3});
  double t0 = h.now_ms();
  std::string t = trace([&] { call("D12WrEp", {1, kScratch, 2}, 3000); });
  double waited = h.now_ms() - t0;
  // MyD12WrEpPolls (500000) polls after the first: each a Select Endpoint
  // and a status read that says full.
  size_t selects = 0;
  for (size_t at = 0; (at = t.find("C>01 C<01", at)) != std::string::npos; at += 9) selects++;
  EXPECT_EQ(selects, 500001u);
  EXPECT_EQ(t.substr(t.size() - 9), "C>41 D>01");   // then the stall
  EXPECT_GT(waited, 50.0);
  EXPECT_LT(waited, 1000.0);
  EXPECT_TRUE(d12().stalled(1));
  EXPECT_EQ(d12().queued(1), 1u);   // the old packet stays, the new one was not written
  // Stalled and full: no wait at all.
  EXPECT_EQ(trace([&] { call("D12WrEp", {1, kScratch, 2}); }), "C>01 C<03 C>41 D>01");
}

}  // namespace
}  // namespace usbtest
