// The shared frame header as a camera reads it from the mapping any process
// can write: one copy of its 100 bytes, the frame check against the pixel
// area, then where the accepted frame goes in the camera's output, whose
// size and scale mode come from the stored settings record that follows the
// header in the input. Also the frame header the driver renderer hands to a
// driver camera (its first 16 bytes), and the stride of a connection.
#include <cstring>

#include "filters/renderer/frame_geometry.h"
#include "filters/source/scale_geometry.h"
#include "filters/source/shared_frame.h"
#include "filters/source/source_settings.h"
#include "shared/byte_order.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void CheckRect(const PixelRect& r, int width, int height) {
  FUZZ_CHECK(r.x >= 0 && r.y >= 0 && r.width >= 1 && r.height >= 1);
  FUZZ_CHECK(int64_t(r.x) + r.width <= width && int64_t(r.y) + r.height <= height);
}

void DriverFrame(const uint8_t* data) {
  const int32_t type = LoadLeI32(data), width = LoadLeI32(data + 4), height = LoadLeI32(data + 8),
                stride = LoadLeI32(data + 12);
  uint32_t bytes = 0;
  if (KestraFramePixelBytes(type, width, height, stride, &bytes)) {
    FUZZ_CHECK(int64_t(bytes) <= kKestraMaxPixelBytes);
    const int64_t rows = height < 0 ? -int64_t(height) : int64_t(height);
    FUZZ_CHECK(int64_t(bytes) >= int64_t(stride) * rows);
  }
  int32_t connectionStride = 0;
  if (KestraConnectionStride(type, width, &connectionStride)) {
    FUZZ_CHECK(uint64_t(connectionStride) >= PixelRowBytes(FormatOfPixelType(type), width));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kSharedHeaderSize) return 0;
  DriverFrame(data);

  SharedFrameHeader stored;
  std::memcpy(&stored, data, sizeof stored);
  const SharedFrameHeader h = CopySharedHeader(&stored);
  FUZZ_CHECK(std::memcmp(&h, data, sizeof h) == 0);
  FrameLayout f;
  if (!ValidateFrame(h.format, h.width, h.height, kSharedPixelAreaSize, &f)) return 0;
  FUZZ_CHECK(f.width >= 1 && uint32_t(f.width) <= kMaxFrameWidth && f.rows >= 1 && uint32_t(f.rows) <= kMaxFrameHeight);
  FUZZ_CHECK(f.frameBytes <= kSharedPixelAreaSize && uint64_t(f.rowBytes) * f.rows <= f.frameBytes);
  FUZZ_CHECK(f.rowBytes >= PixelRowBytes(f.format, f.width));
  // A smaller area refuses what does not fit it.
  FUZZ_CHECK(!ValidateFrame(h.format, h.width, h.height, f.frameBytes - 1, nullptr));

  const KestraSourceSettings s = DecodeSourceSettings(data + kSharedHeaderSize, size - kSharedHeaderSize);
  const bool paired = s.colorFormat == KestraColorYUY2;
  ScaleGeometry g;
  FUZZ_CHECK(ComputeScaleGeometry(f.width, f.rows, s.width, s.height, s.scaleMode, paired, &g));
  CheckRect(g.source, f.width, f.rows);
  CheckRect(g.dest, s.width, s.height);
  if (paired) FUZZ_CHECK(g.dest.x % 2 == 0);
  return 0;
}
