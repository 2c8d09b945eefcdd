// The real Tavro.exe (64-bit build) in its own process on the virtual
// display, as a user has it: the driver renderer library registered by the
// installer, no driver camera, so the program registers and serves the
// camera "Tavro". Phones are simulated over loopback on the product's port;
// a camera application in a third process (the camera probe) receives the
// phone's picture. Product ports, names and registrations: SERIAL.
#include <winsock2.h>

#include <gtest/gtest.h>
#include <shellapi.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include "client/app/dialogs/dialogs_resource.h"
#include "client/app/settings/settings_values.h"
#include "client/app/strings/xml_strings.h"
#include "client/app/view/toolbar.h"
#include "client/app/view/view_metrics.h"
#include "client/link/link_network.h"
#include "client/media/ff_decoder.h"
#include "client/resource/version.h"
#include "tests/appcore/test_paths.h"
#include "tests/harness/window_driver.h"
#include "tests/link/link_test_support.h"
#include "tests/program/program_fixture.h"
#include "tests/program/program_support.h"
#include "tests/recording/expectations.h"
#include "tests/road/road_probe.h"
#include "tests/road/road_support.h"
#include "tests/view/view_test_support.h"
#include "tests/appcore/test_paths.h"
#include "tools/probe/probe_index.h"
#include "tools/soak/handle_census.h"

namespace {

SocketsUp g_sockets;
viewtest::GdiplusUp g_gdiplus;

constexpr int kTolerance = 24;
constexpr int kWaitMs = 30000;
// The tray's confirmed exit.
constexpr WPARAM kConfirmedExit = 1;

using program::Streaming;

std::unique_ptr<PhoneRun> Phone() {
  return std::make_unique<PhoneRun>(kPhonePort, Streaming(), &LoadedClip("media-bars.flv"));
}

// The picture of media-bars.flv (colour bars, a white band on top), as the
// camera application sees it; empty when all is well.
std::string CameraApplicationSeesTheBars() { return road::WaitForBarsInTheCamera(5, kTolerance); }

// The index a picture of bframes-1366x768-mono.flv carries in its band, in
// a 1280x720 frame of the camera application; -1 for none (the idle screen).
int IndexIn(const std::vector<uint8_t>& frame) {
  return ReadBandIndex(frame.data() + size_t(1280) * 3 * (720 / 18), 1280, 3, 1);
}

// Waits until the camera application sees the phone's first pictures of
// bframes-1366x768-mono.flv: by then Tavro.exe has read what the phone sent
// before them (its parameter sets and sound configuration). "" then, else
// what it saw.
std::string CameraApplicationSeesAnIndexedPicture() {
  return road::WaitForFramesInTheCamera(1280, 720, 1, [](const std::vector<uint8_t>& frame) {
    return IndexIn(frame) >= 0 ? std::string() : std::string("no index: not the phone's picture");
  });
}

// Lets the phone stream on until it has sent `pictures` more pictures: a
// phone paces itself by its clip, and a busy machine slows it as it slows
// Tavro.exe.
bool PhoneSendsPictures(PhoneRun& phone, int pictures) {
  const int sent = phone.Sim().Stats().videoSent;
  return road::WaitUntil([&] { return phone.Sim().Stats().videoSent >= sent + pictures; }, kWaitMs);
}

class TavroProgram : public program::TavroProgramTest {
protected:
  // Phone connections Tavro.exe has finished taking down, by its debug log:
  // when a connection's media loop ends ("<< NET loop end") the socket
  // thread closes its socket and takes its media graphs down, and only then
  // waits for the next phone ("Waiting for Connection...").
  size_t ConnectionsTakenDown() {
    const std::string log = Log();
    const size_t waiting = log.rfind("Waiting for Connection...");
    return waiting == std::string::npos ? 0 : Occurrences(log.substr(0, waiting), "<< NET loop end");
  }
  bool WaitForConnectionsTakenDown(size_t connections) {
    return road::WaitUntil([&] { return ConnectionsTakenDown() >= connections; }, kWaitMs, 100);
  }
};

// What the virtual display shows of the main window's picture area (the
// client area above the toolbar band), from a screenshot of the window.
viewtest::Picture PictureArea(HWND frame, RECT* area) {
  const viewtest::Picture shot = viewtest::CaptureWindow(frame);
  RECT window, client;
  GetWindowRect(frame, &window);
  GetClientRect(frame, &client);
  POINT origin = {0, 0};
  ClientToScreen(frame, &origin);
  *area = {origin.x - window.left, origin.y - window.top, origin.x - window.left + client.right,
           origin.y - window.top + client.bottom - GetToolBarHeight()};
  return shot;
}

// Without a phone the preview pane plays the camera "Tavro", which shows the
// idle screen: white, with the phone picture's blue screen on it.
TEST_F(TavroProgram, MainWindowShowsTheIdleScreenWithoutAPhone) {
  RECT area = {};
  viewtest::Picture shot;
  const bool seen = road::WaitUntil(
      [&] {
        shot = PictureArea(frame_, &area);
        return shot.Share(area, RGB(255, 255, 255), 12) > 0.5 && shot.Has(area, RGB(143, 208, 234), 20);
      },
      kWaitMs, 500);
  const std::wstring saved = shot.Save(L"program_idle_screen");
  EXPECT_TRUE(seen) << "white share " << shot.Share(area, RGB(255, 255, 255), 12) << "; screenshot "
                    << std::string(saved.begin(), saved.end());
  // Below it, the toolbar band with its grey button glyphs.
  const RECT band = {area.left, area.bottom, area.right, area.bottom + GetToolBarHeight()};
  EXPECT_TRUE(shot.Has(band, RGB(112, 112, 112), 24)) << "the toolbar's buttons";
}

TEST_F(TavroProgram, ServesPhonesToACameraApplicationInAnotherProcess) {
  EXPECT_EQ(discovery_.rfind("port:5895;", 0), 0u) << "discovery answered: " << discovery_;
  EXPECT_TRUE(program::HasDispatcherWindow(tavro_.pi.dwProcessId)) << "the UI-thread dispatcher's window";

  auto first = Phone();
  ASSERT_TRUE(first->WaitForMessage("Start", kWaitMs)) << first->ConnectError();
  EXPECT_EQ(CameraApplicationSeesTheBars(), "");

  // A second phone waits while the first streams, and is served once the
  // first has left: once connected it gets no Start while Tavro.exe keeps
  // bringing the first phone's picture to the camera application (and for
  // 3 s at least).
  auto second = Phone();
  ASSERT_TRUE(road::WaitUntil([&] { return second->Connected(); }, kWaitMs)) << second->ConnectError();
  const DWORD waiting = GetTickCount();
  EXPECT_EQ(CameraApplicationSeesTheBars(), "") << "the first phone's picture goes on";
  const DWORD watched = GetTickCount() - waiting;
  if (watched < 3000) Sleep(3000 - watched);
  EXPECT_FALSE(second->WaitForMessage("Start", 0)) << "one phone at a time";
  EXPECT_FALSE(first->Done());
  first.reset();
  ASSERT_TRUE(second->WaitForMessage("Start", kWaitMs)) << "the waiting phone is served next";
  EXPECT_EQ(CameraApplicationSeesTheBars(), "");

  // The phone leaves and, once Tavro.exe has taken its connection down,
  // comes back.
  second.reset();
  ASSERT_TRUE(WaitForConnectionsTakenDown(2)) << "the second connection was never taken down:\n" << Log();
  auto back = Phone();
  ASSERT_TRUE(back->WaitForMessage("Start", kWaitMs));
  EXPECT_EQ(CameraApplicationSeesTheBars(), "");
  back.reset();

  const std::string log = Log();
  EXPECT_NE(log.find("BuildVideoGraph OK"), std::string::npos) << log;
}

// The decoder mode CUDA (HwAccel 2) where no CUDA device exists (Wine has no
// NVIDIA driver): the video graph says so in the log, decodes in software,
// and the camera application sees the phone's picture.
class TavroProgramCuda : public TavroProgram {
protected:
  void SetUp() override {
    const DWORD cuda = kDecoderModeCuda + 1;
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, settings::kClientKey, settings::kHwAccel.name, REG_DWORD, &cuda,
                              sizeof cuda),
              ERROR_SUCCESS);
    TavroProgram::SetUp();
  }
  void TearDown() override {
    TavroProgram::TearDown();
    RegDeleteKeyValueW(HKEY_CURRENT_USER, settings::kClientKey, settings::kHwAccel.name);
  }
};

