// The camera "Tavro" as camera applications see it, each in its own process:
// the library registered with regsvr32, a writer process pushing a known
// picture through the renderer (as the client does), and the camera probe
// opening "Tavro" by name, negotiating a size and format, and saving what it
// receives. Uses the product's names (registration, registry key, shared
// memory): SERIAL.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "shared/ikestra_renderer.h"
#include "shared/ikestra_source.h"
#include "shared/kestra_source_ids.h"
#include "tests/camera/camera_pattern.h"
#include "tests/camera/camera_test_util.h"

namespace {

// The settings the camera library reads are written here before the suite and before each test,
// and deleted after the suite.
const wchar_t* const kProductKey = L"Software\\Vendrix\\Tavro\\Source";

// The probe executable is expected in the same folder as the test program.
std::wstring ProbePath() { return ProgramDir() + L"camera_probe.exe"; }

// Every colour format is offered, and launchClient is 0.
KestraSourceSettings TestSettings() {
  KestraSourceSettings s;
  s.colorFormat = KestraColorAll;
  s.launchClient = 0;  // no client to start here
  return s;
}

// One probe run: its exit code, its console output and the folder into which it saved frames.
struct ProbeRun {
  DWORD exitCode = 0;
  std::string output;
  std::wstring folder;
};

ProbeRun RunProbe(const std::wstring& name, const std::wstring& args) {
  ProbeRun run;
  run.folder = FreshFolder(name);
  // Each run writes raw frames into a fresh folder, and RunProcess is given a limit of 60000 ms.
  run.exitCode = RunProcess(Quote(ProbePath()) + L" --raw --out " + Quote(run.folder) + L" " + args, 60000, &run.output);
  return run;
}

struct Rect {
  int x, y, w, h;
};

// Rows are packed at width * 3 bytes with blue first. For example, width 640, x 10, y 2 gives
// offset (2 * 640 + 10) * 3 = 3870. The caller keeps x and y inside the frame.
Bgr PixelAt(const std::vector<uint8_t>& bgr, int width, int x, int y) {
  const uint8_t* p = &bgr[(static_cast<size_t>(y) * width + x) * 3];
  return {p[0], p[1], p[2]};
}

::testing::AssertionResult Near(Bgr got, Bgr want, int tolerance) {
  // Every channel must be within the tolerance. A tolerance of 0 demands exact values.
  if (std::abs(got.b - want.b) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
      std::abs(got.r - want.r) <= tolerance) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "got (b " << int(got.b) << ", g " << int(got.g) << ", r " << int(got.r)
                                       << ") want (b " << int(want.b) << ", g " << int(want.g) << ", r "
                                       << int(want.r) << ")";
}

// The quadrant picture inside `picture`, black outside it.
void ExpectQuadrants(const std::vector<uint8_t>& bgr, int width, int height, Rect picture, int tolerance) {
  // Samples the centre of each quadrant. For the picture {160, 0, 960, 720}, x is 160 + 240 = 400
  // for the left column and 160 + 720 = 880 for the right.
  for (int qy = 0; qy < 2; ++qy) {
    for (int qx = 0; qx < 2; ++qx) {
      const int x = picture.x + (qx * 2 + 1) * picture.w / 4;
      const int y = picture.y + (qy * 2 + 1) * picture.h / 4;
      EXPECT_TRUE(Near(PixelAt(bgr, width, x, y), kQuadrantColors[qy][qx], tolerance))
          << "quadrant " << qx << "," << qy << " at " << x << "," << y;
    }
  }
  const Bgr black = {0, 0, 0};
  // Margins are checked only when they are wider than 4 pixels. With a picture at x 160, the left
  // margin is sampled at (80, height / 2), and no top margin is checked when y is 0.
  if (picture.x > 4) {
    EXPECT_TRUE(Near(PixelAt(bgr, width, picture.x / 2, height / 2), black, 8)) << "left margin";
  }
  if (picture.y > 4) {
    EXPECT_TRUE(Near(PixelAt(bgr, width, width / 2, picture.y / 2), black, 8)) << "top margin";
  }
}

class CameraEndToEnd : public ::testing::Test {
 protected:
  // Unregistering first means registration starts from a clean state. If regsvr32 fails,
  // registered_ makes every test fail in SetUp instead of running without the library.
  static void SetUpTestSuite() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    Regsvr32(L"/u /s " + Quote(LibraryPath()));
    registered_ = Regsvr32(L"/s " + Quote(LibraryPath())) == 0;
    WriteSettingsValue(kProductKey, SettingsBytes(TestSettings()));
  }
  static void TearDownTestSuite() {
    Regsvr32(L"/u /s " + Quote(LibraryPath()));
    DeleteRegistryKey(kProductKey);
    CoUninitialize();
  }
  void SetUp() override {
    ASSERT_TRUE(registered_) << "regsvr32 could not register " << std::string(LibraryPath().begin(), LibraryPath().end());
    // The settings are rewritten before each test because
    // SettingsChangedInOneProcessReachTheNextCamera changes them through SetSetting.
    WriteSettingsValue(kProductKey, SettingsBytes(TestSettings()));
  }

