// The application hub with a stand-in phone-link client and scratch registry
// keys: start-up with an empty registry, the link's callbacks from another
// thread (their work and their writes on the UI thread), recordings and
// snapshots, the snapshot's nested message loop, the settings it writes;
// with the real main frame and tray: the tray's menu and dialogs, and the
// latest news from a loopback server to the balloon and its click;
// and, with the real client and a simulated phone, the exit while a link
// thread waits for the UI thread. Registry of the current user, the filter
// libraries registered machine-wide: SERIAL.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/app/dialogs/dialogs_resource.h"
#include "client/app/dispatch/app_messages.h"
#include "client/app/dispatch/ui_dispatcher.h"
#include "client/app/frame/main_frame.h"
#include "client/app/hub/application.h"
#include "client/app/hub/create_kestra_client.h"
#include "client/app/settings/web_pages.h"
#include "client/app/settings/win_registry.h"
#include "client/app/tray/notification_tray.h"
#include "client/app/tray/tray_resource.h"
#include "client/link/kestra_client.h"
#include "client/link/link_network.h"
#include "shared/module_path.h"
#include "tests/harness/skip.h"
#include "tests/harness/window_driver.h"
#include "tests/link/link_test_support.h"
#include "tests/news/loopback_http_server.h"
#include "tests/road/road_support.h"

namespace {

SocketsUp g_sockets;

const wchar_t kTestRoot[] = L"Software\\vendrix\\TavroHubTest";
const wchar_t kSettingsKey[] = L"Software\\vendrix\\TavroHubTest\\Client";
const wchar_t kRunKey[] = L"Software\\vendrix\\TavroHubTest\\Run";

// A phone-link client that records what the hub asks of it.
class FakeClient : public IKestraClient {
public:
  void SetDecoderMode(int mode) override { decoderMode = mode; }
  int GetDecoderMode() override { return decoderMode; }
  int Startup(unsigned p) override {
    port = p;
    return 0;
  }
  void Stop() override { ++stops; }
  void Disconnect() override { ++disconnects; }
  void SetAudioOutput(const wchar_t* endpointId, bool mute, int auvra) override {
    audio = endpointId ? endpointId : L"(null)";
    audioMute = mute;
    audioAuvra = auvra;
    ++audioCalls;
  }
  void PushIdleFrame(const BYTE*, int, int, int) override {}
  void GetVideoSize(int* w, int* h) override {
    *w = width;
    *h = height;
  }
  bool IsCameraInUse() override { return false; }
  bool HasAudio() override { return false; }
  bool IsUsbConnection() override { return usb; }
  void SetDeviceNameCallback(DeviceNameCallback c) override { deviceName = std::move(c); }
  void SetConnectedCallback(ConnectedCallback c) override { connected = std::move(c); }
  void SetProtocolErrorCallback(ProtocolErrorCallback c) override { protocolError = std::move(c); }
  void SetPhoneCommandCallback(PhoneCommandCallback c) override { phoneCommand = std::move(c); }
  bool SetFocusPoint(float, float) override { return true; }
  bool ZoomIn() override { return true; }
  bool ZoomOut() override { return true; }
  void Snapshot(const std::wstring& path) override { snapshots.push_back(path); }
  bool StartRecord(const std::wstring& path) override {
    records.push_back(path);
    return true;
  }
  void StopRecord() override { ++recordStops; }
  void SetNotifyWindow(HWND) override {}
  bool SendPhoneSettings() override { return true; }
  void GetPhoneSettings(BYTE settings[7]) override { memcpy(settings, phoneSettings, 7); }
  void SetPhoneSettings(const BYTE settings[7]) override {
    memcpy(phoneSettings, settings, 7);
    ++phoneSettingsSet;
  }

