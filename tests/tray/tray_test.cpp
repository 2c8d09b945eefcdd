// The tray on the virtual display with a main window of the test's own: the
// icon, its tip and the balloons as the notification area receives them
// (through a recording stand-in, plus one run against Wine's own
// notification area), clicks on the icon and the balloons, the popup menu
// opened and chosen from as a user does (pictures in bin/tray), and every
// command with what reached the application.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/app/tray/notification_tray.h"
#include "client/app/tray/tray_resource.h"
#include "client/app/settings/web_pages.h"
#include "client/app/strings/xml_strings.h"
#include "platform/ui/hyperlink.h"
#include "platform/ui/ui.h"
#include "tests/appcore/test_paths.h"
#include "tests/doubles/fakemic/fake_mic.h"
#include "tests/harness/window_driver.h"

namespace {

using Microsoft::WRL::ComPtr;

// Callback message the tray registers in Attach; MainWindow routes it to OnTrayNotify, and
// TrayEvent sends it with the event in the low word of lParam and the icon id in the high word.
constexpr UINT kTrayMessage = WM_APP + 11;

// The application behind the tray's commands, recording what it is asked.
class RecordingHost : public TrayHost {
public:
  // Returns whatever SetAudioDevice last stored, so a test can preset audioDevice to choose which
  // audio entry the menu shows checked.
  std::wstring AudioDevice() override { return audioDevice; }
  // Each call is appended to audioChoices in call order and its id becomes the current device; an
  // empty audioChoices means the tray chose nothing.
  void SetAudioDevice(const std::wstring& id, bool mute, int mic) override {
    audioChoices.push_back({id, mute, mic});
    audioDevice = id;
  }
  int DecoderMode() override { return decoderMode; }
  // Records each requested mode and makes it the current DecoderMode, so two hardware commands in
  // a row each see the result of the one before: starting from 0 the test expects -1 and then 0.
  void SetHwAccel(int mode) override {
    hwAccel.push_back(mode);
    decoderMode = mode;
  }
  bool IsAutoRun() override { return autoRun; }
  // Records and applies each value, so the startup command toggles from the state left by the
  // previous call.
  void SetAutoRun(bool on) override {
    autoRunSet.push_back(on);
    autoRun = on;
  }
  uint32_t LanguageId() override { return language; }
  // Only records the id and keeps the last save flag; language is left unchanged, so LanguageId
  // keeps reporting the value the test set.
  void SetLanguage(uint32_t id, bool save) override {
    languages.push_back(id);
    saved = save;
  }
  void OpenLatestNews() override { ++newsOpened; }
  // Owners are kept in call order; the tests check only how many calls arrived.
  void ShowPhoneSettings(HWND owner) override { settingsOwners.push_back(owner); }
  void ShowAbout(HWND owner) override { aboutOwners.push_back(owner); }

  // Arguments of one SetAudioDevice call.
  struct AudioChoice {
    std::wstring id;
    bool mute;
    int mic;
  };
  std::wstring audioDevice;
  std::vector<AudioChoice> audioChoices;
  int decoderMode = 0;
  std::vector<int> hwAccel;
  bool autoRun = false;
  std::vector<bool> autoRunSet;
  // Starting value reported by LanguageId; a test overrides it to choose which language item is
  // checked.
  uint32_t language = 9;
  std::vector<uint32_t> languages;
  bool saved = false;
  int newsOpened = 0;
  std::vector<HWND> settingsOwners, aboutOwners;
};

// One call to the notification area, as it was made.
struct NotifyRecord {
  DWORD message;
  // A copy of the whole structure taken at the moment of the call, so later calls to the tray
  // cannot change what a test reads back.
  NOTIFYICONDATAW data;
  // SetUp stores -1 here when the call did not carry NIF_ICON, and a count of 0 or more otherwise.
  int greenPixels;  // of the notification-area icon: green while connected
};

// The icon drawn at 32 x 32 on white; empty without an icon.
std::vector<COLORREF> IconPixels(HICON icon) {
  std::vector<COLORREF> pixels;
  // A null icon gives an empty vector, which callers treat as a missing icon.
  if (!icon) return pixels;
  HDC screen = GetDC(nullptr);
  // Memory DC and a 32 x 32 bitmap compatible with the screen, so GetPixel reads colours as the
  // display would show them.
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 32, 32);
  HGDIOBJ old = SelectObject(dc, bitmap);
  RECT all{0, 0, 32, 32};
  // White is filled first so the icon's transparent parts read as white, which neither IsGreen nor
  // IsBlue accepts.
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  DrawIconEx(dc, 0, 0, icon, 32, 32, 0, nullptr, DI_NORMAL);
  for (int y = 0; y < 32; ++y) {
    // Row by row, so the pixel at (x, y) lands at index y * 32 + x, 1024 entries in all.
    for (int x = 0; x < 32; ++x) pixels.push_back(GetPixel(dc, x, y));
  }
  // The DC's original bitmap is selected back before the bitmap is deleted, because a bitmap still
  // selected into a DC must not be deleted.
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  return pixels;
}

