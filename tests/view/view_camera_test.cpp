// The idle screen and the view with the real phone-link client: idle frames
// reach a camera application (the camera probe, another process) through the
// camera "Tavro" while no phone is connected, and the view's Ctrl keys and
// clicks reach a phone (the phone simulator) as zoom and focus commands.
// Machine-wide registrations and product names: SERIAL.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <thread>

#include "client/app/view/idle_animation.h"
#include "client/app/view/main_view.h"
#include "client/app/view/view_metrics.h"
#include "client/app/strings/xml_strings.h"
#include "client/link/kestra_client_impl.h"
#include "client/link/link_network.h"
#include "client/media/camera_render.h"
#include "client/media/filter_receiver.h"
#include "client/media/media_center.h"
#include "shared/camera_state.h"
#include "tests/link/link_test_support.h"
#include "tests/road/road_probe.h"
#include "tests/road/road_support.h"
#include "tests/view/host_frame.h"
#include "tests/view/view_test_support.h"

using namespace viewtest;

namespace {

SocketsUp g_sockets;
GdiplusUp g_gdiplus;

constexpr DWORD kWaitMs = 20000;

// A hidden window that drives the idle screen as the main frame does: timer
// id 1 and the camera's start (WM_CAMERA_STATE 1, posted by the camera
// source in the consumer's process to the client's notify window).
class Ticker : public ui::CWindowImpl<Ticker> {
public:
  static const wchar_t* GetWndClassName() { return L"TavroViewTestTicker"; }
  explicit Ticker(IdleAnimation& idle) : idle_(idle) {}
  ~Ticker() override {
    if (m_hWnd) ::DestroyWindow(m_hWnd);
  }
  BEGIN_MSG_MAP(Ticker)
    MESSAGE_HANDLER(WM_TIMER, OnTimer)
    MESSAGE_HANDLER(WM_CAMERA_STATE, OnCameraState)
  END_MSG_MAP()

private:
  LRESULT OnTimer(UINT, WPARAM wp, LPARAM, BOOL&) {
    if (wp == IdleAnimation::kTimerId) idle_.Tick();
    return 0;
  }
  LRESULT OnCameraState(UINT, WPARAM wp, LPARAM, BOOL&) {
    if (wp == 1) idle_.OnCameraStarted(640, 360);
    return 0;
  }
  IdleAnimation& idle_;
};

class ViewCameraTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);  // as the user-interface thread
    road::UnregisterFilterLibraries();
  }
  static void TearDownTestSuite() {
    road::UnregisterFilterLibraries();
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Vendrix\\Tavro\\Source");
    CoUninitialize();
  }
  void SetUp() override {
    LinkNetwork().loopbackOnly = true;
    LinkNetwork().discoveryPort = FreePort(SOCK_DGRAM);
    // The camera source starts no client and serves a running one.
    clientMutex_ = CreateMutexW(nullptr, FALSE, L"Global\\TavroMutex");
    ASSERT_EQ(road::Regsvr32(L"/s \"" + road::DistFile(L"KestraRender.ax") + L"\""), 0);
    FilterReceiver::Setup setup;
    const std::wstring ax = road::DistFile(L"KestraSource.ax");
    setup.programFolder = ax.substr(0, ax.find_last_of(L'\\'));
    auto receiver = std::make_unique<FilterReceiver>(0, setup);
    receiver_ = receiver.get();
    auto center = std::make_unique<MediaCenter>(nullptr, receiver_);
    client_ = std::make_unique<KestraClientImpl>(0, 1, std::move(center), std::move(receiver));
    ASSERT_TRUE(client_->Opened());
    ASSERT_EQ(receiver_->CurrentTransport(), FilterReceiver::Transport::SharedMemory);
    client_->SetConnectedCallback([this](bool on) { on ? ++connects_ : ++disconnects_; });
    client_->Startup(FreePort(SOCK_STREAM));
    port_ = static_cast<uint16_t>(client_->ListenPort());
    ASSERT_NE(port_, 0);
    host_.client = client_.get();
  }
  void TearDown() override {
    phone_.reset();
    if (client_) client_->Stop();
    client_.reset();
    road::UnregisterFilterLibraries();
    if (clientMutex_) CloseHandle(clientMutex_);
  }

  HANDLE clientMutex_ = nullptr;
  std::unique_ptr<KestraClientImpl> client_;
  FilterReceiver* receiver_ = nullptr;
  uint16_t port_ = 0;
  std::atomic<int> connects_{0}, disconnects_{0};
  std::unique_ptr<PhoneRun> phone_;
  RecordingHost host_;  // with the real client
};