TEST_F(TavroProgramCuda, WithoutACudaDeviceTheProgramDecodesInSoftware) {
  auto phone = Phone();
  ASSERT_TRUE(phone->WaitForMessage("Start", kWaitMs)) << phone->ConnectError();
  EXPECT_EQ(CameraApplicationSeesTheBars(), "");
  EXPECT_EQ(tavro_.Wait(0), static_cast<DWORD>(STILL_ACTIVE));
  const std::string log = Log();
  const size_t tried = log.find("Decoder: cuda");
  const size_t failed = log.find("Create hw video decoder failed - 1");
  const size_t software = log.find("Decoder: h264");
  ASSERT_NE(tried, std::string::npos) << log;
  ASSERT_NE(failed, std::string::npos) << log;
  ASSERT_NE(software, std::string::npos) << log;
  EXPECT_LT(tried, failed);
  EXPECT_LT(failed, software);
}

TEST_F(TavroProgram, ClosingHidesToTheTrayAndTheConfirmedExitEndsWhileAPhoneStreams) {
  ASSERT_TRUE(IsWindowVisible(frame_) || program::WaitForMainWindow(1000, tavro_.pi.dwProcessId));
  // The title bar's close button: hidden, the phone link keeps serving.
  PostMessageW(frame_, WM_CLOSE, 0, 0);
  ASSERT_TRUE(road::WaitUntil([&] { return !IsWindowVisible(frame_); }, kWaitMs));
  EXPECT_EQ(tavro_.Wait(500), static_cast<DWORD>(STILL_ACTIVE));

  auto phone = Phone();
  ASSERT_TRUE(phone->WaitForMessage("Start", kWaitMs)) << phone->ConnectError();
  EXPECT_EQ(CameraApplicationSeesTheBars(), "") << "the camera works with the window in the tray";

  const DWORD start = GetTickCount();
  PostMessageW(frame_, WM_CLOSE, kConfirmedExit, 0);
  EXPECT_EQ(tavro_.Wait(20000), 1u) << "the confirmed exit ends with 1 within 20 s";
  std::printf("exit while streaming took %lu ms\n", GetTickCount() - start);
  EXPECT_TRUE(phone->WaitDone(10000));
  EXPECT_EQ(phone->Wait(), PhoneSimResult::ByeReceived) << "the phone is told goodbye";
  const std::string log = Log();
  EXPECT_NE(log.find("Closing..."), std::string::npos) << log;
  EXPECT_NE(log.find("<< Application Cleanup"), std::string::npos) << log;
}