// Counts the entries the predicate accepts; each bool adds 0 or 1.
int CountPixels(const std::vector<COLORREF>& pixels, bool (*is)(COLORREF)) {
  int n = 0;
  for (COLORREF c : pixels) n += is(c);
  return n;
}
// Strong green with little red or blue: RGB(0, 200, 0) passes, mid grey RGB(128, 128, 128) fails
// because its green is not above 0x80, and white fails on red.
bool IsGreen(COLORREF c) { return GetGValue(c) > 0x80 && GetRValue(c) < 0x60 && GetBValue(c) < 0x70; }
// Green is not limited, so cyan shades count as well; white fails because its red is above 0x60.
bool IsBlue(COLORREF c) { return GetBValue(c) > 0xC0 && GetRValue(c) < 0x60; }

// Green pixels of the icon; -1 without one.
int GreenPixels(HICON icon) { return icon ? CountPixels(IconPixels(icon), IsGreen) : -1; }

// The test's main window: forwards the tray's callback and every command,
// and notes a WM_CLOSE instead of closing.
class MainWindow : public ui::CWindowImpl<MainWindow> {
public:
  static const wchar_t* GetWndClassName() { return L"TavroTrayTestFrame"; }
  // The tray callback and WM_COMMAND go to the tray; WM_CLOSE goes to OnClose.
  BEGIN_MSG_MAP(MainWindow)
    MESSAGE_HANDLER(kTrayMessage, OnTray)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    MESSAGE_HANDLER(WM_CLOSE, OnClose)
  END_MSG_MAP()
  LRESULT OnTray(UINT, WPARAM wp, LPARAM lp, BOOL&) { return tray->OnTrayNotify(wp, lp); }
  // Only wParam is passed on, so the tray sees the command id and the notification code together;
  // lParam is dropped.
  LRESULT OnCommand(UINT, WPARAM wp, LPARAM, BOOL&) { return tray->OnCommand(wp); }
  // Records wParam and returns 0 without destroying the window, so the window stays usable and a
  // test can count close requests and read their wParam.
  LRESULT OnClose(UINT, WPARAM wp, LPARAM, BOOL&) {
    closes.push_back(wp);
    return 0;
  }
  // Must be set before any tray message or command arrives, because OnTray and OnCommand use it
  // without a check.
  NotificationTray* tray = nullptr;
  std::vector<WPARAM> closes;
};

// URLs given to the page opener installed in SetUp, in order; it is global because that lambda
// captures nothing.
std::vector<std::wstring> g_opened;

class TrayTest : public ::testing::Test {
protected:
  // Loads the English strings once for the whole suite; every GetLocalString expectation depends
  // on this.
  static void SetUpTestSuite() {
    ASSERT_TRUE(XMLStrings::GetInstance().Load(StringsFilePath(WinePathFromEnv("TAVRO_DIST_DIR")), "en"));
  }
  void SetUp() override {
    // A COM apartment for each test, released by CoUninitialize in TearDown.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    g_opened.clear();
    // Replaces the opener so help and link commands record their URL instead of opening a browser;
    // returning true reports success.
    ui::SetWebPageOpener([](const std::wstring& url) {
      g_opened.push_back(url);
      return true;
    });
    tray_.SetHost(&host_);
    tray_.SetAudioEndpoints(audio_.Enumerator().Get());
    // Every call the tray would make to the notification area reaches this recorder instead; it
    // copies the data, measures the icon only when NIF_ICON is set, and always reports success.
    tray_.SetNotifyCall([this](DWORD message, NOTIFYICONDATAW* data) {
      calls_.push_back({message, *data, (data->uFlags & NIF_ICON) ? GreenPixels(data->hIcon) : -1});
      return TRUE;
    });
    // Set before Create, so any message routed to the tray finds one.
    window_.tray = &tray_;
    // A 640 x 360 window at (200, 150).
    RECT rc{200, 150, 840, 510};
    ASSERT_TRUE(window_.Create(nullptr, &rc, L"Tavro", WS_OVERLAPPEDWINDOW));
  }
  void TearDown() override {
    // The window is destroyed only if it still exists, because OnClose never destroys it.
    if (window_.IsWindow()) window_.DestroyWindow();
    ui::SetWebPageOpener(nullptr);
    CoUninitialize();
  }

  // SendMessageW returns only after the command has been handled, so its effects can be checked
  // right away.
  void Command(UINT id) { SendMessageW(window_, WM_COMMAND, id, 0); }
  void TrayEvent(UINT event) { SendMessageW(window_, kTrayMessage, 0, MAKELPARAM(event, NotificationTray::kIconId)); }

