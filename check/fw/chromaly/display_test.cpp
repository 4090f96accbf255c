// vboard's display window under a virtual X server (Xvfb): a screenshot of
// the window shows exactly the picture vboard writes with --lcd, twice its
// size, with one LED lit in the strip below; clicking a key button and
// holding a digit key press the board's keys.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "check/need.h"
#include "chromaly_fixture.h"
#include "sim/host/display.h"
#include "sim/host/png.h"

namespace chromaly {
namespace {

bool have(const char* tool) {
  return system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

uint32_t rgb_at(const vb::RgbImage& img, int x, int y) {
  const uint8_t* p = img.at(x, y);
  return (uint32_t)p[0] << 16 | p[1] << 8 | p[2];
}

TEST(DisplayWindow, ScreenshotUnderXvfbMatchesThePngAndKeysWork) {
  if (!VB_HAVE_DISPLAY) VB_MISSING("vboard was built without --display (SDL2, libsdl2-dev, missing when it was configured)");
  for (const char* tool : {"xvfb-run", "xwininfo", "xdotool", "import"})
    if (!have(tool)) VB_MISSING(tool << " is missing (tools/deps.sh installs it)");
  auto centre = [](vb::DisplayWindow::Rect r) { return std::make_pair(r.x + r.w / 2, r.y + r.h / 2); };
  auto key1 = centre(vb::DisplayWindow::key_rect(1));
  std::string dir = testing::TempDir() + "vboard_display_" + std::to_string(getpid());
  ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
  std::string cmd = "xvfb-run -a -s '-screen 0 1024x768x24' sh " + std::string(SRC_DIR) +
                    "/check/fw/chromaly/display_shot.sh " + VBOARD + " " + image() + " " + dir + " " + std::to_string(key1.first) + " " +
                    std::to_string(key1.second) + " 2>" + dir +
                    "/script.txt";
  int rc = system(cmd.c_str());
  std::stringstream err;
  err << std::ifstream(dir + "/err.txt").rdbuf() << std::ifstream(dir + "/script.txt").rdbuf();
  ASSERT_EQ(rc, 0) << cmd << "\n" << err.str();

  vb::RgbImage panel = vb::read_png(dir + "/panel.png"), shot = vb::read_png(dir + "/shot.png");
  const int s = vb::DisplayWindow::kScale;
  ASSERT_EQ(shot.width, vb::DisplayWindow::kPanelW);
  ASSERT_EQ(shot.height, vb::DisplayWindow::kPanelH + vb::DisplayWindow::kStripH);
  int bad = 0;
  for (int y = 0; y < vb::DisplayWindow::kPanelH; y++)
    for (int x = 0; x < vb::DisplayWindow::kPanelW; x++)
      if (rgb_at(shot, x, y) != rgb_at(panel, x / s, y / s)) bad++;
  EXPECT_EQ(bad, 0) << "window pixels that differ from " << dir << "/panel.png (see shot.png)";
  // The picture is the demo's: the red band at its rows, a bitmap pixel.
  EXPECT_EQ(rgb_at(panel, 160, 150), 0xff0000u);
  EXPECT_EQ(rgb_at(panel, 5, 5), 0u);

  // The strip: one LED lit (LED 1, the cycle just begun), the keys up;
  // KEY1 drawn down while the mouse holds it.
  int lit = 0;
  for (int n = 0; n < 3; n++) {
    auto [cx, cy] = centre(vb::DisplayWindow::led_rect(n));
    lit += rgb_at(shot, cx, cy) == 0xff3030;
  }
  EXPECT_EQ(lit, 1);
  EXPECT_EQ(rgb_at(shot, key1.first, key1.second), 0x909090u);
  vb::RgbImage pressed = vb::read_png(dir + "/shot_key1.png");
  EXPECT_EQ(rgb_at(pressed, key1.first, key1.second), 0xe8e060u);

  std::string e = err.str();
  for (const char* what : {"key 1 pressed", "key 1 released", "key 2 pressed", "key 2 released"})
    EXPECT_NE(e.find(what), std::string::npos) << what << "\n" << e;
  if (!HasFailure()) system(("rm -rf " + dir).c_str());
}

}  // namespace
}  // namespace chromaly
