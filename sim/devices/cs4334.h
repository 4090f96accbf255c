// The board's CS4334 stereo DAC on the chip's IIS pins.  It has no control
// port: it takes the IIS stream (IISDO on SDATA, IISLRCK on LRCK, IISCLK
// on SCLK) and its master clock (CODECLK on MCLK) and plays what it gets,
// which the model records.  It accepts the I2S format only (LRCK low =
// left, MSB one bit clock after each LRCK edge, two's complement) and
// locks only when MCLK is 256, 384 or 512 times the sample rate (128 or
// 192 times above 50 kHz); it hears nothing while one of its pins does not
// carry its IIS signal.  Anything else is reported and, where the data
// still reaches it, played as the device would read it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/core/clock.h"
#include "sim/devices/leds.h"
#include "sim/soc/iis.h"
#include "sim/soc/ports.h"

namespace vb {

class Cs4334 : public IisSink {
 public:
  // A pin the DAC hangs on and the port function that carries its signal.
  struct Pin { PinRef pin; PinFn fn; std::string signal; };
  // Frames kept: past ten minutes at 48 kHz the record stops growing, with
  // a warning.
  static constexpr size_t kMaxFrames = 10u * 60u * 48000u;

  Cs4334(Ports& ports, Scheduler& s, RunLog& log, std::vector<Pin> wiring);

  // A stretch of continuous playback at one sample rate: frames
  // [first, first + frames) of samples().
  struct Run { Ps start, end; double fs_hz; size_t first, frames; };
  const std::vector<Run>& runs() const { return runs_; }
  // Interleaved left, right, as played.
  const std::vector<int16_t>& samples() const { return samples_; }
  size_t frames() const { return samples_.size() / 2; }
  bool playing() const { return open_; }
  const std::vector<Pin>& wiring() const { return wiring_; }

  void iis_start(const Format& f, Ps t) override;
  void iis_word(uint16_t w, bool lrck_high) override;
  void iis_stop(Ps t) override;

  // Its state for a snapshot (sim/core/state.h).
  void state(Archive& a);

 private:
  void close(Ps t);
  bool pins_carry_iis(std::string& missing) const;
  void warn_once(const std::string& key, const std::string& msg);

  Ports& ports_;
  Scheduler& sched_;
  RunLog& log_;
  std::vector<Pin> wiring_;
  Format f_;
  bool open_ = false;       // a run is being recorded
  bool have_left_ = false;
  int16_t left_ = 0;
  bool full_ = false;
  std::vector<Run> runs_;
  std::vector<int16_t> samples_;
  std::vector<std::string> warned_;
};

}  // namespace vb
