// The pure rules of the shared frame memory: which headers describe a frame
// a reader may take, the frame counter rule, where a frame goes in the output
// (fit, fill, stretch), when a camera may start the client, the placeholder.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "filters/source/client_launch.h"
#include "filters/source/scale_geometry.h"
#include "filters/source/placeholder.h"
#include "filters/source/shared_frame.h"

namespace {

struct FrameCase {
  const char* name;
  uint32_t format;
  int64_t width, height;
  bool valid;
  uint32_t rowBytes;
  uint64_t frameBytes;
  bool topDown;
};

// The cases follow one layout rule: RGB rows are padded to four bytes, so 641 x 3 = 1923 becomes
// 1924, and 1924 x 480 = 923520. YUY2 takes 2 bytes a pixel and NV12 1.5, so 1920 x 1080 gives
// 3110400. The YUV formats count as top-down whatever the sign of the height. RGB is top-down only
// when the height is negative.
TEST(SharedFrame, ValidatesHeadersAgainstLimitsAndArea) {
  const FrameCase cases[] = {
      {"rgb24 bottom-up, rows padded", 24, 641, 480, true, 1924, 923520, false},
      {"rgb24 top-down", 24, 640, -480, true, 1920, 921600, true},
      {"rgb32 largest", 32, 4096, 2160, true, 16384, 35389440, false},
      {"rgb32 largest top-down", 32, 4096, -2160, true, 16384, 35389440, true},
      {"yuy2 height sign ignored", 16, 640, -480, true, 1280, 614400, true},
      {"nv12 1080p", 12, 1920, 1080, true, 1920, 3110400, true},
      {"no signal", 0, 640, 480, false, 0, 0, false},
      {"unknown format", 8, 640, 480, false, 0, 0, false},
      {"format all ones", 0xFFFFFFFFu, 640, 480, false, 0, 0, false},
      {"8192 x 8192", 32, 8192, 8192, false, 0, 0, false},
      {"width 4097", 24, 4097, 1, false, 0, 0, false},
      {"height 2161", 24, 16, 2161, false, 0, 0, false},
      {"height -2161", 24, 16, -2161, false, 0, 0, false},
      {"height INT_MIN", 24, 640, INT_MIN, false, 0, 0, false},
      {"height INT_MAX", 24, 640, INT_MAX, false, 0, 0, false},
      {"width INT_MAX", 32, INT_MAX, 1, false, 0, 0, false},
      {"width negative", 24, -640, 480, false, 0, 0, false},
      {"width 0", 24, 0, 480, false, 0, 0, false},
      {"height 0", 24, 640, 0, false, 0, 0, false},
      {"yuy2 odd width", 16, 641, 480, false, 0, 0, false},
      {"nv12 odd width", 12, 641, 480, false, 0, 0, false},
      {"nv12 odd height", 12, 640, 481, false, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FrameLayout f;
    // Validation runs against the real pixel area size, so "rgb32 largest" also shows that the
    // area holds a 4096 x 2160 RGB32 frame.
    ASSERT_EQ(ValidateFrame(c.format, c.width, c.height, kSharedPixelAreaSize, &f), c.valid);
    // The layout fields are not compared for refused headers.
    if (!c.valid) continue;
    EXPECT_EQ(f.rowBytes, c.rowBytes);
    EXPECT_EQ(f.frameBytes, c.frameBytes);
    EXPECT_EQ(f.topDown, c.topDown);
    // Rows is the height without its sign, the same for top-down and bottom-up frames.
    EXPECT_EQ(f.rows, c.height < 0 ? -c.height : c.height);
  }
}

// Validation refuses a frame whose frameBytes exceeds the room passed in, here 4096 x 16384 bytes
// a row against one byte less.
TEST(SharedFrame, FrameMustFitTheArea) {
  // 4096 x 2160 RGB32 fits the pixel area; one byte less of room and it does not.
  EXPECT_TRUE(ValidateFrame(32, 4096, 2160, 35389440, nullptr));
  EXPECT_FALSE(ValidateFrame(32, 4096, 2160, 35389439, nullptr));
  // Pins the area size itself, which sits above the largest frame of 35389440 bytes.
  EXPECT_EQ(kSharedPixelAreaSize, 35390364u);
}

TEST(SharedFrame, HeaderCopyReadsEveryField) {
  std::vector<uint8_t> raw(sizeof(SharedFrameHeader));
  // Each byte gets a distinct value, so a field copied from the wrong offset or left out changes
  // the memcmp below.
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i + 1);
  const SharedFrameHeader h = CopySharedHeader(reinterpret_cast<const SharedFrameHeader*>(raw.data()));
  EXPECT_EQ(0, std::memcmp(&h, raw.data(), raw.size()));
  EXPECT_EQ(h.notifyWindow, 0x34333231u);  // bytes 49..52 at offset 48
}

// Stored is the writer's counter and last is the reader's. The cases count a frame as new when
// stored is ahead of last, with wrap at 2^32. A stored value behind last, as after a writer
// restart, is not new.
TEST(SharedFrame, CounterRule) {
  struct {
    uint32_t stored, last;
    bool fresh;
  } cases[] = {
      {1, 0, true},            // first frame of a writer
      {5, 4, true},
      {7, 4, true},            // frames skipped still count as new
      {4, 4, false},           // nothing written since
      {1, 9, false},           // a writer that starts again from 1 costs one frame
      {2, 1, true},            // ... and the next one is new again
      {0, 0xFFFFFFFFu, true},  // last + 1 wraps to 0
      {0xFFFFFFFFu, 0xFFFFFFFEu, true},
  };
  for (const auto& c : cases) {
    // Streams both values so a failing case shows which pair broke the rule.
    EXPECT_EQ(IsNewFrame(c.stored, c.last), c.fresh) << c.stored << " after " << c.last;
  }
}

struct GeometryCase {
  const char* name;
  int sw, sh, w, h, mode;
  bool paired;
  PixelRect source, dest;
};

// Sw and sh are the source size, w and h the output. Source is the part of the picture that is
// used; dest is where it lands in the output.
TEST(FrameGeometry, FitFillStretch) {
  const GeometryCase cases[] = {
      // 1280 x 720 into 640 x 480: scaled by 0.5, 60 black rows at top and bottom.
      {"fit letterbox", 1280, 720, 640, 480, KestraScaleFit, false, {0, 0, 1280, 720}, {0, 60, 640, 360}},
      // ... or cropped by 160 pixels left and right to fill.
      {"fill crop sides", 1280, 720, 640, 480, KestraScaleFill, false, {160, 0, 960, 720}, {0, 0, 640, 480}},
      {"stretch", 1280, 720, 640, 480, KestraScaleStretch, false, {0, 0, 1280, 720}, {0, 0, 640, 480}},
      {"unknown mode stretches", 1280, 720, 640, 480, 7, false, {0, 0, 1280, 720}, {0, 0, 640, 480}},
      {"same aspect", 1920, 1080, 1280, 720, KestraScaleFit, false, {0, 0, 1920, 1080}, {0, 0, 1280, 720}},
      {"aspects within 0.01", 1000, 1000, 995, 1000, KestraScaleFit, false, {0, 0, 1000, 1000}, {0, 0, 995, 1000}},
      // Portrait into landscape: margins left and right; even for YUY2.
      {"fit pillarbox", 720, 1280, 640, 480, KestraScaleFit, false, {0, 0, 720, 1280}, {185, 0, 270, 480}},
      {"fit pillarbox yuy2", 720, 1280, 640, 480, KestraScaleFit, true, {0, 0, 720, 1280}, {184, 0, 272, 480}},
      // 720 x 1280 filling 640 x 480: 1280 - 480 x 720 / 640 = 740 rows cut.
      {"fill crop top and bottom", 720, 1280, 640, 480, KestraScaleFill, false, {0, 370, 720, 540},
       {0, 0, 640, 480}},
      // 64 x 36 filling 32 x 32: trunc((64 x 0.889 - 32) / 0.889 x 0.5) = 14.
      {"fill small", 64, 36, 32, 32, KestraScaleFill, false, {14, 0, 36, 36}, {0, 0, 32, 32}},
      {"fill small yuy2", 64, 36, 32, 32, KestraScaleFill, true, {14, 0, 36, 36}, {0, 0, 32, 32}},
      {"fill odd crop yuy2", 64, 36, 30, 32, KestraScaleFill, true, {14, 0, 36, 36}, {0, 0, 30, 32}},
      // The placeholder (320 x 180) into the default 640 x 480.
      {"placeholder fit", 320, 180, 640, 480, KestraScaleFit, false, {0, 0, 320, 180}, {0, 60, 640, 360}},
      // Extreme shapes never give an empty rectangle.
      {"one row into tall", 4096, 1, 1, 2160, KestraScaleFit, false, {0, 0, 4096, 1}, {0, 1079, 1, 2}},
      {"one column fill", 1, 2160, 4096, 1, KestraScaleFill, false, {0, 1079, 1, 2}, {0, 0, 4096, 1}},
  };
  // For fit, the scale is the smaller of the two ratios and the margins split evenly. For example,
  // 720 x 1280 into 640 x 480 scales by 480 / 1280 = 0.375, giving width 270 and x = (640 - 270) /
  // 2 = 185. When paired is set, the width becomes the even 272 at x 184. Aspects within 0.01,
  // such as 1.0 against 0.995, get no margins.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScaleGeometry g;
    // Fill keeps the source part that has the output's aspect. Filling 32 x 32 from 64 x 36 keeps
    // 36 columns and cuts (64 - 36) / 2 = 14 from the left.
    ASSERT_TRUE(ComputeScaleGeometry(c.sw, c.sh, c.w, c.h, c.mode, c.paired, &g));
    EXPECT_EQ(g.source, c.source) << g.source.x << "," << g.source.y << " " << g.source.width << "x"
                                  << g.source.height;
    EXPECT_EQ(g.dest, c.dest) << g.dest.x << "," << g.dest.y << " " << g.dest.width << "x" << g.dest.height;
  }
}

