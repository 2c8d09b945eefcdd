// The camera transport with the real filter libraries, registered and
// unregistered with regsvr32 as a user's machine has them: which transport
// each situation gives, what gets registered and unregistered (and how
// regsvr32 is started), the driver's event thread, and what the camera is
// told. Uses machine-wide registrations and the stand-in camera driver:
// SERIAL.
#include <gtest/gtest.h>

#include <windows.h>
#include <strmif.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "client/media/filter_receiver.h"
#include "shared/camera_state.h"
#include "shared/kestra_source_ids.h"
#include "shared/itavro_renderer.h"
#include "tests/doubles/fakecam/fakecam_control.h"
#include "tests/road/driver_camera.h"
#include "tests/road/road_support.h"

namespace {

using road::Scratch;

// Registry tree under the current user that the shared-memory format test deletes at its end, so
// the settings written during that test do not carry over into later tests.
const wchar_t kSourceKey[] = L"Software\\Vendrix\\Tavro\\Source";
constexpr DWORD kWaitMs = 20000;

// Runs the real regsvr32 and notes every run.
class RecordingRegistrar : public LibraryRegistrar {
public:
  // One recorded run: the arguments the receiver passed, and the result the real registrar
  // returned for them.
  struct Call {
    std::wstring path;
    bool unregister;
    DWORD waitMs;
    RegistrationRun result;
  };
  // The real run happens outside the lock, so runs from several threads may overlap. Only the
  // append is serialised, which means the recorded order is the order in which runs finished.
  RegistrationRun Run(const std::wstring& path, bool unregister, DWORD waitMs) override {
    RegistrationRun r = real_.Run(path, unregister, waitMs);
    std::lock_guard<std::mutex> g(lock_);
    calls_.push_back({path, unregister, waitMs, r});
    return r;
  }
  // Returns a copy taken under the lock, so the caller can walk it while other runs are still
  // being recorded.
  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> g(lock_);
    return calls_;
  }

private:
  Regsvr32Registrar real_;
  std::mutex lock_;
  std::vector<Call> calls_;
};

// Renders calls in the table's wantRuns form. Example: with folder C:\t, an unregister run of
// C:\t\x64\KestraSource.ax with a nonzero wait gives "unregister x64\KestraSource.ax waited;".
// Paths outside the folder are printed whole.
std::string Describe(const std::vector<RecordingRegistrar::Call>& calls, const std::wstring& folder) {
  std::string s;
  for (const auto& c : calls) {
    std::wstring path = c.path;
    // The extra 1 also drops the backslash that follows the folder.
    if (path.compare(0, folder.size(), folder) == 0) path = path.substr(folder.size() + 1);
    s += (c.unregister ? "unregister " : "register ") + road::Narrow(path) + (c.waitMs ? " waited" : "") + ";";
  }
  return s;
}

// What the program folder holds: nothing; the real libraries; or a junk camera source library at
// the top, with the real one still under x64.
enum class Files { None, Good, JunkSource };

// One row of the table. The first four flags set up the machine before the receiver opens, wow64
// goes into Setup.wow64, and the want fields are what the receiver must show afterwards.
struct TransportCase {
  const char* name;
  bool renderRegistered;
  bool driverCamera;
  bool sourceRegistered;
  Files files;
  int wow64;
  bool wantOpen;
  FilterReceiver::Transport wantTransport;
  const char* wantRuns;
  bool wantSourceAfter;  // CLSID_KestraSource creatable once the runs are over
};

class TransportTest : public ::testing::Test {
protected:
  // One apartment-threaded COM initialisation for the whole suite. The Creatable checks and
  // CoCreateInstance below depend on it.
  static void SetUpTestSuite() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  static void TearDownTestSuite() {
    road::UnregisterFilterLibraries();
    fakecam::RemoveAllCameras();
    CoUninitialize();
  }
  void SetUp() override {
    road::UnregisterFilterLibraries();
    fakecam::RemoveAllCameras();
  }
  // Clears registrations and cameras again, so the next test, or the next suite, finds the machine
  // bare.
  void TearDown() override {
    road::UnregisterFilterLibraries();
    fakecam::RemoveAllCameras();
  }
  // The ASSERT inside a void helper ends only the helper, so a failed registration is reported but
  // the calling test carries on.
  static void RegisterRender() {
    ASSERT_EQ(road::Regsvr32(L"/s \"" + road::DistFile(L"KestraRender.ax") + L"\""), 0);
  }
  static void RegisterSource() {
    ASSERT_EQ(road::Regsvr32(L"/s \"" + road::DistFile(L"KestraSource.ax") + L"\""), 0);
  }
};

