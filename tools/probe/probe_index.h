// The picture index that the latency clip (tests/data/latency-1920x1080-30.flv,
// made by tests/data/make-latency-clip.sh) carries in its pixels, read back
// from a frame the camera delivered.
//
// The band: the top ninth of the picture, 16 blocks across; block 0 white,
// block 15 black (the levels to compare with), blocks 1-12 the index's bits,
// the highest first (white 1). It is read at the middle of each block, so
// any size of the clip's shape (16:9, or stretched) reads the same.
//
// Pure C++ (no windows.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "tools/probe/probe_image.h"

// The index (0..4095), or -1 when the frame carries no band (white and black
// blocks not clearly apart: the placeholder, say) or is shorter than its size.
int ReadPictureIndex(const uint8_t* data, size_t size, ProbeFormat format, int width, int height);

// The same from one row of the band (any row of the top ninth of the
// picture), whose pixels are `step` bytes apart with the brightness at byte
// `channel` of each: 3 and 1 for RGB24, 2 and 0 for YUY2, 1 and 0 for a luma
// plane. -1 when the row carries no band.
int ReadBandIndex(const uint8_t* row, int width, int step, int channel);