// A census of a process's handles once it holds still: two censuses taken
// half a second apart that count as many handles of every kind.
bool TakeStillHandleCensus(DWORD processId, HandleCensus* census) {
  bool read = true;
  const auto take = [&] {
    HandleCensus c;
    read = TakeHandleCensus(processId, &c) && read;
    return c;
  };
  const auto same = [](const HandleCensus& a, const HandleCensus& b) { return a.byType == b.byType; };
  const bool still = road::WaitForStill(take, same, census);
  return read && still;
}

TEST_F(TavroProgram, TwentyConnectionsLeaveNothingBehind) {
  const DWORD pid = tavro_.pi.dwProcessId;
  // Tavro.exe's threads, handles and GDI and USER objects once its threads
  // and handles hold still.
  const auto settled = [&](const std::string& when) {
    road::ProcessCounts counts;
    EXPECT_TRUE(road::WaitForStillCounts([&] { return road::CountProcessResources(tavro_.pi.hProcess, pid); },
                                         &counts))
        << when << ": Tavro.exe's threads and handles still changing after 30 s";
    return counts;
  };
  std::vector<road::ProcessCounts> counts;
  HandleCensus early, late;
  for (int i = 0; i < 20; ++i) {
    const std::string cycle = "cycle " + std::to_string(i);
    auto phone = Phone();
    ASSERT_TRUE(phone->WaitForMessage("Start", kWaitMs)) << cycle << " " << phone->ConnectError();
    // It streams: Tavro.exe runs the connection's media loop, into which
    // the phone sends half a second of pictures.
    ASSERT_TRUE(road::WaitUntil([&] { return Occurrences(Log(), "*** Running ***") > static_cast<size_t>(i); },
                                kWaitMs, 100))
        << cycle << ": the connection's media loop never ran";
    const int sent = phone->Sim().Stats().videoSent;
    ASSERT_TRUE(road::WaitUntil([&] { return phone->Sim().Stats().videoSent >= sent + 15; }, kWaitMs))
        << cycle << ": the phone sent no pictures";
    phone.reset();
    ASSERT_TRUE(WaitForConnectionsTakenDown(static_cast<size_t>(i) + 1))
        << cycle << ": Tavro.exe did not take the connection down:\n" << Log();
    counts.push_back(settled(cycle));
    if (i == 3) {
      ASSERT_TRUE(TakeStillHandleCensus(pid, &early));
    }
  }
  // The first connections load libraries and start pools.
  const road::ProcessCounts& first = counts[3];
  // Threads of Wine's pools linger a while after a connection (longer on a
  // busy machine).
  road::WaitUntil([&] { return road::CountProcessResources(tavro_.pi.hProcess, pid).threads <= first.threads; },
                  30000, 200);
  const road::ProcessCounts last = settled("after the last connection");
  ASSERT_TRUE(TakeStillHandleCensus(pid, &late));
  const int cycles = static_cast<int>(counts.size() - 4);
  std::printf("Tavro.exe after %d more connections: threads %lu -> %lu, handles %d -> %d, GDI %lu -> %lu, "
              "USER %lu -> %lu; handles grown by type:\n%s",
              cycles, first.threads, last.threads, early.total, late.total, first.gdiObjects, last.gdiObjects,
              first.userObjects, last.userObjects, HandleCensusGrowth(early, late).c_str());
  EXPECT_LE(last.threads, first.threads);
  EXPECT_GT(early.total, 0) << "no handles counted";
  EXPECT_EQ(HandlesLeftBehind(early, late, cycles, false), "");
  EXPECT_LE(last.gdiObjects, first.gdiObjects);
  EXPECT_LE(last.userObjects, first.userObjects);
  EXPECT_TRUE(program::HasDispatcherWindow(tavro_.pi.dwProcessId));
}

// The windows a user meets through the tray.
bool IsMenu(HWND w) { return IsPopupMenu(w, nullptr); }
bool IsAbout(HWND w) { return GetDlgItem(w, IDC_ABOUT_VERSION) != nullptr; }
bool IsQuestion(HWND w) {
  wchar_t cls[32] = L"";
  GetClassNameW(w, cls, 32);
  return wcscmp(cls, L"#32770") == 0 && GetDlgItem(w, IDCANCEL) != nullptr && !IsAbout(w);
}

std::wstring SaveShot(HWND w, const wchar_t* name) {
  Sleep(300);  // its first paint
  return viewtest::CaptureWindow(w).Save(name);
}

