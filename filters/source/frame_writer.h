// Writes frames into the shared frame memory, as the client's renderer does:
// under the named mutex (at most 1000 ms; a busy memory drops the frame),
// with the frame counter rule (this writer's own count, 1, 2, 3, ... from its
// construction). Nothing is written while a camera application captures the
// screen (`captureActive` SC): that camera owns the frame then.
//
// Callers' sizes are checked, never trusted: the frame must be one a reader
// accepts (see ValidateFrame), source rows must hold the row's pixels, and
// rows are repacked into the memory's packed layout (RGB24 rows padded to
// four bytes). A width or height of 0 means no signal.
//
//   SharedFrameWriter writer(SharedObjectNames{});
//   writer.WriteFrame(kFormatRGB24, 640, 480, pixels, size, stride);
#pragma once

#include <cstddef>
#include <cstdint>

#include "filters/source/shared_memory.h"

class SharedFrameWriter {
public:
  enum Result {
    kWritten,   // the frame (or the no-signal state) is in the memory
    kDropped,   // memory busy or owned by a screen capture: nothing written
    kInvalid,   // bad sizes or pointer: nothing written
    kUnmapped,  // no shared memory
  };

  explicit SharedFrameWriter(const SharedObjectNames& names);

  bool mapped() const { return memory_.mapped(); }
  uint32_t frameCount() const { return count_; }
  volatile SharedFrameHeader* header() const { return memory_.header(); }

  // `rows` rows of pixels `srcStride` bytes apart (0: packed rows of the
  // format); at most `srcSize` bytes are read, whole rows only (a packed
  // source shorter than the frame fills the frame's start). NV12: the chroma
  // rows follow the luma rows at the same stride.
  Result WriteFrame(uint32_t format, int width, int height, const uint8_t* src, size_t srcSize, size_t srcStride);

  // `format` := 0 (no signal), a single store without waiting for the mutex.
  Result WriteNoSignal();

private:
  SharedFrameMemory memory_;
  SharedMutex mutex_;
  uint32_t count_ = 0;
};
