/*
 * Turns logged buzzer activity and recorded DAC samples into 16-bit PCM audio and writes WAV
 * files. For the buzzer, segments() flattens tones and pin levels into one timeline per channel,
 * and Renderer averages these over each sample period, mixes them to mono and filters the result.
 * write_wav() pulls samples block by block through a callback, so a rendered run need not be held
 * in memory. render_dac() works apart from this and joins the DAC's runs into one stereo stream.
 */
#include "sim/host/wav.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace vb {

namespace {

using u128 = unsigned __int128;

// One stretch of a pin's waveform: a held level, or a square wave that
// starts its first period (high part first) at `a`.
struct Seg {
  Ps a, b;
  bool tone;
  bool high;
  double period_s, high_s;
};

// The result covers 0 to end in time order without gaps or overlaps. Tones take precedence over
// levels, and an earlier tone over a later one: tones at 0-10 and 5-20 become 0-10 and 10-20, the
// second starting its first period at 10.
std::vector<Seg> segments(int ch, const std::vector<Tone>& tones, const std::vector<PinLevel>& levels, Ps end) {
  std::vector<Tone> tv;
  for (const Tone& t : tones)
    if (t.channel == ch && t.end > t.start && t.hz > 0) tv.push_back(t);
  std::sort(tv.begin(), tv.end(), [](const Tone& x, const Tone& y) { return x.start < y.start; });
  std::vector<PinLevel> lv;
  for (const PinLevel& l : levels)
    if (l.channel == ch) lv.push_back(l);
  // Stable, so of several entries at the same time the last one logged decides the level.
  std::stable_sort(lv.begin(), lv.end(), [](const PinLevel& x, const PinLevel& y) { return x.t < y.t; });

  std::vector<Seg> out;
  auto held = [&](Ps from, Ps to) {
    // Levels in force between tones; before the first entry the pin is low.
    while (from < to) {
      // Finds the first change strictly after from, so each step advances. With high at 5 and low
      // at 9, held(0, 12) yields low 0-5, high 5-9 and low 9-12.
      auto it = std::upper_bound(lv.begin(), lv.end(), from, [](Ps t, const PinLevel& l) { return t < l.t; });
      bool high = it != lv.begin() && std::prev(it)->high;
      Ps next = it == lv.end() ? to : std::min(to, it->t);
      out.push_back({from, next, false, high, 0, 0});
      from = next;
    }
  };
  Ps t = 0;
  for (const Tone& tn : tv) {
    Ps a = std::max(tn.start, t), b = std::min(tn.end, end);
    if (a >= b) continue;
    held(t, a);
    double p = 1.0 / tn.hz;
    out.push_back({a, b, true, false, p, p * std::clamp(tn.duty, 0.0, 1.0)});
    t = b;
  }
  held(t, end);
  return out;
}

// High time of a square wave (high part first) from its start to u seconds.
double high_until(const Seg& s, double u) {
  // Whole periods plus the part of the current one, without stepping through them. With a period
  // of 1 ms, 0.25 ms high and u = 2.1 ms, k is 2 and the result is 0.5 + 0.1 = 0.6 ms.
  double k = std::floor(u / s.period_s);
  return k * s.high_s + std::min(u - k * s.period_s, s.high_s);
}

class Renderer {
 public:
  // The product needs 128 bits: one hour is 3.6e15 ps, and times 48000 that exceeds 64 bits. A
  // fraction of a sample at the end is dropped.
  Renderer(const std::vector<Tone>& tones, const std::vector<PinLevel>& levels, Ps end, uint32_t rate)
      : rate_(rate), total_((uint64_t)((u128)end * rate / kPsPerSec)) {
    if (rate < 8000 || rate > 192000) throw std::runtime_error("sample rate out of range: " + std::to_string(rate));
    // Every channel the logs name (the pins the board wires to the buzzer).
    int channels = 1;
    for (const Tone& t : tones) channels = std::max(channels, t.channel + 1);
    for (const PinLevel& l : levels) channels = std::max(channels, l.channel + 1);
    for (int ch = 0; ch < channels; ch++) segs_.push_back(segments(ch, tones, levels, end));
    idx_.assign(channels, 0);
    // A first-order high-pass of about 10 Hz: the transducer answers
    // changes of the drive, not a held level.
    r_ = std::exp(-2 * M_PI * 10.0 / rate);
  }
  uint64_t total() const { return total_; }
  bool done() const { return i_ >= total_; }

