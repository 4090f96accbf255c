// LCD controller (0x01f00000): the panel timing of rLCDCON1-3, the frame
// buffer window of rLCDSADDR1-3 read by the controller's own DMA from
// memory, the colour lookup tables and the dithering registers.
//
// While ENVID is on (and the LCD clock is gated on in rCLKCON) the
// controller scans frames one after another: a line is (HOZVAL + 1) VCLKs
// of data (VCLK = MCLK / (2 CLKVAL)) plus the VLINE pulse, its delay and
// 8 x LINEBLANK MCLKs of blanking; a frame is LINEVAL + 1 lines.  Timing
// counts MCLK cycles, as the timers do.  At the end of each frame the
// controller has fetched the frame's data from memory: the model takes
// that frame's bytes then (one copy per frame) and turns them into the
// dots the data lines carry only when someone looks at the frame.
//
// Video output, as the panel receives it: per line a row of dots, each a
// 4-bit level, in the order they leave on VD[7:0] -- (HOZVAL + 1) x 8
// dots a line on the 8-bit interface, (HOZVAL + 1) x 4 on the 4-bit ones.
// Modes by MODESEL:
//   colour (11), 8 bits a pixel: red 7-5, green 4-2, blue 1-0, each code
//     through rREDLUT / rGREENLUT / rBLUELUT to a level; three dots
//     (red, green, blue) a pixel
//   16 grey (10), 4 bits a pixel: the value is the level; one dot a pixel
//   4 grey (01), 2 bits a pixel: the level from rBLUELUT's field of the
//     value (the blue table doubles as the grey table; unconfirmed)
//   mono (00), 1 bit a pixel: 0 dark, 1 full level
// Pixels narrower than a byte are taken from the byte's high bits first.
// DISMODE 8-bit single scan and 4-bit single scan give LINEVAL + 1 lines
// from LCDBASEU on; 4-bit dual scan gives 2 x (LINEVAL + 1) lines, the
// upper half from LCDBASEU and the lower from LCDBASEL.  DISMODE 11 is
// reserved: no frame is output (reported).
//
// Addressing: each line starts (PAGEWIDTH + OFFSIZE) half-words after the
// one before; PAGEWIDTH half-words of it are shown.  The DMA address
// counter holds A[21:1] only, so the frame wraps inside the 4 MB block
// that LCDBANK selects.  A window that reaches no memory is reported and
// reads as 0.
//
// What the data sheet leaves open, as modelled here:
// - Byte order of the pixels in a word (BSWP), switchable:
//   PixelOrder::ByteAddress (default): with BSWP 0 the pixel at byte
//     address A comes before the one at A + 1, as the board's software
//     draws them; BSWP 1 swaps the bytes of each word.
//   PixelOrder::WordMsbFirst: the order of the later Samsung controllers:
//     with BSWP 0 a word's D[31:24] comes first (on this little-endian
//     bus the byte at A + 3), so groups of four 8-bit pixels show
//     mirrored; BSWP 1 gives byte-address order.
// - ENVID off stops the output at once (not at the end of the frame).
// - Dithering: rDITHMODE and rDP* are stored; the dots carry the levels the
//   lookup tables give, as the eye sees the dithered frames (the frame-rate
//   control patterns themselves are not modelled).  MMODE/MVAL (the VM
//   signal) and the signal inversions are stored and do not change the
//   picture.  rLCDCON3's SELFREF is stored; self-refresh panels are not
//   modelled.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "sim/core/regblock.h"

namespace vb {

class ClockPower;

class LcdController : public RegisterBlock {
 public:
  static constexpr uint32_t kBase = 0x01f00000;
  enum class PixelOrder { ByteAddress, WordMsbFirst };
  enum class DisplayMode { Dual4, Single4, Single8, Reserved };   // DISMODE
  enum class ColourMode { Mono, Grey4, Grey16, Colour };          // MODESEL

  LcdController(Scheduler& s, RunLog& log, ClockPower& clkpow);

  // The memory the LCD DMA reads: a host pointer to len bytes at addr, or
  // null where there is no memory.
  void set_memory(std::function<const uint8_t*(uint32_t addr, uint32_t len)> m) { memory_ = std::move(m); }
  void set_pixel_order(PixelOrder o) { order_ = o; }
  PixelOrder pixel_order() const { return order_; }

  // One frame as it left on the data lines.
  struct Frame {
    DisplayMode display = DisplayMode::Single8;
    ColourMode colour = ColourMode::Colour;
    unsigned lines = 0;            // lines of dots (both halves in dual scan)
    unsigned dots_per_line = 0;
    std::vector<uint8_t> dots;     // lines x dots_per_line levels 0-15
    uint64_t number = 0;           // 1 for the first frame after reset
    Ps time = 0;                   // board time its scan ended
  };
  // Told at the end of every frame output (true) and when the output stops
  // (false: ENVID off, the clock gated off, a reset).
  std::function<void(bool)> on_video;
  // Video on: frames are being scanned out.
  bool video_on() const { return running_; }
  // The last frame scanned out (number 0: none yet), dots computed now.
  const Frame& last_frame();
  uint64_t frames() const { return frames_; }
  // Length of one frame with the current settings, in MCLK cycles and in
  // board time at the current MCLK.
  uint64_t frame_cycles() const;
  Ps frame_ps() const { return clock().cycles_to_ps(frame_cycles()); }
  // One line's scan with the current settings, in MCLK cycles: the dots
  // shifted out, then the VLINE pulse (WLH), its delay (WDLY) and the
  // blank (LINEBLANK); `lines` VLINE pulses make a frame.
  struct LineTiming { uint64_t line = 0, dots = 0, vline_high = 0; unsigned lines = 0; };
  LineTiming line_timing() const;

  void reset() override;
  void state(Archive& a) override;

 private:
  struct Snapshot {
    uint32_t con1 = 0, con2 = 0, saddr1 = 0, saddr2 = 0, saddr3 = 0, red = 0, green = 0, blue = 0;
    std::vector<uint8_t> bytes;     // each line's shown bytes, line after line
    unsigned line_bytes = 0;
    uint64_t number = 0;
    Ps time = 0;
  };
  uint64_t line_cycles() const;
  unsigned out_lines(uint32_t con1, uint32_t con2) const;
  void con1_written(uint32_t v);
  void update_running();
  void start_frame();
  void arm();
  void frame_end();
  void fetch(Snapshot& s);
  void decode(const Snapshot& s, Frame& f);

  ClockPower& clkpow_;
  std::function<const uint8_t*(uint32_t, uint32_t)> memory_;
  PixelOrder order_ = PixelOrder::ByteAddress;
  bool running_ = false;
  uint64_t frame_start_ = 0;        // MCLK cycle the frame in progress began
  uint64_t frame_due_ = 0;          // MCLK cycle it ends
  uint64_t frames_ = 0;
  Snapshot snap_;
  Frame frame_;
  bool decoded_ = true;
  Event ev_;
};

}  // namespace vb