// A zero or negative source or output size makes the geometry fail instead of giving a rectangle.
TEST(FrameGeometry, RefusesEmptySizes) {
  ScaleGeometry g;
  EXPECT_FALSE(ComputeScaleGeometry(0, 480, 640, 480, KestraScaleFit, false, &g));
  EXPECT_FALSE(ComputeScaleGeometry(640, 480, 640, 0, KestraScaleFill, false, &g));
  EXPECT_FALSE(ComputeScaleGeometry(640, -480, 640, 480, KestraScaleFit, false, &g));
}

// In these cases a launch is refused when the Windows version is known and at least 6, the host is
// chrome.exe or iexplore.exe in any letter case, and the elevation is 3 or could not be read. An
// unknown version or major 5 allows it.
TEST(ClientLaunch, BrowsersWithLimitedTokensDoNotStartTheClient) {
  struct {
    const char* name;
    bool versionKnown;
    unsigned major;
    const wchar_t* host;
    bool elevationKnown;
    int elevation;
    bool allowed;
  } cases[] = {
      {"meeting app", true, 10, L"C:\\Apps\\Meet\\meet.exe", true, 3, true},
      {"chrome limited", true, 10, L"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe", true, 3, false},
      {"chrome default", true, 10, L"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe", true, 1, true},
      {"firefox full", true, 10, L"C:\\Program Files\\Mozilla Firefox\\FIREFOX.EXE", true, 2, true},
      {"iexplore limited, any case", true, 6, L"C:\\Program Files\\Internet Explorer\\IExplore.exe", true, 3,
       false},
      {"browser, token unreadable", true, 10, L"C:\\x\\chrome.exe", false, 0, false},
      {"old windows", true, 5, L"C:\\x\\chrome.exe", true, 3, true},
      {"version unknown", false, 0, L"C:\\x\\chrome.exe", true, 3, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClientLaunchAllowed(c.versionKnown, c.major, c.host, c.elevationKnown, c.elevation), c.allowed)
        << c.name;
  }
}

