// Helpers of the renderer tests: quadrant test pictures in every pixel type
// the renderer takes, decoding a JPEG file back with WIC, and a scratch folder.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>
#include <wincodec.h>

#include <cstdint>
#include <string>
#include <vector>

#include "shared/kestra_ks.h"

namespace rtest {

struct Rgb {
  int r, g, b;
};
// The four quadrants: top-left red, top-right green, bottom-left blue,
// bottom-right white.
extern const Rgb kQuadrants[4];

// A frame of type with the four quadrants, rows bottom-up when bottomUp
// (RGB types only). Rows are stride bytes; padding bytes hold 0xEE.
std::vector<uint8_t> QuadrantFrame(int32_t type, int32_t width, int32_t height, int32_t stride, bool bottomUp);

// Arbitrary bytes (a counter pattern seeded by seed) of the given size.
std::vector<uint8_t> PatternBytes(size_t size, uint32_t seed);

struct Decoded {
  HRESULT hr = E_FAIL;
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> bgr;  // width*3 bytes per row, top-down
  Rgb At(uint32_t x, uint32_t y) const;
};
Decoded DecodeImageFile(const std::wstring& path, GUID* container = nullptr);

// Checks the centre of each quadrant against kQuadrants (JPEG tolerance).
::testing::AssertionResult HasQuadrants(const Decoded& image);

// A fresh empty folder under the temporary folder, removed by the destructor.
class ScratchDir {
public:
  ScratchDir();
  ~ScratchDir();
  const std::wstring& Path() const { return path_; }
  std::wstring File(const std::wstring& name) const { return path_ + L"\\" + name; }
  std::vector<std::wstring> Files() const;

private:
  std::wstring path_;
};

// Initialises COM (apartment-threaded) for a test's lifetime.
struct ComScope {
  ComScope() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  ~ComScope() { CoUninitialize(); }
};

}  // namespace rtest