// The tray as the user has it: its icon in the notification area, its menu
// from the toolbar's settings button (About, with the program's version) and
// from a right click on the icon (Exit, asked first). Pictures of the menu
// and the dialogs are kept with the other screenshots.
TEST_F(TavroProgram, TheTraysMenuFromTheToolbarAndFromTheIcon) {
  const DWORD pid = tavro_.pi.dwProcessId;
  NOTIFYICONDATAW probe = {};
  probe.cbSize = sizeof(probe);
  probe.hWnd = frame_;
  probe.uID = 102;
  // The icon is added once the window is up; Wine's notification area may
  // take a while on a busy machine.
  EXPECT_TRUE(road::WaitUntil([&] { return Shell_NotifyIconW(NIM_MODIFY, &probe) != FALSE; }, kWaitMs, 200))
      << "no icon in the notification area";

  HWND button = program::FindDescendant(frame_, CTavroToolBar::ID_SETTINGS);
  ASSERT_NE(button, nullptr);
  RECT rc = {};
  GetClientRect(button, &rc);
  const LPARAM middle = MAKELPARAM(rc.right / 2, rc.bottom / 2);
  PostMessageW(button, WM_LBUTTONDOWN, MK_LBUTTON, middle);
  PostMessageW(button, WM_LBUTTONUP, 0, middle);
  HWND menu = program::WaitForWindowOf(pid, IsMenu, kWaitMs);
  ASSERT_NE(menu, nullptr) << "the settings button opened no menu";
  std::printf("picture: %ls\n", SaveShot(menu, L"program_tray_menu").c_str());
  PressKeys(menu, {VK_UP, VK_UP, VK_RETURN});  // from the bottom: Exit, About
  HWND about = program::WaitForWindowOf(pid, IsAbout, kWaitMs);
  ASSERT_NE(about, nullptr) << "no About dialog";
  wchar_t version[64] = L"";
  GetDlgItemTextW(about, IDC_ABOUT_VERSION, version, 64);
  wchar_t expected[64];
  swprintf(expected, 64, L"Tavro v%d.%d.%d.%d", TAVRO_VERSION_MAJOR, TAVRO_VERSION_MINOR, TAVRO_VERSION_PATCH,
           TAVRO_VERSION_BUILD);
  EXPECT_STREQ(version, expected) << "the version of Tavro.exe's resource";
  std::printf("picture: %ls\n", SaveShot(about, L"program_about").c_str());
  PostMessageW(about, WM_COMMAND, IDOK, 0);
  EXPECT_TRUE(road::WaitUntil([&] { return !IsWindow(about); }, kWaitMs));

  PostMessageW(frame_, RegisterWindowMessageW(L"E21BC2D4-F429-41F7-8570-AC09DD12C1A2"), 0,
               MAKELPARAM(WM_RBUTTONUP, 102));
  menu = program::WaitForWindowOf(pid, IsMenu, kWaitMs);
  ASSERT_NE(menu, nullptr) << "a right click on the icon opened no menu";
  PressKeys(menu, {VK_UP, VK_RETURN});
  HWND question = program::WaitForWindowOf(pid, IsQuestion, kWaitMs);
  ASSERT_NE(question, nullptr) << "Exit did not ask";
  std::printf("picture: %ls\n", SaveShot(question, L"program_exit_question").c_str());
  EXPECT_EQ(tavro_.Wait(500), static_cast<DWORD>(STILL_ACTIVE)) << "ended before the answer";
  PostMessageW(question, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(tavro_.Wait(20000), 1u) << "OK ends the program as the confirmed exit";
  EXPECT_NE(Log().find("<< Application Cleanup"), std::string::npos);
}

// The stored language, put back as it was when the object goes.
class StoredLanguage {
public:
  StoredLanguage() {
    DWORD size = sizeof value_;
    had_ = RegGetValueW(HKEY_CURRENT_USER, settings::kClientKey, L"Language", RRF_RT_REG_DWORD, nullptr, &value_,
                        &size) == ERROR_SUCCESS;
  }
  ~StoredLanguage() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, settings::kClientKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
    if (had_) {
      RegSetValueExW(key, L"Language", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value_), sizeof value_);
    } else {
      RegDeleteValueW(key, L"Language");
    }
    RegCloseKey(key);
  }
  static DWORD Now() {
    DWORD value = 0, size = sizeof value;
    RegGetValueW(HKEY_CURRENT_USER, settings::kClientKey, L"Language", RRF_RT_REG_DWORD, nullptr, &value, &size);
    return value;
  }

private:
  bool had_ = false;
  DWORD value_ = 0;
};