  std::atomic<int> decoderMode{0};
  unsigned port = 0;
  int stops = 0;
  std::wstring audio;
  bool audioMute = false;
  int audioAuvra = -1;
  int audioCalls = 0;
  int width = 0, height = 0;
  bool usb = false;
  DeviceNameCallback deviceName;
  ConnectedCallback connected;
  ProtocolErrorCallback protocolError;
  PhoneCommandCallback phoneCommand;
  std::vector<std::wstring> snapshots, records;
  int recordStops = 0;
  BYTE phoneSettings[7] = {0, 1, 2, 1, 1, 1, 1};
  int phoneSettingsSet = 0;
  int disconnects = 0;
};

// The frame's parts, recording each call with the thread it came on.
struct Calls {
  std::mutex lock;
  std::vector<std::string> names;
  std::vector<DWORD> threads;
  void Add(std::string name) {
    std::lock_guard<std::mutex> g(lock);
    names.push_back(std::move(name));
    threads.push_back(GetCurrentThreadId());
  }
  std::vector<std::string> Names() {
    std::lock_guard<std::mutex> g(lock);
    return names;
  }
};

struct SpyIdle : FrameIdleScreen {
  explicit SpyIdle(Calls& c) : calls(c) {}
  void Init(bool showQr) override { calls.Add(std::string("idle.Init ") + (showQr ? "qr" : "-")); }
  void Release() override { calls.Add("idle.Release"); }
  void SetShowQr(bool on) override { calls.Add(std::string("idle.SetShowQr ") + (on ? "1" : "0")); }
  void Start(int w, int h) override { calls.Add("idle.Start " + std::to_string(w) + "x" + std::to_string(h)); }
  void Stop() override { calls.Add("idle.Stop"); }
  Calls& calls;
};

struct SpyTray : FrameTray {
  explicit SpyTray(Calls& c) : calls(c) {}
  void SetPhoneName(const wchar_t* name) override {
    calls.Add("tray.SetPhoneName " + (name ? road::Narrow(name) : std::string("(null)")));
  }
  void RemoveIcon() override { calls.Add("tray.RemoveIcon"); }
  Calls& calls;
};

struct SpyView : FrameView {
  explicit SpyView(Calls& c) : calls(c) {}
  void SetConnected(const wchar_t* name, bool usb) override {
    calls.Add("view.SetConnected " + (name ? road::Narrow(name) : std::string("(null)")) + (usb ? " usb" : ""));
  }
  Calls& calls;
};

// Serves the UI thread's messages until `done` holds (or timeoutMs passes).
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start > timeoutMs) return false;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return true;
}

// Runs `call` on a thread of its own (as the link does) while this thread
// serves the UI work it asks for.
void FromLinkThread(const std::function<void()>& call) {
  std::atomic<bool> done{false};
  std::thread link([&] {
    call();
    done = true;
  });
  EXPECT_TRUE(PumpUntil([&] { return done.load(); }, 20000));
  link.join();
}

class HubTest : public ::testing::Test {
protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    RegDeleteTreeW(HKEY_CURRENT_USER, kTestRoot);
    dispatcher_ = std::make_unique<UIDispatcher>();
  }
  void TearDown() override {
    app_.reset();
    dispatcher_.reset();
    RegDeleteTreeW(HKEY_CURRENT_USER, kTestRoot);
    CoUninitialize();
  }

  CApplication::Environment Env() {
    CApplication::Environment env;
    env.settingsKey = kSettingsKey;
    env.runKey = kRunKey;
    env.dispatcher = dispatcher_.get();
    env.createClient = [this](IKestraClient** client, HRESULT* hr, int, int) {
      made_ = new FakeClient;
      *client = made_;
      *hr = failCreate_ ? E_FAIL : S_OK;
    };
    env.reveal = [this](const std::wstring& path) { revealed_.push_back(path); };
    env.open = [this](const std::wstring& link) { opened_.push_back(link); };
    env.view = &view_;
    env.idle = &idle_;
    env.tray = &tray_;
    return env;
  }
  CApplication& App() {
    if (!app_) app_ = std::make_unique<CApplication>(Env());
    return *app_;
  }
  bool Read(const wchar_t* name, DWORD& value) {
    return CWinRegistry(HKEY_CURRENT_USER, kSettingsKey, false, false).ReadDWORD(name, value);
  }
  bool Read(const wchar_t* name, std::wstring& value) {
    return CWinRegistry(HKEY_CURRENT_USER, kSettingsKey, false, false).ReadString(name, value);
  }

  std::unique_ptr<UIDispatcher> dispatcher_;
  std::unique_ptr<CApplication> app_;
  FakeClient* made_ = nullptr;
  bool failCreate_ = false;
  std::vector<std::wstring> revealed_, opened_;
  Calls calls_;
  SpyView view_{calls_};
  SpyIdle idle_{calls_};
  SpyTray tray_{calls_};
};

