/*
 * Converts one received frame into the top-down, padded BGR picture the JPEG writer takes. The
 * geometry is validated with KestraFramePixelBytes, and the output row length is the RGB24
 * connection stride. RGB24 and RGB32 are copied or repacked row by row, reversing the row order
 * for bottom-up sources. YUY2 goes through a temporary ARGB buffer, and NV12 is converted
 * directly.
 */
#include "filters/renderer/snapshot_image.h"

#include <cstring>

#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>

#include "filters/renderer/frame_geometry.h"
#include "shared/kestra_ks.h"

bool MakeSnapshotImage(const uint8_t* pixels, int32_t type, int32_t width, int32_t height, int32_t stride,
                       bool bottomUp, SnapshotImage* image) {
  uint32_t bytes = 0;
  if (!pixels || !image || width <= 0 || height == 0 ||
      !KestraFramePixelBytes(type, width, height, stride, &bytes)) {
    return false;
  }
  const int32_t rows = height < 0 ? -height : height;
  int32_t outStride = 0;
  if (!KestraConnectionStride(KestraPixelRGB24, width, &outStride)) return false;
  image->width = width;
  image->height = rows;
  image->stride = outStride;
  // Zero-filled so that the row padding past width × 3 is defined: width 5 gives 15 bytes of
  // pixels rounded up to a stride of 16.
  image->bgr.assign(size_t(outStride) * size_t(rows), 0);
  uint8_t* out = image->bgr.data();

  // Source row r of the picture (0 = top).
  auto sourceRow = [&](int32_t r) { return pixels + size_t(stride) * size_t(bottomUp ? rows - 1 - r : r); };

  switch (type) {
    case KestraPixelRGB24:
      for (int32_t r = 0; r < rows; ++r) std::memcpy(out + size_t(outStride) * r, sourceRow(r), size_t(width) * 3);
      return true;
    case KestraPixelRGB32:
      // libyuv's ARGB is B, G, R, A in memory and its RGB24 is B, G, R.
      for (int32_t r = 0; r < rows; ++r)
        libyuv::ARGBToRGB24(sourceRow(r), stride, out + size_t(outStride) * r, outStride, width, 1);
      return true;
    case KestraPixelYUY2: {
      std::vector<uint8_t> argb(size_t(width) * 4 * rows);
      // YUV sources are read top-down straight from pixels; bottomUp plays no part here.
      libyuv::YUY2ToARGB(pixels, stride, argb.data(), width * 4, width, rows);
      libyuv::ARGBToRGB24(argb.data(), width * 4, out, outStride, width, rows);
      return true;
    }
    case KestraPixelNV12: {
      // The chroma plane starts right after the luma rows and uses the same stride, which is how
      // KestraFramePixelBytes counted the NV12 size.
      const uint8_t* chroma = pixels + size_t(stride) * rows;
      libyuv::NV12ToRGB24(pixels, stride, chroma, stride, out, outStride, width, rows);
      return true;
    }
    default:
      return false;
  }
}
