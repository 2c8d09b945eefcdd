// The preview graph under the virtual display: the camera "Tavro"
// (KestraSource registered with regsvr32, fed through its shared-memory
// renderer) or this instance's driver camera (the stand-in driver) played
// into a plain window of the test's own; what the window shows (screenshots
// saved as PNG in bin/preview-shots); start, stop, pause, resume and
// full-screen cycles; graph events; failed starts; and the camera's stored
// settings, which the preview never writes, not even when it is killed.
//
// Uses the product's registration, registry key, shared memory and client
// mutex: SERIAL.
#include <gtest/gtest.h>

#include <windows.h>
#include <dshow.h>
#include <wrl/client.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client/media/camera_render.h"
#include "shared/ikestra_renderer.h"
#include "shared/ikestra_source.h"
#include "shared/kestra_ks.h"
#include "shared/kestra_source_ids.h"
#include "tests/camera/camera_pattern.h"
#include "tests/camera/camera_test_util.h"
#include "tests/doubles/fakecam/fakecam_fixture.h"
#include "tests/preview/preview_support.h"
#include "tests/road/road_support.h"

namespace {

using preview::Shot;

constexpr const wchar_t* kSourceKey = L"Software\\Vendrix\\Tavro\\Source";

std::wstring Quote(const std::wstring& s) { return L"\"" + s + L"\""; }
std::wstring LibraryPath() { return WinePathFromEnv("TAVRO_DIST_DIR") + L"KestraSource.ax"; }
DWORD Regsvr32(const std::wstring& args) { return RunProcess(L"regsvr32.exe " + args, 60000); }

// The user's stored camera settings during these tests: RGB24 only, a
// 320 x 240 picture. The width is stored odd: the camera reads it as 320 and
// would store 320 the moment anything set a setting, so any write by the
// preview shows in the stored bytes.
std::vector<uint8_t> UserSettings() {
  KestraSourceSettings s;
  s.width = 321;
  s.height = 240;
  s.colorFormat = KestraColorRGB24;
  s.launchClient = 0;
  return SettingsBytes(s);
}

bool Near(const uint8_t* got, Bgr want, int tolerance) {
  return std::abs(got[0] - want.b) <= tolerance && std::abs(got[1] - want.g) <= tolerance &&
         std::abs(got[2] - want.r) <= tolerance;
}

std::string Describe(const uint8_t* p) {
  return "(b " + std::to_string(p[0]) + ", g " + std::to_string(p[1]) + ", r " + std::to_string(p[2]) + ")";
}

// Where the shot differs from the quadrant picture filling `r` with the
// host's background outside it; empty when it shows just that.
std::string QuadrantsMismatch(const Shot& shot, RECT r) {
  if (shot.width <= 0) return "no shot";
  std::string why;
  const int w = r.right - r.left, h = r.bottom - r.top;
  for (int qy = 0; qy < 2; ++qy) {
    for (int qx = 0; qx < 2; ++qx) {
      const int x = r.left + (qx * 2 + 1) * w / 4, y = r.top + (qy * 2 + 1) * h / 4;
      if (!Near(shot.At(x, y), kQuadrantColors[qy][qx], 48))
        why += "quadrant " + std::to_string(qx) + "," + std::to_string(qy) + " at " + std::to_string(x) + "," +
               std::to_string(y) + ": " + Describe(shot.At(x, y)) + "\n";
    }
  }
  const Bgr host = {preview::kHostBackground[0], preview::kHostBackground[1], preview::kHostBackground[2]};
  if (r.left > 4 && !Near(shot.At(r.left / 2, shot.height / 2), host, 8)) why += "left of the video\n";
  if (r.right < shot.width - 4 && !Near(shot.At((r.right + shot.width) / 2, shot.height / 2), host, 8))
    why += "right of the video\n";
  return why;
}

// Wide: on a loaded machine the video renderer's thread paints late.
constexpr DWORD kWaitMs = 30000;

// Serves this thread's messages (the host window's) until `done` holds.
bool PumpUntil(const std::function<bool()>& done) {
  return road::WaitUntil(
      [&] {
        preview::Pump(10);
        return done();
      },
      kWaitMs);
}

void ExpectQuadrantsIn(const Shot& shot, RECT r) { EXPECT_EQ(QuadrantsMismatch(shot, r), ""); }

// The window once it shows the quadrant picture filling `r` (or the last
// shot when it never did), for the test to judge.
Shot ShotOfQuadrantsIn(HWND window, RECT r) {
  Shot shot;
  PumpUntil([&] {
    shot = preview::Screenshot(window);
    return QuadrantsMismatch(shot, r).empty();
  });
  return shot;
}

class PreviewTest : public fakecam::CameraTest {
protected:
  static void SetUpTestSuite() {
    userBytes_ = new std::vector<uint8_t>(ReadSettingsValue(kSourceKey));
    registered_ = Regsvr32(L"/s " + Quote(LibraryPath())) == 0;
    // One window for all tests: Wine takes seconds to destroy one.
    host_ = new preview::HostWindow(640, 360);
  }
  static void TearDownTestSuite() {
    delete host_;
    Regsvr32(L"/u /s " + Quote(LibraryPath()));
    if (userBytes_->empty()) {
      DeleteSettingsValue(kSourceKey);
    } else {
      WriteSettingsValue(kSourceKey, *userBytes_);
    }
    delete userBytes_;
  }

