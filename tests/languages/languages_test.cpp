// Every language of the shipped strings file in the windows a user meets,
// on the virtual display in this process: the main window (toolbar and idle
// screen), the tray menu with its submenus, and the Phone Settings and About
// dialogs. Each text must show whole: no label narrower than its text in its
// own font, no idle-screen text broken or wider than its box, no character
// drawn as the font's missing-glyph box, no menu beyond the screen.
// Pictures of each language in bin/languages.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "client/app/dialogs/about_dlg.h"
#include "client/app/dialogs/settings_dlg.h"
#include "client/app/strings/xml_strings.h"
#include "client/app/tray/notification_tray.h"
#include "client/app/view/idle_animation.h"
#include "client/app/view/view_metrics.h"
#include "client/media/camera_render.h"
#include "tests/appcore/test_paths.h"
#include "tests/doubles/fakemic/fake_mic.h"
#include "tests/harness/dialog_fixture.h"
#include "tests/harness/text_fit.h"
#include "tests/harness/window_driver.h"
#include "tests/view/host_frame.h"
#include "tests/view/view_test_support.h"

namespace {

viewtest::GdiplusUp g_gdiplus;

struct Language {
  uint32_t id;  // primary language id, as the tray's language commands set it
  const char* code;
};
// In the order of the tray's language menu.
constexpr Language kLanguages[] = {{9, "en"},  {4, "zh"},  {7, "de"},  {25, "ru"},
                                   {17, "ja"}, {18, "ko"}, {10, "es"}, {22, "pt"}};

void PrintTo(const Language& l, std::ostream* os) { *os << l.code; }

std::wstring Wide(const char* s) { return std::wstring(s, s + strlen(s)); }

// The texts that do not show whole; the narrowest fits are printed, to
// see how much room a wording leaves.
std::string Failures(const std::vector<TextRoom>& rooms) {
  std::string out;
  for (const TextRoom& r : rooms) {
    if (!r.Whole()) out += "\n  " + r.Describe();
    else if (r.room.cx < LONG_MAX && r.need.cx * 10 > r.room.cx * 9) printf("narrow: %s\n", r.Describe().c_str());
  }
  return out;
}

void Keep(const WindowPicture& picture, const std::wstring& name) {
  const std::wstring path = SavePictureIn(picture, L"languages", name);
  EXPECT_FALSE(path.empty()) << "picture not saved";
  printf("picture: %ls\n", path.c_str());
}

void KeepWindow(HWND window, const std::wstring& name) {
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  Sleep(150);
  WindowPicture picture;
  ASSERT_TRUE(CaptureWindow(window, &picture));
  Keep(picture, name);
}

// The visible popup menus of this process, the first one opened first.
std::vector<HWND> PopupMenus() {
  struct Found {
    std::vector<HWND> menus;
  } found;
  EnumWindows(
      [](HWND w, LPARAM p) -> BOOL {
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        if (pid == GetCurrentProcessId() && IsWindowVisible(w) && IsPopupMenu(w, nullptr))
          reinterpret_cast<Found*>(p)->menus.insert(reinterpret_cast<Found*>(p)->menus.begin(), w);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found.menus;
}

HWND WaitForSubmenu(DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    const std::vector<HWND> menus = PopupMenus();
    if (menus.size() >= 2) return menus.back();
    if (GetTickCount() - start > timeoutMs) return nullptr;
    Sleep(50);
  }
}

class LanguagesTest : public OwnedDialogTest, public ::testing::WithParamInterface<Language> {
protected:
  static void SetUpTestSuite() {
    AddFontResourceExW(viewtest::DistPath(L"resource/fontawesome-webfont.ttf").c_str(), FR_PRIVATE, nullptr);
  }
  void SetUp() override {
    OwnedDialogTest::SetUp();
    ASSERT_TRUE(XMLStrings::GetInstance().LoadLanguage(WinePathFromEnv("TAVRO_DIST_DIR"), GetParam().id));
  }
  // A picture's name: "<code>_<what>".
  std::wstring Named(const wchar_t* what) const { return Wide(GetParam().code) + L"_" + what; }
};

// --- the main window --------------------------------------------------------------------

// The idle frame's pixels (bottom-up, 24-bit) laid over `picture` at (x, y).
void Overlay(WindowPicture& picture, int x, int y, const viewtest::RecordingClient& client) {
  const int w = client.lastIdleWidth, h = client.lastIdleHeight;
  for (int row = 0; row < h && y + row < picture.height; ++row) {
    const BYTE* src = client.lastIdleFrame.data() + static_cast<size_t>(h - 1 - row) * client.lastIdleStride;
    const int n = std::min(w, picture.width - x);
    if (n > 0) memcpy(&picture.bgr[(static_cast<size_t>(y + row) * picture.width + x) * 3], src, n * 3u);
  }
}

// The idle screen's two texts as GDI+ lays them out in the frame, on one
// line of their boxes and clear of the frame's edges by the margin the QR
// code keeps at the right (the hint's box ends there; the main text is
// centred); the glyphs are looked for in a GDI font of the same face.
std::string IdleFailures(const IdleAnimation& idle, const char* size) {
  std::string out;
  const IdleAnimation::Layout layout = idle.GetLayout();
  const float margin = static_cast<float>(layout.width) - layout.hint[2];
  for (IdleAnimation::Text which : {IdleAnimation::Text::Main, IdleAnimation::Text::Hint}) {
    const bool main = which == IdleAnimation::Text::Main;
    IdleAnimation::TextExtent e = idle.MeasureText(which);
    e.boxWidth -= main ? 2 * margin : margin;
    LOGFONTW face = {};
    face.lfHeight = -16;
    face.lfCharSet = DEFAULT_CHARSET;
    wcsncpy(face.lfFaceName, XMLStrings::GetInstance().GetFont(main ? L"VideoTextFont" : L"VideoSubTextFont"),
            LF_FACESIZE - 1);
    HFONT font = CreateFontIndirectW(&face);
    TextRoom r;
    r.what = std::wstring(main ? L"idle text" : L"idle hint") + L" at " + Wide(size) + L" in " + face.lfFaceName;
    r.text = idle.TextOf(which);
    r.need = {static_cast<LONG>(e.width + 0.5f), static_cast<LONG>(e.height + 0.5f)};
    r.room = {static_cast<LONG>(e.boxWidth), static_cast<LONG>(e.boxHeight)};
    r.missing = MissingGlyphs(font, r.text);
    DeleteObject(font);
    if (!e.Fits() || e.boxWidth <= 0 || !r.missing.empty()) out += "\n  " + r.Describe();
  }
  return out;
}

// The toolbar's status text in each state and the idle screen's two texts in
// the smallest landscape and portrait frames a phone sends, in the faces the
// language names; the picture shows the window as the user has it, the idle
// screen in its picture area.
TEST_P(LanguagesTest, TheMainWindowShowsItsTextsWhole) {
  viewtest::RecordingClient client;
  client.cameraInUse = true;
  viewtest::RecordingHost host;
  host.client = &client;
  CameraRender preview;
  preview.videoWidth = 640;
  preview.videoHeight = 360;
  viewtest::HostFrame frame(host, preview);
  RECT rc = {0, 0, 640, 360 + GetToolBarHeight()};
  AdjustWindowRectEx(&rc, WS_OVERLAPPEDWINDOW, FALSE, 0);
  OffsetRect(&rc, 40 - rc.left, 40 - rc.top);
  ASSERT_TRUE(frame.Create(nullptr, &rc, L"Tavro", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN));
  frame.ShowWindow(SW_SHOW);
  CTavroToolBar& bar = frame.view.ToolBar();
  HWND status = bar.StatusText();

  std::vector<TextRoom> rooms;
  const auto measureStatus = [&](const wchar_t* state) {
    RECT area = {};
    GetClientRect(status, &area);
    wchar_t text[256] = L"";
    SendMessageW(status, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(text));
    TextRoom r = MeasureText(reinterpret_cast<HFONT>(SendMessageW(status, WM_GETFONT, 0, 0)), text,
                             {area.right, area.bottom});
    r.what = std::wstring(L"status text, ") + state;
    rooms.push_back(r);
  };
  host.phoneName = L"Pixel 7";
  bar.SetConnected(L"Pixel 7", true);
  EXPECT_EQ(std::wstring(bar.StatusText().Text()), L"Pixel 7 " + GetLocalString(L"CameraConnected") + L" (USB)");
  measureStatus(L"connected");
  host.phoneName.clear();
  bar.SetConnected(nullptr, false);
  EXPECT_EQ(std::wstring(bar.StatusText().Text()), GetLocalString(L"CameraNotConnected"));
  measureStatus(L"no phone");
  EXPECT_EQ(Failures(rooms), "");

  HWND owner = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  std::string idleFailures;
  for (const SIZE size : {SIZE{640, 360}, SIZE{360, 640}}) {
    IdleAnimation idle;
    idle.SetOwner(owner);
    idle.SetHost(&host);
    idle.Init();
    idle.Start(size.cx, size.cy);
    ASSERT_EQ(client.lastIdleWidth, size.cx) << "no idle frame drawn";
    const std::string name = std::to_string(size.cx) + "x" + std::to_string(size.cy);
    idleFailures += IdleFailures(idle, name.c_str());
    if (size.cx > size.cy) {
      viewtest::Pump(300);
      WindowPicture picture;
      ASSERT_TRUE(CaptureWindow(frame, &picture));
      POINT pane = {0, 0};
      MapWindowPoints(frame.view.Pane(), nullptr, &pane, 1);
      RECT window = {};
      GetWindowRect(frame, &window);
      Overlay(picture, pane.x - window.left, pane.y - window.top, client);
      Keep(picture, Named(L"main"));
    } else {
      WindowPicture picture;
      picture.width = size.cx;
      picture.height = size.cy;
      picture.bgr.assign(static_cast<size_t>(size.cx) * size.cy * 3, 0);
      Overlay(picture, 0, 0, client);
      Keep(picture, Named(L"idle_portrait"));
    }
    idle.Stop();
    idle.Release();
  }
  DestroyWindow(owner);
  EXPECT_EQ(idleFailures, "");
}

// --- the tray menu ----------------------------------------------------------------------

class MenuHost : public TrayHost {
public:
  explicit MenuHost(uint32_t language) : language_(language) {}
  std::wstring AudioDevice() override { return L"{render-1}"; }
  void SetAudioDevice(const std::wstring&, bool, int) override {}
  int DecoderMode() override { return 0; }
  void SetHwAccel(int) override {}
  bool IsAutoRun() override { return true; }
  void SetAutoRun(bool) override {}
  uint32_t LanguageId() override { return language_; }
  void SetLanguage(uint32_t, bool) override {}
  void OpenLatestNews() override {}
  void ShowPhoneSettings(HWND) override {}
  void ShowAbout(HWND) override {}

private:
  uint32_t language_;
};

constexpr UINT kTrayMessage = WM_APP + 11;

class TrayWindow : public ui::CWindowImpl<TrayWindow> {
public:
  static const wchar_t* GetWndClassName() { return L"TavroLanguagesTrayFrame"; }
  BEGIN_MSG_MAP(TrayWindow)
    MESSAGE_HANDLER(kTrayMessage, OnTray)
  END_MSG_MAP()
  LRESULT OnTray(UINT, WPARAM wp, LPARAM lp, BOOL&) { return tray->OnTrayNotify(wp, lp); }
  NotificationTray* tray = nullptr;
};

// The texts of a menu's items, and of its submenus' items, each with the
// menu font.
std::vector<TextRoom> MenuTexts(HMENU menu, HFONT font, const std::wstring& where) {
  std::vector<TextRoom> out;
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    wchar_t text[512] = L"";
    MENUITEMINFOW info = {};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_STRING | MIIM_SUBMENU;
    info.dwTypeData = text;
    info.cch = 512;
    if (!GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info) || (info.fType & MFT_SEPARATOR)) continue;
    TextRoom r = MeasureText(font, text, {LONG_MAX, LONG_MAX}, true);
    r.what = where + L" item " + std::to_wstring(i);
    out.push_back(r);
    if (info.hSubMenu) {
      std::vector<TextRoom> sub = MenuTexts(info.hSubMenu, font, r.what);
      out.insert(out.end(), sub.begin(), sub.end());
    }
  }
  return out;
}

