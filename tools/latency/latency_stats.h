// The latency tool's arithmetic: which arrival belongs to which sent picture,
// and the figures of the delays.
//
// Sent pictures are numbered in the order the phone sent them; the clip
// carries its own picture index (0 .. pictures - 1), so when the clip is
// played several times a picture's number is loop x pictures + index. The
// camera reports, per sample, its arrival time and the index it shows (-1
// for none); a picture counts when it is first seen, later samples showing
// it again are repeats. A sample showing a picture not sent yet shows one
// left from an earlier stream, and is left out.
//
// Pure C++ (no windows.h).
#pragma once

#include <cstdint>
#include <vector>

struct CameraArrival {
  int64_t us;  // arrival, microseconds on the shared clock
  int index;   // picture index shown, -1 for none
};

struct LatencyFigures {
  int sent = 0;          // pictures sent after the warm-up
  int shown = 0;         // of those, how many the camera showed
  int samples = 0;       // camera samples that showed a picture of the clip
  double medianMs = 0;
  double p95Ms = 0;
  double maxMs = 0;
  double meanMs = 0;
};

// Delays (ms) of the pictures shown, by picture number, -1 for a picture
// never shown; `sentUs[n]` is picture n's sending time.
std::vector<double> PictureDelays(const std::vector<int64_t>& sentUs, int clipPictures,
                                  const std::vector<CameraArrival>& arrivals, int* samplesShowingPictures);

// The figures over pictures `warmup` and later.
LatencyFigures Summarize(const std::vector<double>& delays, int warmup, int samplesShowingPictures);