  // A render endpoint with only a name and an id.
  void AddSpeaker(const wchar_t* name, const wchar_t* id) {
    FakeEndpointSpec spec;
    spec.name = name;
    spec.id = id;
    audio_.AddRenderEndpoint(spec);
  }
  // A capture endpoint whose local id combines 0x10000 with the node, backed by a FakeMicDriver on
  // that node.
  void AddMic(const wchar_t* name, const wchar_t* id, UINT node) {
    FakeEndpointSpec spec;
    spec.name = name;
    spec.id = id;
    spec.localId = 0x10000 | node;
    spec.driver = FakeMicDriver::Create(node, FakePcmFormat(2, 48000, 16));
    audio_.AddCaptureEndpoint(spec);
  }

  // host_ and audio_ are declared before tray_, so they are built before it and destroyed after
  // it; window_ is destroyed before the tray it points to.
  RecordingHost host_;
  FakeAudioSystem audio_;
  NotificationTray tray_;
  MainWindow window_;
  std::vector<NotifyRecord> calls_;
};

// First line of the tip while no phone is connected.
const std::wstring kTitle = L"Vendrix Tavro";

TEST_F(TrayTest, TheIconTipAndBalloonsFollowThePhone) {
  // Attach makes three calls in order: a delete of any earlier icon, the add, and a switch to
  // version 4.
  tray_.Attach(window_, kTrayMessage);
  ASSERT_EQ(calls_.size(), 3u);
  EXPECT_EQ(calls_[0].message, static_cast<DWORD>(NIM_DELETE));
  const NotifyRecord& add = calls_[1];
  EXPECT_EQ(add.message, static_cast<DWORD>(NIM_ADD));
  EXPECT_EQ(add.data.cbSize, sizeof(NOTIFYICONDATAW));
  EXPECT_EQ(add.data.hWnd, static_cast<HWND>(window_));
  EXPECT_EQ(add.data.uID, NotificationTray::kIconId);
  EXPECT_EQ(add.data.uFlags, static_cast<UINT>(NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP));
  EXPECT_EQ(add.data.uCallbackMessage, kTrayMessage);
  // The tip is the title, a line break and the state text.
  EXPECT_EQ(std::wstring(add.data.szTip), kTitle + L"\n" + GetLocalString(L"CameraNotConnected"));
  EXPECT_EQ(add.greenPixels, 0) << "the icon shows a phone connected";
  EXPECT_EQ(calls_[2].message, static_cast<DWORD>(NIM_SETVERSION));
  EXPECT_EQ(calls_[2].data.uVersion, static_cast<UINT>(NOTIFYICON_VERSION_4));

  calls_.clear();
  // A null name while nothing was connected changes nothing, so no call is made.
  tray_.SetPhoneName(nullptr);  // the start-up report: no phone yet
  EXPECT_TRUE(calls_.empty());

  tray_.SetPhoneName(L"Pixel");
  // A repeated name is not a change, so only one modify call results.
  tray_.SetPhoneName(L"Pixel");  // the same report again: one balloon
  ASSERT_EQ(calls_.size(), 1u);
  const NotifyRecord& on = calls_[0];
  EXPECT_EQ(on.message, static_cast<DWORD>(NIM_MODIFY));
  EXPECT_EQ(on.data.uFlags, static_cast<UINT>(NIF_ICON | NIF_TIP | NIF_INFO | NIF_SHOWTIP));
  EXPECT_EQ(on.data.dwInfoFlags, static_cast<DWORD>(NIIF_USER | NIIF_LARGE_ICON));
  EXPECT_EQ(std::wstring(on.data.szInfoTitle), L"Pixel");
  EXPECT_EQ(std::wstring(on.data.szInfo), GetLocalString(L"CameraConnected"));
  EXPECT_EQ(std::wstring(on.data.szTip), L"Pixel\n" + GetLocalString(L"CameraConnected"));
  EXPECT_GT(on.greenPixels, 50) << "the icon does not show the phone connected";
  EXPECT_TRUE(tray_.IsConnected());

  // Disconnecting sends one more modify: its balloon is titled with the last phone's name and the
  // tip goes back to the title.
  tray_.SetPhoneName(nullptr);
  ASSERT_EQ(calls_.size(), 2u);
  const NotifyRecord& off = calls_[1];
  EXPECT_EQ(std::wstring(off.data.szInfoTitle), L"Pixel") << "the disconnection balloon names the phone";
  EXPECT_EQ(std::wstring(off.data.szInfo), GetLocalString(L"CameraDisconnected"));
  EXPECT_EQ(std::wstring(off.data.szTip), kTitle + L"\n" + GetLocalString(L"CameraNotConnected"));
  EXPECT_EQ(off.greenPixels, 0);
  EXPECT_FALSE(tray_.IsConnected());
  // The name is kept after disconnection for the next balloon.
  EXPECT_EQ(tray_.PhoneName(), L"Pixel");

  // A news balloon is one more modify carrying only the given text.
  tray_.ShowBalloon(L"Tavro 3 is out", NotificationTray::kNewsBalloon);
  ASSERT_EQ(calls_.size(), 3u);
  EXPECT_EQ(std::wstring(calls_[2].data.szInfo), L"Tavro 3 is out");
  EXPECT_EQ(std::wstring(calls_[2].data.szInfoTitle), L"") << "a news balloon has no title";

  calls_.clear();
  // RemoveIcon makes exactly one call, a delete for the tray's icon id.
  tray_.RemoveIcon();
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].message, static_cast<DWORD>(NIM_DELETE));
  EXPECT_EQ(calls_[0].data.uID, NotificationTray::kIconId);
}

