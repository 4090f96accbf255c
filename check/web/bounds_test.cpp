// The web end against bad and greedy pages, in-process: the board and the
// web end run on the test's thread between the client's steps, and what
// the web end holds is read from its stats.  Bad messages get an error
// and leave the board running; a page that stops reading loses frames,
// then is closed, and nothing it causes grows past its bound; at most
// kMaxPages pages; a page of another origin is refused.
#include <gtest/gtest.h>

#include <thread>

#include "check/web/ws_client.h"
#include "sim/harness/harness.h"
#include "sim/host/web.h"

using vb::WebEnd;
using vb::WsClient;
using json = nlohmann::json;

namespace {

struct Rig {
  explicit Rig(const std::string& image) {
    h.start(vb::fw_image(image));
    WebEnd::Control c;
    c.paused = [this] { return paused; };
    c.set_paused = [this](bool p) { paused = p; };
    web = std::make_unique<WebEnd>(
        std::vector<WebEnd::BoardView>{{"board 1", &h.board(), {&h.uart_host(0), &h.uart_host(1)}}}, c,
        "127.0.0.1", 0);
    web->on_message = [this](const std::string& m) { said += m + "\n"; };
  }
  // One step of the board and the web end.
  void pump() {
    if (!paused) h.run_ms(5);
    web->poll();
  }
  std::function<void()> pumper() {
    return [this] { pump(); };
  }
  vb::Harness h;
  std::unique_ptr<WebEnd> web;
  bool paused = false;
  std::string said;
};

}  // namespace

TEST(WebBounds, BadMessagesGetAnErrorAndTheBoardRunsOn) {
  Rig r("tests/Trialix.elf");
  WsClient c(r.web->port(), "", r.pumper());
  ASSERT_TRUE(c.handshake_ok());
  ASSERT_TRUE(c.until("hello").ok);
  const struct {
    std::string msg;
    bool binary;
    const char* error;
  } cases[] = {
      {"{\"type\": \"key\", ", false, "malformed JSON"},
      {"[1, 2, 3]", false, "an object with a string \"type\""},
      {"{\"type\": 7}", false, "an object with a string \"type\""},
      {"{\"type\": \"warp\"}", false, "unknown message type \"warp\""},
      {"{\"type\": \"key\", \"key\": 9, \"down\": true}", false, "key: \"key\" is a key number from 0 to 3"},
      {"{\"type\": \"key\", \"key\": 1, \"down\": 1}", false, "key: \"down\" is true or false"},
      {"{\"type\": \"key\", \"board\": 1, \"key\": 1, \"down\": true}", false, "key: no such board"},
      {"{\"type\": \"serial\", \"data\": \"\\u0100\"}", false, "serial: \"data\" is a string of bytes"},
      {"{\"type\": \"serial\", \"uart\": 2, \"data\": \"x\"}", false, "serial: \"uart\" is 0 or 1"},
      {"{\"type\": \"serial\", \"data\": \"" + std::string(5000, 'a') + "\"}", false, "serial: at most 4096 bytes"},
      {std::string(1, '\3') + "not a snapshot", true, "unexpected binary message"},
      {"{\"type\": \"upload\", \"bytes\": 999999999}", false, "upload: \"bytes\" is the snapshot file's size"},
      {"{\"type\": \"snapshot\"}", false, "snapshots are not available here"},
      {"{\"type\": \"" + std::string(WebEnd::kMaxTextMessage + 1000, 'x') + "\"}", false, "message too big"},
      {std::string(3u << 20, '\1'), true, "message too big"},
  };
  uint64_t t0 = r.h.board().now();
  for (const auto& k : cases) {
    ASSERT_TRUE(c.send_raw(k.msg, k.binary)) << k.error;
    WsClient::Message e = c.until("error");
    ASSERT_TRUE(e.ok) << k.error;
    EXPECT_NE(e.j["message"].get<std::string>().find(k.error), std::string::npos)
        << e.j["message"] << " for " << k.msg.substr(0, 60);
  }
  // Still served, and the board has run on.
  ASSERT_TRUE(c.send({{"type", "stats"}}));
  WsClient::Message st = c.until("stats");
  ASSERT_TRUE(st.ok);
  EXPECT_EQ(st.j["bad_messages"], sizeof cases / sizeof cases[0]);
  EXPECT_EQ(st.j["pages"], 1);
  EXPECT_GT(r.h.board().now(), t0);
  // Each bad message was a line for the person, up to the bound.
  EXPECT_NE(r.said.find("malformed JSON"), std::string::npos) << r.said;
  for (int i = 0; i < WebEnd::kMaxErrorLines; i++) ASSERT_TRUE(c.send({{"type", "warp"}}));
  ASSERT_TRUE(c.send({{"type", "stats"}}));
  ASSERT_TRUE(c.until("stats").ok);
  EXPECT_NE(r.said.find("further bad messages not shown"), std::string::npos) << r.said;
  size_t lines = 0;
  for (char ch : r.said) lines += ch == '\n';
  EXPECT_EQ(lines, 1u + WebEnd::kMaxErrorLines + 1) << r.said;   // opened, the errors, the last word
  // The board still takes what the page types: its echo follows the menu's
  // prompt (the page's console text comes in batches, so the echo may
  // share one with what follows).
  ASSERT_TRUE(c.send({{"type", "serial"}, {"data", "1"}}));
  c.until("serial", [&r](const WsClient::Message&) { return r.h.console().find("test?1") != std::string::npos; });
  EXPECT_NE(r.h.console().find("test?1"), std::string::npos) << r.h.console();
}