  void SetUp() override {
    fakecam::CameraTest::SetUp();
    ASSERT_TRUE(registered_) << "regsvr32 could not register KestraSource.ax";
    // The client runs (it is this program): the camera starts no client.
    clientMutex_ = CreateMutexW(nullptr, FALSE, L"Global\\TavroMutex");
    WriteSettingsValue(kSourceKey, UserSettings());
    host_->Reset();
  }
  void TearDown() override {
    preview_.Stop();
    feeder_.Reset();
    EXPECT_EQ(ReadSettingsValue(kSourceKey), UserSettings()) << "the stored camera settings were written";
    if (clientMutex_) CloseHandle(clientMutex_);
    fakecam::CameraTest::TearDown();
  }

  // The quadrant picture into the shared memory, as the client's renderer
  // writes it.
  void FeedSharedMemory(int width, int height) {
    if (!feeder_) {
      ASSERT_HRESULT_SUCCEEDED(CoCreateInstance(CLSID_KestraRenderer, nullptr, CLSCTX_INPROC_SERVER,
                                                IID_IKestraRenderer, reinterpret_cast<void**>(feeder_.GetAddressOf())));
    }
    const std::vector<uint8_t> picture = QuadrantPicture(width, height);
    ASSERT_EQ(feeder_->PutFrame(picture.data(), width, height, int(QuadrantStride(width))), S_OK);
  }

  // A picture into a stand-in driver camera, as the driver renderer sends it.
  static void FeedDriverCamera(uint32_t number, const std::vector<uint8_t>& picture, int width, int height) {
    ComPtr<IKsPropertySet> camera;
    ASSERT_HRESULT_SUCCEEDED(CoCreateInstance(fakecam::CameraClsid(number), nullptr, CLSCTX_INPROC_SERVER,
                                              IID_PPV_ARGS(&camera)));
    KestraFrameHeader header = {KestraPixelRGB24, width, height, int32_t(QuadrantStride(width))};
    std::vector<uint8_t> frame(sizeof header);
    std::memcpy(frame.data(), &header, sizeof header);
    frame.insert(frame.end(), picture.begin(), picture.end());
    ASSERT_EQ(camera->Set(KSPROPSETID_Kestra, KSPROPERTY_KESTRA_FRAME, nullptr, 0, frame.data(), DWORD(frame.size())),
              S_OK);
  }

  // Two driver cameras after a webcam; the second shows the quadrants,
  // the first a grey picture.
  void InstallTwoDriverCameras() {
    Install(1, L"Integrated Webcam", fakecam::KindPlain);
    Install(2, L"Vendrix Tavro #1").SetFormat({320, 240, 30});
    Install(3, L"Vendrix Tavro #2").SetFormat({320, 240, 30});
    FeedDriverCamera(2, std::vector<uint8_t>(QuadrantStride(320) * 240, 0x90), 320, 240);
    FeedDriverCamera(3, QuadrantPicture(320, 240), 320, 240);
  }

  OAFilterState GraphState() {
    ComPtr<IMediaControl> control;
    OAFilterState state = -1;
    if (preview_.Graph() && SUCCEEDED(preview_.Graph()->QueryInterface(
                                IID_IMediaControl, reinterpret_cast<void**>(control.GetAddressOf())))) {
      control->GetState(2000, &state);
    }
    return state;
  }

