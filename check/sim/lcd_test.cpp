// LCD controller and the board's colour STN panel: registers, frame timing
// in MCLK cycles, the frame buffer fetched from SDRAM through the lookup
// tables, the pixel byte order readings, the grey modes, the 4 MB window,
// what leaves the panel dark; and the PNG files of the panel's picture.
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "chip_addresses.h"
#include "sim/harness/harness.h"
#include "sim/host/png.h"

using namespace vb;

namespace {

constexpr uint32_t kFb = 0x0c200000;          // frame buffer of the tests
constexpr uint32_t kLut = 0xfdb96420;         // 3-bit codes to 0 2 4 6 9 11 13 15
constexpr uint32_t kBlueLut = 0xfb40;         // 2-bit codes to 0 4 11 15
constexpr uint32_t kCon2 = 0x181dcef;         // LINEBLANK 12, HOZVAL 119, LINEVAL 239

// The test program booted on a board with the given options, and the
// set-up and probes of these tests.
struct LcdRig {
  Harness h;
  explicit LcdRig(BoardOptions o = {}) : h(o) {
    h.start(fw_image("check/progs/cpu.elf"));
    h.run_ms(0.1);
  }
  void poke(uint32_t a, uint32_t v) { h.call("poke", {a, v}); }
  uint32_t peek(uint32_t a) { return h.call("peek", {a}); }
  LcdController& lcd() { return h.board().chip.lcd; }
  LcdPanel& panel() { return h.board().panel; }

