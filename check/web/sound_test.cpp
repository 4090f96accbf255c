// The DAC's samples to the pages that asked for sound: the sound monitor
// plays a downloaded WAV file; a page that turned sound on gets what the
// DAC plays, at its rate; a page that did not gets none.
#include <gtest/gtest.h>

#include <algorithm>

#include "check/fw/sound/sound_fixture.h"
#include "check/web/ws_client.h"
#include "sim/host/web.h"

using namespace soundtest;
using vb::WebEnd;
using vb::WsClient;

class WebSound : public SoundMenu {};

TEST_F(WebSound, TheDacsSamplesGoOnlyToAPageThatAskedForSound) {
  std::vector<int16_t> s;
  for (int i = 0; i < 441; i++) s.push_back((int16_t)(i * 50 + 1)), s.push_back((int16_t)(-i * 50 - 1));
  load_file(wav(1, 2, 44100, s));
  WebEnd web({{"board 1", &h.board(), {&h.uart_host(0), &h.uart_host(1)}}}, {}, "127.0.0.1", 0);
  auto pump = [&] {
    h.run_ms(5);
    web.poll();
  };
  WsClient quiet(web.port(), "", pump), loud(web.port(), "", pump);
  ASSERT_TRUE(quiet.until("hello").ok);
  ASSERT_TRUE(loud.until("hello").ok);
  ASSERT_TRUE(loud.send({{"type", "sound"}, {"on", true}}));
  h.type("1");
  std::vector<int16_t> got;
  uint32_t rate = 0;
  while (got.size() < 4 * s.size()) {
    WsClient::Message m = loud.until("", [](const WsClient::Message& m) { return m.data[0] == 2; });
    ASSERT_TRUE(m.ok) << h.console();
    rate = (uint8_t)m.data[2] | (uint8_t)m.data[3] << 8 | (uint8_t)m.data[4] << 16 | (uint32_t)(uint8_t)m.data[5] << 24;
    for (size_t i = 14; i + 1 < m.data.size(); i += 2) got.push_back((int16_t)((uint8_t)m.data[i] | (uint8_t)m.data[i + 1] << 8));
  }
  EXPECT_NEAR(rate, 44100, 100);   // the rate the audio clock gives
  // The file's samples, as the DAC played them.
  auto at = std::search(got.begin(), got.end(), s.begin(), s.end());
  EXPECT_NE(at, got.end()) << "the file's samples are not among the " << got.size() << " sent";
  // The quiet page, everything up to the same board time: no samples.
  uint64_t now = h.board().now();
  for (;;) {
    WsClient::Message m = quiet.read(5000);
    ASSERT_TRUE(m.ok);
    ASSERT_FALSE(m.binary && m.data[0] == 2) << "samples to a page that did not ask for sound";
    if (!m.binary && m.j["type"] == "status" && m.j["t"].get<uint64_t>() >= now) break;
  }
}