// Before Attach there is no window, so neither a balloon nor a phone name leads to any call.
TEST_F(TrayTest, BalloonsWaitForAWindow) {
  tray_.ShowBalloon(L"news", NotificationTray::kNewsBalloon);
  tray_.SetPhoneName(L"Pixel");
  EXPECT_TRUE(calls_.empty());
}

// Each field is cut to its own capacity minus the terminator, ending in an ellipsis: szInfoTitle
// holds 64 units, giving 62 characters and the ellipsis.
TEST_F(TrayTest, LongTextsAreShortenedToTheirFields) {
  tray_.Attach(window_, kTrayMessage);
  calls_.clear();
  const std::wstring name(300, L'P');
  tray_.SetPhoneName(name.c_str());
  tray_.ShowBalloon(std::wstring(400, L'n'), NotificationTray::kNewsBalloon);
  ASSERT_EQ(calls_.size(), 2u);
  const NOTIFYICONDATAW& d = calls_[0].data;
  EXPECT_EQ(wcslen(d.szInfoTitle), 63u);
  EXPECT_EQ(std::wstring(d.szInfoTitle), std::wstring(62, L'P') + L"\u2026");
  // szTip holds 128 units: 126 characters followed by the ellipsis at index 126.
  EXPECT_EQ(wcslen(d.szTip), 127u);
  EXPECT_EQ(d.szTip[126], L'\u2026');
  // szInfo holds 256 units, so 255 remain once the terminator is counted.
  EXPECT_EQ(wcslen(calls_[1].data.szInfo), 255u);

  // The helper itself: what fits stays whole; a pair is never split.
  const std::wstring pair = L"\U0001F4F1";  // a phone emoji: two units
  // Traced with capacity 64: 63 units fit whole; 64 units keep 62 plus an ellipsis; in 61 'a' +
  // pair + 'b' the 62nd unit is the pair's first half, so the cut falls after 61 units; in 60 'a'
  // + pair + "bc" units 61 and 62 are the whole pair and stay.
  struct Case {
    std::wstring text;
    size_t capacity;
    std::wstring expected;
  } cases[] = {
      {L"Pixel", 64, L"Pixel"},
      {std::wstring(63, L'a'), 64, std::wstring(63, L'a')},
      {std::wstring(64, L'a'), 64, std::wstring(62, L'a') + L"\u2026"},
      {std::wstring(61, L'a') + pair + L"b", 64, std::wstring(61, L'a') + L"\u2026"},
      {std::wstring(60, L'a') + pair + L"bc", 64, std::wstring(60, L'a') + pair + L"\u2026"},
      {L"", 64, L""},
      {L"ab", 1, L""},
  };
  for (const auto& c : cases) {
    wchar_t field[64];
    // Filled with '#' so any slot the helper leaves unwritten before the terminator shows up in
    // the comparison.
    wmemset(field, L'#', 64);
    // The capacity passed can be smaller than the array: with 1 only the terminator fits and "ab"
    // becomes empty.
    CopyNotifyText(field, c.capacity, c.text);
    EXPECT_EQ(std::wstring(field), c.expected) << c.text.size() << " units into " << c.capacity;
  }
}

