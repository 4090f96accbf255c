// vboard --web spoken to as a page does, without a browser: the board's
// description, a key press that lights an LED (Tastel) with its board
// time, typing and its echo (Trialix), and an LCD frame that equals the
// picture --lcd writes at the same board time (Chromaly).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "check/sim/vboard_process.h"
#include "check/web/ws_client.h"
#include "sim/harness/harness.h"
#include "sim/host/png.h"

using vb::VboardProcess;
using vb::WsClient;
using json = nlohmann::json;

namespace {

// Runs vboard with its web end on port 0, which lets the system pick a free port, then reads the
// chosen number back from the process's error output. If the line with the address does not
// appear, port stays 0, so a test checks it before it makes a client. The 120 s limit ends a
// process that is left over.
struct Served {
  explicit Served(const std::string& image, const std::string& extra = "")
      : p(vb::fw_image(image) + " --web 0 --run-for 120 --quiet " + extra) {
    // The group in the pattern is what comes back: the digits after the colon. The local string
    // hides the member of the same name, hence this->port below.
    std::string port = p.wait_err("page is at http://127\\.0\\.0\\.1:([0-9]+)/");
    if (!port.empty()) this->port = (uint16_t)std::stoi(port);
  }
  VboardProcess p;
  uint16_t port = 0;
};

// Reads n bytes from offset at as a little-endian number, starting with the highest byte: 0x40
// 0x01 gives 0x0140 = 320. The cast to uint8_t matters, because a signed char of 0x80 or more
// would spread ones over the upper bits. The caller makes sure that at + n lies within the string
// and that n is at most 8.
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
  // Console text arrives in pieces that may split the words looked for, so the search runs over
  // what has been gathered and not over one message.
  ASSERT_TRUE(c.until("serial", [&](const WsClient::Message& m) {
                 text += m.j["data"].get<std::string>();
                 return text.find("&g_pBaseOfBSS") != std::string::npos;
               }).ok)
      << text;
  EXPECT_EQ(text.find("VELT"), text.rfind("VELT")) << "the console's text once: " << text;
  // Board time is in picoseconds, so this waits for half a second of it. The time read here is the
  // lower bound for the LED's change further down.
  WsClient::Message st = c.until("status", [](const WsClient::Message& m) {
    return m.j["t"].get<uint64_t>() > vb::kPsPerSec / 2;
  });
  ASSERT_TRUE(st.ok);
  uint64_t before = st.j["t"];
  ASSERT_TRUE(c.send({{"type", "key"}, {"board", 0}, {"key", 1}, {"down", true}}));
  // The key's state and the LED it lights, in whichever order they come.
  bool key_down = false;
  WsClient::Message led;
  // One loop looks for both messages, since waiting for one first could read past the other. The
  // 20 s are wall time, so a board that does not answer fails the test instead of hanging it.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((!key_down || !led.ok) && std::chrono::steady_clock::now() < end) {
    WsClient::Message m = c.read();
    if (!m.ok) break;
    if (m.binary || !m.j.is_object()) continue;
    std::string type = m.j.value("type", "");
    // The state is a bit per key: key 1 alone gives 1 << 1 = 2. The LED state below is read the
    // same way, where bit 1 is LED2.
    if (type == "keys" && m.j["state"] == 2) key_down = true;
    // Keeping the first message with the bit set matters, because its time is compared with the
    // status line's below; a later LED message would carry another time.
    if (type == "leds" && !led.ok && (m.j["state"].get<int>() & 2) != 0) led = m;
  }
  EXPECT_TRUE(key_down) << "the page sees key 1 down";
  ASSERT_TRUE(led.ok) << s.p.err();
  uint64_t t = led.j["t"];
  EXPECT_GT(t, before);
  EXPECT_LT(t, before + 2 * vb::kPsPerSec);
  ASSERT_TRUE(c.send({{"type", "key"}, {"key", 1}, {"down", false}}));
  EXPECT_TRUE(c.until("keys", [](const WsClient::Message& m) { return m.j["state"] == 0; }).ok);
  // The terminal's status line saw the same change at the same time.
  char when[32];
  uint64_t us = t / 1000000;   // the status line's microseconds, not rounded
  // With t = 1234567890123 ps, us is 1234567 and the text is "t=1.234567 s". The zero padding
  // keeps six digits, as 1000005 us must read 1.000005.
  snprintf(when, sizeof when, "t=%llu.%06llu s", (unsigned long long)(us / 1000000), (unsigned long long)(us % 1000000));
  EXPECT_NE(s.p.err().find(std::string(when) + "  LED1:off LED2:on"), std::string::npos) << when << "\n" << s.p.err();
}

