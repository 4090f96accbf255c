// The LCD driver's routines called on the image: clrscr, pixels in the
// four colour codes (and a code that draws nothing), rectangles with empty
// ranges, lines, the bitmaps, the buzzer pin.
#include <set>
#include <utility>

#include "chromaly_fixture.h"

namespace chromaly {
namespace {

using Pixels = std::set<std::pair<int, int>>;

class Drawing : public Booted {
 protected:
  void SetUp() override {
    Booted::SetUp();
    h.call("clrscr", {}, 5000);
  }
  // The pixels that are not 0, with their byte.
  Pixels drawn(uint8_t* value = nullptr) {
    Pixels p;
    auto f = frame();
    for (int i = 0; i < kW * kH; i++)
      if (f[i]) {
        p.insert({i % kW, i / kW});
        if (value) *value = f[i];
      }
    return p;
  }
};

TEST_F(Booted, ClrscrZeroesTheWholeFrameBufferAndThePanelShowsBlack) {
  fwtest::fill_words(h, kFrameBuffer, kFrameBuffer + 307200, 0xa5a5a5a5);
  h.call("clrscr", {}, 5000);
  auto all = h.read_block(kFrameBuffer, 307200);
  EXPECT_EQ(std::count(all.begin(), all.end(), 0), 307200);
  h.run_ms(20);   // a few frames
  vb::RgbImage img = h.board().panel.picture();
  EXPECT_EQ(std::count(img.rgb.begin(), img.rgb.end(), 0), (long)img.rgb.size());
  EXPECT_TRUE(h.board().panel.driven());
}

TEST_F(Drawing, PixelCodesZeroToThreeAndNothingForOthers) {
  const struct { uint32_t code; uint8_t byte; } cases[] = {{0, 0xe0}, {1, 0x1c}, {2, 0x03}, {3, 0x5a}};
  for (const char* fn : {"Lcd_PutPixel", "PutPixel"}) {
    for (auto& c : cases) {
      h.call(fn, {7, 9, c.code});
      EXPECT_EQ(pixel(7, 9), c.byte) << fn << " code " << c.code;
      EXPECT_EQ(drawn().size(), 1u);
    }
    for (uint32_t code : {4u, 0xffu}) {
      h.call(fn, {7, 9, code});
      EXPECT_EQ(pixel(7, 9), 0x5a) << fn << " code " << code << " wrote";
    }
    h.call("clrscr", {}, 5000);
  }
  // Row y at byte 320 y: (0, 1) is byte 320.
  h.call("Lcd_PutPixel", {0, 1, 2});
  EXPECT_EQ(h.read8(kFrameBuffer + 320), 0x03);
  EXPECT_EQ(drawn(), (Pixels{{0, 1}}));
  h.call("Lcd_PutPixel", {5, 5, 4});
  EXPECT_EQ(drawn(), (Pixels{{0, 1}}));
}

TEST_F(Drawing, RectanglesEndBeforeTheirEndCoordinates) {
  Pixels corner = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  Pixels edge;
  for (int x = 318; x < 320; x++)
    for (int y = 237; y < 240; y++) edge.insert({x, y});
  const struct { uint32_t sx, sy, ex, ey, clr; Pixels want; uint8_t byte; } cases[] = {
      {10, 10, 10, 20, 1, {}, 0},       // empty in x
      {10, 10, 20, 10, 1, {}, 0},       // empty in y
      {20, 10, 10, 20, 1, {}, 0},       // end before start
      {0, 0, 2, 2, 0, corner, 0xe0},
      {318, 237, 320, 240, 0x102, edge, 0x03},   // Clr AND 0xff: code 2
      {0, 0, 2, 2, 5, {}, 0},           // a code that draws nothing
  };
  for (auto& c : cases) {
    h.call("clrscr", {}, 5000);
    h.call("DrawRectangle", {c.sx, c.sy, c.ex, c.ey, c.clr}, 5000);
    uint8_t byte = 0;
    EXPECT_EQ(drawn(&byte), c.want) << c.sx << "," << c.sy << " - " << c.ex << "," << c.ey;
    EXPECT_EQ(byte, c.byte);
  }
}

TEST_F(Drawing, LinesDrawOnePixelPerColumn) {
  auto diagonal = [] {
    Pixels p;
    for (int i = 10; i <= 20; i++) p.insert({i, i});
    return p;
  };
  Pixels shallow, steep, vertical, up;
  for (int x = 0; x <= 10; x++) shallow.insert({x, x / 2});           // k = 0.5, truncated
  for (int x = 5; x <= 7; x++) steep.insert({x, 5 + (x - 5) * 10});   // k = 10: gaps
  for (int y = 30; y <= 40; y++) vertical.insert({50, y});
  for (int x = 0; x <= 4; x++) up.insert({x, 100 - (int)(x * 2.5f)});  // toward zero
  const struct { uint32_t sx, sy, ex, ey; Pixels want; } cases[] = {
      {10, 10, 20, 20, diagonal()},    // eleven pixels
      {0, 0, 10, 5, shallow},
      {5, 5, 7, 25, steep},
      {0, 100, 4, 90, up},
      {20, 20, 10, 10, {}},            // EndX < StartX
      {50, 30, 50, 40, vertical},      // EndX = StartX: the column StartY..EndY
      {50, 40, 50, 30, vertical},
  };
  for (auto& c : cases) {
    h.call("clrscr", {}, 5000);
    h.call("DrawXY", {c.sx, c.sy, c.ex, c.ey, 2}, 5000);
    uint8_t byte = 0;
    EXPECT_EQ(drawn(&byte), c.want) << c.sx << "," << c.sy << " - " << c.ex << "," << c.ey;
    if (!c.want.empty()) EXPECT_EQ(byte, 0x03);
  }
  EXPECT_EQ(diagonal().size(), 11u);
}

TEST_F(Drawing, BitmapCoversItsWholeBlockRowsFromTheFirstArgument) {
  auto bitmaps = h.read_block(h.symbol("picture"), 3072);
  // Over a block filled with another byte: every pixel gets written.
  h.call("DrawRectangle", {0, 0, 200, 100, 2}, 5000);
  h.call("displaypicture", {0, 0, 1, 2}, 5000);
  auto f = frame();
  for (int y = 0; y < 100; y++)
    for (int x = 0; x < 200; x++) {
      uint8_t want = 0x03;
      if (y < 64 && x < 128) want = bitmaps[1024 + 16 * y + x / 8] & (0x80 >> (x % 8)) ? 0xe0 : 0x5a;
      ASSERT_EQ(f[kW * y + x], want) << "(" << x << ", " << y << ")";
    }
  // First argument the top row, second the left column.
  h.call("clrscr", {}, 5000);
  h.call("displaypicture", {100, 40, 0, 0}, 5000);
  Pixels p = drawn();
  EXPECT_EQ(p.size(), 128u * 64);
  EXPECT_EQ(*p.begin(), std::make_pair(40, 100));
  EXPECT_EQ(*p.rbegin(), std::make_pair(167, 163));
}

TEST_F(Drawing, BitmapIsCutAtTheRightAndBottomEdges) {
  // From column 200 the block would reach column 327: nothing runs on into
  // the next row.
  h.call("displaypicture", {20, 200, 2, 2}, 5000);
  Pixels p = drawn();
  EXPECT_EQ(p.size(), 120u * 64);
  for (auto& xy : p) {
    EXPECT_GE(xy.first, 200);
    EXPECT_LT(xy.first, 320);
  }
  h.call("clrscr", {}, 5000);
  h.call("displaypicture", {200, 0, 0, 2}, 5000);   // rows 200-263
  EXPECT_EQ(drawn().size(), 128u * 40);
  EXPECT_EQ(h.read8(kFrameBuffer + kW * kH), 0);    // past the frame: untouched
}

TEST_F(Booted, BeepDrivesTheBuzzerPin) {
  const struct { uint32_t i; int pe5; } cases[] = {{0, 1}, {1, 0}, {0, 1}, {2, 1}, {1, 0}, {7, 0}};
  for (auto& c : cases) {
    h.clear_writes();
    h.call("beep", {c.i});
    EXPECT_EQ(h.peek_reg(rPCONE) & 0xc00, 0x400u) << "PE5 an output";
    EXPECT_EQ((int)(h.peek_reg(rPDATE) >> 5 & 1), c.pe5) << "beep(" << c.i << ")";
    EXPECT_EQ(values(h.writes(), rPDATE).size(), c.i <= 1 ? 1u : 0u);
  }
}

}  // namespace
}  // namespace chromaly
