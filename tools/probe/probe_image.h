// Pictures of the camera probe: the frames it receives (RGB24, RGB32 or YUY2
// with DirectShow's row order) turned into 24-bit top-down pixels, and those
// written as BMP files.
//
// Pure C++ (no windows.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

enum class ProbeFormat { kRGB24, kRGB32, kYUY2 };

// Bytes of one row of a frame: RGB rows padded to four bytes, YUY2 width x 2
// (padded to four as well, as the bitmap rules say).
size_t ProbeRowBytes(ProbeFormat format, int width);

// The frame as top-down blue-green-red pixels, width x 3 bytes a row. RGB
// frames run bottom-up when `height` > 0; YUY2 always top-down (ITU-R
// BT.601 video range). False when the data is shorter than the frame.
bool FrameToTopDownBgr(const uint8_t* data, size_t size, ProbeFormat format, int width, int height,
                       std::vector<uint8_t>* out);

// A 24-bit BMP file of top-down pixels (width x 3 bytes a row).
std::vector<uint8_t> EncodeBmp24(const std::vector<uint8_t>& topDownBgr, int width, int height);