// The tray menu's language items switch the running program's texts at
// once: the toolbar's status text and the idle screen in the preview pane
// redraw in Japanese (in the Japanese face), and in English again; each
// choice is stored. Pictures of each step are kept.
TEST_F(TavroProgram, SwitchingToJapaneseAndBackRedrawsTheWindowAtOnce) {
  StoredLanguage keep;
  const DWORD pid = tavro_.pi.dwProcessId;
  const std::wstring dist = WinePathFromEnv("TAVRO_DIST_DIR");
  XMLStrings english, japanese;
  ASSERT_TRUE(english.LoadLanguage(dist, 9));
  ASSERT_TRUE(japanese.LoadLanguage(dist, 17));
  HWND status = program::FindDescendant(frame_, L"TavroStatusText");
  ASSERT_NE(status, nullptr);
  const auto shownText = [&] {
    wchar_t text[256] = L"";
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(status, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000, &copied);
    return std::wstring(text);
  };
  // The language submenu's n-th item, from the toolbar's settings button:
  // up from Exit past About, Help, autostart and decoding to the submenu.
  const auto choose = [&](int item, const wchar_t* picture) {
    HWND button = program::FindDescendant(frame_, CTavroToolBar::ID_SETTINGS);
    RECT rc = {};
    GetClientRect(button, &rc);
    const LPARAM middle = MAKELPARAM(rc.right / 2, rc.bottom / 2);
    PostMessageW(button, WM_LBUTTONDOWN, MK_LBUTTON, middle);
    PostMessageW(button, WM_LBUTTONUP, 0, middle);
    HWND menu = program::WaitForWindowOf(pid, [](HWND w) { return IsPopupMenu(w, nullptr); }, kWaitMs);
    if (!menu) return false;
    if (picture) std::printf("picture: %ls\n", SaveShot(menu, picture).c_str());
    std::vector<UINT> keys(6, VK_UP);
    keys.push_back(VK_RIGHT);
    keys.insert(keys.end(), static_cast<size_t>(item), VK_DOWN);
    keys.push_back(VK_RETURN);
    PressKeys(menu, keys);
    return road::WaitUntil([&] { return !IsWindow(menu) || !IsWindowVisible(menu); }, kWaitMs);
  };
  // The window once the status text reads `text` and, when `before` is
  // given, the idle screen's texts have changed from it.
  RECT area = {};
  const auto shotWhen = [&](const std::wstring& text, const viewtest::Picture* before, RECT* idleTexts) {
    viewtest::Picture shot;
    road::WaitUntil(
        [&] {
          if (shownText() != text) return false;
          shot = PictureArea(frame_, &area);
          // Right of the rings and left of the QR code, the lower half of the
          // picture: the waiting text and the hint, nothing that moves.
          *idleTexts = {area.left + (area.right - area.left) * 52 / 100, area.top + (area.bottom - area.top) / 2,
                        area.left + (area.right - area.left) * 72 / 100, area.bottom};
          return !before || shot.Differs(*before, *idleTexts) > 0.005;
        },
        kWaitMs, 200);
    return shot;
  };
  RECT statusRect = {}, frameRect = {};
  GetWindowRect(status, &statusRect);
  GetWindowRect(frame_, &frameRect);
  OffsetRect(&statusRect, -frameRect.left, -frameRect.top);

  // The idle screen in English first.
  ASSERT_TRUE(road::WaitUntil(
      [&] {
        viewtest::Picture shot = PictureArea(frame_, &area);
        return shot.Share(area, RGB(255, 255, 255), 12) > 0.5 && shot.Has(area, RGB(143, 208, 234), 20);
      },
      kWaitMs, 500))
      << "no idle screen in the preview pane";
  ASSERT_TRUE(choose(0, nullptr)) << "English";
  RECT idleTexts = {};
  const viewtest::Picture inEnglish = shotWhen(english.GetString(L"CameraNotConnected"), nullptr, &idleTexts);
  // The idle screen's frames drawn since the switch: its rings moved on in
  // three shots in a row while its texts held still.
  viewtest::Picture settled = inEnglish;
  int still = 0;
  EXPECT_TRUE(road::WaitUntil(
      [&] {
        const viewtest::Picture shot = PictureArea(frame_, &area);
        const bool moved = shot.Differs(settled, area) > 0.001;
        if (moved) still = shot.Differs(settled, idleTexts) < 0.001 ? still + 1 : 0;
        settled = shot;
        return still >= 3;
      },
      kWaitMs, 200))
      << "the idle screen's frames did not settle after the switch";
  inEnglish.Save(L"program_language_en");

  ASSERT_TRUE(choose(4, L"program_language_menu_en")) << "Japanese";
  const DWORD switched = GetTickCount();
  const viewtest::Picture inJapanese = shotWhen(japanese.GetString(L"CameraNotConnected"), &settled, &idleTexts);
  std::printf("the window redrew in Japanese %lu ms after the choice\n", GetTickCount() - switched);
  inJapanese.Save(L"program_language_ja");
  EXPECT_EQ(shownText(), japanese.GetString(L"CameraNotConnected"));
  EXPECT_GT(inJapanese.Differs(settled, statusRect), 0.01) << "the status text redrawn";
  EXPECT_GT(inJapanese.Differs(settled, idleTexts), 0.005) << "the idle screen's texts redrawn";
  EXPECT_EQ(StoredLanguage::Now(), 17u);

  ASSERT_TRUE(choose(0, L"program_language_menu_ja")) << "English again";
  const viewtest::Picture back = shotWhen(english.GetString(L"CameraNotConnected"), &inJapanese, &idleTexts);
  back.Save(L"program_language_en_again");
  EXPECT_LT(back.Differs(settled, statusRect), 0.01) << "the English status text as before";
  EXPECT_LT(back.Differs(settled, idleTexts), 0.01) << "the English idle screen as before";
  EXPECT_EQ(StoredLanguage::Now(), 9u);
}

// --- recordings ---------------------------------------------------------------

// Tavro.exe records into the folder of this test's recordings (its save
// folder setting); Debian's ffprobe and ffmpeg read them afterwards with
// the expectations written beside them (program_recording_ffprobe_check).
class TavroRecording : public TavroProgram {
protected:
  static constexpr const wchar_t* kClientKey = L"Software\\vendrix\\Tavro\\Client";

