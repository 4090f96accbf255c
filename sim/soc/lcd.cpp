/*
 * Scans out LCD frames as timed events, copies each frame's bytes from memory when its scan ends,
 * and turns them into dot levels on request. An ENVID write or a clock gate change leads to
 * update_running(), which starts or stops the scan; from then on frame_end() takes a snapshot and
 * arms the next frame itself. Frame times are kept as MCLK cycle counts, so a change of MCLK only
 * needs the event armed again. The snapshot holds the registers along with the bytes, so
 * last_frame() can decode it after software has changed the settings.
 */
#include "sim/soc/lcd.h"

#include "sim/core/state.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/soc/clkpow.h"

namespace vb {

namespace {
enum {
  LCDCON1 = 0x00, LCDCON2 = 0x04, LCDSADDR1 = 0x08, LCDSADDR2 = 0x0c, LCDSADDR3 = 0x10,
  REDLUT = 0x14, GREENLUT = 0x18, BLUELUT = 0x1c,
  DP1_2 = 0x20, DP4_7 = 0x24, DP3_5 = 0x28, DP2_3 = 0x2c, DP5_7 = 0x30, DP3_4 = 0x34, DP4_5 = 0x38, DP6_7 = 0x3c,
  LCDCON3 = 0x40, DITHMODE = 0x44
};
namespace con1 {
constexpr Field envid{0, 1}, invvd{1, 1}, invframe{2, 1}, invline{3, 1}, invclk{4, 1}, dismode{5, 2}, mmode{7, 1},
    wdly{8, 2}, wlh{10, 2}, clkval{12, 10}, linecnt{22, 10};
}
namespace con2 {
constexpr Field lineval{0, 10}, hozval{10, 11}, lineblank{21, 11};
}
namespace saddr1 {
constexpr Field lcdbaseu{0, 21}, lcdbank{21, 6}, modesel{27, 2};
}
namespace saddr2 {
constexpr Field lcdbasel{0, 21}, mval{21, 8}, bswp{29, 1};
}
namespace saddr3 {
constexpr Field pagewidth{0, 9}, offsize{9, 11};
}

unsigned bits_per_pixel(LcdController::ColourMode m) {
  static const unsigned b[4] = {1, 2, 4, 8};
  return b[(int)m];
}

std::string hex(uint32_t v) {
  char b[16];
  snprintf(b, sizeof b, "0x%08x", v);
  return b;
}
}  // namespace

LcdController::LcdController(Scheduler& s, RunLog& log, ClockPower& clkpow)
    : RegisterBlock("LCD controller", s, log), clkpow_(clkpow), ev_(s, "LCD frame end", [this] { frame_end(); }) {
  define({
      // LINECNT (bits 31-22) is read-only and counts the lines of the frame
      // being scanned down from LINEVAL: computed from time (impure).
      Reg("rLCDCON1", LCDCON1, 32, Access::RW, 0x00000000)
          .fields({{"envid", con1::envid}, {"invvd", con1::invvd}, {"invframe", con1::invframe}, {"invline", con1::invline}, {"invclk", con1::invclk}, {"dismode", con1::dismode}, {"mmode", con1::mmode}, {"wdly", con1::wdly}, {"wlh", con1::wlh}, {"clkval", con1::clkval}, {"linecnt", con1::linecnt}})
          .reads([this] {
            // Writes drop LINECNT before storing, so it reads as 0 while nothing is scanned.
            uint32_t v = get(LCDCON1);
            if (!running_) return v;
            uint64_t lc = line_cycles(), now_c = clock().cycles;
            uint64_t line = now_c > frame_start_ && lc ? (now_c - frame_start_) / lc : 0;
            uint32_t lineval = con2::lineval(get(LCDCON2));
            // With LINEVAL 239, ten whole lines into the frame read as 229. The clamp keeps the
            // count from wrapping below 0 when the settings shrink in mid-frame.
            return con1::linecnt.put(v, line >= lineval ? 0 : (uint32_t)(lineval - line));
          })
          .writes([this](uint32_t v) { con1_written(v & ~con1::linecnt.mask()); }),
      Reg("rLCDCON2", LCDCON2, 32, Access::RW, 0x00000000)
          .fields({{"lineval", con2::lineval}, {"hozval", con2::hozval}, {"lineblank", con2::lineblank}}),
      Reg("rLCDSADDR1", LCDSADDR1, 32, Access::RW, 0x00000000)
          .fields({{"lcdbaseu", saddr1::lcdbaseu}, {"lcdbank", saddr1::lcdbank}, {"modesel", saddr1::modesel}})
          .writes([this](uint32_t v) { val(LCDSADDR1) = v & 0x1fffffff; }),
      Reg("rLCDSADDR2", LCDSADDR2, 32, Access::RW, 0x00000000)
          .fields({{"lcdbasel", saddr2::lcdbasel}, {"mval", saddr2::mval}, {"bswp", saddr2::bswp}})
          .writes([this](uint32_t v) { val(LCDSADDR2) = v & 0x3fffffff; }),
      Reg("rLCDSADDR3", LCDSADDR3, 32, Access::RW, 0x00000000)
          .fields({{"pagewidth", saddr3::pagewidth}, {"offsize", saddr3::offsize}})
          .writes([this](uint32_t v) { val(LCDSADDR3) = v & 0xfffff; }),
      Reg("rREDLUT", REDLUT, 32, Access::RW, 0x0),
      Reg("rGREENLUT", GREENLUT, 32, Access::RW, 0x0),
      Reg("rBLUELUT", BLUELUT, 32, Access::RW, 0x0).writes([this](uint32_t v) { val(BLUELUT) = v & 0xffff; }),
      Reg("rDP1_2", DP1_2, 32, Access::RW, 0xa5a5),
      Reg("rDP4_7", DP4_7, 32, Access::RW, 0xba5da65),
      Reg("rDP3_5", DP3_5, 32, Access::RW, 0xa5a5f),
      Reg("rDP2_3", DP2_3, 32, Access::RW, 0xd6b),
      Reg("rDP5_7", DP5_7, 32, Access::RW, 0xeb7b5ed),
      Reg("rDP3_4", DP3_4, 32, Access::RW, 0x7dbe),
      Reg("rDP4_5", DP4_5, 32, Access::RW, 0x7ebdf),
      Reg("rDP6_7", DP6_7, 32, Access::RW, 0x7fdfbfe),
      Reg("rLCDCON3", LCDCON3, 32, Access::RW, 0x0).writes([this](uint32_t v) { val(LCDCON3) = v & 0x1; }),
      Reg("rDITHMODE", DITHMODE, 32, Access::RW, 0x00000).writes([this](uint32_t v) { val(DITHMODE) = v & 0x7ffff; }),
  });
  // A new MCLK moves the end of the frame in board time, not in cycles.
  clock().on_change([this](uint64_t, uint64_t) {
    if (running_) arm();
  });
  clkpow_.on_gate_change([this] { update_running(); });
}

// HOZVAL 79, CLKVAL 5, WLH 0, WDLY 0 and LINEBLANK 10 give 80 x 2 x 5 + 4 + 4 + 80 = 888 cycles.
// CLKVAL 0 counts as 1, or the dots would take no time at all.
uint64_t LcdController::line_cycles() const {
  uint32_t c1 = get(LCDCON1), c2 = get(LCDCON2);
  uint64_t clkval = std::max<uint32_t>(con1::clkval(c1), 1);
  return (con2::hozval(c2) + 1) * 2 * clkval + 4 * (con1::wlh(c1) + 1) + 4 * (con1::wdly(c1) + 1) +
         8ull * con2::lineblank(c2);
}

LcdController::LineTiming LcdController::line_timing() const {
  uint32_t c1 = get(LCDCON1), c2 = get(LCDCON2);
  uint64_t clkval = std::max<uint32_t>(con1::clkval(c1), 1);
  // line also covers the delay and the blank, so it is more than dots plus vline_high: 888 against
  // 800 + 4 for the settings worked out in line_cycles().
  LineTiming t;
  t.line = line_cycles();
  t.dots = (con2::hozval(c2) + 1) * 2 * clkval;
  t.vline_high = 4 * (con1::wlh(c1) + 1);
  t.lines = con2::lineval(c2) + 1;
  return t;
}

uint64_t LcdController::frame_cycles() const { return line_cycles() * (con2::lineval(get(LCDCON2)) + 1); }

// Dual scan drives both halves at once, so LINEVAL 119 gives 240 lines here while frame_cycles()
// still counts 120. The registers are passed in so that fetch() and decode() can use those of the
// snapshot.
unsigned LcdController::out_lines(uint32_t c1, uint32_t c2) const {
  unsigned n = con2::lineval(c2) + 1;
  return (DisplayMode)con1::dismode(c1) == DisplayMode::Dual4 ? 2 * n : n;
}

// The value is stored before update_running(), which reads it back. A write that leaves ENVID on
// does not restart the scan: the frame in progress keeps its end, and new timing counts from the
// next frame.
void LcdController::con1_written(uint32_t v) {
  uint32_t old = get(LCDCON1);
  val(LCDCON1) = v;
  if (con1::envid(v) && !con1::envid(old)) {
    if (con1::clkval(v) < 2)
      warn_once("clkval", "CLKVAL " + std::to_string(con1::clkval(v)) + " with ENVID on: the manual asks for 2 or more");
    if ((DisplayMode)con1::dismode(v) == DisplayMode::Reserved)
      warn_once("dismode", "ENVID on with DISMODE 11 (reserved): no video is output");
  }
  update_running();
}

void LcdController::update_running() {
  uint32_t c1 = get(LCDCON1);
  bool run = con1::envid(c1) && clkpow_.gate_on(ClockPower::kLcd) &&
             (DisplayMode)con1::dismode(c1) != DisplayMode::Reserved;
  // Without this return, any rLCDCON1 write during a scan would start the frame over.
  if (run == running_) return;
  running_ = run;
  if (run) {
    start_frame();
    return;
  }
  // The unfinished frame is dropped; the last complete one stays available in last_frame().
  ev_.cancel();
  if (on_video) on_video(false);
}

void LcdController::start_frame() {
  frame_start_ = clock().cycles;
  frame_due_ = frame_start_ + frame_cycles();
  arm();
}

// Turns the due cycle into board time at the present MCLK. A frame already due is armed for now,
// since the unsigned difference would wrap to a huge delay.
void LcdController::arm() {
  uint64_t now_c = clock().cycles;
  ev_.arm(frame_due_ <= now_c ? now() : now() + clock().cycles_to_ps(frame_due_ - now_c));
}

void LcdController::frame_end() {
  // Early when the clock was held (a PLL lock) after the event was armed.
  if (clock().cycles < frame_due_) {
    arm();
    return;
  }
  frames_++;
  snap_.number = frames_;
  snap_.time = now();
  fetch(snap_);
  // Decoding waits for last_frame(), so a frame nobody looks at costs only the copy.
  decoded_ = false;
  // The next frame follows at once, with the settings of this moment.
  frame_start_ = frame_due_;
  // Counting from the old due cycle and not from the present one keeps a late event from shifting
  // later frames: a frame due at 1000 but handled at 1010 is followed, at 500 cycles a frame, by
  // one due at 1500.
  frame_due_ = frame_start_ + frame_cycles();
  arm();
  // Called last, so the callback finds the new snapshot in place and the next frame armed.
  if (on_video) on_video(true);
}

// The bytes of every line of the frame, as the DMA fetched them.
void LcdController::fetch(Snapshot& s) {
  s.con1 = get(LCDCON1);
  s.con2 = get(LCDCON2);
  s.saddr1 = get(LCDSADDR1);
  s.saddr2 = get(LCDSADDR2);
  s.saddr3 = get(LCDSADDR3);
  s.red = get(REDLUT);
  s.green = get(GREENLUT);
  s.blue = get(BLUELUT);
  // PAGEWIDTH counts half-words: 160 gives 320 bytes a line.
  s.line_bytes = saddr3::pagewidth(s.saddr3) * 2;
  unsigned lines = out_lines(s.con1, s.con2), half = con2::lineval(s.con2) + 1;
  // Zero filling matters for the parts with no memory behind them, which the copy below leaves
  // untouched.
  s.bytes.assign((size_t)lines * s.line_bytes, 0);
  uint32_t bank = saddr1::lcdbank(s.saddr1) << 22;
  // With PAGEWIDTH 160 and OFFSIZE 40, lines start 400 bytes apart, of which 320 are shown.
  uint32_t stride = (saddr3::pagewidth(s.saddr3) + saddr3::offsize(s.saddr3)) * 2;
  for (unsigned l = 0; l < lines; l++) {
    // lines exceeds half only in dual scan, so single scan never uses LCDBASEL.
    bool lower = l >= half && lines > half;
    uint32_t base = (lower ? saddr2::lcdbasel(s.saddr2) : saddr1::lcdbaseu(s.saddr1)) * 2;
    uint32_t off = base + (lower ? l - half : l) * stride;
    uint8_t* dst = s.bytes.data() + (size_t)l * s.line_bytes;
    // The address counter wraps inside the 4 MB block.
    for (uint32_t done = 0; done < s.line_bytes;) {
      uint32_t in_bank = (off + done) & 0x3fffff;
      // A run that crosses the end of the block is copied in two pieces: 64 bytes from 0x3ffff0
      // are 16 bytes there and 48 from offset 0 of the same bank.
      uint32_t n = std::min<uint32_t>(s.line_bytes - done, 0x400000 - in_bank);
      const uint8_t* src = memory_ ? memory_(bank | in_bank, n) : nullptr;
      if (src) memcpy(dst + done, src, n);
      else
        warn_once("nomem", "frame data at " + hex(bank | in_bank) + " (" + std::to_string(n) +
                               " bytes) is not in memory: it shows as 0");
      done += n;
    }
  }
}

// The dots of each line from the fetched bytes.
void LcdController::decode(const Snapshot& s, Frame& f) {
  f.display = (DisplayMode)con1::dismode(s.con1);
  f.colour = (ColourMode)saddr1::modesel(s.saddr1);
  f.number = s.number;
  f.time = s.time;
  f.lines = out_lines(s.con1, s.con2);
  unsigned bus = f.display == DisplayMode::Single8 ? 8 : 4;
  f.dots_per_line = (con2::hozval(s.con2) + 1) * bus;
  f.dots.assign((size_t)f.lines * f.dots_per_line, 0);

  unsigned bpp = bits_per_pixel(f.colour), per_pixel = f.colour == ColourMode::Colour ? 3 : 1;
  // Rounded up, because the dots need not divide by three: 320 colour dots take 107 pixels, the
  // last of which shows only red and green.
  unsigned pixels = (f.dots_per_line + per_pixel - 1) / per_pixel;
  unsigned need = (pixels * bpp + 7) / 8;
  if (need != s.line_bytes)
    warn_once("pagewidth", "a line of " + std::to_string(f.dots_per_line) + " dots (HOZVAL " +
                               std::to_string(con2::hozval(s.con2)) + ") takes " + std::to_string(need) +
                               " bytes, PAGEWIDTH gives " + std::to_string(s.line_bytes) +
                               (need > s.line_bytes ? ": the rest of the line shows dark" : ""));
  // Byte lanes of a word in the order they are shown.
  bool swap = saddr2::bswp(s.saddr2);
  // Either setting alone reverses the bytes of a word; both together cancel out. order_ is read
  // here and is not part of the snapshot, so a switch also affects a frame that is fetched but not
  // yet decoded.
  bool reversed = (order_ == PixelOrder::WordMsbFirst) != swap;
  auto level = [](uint32_t lut, unsigned i) { return (uint8_t)((lut >> (4 * i)) & 0xf); };

  for (unsigned l = 0; l < f.lines; l++) {
    const uint8_t* line = s.bytes.data() + (size_t)l * s.line_bytes;
    uint8_t* out = f.dots.data() + (size_t)l * f.dots_per_line;
    for (unsigned p = 0; p < pixels; p++) {
      unsigned bit = p * bpp, byte = bit / 8;
      // Dots past the fetched bytes keep the 0 they were assigned above.
      if (byte >= s.line_bytes) break;
      // Mirrors the byte within its word: 0 becomes 3, and 5 becomes 6.
      unsigned at = reversed ? (byte & ~3u) + 3 - (byte & 3) : byte;
      // An odd PAGEWIDTH leaves half a word at the end of the line, where the mirrored place can
      // lie outside it: with 6 bytes, byte 4 maps to 7 and reads as 0.
      uint8_t b = at < s.line_bytes ? line[at] : 0;
      // High bits come first: at 2 bits a pixel, pixel 1 has bit 2 and shift 4, which takes bits
      // 5-4. Each depth divides 8, so no pixel spans two bytes.
      unsigned v = (b >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
      unsigned d = p * per_pixel;
      switch (f.colour) {
        case ColourMode::Colour: {
          // Code 0xb6 splits into red 5, green 5 and blue 2, which pick bits 23-20 of the red and
          // green tables and bits 11-8 of the blue one.
          uint8_t rgb[3] = {level(s.red, v >> 5), level(s.green, (v >> 2) & 7), level(s.blue, v & 3)};
          for (unsigned k = 0; k < 3 && d + k < f.dots_per_line; k++) out[d + k] = rgb[k];
          break;
        }
        case ColourMode::Grey16: out[d] = (uint8_t)v; break;
        case ColourMode::Grey4: out[d] = level(s.blue, v); break;
        case ColourMode::Mono: out[d] = v ? 15 : 0; break;
      }
    }
  }
}

// Decodes at most once per snapshot. The reference is to frame_ itself, so its contents change
// when a later frame is decoded or the controller is reset.
const LcdController::Frame& LcdController::last_frame() {
  if (!decoded_) {
    decode(snap_, frame_);
    decoded_ = true;
  }
  return frame_;
}

void LcdController::reset() {
  RegisterBlock::reset();
  bool was = running_;
  running_ = false;
  ev_.cancel();
  frames_ = 0;
  snap_ = Snapshot();
  frame_ = Frame();
  // Decoding the empty snapshot would give two lines of four dots and a PAGEWIDTH warning; marking
  // it done makes last_frame() return the empty frame, number 0.
  decoded_ = true;
  // Reported only if a scan was running, and after the state is cleared, so the callback sees
  // video off and no frames.
  if (was && on_video) on_video(false);
}

// Both the snapshot and the decoded frame are kept, along with decoded_, so a frame not yet looked
// at can still be decoded after a load.
void LcdController::state(Archive& a) {
  RegisterBlock::state(a);
  a.io_enum(order_, 2);
  a.io(running_);
  a.io(frame_start_);
  a.io(frame_due_);
  a.io(frames_);
  a.io(snap_.con1);
  a.io(snap_.con2);
  a.io(snap_.saddr1);
  a.io(snap_.saddr2);
  a.io(snap_.saddr3);
  a.io(snap_.red);
  a.io(snap_.green);
  a.io(snap_.blue);
  a.io(snap_.bytes, 16u << 20);
  a.io(snap_.line_bytes);
  a.io(snap_.number);
  a.io(snap_.time);
  a.io_enum(frame_.display, 4);
  a.io_enum(frame_.colour, 4);
  a.io(frame_.lines);
  a.io(frame_.dots_per_line);
  // 16u << 20 is exactly the largest frame the fields allow: 2048 lines of 8192 dots in 4-bit dual
  // scan.
  a.io(frame_.dots, 16u << 20);
  a.io(frame_.number);
  a.io(frame_.time);
  // The product is taken in 64 bits so that large loaded sizes cannot wrap and pass the check.
  a.expect((uint64_t)frame_.lines * frame_.dots_per_line <= frame_.dots.size() || frame_.dots.empty(),
           "an LCD frame larger than its dots");
  a.io(decoded_);
  a.io(ev_);
}

}  // namespace vb