// The menu with its audio and language submenus opened from the keyboard:
// every item localised, drawn with glyphs, and every menu on the screen.
TEST_P(LanguagesTest, TheTrayMenuAndItsSubmenusShowTheirTextsWhole) {
  FakeAudioSystem audio;
  FakeEndpointSpec speakers;
  speakers.name = L"Speakers (High Definition Audio)";
  speakers.id = L"{render-1}";
  audio.AddRenderEndpoint(speakers);
  MenuHost host(GetParam().id);
  NotificationTray tray;
  tray.SetHost(&host);
  tray.SetAudioEndpoints(audio.Enumerator().Get());
  tray.SetNotifyCall([](DWORD, NOTIFYICONDATAW*) { return TRUE; });
  TrayWindow window;
  window.tray = &tray;
  RECT rc{200, 150, 840, 510};
  ASSERT_TRUE(window.Create(nullptr, &rc, L"Tavro", WS_OVERLAPPEDWINDOW));
  tray.Attach(window, kTrayMessage);

  HFONT menuFont = CreateSystemFont(SystemFont::Menu);
  std::vector<TextRoom> texts;
  std::vector<RECT> menuRects;
  const auto keep = [&](HWND menu, const wchar_t* name) {
    WindowPicture picture;
    if (CaptureWindow(menu, &picture)) Keep(picture, Named(name));
    RECT r = {};
    GetWindowRect(menu, &r);
    menuRects.push_back(r);
  };
  const bool shown = DriveModal(
      [&] { SendMessageW(window, kTrayMessage, 0, MAKELPARAM(WM_RBUTTONUP, NotificationTray::kIconId)); },
      IsPopupMenu, nullptr, [&](HWND menu) {
        auto popup = reinterpret_cast<HMENU>(SendMessageW(menu, MN_GETHMENU, 0, 0));
        texts = MenuTexts(popup, menuFont, L"menu");
        keep(menu, L"menu");
        // Down to the audio submenu (the window is hidden: "show" is the first
        // item), into it; back, down past Phone Settings to the languages.
        PressKeys(menu, {VK_DOWN, VK_DOWN, VK_RIGHT});
        if (HWND sub = WaitForSubmenu(10000)) keep(sub, L"menu_audio");
        PressKeys(menu, {VK_LEFT, VK_DOWN, VK_DOWN, VK_RIGHT});
        if (HWND sub = WaitForSubmenu(10000)) keep(sub, L"menu_language");
        PressKeys(menu, {VK_ESCAPE, VK_ESCAPE, VK_ESCAPE});
      });
  EXPECT_TRUE(shown) << "no popup menu";
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  DeleteObject(menuFont);
  window.DestroyWindow();

  EXPECT_EQ(menuRects.size(), 3u) << "the menu and its two submenus";
  const RECT screen = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  for (const RECT& r : menuRects) {
    EXPECT_TRUE(r.left >= screen.left && r.top >= screen.top && r.right <= screen.right &&
                r.bottom <= screen.bottom)
        << "a menu beyond the screen: " << r.left << "," << r.top << " - " << r.right << "," << r.bottom;
  }
  ASSERT_EQ(texts.size(), 9u + 3u + 8u) << "the menu's items, the audio entries, the languages";
  for (const TextRoom& t : texts) {
    EXPECT_NE(t.text.rfind(L"Menu", 0), 0u) << "a key, not its text: " << t.Describe();
  }
  EXPECT_EQ(Failures(texts), "");
}