  // The checker reads what this run leaves, nothing older.
  static void SetUpTestSuite() {
    const std::wstring folder = WinePathFromEnv("TAVRO_PROGRAM_RECORDING_DIR");
    if (folder.empty()) return;
    CreateDirectoryW(folder.c_str(), nullptr);
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
      if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW((folder + L"\\" + fd.cFileName).c_str());
    } while (FindNextFileW(h, &fd));
    FindClose(h);
  }

  void SetUp() override {
    folder_ = WinePathFromEnv("TAVRO_PROGRAM_RECORDING_DIR");
    ASSERT_FALSE(folder_.empty()) << "TAVRO_PROGRAM_RECORDING_DIR is not set";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kClientKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    wchar_t old[MAX_PATH] = L"";
    DWORD size = sizeof old;
    hadFolder_ = RegQueryValueExW(key, L"SaveFolder", nullptr, nullptr, reinterpret_cast<BYTE*>(old), &size) ==
                 ERROR_SUCCESS;
    oldFolder_ = hadFolder_ ? old : L"";
    RegSetValueExW(key, L"SaveFolder", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder_.c_str()),
                   static_cast<DWORD>((folder_.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    TavroProgram::SetUp();
  }
  void TearDown() override {
    TavroProgram::TearDown();
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kClientKey, 0, KEY_WRITE, &key) != ERROR_SUCCESS) return;
    if (hadFolder_) {
      RegSetValueExW(key, L"SaveFolder", 0, REG_SZ, reinterpret_cast<const BYTE*>(oldFolder_.c_str()),
                     static_cast<DWORD>((oldFolder_.size() + 1) * sizeof(wchar_t)));
    } else {
      RegDeleteValueW(key, L"SaveFolder");
    }
    RegCloseKey(key);
  }

  // The files the log names after "Recording started: ", in order.
  std::vector<std::wstring> Recordings() {
    std::vector<std::wstring> files;
    const std::string log = Log();
    const std::string mark = "Recording started: ";
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
      const size_t from = at + mark.size();
      const size_t end = log.find_first_of("\r\n", from);
      const std::string path = log.substr(from, end == std::string::npos ? std::string::npos : end - from);
      files.push_back(std::wstring(path.begin(), path.end()));  // the folder's name is plain ASCII
    }
    return files;
  }
  // A phone playing `clip` over and over, with its phone commands.
  std::unique_ptr<PhoneRun> Phone(const char* clip, std::vector<ScheduledCommand> commands,
                                  PhoneFault fault = PhoneFault::None, int faultAt = 0) {
    PhoneSimOptions o = Streaming();
    o.commands = std::move(commands);
    o.fault = fault;
    o.faultAt = faultAt;
    return std::make_unique<PhoneRun>(kPhonePort, o, &LoadedClip(clip));
  }
  // Writes what check-recordings.py is to find in the recording of `clip`.
  void Expect(const std::wstring& file, const char* clip, bool anySize = false) {
    const FlvClipInfo& info = LoadedClip(clip).info;
    const bool reordered = std::string(clip).rfind("bframes", 0) == 0;
    RecordingExpect e;
    e.Tracks(anySize ? -1 : info.width, anySize ? -1 : info.height, static_cast<int>(info.frameRate + 0.5),
             info.audioSampleRate, info.audioChannels);
    e.videoFrames = e.keyframes = -1;
    e.audioFrames = -1;
    e.reordered = reordered;
    e.indexed = reordered;
    EXPECT_TRUE(WriteRecordingExpectations(file, e)) << clip;
  }

  std::wstring folder_;
  bool hadFolder_ = false;
  std::wstring oldFolder_;
};

constexpr uint8_t kRecord = static_cast<uint8_t>(PhoneCommandCode::Record);

// Every clip with a picture, from a phone that starts and stops the
// recording with its record button: each leaves a file that plays whole
// (read afterwards).
TEST_F(TavroRecording, EveryClipRecordsWholeWhenThePhoneStopsIt) {
  const struct {
    const char* clip;
    bool sizeChanges;  // the track takes the size of the part where it starts
  } clips[] = {{"bframes-1366x768-mono.flv", false}, {"bars-640x480-stereo.flv", false},
               {"bars-320x240-mono.flv", false},     {"media-bars.flv", false},
               {"media-1366.flv", false},            {"media-sizechange.flv", true},
               {"size-change.flv", true},            {"bench-1920x1080-30.flv", false},
               {"latency-1920x1080-30.flv", false}};
  for (const auto& c : clips) {
    SCOPED_TRACE(c.clip);
    const size_t started = Recordings().size(), stopped = Count("Recording stopped");
    auto phone = Phone(c.clip, {{kRecord, 1, 700}, {kRecord, 0, 3700}});
    ASSERT_TRUE(phone->WaitForMessage("Start", kWaitMs)) << phone->ConnectError();
    ASSERT_TRUE(road::WaitUntil([&] { return Count("Recording stopped") > stopped; }, kWaitMs)) << Log();
    phone.reset();
    const std::vector<std::wstring> files = Recordings();
    ASSERT_EQ(files.size(), started + 1) << Log();
    Expect(files.back(), c.clip, c.sizeChanges);
  }
}