  // The next n samples (fewer at the end); returns how many.
  size_t next(int16_t* out, size_t n) {
    size_t k = 0;
    for (; k < n && i_ < total_; k++, i_++) {
      // Both edges are computed from the index, so rounding does not add up and neighbours share
      // an edge. At 48000 Hz sample 0 spans 0 to 20833333 ps and sample 1 ends at 41666666.
      Ps a = (Ps)((u128)i_ * kPsPerSec / rate_), b = (Ps)((u128)(i_ + 1) * kPsPerSec / rate_);
      double x = 0;
      // Maps the high fraction 0..1 to -1..1 before scaling: a pin high for a quarter of the
      // sample adds 0.45 * -0.5 = -0.225.
      for (int ch = 0; ch < (int)segs_.size(); ch++) x += kAmplitude * (2 * high_part(ch, a, b) - 1);
      // Seeding the filter with the first input makes a pin that is steady from the start silent
      // instead of a click.
      if (i_ == 0) xprev_ = x;
      double y = x - xprev_ + r_ * yprev_;
      xprev_ = x;
      yprev_ = y;
      double s = std::clamp(y, -1.0, 1.0) * 32767.0;
      out[k] = (int16_t)std::lrint(s);
    }
    return k;
  }

 private:
  static constexpr double kAmplitude = 0.45;   // per channel; two channels stay below full scale

  // Part of [a, b) during which channel ch's pin was high.
  double high_part(int ch, Ps a, Ps b) {
    auto& sv = segs_[ch];
    // The cursor skips segments that ended before this sample and never moves back, so samples
    // must be asked for in rising order. The loop below uses its own index because a segment may
    // reach into the next sample.
    size_t& j = idx_[ch];
    while (j < sv.size() && sv[j].b <= a) j++;
    double high = 0;
    for (size_t q = j; q < sv.size() && sv[q].a < b; q++) {
      const Seg& s = sv[q];
      Ps x = std::max(a, s.a), y = std::min(b, s.b);
      if (x >= y) continue;
      if (!s.tone) {
        if (s.high) high += (double)(y - x);
      } else {
        double u0 = (double)(x - s.a) / kPsPerSec, u1 = (double)(y - s.a) / kPsPerSec;
        high += (high_until(s, u1) - high_until(s, u0)) * kPsPerSec;
      }
    }
    return std::clamp(high / (double)(b - a), 0.0, 1.0);
  }

  uint32_t rate_;
  uint64_t total_;
  uint64_t i_ = 0;
  std::vector<std::vector<Seg>> segs_;
  std::vector<size_t> idx_;
  double r_, xprev_ = 0, yprev_ = 0;
};

void put16(uint8_t*& p, uint32_t v) { *p++ = v & 0xff; *p++ = (v >> 8) & 0xff; }
// Low half first, as WAV is little-endian: 48000 (0xbb80) is written as 80 bb 00 00.
void put32(uint8_t*& p, uint32_t v) { put16(p, v & 0xffff); put16(p, v >> 16); }

}  // namespace

std::vector<int16_t> render_buzzer(const std::vector<Tone>& tones, const std::vector<PinLevel>& levels, Ps end,
                                   uint32_t rate) {
  Renderer r(tones, levels, end, rate);
  std::vector<int16_t> v(r.total());
  r.next(v.data(), v.size());
  return v;
}