TEST_F(HubTest, FirstStartWithAnEmptyRegistry) {
  App().SetInstance(2, 3);
  ASSERT_TRUE(App().Startup());
  ASSERT_NE(made_, nullptr);
  EXPECT_EQ(made_->port, 5895u + 2);
  EXPECT_EQ(made_->decoderMode, 0) << "automatic hardware decoding";
  EXPECT_EQ(made_->audioCalls, 1);
  EXPECT_EQ(made_->audio, App().AudioDevice().empty() ? L"(null)" : App().AudioDevice());
  EXPECT_FALSE(made_->audioMute);
  EXPECT_TRUE(made_->deviceName && made_->connected && made_->protocolError && made_->phoneCommand);
  EXPECT_EQ(calls_.Names(), std::vector<std::string>{"idle.Init qr"});
  // Only the save folder is written at the first start.
  std::wstring text;
  DWORD value = 0;
  EXPECT_TRUE(Read(L"SaveFolder", text));
  EXPECT_EQ(text, App().DefaultSaveFolder());
  EXPECT_FALSE(App().DefaultSaveFolder().empty());
  EXPECT_FALSE(Read(L"AudioDevice", text));
  EXPECT_FALSE(Read(L"Language", value));
  EXPECT_FALSE(Read(L"HwAccel", value));
  EXPECT_NE(App().Language(), 0u) << "the user's language";

  App().Cleanup();
  EXPECT_EQ(App().Client(), nullptr);
  EXPECT_EQ(calls_.Names(), (std::vector<std::string>{"idle.Init qr", "idle.Stop", "tray.RemoveIcon", "idle.Release"}));
  App().Cleanup();  // a second clean-up changes nothing
  EXPECT_EQ(calls_.Names().size(), 4u);
}

TEST_F(HubTest, AClientThatCannotBeMadeEndsTheStart) {
  failCreate_ = true;
  EXPECT_FALSE(App().Startup());
  EXPECT_EQ(App().Client(), nullptr);
  EXPECT_EQ(calls_.Names(), (std::vector<std::string>{"idle.Init qr", "idle.Release"}));
}

TEST_F(HubTest, TheLinksCallbacksWorkAndWriteOnTheUIThread) {
  ASSERT_TRUE(App().Startup());
  const DWORD ui = GetCurrentThreadId();
  made_->usb = true;
  FromLinkThread([&] { made_->deviceName(L"Pixel 9"); });
  EXPECT_EQ(App().PhoneName(), L"Pixel 9");
  // The client fell back to software decoding during the connection.
  made_->decoderMode = -1;
  FromLinkThread([&] { made_->connected(true); });
  EXPECT_EQ(App().DecoderMode(), -1);
  DWORD value = 99;
  EXPECT_TRUE(Read(L"HwAccel", value));
  EXPECT_EQ(value, 0u) << "software decoding at the next start";
  EXPECT_TRUE(Read(L"ConnectedCount", value));
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(App().ConnectedCount(), 1u);
  FromLinkThread([&] { made_->deviceName(nullptr); });
  EXPECT_EQ(App().PhoneName(), L"");
  EXPECT_EQ(calls_.Names(), (std::vector<std::string>{
                                "idle.Init qr", "tray.SetPhoneName Pixel 9", "view.SetConnected Pixel 9 usb",
                                "idle.Stop", "idle.SetShowQr 0", "tray.SetPhoneName (null)",
                                "view.SetConnected (null) usb"}));
  for (DWORD thread : calls_.threads) EXPECT_EQ(thread, ui);
}