TEST_F(ViewCameraTest, ACameraApplicationSeesTheIdleScreenWhileNoPhoneIsConnected) {
  IdleAnimation idle;
  Ticker ticker(idle);
  RECT place = {0, 0, 10, 10};
  ASSERT_TRUE(ticker.Create(nullptr, &place, L"ticker", WS_POPUP));
  idle.SetOwner(ticker);
  client_->SetNotifyWindow(ticker);
  idle.SetHost(&host_);
  XMLStrings::GetInstance().Load(DistPath(L"resource/strings.xml"), "en");
  idle.Init();
  idle.Start(640, 360);
  EXPECT_EQ(idle.TimerIntervalMs(), IdleAnimation::kIdleIntervalMs) << "nobody watches yet";

  // The camera application in another process; this thread runs the timer.
  road::ProbeGrab grab;
  std::atomic<bool> grabbed{false};
  std::thread probe([&] {
    grab = road::GrabWithProbe(640, 480, 100, 60000);
    grabbed = true;
  });
  bool sawFast = false, sawInUse = false;
  PumpUntil(
      [&] {
        sawFast = sawFast || idle.TimerIntervalMs() == IdleAnimation::kFrameIntervalMs;
        sawInUse = sawInUse || client_->IsCameraInUse();
        return grabbed.load();
      },
      90000);
  probe.join();
  ASSERT_EQ(grab.exitCode, 0) << grab.output;
  ASSERT_FALSE(grab.frames.empty());
  EXPECT_TRUE(sawFast) << "the consumer was noticed; in use seen: " << sawInUse << "; timer " << idle.TimerRunning();
  EXPECT_GT(idle.FramesDrawn(), 0);

  const Picture last = FromTopDown24(grab.frames.back().data(), 640, 480);
  last.Save(L"camera_idle_frame");
  const RECT all = {0, 0, 640, 480};
  // 640 x 360 fitted into 640 x 480: white picture between black bars.
  EXPECT_GT(last.Share(all, RGB(255, 255, 255), 12), 0.5) << "the white idle screen";
  EXPECT_TRUE(last.Has(all, RGB(143, 208, 234), 20)) << "the phone picture's screen";
  EXPECT_TRUE(last.Has(all, RGB(232, 244, 250), 8)) << "the computer picture's screen";
  EXPECT_GT(last.Share({500, 280, 640, 420}, RGB(0, 0, 0), 60), 0.1) << "the QR code";

  // The consumer gone: back to the slow timer within five fast ticks.
  EXPECT_TRUE(PumpUntil([&] { return idle.TimerIntervalMs() == IdleAnimation::kIdleIntervalMs; }, 15000));
  idle.Stop();
  idle.Release();
}

// The view's commands with the real client and a phone on loopback Wi-Fi.
TEST_F(ViewCameraTest, CtrlKeysAndClicksReachThePhoneAsZoomAndFocus) {
  CameraRender preview;
  preview.videoWidth = 640;
  preview.videoHeight = 480;
  HostFrame frame(host_, preview);
  RECT rc = {60, 60, 700, 60 + 360 + GetToolBarHeight()};
  ASSERT_TRUE(frame.Create(nullptr, &rc, L"Tavro view camera test", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN));
  Pump(200);

  PhoneSimOptions options;
  options.realTime = true;
  options.loops = 0;
  options.holdMs = -1;
  phone_ = std::make_unique<PhoneRun>(port_, options, &LoadedClip("media-bars.flv"));
  ASSERT_TRUE(road::WaitUntil([&] { return connects_ > 0; }, kWaitMs)) << phone_->ConnectError();

  auto key = [&](WPARAM vk) {
    SetCtrl(true);
    SendMessageW(frame.view, WM_KEYDOWN, vk, 1);
    SetCtrl(false);
  };
  key(VK_ADD);
  EXPECT_TRUE(phone_->WaitForMessage("ZoomIn", 10000));
  key(VK_OEM_MINUS);
  EXPECT_TRUE(phone_->WaitForMessage("ZoomOut", 10000));

  // A click in the middle of the picture.
  POINT pt = {(preview.videoRect.left + preview.videoRect.right) / 2,
              (preview.videoRect.top + preview.videoRect.bottom) / 2};
  ClientToScreen(frame.view.Pane(), &pt);
  SetCursorPos(pt.x, pt.y);
  SendMessageW(frame.view.Pane(), WM_LBUTTONDOWN, MK_LBUTTON, 0);
  EXPECT_TRUE(phone_->WaitForMessage("FocusPoint", 10000));

  const std::vector<std::string> messages = phone_->Messages();
  int zoomIn = 0, zoomOut = 0;
  for (const std::string& m : messages) {
    zoomIn += m == "ZoomIn";
    zoomOut += m == "ZoomOut";
  }
  EXPECT_EQ(zoomIn, 1);
  EXPECT_EQ(zoomOut, 1);
}

}  // namespace
