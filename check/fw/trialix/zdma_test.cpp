// Menu entries 9 and 10 (Zdma0, Zdma1): three 512 KB copies by a ZDMA
// channel, each timed and checked by the destination's byte sum; a
// destination left partly uncopied; too little heap for the buffers.
#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "trialix_fixture.h"

namespace trialix {
namespace {

constexpr uint32_t kBuf = 0x80000;

struct ZdmaTest : Booted {
  uint32_t heap() { return h.symbol("__zi_limit"); }
  uint32_t malloc_pt() { return h.read32(h.symbol("mallocPt")); }
  // The board time of one pass at the model's rate (a read and a write of
  // one beat per 16 bits of the SDRAM bus each), in stopwatch counts of
  // 128 us at 66 MHz.
  static double counts(int dw) {
    uint32_t unit = 1u << dw, beats = (unit + 1) / 2;
    return (double)(kBuf / unit) * 2 * beats * vb::Zdma::kCyclesPerBeat / 66e6 / 128e-6;
  }
  bool logged(const std::string& text) {
    for (auto& l : h.log())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

struct Channel { int ch; const char* entry; };
class ZdmaChannel : public ZdmaTest, public ::testing::WithParamInterface<Channel> {};

TEST_P(ZdmaChannel, ThreePassesPrintTheirTimeAndSum) {
  const Channel c = GetParam();
  const uint32_t dst = heap(), src = heap() + kBuf;
  ASSERT_TRUE(select(c.entry, 10000));

  // The times first: one count of the stopwatch either way of the rate.
  std::regex timing("ZDMA" + std::to_string(c.ch) + " ([ 0-9a-f]{8})->([ 0-9a-f]{8}),80000:time=([0-9.]+)\r\n");
  std::vector<std::string> times;
  for (std::sregex_iterator it(shown.begin(), shown.end(), timing), end; it != end; ++it) times.push_back((*it)[3]);
  ASSERT_EQ(times.size(), 3u) << shown;
  const int dw[3] = {2, 1, 0};
  for (int i = 0; i < 3; i++) {
    EXPECT_NEAR(std::stod(times[i]), counts(dw[i]) * 0.000128, 0.000128) << "pass " << i;
    EXPECT_EQ(times[i].size(), 8u) << "six decimals";
  }

  char b[96];
  std::string want = std::string(c.entry) + "\r\n\r\n[ZDMA" + std::to_string(c.ch) + " MEM2MEM Test]\r\n";
  if (c.ch == 0) {
    snprintf(b, sizeof b, "dst=%x,src=%x\r\n", dst, src);
    want += b;
  }
  const uint32_t sums[3] = {0x80000, 0x100000, 0x180000};
  for (int i = 0; i < 3; i++) {
    snprintf(b, sizeof b, "ZDMA%d %8x->%8x,80000:time=%s\r\nmemSum=%8x:O.K.\r\n", c.ch, src, dst, times[i].c_str(),
             sums[i]);
    want += b;
  }
  EXPECT_EQ(shown, want + menu_text());

  // The copy was the channel's: its registers as the test console sets them.
  uint32_t chan = 0x20u * c.ch;
  EXPECT_EQ(values(h.writes(), rZDISRC0 + chan),
            (std::vector<uint32_t>{src | 0x90000000, src | 0x50000000, src | 0x10000000}));
  EXPECT_EQ(values(h.writes(), rZDIDES0 + chan), std::vector<uint32_t>(3, dst | 0x90000000));
  EXPECT_EQ(values(h.writes(), rZDICNT0 + chan), std::vector<uint32_t>(3, 0x24d80000));
  // Left behind: the non-cacheable area over both buffers, only the
  // global mask bit, the routine in its slot, the heap as it was.
  EXPECT_EQ(h.peek_reg(rNCACHBE1), ((((dst + 0x100000) >> 12) + 1) << 16) | (dst >> 12));
  EXPECT_EQ(h.peek_reg(rINTMSK), (uint32_t)BIT_GLOBAL);
  EXPECT_EQ(h.read32(c.ch ? pISR_ZDMA1 : pISR_ZDMA0), h.symbol(c.ch ? "Zdma1Done" : "Zdma0Done"));
  EXPECT_EQ(malloc_pt(), heap());
  EXPECT_FALSE(logged("which the cache may hold")) << "the buffers are not cacheable";
  EXPECT_TRUE(h.unhandled().empty());
}

INSTANTIATE_TEST_SUITE_P(Trialix, ZdmaChannel, ::testing::Values(Channel{0, "9"}, Channel{1, "10"}),
                         [](const auto& info) { return "Zdma" + std::to_string(info.param.ch); });

// 256 bytes that never reach the destination (which held 0s): each sum is
// short by the fill byte times 256, and every pass still runs.
TEST_F(ZdmaTest, PartialCopyShowsErrorAndTheTestGoesOn) {
  h.board().chip.zdma.lose_writes(0, 0x1000, 0x100);
  ASSERT_TRUE(select("9", 10000));
  std::regex sum("memSum=([ 0-9a-f]{8}):([^\r]*)\r\n");
  std::vector<std::pair<std::string, std::string>> got;
  for (std::sregex_iterator it(shown.begin(), shown.end(), sum), end; it != end; ++it)
    got.push_back({(*it)[1], (*it)[2]});
  const std::vector<std::pair<std::string, std::string>> want = {
      {"   7ff00", "ERROR!!!"}, {"   ffe00", "ERROR!!!"}, {"  17fd00", "ERROR!!!"}};
  EXPECT_EQ(got, want) << shown;
  EXPECT_EQ(malloc_pt(), heap());
}

TEST_F(ZdmaTest, WithoutAMegabyteOfHeapTheTestIsSkipped) {
  const uint32_t mallocPt = h.symbol("mallocPt");
  for (uint32_t left : {kBuf, kBuf - 4, 0u}) {
    SCOPED_TRACE(::testing::Message() << std::hex << left << " bytes left");
    uint32_t pt = kHeapEnd - left;
    h.write32(mallocPt, pt);
    h.clear_writes();
    ASSERT_TRUE(select("10"));
    EXPECT_EQ(shown, "10\r\n\r\n[ZDMA1 MEM2MEM Test]\r\nNot enough heap for two buffers of 512 KB: test skipped.\r\n" +
                         menu_text());
    EXPECT_EQ(h.read32(mallocPt), pt) << "what was taken is given back";
    EXPECT_TRUE(h.writes_to(rZDCON1).empty());
    EXPECT_TRUE(h.writes_to(rNCACHBE1).empty());
  }
}

// The reset button pressed while a test holds its two buffers: the board
// enters the image again without loading it, and the console starts with
// the whole heap again, however often that happens.
TEST_F(ZdmaTest, ResetsDuringTheTestGiveTheHeapBack) {
  for (int i = 0; i < 8; i++) {
    SCOPED_TRACE(::testing::Message() << "reset " << i + 1);
    const char* entry = i % 2 ? "10" : "9";
    h.type(std::string(entry) + "\r");
    ASSERT_TRUE(run_to("MEM2MEM Test]\r\n"));
    h.run_ms(2);   // the first copy under way
    ASSERT_EQ(malloc_pt(), heap() + 2 * kBuf) << "both buffers taken";
    ASSERT_NE(h.read32(h.symbol("delayLoopCount")), 400u) << "calibrated at the start";
    h.board().reset();
    // Main is entered with the board library's variables as a fresh load
    // has them: the whole heap, and the delay loop not yet calibrated.
    h.board().set_trap(h.symbol("Main"));
    ASSERT_EQ(h.board().run_for(100 * vb::kPsPerMs), vb::RunResult::Trap);
    h.board().set_trap(0xffffffff);
    EXPECT_EQ(malloc_pt(), heap());
    EXPECT_EQ(h.read32(h.symbol("delayLoopCount")), 400u);
    ASSERT_TRUE(run_to(kPrompt));
    EXPECT_EQ(malloc_pt(), heap());
  }
  for (const char* entry : {"9", "10"}) {
    SCOPED_TRACE(entry);
    ASSERT_TRUE(select(entry, 10000));
    EXPECT_EQ(shown.find("Not enough heap"), std::string::npos) << shown;
    EXPECT_NE(shown.find("memSum=  180000:O.K."), std::string::npos) << shown;
  }
}

}  // namespace
}  // namespace trialix