  static bool registered_;
};

bool CameraEndToEnd::registered_ = false;

TEST_F(CameraEndToEnd, WithoutAWriterTheCameraShowsThePlaceholder) {
  // The renderer reporting "no signal" stands for a client that sends nothing.
  ComPtr<IKestraRenderer> renderer;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_KestraRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IKestraRenderer,
                                   reinterpret_cast<void**>(renderer.GetAddressOf())));
  VARIANT empty;
  VariantInit(&empty);
  // An empty picture of size 0 by 0, which the renderer accepts with S_OK.
  ASSERT_EQ(S_OK, renderer->PutFrameRGB24(empty, 0, 0));

  struct Case {
    const wchar_t* format;
    ProbeFormat kind;
  };
  for (const Case& c : {Case{L"rgb24", ProbeFormat::kRGB24}, Case{L"yuy2", ProbeFormat::kYUY2}}) {
    SCOPED_TRACE(std::string(c.format, c.format + wcslen(c.format)));
    const ProbeRun run = RunProbe(L"camera_placeholder", std::wstring(L"--format ") + c.format +
                                                             L" --width 640 --height 480 --frames 3");
    ASSERT_EQ(0u, run.exitCode) << run.output;
    std::vector<uint8_t> bgr;
    // Frame index 2 is the last of the three frames requested.
    ASSERT_TRUE(ReadProbeFrame(run.folder, 2, c.kind, 640, 480, &bgr));
    // 320 x 180 grey with noise, fitted: 60 black rows above and below.
    double sum = 0, sumSquares = 0;
    int n = 0;
    // A 320 by 180 picture scaled by 2 covers rows 60 to 419. Sampling every third pixel in rows
    // 80 to 399 and columns 20 to 619 keeps 20 pixels away from its edges.
    for (int y = 80; y < 400; y += 3) {
      for (int x = 20; x < 620; x += 3) {
        const double v = PixelAt(bgr, 640, x, y).g;
        sum += v;
        sumSquares += v * v;
        ++n;
      }
    }
    // The standard deviation comes from the running sums as sqrt(mean of squares - square of
    // mean).
    const double mean = sum / n, deviation = std::sqrt(sumSquares / n - mean * mean);
    EXPECT_NEAR(64, mean, 8);
    EXPECT_GT(deviation, 2.0) << "the placeholder carries noise";
    // Rows 0, 30 and 55 lie above the picture and rows 425 and 479 below it, so all of them must
    // be black.
    for (int y : {0, 30, 55, 425, 479}) {
      EXPECT_TRUE(Near(PixelAt(bgr, 640, 320, y), Bgr{0, 0, 0}, 8)) << "row " << y;
    }
  }
}

TEST_F(CameraEndToEnd, TheWritersPictureArrivesAtTheNegotiatedSizeAndFormat) {
  // A 4:3 picture of 320 by 240. Every case depends on the writer being ready.
  CameraWriter writer(320, 240);
  ASSERT_TRUE(writer.ready);
  struct Case {
    const wchar_t* format;
    ProbeFormat kind;
    int width, height;
    Rect picture;  // where the 4:3 picture lands (fit)
    int tolerance;
  };
  // At 720 rows, a 4:3 picture is 960 wide, which leaves (1280 - 960) / 2 = 160 black columns on
  // each side. The tolerances widen as scaling and colour conversion alter the pixels.
  const Case cases[] = {
      {L"rgb24", ProbeFormat::kRGB24, 640, 480, {0, 0, 640, 480}, 12},    // scaled by 2
      {L"rgb32", ProbeFormat::kRGB32, 320, 240, {0, 0, 320, 240}, 0},     // the frame's own size: copied
      {L"yuy2", ProbeFormat::kYUY2, 1280, 720, {160, 0, 960, 720}, 40},   // letterboxed left and right
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format, c.format + wcslen(c.format)));
    const ProbeRun run =
        RunProbe(L"camera_pattern", std::wstring(L"--format ") + c.format + L" --width " + std::to_wstring(c.width) +
                                        L" --height " + std::to_wstring(c.height) + L" --frames 4");
    ASSERT_EQ(0u, run.exitCode) << run.output;
    // The line the probe is expected to print, for example "negotiated: YUY2 1280x720".
    const std::string negotiated = std::string("negotiated: ") + (c.kind == ProbeFormat::kRGB24   ? "RGB24 "
                                                                  : c.kind == ProbeFormat::kRGB32 ? "RGB32 "
                                                                                                  : "YUY2 ") +
                                   std::to_string(c.width) + "x" + std::to_string(c.height);
    EXPECT_NE(std::string::npos, run.output.find(negotiated)) << run.output;
    const std::vector<ProbeFrameTimes> times = ReadProbeTimes(run.folder);
    ASSERT_EQ(4u, times.size());
    // The fourth sample's byte count must equal the row size for the format times the height.
    EXPECT_EQ(ProbeRowBytes(c.kind, c.width) * c.height, times[3].bytes);
    std::vector<uint8_t> bgr;
    ASSERT_TRUE(ReadProbeFrame(run.folder, 3, c.kind, c.width, c.height, &bgr));
    ExpectQuadrants(bgr, c.width, c.height, c.picture, c.tolerance);
  }
}

