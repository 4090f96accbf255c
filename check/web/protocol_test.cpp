// vboard --web spoken to as a page does, without a browser: the board's
// description, a key press that lights an LED (Tastel) with its board
// time, typing and its echo (Trialix), and an LCD frame that equals the
// picture --lcd writes at the same board time (Chromaly).
#include <gtest/gtest.h>

#include <cstdio>

#include "check/sim/vboard_process.h"
#include "check/web/ws_client.h"
#include "sim/harness/harness.h"
#include "sim/host/png.h"

using vb::VboardProcess;
using vb::WsClient;
using json = nlohmann::json;

namespace {

struct Served {
  explicit Served(const std::string& image, const std::string& extra = "")
      : p(vb::fw_image(image) + " --web 0 --run-for 120 --quiet " + extra) {
    std::string port = p.wait_err("page is at http://127\\.0\\.0\\.1:([0-9]+)/");
    if (!port.empty()) this->port = (uint16_t)std::stoi(port);
  }
  VboardProcess p;
  uint16_t port = 0;
};

uint64_t le(const std::string& s, size_t at, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; i--) v = v << 8 | (uint8_t)s[at + i];
  return v;
}

}  // namespace

TEST(WebProtocol, DescribesTheBoardAndAKeyLightsAnLedWithItsBoardTime) {
  Served s("keys/Tastel.elf");
  ASSERT_NE(s.port, 0) << s.p.err();
  WsClient c(s.port);
  ASSERT_TRUE(c.handshake_ok());
  WsClient::Message hello = c.until("hello");
  ASSERT_TRUE(hello.ok);
  const json& b = hello.j["boards"][0];
  EXPECT_EQ(b["name"], "board 1");
  EXPECT_EQ(b["variant"], "default");
  EXPECT_EQ(b["leds"], json({"LED1", "LED2", "LED3"}));
  EXPECT_EQ(b["keys"].size(), 4u);
  EXPECT_EQ(b["lcd"]["width"], 320);
  EXPECT_EQ(b["lcd"]["height"], 240);
  // Tastel has set up its keys once it has printed its addresses.
  std::string text;
  ASSERT_TRUE(c.until("serial", [&](const WsClient::Message& m) {
                 text += m.j["data"].get<std::string>();
                 return text.find("&g_pBaseOfBSS") != std::string::npos;
               }).ok)
      << text;
  EXPECT_EQ(text.find("VELT"), text.rfind("VELT")) << "the console's text once: " << text;
  WsClient::Message st = c.until("status", [](const WsClient::Message& m) {
    return m.j["t"].get<uint64_t>() > vb::kPsPerSec / 2;
  });
  ASSERT_TRUE(st.ok);
  uint64_t before = st.j["t"];
  ASSERT_TRUE(c.send({{"type", "key"}, {"board", 0}, {"key", 1}, {"down", true}}));
  WsClient::Message keys = c.until("keys", [](const WsClient::Message& m) { return m.j["state"] == 2; });
  EXPECT_TRUE(keys.ok) << "the page sees key 1 down";
  WsClient::Message led = c.until("leds", [](const WsClient::Message& m) { return (m.j["state"].get<int>() & 2) != 0; });
  ASSERT_TRUE(led.ok) << s.p.err();
  uint64_t t = led.j["t"];
  EXPECT_GT(t, before);
  EXPECT_LT(t, before + 2 * vb::kPsPerSec);
  ASSERT_TRUE(c.send({{"type", "key"}, {"key", 1}, {"down", false}}));
  EXPECT_TRUE(c.until("keys", [](const WsClient::Message& m) { return m.j["state"] == 0; }).ok);
  // The terminal's status line saw the same change at the same time.
  char when[32];
  uint64_t us = t / 1000000;   // the status line's microseconds, not rounded
  snprintf(when, sizeof when, "t=%llu.%06llu s", (unsigned long long)(us / 1000000), (unsigned long long)(us % 1000000));
  EXPECT_NE(s.p.err().find(std::string(when) + "  LED1:off LED2:on"), std::string::npos) << when << "\n" << s.p.err();
}

TEST(WebProtocol, TypingReachesTheConsoleAndItsEchoComesBack) {
  Served s("tests/Trialix.elf");
  ASSERT_NE(s.port, 0) << s.p.err();
  WsClient c(s.port);
  ASSERT_TRUE(c.handshake_ok());
  std::string text;
  auto gather = [&](const std::string& want) {
    return c.until("serial", [&](const WsClient::Message& m) {
      if (m.j["uart"] == 0) text += m.j["data"].get<std::string>();
      return text.find(want) != std::string::npos;
    }).ok;
  };
  ASSERT_TRUE(gather("Select the function to test?")) << text;
  text.clear();
  ASSERT_TRUE(c.send({{"type", "serial"}, {"board", 0}, {"uart", 0}, {"data", "1"}}));
  ASSERT_TRUE(gather("1")) << "the echo";
  EXPECT_EQ(text, "1");
  ASSERT_TRUE(c.send({{"type", "serial"}, {"data", "\r"}}));
  EXPECT_TRUE(gather("Cache(Internal RAM) Cell Test by March C-")) << text;
  // A second page sees the same console.
  WsClient c2(s.port);
  ASSERT_TRUE(c2.handshake_ok());
  EXPECT_TRUE(c2.until("serial", [](const WsClient::Message& m) {
                 return m.j["data"].get<std::string>().find("March C-") != std::string::npos;
               }).ok);
}

TEST(WebProtocol, AnLcdFrameEqualsTheLcdPictureAtItsBoardTime) {
  Served s("lcd/Chromaly.elf");
  ASSERT_NE(s.port, 0) << s.p.err();
  WsClient c(s.port);
  ASSERT_TRUE(c.handshake_ok());
  // The frames while it draws: take one from the middle of the drawing and
  // the last one (only changed pictures are sent).
  std::vector<std::string> frames;
  for (;;) {
    WsClient::Message m = c.read(5000);
    if (!m.ok) break;
    if (m.binary && m.data[0] == 1) frames.push_back(m.data);
    if (!m.binary && m.j["type"] == "status" && m.j["t"].get<uint64_t>() > 2 * vb::kPsPerSec) break;
  }
  ASSERT_FALSE(frames.empty()) << s.p.err();
  for (const std::string* f : {&frames[frames.size() / 2], &frames.back()}) {
    ASSERT_EQ(f->size(), 22u + 320 * 240 * 3);
    EXPECT_EQ(le(*f, 2, 2), 320u);
    EXPECT_EQ(le(*f, 4, 2), 240u);
    uint64_t t = le(*f, 6, 8);
    std::string png = ::testing::TempDir() + "web_chromaly_" + std::to_string(t) + ".png";
    char secs[40];
    snprintf(secs, sizeof secs, "%.12f", (double)t / vb::kPsPerSec);
    std::string cmd = std::string(VBOARD) + " " + vb::fw_image("lcd/Chromaly.elf") + " --run-for " + secs +
                      " --no-pace --quiet --lcd " + png + " </dev/null >/dev/null 2>&1";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    vb::RgbImage ref = vb::read_png(png);
    ASSERT_EQ(ref.rgb.size(), f->size() - 22);
    size_t differ = 0;
    for (size_t i = 0; i < ref.rgb.size(); i += 3) differ += memcmp(&ref.rgb[i], f->data() + 22 + i, 3) != 0;
    EXPECT_EQ(differ, 0u) << "pixels differ from --lcd's picture at t=" << secs << " s (frame " << frames.size()
                          << " of the run's)";
  }
}