// --- the dialogs ----------------------------------------------------------------------------

class SilentPhone : public PhoneSettingsAccess {
public:
  void GetPhoneSettings(uint8_t settings[kPhoneSettingsBytes]) override {
    const uint8_t bytes[kPhoneSettingsBytes] = {1, 0, 3, 2, 1, 1, 2};
    memcpy(settings, bytes, kPhoneSettingsBytes);
  }
  void SetPhoneSettings(const uint8_t*) override {}
  void Disconnect() override {}
};

bool IsSettings(HWND window, void*) { return GetDlgItem(window, IDC_SET_SAVE_FOLDER) != nullptr; }
bool IsAbout(HWND window, void*) { return GetDlgItem(window, IDC_ABOUT_VERSION) != nullptr; }

// Every text of a dialog, its caption included, against its room.
std::vector<TextRoom> DialogTexts(HWND dialog) {
  std::vector<TextRoom> rooms = MeasureChildren(dialog);
  wchar_t caption[256] = L"";
  GetWindowTextW(dialog, caption, 256);
  RECT window = {};
  GetWindowRect(dialog, &window);
  HFONT font = CreateSystemFont(SystemFont::Caption);
  // The title bar less its icon and close button and the frame's edges.
  const LONG room = window.right - window.left - GetSystemMetrics(SM_CXSMICON) - GetSystemMetrics(SM_CXSIZE) -
                    4 * GetSystemMetrics(SM_CXFRAME);
  TextRoom r = MeasureText(font, caption, {room, GetSystemMetrics(SM_CYCAPTION)});
  r.what = L"caption";
  rooms.push_back(r);
  DeleteObject(font);
  return rooms;
}

