/*
 * Models the DAC as a recorder of the IIS stream. A start checks pin functions, clock ratio and
 * sample rate, and opens a run only if they pass; words then pair up into stereo frames until a
 * stop or another start closes the run. Words arriving with no run open are dropped. Format
 * mismatches that still give sound are warned about and, where they alter the data, imitated in
 * the samples.
 */
#include "sim/devices/cs4334.h"

#include "sim/core/state.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vb {

Cs4334::Cs4334(Ports& ports, Scheduler& s, RunLog& log, std::vector<Pin> wiring)
    : ports_(ports), sched_(s), log_(log), wiring_(std::move(wiring)) {}

void Cs4334::warn_once(const std::string& key, const std::string& msg) {
  // The key decides what counts as a repeat, so a message with different numbers under the same
  // key stays silent.
  if (std::find(warned_.begin(), warned_.end(), key) != warned_.end()) return;
  warned_.push_back(key);
  log_.warn(sched_.now(), "CS4334: " + msg);
}

bool Cs4334::pins_carry_iis(std::string& missing) const {
  static const char* port_names = "ABCDEFG";
  for (const Pin& p : wiring_) {
    if (ports_.function(p.pin.port, p.pin.pin) == p.fn) continue;
    missing = std::string("P") + port_names[(int)p.pin.port] + std::to_string(p.pin.pin) + " (" + p.signal + ")";
    return false;
  }
  return true;
}

void Cs4334::iis_start(const Format& f, Ps t) {
  // A start without a stop before it still ends the previous run here.
  close(t);
  f_ = f;
  std::string missing;
  if (!pins_carry_iis(missing)) {
    warn_once("pins" + missing, missing + " is not in its IIS function: the DAC hears nothing");
    return;
  }
  double ratio = f.codeclk_hz / f.fs_hz;
  // Up to 50 kHz the ratio must be 256, 384 or 512, above that 128 or 192: 11289600 Hz at 44100 Hz
  // is 256 and passes.
  bool base = f.fs_hz <= 50000, ok = false;
  for (double r : base ? std::vector<double>{256, 384, 512} : std::vector<double>{128, 192})
    if (std::fabs(ratio - r) < 0.01) ok = true;
  if (!ok || f.fs_hz < 2000 || f.fs_hz > 100000) {
    char b[160];
    snprintf(b, sizeof b, "MCLK %.0f Hz is %.2f times the sample rate %.1f Hz: the DAC does not lock and plays nothing",
             f.codeclk_hz, ratio, f.fs_hz);
    warn_once("ratio", b);
    return;
  }
  if (f.msb_justified)
    warn_once("msb", "MSB-justified data: the DAC reads I2S, one bit clock late (each sample shifted left by one bit)");
  if (f.left_high) warn_once("lrck", "LRCK high for the left channel: the DAC plays the channels swapped");
  if (f.bits == 8) warn_once("bits8", "8 bits per channel: the DAC plays them as the top byte of each sample");
  if (f.sclk_fs / 2 < f.bits)
    warn_once("sclk", "a bit clock of " + std::to_string(f.sclk_fs) + " fs carries only " +
                          std::to_string(f.sclk_fs / 2) + " bits of each sample");
  open_ = true;
  have_left_ = false;
  // The run begins empty, and frames() marks where its samples will start in the recording.
  runs_.push_back({t, t, f.fs_hz, frames(), 0});
}

void Cs4334::iis_word(uint16_t w, bool lrck_high) {
  if (!open_) return;
  // An 8-bit sample moves to the top byte: 0x12 becomes 0x1200.
  uint32_t v = f_.bits == 8 ? (uint32_t)(w & 0xff) << 8 : w;
  int carried = std::min(16, f_.sclk_fs / 2);
  // Bits the clock has no room for read as zero: at 16 fs, 8 bits are carried and the mask is
  // 0xff00.
  v &= 0xffffu << (16 - carried) & 0xffff;
  if (f_.msb_justified) v = (v << 1) & 0xffff;
  int16_t s = (int16_t)(uint16_t)v;
  // The low half of LRCK is taken as left whatever left_high says, which is what swaps the
  // channels.
  if (!lrck_high) {
    left_ = s;
    have_left_ = true;
    return;
  }
  // A right word with no left before it is paired with silence.
  int16_t l = have_left_ ? left_ : 0;
  have_left_ = false;
  if (frames() >= kMaxFrames) {
    if (!full_) {
      full_ = true;
      log_.warn(sched_.now(), "CS4334: recording full (" + std::to_string(kMaxFrames) +
                                  " frames); later ones are not kept");
    }
    return;
  }
  samples_.push_back(l);
  samples_.push_back(s);
  runs_.back().frames++;
}

void Cs4334::iis_stop(Ps t) { close(t); }

void Cs4334::close(Ps t) {
  if (!open_) return;
  open_ = false;
  runs_.back().end = t;
  // A run that recorded no frame is removed, so an idle start and stop leave no trace.
  if (runs_.back().frames == 0) runs_.pop_back();
}

void Cs4334::state(Archive& a) {
  a.io(f_.fs_hz);
  a.io(f_.codeclk_hz);
  a.io(f_.sclk_fs);
  a.io(f_.bits);
  a.io(f_.msb_justified);
  a.io(f_.left_high);
  a.io(open_);
  a.io(have_left_);
  a.io(left_);
  a.io(warned_, 100000);
  // The samples played so far are a record, not state: a run still open
  // goes on from the restore with what it plays from then on.
  Run open{};
  // These fields are written even with no run open, which keeps the layout fixed; when loading,
  // the values read replace this copy.
  if (open_ && !runs_.empty()) open = runs_.back();
  a.io(open.start);
  a.io(open.end);
  a.io(open.fs_hz);
  if (a.loading()) {
    runs_.clear();
    samples_.clear();
    full_ = false;
    // The samples were just cleared, so the reopened run starts at frame 0 with none recorded.
    if (open_) runs_.push_back({open.start, open.end, open.fs_hz, 0, 0});
  }
}

}  // namespace vb
