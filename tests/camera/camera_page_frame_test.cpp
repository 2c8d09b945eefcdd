// The camera's "Properties" as a camera application shows them: the library
// registered with regsvr32, the camera "Tavro" created by its class id, its
// pages asked for with ISpecifyPropertyPages and shown in the system's
// property frame (OleCreatePropertyFrame, modal on this thread). Another
// thread of the test finds the page in the frame, keeps a picture of it
// (PNG files in camera_page\ next to the test programs), works its controls
// and closes the frame with OK. Uses the product's registration, settings and
// shared memory: SERIAL.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include <windows.h>
#include <commctrl.h>
#include <olectl.h>

#include "filters/source/kestra_source_resource.h"
#include "shared/ikestra_source.h"
#include "shared/kestra_source_ids.h"
#include "shared/pixel_format.h"
#include "tests/camera/camera_test_util.h"
#include "tests/camera/page_test_util.h"
#include "tests/harness/wait.h"

namespace {

const wchar_t* const kProductKey = L"Software\\Vendrix\\Tavro\\Source";

// What the page's controls are for a camera application and what it can do
// with them, seen from the driving thread: (frame, page dialog).
using FrameScript = std::function<void(HWND, HWND)>;

// Closes every visible top-level window of this process (a frame whose page
// could not be found).
BOOL CALLBACK CloseOwnWindow(HWND window, LPARAM) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid == GetCurrentProcessId() && IsWindowVisible(window)) PostMessageW(window, WM_CLOSE, 0, 0);
  return TRUE;
}

// Shows the camera's pages in the property frame, as a camera application's
// "Properties" button does, while another thread runs `script` on the shown
// page and then presses OK. The frame's result; `shown` tells whether the
// page was found.
HRESULT ShowProperties(IUnknown* camera, const FrameScript& script, bool* shown) {
  *shown = false;
  ComPtr<ISpecifyPropertyPages> specify;
  HRESULT hr = camera->QueryInterface(IID_PPV_ARGS(&specify));
  if (FAILED(hr)) return hr;
  CAUUID pages{};
  if (FAILED(hr = specify->GetPages(&pages))) return hr;

  std::atomic<bool> frameReturned{false};
  std::thread driver([&] {
    HWND frame = nullptr, page = nullptr;
    for (int i = 0; i < 600 && !frameReturned && !frame; ++i) {
      frame = FindFrameWithPage(&page);
      if (!frame) Sleep(50);
    }
    if (!frame) {
      if (!frameReturned) EnumWindows(CloseOwnWindow, 0);
      return;
    }
    *shown = true;
    Sleep(300);  // the frame's first paint
    script(frame, page);
    PostMessageW(frame, PSM_PRESSBUTTON, PSBTN_OK, 0);
  });
  IUnknown* objects[] = {camera};
  hr = OleCreatePropertyFrame(nullptr, 0, 0, L"Tavro", 1, objects, pages.cElems, pages.pElems, 0, 0, nullptr);
  frameReturned = true;
  driver.join();
  CoTaskMemFree(pages.pElems);
  return hr;
}

// The frame's picture, kept as `name`.png; it shows the page's camera icon.
void KeepPicture(HWND frame, const std::wstring& name) {
  RedrawWindow(frame, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  // The frame's thread puts its paint on the screen late on a loaded
  // machine: taken again until the icon shows, for at most 20 s.
  const auto iconPixels = [](const WindowPicture& p) { return p.Count(0xd9, 0x6f, 0x1e, 24); };
  WindowPicture picture;
  bool captured = true;
  harness::WaitUntil(
      [&] {
        Sleep(200);
        captured = CaptureWindow(frame, &picture);
        return !captured || iconPixels(picture) > 100;
      },
      20000, 0);
  ASSERT_TRUE(captured);
  const std::wstring path = SavePicture(picture, name);
  EXPECT_FALSE(path.empty());
  printf("picture of the property frame: %ls\n", path.c_str());
  // The icon's blue camera body (0x1e6fd9), at least a 16-pixel icon's worth.
  EXPECT_GT(iconPixels(picture), 100) << "the page's icon is not on the screen";
}

std::wstring TabTitle(HWND frame) {
  HWND tabs = FindWindowExW(frame, nullptr, WC_TABCONTROLW, nullptr);
  wchar_t text[64] = L"";
  TCITEMW item{};
  item.mask = TCIF_TEXT;
  item.pszText = text;
  item.cchTextMax = 64;
  if (!tabs || !SendMessageW(tabs, TCM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))) return std::wstring();
  return text;
}