TEST(WebProtocol, TypingReachesTheConsoleAndItsEchoComesBack) {
  Served s("tests/Trialix.elf");
  ASSERT_NE(s.port, 0) << s.p.err();
  WsClient c(s.port);
  ASSERT_TRUE(c.handshake_ok());
  std::string text;
  // Adds UART 0's text to the shared string until the wanted words are in it. Earlier text stays
  // there and can match at once, so it has to be cleared before waiting for something new.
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
  // Equality, not a search: between the key and this point the console sent the echo and nothing
  // else.
  EXPECT_EQ(text, "1");
  ASSERT_TRUE(c.send({{"type", "serial"}, {"data", "\r"}}));
  EXPECT_TRUE(gather("Cache(Internal RAM) Cell Test by March C-")) << text;
  // A second page sees the same console.
  WsClient c2(s.port);
  ASSERT_TRUE(c2.handshake_ok());
  // The words have already gone to the first page when this one connects. Nothing is gathered
  // here, so they have to stand within a single message.
  EXPECT_TRUE(c2.until("serial", [](const WsClient::Message& m) {
                 return m.j["data"].get<std::string>().find("March C-") != std::string::npos;
               }).ok);
}

// Takes frames from a live run, reads the board time in their headers, then runs vboard afresh to
// exactly that time with --lcd and compares the pixels. This relies on two runs of one image
// drawing the same picture at the same board time.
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
    // The first byte of a binary message tells its kind: 1 is an LCD frame, while the snapshot
    // test below looks for 3.
    if (m.binary && m.data[0] == 1) frames.push_back(m.data);
    if (!m.binary && m.j["type"] == "status" && m.j["t"].get<uint64_t>() > 2 * vb::kPsPerSec) break;
  }
  ASSERT_FALSE(frames.empty()) << s.p.err();
  // Of five frames these are numbers 2 and 4, counted from 0. With a single frame both pointers
  // name the same one, which is then compared twice.
  for (const std::string* f : {&frames[frames.size() / 2], &frames.back()}) {
    // The header takes 22 bytes, with the width at 2, the height at 4 and the time at 6, followed
    // by three bytes per pixel: 22 + 230400 = 230422. The size is asserted before the fields are
    // read at these offsets.
    ASSERT_EQ(f->size(), 22u + 320 * 240 * 3);
    EXPECT_EQ(le(*f, 2, 2), 320u);
    EXPECT_EQ(le(*f, 4, 2), 240u);
    uint64_t t = le(*f, 6, 8);
    // The process's own name: another build's suite may run this test at the same time.
    std::string png = ::testing::TempDir() + "web_chromaly_" + std::to_string(getpid()) + "_" + std::to_string(t) + ".png";
    char secs[40];
    // Twelve decimals are whole picoseconds, so the second run stops at the frame's own time:
    // 1500000000000 becomes 1.500000000000. Fewer digits could stop it before or after a change to
    // the picture.
    snprintf(secs, sizeof secs, "%.12f", (double)t / vb::kPsPerSec);
    std::string cmd = std::string(VBOARD) + " " + vb::fw_image("lcd/Chromaly.elf") + " --run-for " + secs +
                      " --no-pace --quiet --lcd " + png + " </dev/null >/dev/null 2>&1";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    vb::RgbImage ref = vb::read_png(png);
    // The loop below indexes both pictures by the reference's size, so a mismatch has to end the
    // test here.
    ASSERT_EQ(ref.rgb.size(), f->size() - 22);
    size_t differ = 0;
    for (size_t i = 0; i < ref.rgb.size(); i += 3) differ += memcmp(&ref.rgb[i], f->data() + 22 + i, 3) != 0;
    EXPECT_EQ(differ, 0u) << "pixels differ from --lcd's picture at t=" << secs << " s (frame " << frames.size()
                          << " of the run's)";
  }
}