class TransportTable : public TransportTest, public ::testing::WithParamInterface<TransportCase> {};

TEST_P(TransportTable, ChoosesTheTransportAndRegistersWhatItNeeds) {
  // Copied by value, so the row stays the same for the whole test.
  const TransportCase c = GetParam();
  Scratch folder(L"transport");
  // With Files::None the folder stays empty, so the receiver finds no library to register or
  // unregister.
  if (c.files != Files::None) {
    ASSERT_TRUE(folder.CopyIn(L"KestraRender.ax", L"KestraRender.ax"));
    if (c.files == Files::JunkSource) {
      ASSERT_TRUE(folder.WriteJunk(L"KestraSource.ax"));
    } else {
      ASSERT_TRUE(folder.CopyIn(L"KestraSource.ax", L"KestraSource.ax"));
    }
    // The 64-bit build's place; this machine runs the 64-bit build in both.
    ASSERT_TRUE(folder.CopyIn(L"KestraSource.ax", L"x64\\KestraSource.ax"));
  }
  // Machine state the receiver finds when it opens: registrations made with regsvr32 and,
  // optionally, an installed driver camera.
  if (c.renderRegistered) RegisterRender();
  if (c.sourceRegistered) RegisterSource();
  if (c.driverCamera) {
    ASSERT_TRUE(road::InstallDriverCamera(nullptr));
  }

  // Every regsvr32 run the receiver makes goes through this recorder rather than being started
  // directly.
  RecordingRegistrar registrar;
  FilterReceiver::Setup setup;
  setup.programFolder = folder.Path();
  setup.wow64 = c.wow64;
  setup.registrar = &registrar;
  bool opened;
  {
    // The receiver lives in its own scope, so its destructor has run before the recorded calls and
    // the registry are checked.
    FilterReceiver receiver(0, setup);
    opened = receiver.Open();
    EXPECT_EQ(opened, c.wantOpen);
    EXPECT_EQ(receiver.CurrentTransport(), c.wantTransport);
    // Only a chosen shared-memory camera spares the graphs their search for
    // a driver camera (a failed start leaves them looking).
    EXPECT_EQ(receiver.UsesSharedMemoryCamera(), c.wantTransport == FilterReceiver::Transport::SharedMemory);
    // Only the driver transport runs the thread that waits on the driver's event.
    EXPECT_EQ(receiver.EventThreadRunning(), c.wantTransport == FilterReceiver::Transport::Driver);
    receiver.Close();
    // Close returns the receiver to no transport and stops the event thread, whichever transport
    // was chosen.
    EXPECT_EQ(receiver.CurrentTransport(), FilterReceiver::Transport::None);
    EXPECT_FALSE(receiver.EventThreadRunning());
  }
  const auto calls = registrar.Calls();
  EXPECT_EQ(Describe(calls, folder.Path()), c.wantRuns);
  // Each recorded run must at least have started regsvr32, whatever its exit result.
  for (const auto& call : calls) EXPECT_TRUE(call.result.started) << road::Narrow(call.path);
  // What was started without waiting has its effect a little later.
  const bool settled = road::WaitUntil([&] { return road::Creatable(CLSID_KestraSource) == c.wantSourceAfter; }, 20000);
  // On a timeout this prints the state actually found, which is the opposite of the state wanted.
  EXPECT_TRUE(settled) << "KestraSource registered: " << !c.wantSourceAfter;
  // When the renderer was not registered but its file was present, the receiver must have
  // registered it for later.
  if (!c.renderRegistered && c.files != Files::None) {
    EXPECT_TRUE(road::WaitUntil([] { return road::Creatable(CLSID_TavroRenderer); }, 20000))
        << "KestraRender.ax is registered for the next start";
  }
}

