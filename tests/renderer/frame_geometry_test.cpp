// Frame sizes the driver renderer accepts from its callers, and the device
// number it reads from a driver device's path.
#include <gtest/gtest.h>

#include <climits>

#include "filters/renderer/frame_geometry.h"
#include "shared/kestra_device_path.h"

namespace {

// bytes is compared only for valid cases; for invalid ones it is 0 in the table and unused.
struct GeometryCase {
  const char* what;
  int32_t type, width, height, stride;
  bool valid;
  uint32_t bytes;
};

// Bytes are stride × |height|. For example, 1920 × 480 = 921600, whether the height is 480 or
// −480. NV12 adds half again, so 640 × 480 × 1.5 = 460800 and 8 × 4 × 1.5 = 48. The all-zero frame
// is valid with 0 bytes, while zero width alone is not. INT32_MAX − 16 is accepted and INT32_MAX −
// 15 is rejected, so the pixel bytes plus 16 must not exceed INT32_MAX.
const GeometryCase kGeometry[] = {
    {"closing frame: all zero", KestraPixelRGB24, 0, 0, 0, true, 0},
    {"rgb24 bottom-up", KestraPixelRGB24, 640, 480, 1920, true, 921600},
    {"rgb24 top-down", KestraPixelRGB24, 640, -480, 1920, true, 921600},
    {"rgb24 padded rows", KestraPixelRGB24, 3, 2, 12, true, 24},
    {"rgb32", KestraPixelRGB32, 4, 3, 16, true, 48},
    {"yuy2", KestraPixelYUY2, 4, 2, 8, true, 16},
    {"nv12 half as much again", KestraPixelNV12, 640, 480, 640, true, 460800},
    {"nv12 wider stride", KestraPixelNV12, 6, 4, 8, true, 48},
    {"unknown type", 4, 4, 4, 16, false, 0},
    {"negative type", -1, 4, 4, 16, false, 0},
    {"negative width", KestraPixelRGB24, -4, 4, 12, false, 0},
    {"zero width", KestraPixelRGB24, 0, 4, 12, false, 0},
    {"zero height", KestraPixelRGB24, 4, 0, 12, false, 0},
    {"zero stride", KestraPixelRGB24, 4, 4, 0, false, 0},
    {"negative stride", KestraPixelRGB24, 4, 4, -12, false, 0},
    {"stride shorter than a row", KestraPixelRGB32, 4, 4, 15, false, 0},
    {"height INT_MIN", KestraPixelRGB24, 4, INT_MIN, 12, false, 0},
    {"stride x height overflows 32 bits", KestraPixelRGB32, 65536, 65536, 262144, false, 0},
    {"just too big with the header", KestraPixelRGB24, 1, 1, INT32_MAX - 15, false, 0},
    {"largest that fits with the header", KestraPixelRGB24, 1, 1, INT32_MAX - 16, true, uint32_t(INT32_MAX - 16)},
    {"nv12 extra half overflows", KestraPixelNV12, 2, 2, 0x40000000, false, 0},
    {"width x 4 overflows 32 bits", KestraPixelRGB32, INT32_MAX, 1, INT32_MAX, false, 0},
    {"yuy2 odd width", KestraPixelYUY2, 5, 2, 10, false, 0},
    {"nv12 odd height", KestraPixelNV12, 4, 3, 4, false, 0},
    {"nv12 odd width", KestraPixelNV12, 5, 4, 6, false, 0},
};

// bytes starts at 12345 and is compared only when the call accepts the frame. What the function
// leaves in it on rejection is not checked.
TEST(FrameGeometry, AcceptsOnlyFramesThatCanBeSent) {
  for (const GeometryCase& c : kGeometry) {
    uint32_t bytes = 12345;
    EXPECT_EQ(KestraFramePixelBytes(c.type, c.width, c.height, c.stride, &bytes), c.valid) << c.what;
    if (c.valid) {
      EXPECT_EQ(bytes, c.bytes) << c.what;
    }
  }
}

// Strides are rounded up to a multiple of 4. RGB24 at width 641 is 1923 bytes, giving 1924, and
// width 1 is 3 bytes, giving 4. RGB32 is 4 bytes per pixel and YUY2 is 2, while NV12's stride
// equals its width.
TEST(FrameGeometry, ConnectionStrides) {
  struct {
    int32_t type, width;
    bool ok;
    int32_t stride;
  } cases[] = {
      {KestraPixelRGB24, 640, true, 1920}, {KestraPixelRGB24, 641, true, 1924}, {KestraPixelRGB24, 1, true, 4},
      {KestraPixelRGB32, 641, true, 2564}, {KestraPixelYUY2, 640, true, 1280},  {KestraPixelNV12, 640, true, 640},
      {KestraPixelRGB24, 0, false, 0},     {KestraPixelRGB24, -8, false, 0},    {KestraPixelRGB32, INT32_MAX, false, 0},
      {7, 640, false, 0},
  };
  for (const auto& c : cases) {
    int32_t stride = -1;
    EXPECT_EQ(KestraConnectionStride(c.type, c.width, &stride), c.ok) << c.type << " " << c.width;
    if (c.ok) {
      EXPECT_EQ(stride, c.stride) << c.type << " " << c.width;
    }
  }
}

// A number is found only after "root#image#" (any case) at a position past 0. Leading spaces or a
// plus sign are skipped, digits are read up to the first non-digit (so 12ab gives 12), and more
// text must follow. A minus sign, no digits, or nothing after the digits rejects the path.
TEST(DeviceNumber, ReadFromDevicePath) {
  struct {
    const wchar_t* path;
    bool found;
    uint32_t number;
  } cases[] = {
      {L"\\\\?\\root#image#0003#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global", true, 3},
      {L"\\\\?\\ROOT#IMAGE#0003#{65E8773D-8F56-11D0-A3B9-00A0C9223196}\\GLOBAL", true, 3},
      {L"\\\\?\\Root#Image#1234#x", true, 1234},
      {L"x root#image#12ab#", true, 12},
      {L"x root#image#  7z#", true, 7},
      {L"x root#image#+42##", true, 42},
      {L"x root#image#abcd#", false, 0},
      {L"x root#image#-001#", false, 0},
      {L"x root#image#0003", false, 0},   // must be followed by more
      {L"root#image#0003#", false, 0},    // at position 0
      {L"\\\\?\\usb#vid_046d&pid_0825#123#{65e8773d}", false, 0},
      {L"", false, 0},
  };
  // On every rejected path the output must still hold 777, so a failed parse must not write the
  // number.
  for (const auto& c : cases) {
    uint32_t number = 777;
    EXPECT_EQ(ParseKestraDeviceNumber(c.path, &number), c.found) << testing::PrintToString(std::wstring(c.path));
    EXPECT_EQ(number, c.found ? c.number : 777u) << testing::PrintToString(std::wstring(c.path));
  }
}

}  // namespace