TEST_F(TrayTest, ClicksOnTheIconAndTheBalloons) {
  tray_.Attach(window_, kTrayMessage);
  ShowWindow(window_, SW_SHOW);
  // A double click toggles visibility: visible to hidden, and the next one back to visible.
  TrayEvent(WM_LBUTTONDBLCLK);
  EXPECT_FALSE(IsWindowVisible(window_));
  TrayEvent(WM_LBUTTONDBLCLK);
  EXPECT_TRUE(IsWindowVisible(window_));

  // A connection balloon shows the window only while a phone is connected.
  ShowWindow(window_, SW_HIDE);
  // With no phone connected, a balloon click leaves the hidden window alone.
  TrayEvent(NIN_BALLOONUSERCLICK);
  EXPECT_FALSE(IsWindowVisible(window_));
  tray_.SetPhoneName(L"Pixel");
  // After a connection balloon, the click shows the window and opens no news.
  TrayEvent(NIN_BALLOONUSERCLICK);
  EXPECT_TRUE(IsWindowVisible(window_));
  EXPECT_EQ(host_.newsOpened, 0);

  // The latest balloon's kind decides the click: after a news balloon the click opens news and
  // leaves the window hidden.
  tray_.ShowBalloon(L"news", NotificationTray::kNewsBalloon);
  ShowWindow(window_, SW_HIDE);
  TrayEvent(NIN_BALLOONUSERCLICK);
  EXPECT_EQ(host_.newsOpened, 1);
  EXPECT_FALSE(IsWindowVisible(window_));

  TrayEvent(WM_MOUSEMOVE);  // anything else does nothing
  EXPECT_FALSE(IsWindowVisible(window_));
}

TEST_F(TrayTest, CommandsReachTheApplication) {
  tray_.Attach(window_, kTrayMessage);
  // decoderMode starts at 0, so the first hardware command asks for -1 and the second, seeing -1,
  // asks for 0.
  host_.decoderMode = 0;
  Command(ID_TRAY_HARDWARE);
  Command(ID_TRAY_HARDWARE);
  EXPECT_EQ(host_.hwAccel, (std::vector<int>{-1, 0}));
  // autoRun starts false, so the two startup commands ask for true and then false.
  Command(ID_TRAY_STARTUP);
  Command(ID_TRAY_STARTUP);
  EXPECT_EQ(host_.autoRunSet, (std::vector<bool>{true, false}));

  // Each language command must pass exactly its id with save set, and CommandOfLanguage must map
  // the id back to the same command.
  const struct {
    UINT command;
    uint32_t language;
  } languages[] = {{40006, 9},  {40007, 4},  {40008, 7},  {40011, 25},
                   {40009, 17}, {32784, 18}, {40010, 10}, {32783, 22}};
  for (const auto& l : languages) {
    host_.languages.clear();
    Command(l.command);
    EXPECT_EQ(host_.languages, std::vector<uint32_t>{l.language}) << l.command;
    EXPECT_TRUE(host_.saved);
    EXPECT_EQ(CommandOfLanguage(l.language), l.command);
  }
  // An id absent from the table above falls back to ID_TRAY_LANGUAGE_EN.
  EXPECT_EQ(CommandOfLanguage(12), static_cast<UINT>(ID_TRAY_LANGUAGE_EN));

  // Help and the sound-card command each open their page through the opener, in this order.
  Command(ID_TRAY_HELP);
  Command(ID_TRAY_AUDIO_SOUND_CARD);
  EXPECT_EQ(g_opened, (std::vector<std::wstring>{web::kHelpPage, web::kSoundCardPage}));

  // Settings and About each reach the host exactly once.
  Command(ID_TRAY_SETTINGS);
  Command(ID_TRAY_ABOUT);
  EXPECT_EQ(host_.settingsOwners.size(), 1u);
  EXPECT_EQ(host_.aboutOwners.size(), 1u);

  ShowWindow(window_, SW_HIDE);
  // Preview shows a hidden window.
  Command(ID_TRAY_PREVIEW);
  EXPECT_TRUE(IsWindowVisible(window_));

  // Audio commands beyond the list as last built do nothing.
  Command(ID_TRAY_AUDIO_FIRST);
  Command(ID_TRAY_AUDIO_FIRST + 5);
  Command(40198);
  EXPECT_TRUE(host_.audioChoices.empty());
  // An unknown command neither reaches the host nor closes the window.
  Command(12345);
  EXPECT_TRUE(window_.closes.empty());
}

// Picks a window of the standard dialog class "#32770" that has a Cancel button, as a message box
// does.
bool IsMessageBox(HWND window, void*) {
  wchar_t cls[32] = L"";
  GetClassNameW(window, cls, 32);
  return wcscmp(cls, L"#32770") == 0 && GetDlgItem(window, IDCANCEL) != nullptr;
}

TEST_F(TrayTest, ExitAsksFirst) {
  tray_.Attach(window_, kTrayMessage);
  ShowWindow(window_, SW_SHOW);
  std::wstring caption;
  // The exit command opens a modal question; the callback reads its caption, saves a picture and
  // answers Cancel.
  ASSERT_TRUE(DriveModal([&] { Command(ID_TRAY_EXIT); }, IsMessageBox, nullptr, [&](HWND box) {
    wchar_t text[128] = L"";
    GetWindowTextW(box, text, 128);
    caption = text;
    WindowPicture picture;
    if (CaptureWindow(box, &picture)) SavePictureIn(picture, L"tray", L"exit_question");
    ClickButton(box, IDCANCEL);
  }));
  EXPECT_EQ(caption, GetLocalString(L"Confirm"));
  // Messages still queued are dispatched first, so a WM_CLOSE posted by the tray would have
  // reached OnClose before the check.
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  EXPECT_TRUE(window_.closes.empty()) << "Cancel closed the program";

  ASSERT_TRUE(DriveModal([&] { Command(ID_TRAY_EXIT); }, IsMessageBox, nullptr,
                         [&](HWND box) { ClickButton(box, IDOK); }));
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  // OK leads to exactly one close request, with wParam 1.
  EXPECT_EQ(window_.closes, std::vector<WPARAM>{1}) << "OK closes the main window as a confirmed exit";
}