using T = FilterReceiver::Transport;
// Rows are, in order: name, renderer registered, driver camera, source registered, folder
// contents, wow64, opens, transport, runs, source creatable afterwards. Example:
// BrokenSourceIsUndone registers the junk library, waiting, then unregisters it, waiting, and ends
// with no transport. The lambda makes each row's name the test name.
INSTANTIATE_TEST_SUITE_P(
    Table, TransportTable,
    ::testing::Values(
        // The renderer library is missing: this start fails, its registration starts.
        TransportCase{"RenderNotRegistered", false, false, true, Files::Good, 0, false, T::None,
                      "register KestraRender.ax;", true},
        TransportCase{"RenderNotRegisteredNoFile", false, false, false, Files::None, 0, false, T::None, "", false},
        // A driver camera: the driver; the camera source library goes.
        TransportCase{"DriverWithSourceRegistered", true, true, true, Files::Good, 0, true, T::Driver,
                      "unregister KestraSource.ax;", false},
        TransportCase{"DriverWithSourceRegisteredWow64", true, true, true, Files::Good, 1, true, T::Driver,
                      "unregister KestraSource.ax;unregister x64\\KestraSource.ax;", false},
        TransportCase{"DriverAlone", true, true, false, Files::Good, 0, true, T::Driver, "", false},
        // No driver camera: the shared memory, registering the source when needed.
        TransportCase{"SharedMemory", true, false, true, Files::Good, 0, true, T::SharedMemory, "", true},
        TransportCase{"SharedMemoryRegistersSource", true, false, false, Files::Good, 0, true, T::SharedMemory,
                      "register KestraSource.ax waited;", true},
        TransportCase{"SharedMemoryRegistersBothBuilds", true, false, false, Files::Good, 1, true, T::SharedMemory,
                      "register KestraSource.ax waited;register x64\\KestraSource.ax waited;", true},
        // Registration that gives no usable classes is undone: nothing half-registered.
        TransportCase{"BrokenSourceIsUndone", true, false, false, Files::JunkSource, 0, false, T::None,
                      "register KestraSource.ax waited;unregister KestraSource.ax waited;", false},
        TransportCase{"BrokenFirstBuildTheOtherServes", true, false, false, Files::JunkSource, 1, true, T::SharedMemory,
                      "register KestraSource.ax waited;register x64\\KestraSource.ax waited;", true}),
    [](const ::testing::TestParamInfo<TransportCase>& i) { return std::string(i.param.name); });

// The command is built from the system directory and a quoted path, with /u before /s when
// unregistering.
TEST(Regsvr32Command, RunsTheSystemsRegsvr32ByItsFullPathWithTheLibraryQuoted) {
  wchar_t system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  EXPECT_EQ(SystemRegsvr32Path(), std::wstring(system) + L"\\regsvr32.exe");
  // A path well past MAX_PATH, 300 characters in one component alone, that must come out whole.
  const std::wstring deep = L"C:\\" + std::wstring(300, L'x') + L"\\Tavro folder\\KestraSource.ax";
  EXPECT_EQ(Regsvr32Arguments(deep, false), L"\"" + deep + L"\" /s") << "no truncation at 260 characters";
  EXPECT_EQ(Regsvr32Arguments(L"C:\\p q\\KestraRender.ax", true), L"\"C:\\p q\\KestraRender.ax\" /u /s");
  // There is no 32-bit Windows here: a 32-bit build of this test runs on a
  // 64-bit one, under WOW64.
  EXPECT_EQ(IsWow64(), sizeof(void*) == 4);
}

// The library path the receiver builds must keep every character of a folder longer than MAX_PATH.
TEST_F(TransportTest, AProgramFolderBeyond260CharactersIsUsedWhole) {
  RegisterRender();
  // A folder name longer than MAX_PATH allows in one go is built step by step.
  Scratch base(L"long");
  std::wstring folder = base.Path();
  // Each pass adds a backslash and 60 characters, 61 in all, until the folder reaches 300
  // characters.
  while (folder.size() < 300) {
    folder += L"\\" + std::wstring(60, L'd');
    CreateDirectoryW((L"\\\\?\\" + folder).c_str(), nullptr);
  }
  RecordingRegistrar registrar;
  FilterReceiver::Setup setup;
  setup.programFolder = folder;
  setup.wow64 = 0;
  setup.registrar = &registrar;
  FilterReceiver receiver(0, setup);
  EXPECT_FALSE(receiver.Open()) << "no camera source library in that folder";
  const auto calls = registrar.Calls();
  // Two runs for the missing library: calls[0] is checked here, and the second run is not
  // inspected.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].path, folder + L"\\KestraSource.ax");
  // The 16 extra characters are the backslash plus the 15 characters of KestraSource.ax.
  EXPECT_EQ(calls[0].path.size(), folder.size() + 16);
  // Nothing is left registered after the failed attempt.
  EXPECT_FALSE(road::Creatable(CLSID_KestraSource));
  // Sub-folders are left to the scratch folder's removal.
  for (std::wstring f = folder; f.size() > base.Path().size(); f = f.substr(0, f.find_last_of(L'\\'))) {
    RemoveDirectoryW((L"\\\\?\\" + f).c_str());
  }
}