  static std::vector<uint8_t>* userBytes_;
  static bool registered_;
  HANDLE clientMutex_ = nullptr;
  static preview::HostWindow* host_;
  ComPtr<IKestraRenderer> feeder_;
  CameraRender preview_;
};

std::vector<uint8_t>* PreviewTest::userBytes_ = nullptr;
bool PreviewTest::registered_ = false;
preview::HostWindow* PreviewTest::host_ = nullptr;

// No driver camera: the camera "Tavro" in this process shows what the
// shared-memory renderer was given, letterboxed where the pane says.
TEST_F(PreviewTest, CameraSourceShowsThePictureWhereThePaneSays) {
  FeedSharedMemory(320, 240);
  ASSERT_TRUE(preview_.Startup(0));
  EXPECT_TRUE(preview_.IsSharedMemorySource());
  EXPECT_TRUE(preview_.IsRunning());
  EXPECT_EQ(preview_.videoWidth, 320);
  EXPECT_EQ(preview_.videoHeight, 240);
  preview_.videoRect = {80, 0, 560, 360};  // 4:3 inside 640 x 360
  preview_.Play(host_->hwnd(), preview::kGraphEventMessage);
  EXPECT_EQ(GraphState(), State_Running);
  preview::Pump(1500);
  FeedSharedMemory(320, 240);
  const Shot shot = ShotOfQuadrantsIn(host_->hwnd(), preview_.videoRect);
  std::wcout << L"screenshot: " << preview::SaveShot(shot, L"camera-source") << std::endl;
  ExpectQuadrantsIn(shot, preview_.videoRect);

  // Moved: the same picture in the new place.
  const RECT moved = {0, 60, 320, 300};
  preview_.SetVideoRect(&moved);
  const Shot after = ShotOfQuadrantsIn(host_->hwnd(), moved);
  preview::SaveShot(after, L"camera-source-moved");
  ExpectQuadrantsIn(after, moved);

  preview_.Stop();
  EXPECT_FALSE(preview_.IsRunning());
  EXPECT_EQ(preview_.Graph(), nullptr);
  const Bgr host = {preview::kHostBackground[0], preview::kHostBackground[1], preview::kHostBackground[2]};
  Shot stopped;
  PumpUntil([&] {
    stopped = preview::Screenshot(host_->hwnd());
    return stopped.height > 180 && Near(stopped.At(160, 180), host, 8);
  });
  EXPECT_TRUE(Near(stopped.At(160, 180), host, 8)) << "the video window is gone: " << Describe(stopped.At(160, 180));
}

// Instance 1 previews the second driver camera, the webcam counting for
// nothing; its size comes from the driver.
TEST_F(PreviewTest, DriverCameraOfTheInstanceShowsItsPicture) {
  InstallTwoDriverCameras();
  ASSERT_TRUE(preview_.Startup(1));
  EXPECT_FALSE(preview_.IsSharedMemorySource());
  EXPECT_EQ(preview_.videoWidth, 320);
  EXPECT_EQ(preview_.videoHeight, 240);
  ComPtr<IBaseFilter> source;
  ASSERT_EQ(preview_.Graph()->FindFilterByName(L"Video Source", &source), S_OK);
  preview_.videoRect = {80, 0, 560, 360};
  preview_.Play(host_->hwnd(), preview::kGraphEventMessage);
  const Shot shot = ShotOfQuadrantsIn(host_->hwnd(), preview_.videoRect);
  EXPECT_EQ(Cam(3).Read().runningPins, 1u);
  EXPECT_EQ(Cam(2).Read().runningPins, 0u);
  std::wcout << L"screenshot: " << preview::SaveShot(shot, L"driver-camera") << std::endl;
  ExpectQuadrantsIn(shot, preview_.videoRect);
  preview_.Stop();
  EXPECT_EQ(Cam(3).Read().runningPins, 0u);
}

// Start, play, pause (twice), resume (twice), full screen on and off, stop;
// three times over.
TEST_F(PreviewTest, StartPauseResumeFullScreenStopCycles) {
  InstallTwoDriverCameras();
  preview_.videoRect = {0, 0, 640, 360};
  for (int cycle = 0; cycle < 3; ++cycle) {
    SCOPED_TRACE(cycle);
    ASSERT_TRUE(preview_.Startup(0));
    EXPECT_EQ(GraphState(), State_Stopped) << "the start leaves the graph stopped";
    preview_.Resume();  // nothing paused: nothing happens
    EXPECT_EQ(GraphState(), State_Stopped);
    preview_.Play(host_->hwnd(), preview::kGraphEventMessage);
    preview::Pump(500);
    EXPECT_EQ(GraphState(), State_Running);
    const uint32_t running = Cam(2).Read().framesDelivered;
    PumpUntil([&] { return Cam(2).Read().framesDelivered > running; });
    EXPECT_GT(Cam(2).Read().framesDelivered, running) << "frames flow while running";

    preview_.Pause();
    preview_.Pause();
    EXPECT_EQ(GraphState(), State_Paused);
    preview::Pump(300);
    const uint32_t paused = Cam(2).Read().framesDelivered;
    preview::Pump(500);
    EXPECT_LE(Cam(2).Read().framesDelivered, paused + 2) << "no frames flow while paused";
    preview_.Resume();
    preview_.Resume();
    EXPECT_EQ(GraphState(), State_Running);
    PumpUntil([&] { return Cam(2).Read().framesDelivered > paused + 2; });
    EXPECT_GT(Cam(2).Read().framesDelivered, paused + 2) << "frames flow again after the resume";

    EXPECT_FALSE(preview_.IsFullScreen());
    preview_.SetFullScreen(true);
    preview::Pump(300);
    EXPECT_TRUE(preview_.IsFullScreen());
    preview_.SetFullScreen(false);
    preview::Pump(300);
    EXPECT_FALSE(preview_.IsFullScreen());
    EXPECT_EQ(GraphState(), State_Running);

    preview_.Stop();
    EXPECT_FALSE(preview_.IsRunning());
    EXPECT_FALSE(preview_.IsFullScreen());
    EXPECT_EQ(Cam(2).Read().runningPins, 0u);
  }
  // After the last stop the pane's rectangle and the size are kept.
  EXPECT_EQ(preview_.videoRect.right, 640);
  EXPECT_EQ(preview_.videoWidth, 320);
}

TEST_F(PreviewTest, PlayBeforeAStartOnlyRecordsTheOwner) {
  preview_.Play(host_->hwnd(), preview::kGraphEventMessage);
  EXPECT_EQ(preview_.Owner(), host_->hwnd());
  EXPECT_FALSE(preview_.IsRunning());
  preview_.Pause();
  preview_.Resume();
  preview_.SetFullScreen(true);
  EXPECT_FALSE(preview_.IsFullScreen());
  preview_.HandleGraphEvents();
  const RECT r = {1, 2, 3, 4};
  preview_.SetVideoRect(&r);
  EXPECT_EQ(preview_.videoRect.bottom, 4);
}

// Full-screen mode lost restarts playback (the camera is started again); a
// completion ends the drain and leaves later events queued.
TEST_F(PreviewTest, GraphEvents) {
  InstallTwoDriverCameras();
  HANDLE started = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  {
    ComPtr<IKsPropertySet> camera;
    ASSERT_HRESULT_SUCCEEDED(
        CoCreateInstance(fakecam::CameraClsid(2), nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&camera)));
    KestraEventRecord record = {int64_t(intptr_t(started))};
    ASSERT_EQ(camera->Set(KSPROPSETID_Kestra, KSPROPERTY_KESTRA_EVENT, nullptr, 0, &record, sizeof record), S_OK);
  }
  ASSERT_TRUE(preview_.Startup(0));
  preview_.Play(host_->hwnd(), preview::kGraphEventMessage);
  preview::Pump(500);
  EXPECT_EQ(WaitForSingleObject(started, 0), WAIT_OBJECT_0) << "the camera was started";
  const uint32_t signals = Cam(2).Read().eventSignals;

