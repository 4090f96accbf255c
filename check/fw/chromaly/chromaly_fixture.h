// Shared pieces of the Chromaly tests: the image booted until its picture
// is drawn and the LED cycle has begun, the frame buffer's bytes, and the
// picture the demo should show, rendered here from the image's own bitmap
// bytes and the band layout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "check/fw/image_fixture.h"
#include "sim/devices/lcd_panel.h"
#include "sim/harness/harness.h"
#include "sim/harness/regs.h"

namespace chromaly {

constexpr uint32_t kFrameBuffer = 0x0c100008;   // right after whichUart
constexpr int kW = 320, kH = 240;

inline std::string image() { return vb::fw_image("lcd/Chromaly.elf"); }

// Boot and run until LED 1 alone is lit: the picture is drawn and the LED
// cycle runs.
inline void boot_to_led_cycle(vb::Harness& h) {
  h.start(image());
  for (int i = 0; i < 100 && h.leds() != 1; i++) h.run_ms(50);
  ASSERT_EQ(h.leds(), 1u) << "the LED cycle did not start";
}

class Booted : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(boot_to_led_cycle(h));
    boot_writes = h.writes();
    h.clear_writes();
  }
  uint8_t pixel(int x, int y) { return h.read8(kFrameBuffer + kW * y + x); }
  std::vector<uint8_t> frame() { return h.read_block(kFrameBuffer, kW * kH); }

  vb::Harness h;
  std::vector<vb::BusWrite> boot_writes;
};

// RGB of the pixel bytes the demo draws, through its lookup tables.
inline uint32_t shown_rgb(uint8_t byte) {
  switch (byte) {
    case 0x00: return 0x000000;
    case 0xe0: return 0xff0000;
    case 0x1c: return 0x00ff00;
    case 0x03: return 0x0000ff;
    case 0x5a: return 0x44ddbb;   // levels 4, 13, 11
  }
  return 0xdeadbe;                // a byte the demo never draws
}

// The frame buffer bytes the demo should leave: bitmaps 0, 1, 2 of
// `bitmaps` (3 x 1024 bytes) on rows 20-83 from columns 10, 100, 200, cut
// at column 319; red rows 121-179, green rows 181-239; black elsewhere.
inline std::vector<uint8_t> expected_frame(const std::vector<uint8_t>& bitmaps) {
  std::vector<uint8_t> f(kW * kH, 0);
  for (int y = 0; y < kH; y++)
    for (int x = 0; x < kW; x++) {
      uint8_t v = 0;
      if (y > 180) v = 0x1c;
      else if (y > 120 && y < 180) v = 0xe0;
      if (y >= 20 && y < 84 && x >= 10) {
        int k = x >= 200 ? 2 : x >= 100 ? 1 : 0, col = x - (k == 0 ? 10 : k == 1 ? 100 : 200);
        bool set = bitmaps[1024 * k + 16 * (y - 20) + col / 8] & (0x80 >> (col % 8));
        v = set ? 0xe0 : 0x5a;
      }
      f[kW * y + x] = v;
    }
  return f;
}

// The picture the panel shows for a frame buffer; with msb_first the
// pixel at column x comes from byte x ^ 3 of its row.
inline vb::RgbImage render(const std::vector<uint8_t>& fb, bool msb_first) {
  vb::RgbImage img;
  img.width = kW;
  img.height = kH;
  img.rgb.resize(kW * kH * 3);
  for (int y = 0; y < kH; y++)
    for (int x = 0; x < kW; x++) {
      uint32_t c = shown_rgb(fb[kW * y + (msb_first ? x ^ 3 : x)]);
      uint8_t* p = img.at(x, y);
      p[0] = (uint8_t)(c >> 16);
      p[1] = (uint8_t)(c >> 8);
      p[2] = (uint8_t)c;
    }
  return img;
}

// Pixels where two pictures differ (all of them when the sizes differ).
inline int differences(const vb::RgbImage& a, const vb::RgbImage& b) {
  if (a.width != b.width || a.height != b.height) return a.width * a.height + 1;
  int n = 0;
  for (size_t i = 0; i < a.rgb.size(); i += 3)
    if (a.rgb[i] != b.rgb[i] || a.rgb[i + 1] != b.rgb[i + 1] || a.rgb[i + 2] != b.rgb[i + 2]) n++;
  return n;
}

using fwtest::values;

}  // namespace chromaly
