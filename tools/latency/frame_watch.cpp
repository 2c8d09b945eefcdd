/*
 * A background thread polls the shared frame header about once a millisecond. When the frame
 * counter changes, it stamps the shared clock, reads the picture index under the shared mutex, and
 * appends the pair to seen_. Start opens the mapping once as a check before launching Run. Stop
 * sets stop_, joins the thread, and moves seen_ out.
 */
#include "tools/latency/frame_watch.h"

#include <mmsystem.h>

#include "filters/source/shared_memory.h"
#include "tools/probe/probe_index.h"
#include "tools/support/tool_support.h"

namespace {

// The index the frame carries: its band is read from the row a ninth of the
// way down less a half, as the camera probe reads it.
int FrameIndex(const SharedFrameHeader& h, const uint8_t* pixels) {
  FrameLayout f;
  if (!ValidateFrame(h.format, h.width, h.height, kSharedPixelAreaSize, &f)) return -1;
  const int top = f.rows / 18;
  // Bottom-up RGB frames are read from the mirrored row; with 1080 rows, top is 60 and the
  // bottom-up row is 1019.
  const int row = f.topDown || f.format == kFormatNV12 || f.format == kFormatYUY2 ? top : f.rows - 1 - top;
  const uint8_t* p = pixels + static_cast<size_t>(row) * f.rowBytes;
  switch (f.format) {
    case kFormatNV12: return ReadBandIndex(p, f.width, 1, 0);
    case kFormatYUY2: return ReadBandIndex(p, f.width, 2, 0);
    case kFormatRGB24: return ReadBandIndex(p, f.width, 3, 1);
    case kFormatRGB32: return ReadBandIndex(p, f.width, 4, 1);
    default: return -1;
  }
}

}  // namespace

FrameWatch::~FrameWatch() { Stop(); }

bool FrameWatch::Start() {
  // A watch that is already running is left as it is.
  if (thread_.joinable()) return true;
  {
    SharedFrameMemory probe(SharedObjectNames().mapping);
    if (!probe.mapped()) return false;
  }
  stop_ = false;
  // This makes seen_ empty again after an earlier Stop moved from it.
  seen_.clear();
  thread_ = std::thread([this] { Run(); });
  return true;
}

std::vector<CameraArrival> FrameWatch::Stop() {
  if (thread_.joinable()) {
    stop_ = true;
    thread_.join();
  }
  return std::move(seen_);
}

void FrameWatch::Run() {
  const SharedObjectNames names;
  SharedFrameMemory memory(names.mapping);
  SharedMutex mutex(names.mutex);
  if (!memory.mapped()) return;
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);
  // A 1 ms timer period keeps Sleep(1) close to a millisecond; it is paired with timeEndPeriod.
  timeBeginPeriod(1);
  // A frame already present at start is not recorded.
  uint32_t last = memory.header()->frameCounter;
  while (!stop_) {
    const uint32_t counter = memory.header()->frameCounter;
    if (counter != last) {
      // The time is taken before the mutex wait, so that wait does not count toward the frame's
      // arrival.
      const int64_t us = SharedClockUs();
      last = counter;
      int index = -1;
      SharedMutexLock lock(mutex, 1000);
      // If the lock is not owned within 1000 ms, the arrival is still recorded with index -1.
      if (lock.owned()) index = FrameIndex(CopySharedHeader(memory.header()), memory.pixels());
      lock.Release();
      seen_.push_back({us, index});
    }
    Sleep(1);
  }
  timeEndPeriod(1);
}