TEST_F(TrayTest, LocaliseMenuReplacesKeysWithTheirTexts) {
  HMENU bar = CreateMenu();
  HMENU popup = CreatePopupMenu();
  HMENU sub = CreatePopupMenu();
  AppendMenuW(sub, MF_STRING, 2, L"MenuLanguageDE");
  AppendMenuW(popup, MF_STRING, 1, L"MenuHelp");
  AppendMenuW(popup, MF_SEPARATOR, 0, nullptr);
  // A key with no text in the strings file.
  AppendMenuW(popup, MF_STRING, 3, L"NoSuchKey");
  AppendMenuW(popup, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), L"MenuLanguage");
  AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), L"About...");
  // LocaliseMenu descends through every popup, so the item two levels down, in sub, is replaced as
  // well.
  LocaliseMenu(bar);
  auto text = [](HMENU m, int pos) {
    wchar_t t[128] = L"";
    GetMenuStringW(m, static_cast<UINT>(pos), t, 128, MF_BYPOSITION);
    return std::wstring(t);
  };
  EXPECT_EQ(text(popup, 0), GetLocalString(L"MenuHelp"));
  // A separator has no text.
  EXPECT_EQ(text(popup, 1), L"");
  EXPECT_EQ(text(popup, 2), L"NoSuchKey") << "a key without a text keeps the item's text";
  EXPECT_EQ(text(popup, 3), GetLocalString(L"MenuLanguage"));
  EXPECT_EQ(text(sub, 0), GetLocalString(L"MenuLanguageDE"));
  DestroyMenu(bar);
}

// --- the popup menu -------------------------------------------------------------------

struct MenuItem {
  UINT id;
  std::wstring text;
  bool checked, disabled, separator, isDefault;
};

// Reads every item by position; text is read into a 256-unit buffer and a separator yields empty
// text.
std::vector<MenuItem> Items(HMENU menu) {
  std::vector<MenuItem> items;
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    wchar_t text[256] = L"";
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_ID | MIIM_STATE | MIIM_FTYPE | MIIM_STRING;
    info.dwTypeData = text;
    info.cch = 256;
    GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
    items.push_back({info.wID, text, (info.fState & MFS_CHECKED) != 0, (info.fState & MFS_DISABLED) != 0,
                     (info.fType & MFT_SEPARATOR) != 0, (info.fState & MFS_DEFAULT) != 0});
  }
  return items;
}

// The menu as shown: the popup's and its submenus' items, a picture, and
// then the keys pressed in it.
struct MenuSeen {
  // popup is the top level, audio the submenu at position 1 and languages the one at position 4.
  std::vector<MenuItem> popup, audio, languages;
};

class TrayMenuTest : public TrayTest {
protected:
  // Opens the menu as a right click on the icon does, reads it, keeps its
  // picture and presses `keys` in it (none: Escape).
  MenuSeen OpenMenu(const std::vector<UINT>& keys, const wchar_t* picture = nullptr) {
    MenuSeen seen;
    // Attach happens here, so tests using OpenMenu do not attach first.
    tray_.Attach(window_, kTrayMessage);
    // A right-button-up on the icon opens the menu; IsPopupMenu finds its window and the callback
    // reads it while it is open.
    const bool shown = DriveModal([&] { TrayEvent(WM_RBUTTONUP); }, IsPopupMenu, nullptr, [&](HWND menuWindow) {
      // MN_GETHMENU turns the menu window into its HMENU.
      auto popup = reinterpret_cast<HMENU>(SendMessageW(menuWindow, MN_GETHMENU, 0, 0));
      seen.popup = Items(popup);
      seen.audio = Items(GetSubMenu(popup, 1));
      seen.languages = Items(GetSubMenu(popup, 4));
      if (picture) {
        WindowPicture p;
        // Prints the path where the picture was saved.
        if (CaptureWindow(menuWindow, &p)) printf("picture: %ls\n", SavePictureIn(p, L"tray", picture).c_str());
      }
      // Escape when no keys are given, so the menu always closes and DriveModal can return.
      PressKeys(menuWindow, keys.empty() ? std::vector<UINT>{VK_ESCAPE} : keys);
    });
    EXPECT_TRUE(shown) << "no popup menu";
    // Queued messages are dispatched, so a WM_COMMAND from the chosen item reaches the tray before
    // the result is returned.
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    return seen;
  }
};