// The other ways a recording ends: the user's stop button, and the phone
// vanishing mid-message.
TEST_F(TavroRecording, ARecordingStoppedByTheUserOrCutByThePhoneVanishingIsWhole) {
  const char* clip = "bframes-1366x768-mono.flv";
  auto phone = Phone(clip, {});
  ASSERT_TRUE(phone->WaitForMessage("Start", kWaitMs)) << phone->ConnectError();
  HWND record = program::FindDescendant(frame_, CTavroToolBar::ID_RECORD);
  HWND stop = program::FindDescendant(frame_, CTavroToolBar::ID_STOP);
  ASSERT_NE(record, nullptr);
  ASSERT_NE(stop, nullptr);
  const auto click = [](HWND button) {
    RECT rc = {};
    GetClientRect(button, &rc);
    const LPARAM middle = MAKELPARAM(rc.right / 2, rc.bottom / 2);
    PostMessageW(button, WM_LBUTTONDOWN, MK_LBUTTON, middle);
    PostMessageW(button, WM_LBUTTONUP, 0, middle);
  };
  ASSERT_TRUE(road::WaitUntil([&] { return IsWindowVisible(record) && IsWindowEnabled(record); }, kWaitMs));
  ASSERT_EQ(CameraApplicationSeesAnIndexedPicture(), "");
  const size_t started = Recordings().size();
  click(record);
  ASSERT_TRUE(road::WaitUntil([&] { return Recordings().size() > started; }, kWaitMs)) << Log();
  ASSERT_TRUE(road::WaitUntil([&] { return IsWindowVisible(stop) && IsWindowEnabled(stop); }, kWaitMs));
  ASSERT_TRUE(PhoneSendsPictures(*phone, 75)) << "the phone stopped streaming";
  const size_t stopped = Count("Recording stopped");
  click(stop);
  ASSERT_TRUE(road::WaitUntil([&] { return Count("Recording stopped") > stopped; }, kWaitMs)) << Log();
  Expect(Recordings().back(), clip);
  const size_t ends = Count("MediaRenderImpl Stop");
  phone.reset();
  ASSERT_TRUE(road::WaitUntil([&] { return Count("MediaRenderImpl Stop") > ends; }, kWaitMs)) << Log();

  // Recording from 0.7 s; the phone is gone half-way through a message
  // about three seconds in (a play of the clip is 155 messages).
  auto vanishing = Phone(clip, {{kRecord, 1, 700}}, PhoneFault::Truncate, 230);
  ASSERT_TRUE(vanishing->WaitForMessage("Start", kWaitMs)) << vanishing->ConnectError();
  ASSERT_TRUE(road::WaitUntil([&] { return Count("MediaRenderImpl Stop") > ends + 1; }, kWaitMs)) << Log();
  ASSERT_EQ(Recordings().size(), started + 2) << Log();
  Expect(Recordings().back(), clip);
}

// Tavro.exe ended (the tray's confirmed exit) while it records: the file is
// closed whole on the way out.
TEST_F(TavroRecording, ARecordingRunningWhenTavroExitsIsWhole) {
  const char* clip = "bframes-1366x768-mono.flv";
  auto phone = Phone(clip, {{kRecord, 1, 700}});
  ASSERT_TRUE(phone->WaitForMessage("Start", kWaitMs)) << phone->ConnectError();
  ASSERT_TRUE(road::WaitUntil([&] { return !Recordings().empty(); }, kWaitMs)) << Log();
  ASSERT_TRUE(PhoneSendsPictures(*phone, 75)) << "the phone stopped streaming";
  PostMessageW(frame_, WM_CLOSE, kConfirmedExit, 0);
  EXPECT_EQ(tavro_.Wait(20000), 1u);
  ASSERT_EQ(Recordings().size(), 1u);
  Expect(Recordings().back(), clip);
}

// Phones whose picture and sound must stay together in the file: the sync
// clips (tests/data/make-sync-clips.sh), in which a white picture and a tone
// begin together every second, from phones that keep their rate (both sound
// formats), reorder their pictures, send 24 pictures a second while they
// announced 30, change their rate on the way, stall their picture while the
// sound goes on, or have their record button pressed long before a key
// picture. Each recording is read afterwards: every tone within 30 ms of its
// picture, the picture track as long as the phone showed its pictures, both
// tracks ending together, the sample durations the phone's own.
TEST_F(TavroRecording, PictureAndSoundStayTogetherWhateverRateThePhoneSends) {
  const struct {
    const char* clip;
    int announcedFps;  // 0: the clip's own
    uint32_t recordAtMs;
    std::vector<int> intervals;  // video sample durations (1/90000 s)
    int slack;                   // how far one may be from them
  } cases[] = {
      {"sync-30-stereo48.flv", 0, 300, {3000}, 0},
      {"sync-30-mono44.flv", 0, 300, {3000}, 0},
      {"sync-bframes-mono44.flv", 0, 300, {3000}, 0},
      // Its first few pictures, before their rate is clear, keep the
      // phone's millisecond stamps.
      {"sync-24-stereo48.flv", 30, 300, {3750}, 90},
      {"sync-30-15-30-mono44.flv", 0, 300, {3000, 6000}, 90},
      // The picture before the stall stays on screen for it.
      {"sync-stall-stereo48.flv", 0, 300, {3000, 61 * 3000}, 90},
      // A key picture every 5 s: the file starts at 5 s.
      {"sync-latekey-mono44.flv", 0, 200, {3000}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clip);
    const size_t started = Recordings().size(), stopped = Count("Recording stopped");
    PhoneSimOptions o = Streaming();
    o.commands = {{kRecord, 1, c.recordAtMs}, {kRecord, 0, 9500}};
    if (c.announcedFps > 0) o.framesPerSecond = c.announcedFps;
    auto phone = std::make_unique<PhoneRun>(kPhonePort, o, &LoadedClip(c.clip));
    ASSERT_TRUE(phone->WaitForMessage("Start", kWaitMs)) << phone->ConnectError();
    ASSERT_TRUE(road::WaitUntil([&] { return Count("Recording stopped") > stopped; }, kWaitMs)) << Log();
    phone.reset();
    const std::vector<std::wstring> files = Recordings();
    ASSERT_EQ(files.size(), started + 1) << Log();
    const FlvClipInfo& info = LoadedClip(c.clip).info;
    RecordingExpect e;
    e.Tracks(info.width, info.height, c.announcedFps > 0 ? c.announcedFps : static_cast<int>(info.frameRate + 0.5),
             info.audioSampleRate, info.audioChannels);
    e.videoFrames = e.keyframes = -1;
    e.audioFrames = -1;
    e.reordered = std::string(c.clip).find("bframes") != std::string::npos;
    e.intervals = c.intervals;
    e.intervalSlack = c.slack;
    e.syncClip = c.clip;
    EXPECT_TRUE(WriteRecordingExpectations(files.back(), e));
  }
}

