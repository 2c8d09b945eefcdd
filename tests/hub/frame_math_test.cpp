// The pure pieces of the hub and the frame: the names of recordings and
// snapshots, and the frame's size and place for a phone's picture.
#include <gtest/gtest.h>
#include <windows.h>

#include <set>
#include <string>

#include "client/app/frame/fit_to_video.h"
#include "client/app/hub/capture_names.h"

namespace {

SYSTEMTIME At(WORD second) {
  SYSTEMTIME t = {};
  t.wYear = 2026;
  t.wMonth = 3;
  t.wDay = 7;
  t.wHour = 9;
  t.wMinute = 5;
  t.wSecond = second;
  return t;
}

TEST(CaptureNames, NamesWithinOneSecondNeverRepeatOrOverwrite) {
  std::set<std::wstring> onDisk = {L"C:\\v\\2026-03-07 090502.jpg", L"C:\\v\\2026-03-07 090503 (2).mp4"};
  CaptureNames names([&](const std::wstring& p) { return onDisk.count(p) > 0; });
  struct {
    WORD second;
    const wchar_t* extension;
    const wchar_t* expected;
  } cases[] = {
      {1, L".mp4", L"C:\\v\\2026-03-07 090501.mp4"},
      {1, L".mp4", L"C:\\v\\2026-03-07 090501 (2).mp4"},
      {1, L".jpg", L"C:\\v\\2026-03-07 090501.jpg"},  // another extension is another name
      {1, L".mp4", L"C:\\v\\2026-03-07 090501 (3).mp4"},
      {2, L".jpg", L"C:\\v\\2026-03-07 090502 (2).jpg"},  // a file from an earlier run stays
      {3, L".mp4", L"C:\\v\\2026-03-07 090503.mp4"},
      {3, L".mp4", L"C:\\v\\2026-03-07 090503 (3).mp4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(names.Next(L"C:\\v", At(c.second), c.extension), c.expected) << c.expected;
  }
}

TEST(CaptureNames, FileNamesDifferingInCaseAreTheSameFile) {
  // As the file system answers: without regard to case.
  CaptureNames names([](const std::wstring& p) { return _wcsicmp(p.c_str(), L"C:\\V\\2026-03-07 090501.JPG") == 0; });
  EXPECT_EQ(names.Next(L"C:\\V", At(1), L".JPG"), L"C:\\V\\2026-03-07 090501 (2).JPG");
  EXPECT_EQ(names.Next(L"c:\\v", At(1), L".jpg"), L"c:\\v\\2026-03-07 090501 (3).jpg");
}

// The outer rectangle of a frame with borders of 8 and a caption of 31.
RECT Outer(const RECT& client) {
  return RECT{client.left - 8, client.top - 31, client.right + 8, client.bottom + 8};
}

TEST(FitToVideo, SizesAndPlacesTheFrameOnTheWorkArea) {
  const int band = 56;
  struct {
    const char* what;
    RECT work;
    int width, height;
    bool fits;
    RECT expected;
  } cases[] = {
      // 640x480 + band: outer 656 x 575, centred.
      {"fits as it is", {0, 0, 1920, 1040}, 640, 480, true, {632, 233, 1288, 808}},
      // A portrait picture 480 wide: 640 x 853, then shrunk by 0.75 to
      // 480 x 639 (outer 496 x 734) for a 900-high work area.
      {"portrait shrunk", {0, 0, 1920, 900}, 480, 640, true, {712, 83, 1208, 817}},
      // 1280 x 720 does not fit 1280 wide: 960 x 540, centred on a second
      // monitor's work area.
      {"offset work area", {1920, 40, 3200, 1064}, 1280, 720, true, {2072, 235, 3048, 870}},
      // Too small even for the borders: shrinking stops at a picture of
      // 3 x 1 and the frame is placed at the top-left corner.
      {"work area too small", {100, 200, 110, 260}, 1280, 720, true, {100, 200, 119, 296}},
      {"no picture size", {0, 0, 1920, 1040}, 0, 0, false, {}},
      {"negative size", {0, 0, 1920, 1040}, -640, 480, false, {}},
      {"empty work area", {0, 0, 0, 1040}, 640, 480, false, {}},
  };
  for (const auto& c : cases) {
    RECT got = {};
    const bool fits = FitFrameToVideo(c.work, c.width, c.height, band, Outer, &got);
    EXPECT_EQ(fits, c.fits) << c.what;
    if (!fits || !c.fits) continue;
    EXPECT_EQ(got.left, c.expected.left) << c.what;
    EXPECT_EQ(got.top, c.expected.top) << c.what;
    EXPECT_EQ(got.right, c.expected.right) << c.what;
    EXPECT_EQ(got.bottom, c.expected.bottom) << c.what;
  }
}

}  // namespace
