// What the buzzer played, as sound: the pins' waveform rebuilt from the
// buzzer's tone and level logs (square waves of each tone's frequency and
// duty, held levels between tones), mixed, with the steady part filtered
// out (a held level is silence, a step is a click), and written as a mono
// 16-bit PCM WAV file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/devices/buzzer.h"

namespace vb {

constexpr uint32_t kWavRate = 22050;

// Samples from board time 0 to `end` (end * rate / 1 s of them).
std::vector<int16_t> render_buzzer(const std::vector<Tone>& tones, const std::vector<PinLevel>& levels, Ps end,
                                   uint32_t rate = kWavRate);

// Writes the same samples as a WAV file.  Throws std::runtime_error with
// the reason when the file cannot be written.
void write_buzzer_wav(const std::string& path, const std::vector<Tone>& tones,
                      const std::vector<PinLevel>& levels, Ps end, uint32_t rate = kWavRate);

}  // namespace vb
