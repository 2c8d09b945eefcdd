// Turns one frame as the driver renderer received it (RGB24, RGB32, YUY2 or
// NV12, RGB rows bottom-up or top-down) into the picture a snapshot encodes:
// 24-bit rows of blue, green, red, top row first, each row padded to a
// multiple of four bytes. YUV frames are converted with BT.601 limited-range
// coefficients. Pure code, no Windows header.
#pragma once

#include <cstdint>
#include <vector>

struct SnapshotImage {
  int32_t width = 0;
  int32_t height = 0;          // rows, top row first
  int32_t stride = 0;          // bytes per row
  std::vector<uint8_t> bgr;    // stride × height bytes
};

// Converts a frame whose geometry KestraFramePixelBytes accepted and whose
// pixel bytes are all present. bottomUp: the source rows run from the bottom
// of the picture to the top (RGB frames with a positive height). False for an
// unknown type or an empty frame.
bool MakeSnapshotImage(const uint8_t* pixels, int32_t type, int32_t width, int32_t height, int32_t stride,
                       bool bottomUp, SnapshotImage* image);
