// What Chromaly leaves: the frame buffer and the panel's picture after Main
// has drawn (compared with one rendered here from the image's bitmaps and
// the bands, on each reading of the controller's pixel byte order), the
// PNG that vboard writes, and the LED cycle.
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "chromaly_fixture.h"
#include "sim/host/png.h"

namespace chromaly {
namespace {

TEST_F(Booted, FrameBufferHoldsTheBandsAndTheBitmaps) {
  auto want = expected_frame(h.read_block(h.symbol("picture"), 3072));
  auto got = frame();
  int bad = 0;
  for (int i = 0; i < kW * kH && bad < 10; i++)
    if (got[i] != want[i]) {
      ADD_FAILURE() << "(" << i % kW << ", " << i / kW << "): 0x" << std::hex << (int)got[i] << " not 0x"
                    << (int)want[i];
      bad++;
    }
  // The third bitmap does not run on into the next row's first columns.
  for (int y = 21; y <= 84; y++)
    for (int x = 0; x < 8; x++) EXPECT_EQ(pixel(x, y), 0) << x << "," << y;
  // The bitmaps are drawings: each has set and clear pixels where it shows.
  for (int x0 : {10, 100, 200}) {
    int set = 0;
    for (int y = 20; y < 84; y++)
      for (int x = x0; x < x0 + 90; x++) set += pixel(x, y) == 0xe0;
    EXPECT_GT(set, 300) << "bitmap at column " << x0;
    EXPECT_LT(set, 90 * 64 / 2) << "bitmap at column " << x0;
  }
}

struct OrderCase {
  vb::LcdController::PixelOrder order;
  bool msb_first;
};

class PanelPicture : public ::testing::TestWithParam<OrderCase> {};

TEST_P(PanelPicture, PanelShowsTheDrawnPictureOnEachByteOrderReading) {
  vb::BoardOptions o;
  o.lcd_pixel_order = GetParam().order;
  vb::Harness h(o);
  ASSERT_NO_FATAL_FAILURE(boot_to_led_cycle(h));
  auto want = render(expected_frame(h.read_block(h.symbol("picture"), 3072)), GetParam().msb_first);
  EXPECT_EQ(differences(h.board().panel.picture(), want), 0);
  // The LED cycle does not touch the picture.
  h.run_ms(800);
  EXPECT_EQ(differences(h.board().panel.picture(), want), 0);
}

INSTANTIATE_TEST_SUITE_P(Chromaly, PanelPicture,
                         ::testing::Values(OrderCase{vb::LcdController::PixelOrder::ByteAddress, false},
                                           OrderCase{vb::LcdController::PixelOrder::WordMsbFirst, true}),
                         [](const auto& info) { return info.param.msb_first ? "MsbFirst" : "ByteAddress"; });

TEST(ChromalyPng, VboardWritesThePictureAsAReferenceRenderingShowsIt) {
  std::string dir = testing::TempDir() + "chromaly_" + std::to_string(getpid());
  std::string out = dir + "_panel.png", ref = dir + "_reference.png";
  std::string cmd = std::string(VBOARD) + " " + image() + " --run-for 2 --quiet --lcd " + out + " </dev/null >/dev/null 2>&1";
  ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
  // The reference from the bitmap bytes in the ELF file (read by a board
  // that never runs) and the band layout.
  vb::Harness h;
  h.load(image());
  vb::RgbImage want = render(expected_frame(h.read_block(h.symbol("picture"), 3072)), false);
  vb::write_png(ref, want);
  vb::RgbImage got = vb::read_png(out);
  EXPECT_EQ(differences(got, vb::read_png(ref)), 0) << "see " << out << " and " << ref;
  if (!HasFailure()) {
    remove(out.c_str());
    remove(ref.c_str());
  }
}

// In a terminal, Ctrl-A p writes the picture while the board runs.
TEST(ChromalyPng, EscapeKeyWritesThePictureDuringTheRun) {
  std::string out = testing::TempDir() + "chromaly_key_" + std::to_string(getpid()) + ".png";
  std::string img = image();
  int fd = -1;
  pid_t pid = forkpty(&fd, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl(VBOARD, VBOARD, img.c_str(), "--run-for", "3", "--quiet", "--lcd", out.c_str(), (char*)nullptr);
    _exit(127);
  }
  std::string seen;
  auto read_until = [&](const std::string& what, double max_s) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(max_s);
    while (seen.find(what) == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char b[512];
      ssize_t n = read(fd, b, sizeof b);
      if (n <= 0) break;
      seen.append(b, (size_t)n);
    }
    return seen.find(what) != std::string::npos;
  };
  ASSERT_TRUE(read_until("Ctrl-A h: help", 10)) << seen;
  // The run starts with the file empty (made to check it can be written).
  EXPECT_THROW(vb::read_png(out), std::runtime_error);
  ASSERT_EQ(write(fd, "\x01p", 2), 2);
  EXPECT_TRUE(read_until("LCD picture written to " + out, 10)) << seen;
  vb::RgbImage mid = vb::read_png(out);
  EXPECT_EQ(mid.width, 320);
  EXPECT_EQ(mid.height, 240);
  read_until("never printed", 10);   // to the end of the run
  int status = 0;
  waitpid(pid, &status, 0);
  close(fd);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
  remove(out.c_str());
}

TEST(ChromalyPng, AnLcdFileThatCannotBeWrittenFailsAtOnce) {
  std::string cmd = std::string(VBOARD) + " " + image() + " --run-for 1 --quiet --lcd /nonexistent-dir/x.png </dev/null >/dev/null 2>&1";
  int rc = system(cmd.c_str());
  EXPECT_TRUE(WIFEXITED(rc));
  EXPECT_EQ(WEXITSTATUS(rc), 1);
  cmd = std::string(VBOARD) + " " + image() + " --lcd-order sideways </dev/null >/dev/null 2>&1";
  rc = system(cmd.c_str());
  EXPECT_EQ(WEXITSTATUS(rc), 2);
}

TEST_F(Booted, ExactlyOneLedIsLitAtAnyTimeInTheOrderOneTwoThree) {
  h.run_ms(3000);   // four turns of the cycle
  const auto& log = h.board().leds.log();
  size_t first = 0;
  while (first < log.size() && log[first].state != 1) first++;
  ASSERT_LT(first, log.size());
  unsigned next = 1;
  size_t seen = 0;
  for (size_t i = first; i < log.size(); i++, seen++) {
    EXPECT_EQ(log[i].state, next) << "change " << i;
    next = next == 4 ? 1 : next << 1;
  }
  EXPECT_GE(seen, 10u);
  // Each LED stays lit for the same time (three equal Delay calls).
  for (size_t i = first + 2; i < log.size(); i++)
    EXPECT_NEAR((double)(log[i].t - log[i - 1].t), (double)(log[first + 1].t - log[first].t),
                (double)(log[first + 1].t - log[first].t) * 0.01);
}

}  // namespace
}  // namespace chromaly