// --- the driver transport ----------------------------------------------------------------

class DriverTransport : public TransportTest {
protected:
  // Order matters: renderer registered, then the driver camera installed, then Open, which must
  // choose the driver, and only then the window that receives camera-state messages.
  void SetUp() override {
    TransportTest::SetUp();
    RegisterRender();
    ASSERT_TRUE(road::InstallDriverCamera(&camera_));
    setup_.programFolder = folder_.Path();  // no libraries there: nothing to unregister
    setup_.wow64 = 0;
    setup_.registrar = &registrar_;
    receiver_ = std::make_unique<FilterReceiver>(0, setup_);
    ASSERT_TRUE(receiver_->Open());
    ASSERT_EQ(receiver_->CurrentTransport(), FilterReceiver::Transport::Driver);
    // A message-only window: it is never shown and exists only to receive the messages the
    // receiver posts.
    window_ = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_TRUE(window_);
  }
  void TearDown() override {
    // The receiver is destroyed before the window it was told to post to.
    receiver_.reset();
    if (window_) DestroyWindow(window_);
    TransportTest::TearDown();
  }
  // WM_CAMERA_STATE messages that reach the window within `ms`, or until
  // `enough` of them have (0: all that come within `ms`).
  std::vector<WPARAM> CameraStates(DWORD ms, size_t enough = 0) {
    // Drains the window's queue every 10 ms and keeps only WM_CAMERA_STATE wParams. With enough
    // left at 0 the predicate is never true, so the call waits the full ms.
    std::vector<WPARAM> states;
    road::WaitUntil(
        [&] {
          MSG msg;
          while (PeekMessageW(&msg, window_, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_CAMERA_STATE) states.push_back(msg.wParam);
          }
          return enough > 0 && states.size() >= enough;
        },
        ms, 10);
    return states;
  }
  bool WaitForEventHandedOver() {
    return road::WaitUntil([&] { return camera_.Read().eventHandle != 0; }, kWaitMs);
  }
  // Signals the driver's event and waits until the event thread has asked
  // the driver whether the camera is in use, as it does for every signal.
  bool SignalAndWaitForTheQuestion() {
    // The count is read before signalling, so only a question asked after this signal ends the
    // wait.
    const uint32_t asked = camera_.Read().getCalls;
    return camera_.SignalEvent() && road::WaitUntil([&] { return camera_.Read().getCalls > asked; }, kWaitMs);
  }

  // An empty folder, which is why the receiver has nothing to unregister.
  Scratch folder_{L"driver"};
  RecordingRegistrar registrar_;
  FilterReceiver::Setup setup_;
  fakecam::Camera camera_;
  std::unique_ptr<FilterReceiver> receiver_;
  HWND window_ = nullptr;
};

