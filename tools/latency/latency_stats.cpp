#include "tools/latency/latency_stats.h"

#include <algorithm>

std::vector<double> PictureDelays(const std::vector<int64_t>& sentUs, int clipPictures,
                                  const std::vector<CameraArrival>& arrivals, int* samplesShowingPictures) {
  std::vector<double> delays(sentUs.size(), -1.0);
  int samples = 0;
  int loop = 0, last = -1;
  for (const CameraArrival& a : arrivals) {
    if (a.index < 0 || a.index >= clipPictures) continue;
    // The index falls back by more than half the clip: the next loop began.
    const int at = last >= 0 && a.index + clipPictures / 2 < last ? loop + 1 : loop;
    const size_t n = static_cast<size_t>(at) * clipPictures + a.index;
    if (n >= sentUs.size()) continue;
    // Shown before it was sent: a picture left from an earlier stream (the
    // camera shows the last frame until a new one comes), not this one.
    if (a.us < sentUs[n]) continue;
    loop = at;
    last = a.index;
    ++samples;
    if (delays[n] < 0) delays[n] = (a.us - sentUs[n]) / 1000.0;
  }
  if (samplesShowingPictures) *samplesShowingPictures = samples;
  return delays;
}

LatencyFigures Summarize(const std::vector<double>& delays, int warmup, int samplesShowingPictures) {
  LatencyFigures f;
  f.samples = samplesShowingPictures;
  std::vector<double> shown;
  for (size_t n = static_cast<size_t>(std::max(warmup, 0)); n < delays.size(); ++n) {
    ++f.sent;
    if (delays[n] >= 0) shown.push_back(delays[n]);
  }
  f.shown = static_cast<int>(shown.size());
  if (shown.empty()) return f;
  std::sort(shown.begin(), shown.end());
  // Nearest rank.
  const auto rank = [&](double p) {
    size_t k = static_cast<size_t>(p * shown.size() + 0.999999);
    return shown[std::min(shown.size(), std::max<size_t>(k, 1)) - 1];
  };
  f.medianMs = rank(0.5);
  f.p95Ms = rank(0.95);
  f.maxMs = shown.back();
  double sum = 0;
  for (double d : shown) sum += d;
  f.meanMs = sum / shown.size();
  return f;
}