TEST(WebProtocol, RunControlsPauseResetAndCarryASnapshotBothWays) {
  Served s("tests/Trialix.elf");
  ASSERT_NE(s.port, 0) << s.p.err();
  WsClient c(s.port);
  ASSERT_TRUE(c.handshake_ok());
  WsClient::Message hello = c.until("hello");
  ASSERT_TRUE(hello.ok);
  EXPECT_EQ(hello.j["controls"], json({{"pause", true}, {"reset", true}, {"snapshot", true}, {"restore", true}}));
  std::string text;
  auto gather = [&](const std::string& want) {
    return c.until("serial", [&](const WsClient::Message& m) {
      text += m.j["data"].get<std::string>();
      return text.find(want) != std::string::npos;
    }).ok;
  };
  ASSERT_TRUE(gather("Select the function to test?"));
  // Paused: board time stands still while the page is still served.
  ASSERT_TRUE(c.send({{"type", "pause"}}));
  WsClient::Message p1 = c.until("status", [](const WsClient::Message& m) { return m.j["paused"] == true; });
  ASSERT_TRUE(p1.ok);
  // Two further status messages are compared, both sent after the pause was reported, so equal
  // times show that the board stands still while messages go on.
  WsClient::Message p2 = c.until("status");
  WsClient::Message p3 = c.until("status");
  ASSERT_TRUE(p3.ok);
  EXPECT_EQ(p2.j["t"], p3.j["t"]);
  // The snapshot, taken while paused.
  ASSERT_TRUE(c.send({{"type", "snapshot"}}));
  WsClient::Message saved = c.until("snapshot_saved");
  ASSERT_TRUE(saved.ok);
  // The snapshot follows its announcement as a binary message. Its leading byte 3 is not part of
  // the announced size, hence the + 1 below.
  WsClient::Message file = c.until("", [](const WsClient::Message& m) { return m.data[0] == 3; });
  ASSERT_TRUE(file.ok);
  EXPECT_EQ(file.data.size(), saved.j["bytes"].get<size_t>() + 1);
  uint64_t t_saved = saved.j["t"];
  ASSERT_TRUE(c.send({{"type", "continue"}}));
  // Waiting until board time has passed the saved time gives the restore below something to undo.
  ASSERT_TRUE(c.until("status", [&](const WsClient::Message& m) {
                 return m.j["paused"] == false && m.j["t"].get<uint64_t>() > t_saved;
               }).ok);
  // Reset: the banner again.
  text.clear();
  ASSERT_TRUE(c.send({{"type", "reset"}}));
  EXPECT_TRUE(gather("VELT S3C44B0 Test Program")) << text;
  // Back to the snapshot: board time is the saved one again.
  ASSERT_TRUE(c.send({{"type", "upload"}, {"bytes", file.data.size() - 1}}));
  // The message goes back just as it came, with its leading 3, while the upload announced the size
  // without that byte.
  ASSERT_TRUE(c.send_raw(file.data, true));
  WsClient::Message restored = c.until("restored");
  ASSERT_TRUE(restored.ok) << s.p.err();
  EXPECT_EQ(restored.j["t"], t_saved);
  // A broken one is refused and changes nothing.
  std::string broken = file.data.substr(0, file.data.size() / 2);
  // The announced size fits the shortened data, so the refusal has to come from the snapshot's
  // content and not from a wrong length.
  ASSERT_TRUE(c.send({{"type", "upload"}, {"bytes", broken.size() - 1}}));
  ASSERT_TRUE(c.send_raw(broken, true));
  WsClient::Message e = c.until("error");
  ASSERT_TRUE(e.ok);
  EXPECT_NE(e.j["message"].get<std::string>().find("snapshot not restored"), std::string::npos) << e.j["message"];
  // Still running.
  ASSERT_TRUE(c.send({{"type", "serial"}, {"data", "1\r"}}));
  // No function has been chosen since the text was cleared for the reset, so a match here is new
  // output from the restored board.
  EXPECT_TRUE(gather("March C-"));
}

TEST(WebProtocol, TheProbesSignalsComeAsATrace) {
  Served s("keys/Tastel.elf", "--probe PC2");
  ASSERT_NE(s.port, 0) << s.p.err();
  WsClient c(s.port);
  ASSERT_TRUE(c.handshake_ok());
  WsClient::Message hello = c.until("hello");
  ASSERT_TRUE(hello.ok);
  ASSERT_EQ(hello.j["probes"], json({"PC2"}));
  ASSERT_TRUE(c.until("status", [](const WsClient::Message& m) { return m.j["t"].get<uint64_t>() > vb::kPsPerSec / 2; }).ok);
  ASSERT_TRUE(c.send({{"type", "key"}, {"key", 1}, {"down", true}}));
  // LED2 on PC2: its pin goes high.
  WsClient::Message led = c.until("leds", [](const WsClient::Message& m) { return (m.j["state"].get<int>() & 2) != 0; });
  ASSERT_TRUE(led.ok);
  WsClient::Message tr = c.until("trace", [](const WsClient::Message& m) {
    // An edge is a time, the probe's index in the hello's list and the new level. Index 0 is PC2,
    // and level 1 is a rising edge.
    for (auto& e : m.j["edges"])
      if (e[1] == 0 && e[2] == 1) return true;
    return false;
  });
  ASSERT_TRUE(tr.ok) << s.p.err();
  for (auto& e : tr.j["edges"])
    if (e[1] == 0 && e[2] == 1) EXPECT_EQ(e[0], led.j["t"]) << "the pin's edge at the LED's change";
}