// Whether a camera showed a looping clip's pictures (by the index each
// carries) in their order, from the first frame that carries an index on
// (the frames before it show the camera's picture before the phone's came,
// the idle screen); from there every frame carries one. Within each play of
// the clip the indexes rise, whatever the live path skipped, and a picture
// may show twice. A step back to an earlier index starts a new play when
// going on round the clip's end is the shorter way there (less than half a
// play skipped: a slow machine drops pictures, the first of a play too); a
// shorter step back is a picture out of its order. "" when all is in order,
// else what is not; `advanced`: how many pictures the clip moved on over
// all the frames.
std::string PicturesInClipOrder(const std::vector<int>& indexes, int clipPictures, int* advanced) {
  *advanced = 0;
  size_t first = 0;
  while (first < indexes.size() && indexes[first] < 0) ++first;
  if (first == indexes.size()) return "no frame carries an index";
  for (size_t i = first; i < indexes.size(); ++i) {
    if (indexes[i] < 0 || indexes[i] >= clipPictures) return "frame " + std::to_string(i) + " carries no index";
    if (i == first) continue;
    const int back = indexes[i - 1] - indexes[i];
    const int roundTheEnd = clipPictures - back;
    if (back > 0 && back <= roundTheEnd) {
      return "frame " + std::to_string(i) + " goes back from picture " + std::to_string(indexes[i - 1]) +
             " to " + std::to_string(indexes[i]);
    }
    *advanced += back > 0 ? roundTheEnd : -back;
  }
  return "";
}

TEST(PictureOrder, RisesWithinEachPlayWhateverIsSkipped) {
  struct Case {
    const char* what;
    std::vector<int> indexes;
    bool inOrder;
    int advanced;
  };
  const Case cases[] = {
      {"repeats, skips, a new play whose first pictures were dropped", {50, 50, 53, 58, 59, 4, 4, 9, 30}, true, 40},
      {"a wrap straight onto the first picture", {58, 59, 0, 1}, true, 3},
      {"shown in decoding order (a B-picture after the picture it precedes)", {0, 4, 2, 1, 3}, false, 0},
      {"an older picture again, well within the play", {30, 31, 12, 13}, false, 0},
      {"a picture without its index band", {5, 6, -1, 7}, false, 0},
      {"the idle screen before the phone's first picture", {-1, -1, -1, 7, 8, 10}, true, 3},
      {"the idle screen only", {-1, -1, -1}, false, 0},
      {"the idle screen again after the phone's picture", {-1, 7, 8, -1, 9}, false, 0},
  };
  for (const Case& c : cases) {
    int advanced = -1;
    const std::string why = PicturesInClipOrder(c.indexes, 60, &advanced);
    EXPECT_EQ(why.empty(), c.inOrder) << c.what << ": " << why;
    if (c.inOrder) {
      EXPECT_EQ(advanced, c.advanced) << c.what;
    }
  }
}

// A phone whose encoder reorders its pictures: a camera application sees
// them in the order they are shown (each carries its index in its pixels).
TEST_F(TavroProgram, ACameraApplicationSeesReorderedPicturesInTheirOrder) {
  const FlvClip& clip = LoadedClip("bframes-1366x768-mono.flv");
  // The clip's pictures (60: tests/data/make-bframes-clip.sh).
  const int clipPictures = static_cast<int>(std::lround(clip.info.durationMs * clip.info.frameRate / 1000));
  ASSERT_GT(clipPictures, 0);
  PhoneSimOptions o = Streaming();
  PhoneRun phone(kPhonePort, o, &clip);
  ASSERT_TRUE(phone.WaitForMessage("Start", kWaitMs)) << phone.ConnectError();
  ASSERT_EQ(CameraApplicationSeesAnIndexedPicture(), "");
  const road::ProbeGrab grab = road::GrabWithProbe(1280, 720, 45, 40000);
  ASSERT_EQ(grab.exitCode, 0) << grab.output;
  std::vector<int> indexes;
  for (const auto& frame : grab.frames) indexes.push_back(IndexIn(frame));
  std::string seen;
  for (int i : indexes) seen += std::to_string(i) + " ";
  int advanced = 0;
  EXPECT_EQ(PicturesInClipOrder(indexes, clipPictures, &advanced), "") << seen;
  // The picture moves on: by about as many pictures as the 45 frames of a
  // 30 fps camera here, by half as many on a loaded machine (where the
  // camera shows many a picture twice); a picture that stands still, by none.
  EXPECT_GE(advanced, 10) << "the picture moves on: " << seen;
}

}  // namespace
