// Sizes of the frames the driver renderer hands to the virtual camera driver:
// how many pixel bytes follow a KestraFrameHeader, whether the width, height
// and stride a caller gives describe a frame that can be sent at all, and the
// row length used for a connected media type. All arithmetic is 64-bit, so no
// caller-given size can overflow. Pure functions, no Windows header.
#pragma once

#include <cstdint>

#include "shared/kestra_ks.h"

// Largest pixel payload: header and pixels together must fit the int32 sizes
// of the frame buffer and of the property call.
constexpr int64_t kKestraMaxPixelBytes = INT32_MAX - int64_t(sizeof(KestraFrameHeader));

// Pixel bytes after the header: stride × |height|, for NV12 plus half of that
// (halved toward zero). Valid frames only: a known type; width > 0; height
// not 0 (negative: top-down; RGB only, YUV frames are always top-down but a
// sign is tolerated); stride at least one row; YUY2 width even; NV12 width
// and height even; the total within kKestraMaxPixelBytes. The all-zero frame
// (width, height and stride 0) is valid with 0 bytes: it tells the driver the
// client has closed. Returns false for anything else.
bool KestraFramePixelBytes(int32_t type, int32_t width, int32_t height, int32_t stride, uint32_t* bytes);

// The stride of a connection of this type and width: RGB24 rows padded to a
// multiple of four bytes, RGB32 width × 4, YUY2 width × 2, NV12 width.
// False when the type is unknown or the width is not positive or too large.
bool KestraConnectionStride(int32_t type, int32_t width, int32_t* stride);