KestraSourceSettings StoredProductSettings() {
  const std::vector<uint8_t> bytes = ReadSettingsValue(kProductKey);
  return DecodeSourceSettings(bytes.data(), bytes.size());
}

// The camera's library has no live object left (the frame released the
// page, the page released the camera).
HRESULT LibraryCanUnload() {
  HMODULE library = GetModuleHandleW(L"KestraSource.ax");
  if (!library) return S_OK;
  auto canUnload = reinterpret_cast<HRESULT(WINAPI*)()>(
      reinterpret_cast<void*>(GetProcAddress(library, "DllCanUnloadNow")));
  return canUnload ? canUnload() : E_FAIL;
}

class PropertyFrameTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Regsvr32(L"/u /s " + Quote(LibraryPath()));
    registered_ = Regsvr32(L"/s " + Quote(LibraryPath())) == 0;
  }
  static void TearDownTestSuite() {
    Regsvr32(L"/u /s " + Quote(LibraryPath()));
    DeleteRegistryKey(kProductKey);
  }
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    ASSERT_TRUE(registered_) << "regsvr32 could not register the camera library";
    stored_.launchClient = 0;  // no client to start here
  }
  void TearDown() override { CoUninitialize(); }

  // The camera as an application creates it, after storing `stored_`.
  ComPtr<IBaseFilter> NewCamera() {
    WriteSettingsValue(kProductKey, SettingsBytes(stored_));
    ComPtr<IBaseFilter> camera;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_KestraSource, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&camera)));
    return camera;
  }

  KestraSourceSettings stored_;
  static bool registered_;
};

bool PropertyFrameTest::registered_ = false;

TEST_F(PropertyFrameTest, PropertiesShowThePageAndItsChangesAreStored) {
  stored_.scaleMode = KestraScaleStretch;
  stored_.width = 1280;
  stored_.height = 720;
  ComPtr<IBaseFilter> camera = NewCamera();
  ASSERT_TRUE(camera);
  ComPtr<IKestraSource> source;
  ASSERT_EQ(S_OK, camera.As(&source));

  bool shown = false;
  const HRESULT hr = ShowProperties(camera.Get(), [&](HWND frame, HWND page) {
    KeepPicture(frame, L"properties_idle");
    EXPECT_EQ(L"Properies", TabTitle(frame));
    EXPECT_EQ(L"Tavro v1.1.0.1", ControlText(page, IDC_PROP_VERSION));
    EXPECT_EQ(L"1280 x 720", SelectedText(page, IDC_PROP_SIZE));
    EXPECT_EQ(L"Strech", SelectedText(page, IDC_PROP_SCALE_MODE));
    for (int id : {IDC_PROP_COLOR_FORMAT, IDC_PROP_SIZE, IDC_PROP_FRAME_RATE, IDC_PROP_SCALE_MODE,
                   IDC_PROP_SCREEN_CAPTURE, IDC_PROP_RESET})
      EXPECT_TRUE(ControlEnabled(page, id)) << id << ": nobody streams, everything can change";

    ChooseItem(page, IDC_PROP_SCALE_MODE, 1);  // Aspect Fill: at once
    EXPECT_EQ(KestraScaleFill, StoredProductSettings().scaleMode);
    ClickButton(page, IDC_PROP_SCREEN_CAPTURE);
    EXPECT_EQ(S_OK, source->IsScreenCapturing());
    ClickButton(page, IDC_PROP_SCREEN_CAPTURE);
    EXPECT_EQ(E_FAIL, source->IsScreenCapturing());
    ClickButton(page, IDC_PROP_RESET);
    const KestraSourceSettings reset = StoredProductSettings();
    EXPECT_EQ(640, reset.width);
    EXPECT_EQ(480, reset.height);
    EXPECT_EQ(KestraScaleFit, reset.scaleMode);
    EXPECT_EQ(L"640 x 480", SelectedText(page, IDC_PROP_SIZE));
  }, &shown);
  EXPECT_EQ(S_OK, hr);
  ASSERT_TRUE(shown) << "no property frame with the camera's page appeared";

  // The camera the application holds follows the page's changes.
  int value = 0;
  EXPECT_EQ(S_OK, source->GetSetting(KestraSettingWidth, &value));
  EXPECT_EQ(640, value);
  source.Reset();
  camera.Reset();
  EXPECT_EQ(S_OK, LibraryCanUnload()) << "the frame's page or the camera was not released";
}