// Each label, check box, group box, button and list entry of the Phone
// Settings dialog holds its text.
TEST_P(LanguagesTest, PhoneSettingsShowsItsTextsWhole) {
  ScratchKey key;
  ClientSettingsStore store(HKEY_CURRENT_USER, key.path());
  ASSERT_TRUE(store.SetSaveFolder(L"C:\\Users\\Public\\Videos\\Tavro"));
  SilentPhone phone;
  std::vector<TextRoom> rooms;
  EXPECT_TRUE(DriveModal(
      [&] {
        RunPhoneSettings(owner_, phone, store, [](HWND, const std::wstring&, std::wstring*) { return false; });
      },
      IsSettings, nullptr,
      [&](HWND d) {
        rooms = DialogTexts(d);
        KeepWindow(d, Named(L"settings"));
        ClickButton(d, IDCANCEL);
      }));
  EXPECT_GT(rooms.size(), 20u) << "texts measured";
  EXPECT_EQ(Failures(rooms), "");
}

TEST_P(LanguagesTest, AboutShowsItsTextsWhole) {
  std::vector<TextRoom> rooms;
  EXPECT_TRUE(DriveModal([&] { RunAboutDialog(owner_, WinePathFromEnv("TAVRO_DIST_DIR") + L"\\Tavro.exe"); },
                         IsAbout, nullptr, [&](HWND d) {
                           rooms = DialogTexts(d);
                           KeepWindow(d, Named(L"about"));
                           ClickButton(d, IDOK);
                         }));
  EXPECT_GE(rooms.size(), 4u) << "texts measured";
  EXPECT_EQ(Failures(rooms), "");
}

std::string LanguageName(const ::testing::TestParamInfo<Language>& info) { return info.param.code; }

INSTANTIATE_TEST_SUITE_P(Shipped, LanguagesTest, ::testing::ValuesIn(kLanguages), LanguageName);

}  // namespace
