/*
 * Copies one caller frame into the mapped shared pixel area and publishes its format, size and a
 * rising counter, or marks the memory as having no signal. WriteFrame checks sizes before taking
 * the named mutex and checks the capture flag again under that lock. It then stores the header
 * fields and copies pixels, either as one block or row by row into the memory's packed rows.
 * WriteNoSignal skips the lock and stores only the format.
 */
#include "filters/source/frame_writer.h"

#include <algorithm>
#include <cstring>

SharedFrameWriter::SharedFrameWriter(const SharedObjectNames& names)
    : memory_(names.mapping), mutex_(names.mutex) {}

SharedFrameWriter::Result SharedFrameWriter::WriteNoSignal() {
  if (!memory_.mapped()) return kUnmapped;
  volatile SharedFrameHeader* h = memory_.header();
  // While a screen capture owns the memory, even the no-signal store is skipped.
  if (h->captureActive == static_cast<uint32_t>(CaptureCommand::SC)) return kDropped;
  StoreShared(&h->format, kFormatNone);
  return kWritten;
}

SharedFrameWriter::Result SharedFrameWriter::WriteFrame(uint32_t format, int width, int height, const uint8_t* src,
                                                        size_t srcSize, size_t srcStride) {
  if (!memory_.mapped()) return kUnmapped;
  if (width == 0 || height == 0) return WriteNoSignal();
  FrameLayout f;
  if (!ValidateFrame(format, width, height, kSharedPixelAreaSize, &f) || !src) return kInvalid;
  const size_t pixelRow = static_cast<size_t>(PixelRowBytes(format, width));
  // A zero stride means the source already has the memory's packed layout, so the equal-stride
  // branch below copies it as one block.
  if (srcStride == 0) srcStride = f.rowBytes;
  if (srcStride < pixelRow) return kInvalid;

  SharedMutexLock lock(mutex_, 1000);
  if (!lock.owned()) return kDropped;
  volatile SharedFrameHeader* h = memory_.header();
  if (h->captureActive == static_cast<uint32_t>(CaptureCommand::SC)) return kDropped;

  StoreShared(&h->format, format);
  StoreShared(&h->width, f.width);
  StoreShared(&h->height, f.height);
  // Pre-incremented, so the first frame this object writes carries 1.
  StoreShared(&h->frameCounter, ++count_);

  uint8_t* dst = memory_.pixels();
  if (srcStride == f.rowBytes) {
    std::memcpy(dst, src, static_cast<size_t>(std::min<uint64_t>(srcSize, f.frameBytes)));
  } else {
    // NV12 has a half-height chroma plane after the luma rows: 480 rows give 720 copied rows.
    const size_t totalRows = format == kFormatNV12 ? static_cast<size_t>(f.rows) * 3 / 2 : f.rows;
    const size_t padding = f.rowBytes - pixelRow;
    for (size_t r = 0; r < totalRows; ++r) {
      const uint64_t offset = static_cast<uint64_t>(r) * srcStride;
      // Only whole rows are read; the loop stops at the first row that would pass srcSize, and
      // later rows keep their earlier bytes.
      if (offset + pixelRow > srcSize) break;
      uint8_t* row = dst + r * f.rowBytes;
      std::memcpy(row, src + offset, pixelRow);
      if (padding) std::memset(row + pixelRow, 0, padding);
    }
  }
  return kWritten;
}
