/*
 * Builds four-colour test frames in the renderer's pixel layouts, makes seeded filler bytes,
 * decodes an image file back to top-down BGR through WIC, checks the decoded quadrant colours, and
 * manages a per-test temporary folder. QuadrantFrame and HasQuadrants share kQuadrants, so a frame
 * built by one can be verified by the other after an encode and decode round trip. DecodeImageFile
 * needs COM initialised on the calling thread first, which ComScope provides. ScratchDir names
 * differ per process and per instance, and its destructor deletes the plain files it lists before
 * removing the folder.
 */
#include <gtest/gtest.h>

#include "tests/renderer/renderer_test_support.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace rtest {

// The order matches the quadrant index used below: bit 0 is set for the right half and bit 1 for
// the bottom half.
const Rgb kQuadrants[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

namespace {

// For width 64 and 48 rows, pixel (40, 10) is right of 32 and above 24, so it gets index 1, green.
// With odd sizes the extra column or row falls in the right or bottom half.
Rgb QuadrantAt(int32_t x, int32_t y, int32_t width, int32_t rows) {
  return kQuadrants[(y >= rows / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0)];
}

// BT.601 limited range.
void ToYuv(const Rgb& c, uint8_t* y, uint8_t* u, uint8_t* v) {
  // Adds 0.5 before truncating, so values round, and clamps to 0..255; red (255,0,0) gives Y 82, U
  // 90, V 240.
  auto clamp = [](double d) { return uint8_t(std::min(255.0, std::max(0.0, d + 0.5))); };
  *y = clamp(16 + 0.257 * c.r + 0.504 * c.g + 0.098 * c.b);
  *u = clamp(128 - 0.148 * c.r - 0.291 * c.g + 0.439 * c.b);
  *v = clamp(128 + 0.439 * c.r - 0.368 * c.g - 0.071 * c.b);
}

}  // namespace

std::vector<uint8_t> QuadrantFrame(int32_t type, int32_t width, int32_t height, int32_t stride, bool bottomUp) {
  // A negative height marks a top-down frame; the row count is its magnitude either way.
  const int32_t rows = height < 0 ? -height : height;
  const size_t planeBytes = size_t(stride) * rows;
  // NV12 adds a half-size interleaved chroma plane after the luma plane, e.g. stride 64 and 48
  // rows give 3072 + 1536 bytes. Every byte starts as 0xEE, so untouched padding stays
  // recognisable.
  std::vector<uint8_t> f(type == KestraPixelNV12 ? planeBytes + planeBytes / 2 : planeBytes, 0xEE);
  for (int32_t y = 0; y < rows; ++y) {
    // Bottom-up frames store the top picture row last in memory.
    uint8_t* row = f.data() + size_t(stride) * (bottomUp ? rows - 1 - y : y);
    for (int32_t x = 0; x < width; ++x) {
      const Rgb c = QuadrantAt(x, y, width, rows);
      uint8_t Y, U, V;
      ToYuv(c, &Y, &U, &V);
      switch (type) {
        // Both RGB types store bytes in B, G, R order; RGB32 adds an opaque fourth byte.
        case KestraPixelRGB24: row[x * 3] = uint8_t(c.b); row[x * 3 + 1] = uint8_t(c.g); row[x * 3 + 2] = uint8_t(c.r); break;
        case KestraPixelRGB32:
          row[x * 4] = uint8_t(c.b); row[x * 4 + 1] = uint8_t(c.g); row[x * 4 + 2] = uint8_t(c.r); row[x * 4 + 3] = 0xFF;
          break;
        case KestraPixelYUY2:
          // Two bytes per pixel: luma, then U on even columns and V on odd ones, each taken from
          // that pixel alone.
          row[x * 2] = Y;
          row[x * 2 + 1] = (x & 1) ? V : U;
          break;
        case KestraPixelNV12: {
          row[x] = Y;
          // One chroma pair per 2x2 block, taken from its top-left pixel: y 2, x 4 writes U and V
          // to bytes 4 and 5 of chroma row 1.
          if (!(y & 1) && !(x & 1)) {
            uint8_t* uv = f.data() + planeBytes + size_t(stride) * (y / 2);
            uv[x] = U;
            uv[x + 1] = V;
          }
          break;
        }
      }
    }
  }
  return f;
}

std::vector<uint8_t> PatternBytes(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  // The seed is mixed once so that nearby seeds start from different states; each byte is then the
  // top byte of a linear congruential step, so the same size and seed always give the same bytes.
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1664525u + 1013904223u;
    bytes[i] = uint8_t(x >> 24);
  }
  return bytes;
}