TEST_F(HubTest, TheIdleScreenGetsAPlausibleSizeWhenAPhoneLeaves) {
  ASSERT_TRUE(App().Startup());
  struct {
    int width, height;
    const char* expected;
  } cases[] = {
      {1280, 720, "idle.Start 1280x720"},
      {0, 0, "idle.Start 640x360"},  // no picture seen yet
      {640, 0, "idle.Start 640x360"},
      {-4, 480, "idle.Start 640x360"},
  };
  for (const auto& c : cases) {
    made_->width = c.width;
    made_->height = c.height;
    FromLinkThread([&] { made_->connected(false); });
    EXPECT_EQ(calls_.Names().back(), c.expected);
  }
}

TEST_F(HubTest, RecordingsAndSnapshots) {
  ASSERT_TRUE(App().Startup());
  EXPECT_TRUE(App().StopRecord()) << "nothing recording";
  EXPECT_TRUE(revealed_.empty());
  ASSERT_TRUE(App().StartRecord());
  EXPECT_FALSE(App().StartRecord()) << "already recording";
  ASSERT_EQ(made_->records.size(), 1u);
  const std::wstring folder = App().DefaultSaveFolder() + L"\\";
  EXPECT_EQ(made_->records[0].rfind(folder, 0), 0u);
  EXPECT_EQ(made_->records[0].substr(made_->records[0].size() - 4), L".mp4");
  EXPECT_TRUE(App().StopRecord());
  EXPECT_EQ(made_->recordStops, 1);
  EXPECT_EQ(revealed_, std::vector<std::wstring>{made_->records[0]});

  // A phone that leaves while recording ends it without a stop.
  ASSERT_TRUE(App().StartRecord());
  FromLinkThread([&] { made_->connected(false); });
  EXPECT_FALSE(App().IsRecording());
  EXPECT_EQ(made_->recordStops, 1);
  EXPECT_EQ(revealed_.size(), 1u);
  ASSERT_EQ(made_->records.size(), 2u);

  // Quick snapshots never share a name, nor with the recordings.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(App().Snapshot());
  ASSERT_EQ(made_->snapshots.size(), 3u);
  std::set<std::wstring> names(made_->snapshots.begin(), made_->snapshots.end());
  names.insert(made_->records.begin(), made_->records.end());
  EXPECT_EQ(names.size(), 5u);
}

TEST_F(HubTest, TheSnapshotsWaitLeavesTheQuitToTheMainLoop) {
  ASSERT_TRUE(App().Startup());
  // Work waiting for the UI thread, then the quit.
  int served = 0;
  dispatcher_->Invoke([&] { ++served; }, true);
  PostQuitMessage(7);
  EXPECT_TRUE(App().Snapshot());
  EXPECT_EQ(served, 1) << "the waiting work is served";
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "the quit is still there";
  EXPECT_EQ(msg.wParam, 7u);
  // Later snapshots do not wait.
  dispatcher_->Invoke([&] { ++served; }, true);
  EXPECT_TRUE(App().Snapshot());
  EXPECT_EQ(served, 1);
  PumpUntil([&] { return served == 2; }, 5000);
}

