/*
 * Turns the controller's video events into a lit or dark panel and renders its last frame as RGB
 * when asked. Each event goes through video(), which sets driven_ and tells on_frame; picture()
 * reads driven_ first and gives black without it. No pixels are held here, so a picture shows the
 * controller's frame as it is at the time of the call.
 */
#include "sim/devices/lcd_panel.h"

#include "sim/core/state.h"

#include <algorithm>
#include <string>

namespace vb {

LcdPanel::LcdPanel(LcdController& lcd, Ports& ports, Scheduler& s, RunLog& log)
    : lcd_(lcd), ports_(ports), sched_(s), log_(log) {
  lcd_.on_video = [this](bool on) { video(on); };
}

// VD0-VD3, VCLK, VLINE, VM, VFRAME: PD0-PD7 function 10; VD4-VD7: PC4-PC7
// function 11.
bool LcdPanel::pins_ok() const {
  for (int pin = 0; pin < 8; pin++)
    if (ports_.function(Port::D, pin) != PinFn::Func1) return false;
  for (int pin = 4; pin < 8; pin++)
    if (ports_.function(Port::C, pin) != PinFn::Func2) return false;
  return true;
}

void LcdPanel::video(bool on) {
  // Kept because on_frame must also fire once when a lit panel goes dark; an off event on a dark
  // panel stays silent.
  bool was = driven_;
  if (on && !pins_ok()) {
    if (!warned_pins_)
      log_.warn(sched_.now(), "LCD panel: the controller scans frames but PD0-PD7 / PC4-PC7 are not set to "
                              "the LCD functions: the panel gets no signal");
    warned_pins_ = true;
    on = false;
  }
  driven_ = on;
  if (on) frames_++;
  if ((on || was) && on_frame) on_frame();
}

RgbImage LcdPanel::picture() {
  RgbImage img;
  img.width = kWidth;
  img.height = kHeight;
  img.rgb.assign((size_t)kWidth * kHeight * 3, 0);
  if (!driven_) return img;
  const LcdController::Frame& f = lcd_.last_frame();
  bool fits = f.display == LcdController::DisplayMode::Single8 && f.lines == (unsigned)kHeight &&
              f.dots_per_line == (unsigned)kWidth * 3;
  if (!fits && !warned_fit_) {
    warned_fit_ = true;
    const char* mode = f.display == LcdController::DisplayMode::Dual4     ? "4-bit dual scan"
                       : f.display == LcdController::DisplayMode::Single4 ? "4-bit single scan"
                                                                           : "8-bit single scan";
    log_.warn(sched_.now(), std::string("LCD panel: driven with ") + mode + ", " + std::to_string(f.lines) +
                                " lines of " + std::to_string(f.dots_per_line) +
                                " dots; the panel takes 8-bit single scan, 240 lines of 960 dots");
  }
  // A 4-bit interface puts other data on the panel's lines: nothing
  // sensible shows.
  if (f.display != LcdController::DisplayMode::Single8) return img;
  // A smaller frame fills the top left: 640 dots a line light 213 whole columns and the red of the
  // next.
  unsigned lines = std::min<unsigned>(f.lines, kHeight), dots = std::min<unsigned>(f.dots_per_line, kWidth * 3);
  for (unsigned y = 0; y < lines; y++) {
    // Lines are spaced by the frame's own length, not the panel's, so a cropped frame stays
    // aligned.
    const uint8_t* src = f.dots.data() + (size_t)y * f.dots_per_line;
    uint8_t* dst = img.at(0, (int)y);
    // Level 15 becomes 255, 8 becomes 136 and 0 stays 0.
    for (unsigned d = 0; d < dots; d++) dst[d] = (uint8_t)(src[d] * 17);
  }
  return img;
}

void LcdPanel::state(Archive& a) {
  a.io(driven_);
  a.io(frames_);
  a.io(warned_pins_);
  a.io(warned_fit_);
}

}  // namespace vb