  ComPtr<IMediaEventSink> sink;
  ComPtr<IMediaEvent> events;
  ASSERT_HRESULT_SUCCEEDED(
      preview_.Graph()->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(sink.GetAddressOf())));
  ASSERT_HRESULT_SUCCEEDED(
      preview_.Graph()->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(events.GetAddressOf())));
  const int before = host_->graphEvents();
  sink->Notify(EC_FULLSCREEN_LOST, 0, 0);
  preview::Pump(200);
  EXPECT_GT(host_->graphEvents(), before) << "the owner is told";
  preview_.HandleGraphEvents();
  preview::Pump(300);
  EXPECT_EQ(Cam(2).Read().eventSignals, signals + 1) << "stopped and started again";
  EXPECT_EQ(GraphState(), State_Running);

  sink->Notify(EC_ERRORABORT, E_FAIL, 0);
  sink->Notify(EC_USER + 5, 1, 2);
  preview_.HandleGraphEvents();
  long code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK) << "the later event is still queued";
  EXPECT_EQ(code, EC_USER + 5);
  events->FreeEventParams(code, p1, p2);
  CloseHandle(started);
}

// A start that fails after it built part of the graph keeps nothing: a
// driver camera without an output pin.
TEST_F(PreviewTest, FailedStartKeepsNothing) {
  Install(1, L"Vendrix Tavro", fakecam::KindNoPin);
  Install(2, L"Vendrix Tavro #2").SetFormat({320, 240, 30});
  EXPECT_FALSE(preview_.Startup(0));
  EXPECT_FALSE(preview_.IsRunning());
  EXPECT_EQ(preview_.Graph(), nullptr);
  EXPECT_FALSE(preview_.IsSharedMemorySource());
  preview_.Play(host_->hwnd(), preview::kGraphEventMessage);
  EXPECT_FALSE(preview_.IsRunning());
  EXPECT_EQ(preview_.videoWidth, 0) << "nothing learned from a failed start";

  // The next start, with a good camera, works.
  ASSERT_TRUE(preview_.Startup(1));
  EXPECT_EQ(preview_.videoWidth, 320);
}