TEST_F(HubTest, SettingsAreWrittenOnlyWhenTheyChange) {
  ASSERT_TRUE(App().Startup());
  const int before = made_->audioCalls;
  App().SetAudioDevice(App().AudioDevice(), false, 3);  // same endpoint, same mute: ignored
  std::wstring text;
  EXPECT_FALSE(Read(L"AudioDevice", text));
  EXPECT_EQ(made_->audioCalls, before);
  App().SetAudioDevice(L"mute", true, 0);
  EXPECT_TRUE(Read(L"AudioDevice", text));
  EXPECT_EQ(text, L"mute");
  DWORD value = 0;
  EXPECT_TRUE(Read(L"AudioMute", value));
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(made_->audioCalls, before + 1);
  EXPECT_TRUE(made_->audioMute);

  App().SetHwAccel(-1);
  EXPECT_TRUE(Read(L"HwAccel", value));
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(made_->decoderMode, -1);

  EXPECT_FALSE(App().IsAutoRun());
  App().SetAutoRun(true);
  EXPECT_TRUE(App().IsAutoRun());
  EXPECT_TRUE(CWinRegistry(HKEY_CURRENT_USER, kRunKey, false, false).ReadString(L"Tavro", text));
  EXPECT_EQ(text, L"\"" + App().ProgramPath() + L"\" /silent");
  App().SetAutoRun(false);
  EXPECT_FALSE(CWinRegistry(HKEY_CURRENT_USER, kRunKey, false, false).ReadString(L"Tavro", text));

  App().OpenUpdatePage(8, 9);
  App().OpenUpdatePage(9, 8);
  EXPECT_EQ(opened_, (std::vector<std::wstring>{web::kProductPage, web::kPhoneAppPage}))
      << "a newer phone: the product's page; an older one: the phone app's (the QR code's address)";
}

TEST_F(HubTest, TheProgramsPathIsReadWhole) {
  EXPECT_EQ(App().ProgramFolder() + L"\\hub_test.exe", App().ProgramPath());
  // A module deeper than MAX_PATH characters (a library of the program
  // copied there) keeps its whole path.
  road::Scratch scratch(L"hub_long_path");
  std::wstring folder = L"\\\\?\\" + scratch.Path();
  while (folder.size() < 320) {
    folder += L"\\" + std::wstring(60, L'd');
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  }
  const std::wstring library = folder + L"\\KestraRender.ax";
  ASSERT_TRUE(CopyFileW(road::DistFile(L"KestraRender.ax").c_str(), library.c_str(), FALSE));
  HMODULE module = LoadLibraryExW(library.c_str(), nullptr, 0);
  if (!module) SKIP_CHECK("this system loads no library from a path that long");
  const std::wstring path = ModuleFilePath(module);
  FreeLibrary(module);
  EXPECT_GT(path.size(), static_cast<size_t>(MAX_PATH));
  EXPECT_EQ(path.substr(path.size() - 16), L"\\KestraRender.ax");
  EXPECT_NE(path.find(std::wstring(60, L'd') + L"\\" + std::wstring(60, L'd')), std::wstring::npos);
  // The scratch folder's destructor cannot remove what it does not know.
  DeleteFileW(library.c_str());
  while (folder.size() > scratch.Path().size() + 4) {
    RemoveDirectoryW(folder.c_str());
    folder.resize(folder.find_last_of(L'\\'));
  }
}

// --- with the real client -----------------------------------------------------------

class HubExitTest : public HubTest {
protected:
  void SetUp() override {
    HubTest::SetUp();
    road::UnregisterFilterLibraries();
    LinkNetwork().loopbackOnly = true;
    LinkNetwork().discoveryPort = FreePort(SOCK_DGRAM);
    ASSERT_EQ(road::Regsvr32(L"/s \"" + road::DistFile(L"KestraRender.ax") + L"\""), 0);
    ASSERT_EQ(road::Regsvr32(L"/s \"" + road::DistFile(L"KestraSource.ax") + L"\""), 0);
  }
  void TearDown() override {
    HubTest::TearDown();
    road::UnregisterFilterLibraries();
  }
  CApplication& RealApp() {
    CApplication::Environment env = Env();
    env.createClient = CreateKestraClient;
    env.port = FreePort(SOCK_STREAM);
    port_ = static_cast<uint16_t>(env.port);
    app_ = std::make_unique<CApplication>(env);
    return *app_;
  }
  // Cleanup on this thread, which must end within the bound.
  DWORD TimedCleanup() {
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread watchdog([done] {
      if (WaitForSingleObject(done, 60000) != WAIT_OBJECT_0) {
        fprintf(stderr, "Cleanup blocked for 60 s: the link thread and the UI thread wait for each other\n");
        fflush(stderr);
        TerminateProcess(GetCurrentProcess(), 3);
      }
    });
    const DWORD start = GetTickCount();
    app_->Cleanup();
    const DWORD took = GetTickCount() - start;
    SetEvent(done);
    watchdog.join();
    CloseHandle(done);
    return took;
  }
  uint16_t port_ = 0;
};