TEST_F(DriverTransport, TheDriversEventPostsCameraStateWhileACameraApplicationStreams) {
  receiver_->SetNotifyWindow(window_);
  // The event is handed over only after the notify window is set, and it is tagged with this
  // process's id.
  ASSERT_TRUE(WaitForEventHandedOver());
  EXPECT_EQ(camera_.Read().eventProcessId, GetCurrentProcessId());

  // While the driver says the camera is not in use, a signal is answered with a question and no
  // message.
  camera_.SetInUse(0);
  ASSERT_TRUE(SignalAndWaitForTheQuestion()) << "the event thread did not ask the driver";
  EXPECT_TRUE(CameraStates(500).empty()) << "not in use: nothing to say";

  camera_.SetInUse(1);
  ASSERT_TRUE(SignalAndWaitForTheQuestion()) << "the event thread did not ask the driver";
  // Exactly one message, with wParam 1, once the driver reports the camera in use.
  EXPECT_EQ(CameraStates(kWaitMs, 1), std::vector<WPARAM>({1}));
  EXPECT_TRUE(CameraStates(500).empty()) << "one message a signal";
  EXPECT_TRUE(receiver_->IsCameraInUse());

  // The user-interface thread does not pump now: the event thread must not
  // wait for it, and Close must not wait for the event thread.
  ASSERT_TRUE(SignalAndWaitForTheQuestion()) << "the event thread did not ask the driver";
  Sleep(200);  // time to post, or to wait on the window
  // Close is timed while messages go unpumped; it must return within 1.5 seconds.
  const ULONGLONG before = GetTickCount64();
  receiver_->Close();
  EXPECT_LT(GetTickCount64() - before, 1500u);
  EXPECT_FALSE(receiver_->EventThreadRunning());
  const fakecam::FakeCamState s = camera_.Read();
  EXPECT_EQ(s.eventHandle, 0) << "the event is withdrawn before it is closed";
  EXPECT_EQ(s.closeFrames, 1u) << "the driver is told the client closed";
  // After Close the receiver no longer reports the camera as in use.
  EXPECT_FALSE(receiver_->IsCameraInUse());
}