TEST_F(TrayMenuTest, TheMenuShowsTheApplicationsState) {
  AddMic(L"Vendrix Virtual Mic", L"{capture-1}", 3);
  AddSpeaker(L"Speakers", L"{render-1}");
  AddSpeaker(L"Headphones", L"{render-2}");
  host_.audioDevice = L"{render-2}";
  host_.decoderMode = -1;
  host_.autoRun = true;
  host_.language = 17;
  ShowWindow(window_, SW_SHOW);
  const MenuSeen seen = OpenMenu({}, L"menu");

  // Eleven items: the entries at 3 and 9 are separators, and those at 1 and 4 are submenus whose
  // ids are not checked.
  ASSERT_EQ(seen.popup.size(), 11u);
  const UINT ids[] = {ID_TRAY_PREVIEW, 0, ID_TRAY_SETTINGS, 0, 0, ID_TRAY_HARDWARE,
                      ID_TRAY_STARTUP, ID_TRAY_HELP, ID_TRAY_ABOUT, 0, ID_TRAY_EXIT};
  const wchar_t* keys[] = {L"MenuPreview", L"MenuAudioDevice", L"MenuSettings", nullptr,   L"MenuLanguage",
                           L"MenuHardware", L"MenuStartup",   L"MenuHelp",     L"MenuAbout", nullptr,
                           L"MenuExit"};
  for (size_t i = 0; i < 11; ++i) {
    if (ids[i]) {
      EXPECT_EQ(seen.popup[i].id, ids[i]) << i;
    }
    if (keys[i]) {
      EXPECT_EQ(seen.popup[i].text, GetLocalString(keys[i])) << i;
    }
    EXPECT_EQ(seen.popup[i].separator, keys[i] == nullptr) << i;
  }
  EXPECT_TRUE(seen.popup[0].isDefault);
  // The default show item is disabled because the window was shown before the menu opened.
  EXPECT_TRUE(seen.popup[0].disabled) << "\"show\" is offered while the window is visible";
  // decoderMode -1 leaves the hardware item unchecked.
  EXPECT_FALSE(seen.popup[5].checked) << "software decoding shows hardware decoding on";
  EXPECT_TRUE(seen.popup[6].checked);

  // Six entries: the microphone, two speakers, the no-sound entry, a separator and the sound-card
  // offer; the microphone text gets " #1".
  ASSERT_EQ(seen.audio.size(), 6u);
  const std::wstring texts[] = {L"Vendrix Virtual Mic #1", L"Speakers", L"Headphones",
                                GetLocalString(L"MenuAudioNone")};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(seen.audio[i].id, static_cast<UINT>(ID_TRAY_AUDIO_FIRST + i));
    EXPECT_EQ(seen.audio[i].text, texts[i]);
    // Only the second speaker, the host's current {render-2}, is checked.
    EXPECT_EQ(seen.audio[i].checked, i == 2) << i;
  }
  EXPECT_TRUE(seen.audio[4].separator);
  EXPECT_EQ(seen.audio[4].id, static_cast<UINT>(ID_TRAY_AUDIO_SEPARATOR));
  EXPECT_EQ(seen.audio[5].id, static_cast<UINT>(ID_TRAY_AUDIO_SOUND_CARD));
  EXPECT_EQ(seen.audio[5].text, GetLocalString(L"MenuAudioSonvix"));

  // With LanguageId 17 only ID_TRAY_LANGUAGE_JA is checked.
  ASSERT_EQ(seen.languages.size(), 8u);
  for (const auto& item : seen.languages) {
    EXPECT_EQ(item.checked, item.id == static_cast<UINT>(ID_TRAY_LANGUAGE_JA)) << item.id;
    // No item text may still start with a key prefix.
    EXPECT_FALSE(item.text.rfind(L"MenuLanguage", 0) == 0) << "not localised: " << item.text.c_str();
  }
}

TEST_F(TrayMenuTest, AVendrixSpeakerHidesTheSoundCardOfferAndTheNoSoundEntryCanBeChecked) {
  AddSpeaker(L"VENDRIX Sonvix Speakers", L"{render-1}");
  host_.audioDevice = L"mute";
  ShowWindow(window_, SW_HIDE);
  const MenuSeen seen = OpenMenu({});
  // With a speaker whose name shows the vendor's sound card, only two entries remain: that speaker
  // and the no-sound entry.
  ASSERT_EQ(seen.audio.size(), 2u);
  EXPECT_FALSE(seen.audio[0].checked);
  EXPECT_TRUE(seen.audio[1].checked) << "the chosen no-sound entry is not checked";
  // The show item is enabled while the window is hidden.
  EXPECT_FALSE(seen.popup[0].disabled) << "\"show\" is not offered while the window is hidden";
  // decoderMode 0 leaves the hardware item checked.
  EXPECT_TRUE(seen.popup[5].checked);
}