TEST_F(HubExitTest, ExitWhileTheLinkThreadWaitsForTheUIThread) {
  // The link calls OnConnected(false) and OnDeviceName(null) before it
  // waits for a phone; nobody serves the UI thread, so it waits there.
  ASSERT_TRUE(RealApp().Startup());
  Sleep(1500);
  EXPECT_LT(TimedCleanup(), 30000u);
  EXPECT_EQ(App().Client(), nullptr);
}

TEST_F(HubExitTest, ExitAfterAPhoneLeftWhileTheUIThreadWasBusy) {
  ASSERT_TRUE(RealApp().Startup());
  PhoneSimOptions streaming;
  streaming.loops = 0;  // until it hangs up
  streaming.holdMs = -1;
  auto phone = std::make_unique<PhoneRun>(port_, streaming, &LoadedClip("media-bars.flv"));
  auto names = [&] { return calls_.Names(); };
  ASSERT_TRUE(PumpUntil(
      [&] {
        auto n = names();
        return std::find(n.begin(), n.end(), "idle.Stop") != n.end();
      },
      20000))
      << "the phone did not connect";
  // The phone leaves; the link's disconnection work waits for the UI thread.
  phone.reset();
  Sleep(1500);
  EXPECT_LT(TimedCleanup(), 30000u);
}

// --- the real frame with the tray and the latest news ------------------------------------

// One call to the notification area.
struct NotifyCall {
  DWORD message;
  NOTIFYICONDATAW data;
};

// The hub with its own tray part over a tray whose calls to the notification
// area are recorded, the real main frame (hidden), and the news asked of a
// loopback server at once.
class HubFrameTest : public HubTest {
protected:
  void SetUp() override {
    HubTest::SetUp();
    icon_.SetNotifyCall([this](DWORD message, NOTIFYICONDATAW* data) {
      notified_.push_back({message, *data});
      return TRUE;
    });
  }
  void TearDown() override {
    if (frame_ && IsWindow(frame_)) SendMessageW(frame_, WM_CLOSE, 1, 0);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);  // the frame's quit
    HubTest::TearDown();
  }
  void MakeFrame(const std::wstring& newsUrl, bool drawNews) {
    CApplication::Environment env = Env();
    env.tray = nullptr;
    env.notificationTray = &icon_;
    env.news.url = newsUrl;
    env.news.delayMs = 0;
    env.news.timeoutMs = 2000;
    env.drawNewsCheck = [drawNews] { return drawNews; };
    env.isOnline = [] { return true; };  // this network namespace has loopback only
    app_ = std::make_unique<CApplication>(env);
    frame_ = app_->CreateMainFrame(SIZE{660, 460});
    ASSERT_NE(frame_, nullptr);
  }
  // The news balloons shown so far, by their text.
  std::vector<std::wstring> NewsBalloons() const {
    std::vector<std::wstring> texts;
    for (const auto& c : notified_) {
      if (c.message == NIM_MODIFY && (c.data.uFlags & NIF_INFO) && c.data.szInfoTitle[0] == 0) {
        texts.push_back(c.data.szInfo);
      }
    }
    return texts;
  }
  void TrayEvent(UINT event) {
    SendMessageW(frame_, WM_TRAY_NOTIFY, 0, MAKELPARAM(event, NotificationTray::kIconId));
  }

  NotificationTray icon_;
  std::vector<NotifyCall> notified_;
  HWND frame_ = nullptr;
};

