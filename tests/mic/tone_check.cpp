/*
 * Turns interleaved little-endian integer PCM into one channel of doubles, then measures that
 * channel. ToneFrequency scans candidate frequencies with the Goertzel recurrence and keeps the
 * strongest one, and Rms gives the level; both skip leading samples.
 */
#include "tests/mic/tone_check.h"

#include <cmath>

namespace {
constexpr double kPi = 3.14159265358979323846;
}

std::vector<double> PcmChannel(const std::vector<uint8_t>& pcm, const WAVEFORMATEX& f, int channel) {
  const int bytes = f.wBitsPerSample / 8;
  if (bytes < 1 || f.nBlockAlign == 0) return {};
  const size_t frames = pcm.size() / f.nBlockAlign;
  std::vector<double> out(frames);
  for (size_t i = 0; i < frames; ++i) {
    const uint8_t* p = pcm.data() + i * f.nBlockAlign + channel * bytes;
    int64_t v = 0;
    if (bytes == 1) {
      // 8-bit PCM is unsigned with 128 as silence, so a byte of 200 becomes 72.
      v = int64_t(p[0]) - 128;
    } else {
      for (int b = 0; b < bytes; ++b) v |= int64_t(p[b]) << (8 * b);
      const int shift = 64 - 8 * bytes;
      // Shifting the assembled value to the top of 64 bits and back sign-extends it: for 16-bit,
      // 0xFFFF becomes -1.
      v = (v << shift) >> shift;
    }
    // Dividing by 2^(bits-1) scales into -1..1: a 16-bit 16384 becomes 0.5.
    out[i] = double(v) / double(int64_t(1) << (8 * bytes - 1));
  }
  return out;
}

double ToneFrequency(const std::vector<double>& x, int rate, double guess, size_t skip) {
  double best = 0, bestPower = -1;
  for (double f = guess * 0.8; f <= guess * 1.2; f += 1) {
    const double w = 2 * kPi * f / rate;
    double s1 = 0, s2 = 0;
    for (size_t i = skip; i < x.size(); ++i) {
      const double s0 = x[i] + 2 * std::cos(w) * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    // Squared magnitude at w, taken from the recurrence's last two states.
    const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
    if (power > bestPower) {
      bestPower = power;
      best = f;
    }
  }
  return best;
}

double Rms(const std::vector<double>& x, size_t skip) {
  double sum = 0;
  for (size_t i = skip; i < x.size(); ++i) sum += x[i] * x[i];
  return x.size() > skip ? std::sqrt(sum / double(x.size() - skip)) : 0;
}