  void lcd_pins() {
    poke(rPCOND, 0xaaaa);           // PD0-PD7: VD0-VD3, VCLK, VLINE, VM, VFRAME
    poke(rPCONC, 0x0000ff00);       // PC4-PC7: VD7-VD4
  }
  // The 320 x 240 panel in 8-bit colour from `fb`, display on.
  void colour_frame(uint32_t fb, uint32_t modesel = 3, uint32_t bswp = 0, uint32_t con1 = 0x2041) {
    lcd_pins();
    poke(rLCDCON1, con1 & ~1u);
    poke(rLCDCON2, kCon2);
    uint32_t baseu = (fb & 0x3fffff) >> 1;
    poke(rLCDSADDR1, (modesel << 27) | ((fb >> 22) << 21) | baseu);
    poke(rLCDSADDR2, (bswp << 29) | (baseu + 240 * 160));
    poke(rLCDSADDR3, 0xa0);
    poke(rREDLUT, kLut);
    poke(rGREENLUT, kLut);
    poke(rBLUELUT, kBlueLut);
    poke(rLCDCON1, con1);
  }
  // One row of the picture, as (r, g, b) of columns 0 .. n-1.
  std::vector<uint32_t> row(int y, int n) {
    RgbImage img = panel().picture();
    std::vector<uint32_t> v;
    for (int x = 0; x < n; x++) {
      const uint8_t* p = img.at(x, y);
      v.push_back((uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2]);
    }
    return v;
  }
  bool warned(const std::string& what) {
    for (auto& l : h.log())
      if (l.find(what) != std::string::npos) return true;
    return false;
  }
};

struct LcdProg : ::testing::Test, LcdRig {};

TEST_F(LcdProg, RegistersReadBackAsWrittenAndResetToTheManualsValues) {
  const struct { uint32_t addr, reset, written, read; } cases[] = {
      {rLCDCON2, 0, 0x181dcef, 0x181dcef},
      {rLCDSADDR1, 0, 0xffffffff, 0x1fffffff},
      {rLCDSADDR2, 0, 0xffffffff, 0x3fffffff},
      {rLCDSADDR3, 0, 0xffffffff, 0xfffff},
      {rREDLUT, 0, 0xfdb96420, 0xfdb96420},
      {rGREENLUT, 0, 0x12345678, 0x12345678},
      {rBLUELUT, 0, 0xffffffff, 0xffff},
      {rDP1_2, 0xa5a5, 0x1234, 0x1234},
      {rDP4_7, 0xba5da65, 0x1, 0x1},
      {rDP3_5, 0xa5a5f, 0x2, 0x2},
      {rDP2_3, 0xd6b, 0x3, 0x3},
      {rDP5_7, 0xeb7b5ed, 0x4, 0x4},
      {rDP3_4, 0x7dbe, 0x5, 0x5},
      {rDP4_5, 0x7ebdf, 0x6, 0x6},
      {rDP6_7, 0x7fdfbfe, 0x7, 0x7},
      {rLCDCON3, 0, 0xffffffff, 0x1},
      {rDITHMODE, 0, 0x12210, 0x12210},
  };
  for (auto& c : cases) {
    EXPECT_EQ(peek(c.addr), c.reset) << std::hex << c.addr;
    poke(c.addr, c.written);
    EXPECT_EQ(peek(c.addr), c.read) << std::hex << c.addr;
  }
  // LINECNT (bits 31-22) is read-only: it reads 0 with the display off.
  poke(rLCDCON1, 0xffc2c440);
  EXPECT_EQ(peek(rLCDCON1), 0x2c440u);
  h.board().reset();
  h.board().boot();
  h.run_ms(0.1);
  EXPECT_EQ(peek(rLCDCON1), 0u);
  EXPECT_EQ(peek(rDP1_2), 0xa5a5u);
  EXPECT_TRUE(h.unhandled().empty());
}

TEST_F(LcdProg, FramesFollowTheTimingFieldsInMclkCycles) {
  colour_frame(kFb);
  // (HOZVAL + 1) x 2 CLKVAL + VLINE width 4 + delay 4 + 8 x LINEBLANK per
  // line, LINEVAL + 1 lines.
  const uint64_t line = 120 * 4 + 4 + 4 + 96;
  EXPECT_EQ(lcd().frame_cycles(), line * 240);
  uint64_t f0 = lcd().frames();
  double frame_ms = line * 240 * 1e3 / h.board().clock.mclk();
  h.run_ms(10 * frame_ms + 0.01);
  EXPECT_EQ(lcd().frames() - f0, 10u);
  EXPECT_EQ(panel().frames(), lcd().frames());

  // Other fields, other lengths: CLKVAL 44, VLINE 8 and delay 16 clocks.
  poke(rLCDCON1, 0x2c441 | (3 << 8));
  EXPECT_EQ(lcd().frame_cycles(), (120ull * 88 + 8 + 16 + 96) * 240);

  // At half the clock a frame takes twice the board time.
  poke(rLCDCON1, 0x2041);
  poke(rPLLCON, 0x18031);   // 32 MHz
  h.run_ms(1);
  f0 = lcd().frames();
  h.run_ms(10 * line * 240 * 1e3 / 32e6 + 0.01);
  EXPECT_EQ(lcd().frames() - f0, 10u);
}

TEST_F(LcdProg, LineCounterCountsDownThroughTheFrame) {
  colour_frame(kFb);
  const double line_ms = 584 * 1e3 / h.board().clock.mclk();
  std::vector<uint32_t> seen;
  for (int i = 0; i < 6; i++) {
    seen.push_back(peek(rLCDCON1) >> 22);
    h.run_ms(30 * line_ms);
  }
  for (uint32_t v : seen) EXPECT_LE(v, 239u);
  // Falling by about 30 lines a step except where a new frame began.
  int falls = 0;
  for (size_t i = 1; i < seen.size(); i++)
    if (seen[i] < seen[i - 1]) {
      EXPECT_NEAR((int)(seen[i - 1] - seen[i]), 30, 1);
      falls++;
    }
  EXPECT_GE(falls, 4);
  EXPECT_EQ(peek(rLCDCON1) & 0x3fffff, 0x2041u);
}

TEST_F(LcdProg, ColourPixelsGoThroughTheLookupTables) {
  // byte -> red, green, blue levels x 17
  const struct { uint8_t pixel; uint32_t rgb; } cases[] = {
      {0x00, 0x000000}, {0xe0, 0xff0000}, {0x1c, 0x00ff00}, {0x03, 0x0000ff},
      {0x5a, 0x44ddbb},   // red 2 -> 4, green 6 -> 13, blue 2 -> 11
      {0xff, 0xffffff}, {0x25, 0x222244},   // red 1 -> 2, green 1 -> 2, blue 1 -> 4
  };
  for (int i = 0; i < 7; i++) h.write8(kFb + 320 * 5 + i, cases[i].pixel);
  colour_frame(kFb);
  h.run_ms(5);
  auto r = row(5, 7);
  for (int i = 0; i < 7; i++) EXPECT_EQ(r[i], cases[i].rgb) << "pixel 0x" << std::hex << (int)cases[i].pixel;
  // Other tables, the same bytes.
  poke(rREDLUT, 0x76543210);
  h.run_ms(5);
  EXPECT_EQ(row(5, 2)[1], 0x770000u);
}

TEST_F(LcdProg, FrameShowsOnlyWhileEnvidIsOn) {
  h.write8(kFb, 0xe0);
  colour_frame(kFb, 3, 0, 0x2040);    // everything set up, ENVID off
  h.run_ms(5);
  EXPECT_EQ(lcd().frames(), 0u);
  EXPECT_FALSE(panel().driven());
  EXPECT_EQ(row(0, 1)[0], 0u);
  poke(rLCDCON1, 0x2041);
  h.run_ms(5);
  EXPECT_TRUE(panel().driven());
  EXPECT_EQ(row(0, 1)[0], 0xff0000u);
  poke(rLCDCON1, 0x2040);
  uint64_t n = lcd().frames();
  h.run_ms(5);
  EXPECT_EQ(lcd().frames(), n);
  EXPECT_FALSE(panel().driven());
  EXPECT_EQ(row(0, 1)[0], 0u);
  // The LCD clock gated off in rCLKCON stops the frames too.
  poke(rLCDCON1, 0x2041);
  poke(rCLKCON, 0x7ff8 & ~0x40u);
  n = lcd().frames();
  h.run_ms(5);
  EXPECT_EQ(lcd().frames(), n);
  EXPECT_FALSE(panel().driven());
}

TEST_F(LcdProg, ThePanelShowsTheFrameOfTheLastScanNotTheMemoryOfNow) {
  colour_frame(kFb);
  h.run_ms(5);
  h.write8(kFb, 0x1c);     // after the last frame's fetch
  EXPECT_EQ(row(0, 1)[0], 0u);
  h.run_ms(5);
  EXPECT_EQ(row(0, 1)[0], 0x00ff00u);
}

// Bytes 0xe0 0x1c 0x03 0xff at the frame's first four byte addresses:
// which column shows which, for each reading and BSWP.
TEST(LcdPixelOrder, EachReadingWithEachByteSwapSetting) {
  const uint32_t red = 0xff0000, green = 0x00ff00, blue = 0x0000ff, white = 0xffffff;
  const struct {
    LcdController::PixelOrder order;
    uint32_t bswp;
    std::vector<uint32_t> shown;
  } cases[] = {
      {LcdController::PixelOrder::ByteAddress, 0, {red, green, blue, white}},
      {LcdController::PixelOrder::ByteAddress, 1, {white, blue, green, red}},
      {LcdController::PixelOrder::WordMsbFirst, 0, {white, blue, green, red}},
      {LcdController::PixelOrder::WordMsbFirst, 1, {red, green, blue, white}},
  };
  for (auto& c : cases) {
    BoardOptions o;
    o.lcd_pixel_order = c.order;
    LcdRig r(o);
    r.h.write32(kFb, 0xff031ce0);   // bytes e0 1c 03 ff
    r.colour_frame(kFb, 3, c.bswp);
    r.h.run_ms(5);
    EXPECT_EQ(r.row(0, 4), c.shown) << "order " << (int)c.order << " BSWP " << c.bswp;
  }
}

TEST_F(LcdProg, GreyModesLightOneSubPixelDotPerPixel) {
  // A line of 960 dots: mono 1 bit, 4-grey 2 bits, 16-grey 4 bits a pixel,
  // each pixel one dot (the red, green or blue of a panel column in turn).
  const struct { uint32_t modesel; uint8_t byte; std::vector<uint8_t> dots; } cases[] = {
      {0, 0xa0, {255, 0, 255, 0, 0, 0}},                        // 1 0 1 0 0 0
      {1, 0xe4, {15 * 17, 11 * 17, 4 * 17, 0, 0, 0}},           // 3 2 1 0 through rBLUELUT
      {2, 0xf7, {255, 7 * 17, 0, 0, 0, 0}},                     // 15 7
  };
  for (auto& c : cases) {
    h.write32(kFb, 0);
    h.write8(kFb, c.byte);
    // PAGEWIDTH for 960 pixels of this depth.
    colour_frame(kFb, c.modesel);
    poke(rLCDSADDR3, 960 / (16 >> c.modesel));
    h.run_ms(5);
    RgbImage img = panel().picture();
    std::vector<uint8_t> dots(img.rgb.begin(), img.rgb.begin() + 6);
    EXPECT_EQ(dots, c.dots) << "MODESEL " << c.modesel;
  }
}

TEST_F(LcdProg, TheFrameWrapsInsideItsFourMegabyteBlock) {
  // The frame starts 320 bytes before the end of the block 0x0c000000-
  // 0x0c3fffff: row 1 comes from the block's start.
  const uint32_t fb = 0x0c400000 - 320;
  h.write8(fb, 0xe0);
  h.write8(0x0c000000, 0x03);
  h.write8(0x0c400000, 0x1c);   // next block: never shown
  colour_frame(fb);
  h.run_ms(5);
  EXPECT_EQ(row(0, 1)[0], 0xff0000u);
  EXPECT_EQ(row(1, 1)[0], 0x0000ffu);
}

TEST_F(LcdProg, AFrameOutsideMemoryIsReportedAndShowsDark) {
  colour_frame(0x0c800000);     // bank 6 beyond the 8 MB of SDRAM
  h.run_ms(5);
  EXPECT_TRUE(panel().driven());
  EXPECT_EQ(row(0, 1)[0], 0u);
  EXPECT_TRUE(warned("is not in memory"));
}

TEST_F(LcdProg, WithoutTheLcdPinFunctionsThePanelStaysDark) {
  h.write8(kFb, 0xe0);
  colour_frame(kFb);
  poke(rPCOND, 0x5555);     // port D outputs
  h.run_ms(5);
  EXPECT_GT(lcd().frames(), 0u);
  EXPECT_FALSE(panel().driven());
  EXPECT_EQ(row(0, 1)[0], 0u);
  EXPECT_TRUE(warned("not set to the LCD functions"));
  lcd_pins();
  h.run_ms(5);
  EXPECT_EQ(row(0, 1)[0], 0xff0000u);
}

TEST_F(LcdProg, TimingThatDoesNotFitThePanelIsReported) {
  colour_frame(kFb);
  poke(rLCDCON2, 0x181dc00 | 99);   // 100 lines
  h.run_ms(10);
  panel().picture();
  EXPECT_TRUE(warned("240 lines of 960 dots"));
  poke(rLCDCON1, 0x2040);
  poke(rLCDCON1, 0x2061);          // DISMODE 11
  EXPECT_TRUE(warned("reserved"));
  EXPECT_FALSE(lcd().video_on());
}

TEST(LcdPng, WritesAndReadsThePicture) {
  RgbImage img;
  img.width = 5;
  img.height = 3;
  img.rgb.resize(45);
  for (size_t i = 0; i < img.rgb.size(); i++) img.rgb[i] = (uint8_t)(i * 17);
  std::string path = testing::TempDir() + "lcd_png_" + std::to_string(getpid()) + ".png";
  write_png(path, img);
  RgbImage back = read_png(path);
  EXPECT_EQ(back.width, 5);
  EXPECT_EQ(back.height, 3);
  EXPECT_EQ(back.rgb, img.rgb);
  // Not a PNG, no file, a place that cannot be written: errors naming it.
  { std::ofstream(path) << "not a picture"; }
  EXPECT_THROW(read_png(path), std::runtime_error);
  remove(path.c_str());
  EXPECT_THROW(read_png(path), std::runtime_error);
  EXPECT_THROW(write_png("/nonexistent-dir/x.png", img), std::runtime_error);
}

}  // namespace