TEST_F(PropertyFrameTest, FillModeChosenInThePageReachesTheRunningCamera) {
  // A 4:3 picture on a 16:9 camera: fitted, it leaves black bars left and right.
  stored_.width = 640;
  stored_.height = 360;
  stored_.colorFormat = KestraColorRGB24;
  CameraWriter writer(320, 240);
  ASSERT_TRUE(writer.ready);
  ComPtr<IBaseFilter> camera = NewCamera();
  ASSERT_TRUE(camera);
  CameraGraph graph;
  ASSERT_EQ(S_OK, graph.Build(camera.Get(), MEDIASUBTYPE_RGB24));
  ASSERT_TRUE(SUCCEEDED(graph.Run()));
  ASSERT_TRUE(graph.collector->WaitForCount(3, 20000));

  // Rows 90 and 270 of 360, column 40: in the left bar when fitted, red or
  // blue picture when filled.
  auto leftEdgeIsBlack = [](const GrabbedFrame& frame) {
    for (int y : {90, 270}) {
      const uint8_t* p = &frame.data[static_cast<size_t>(y * BitmapRowBytes(24, 640)) + 40 * 3];
      if (p[0] > 16 || p[1] > 16 || p[2] > 16) return false;
    }
    return true;
  };
  std::vector<GrabbedFrame> frames = graph.collector->Frames();
  ASSERT_EQ(640u * 360 * 3, frames.back().data.size());
  EXPECT_TRUE(leftEdgeIsBlack(frames.back())) << "fitted at first";

  bool shown = false;
  const HRESULT hr = ShowProperties(camera.Get(), [&](HWND frame, HWND page) {
    KeepPicture(frame, L"properties_streaming");
    // This application streams: format, size and rate are locked.
    for (int id : {IDC_PROP_COLOR_FORMAT, IDC_PROP_SIZE, IDC_PROP_FRAME_RATE})
      EXPECT_FALSE(ControlEnabled(page, id)) << id;
    EXPECT_TRUE(ControlEnabled(page, IDC_PROP_SCALE_MODE));

    const size_t before = graph.collector->Frames().size();
    ChooseItem(page, IDC_PROP_SCALE_MODE, 1);  // Aspect Fill
    EXPECT_EQ(KestraScaleFill, StoredProductSettings().scaleMode);
    ASSERT_TRUE(graph.collector->WaitForCount(before + 4, 20000));
    EXPECT_FALSE(leftEdgeIsBlack(graph.collector->Frames().back())) << "the running camera fills the frame now";
  }, &shown);
  EXPECT_EQ(S_OK, hr);
  EXPECT_TRUE(shown);
  graph.Stop();
}

TEST_F(PropertyFrameTest, WhileAnotherProcessStreamsFormatSizeAndRateAreLocked) {
  ComPtr<IBaseFilter> camera = NewCamera();
  ASSERT_TRUE(camera);
  ComPtr<IKestraSource> source;
  ASSERT_EQ(S_OK, camera.As(&source));
  const std::wstring folder = FreshFolder(L"camera_page_probe");
  HANDLE probe = StartProcess(Quote(ProgramDir() + L"camera_probe.exe") + L" --frames 3 --min-run 10000 --out " +
                              Quote(folder));
  ASSERT_TRUE(probe);
  bool inUse = false;
  for (int i = 0; i < 300 && !inUse; ++i) {
    inUse = source->IsInUse() == S_OK;
    if (!inUse) Sleep(50);
  }
  EXPECT_TRUE(inUse) << "the probe did not start the camera";

  bool shown = false;
  const HRESULT hr = ShowProperties(camera.Get(), [&](HWND frame, HWND page) {
    KeepPicture(frame, L"properties_in_use_elsewhere");
    for (int id : {IDC_PROP_COLOR_FORMAT, IDC_PROP_SIZE, IDC_PROP_FRAME_RATE})
      EXPECT_FALSE(ControlEnabled(page, id)) << id;
    for (int id : {IDC_PROP_SCALE_MODE, IDC_PROP_SCREEN_CAPTURE, IDC_PROP_RESET})
      EXPECT_TRUE(ControlEnabled(page, id)) << id;
  }, &shown);
  EXPECT_EQ(S_OK, hr);
  EXPECT_TRUE(shown);

  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(probe, 60000));
  DWORD code = 1;
  GetExitCodeProcess(probe, &code);
  CloseHandle(probe);
  EXPECT_EQ(0u, code);
}

}  // namespace
