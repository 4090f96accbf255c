// The board's 320 x 240 colour STN panel on the LCD controller's 8-bit
// single-scan interface: VD0-VD3, VCLK, VLINE, VM and VFRAME on PD0-PD7,
// VD4-VD7 on PC7-PC4.  Each line of the panel is 960 sub-pixel dots, red,
// green and blue of column 0, then of column 1, and so on; each dot shows
// the 4-bit level the controller sends (level 15 full on, 0 dark).
//
// The panel shows a frame only while it is driven: the controller's video
// on (ENVID) and the LCD functions selected on all twelve pins.  Undriven,
// the glass is dark (black).  A frame whose timing does not fit the panel
// (another interface than 8-bit single scan, or other than 240 lines of
// 960 dots) is reported once; what fits is shown, the rest stays dark.
// What PC8 (an output the LCD set-up drives low) does on the board is not
// known: the panel does not watch it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "sim/core/clock.h"
#include "sim/soc/lcd.h"
#include "sim/soc/ports.h"

namespace vb {

// An RGB picture, 8 bits a channel, rows top to bottom.
struct RgbImage {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;   // width x height x 3
  uint8_t* at(int x, int y) { return &rgb[((size_t)y * width + x) * 3]; }
  const uint8_t* at(int x, int y) const { return &rgb[((size_t)y * width + x) * 3]; }
};

class LcdPanel {
 public:
  static constexpr int kWidth = 320, kHeight = 240;

  LcdPanel(LcdController& lcd, Ports& ports, Scheduler& s, RunLog& log);

  // What the glass shows now (black while undriven).
  RgbImage picture();
  // A frame is on the glass.
  bool driven() const { return driven_; }
  // Frames the panel has received.
  uint64_t frames() const { return frames_; }
  // Told after every frame received and when the glass goes dark.
  std::function<void()> on_frame;

  // Its state for a snapshot (sim/core/state.h).
  void state(Archive& a);

 private:
  void video(bool on);
  bool pins_ok() const;
  LcdController& lcd_;
  Ports& ports_;
  Scheduler& sched_;
  RunLog& log_;
  bool driven_ = false;
  uint64_t frames_ = 0;
  bool warned_pins_ = false, warned_fit_ = false;
};

}  // namespace vb