Rgb Decoded::At(uint32_t x, uint32_t y) const {
  // Rows are width*3 bytes with no padding; there is no bounds check, so x and y must lie inside
  // the picture.
  const uint8_t* p = bgr.data() + (size_t(y) * width + x) * 3;
  return Rgb{p[2], p[1], p[0]};
}

Decoded DecodeImageFile(const std::wstring& path, GUID* container) {
  Decoded d;
  IWICImagingFactory* factory = nullptr;
  IWICBitmapDecoder* decoder = nullptr;
  IWICBitmapFrameDecode* frame = nullptr;
  IWICFormatConverter* converter = nullptr;
  // Each later step runs only if every earlier one succeeded, so hr keeps the first failure and
  // bgr stays empty then.
  d.hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                          reinterpret_cast<void**>(&factory));
  if (SUCCEEDED(d.hr))
    d.hr = factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand,
                                              &decoder);
  if (SUCCEEDED(d.hr) && container) d.hr = decoder->GetContainerFormat(container);
  if (SUCCEEDED(d.hr)) d.hr = decoder->GetFrame(0, &frame);
  if (SUCCEEDED(d.hr)) d.hr = frame->GetSize(&d.width, &d.height);
  if (SUCCEEDED(d.hr)) d.hr = factory->CreateFormatConverter(&converter);
  // Converting to 24-bit BGR lets At read any decoded file the same way.
  if (SUCCEEDED(d.hr))
    d.hr = converter->Initialize(frame, GUID_WICPixelFormat24bppBGR, WICBitmapDitherTypeNone, nullptr, 0,
                                 WICBitmapPaletteTypeCustom);
  if (SUCCEEDED(d.hr)) {
    d.bgr.resize(size_t(d.width) * d.height * 3);
    d.hr = converter->CopyPixels(nullptr, d.width * 3, UINT(d.bgr.size()), d.bgr.data());
  }
  // These run whichever step failed; each is guarded because later objects may never have been
  // created.
  if (converter) converter->Release();
  if (frame) frame->Release();
  if (decoder) decoder->Release();
  if (factory) factory->Release();
  return d;
}

::testing::AssertionResult HasQuadrants(const Decoded& image) {
  if (FAILED(image.hr)) return ::testing::AssertionFailure() << "decoding failed: 0x" << std::hex << image.hr;
  // Samples each quadrant's centre: width 64 and height 48 give x 16 and 48, y 12 and 36, away
  // from the edges where JPEG blends colours.
  const uint32_t xs[2] = {image.width / 4, image.width * 3 / 4};
  const uint32_t ys[2] = {image.height / 4, image.height * 3 / 4};
  const char* names[4] = {"top-left (red)", "top-right (green)", "bottom-left (blue)", "bottom-right (white)"};
  for (int q = 0; q < 4; ++q) {
    // Bit 0 of q picks the column and bit 1 the row, matching the order of kQuadrants and names.
    Rgb got = image.At(xs[q & 1], ys[q >> 1]);
    const Rgb& want = kQuadrants[q];
    // Allows 40 per channel for JPEG loss and YUV rounding.
    if (std::abs(got.r - want.r) > 40 || std::abs(got.g - want.g) > 40 || std::abs(got.b - want.b) > 40) {
      return ::testing::AssertionFailure() << names[q] << " is (" << got.r << "," << got.g << "," << got.b << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

ScratchDir::ScratchDir() {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  // The process id and an atomically incremented counter keep folders apart across processes and
  // across instances within one process.
  static LONG counter = 0;
  path_ = std::wstring(temp) + L"tavro-renderer-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
          std::to_wstring(InterlockedIncrement(&counter));
  CreateDirectoryW(path_.c_str(), nullptr);
}

std::vector<std::wstring> ScratchDir::Files() const {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data;
  // The wildcard lists every entry; directories, including . and .., are skipped below.
  HANDLE find = FindFirstFileW((path_ + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(data.cFileName);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  // Sorted so tests see a stable order.
  std::sort(names.begin(), names.end());
  return names;
}

ScratchDir::~ScratchDir() {
  // Only plain files are deleted, and RemoveDirectoryW removes only empty folders, so a subfolder
  // left inside keeps the folder in place.
  for (const std::wstring& name : Files()) DeleteFileW(File(name).c_str());
  RemoveDirectoryW(path_.c_str());
}

}  // namespace rtest