TEST_F(HubFrameTest, TheFrameAttachesTheTrayAndItsMenuReachesTheApplication) {
  MakeFrame(L"http://127.0.0.1:9/", false);
  ASSERT_GE(notified_.size(), 2u);
  EXPECT_EQ(notified_[1].message, static_cast<DWORD>(NIM_ADD));
  EXPECT_EQ(notified_[1].data.hWnd, frame_);
  EXPECT_EQ(notified_[1].data.uCallbackMessage, WM_TRAY_NOTIFY) << "the frame's callback message";

  // A right click on the icon; down to "hardware decoding", Enter.
  ASSERT_EQ(App().DecoderMode(), 0);
  EXPECT_TRUE(DriveModal([&] { TrayEvent(WM_RBUTTONUP); }, IsPopupMenu, nullptr, [](HWND menu) {
    PressKeys(menu, {VK_DOWN, VK_DOWN, VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN});
  })) << "no menu";
  PumpUntil([&] { return App().DecoderMode() == -1; }, 20000);
  EXPECT_EQ(App().DecoderMode(), -1);
  EXPECT_EQ(made_->decoderMode, -1) << "the client decodes in software";
  DWORD value = 99;
  EXPECT_TRUE(Read(L"HwAccel", value));
  EXPECT_EQ(value, 0u);

  // Commands as the menu sends them: language, autostart.
  SendMessageW(frame_, WM_COMMAND, ID_TRAY_LANGUAGE_DE, 0);
  EXPECT_EQ(App().Language(), 7u);
  EXPECT_TRUE(Read(L"Language", value));
  EXPECT_EQ(value, 7u);
  SendMessageW(frame_, WM_COMMAND, ID_TRAY_STARTUP, 0);
  EXPECT_TRUE(App().IsAutoRun());

  // Phone Settings: the front camera ticked and OK; the client gets the new
  // record and drops the connection so that the phone takes it.
  auto isSettings = [](HWND w, void*) { return GetDlgItem(w, IDC_SET_FRONT_CAMERA) != nullptr; };
  EXPECT_TRUE(DriveModal([&] { SendMessageW(frame_, WM_COMMAND, ID_TRAY_SETTINGS, 0); }, isSettings, nullptr,
                         [](HWND dlg) {
                           ClickButton(dlg, IDC_SET_FRONT_CAMERA);
                           ClickButton(dlg, IDOK);
                         }));
  EXPECT_EQ(made_->phoneSettingsSet, 1);
  EXPECT_EQ(made_->phoneSettings[0], 1) << "front camera";
  EXPECT_EQ(made_->phoneSettings[2], 2) << "the other bytes stay";
  EXPECT_EQ(made_->disconnects, 1);

  // The About dialog, closed with OK.
  auto isAbout = [](HWND w, void*) { return GetDlgItem(w, IDC_ABOUT_VERSION) != nullptr; };
  EXPECT_TRUE(DriveModal([&] { SendMessageW(frame_, WM_COMMAND, ID_TRAY_ABOUT, 0); }, isAbout, nullptr,
                         [](HWND dlg) { ClickButton(dlg, IDOK); }));

  // The confirmed exit removes the icon.
  notified_.clear();
  SendMessageW(frame_, WM_CLOSE, 1, 0);
  EXPECT_FALSE(IsWindow(frame_));
  ASSERT_FALSE(notified_.empty());
  EXPECT_EQ(notified_.back().message, static_cast<DWORD>(NIM_DELETE));
}

