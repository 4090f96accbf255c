// Menu entry 0, the DNW download: frames as the PC tool sends them, the
// checksum (with its 16-bit wrap), the empty frame, frames refused before
// anything is stored (too small to be a frame, too large for the download
// area) and the line drained after them, running what was downloaded, and
// the monitor's own stack staying above the download area.
#include "sound_fixture.h"

using namespace vb;
using namespace soundtest;

namespace {

class Download : public SoundMenu {
 protected:
  std::string after_prompt() {
    h.run_ms(2);
    return h.take_console();
  }
};

TEST_F(Download, ThreeByteFileIsStoredWithItsChecksumBehindIt) {
  std::string fr = frame(bytes({0x01, 0x02, 0xff}));
  ASSERT_EQ(fr, bytes({0x09, 0x00, 0x00, 0x00, 0x01, 0x02, 0xff, 0x02, 0x01}));
  h.take_console();
  ASSERT_TRUE(download(fr));
  ASSERT_TRUE(h.run_until("Do you want to run it? [y/n] ", 100));
  EXPECT_EQ(h.console().substr(h.console().rfind("Now download")),
            "Now download file from uart0 to 0xC400000...\r\n\r\nReceived 3 bytes success\r\n"
            "Do you want to run it? [y/n] ");
  EXPECT_EQ(h.read_block(kDownload, 5), (std::vector<uint8_t>{0x01, 0x02, 0xff, 0x02, 0x01}));
  EXPECT_EQ(word("download_len"), 3u);
  EXPECT_EQ(word("download_addr"), kDownload);
  h.type("n");
  ASSERT_TRUE(h.run_until(std::string("n\r\n") + kMenu, 100));
}

TEST_F(Download, ChecksumDecidesAndWrapsAt16Bits) {
  std::string big(300, '\xff');   // sum 76500: 0x2ad4 in 16 bits
  const struct { const char* what; std::string fr; const char* answer; uint32_t len; } cases[] = {
      {"last byte changed", bytes({0x09, 0x00, 0x00, 0x00, 0x01, 0x02, 0xff, 0x02, 0x02}),
       "\r\nCheckSum error!\r\n", 0},
      {"empty file", frame(""), "\r\nReceived 0 bytes success\r\n", 0},
      {"sum beyond 65535", frame(big), "\r\nReceived 12C bytes success\r\n", 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(download(c.fr));
    ASSERT_TRUE(h.run_until(c.answer, 200));
    EXPECT_EQ(word("download_len"), c.len);
    if (std::string(c.answer).find("success") != std::string::npos) {
      ASSERT_TRUE(h.run_until("[y/n] ", 100));
      h.type("n");
    }
    ASSERT_TRUE(h.run_until(kMenuEnd, 200));
  }
  EXPECT_EQ(h.read_block(kDownload + 300, 2), (std::vector<uint8_t>{0xd4, 0x2a}));
}

// A PC tool sends the frame back to back at the line's full rate, not
// byte by byte as the board takes it.  Sent after the prompt, every byte
// of a 64 KB file must land in SDRAM and its checksum agree: the receive
// loop has to take each byte within one character time (86.8 us at
// 115200 baud) for over five seconds, across the timer's 1 ms reloads.
TEST_F(Download, FileSentBackToBackAtLineRateArrivesWhole) {
  std::string file(65536, '\0');
  uint32_t x = 12345;
  for (char& c : file) {
    x = x * 1103515245u + 12345u;
    c = (char)(x >> 16);
  }
  h.type("0");
  ASSERT_TRUE(h.run_until("Now download file from uart0 to 0xC400000...\r\n", 200));
  h.type(frame(file), 0, false);
  // A byte lost on the way leaves the monitor waiting for the frame's last.
  bool answered = h.run_until("\r\nReceived 10000 bytes success\r\nDo you want to run it? [y/n] ", 6500);
  EXPECT_TRUE(answered) << "after the prompt: " << h.console().substr(h.console().rfind("...") + 5);
  std::vector<uint8_t> got = h.read_block(kDownload, (uint32_t)file.size());
  size_t wrong = 0, first = file.size();
  for (size_t i = 0; i < file.size(); i++)
    if (got[i] != (uint8_t)file[i]) {
      wrong++;
      first = std::min(first, i);
    }
  EXPECT_EQ(wrong, 0u) << "first wrong byte at " << first;
  EXPECT_EQ(h.peek_reg(rUERSTAT0) & 1, 0u);   // no overrun
  if (!answered) return;
  EXPECT_EQ(word("download_len"), 65536u);
  h.type("n");
  ASSERT_TRUE(h.run_until(kMenuEnd, 200));
}

// A size that cannot be a frame, or whose file would run into the stacks,
// is refused before a byte is stored; the rest of the frame is dropped
// (it does not reach the menu as keys) and the earlier download stays.
TEST_F(Download, FramesThatCannotFitAreRefusedBeforeAnythingIsStored) {
  load_file("keep");
  std::vector<uint8_t> before = h.read_block(kDownload, 64);
  const uint32_t max = kDownloadEnd - kDownload - 2 + 6;
  const struct { const char* what; uint32_t size; const char* msg; } cases[] = {
      {"size 0", 0, "\r\nDownload refused: frame size 0 is below 6 (size field and checksum)\r\n"},
      {"size 5", 5, "\r\nDownload refused: frame size 5 is below 6 (size field and checksum)\r\n"},
      {"one byte too many", max + 1,
       "\r\nDownload refused: a file of 4,190,207 bytes does not fit from 0xC400000 below the stacks "
       "(at most 4,190,206 bytes)\r\n"},
      {"size above 2^31", 0xfffffff0,
       "\r\nDownload refused: a file of 4,294,967,274 bytes does not fit from 0xC400000 below the stacks "
       "(at most 4,190,206 bytes)\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string fr;
    for (int i = 0; i < 4; i++) fr += (char)((c.size >> (8 * i)) & 0xff);
    fr += "0101010101";   // what a sender goes on with: would be menu keys
    ASSERT_TRUE(download(fr));
    ASSERT_TRUE(h.run_until(c.msg, 100));
    ASSERT_TRUE(h.run_until(kMenuEnd, 500));
    h.run_ms(50);
    EXPECT_EQ(h.take_console(), "");   // nothing of the rest was taken as a key
    EXPECT_EQ(h.read_block(kDownload, 64), before);
    EXPECT_EQ(word("download_len"), 4u);
  }
}

TEST_F(Download, FrameSizeLimitsAreTheDownloadAreasBounds) {
  const uint32_t max = kDownloadEnd - kDownload - 2 + 6;
  const struct { uint32_t size, ok; } cases[] = {{5, 0}, {6, 1}, {max, 1}, {max + 1, 0}, {0x80000000, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(h.call("FrameSizeOk", {c.size}, 100), c.ok) << c.size;
    h.run_ms(15);
  }
}

// The downloaded routine runs with the cache off and returns to the menu.
TEST_F(Download, RunsADownloadedRoutineThatReturns) {
  const uint32_t marker = 0x0c380000;
  // ldr r0, [pc, #4]; str r0, [r0]; bx lr; .word marker
  std::string code = bytes({0x04, 0x00, 0x9f, 0xe5, 0x00, 0x00, 0x80, 0xe5, 0x1e, 0xff, 0x2f, 0xe1, 0x00, 0x00,
                            0x38, 0x0c});
  ASSERT_TRUE(download(frame(code)));
  ASSERT_TRUE(h.run_until("Do you want to run it? [y/n] ", 100));
  h.type("y");
  ASSERT_TRUE(h.run_until(std::string("y\r\n") + kMenu, 100));
  EXPECT_EQ(h.read32(marker), marker);
  EXPECT_EQ(h.peek_reg(rSYSCFG), 0x8u);   // the cache stays off
}

// The supervisor stack grows down from 0x0c7ff900: through boot, a
// download, the player and a routine run from the menu it must stay above
// the end of the download area.
TEST(DownloadArea, MonitorsStackStaysAboveIt) {
  Harness h(options());
  h.start(fw_image(kElf));
  fwtest::fill_words(h, kDownloadEnd - 0x1000, 0x0c7ff900, 0xdeadbeef);
  ASSERT_TRUE(h.run_until(kMenuEnd, 3000));
  h.board().bus.set_write_logging(false);
  // A routine that returns at once ("bx lr"), run from the menu.
  h.type("0");
  h.type(frame(bytes({0x1e, 0xff, 0x2f, 0xe1})));
  ASSERT_TRUE(h.run_until("[y/n] ", 500));
  h.type("y");
  ASSERT_TRUE(h.run_until(kMenuEnd, 500));
  h.type("0");
  h.type(frame(wav(1, 2, 8000, std::vector<int16_t>(64, 100))));
  ASSERT_TRUE(h.run_until("[y/n] ", 500));
  h.type("n1");
  ASSERT_TRUE(h.run_until("Push ESC key to exit!!!", 500));
  h.run_ms(20);
  h.type("\x1b");
  ASSERT_TRUE(h.run_until(kMenuEnd, 500));
  uint32_t lowest = 0x0c7ff900;
  for (uint32_t a = kDownloadEnd - 0x1000; a < 0x0c7ff900; a += 4)
    if (h.read32(a) != 0xdeadbeef) {
      lowest = a;
      break;
    }
  EXPECT_GE(lowest, kDownloadEnd);
  EXPECT_GT(lowest, 0x0c7ff800u - 0x200);   // the monitor needs well under 1 KB of it
}

}  // namespace