namespace {
// The 44-byte header of a 16-bit PCM WAV file.
void wav_header(uint8_t* h, uint32_t rate, int channels, uint64_t data) {
  uint8_t* p = h;
  memcpy(p, "RIFF", 4); p += 4;
  // The RIFF size leaves out its own 8 leading bytes, hence 36 rather than 44.
  put32(p, (uint32_t)(36 + data));
  memcpy(p, "WAVEfmt ", 8); p += 8;
  put32(p, 16);                                 // format chunk length
  put16(p, 1);                                  // PCM
  put16(p, (uint32_t)channels);
  put32(p, rate);
  put32(p, rate * 2 * (uint32_t)channels);      // bytes per second
  put16(p, 2 * (uint32_t)channels);             // bytes per sample frame
  put16(p, 16);                                 // bits per sample
  memcpy(p, "data", 4); p += 4;
  put32(p, (uint32_t)data);
}

// Writes the header and then the samples that next(buf, n) hands out.
void write_wav(const std::string& path, uint32_t rate, int channels, uint64_t total,
               const std::function<size_t(int16_t*, size_t)>& next) {
  // total counts single samples over all channels, not frames. The size goes into the header
  // before any sample is written, so next() has to deliver exactly this many.
  uint64_t data = total * 2;
  if (data + 36 > 0xffffffffull) throw std::runtime_error(path + ": the run is too long for a WAV file");
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error(path + ": " + strerror(errno));
  // errno arrives as an argument, evaluated before fclose can change it. The throw means no caller
  // continues after a failure.
  auto fail = [&](int err) {
    fclose(f);
    throw std::runtime_error(path + ": " + strerror(err ? err : EIO));
  };
  uint8_t h[44];
  wav_header(h, rate, channels, data);
  if (fwrite(h, 1, sizeof h, f) != sizeof h) fail(errno);
  std::vector<int16_t> buf(65536);
  std::vector<uint8_t> bytes(buf.size() * 2);
  for (;;) {
    size_t n = next(buf.data(), buf.size());
    if (n == 0) break;
    for (size_t i = 0; i < n; i++) {
      bytes[2 * i] = (uint16_t)buf[i] & 0xff;
      bytes[2 * i + 1] = ((uint16_t)buf[i] >> 8) & 0xff;
    }
    if (fwrite(bytes.data(), 1, 2 * n, f) != 2 * n) fail(errno);
  }
  if (fflush(f) != 0) fail(errno);
  // Closing can still report a write error. fail() is not used here because it would close the
  // file a second time.
  if (fclose(f) != 0) throw std::runtime_error(path + ": " + strerror(errno));
}
}  // namespace

void write_buzzer_wav(const std::string& path, const std::vector<Tone>& tones, const std::vector<PinLevel>& levels,
                      Ps end, uint32_t rate) {
  Renderer r(tones, levels, end, rate);
  write_wav(path, rate, 1, r.total(), [&](int16_t* b, size_t n) { return r.next(b, n); });
}

void write_pcm_wav(const std::string& path, uint32_t rate, int channels, const std::vector<int16_t>& samples) {
  size_t at = 0;
  // at is captured by reference and keeps the position between calls; at the end k is 0, which
  // stops the writer.
  write_wav(path, rate, channels, samples.size(), [&](int16_t* b, size_t n) {
    size_t k = std::min(n, samples.size() - at);
    std::copy(samples.begin() + (long)at, samples.begin() + (long)(at + k), b);
    at += k;
    return k;
  });
}

DacAudio render_dac(const Cs4334& dac) {
  DacAudio a;
  const auto& runs = dac.runs();
  if (runs.empty()) return a;
  // The run with the most frames, the first one on a tie, sets the output rate. Nothing is
  // resampled, so runs at another rate change speed and pitch and get a note.
  const Cs4334::Run* longest = &runs[0];
  for (const auto& r : runs)
    if (r.frames > longest->frames) longest = &r;
  a.rate = (uint32_t)std::lround(longest->fs_hz);
  const std::vector<int16_t>& s = dac.samples();
  for (size_t i = 0; i < runs.size(); i++) {
    const Cs4334::Run& r = runs[i];
    if (i > 0) {
      // Overlapping or touching runs get no silence. Each frame holds two samples, so a 10 ms
      // pause at 48000 Hz, if within kMaxDacPause, adds 480 frames or 960 zeros.
      Ps gap = r.start > runs[i - 1].end ? r.start - runs[i - 1].end : 0;
      gap = std::min(gap, kMaxDacPause);
      a.samples.insert(a.samples.end(), 2 * (size_t)((u128)gap * a.rate / kPsPerSec), 0);
    }
    if (std::fabs(r.fs_hz - longest->fs_hz) > 0.5) {
      char b[160];
      snprintf(b, sizeof b, "DAC audio: %zu frames played at %.1f Hz are written at %u Hz", r.frames, r.fs_hz,
               a.rate);
      a.notes.push_back(b);
    }
    a.samples.insert(a.samples.end(), s.begin() + (long)(2 * r.first), s.begin() + (long)(2 * (r.first + r.frames)));
  }
  return a;
}

}  // namespace vb