// Whether the library folder is the program folder or its x64 subfolder, the client path resolves
// to Tavro.exe in the program folder.
TEST(ClientLaunch, ClientLiesInTheProgramFolderForBothBuilds) {
  EXPECT_EQ(ClientPathFromLibraryFolder(L"C:\\Program Files\\Tavro", false), L"C:\\Program Files\\Tavro\\Tavro.exe");
  EXPECT_EQ(ClientPathFromLibraryFolder(L"C:\\Program Files\\Tavro\\x64", true),
            L"C:\\Program Files\\Tavro\\Tavro.exe");
}

// Counter behind Sequence; resetting it to 0 makes the placeholder noise repeat exactly.
int g_next = 0;
// Stands in for a random source, giving 0, 1, 2 and so on, wrapped into 0..32767.
int Sequence() { return g_next++ % 32768; }

TEST(Placeholder, GreyWithBoundedNoise) {
  std::vector<uint8_t> pic(kPlaceholderBytes);
  g_next = 0;
  DrawPlaceholder(pic.data(), &Sequence);
  int lo = 255, hi = 0;
  // The placeholder is 3 bytes a pixel with equal channels, so each pixel is grey.
  for (size_t i = 0; i < pic.size(); i += 3) {
    ASSERT_EQ(pic[i], pic[i + 1]);
    ASSERT_EQ(pic[i], pic[i + 2]);
    lo = std::min<int>(lo, pic[i]);
    hi = std::max<int>(hi, pic[i]);
  }
  // With the first value 0 from Sequence, the first pixel is 64 plus int(-0.5 x 50), which is 39.
  EXPECT_EQ(pic[0], 64 - 25);  // r = 0: int(-0.5 x 50)
  EXPECT_GE(lo, 39);
  EXPECT_LE(hi, 89);
  // A spread of more than 40 checks that the noise really varies across the picture and is not
  // flat.
  EXPECT_GT(hi - lo, 40);
  // 960 bytes a row is 320 pixels x 3 bytes, and there are 180 rows, matching the 320 x 180
  // placeholder used in the geometry cases.
  EXPECT_EQ(kPlaceholderBytes, 960u * 180u);
}

}  // namespace