// Implausible sizes from the driver are not taken; the last good one stays.
TEST_F(PreviewTest, DriverSizesAreChecked) {
  fakecam::Camera& cam = Install(1, L"Vendrix Tavro");
  cam.SetFormat({320, 240, 30});
  ASSERT_TRUE(preview_.Startup(0));
  ASSERT_EQ(preview_.videoWidth, 320);
  const KestraFormatRecord bad[] = {{0, 240, 30},         {320, 0, 30},     {-320, 240, 30},
                                    {320, -240, 30},      {100000, 240, 30}, {320, 100000, 30},
                                    {INT32_MIN, INT32_MIN, 30}};
  for (const KestraFormatRecord& f : bad) {
    cam.SetFormat(f);
    preview_.Stop();
    ASSERT_TRUE(preview_.Startup(0));
    EXPECT_EQ(preview_.videoWidth, 320) << f.width << " x " << f.height;
    EXPECT_EQ(preview_.videoHeight, 240) << f.width << " x " << f.height;
  }
  cam.SetFormat({1280, 720, 30});
  cam.ForceResult(KSPROPERTY_KESTRA_FORMAT, E_FAIL);
  preview_.Stop();
  ASSERT_TRUE(preview_.Startup(0));
  EXPECT_EQ(preview_.videoWidth, 320) << "the size could not be read";
  cam.ForceResult(KSPROPERTY_KESTRA_FORMAT, 0);
  preview_.Stop();
  ASSERT_TRUE(preview_.Startup(0));
  EXPECT_EQ(preview_.videoWidth, 1280);
  EXPECT_EQ(preview_.videoHeight, 720);
}

// The preview in a process of its own, ended the hard way while it runs:
// the stored settings are as the user left them.
TEST_F(PreviewTest, KilledPreviewLeavesTheStoredSettingsAlone) {
  FeedSharedMemory(320, 240);
  HANDLE running = CreateEventW(nullptr, TRUE, FALSE, L"TavroPreviewChildRunning");
  HANDLE child = StartProcess(Quote(ProgramDir() + L"preview_child.exe"));
  ASSERT_NE(child, nullptr);
  const DWORD waited = WaitForSingleObject(running, 30000);
  EXPECT_EQ(waited, WAIT_OBJECT_0) << "the child's preview did not run";
  Sleep(500);
  TerminateProcess(child, 9);
  WaitForSingleObject(child, 10000);
  DWORD code = 0;
  GetExitCodeProcess(child, &code);
  EXPECT_EQ(code, 9u) << "ended by the test, not by itself";
  CloseHandle(child);
  CloseHandle(running);
  EXPECT_EQ(ReadSettingsValue(kSourceKey), UserSettings());
  // The camera itself still offers the user's format.
  ComPtr<IKestraSource> camera;
  ASSERT_HRESULT_SUCCEEDED(CoCreateInstance(CLSID_KestraSource, nullptr, CLSCTX_INPROC_SERVER, IID_IKestraSource,
                                            reinterpret_cast<void**>(camera.GetAddressOf())));
  int format = -1;
  camera->GetSetting(KestraSettingColorFormat, &format);
  EXPECT_EQ(format, KestraColorRGB24);
}

// KestraSource not registered and no driver camera: no preview.
TEST_F(PreviewTest, NoCameraAtAll) {
  ASSERT_EQ(Regsvr32(L"/u /s " + Quote(LibraryPath())), 0u);
  EXPECT_FALSE(preview_.Startup(0));
  EXPECT_FALSE(preview_.IsRunning());
  EXPECT_EQ(preview_.Graph(), nullptr);
  EXPECT_EQ(Regsvr32(L"/s " + Quote(LibraryPath())), 0u);
}

}  // namespace