TEST_F(TrayMenuTest, ChoosingAnAudioEntryWithTheKeyboard) {
  // Two microphones with the same name; the second is chosen, with microphone number 2.
  AddMic(L"Virtual Mic", L"{capture-1}", 3);
  AddMic(L"Virtual Mic", L"{capture-2}", 4);
  AddSpeaker(L"Speakers", L"{render-1}");
  // Down to the audio submenu, into it, down to the second microphone, Enter.
  OpenMenu({VK_DOWN, VK_DOWN, VK_RIGHT, VK_DOWN, VK_RETURN}, L"menu_audio");
  ASSERT_EQ(host_.audioChoices.size(), 1u);
  EXPECT_EQ(host_.audioChoices[0].id, L"{capture-2}");
  EXPECT_FALSE(host_.audioChoices[0].mute);
  EXPECT_EQ(host_.audioChoices[0].mic, 2);

  // The entry for no sound, from the list as that menu built it.
  Command(ID_TRAY_AUDIO_FIRST + 3);
  ASSERT_EQ(host_.audioChoices.size(), 2u);
  EXPECT_EQ(host_.audioChoices[1].id, L"mute");
  EXPECT_TRUE(host_.audioChoices[1].mute);
  EXPECT_EQ(host_.audioChoices[1].mic, 0);
}

// Every icon of the program shows its own picture, in Tavro.exe and in this
// test program alike (both carry the program's one icon script): the tray's
// connected phone is green, its waiting phone grey, the About dialog's phone
// blue, and none is the program's icon.
TEST(TrayIcons, EachIconShowsItsOwnPicture) {
  const std::wstring tavro = WinePathFromEnv("TAVRO_DIST_DIR") + L"\\Tavro.exe";
  // Loaded as data for its resources only; none of its code runs.
  HMODULE exe = LoadLibraryExW(tavro.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(exe, nullptr) << "cannot read the resources of Tavro.exe";
  // The same checks run on the executable and on this test program.
  for (HMODULE module : {exe, GetModuleHandleW(nullptr)}) {
    SCOPED_TRACE(module == exe ? "Tavro.exe" : "tray_test");
    std::vector<std::vector<COLORREF>> seen;
    // The four icons in order, so seen[1] is the connected icon, seen[2] the waiting one and
    // seen[3] the About icon.
    for (UINT id : {101u, static_cast<UINT>(IDI_PHONE_CONNECTED), static_cast<UINT>(IDI_PHONE_WAITING), 103u}) {
      // Each icon is drawn at 32 x 32, the size IconPixels uses.
      HICON icon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(id), IMAGE_ICON, 32, 32, 0));
      seen.push_back(IconPixels(icon));
      ASSERT_FALSE(seen.back().empty()) << "no icon " << id;
      DestroyIcon(icon);
    }
    EXPECT_GT(CountPixels(seen[1], IsGreen), 50) << "connected: green phone";
    EXPECT_EQ(CountPixels(seen[2], IsGreen), 0) << "waiting: grey phone";
    EXPECT_EQ(CountPixels(seen[2], IsBlue), 0) << "waiting: grey phone";
    EXPECT_GT(CountPixels(seen[3], IsBlue), 50) << "About: blue phone";
    // Every pair of icons must differ in at least one pixel.
    for (size_t i = 0; i < seen.size(); ++i) {
      for (size_t j = i + 1; j < seen.size(); ++j) EXPECT_NE(seen[i], seen[j]) << "icons " << i << " and " << j;
    }
  }
  FreeLibrary(exe);
}

// Wine's own notification area: the icon is there after Attach and gone
// after RemoveIcon.
TEST(TrayOnWine, TheIconComesAndGoes) {
  // This test has no fixture, so it sets up COM and its own window.
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  NotificationTray tray;
  MainWindow window;
  window.tray = &tray;
  RECT rc{0, 0, 300, 200};
  ASSERT_TRUE(window.Create(nullptr, &rc, L"Tavro", WS_OVERLAPPEDWINDOW));
  // No notify call is set here, and the probe below asks the notification area itself.
  tray.Attach(window, kTrayMessage);
  // The probe carries only the window and the icon id, so a modify with it succeeds only while
  // such an icon exists.
  NOTIFYICONDATAW probe{};
  probe.cbSize = sizeof probe;
  probe.hWnd = window;
  probe.uID = NotificationTray::kIconId;
  EXPECT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &probe)) << "no icon in Wine's notification area";
  tray.RemoveIcon();
  EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &probe)) << "the icon stayed";
  window.DestroyWindow();
  CoUninitialize();
}

}  // namespace