TEST(WebProtocol, BothBoardsOfAPairAreDescribedAndServed) {
  Served s("tests/UartPair.elf", "--peer " + vb::fw_image("tests/UartPair.elf"));
  ASSERT_NE(s.port, 0) << s.p.err();
  WsClient c(s.port);
  ASSERT_TRUE(c.handshake_ok());
  WsClient::Message hello = c.until("hello");
  ASSERT_TRUE(hello.ok);
  ASSERT_EQ(hello.j["boards"].size(), 2u);
  EXPECT_EQ(hello.j["boards"][1]["name"], "board 2");
  // Snapshots cover one board: not offered for a pair.
  EXPECT_EQ(hello.j["controls"]["snapshot"], false);
  // The second board's LEDs, lit by its image.
  EXPECT_TRUE(c.until("leds", [](const WsClient::Message& m) { return m.j["board"] == 1 && m.j["state"] == 7; }).ok);
  ASSERT_TRUE(c.send({{"type", "key"}, {"board", 1}, {"key", 0}, {"down", true}}));
  EXPECT_TRUE(c.until("keys", [](const WsClient::Message& m) { return m.j["board"] == 1 && m.j["state"] == 1; }).ok);
}

TEST(WebProtocol, TheBuzzersTonesComeWithTheirPitch) {
  Served s("music/Tunelet.elf");
  ASSERT_NE(s.port, 0) << s.p.err();
  WsClient c(s.port);
  ASSERT_TRUE(c.handshake_ok());
  WsClient::Message tone = c.until("tone", [](const WsClient::Message& m) { return m.j["on"] == true; });
  ASSERT_TRUE(tone.ok) << s.p.err();
  // The bounds are roughly the range of hearing. They catch a wrong unit or a zero, not a wrong
  // note.
  EXPECT_GT(tone.j["hz"].get<double>(), 20.0);
  EXPECT_LT(tone.j["hz"].get<double>(), 20000.0);
}

TEST(WebProtocol, BadWebValuesGetAMessageAndANonZeroExit) {
  // Exit code 2 stands for arguments that are malformed or do not go together, 1 for a well-formed
  // value that cannot be used when the socket is opened. The last address is from a block reserved
  // for documentation, so a host is not expected to own it.
  const struct {
    std::string args;
    int rc;
    const char* says;
  } cases[] = {
      {"--web", 2, "--web"},
      {"--web http", 2, "--web takes [ADDR:]PORT"},
      {"--web 70000", 2, "--web takes [ADDR:]PORT"},
      {"--web :8080", 2, "--web takes [ADDR:]PORT"},
      {"--web localhost:0", 1, "--web: \"localhost\" is not an IP address"},
      {"--web 192.0.2.1:0", 1, "--web: cannot listen on 192.0.2.1:0"},
      {"--web 0 --script /dev/null", 2, "--web and --script"},
  };
  for (const auto& k : cases) {
    std::string err = ::testing::TempDir() + "web_bad_value_" + std::to_string(getpid()) + ".err";
    std::string cmd = std::string(VBOARD) + " " + vb::fw_image("keys/Tastel.elf") + " --run-for 0.1 --no-pace " + k.args +
                      " </dev/null >/dev/null 2>" + err;
    int st = system(cmd.c_str());
    // A process ended by a signal gives -1, which matches no expected code, so a crash cannot pass
    // for a refusal.
    EXPECT_EQ(WIFEXITED(st) ? WEXITSTATUS(st) : -1, k.rc) << k.args;
    std::string said = VboardProcess::slurp(err);
    EXPECT_NE(said.find(k.says), std::string::npos) << k.args << ": " << said;
  }
  // A port another program has: said, not a crash.
  Served first("keys/Tastel.elf");
  // The first process has to stay alive, holding its port, until the second has tried to listen
  // there; it does so as a local that lasts to the end of the test.
  ASSERT_NE(first.port, 0);
  std::string cmd = std::string(VBOARD) + " " + vb::fw_image("keys/Tastel.elf") + " --run-for 0.1 --web " +
                    std::to_string(first.port) + " </dev/null >/dev/null 2>&1";
  int st = system(cmd.c_str());
  EXPECT_EQ(WIFEXITED(st) ? WEXITSTATUS(st) : -1, 1);
}
