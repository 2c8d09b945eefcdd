// FrameWatch: the latency tool's view of the middle of the road. A thread of
// the tool looks at the shared frame memory (the mapping the client's
// renderer writes and every camera reads) once a millisecond and, for each
// new frame, notes when it saw the frame counter move and which picture of
// the clip the frame carries. Together with the phone's sending times and
// the camera application's arrival times this splits each picture's delay
// into the client's part (phone link, packet queue, decoder, renderer) and
// the camera's part (reading, scaling, conversion, delivery in the
// application's graph).
//
// It reads the header without the mutex to see the counter move, then takes
// the mutex only to read the picture's index: one short extra reader per
// frame, like a second camera.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "tools/latency/latency_stats.h"

class FrameWatch {
public:
  FrameWatch() = default;
  ~FrameWatch();
  FrameWatch(const FrameWatch&) = delete;
  FrameWatch& operator=(const FrameWatch&) = delete;

  // Starts the thread; false when the shared memory cannot be opened.
  bool Start();
  // Ends the thread and answers the frames seen (time, picture index).
  std::vector<CameraArrival> Stop();

private:
  void Run();

  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::vector<CameraArrival> seen_;
};