TEST_F(DriverTransport, FormatIdlePicturesAndSnapshotGoToTheDriverCamera) {
  // The driver receives width and height, -1 for the frame rate instead of 30, and a single mode
  // set to 0.
  receiver_->SetFormat(1366, 768, 30);
  fakecam::FakeCamState s = camera_.Read();
  EXPECT_EQ(s.format.width, 1366);
  EXPECT_EQ(s.format.height, 768);
  EXPECT_EQ(s.format.framesPerSecond, -1);
  EXPECT_EQ(s.modeSets, 1u);
  EXPECT_EQ(s.mode, 0);

  // A mid-grey RGB24 picture, 320 pixels times 3 bytes, which makes the 960-byte rows passed as
  // the stride below.
  std::vector<BYTE> picture(static_cast<size_t>(320) * 3 * 240, 0x80);
  camera_.SetInUse(0);
  // With no one using the camera, the frame is not passed to the driver.
  receiver_->PushFrame(picture.data(), 320, 240, 960);
  EXPECT_EQ(camera_.Read().frameSets, 0u) << "nobody watches: nothing pushed";
  camera_.SetInUse(1);
  Scratch shots(L"shots");
  // Taken while the camera is in use; the file is checked for existence at the end.
  receiver_->Snapshot(shots.File(L"idle.jpg"));
  receiver_->PushFrame(picture.data(), 320, 240, 960);
  s = camera_.Read();
  EXPECT_EQ(s.frameSets, 1u);
  const std::vector<uint8_t> frame = camera_.LastFrame();
  // The header fields read below lie within the first 16 bytes.
  ASSERT_GE(frame.size(), 16u);
  const auto* header = reinterpret_cast<const KestraFrameHeader*>(frame.data());
  EXPECT_EQ(header->type, KestraPixelRGB24);
  EXPECT_EQ(header->width, 320);
  EXPECT_EQ(header->height, 240);
  EXPECT_EQ(header->stride, 960);
  EXPECT_NE(GetFileAttributesW(shots.File(L"idle.jpg").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(DriverTransport, VideoSizeIsTheCamerasFormatAndNever0x0) {
  KestraFormatRecord f = {1280, 720, 30};
  camera_.SetFormat(f);
  int w = 0, h = 0;
  receiver_->GetVideoSize(&w, &h);
  EXPECT_EQ(w, 1280);
  EXPECT_EQ(h, 720);
  // A zero format reported by the driver falls back to 640 x 480.
  f = {0, 0, 0};
  camera_.SetFormat(f);
  receiver_->GetVideoSize(&w, &h);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  // A failing format query gives the same 640 x 480.
  camera_.ForceResult(KSPROPERTY_KESTRA_FORMAT, E_FAIL);
  receiver_->GetVideoSize(&w, &h);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
}

// Three threads call four members in turn while the main thread closes and reopens the receiver
// ten times. None of those calls may crash or hang.
TEST_F(DriverTransport, CallsFromOtherThreadsNeverMeetReleasedInterfaces) {
  camera_.SetInUse(1);
  std::atomic<bool> stop{false};
  std::vector<BYTE> picture(static_cast<size_t>(64) * 3 * 48, 0x10);
  Scratch shots(L"race");
  std::vector<std::thread> users;
  for (int t = 0; t < 3; ++t) {
    users.emplace_back([&, t] {
      // Each worker thread joins the multithreaded apartment for its own COM calls.
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      int n = 0;
      while (!stop) {
        int w, h;
        // The thread number offsets the cycle, so thread 1 begins with Snapshot and thread 2 with
        // IsCameraInUse.
        switch ((n++ + t) % 4) {
          case 0: receiver_->PushFrame(picture.data(), 64, 48, 192); break;
          // One file per thread, so snapshots from different threads never write the same file.
          case 1: receiver_->Snapshot(shots.File(L"s" + std::to_wstring(t) + L".jpg")); break;
          case 2: receiver_->IsCameraInUse(); break;
          default: receiver_->GetVideoSize(&w, &h); break;
        }
      }
      CoUninitialize();
    });
  }
  for (int i = 0; i < 10; ++i) {
    receiver_->Close();
    Sleep(20);
    EXPECT_TRUE(receiver_->Open());
    Sleep(20);
  }
  stop = true;
  for (auto& u : users) u.join();
  // After the last reopen the receiver is back on the driver transport.
  EXPECT_EQ(receiver_->CurrentTransport(), FilterReceiver::Transport::Driver);
}

// --- the shared-memory transport -------------------------------------------------------------

TEST_F(TransportTest, SharedMemoryFormatGoesIntoTheCameraSourcesSettings) {
  // With both libraries registered and no driver camera, Open must choose shared memory without
  // any regsvr32 run.
  RegisterRender();
  RegisterSource();
  RecordingRegistrar registrar;
  FilterReceiver::Setup setup;
  Scratch folder(L"shm");
  setup.programFolder = folder.Path();
  setup.wow64 = 0;
  setup.registrar = &registrar;
  FilterReceiver receiver(0, setup);
  ASSERT_TRUE(receiver.Open());
  ASSERT_EQ(receiver.CurrentTransport(), FilterReceiver::Transport::SharedMemory);
  // A separate instance of the camera source, created here only to read the settings the receiver
  // writes.
  Microsoft::WRL::ComPtr<IKestraSource> source;
  ASSERT_HRESULT_SUCCEEDED(CoCreateInstance(CLSID_KestraSource, nullptr, CLSCTX_INPROC_SERVER, IID_IKestraSource,
                                            reinterpret_cast<void**>(source.GetAddressOf())));
  // Asks the source to reload before each read. If GetSetting writes nothing, -7 comes back.
  auto setting = [&](int index) {
    source->SetSetting(KestraSettingReload, 1);
    int v = -7;
    source->GetSetting(index, &v);
    return v;
  };
  receiver.SetFormat(1280, 720, 30);
  EXPECT_EQ(setting(KestraSettingWidth), 1280);
  EXPECT_EQ(setting(KestraSettingHeight), 720);
  // The frame interval is in 100-nanosecond units: 10,000,000 / 30 = 333,333.3, kept as 333333.
  EXPECT_EQ(setting(KestraSettingFrameInterval), 333333);
  EXPECT_EQ(setting(KestraSettingFixedRate), 0);
  EXPECT_EQ(setting(KestraSettingScaleMode), KestraScaleFit);
  receiver.SetFormat(640, 360, 0);  // no frame rate: the interval stays
  EXPECT_EQ(setting(KestraSettingWidth), 640);
  EXPECT_EQ(setting(KestraSettingFrameInterval), 333333);
  int w = 0, h = 0;
  receiver.GetVideoSize(&w, &h);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 360);
  EXPECT_FALSE(receiver.IsCameraInUse()) << "no camera application runs";
  receiver.Close();
  // Removes the settings this test wrote, so later runs start without them.
  RegDeleteTreeW(HKEY_CURRENT_USER, kSourceKey);
}

}  // namespace