// The latest news from a loopback server: a newer item shows its title in a
// news balloon, and a click on it opens its link (captured, never a
// browser) and stores the item as opened. Links other than https addresses
// of the product's site are never opened.
TEST_F(HubFrameTest, ANewerNewsItemShowsABalloonWhoseClickOpensOnlyTheProductsSite) {
  const struct {
    const char* name;
    bool draw;
    uint32_t stored;
    std::string reply;
    bool balloon;
    const wchar_t* opened;  // null: nothing
    uint32_t storedAfter;
  } cases[] = {
      {"newer", true, 7, R"({"id":8,"title":"Tavro 3 is out","url":"https://www.vendrix.com/news/8"})", true,
       L"https://www.vendrix.com/news/8", 8},
      {"not newer", true, 7, R"({"id":7,"title":"old","url":"https://www.vendrix.com/news/7"})", false, nullptr, 7},
      // An item whose link leads elsewhere is no news at all.
      {"hostile link", true, 7, R"({"id":9,"title":"Tavro 3 is out","url":"file:///C:/windows/system32/calc.exe"})",
       false, nullptr, 7},
      {"foreign site", true, 7, R"({"id":9,"title":"Tavro 3 is out","url":"https://www.vendrix.com.evil.example/"})",
       false, nullptr, 7},
      {"no link", true, 7, R"({"id":9,"title":"Tavro 3 is out","url":""})", true, nullptr, 7},
      {"not drawn", false, 7, R"({"id":8,"title":"Tavro 3 is out","url":"https://www.vendrix.com/news/8"})", false,
       nullptr, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RegDeleteTreeW(HKEY_CURRENT_USER, kTestRoot);
    ASSERT_TRUE(ClientSettingsStore(HKEY_CURRENT_USER, kSettingsKey).SetLatestNews(c.stored));
    LoopbackHttpServer server([&](SOCKET s, const std::string&) { LoopbackHttpServer::Reply(s, 200, c.reply); });
    notified_.clear();
    opened_.clear();
    MakeFrame(server.Url(), c.draw);
    if (c.draw) {
      ASSERT_TRUE(server.WaitRequests(1, 20000)) << "no news request";
    } else {
      EXPECT_FALSE(server.WaitRequests(1, 1500)) << "a start that did not draw the check asked";
    }
    if (c.balloon) {
      EXPECT_TRUE(PumpUntil([&] { return !NewsBalloons().empty(); }, 20000)) << "no balloon";
      EXPECT_EQ(NewsBalloons(), std::vector<std::wstring>{L"Tavro 3 is out"});
    } else {
      PumpUntil([] { return false; }, 1000);
      EXPECT_TRUE(NewsBalloons().empty());
    }
    TrayEvent(NIN_BALLOONUSERCLICK);
    EXPECT_EQ(opened_, c.opened ? std::vector<std::wstring>{c.opened} : std::vector<std::wstring>{});
    DWORD stored = 0;
    EXPECT_TRUE(Read(L"LatestNews", stored));
    EXPECT_EQ(stored, c.storedAfter);
    SendMessageW(frame_, WM_CLOSE, 1, 0);
    app_.reset();
    dispatcher_ = std::make_unique<UIDispatcher>();  // the exit shut the old one down
  }
}

// A server that never answers does not hold the exit up for long.
TEST_F(HubFrameTest, TheExitDoesNotWaitLongForAStalledNewsServer) {
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  {
    LoopbackHttpServer server([&](SOCKET, const std::string&) { WaitForSingleObject(release, 60000); });
    MakeFrame(server.Url(), true);
    ASSERT_TRUE(server.WaitRequests(1, 20000));
    const DWORD start = GetTickCount();
    SendMessageW(frame_, WM_CLOSE, 1, 0);
    const DWORD took = GetTickCount() - start;
    std::printf("exit with a stalled news server took %lu ms\n", took);
    EXPECT_LT(took, 20000u);
    EXPECT_TRUE(NewsBalloons().empty());
    SetEvent(release);
  }
  CloseHandle(release);
}

}  // namespace