TEST_F(CameraEndToEnd, PacedSampleTimesFollowTheFrameInterval) {
  CameraWriter writer(320, 240);
  ASSERT_TRUE(writer.ready);
  // No size is given, and 15 frames are requested.
  const ProbeRun run = RunProbe(L"camera_times", L"--format rgb24 --frames 15");
  ASSERT_EQ(0u, run.exitCode) << run.output;
  const std::vector<ProbeFrameTimes> times = ReadProbeTimes(run.folder);
  ASSERT_EQ(15u, times.size());
  EXPECT_EQ(0, times[0].start);
  int exact = 0;
  for (size_t i = 0; i < times.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "sample " << i);
    ASSERT_TRUE(times[i].timed && times[i].hasStop);
    if (i > 0) {
      // Samples must follow one another without gaps: each start equals the previous stop.
      EXPECT_EQ(times[i - 1].stop, times[i].start);
    }
    // Every sample lasts at least 400000 units, and at least 10 of the 15 must last exactly that
    // long.
    EXPECT_GE(times[i].stop - times[i].start, 400000);
    exact += times[i].stop - times[i].start == 400000;
  }
  EXPECT_GE(exact, 10);
}

TEST_F(CameraEndToEnd, SettingsChangedInOneProcessReachTheNextCamera) {
  ComPtr<IKestraSource> source;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_KestraSource, nullptr, CLSCTX_INPROC_SERVER, IID_IKestraSource,
                                   reinterpret_cast<void**>(source.GetAddressOf())));
  // The probe runs in another process, so these values can reach it only through what the source
  // stores.
  ASSERT_EQ(S_OK, source->SetSetting(KestraSettingWidth, 1280));
  ASSERT_EQ(S_OK, source->SetSetting(KestraSettingHeight, 720));
  ASSERT_EQ(S_OK, source->SetSetting(KestraSettingColorFormat, KestraColorRGB32));
  source.Reset();
  // The probe asks for no size: it gets the stored one, in the only format offered.
  ProbeRun run = RunProbe(L"camera_settings", L"--format rgb32 --frames 2");
  ASSERT_EQ(0u, run.exitCode) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("negotiated: RGB32 1280x720")) << run.output;
  run = RunProbe(L"camera_settings", L"--format rgb24 --frames 2");
  // Exit code 3 is expected because the probe asks for RGB24 and RGB32 is the only format now
  // offered.
  EXPECT_EQ(3u, run.exitCode) << "RGB24 is no longer offered\n" << run.output;
}

TEST_F(CameraEndToEnd, InUseAndUsingApplicationAcrossProcesses) {
  ComPtr<IKestraSource> source;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_KestraSource, nullptr, CLSCTX_INPROC_SERVER, IID_IKestraSource,
                                   reinterpret_cast<void**>(source.GetAddressOf())));
  BSTR app = nullptr;
  // While no application holds the camera, both calls answer E_FAIL.
  EXPECT_EQ(E_FAIL, source->IsInUse());
  EXPECT_EQ(E_FAIL, source->GetUsingApp(&app));

  const std::wstring folder = FreshFolder(L"camera_inuse");
  // StartProcess returns at once. --min-run 4000 keeps the probe open while the loop below polls
  // up to 200 times 50 ms.
  HANDLE probe = StartProcess(Quote(ProbePath()) + L" --frames 3 --min-run 4000 --out " + Quote(folder));
  ASSERT_TRUE(probe);
  bool inUse = false;
  for (int i = 0; i < 200 && !inUse; ++i) {
    inUse = source->IsInUse() == S_OK;
    if (!inUse) Sleep(50);
  }
  EXPECT_TRUE(inUse);
  ASSERT_EQ(S_OK, source->GetUsingApp(&app));
  // The BSTR's length comes from SysStringLen. The path is lowercased so that the search ignores
  // the case of the file name.
  std::wstring path(app, SysStringLen(app));
  SysFreeString(app);
  app = nullptr;
  CharLowerW(&path[0]);
  EXPECT_NE(std::wstring::npos, path.find(L"camera_probe.exe")) << std::string(path.begin(), path.end());

  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(probe, 60000));
  DWORD code = 1;
  GetExitCodeProcess(probe, &code);
  CloseHandle(probe);
  EXPECT_EQ(0u, code);
  // Once the probe has exited, the camera is no longer in use and GetUsingApp leaves app as
  // nullptr.
  EXPECT_EQ(E_FAIL, source->IsInUse());
  EXPECT_EQ(E_FAIL, source->GetUsingApp(&app));
  EXPECT_EQ(nullptr, app);
}

}  // namespace
