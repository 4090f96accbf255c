// What the board played, as sound files.
//  - The buzzer: the pins' waveform rebuilt from the buzzer's tone and
//    level logs (square waves of each tone's frequency and duty, held
//    levels between tones), mixed, with the steady part filtered out (a
//    held level is silence, a step is a click), written as a mono 16-bit
//    PCM WAV file.
//  - The DAC: the frames it played, as a stereo 16-bit PCM WAV file at its
//    sample rate.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/devices/buzzer.h"
#include "sim/devices/cs4334.h"

namespace vb {

constexpr uint32_t kWavRate = 22050;

// Samples from board time 0 to `end` (end * rate / 1 s of them).
std::vector<int16_t> render_buzzer(const std::vector<Tone>& tones, const std::vector<PinLevel>& levels, Ps end,
                                   uint32_t rate = kWavRate);

// Writes the same samples as a WAV file.  Throws std::runtime_error with
// the reason when the file cannot be written.
void write_buzzer_wav(const std::string& path, const std::vector<Tone>& tones,
                      const std::vector<PinLevel>& levels, Ps end, uint32_t rate = kWavRate);

// The DAC's playback as one stream: its runs in board-time order, each
// pause between two runs as silence (a pause longer than kMaxDacPause is
// shortened to it), at the sample rate of the longest run rounded to whole
// Hz (the player's 44140.625 Hz is written as 44141).  A run at another
// rate is kept sample for sample (it then sounds at another pitch) and
// named in `notes`.
constexpr Ps kMaxDacPause = kPsPerSec;
struct DacAudio {
  uint32_t rate = 0;              // 0: the DAC played nothing
  std::vector<int16_t> samples;   // interleaved left, right
  std::vector<std::string> notes;
};
DacAudio render_dac(const Cs4334& dac);

// A 16-bit PCM WAV file of interleaved samples.  Throws std::runtime_error
// with the reason when the file cannot be written.
void write_pcm_wav(const std::string& path, uint32_t rate, int channels, const std::vector<int16_t>& samples);

}  // namespace vb