TEST(WebBounds, MessagesPastTheRateAreDroppedWithAnError) {
  Rig r("tests/Trialix.elf");
  WsClient c(r.web->port(), "", r.pumper());
  ASSERT_TRUE(c.handshake_ok());
  ASSERT_TRUE(c.until("hello").ok);
  for (int i = 0; i < 4 * WebEnd::kMessagesPerSecond; i++) ASSERT_TRUE(c.send({{"type", "sound"}, {"on", false}}));
  WsClient::Message e = c.until("error");
  ASSERT_TRUE(e.ok);
  EXPECT_NE(e.j["message"].get<std::string>().find("too many messages"), std::string::npos) << e.j["message"];
  EXPECT_GT(r.web->stats().bad_messages, 0u);
}

TEST(WebBounds, APageThatStopsReadingLosesFramesAndIsClosedNotGrown) {
  Rig r("lcd/Chromaly.elf");
  r.web->set_queue_limit(8 << 10);
  WsClient reader(r.web->port(), "", r.pumper());
  ASSERT_TRUE(reader.handshake_ok());
  // The slow page: a small receive window, and it never reads.
  WsClient slow(r.web->port(), "", r.pumper(), 4096);
  ASSERT_TRUE(slow.handshake_ok());
  ASSERT_TRUE(reader.until("hello").ok);
  // While the panel draws (board time at about the wall clock's pace, so
  // that frames go out), the reader takes every frame; the slow page's
  // wait one at a time and the rest are dropped for it.
  const size_t frame = 22 + 320 * 240 * 3;
  auto bounded = [&] {
    WebEnd::Stats s = r.web->stats();
    // What waits for a page: the bound, one message past it, one frame.
    return s.queued_bytes <= (size_t)(8 << 10) + 2000 + frame;
  };
  int frames_read = 0;
  while (r.web->stats().frames_dropped == 0 && r.h.board().now() < 3 * vb::kPsPerSec) {
    WsClient::Message m = reader.read(2000);
    ASSERT_TRUE(m.ok);
    frames_read += m.binary;
    ASSERT_TRUE(bounded());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_GT(r.web->stats().frames_dropped, 0u) << frames_read << " frames read";
  EXPECT_EQ(r.web->stats().pages, 2);
  // Then it asks for more than its queue may hold and never takes it: it
  // is closed.
  auto t_end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (r.web->stats().pages_closed_slow == 0 && std::chrono::steady_clock::now() < t_end) {
    if (!slow.send({{"type", "stats"}})) break;   // it has been closed
    ASSERT_TRUE(bounded());
  }
  WebEnd::Stats s = r.web->stats();
  EXPECT_EQ(s.pages_closed_slow, 1u);
  EXPECT_EQ(s.pages, 1);
  EXPECT_NE(r.said.find("closed: it does not take what the board sends"), std::string::npos) << r.said;
  // The reading page is served on.
  uint64_t t = r.h.board().now();
  ASSERT_TRUE(reader.send({{"type", "stats"}}));
  WsClient::Message st = reader.until("stats");
  ASSERT_TRUE(st.ok);
  EXPECT_GE(st.j["t"].get<uint64_t>(), t);
  EXPECT_EQ(st.j["pages"], 1);
}

TEST(WebBounds, TwentyPagesWatchOneBoardAndNoMoreThanTheLimitAreTaken) {
  Rig r("keys/Tastel.elf");
  std::vector<std::unique_ptr<WsClient>> pages;
  for (int i = 0; i < 20; i++) {
    pages.push_back(std::make_unique<WsClient>(r.web->port(), "", r.pumper()));
    ASSERT_TRUE(pages.back()->handshake_ok()) << i;
    ASSERT_TRUE(pages.back()->until("hello").ok) << i;
  }
  EXPECT_EQ(r.web->stats().pages, 20);
  // A key from the last page: every page sees the LED it lights.
  r.h.run_ms(300);
  ASSERT_TRUE(pages.back()->send({{"type", "key"}, {"key", 0}, {"down", true}}));
  for (auto& p : pages)
    EXPECT_TRUE(p->until("leds", [](const WsClient::Message& m) { return (m.j["state"].get<int>() & 1) != 0; }).ok);
  while ((int)pages.size() < WebEnd::kMaxPages) {
    pages.push_back(std::make_unique<WsClient>(r.web->port(), "", r.pumper()));
    ASSERT_TRUE(pages.back()->handshake_ok());
    ASSERT_TRUE(pages.back()->until("hello").ok);
  }
  WsClient one_more(r.web->port(), "", r.pumper());
  EXPECT_FALSE(one_more.handshake_ok());
  EXPECT_EQ(one_more.refused_status(), 503);
  EXPECT_EQ(r.web->stats().pages, WebEnd::kMaxPages);
  EXPECT_EQ(r.web->stats().pages_refused, 1u);
  // One leaves: a place is free again.
  pages.pop_back();
  for (int i = 0; i < 20; i++) r.pump();
  WsClient again(r.web->port(), "", r.pumper());
  EXPECT_TRUE(again.handshake_ok());
}

TEST(WebBounds, OnlyThePagesOwnOriginOpensTheSocket) {
  Rig r("keys/Tastel.elf");
  std::string own = "http://127.0.0.1:" + std::to_string(r.web->port());
  const struct {
    std::string origin;
    bool taken;
  } cases[] = {
      {"", true},   // not a browser
      {own, true},
      {"http://evil.example", false},
      {"http://127.0.0.1:1", false},
      {"null", false},
      {own + ".evil.example", false},
  };
  uint64_t refused = 0;
  for (const auto& k : cases) {
    WsClient c(r.web->port(), k.origin, r.pumper());
    EXPECT_EQ(c.handshake_ok(), k.taken) << k.origin;
    if (!k.taken) EXPECT_EQ(c.refused_status(), 403) << k.origin;
    refused += !k.taken;
  }
  EXPECT_EQ(r.web->stats().origins_refused, refused);
}
