// PNG files of what the LCD panel shows (libpng): 8-bit RGB, no
// interlace.  Both throw std::runtime_error naming the file on failure.
#pragma once

#include <string>

#include "sim/devices/lcd_panel.h"

namespace vb {

void write_png(const std::string& path, const RgbImage& img);
// Reads an 8-bit RGB or RGBA PNG (alpha dropped), or any PNG libpng can
// turn into one (palette, grey, 16-bit).
RgbImage read_png(const std::string& path);

}  // namespace vb
