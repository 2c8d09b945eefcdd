/*
 * Keeps the client's one notification-area icon in step with the phone connection, and builds its
 * popup menu fresh on each right-click. Every shell call goes through Notify, so a test can
 * replace Shell_NotifyIconW. Each call names the icon by the attached window and kIconId. Attach
 * comes first: until it stores the window, ShowBalloon does nothing. Menu choices come back as
 * WM_COMMAND, and OnCommand turns them into TrayHost calls: audio entries first, then language
 * items, then the fixed commands.
 */
#include "client/app/tray/notification_tray.h"

#include <commctrl.h>
#include <versionhelpers.h>

#include <cwctype>
#include <utility>

#include "client/app/tray/tray_resource.h"
#include "client/app/settings/web_pages.h"
#include "client/app/strings/xml_strings.h"
#include "platform/ui/hyperlink.h"
#include "platform/ui/ui.h"

namespace {

constexpr UINT kTitleString = 101;

// Pairs menu commands with primary language ids; 9 is English, which LanguageCodeFor maps to "en"
// through its default. Both lookups below take the first match in this order.
constexpr struct {
  UINT command;
  uint32_t language;
} kLanguages[] = {
    {ID_TRAY_LANGUAGE_EN, 9},  {ID_TRAY_LANGUAGE_ZH, 4},  {ID_TRAY_LANGUAGE_DE, 7},  {ID_TRAY_LANGUAGE_RU, 25},
    {ID_TRAY_LANGUAGE_JA, 17}, {ID_TRAY_LANGUAGE_KO, 18}, {ID_TRAY_LANGUAGE_ES, 10}, {ID_TRAY_LANGUAGE_PT, 22},
};

// When no resource instance is set, resources come from the executable's own module.
HINSTANCE Resources() {
  HINSTANCE instance = ui::_Module.GetResourceInstance();
  return instance ? instance : GetModuleHandleW(nullptr);
}

// The product title of the tip's first line.
std::wstring TitleLine() {
  const wchar_t* text = nullptr;
  // With a buffer length of 0, LoadStringW returns a pointer into the resource that is not
  // NUL-terminated, so the copy is bounded by the returned length.
  const int length = LoadStringW(Resources(), kTitleString, reinterpret_cast<LPWSTR>(&text), 0);
  return length > 0 && text ? std::wstring(text, static_cast<size_t>(length)) : std::wstring();
}

HICON LoadTrayIcon(int id, bool large) {
  HICON icon = nullptr;
  // If LoadIconMetric fails, the icon is loaded with LoadImageW at the system's icon size for the
  // same size class.
  if (FAILED(LoadIconMetric(Resources(), MAKEINTRESOURCEW(id), large ? LIM_LARGE : LIM_SMALL, &icon)) || !icon) {
    const int size = GetSystemMetrics(large ? SM_CXICON : SM_CXSMICON);
    icon = static_cast<HICON>(LoadImageW(Resources(), MAKEINTRESOURCEW(id), IMAGE_ICON, size, size, 0));
  }
  return icon;
}

bool ContainsNoCase(const std::wstring& text, const wchar_t* word) {
  std::wstring lower = text, needle = word;
  // Both strings are lowered with towlower, so the match follows the C locale's case rules.
  for (auto& c : lower) c = static_cast<wchar_t>(std::towlower(c));
  for (auto& c : needle) c = static_cast<wchar_t>(std::towlower(c));
  return lower.find(needle) != std::wstring::npos;
}

NOTIFYICONDATAW NotifyData(HWND window) {
  NOTIFYICONDATAW data{};
  // Every call sends the full structure size, and the shell identifies the icon by this window and
  // uID.
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = NotificationTray::kIconId;
  return data;
}

}  // namespace

void CopyNotifyText(wchar_t* field, size_t capacity, const std::wstring& text) {
  if (!field || capacity == 0) return;
  size_t length = text.size();
  // Example: capacity 128 and a 200-unit text gives a length of 126 and 126 copied units, then the
  // ellipsis at index 126 and the NUL at 127. With capacity 1 the field becomes just a NUL.
  const bool shortened = length > capacity - 1;
  if (shortened) {
    length = capacity >= 2 ? capacity - 2 : 0;  // room for the ellipsis
    // Dropping a trailing high surrogate keeps its pair whole; the ellipsis then takes its place.
    if (length > 0 && IS_HIGH_SURROGATE(text[length - 1])) --length;
  }
  text.copy(field, length);
  if (shortened && capacity >= 2) field[length++] = L'\u2026';
  field[length] = L'\0';
}

uint32_t LanguageOfCommand(UINT command) {
  for (const auto& l : kLanguages) {
    if (l.command == command) return l.language;
  }
  return 0;
}

UINT CommandOfLanguage(uint32_t primaryLanguageId) {
  for (const auto& l : kLanguages) {
    if (l.language == primaryLanguageId) return l.command;
  }
  return ID_TRAY_LANGUAGE_EN;
}

void LocaliseMenu(HMENU menu) {
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    const UINT position = static_cast<UINT>(i);
    MENUITEMINFOW item{};
    item.cbSize = sizeof item;
    item.fMask = MIIM_FTYPE | MIIM_SUBMENU;
    if (!GetMenuItemInfoW(menu, position, TRUE, &item)) continue;
    // Separators, bitmaps and owner-drawn items keep their content, but their submenus are still
    // visited below.
    if (!(item.fType & (MFT_SEPARATOR | MFT_BITMAP | MFT_OWNERDRAW))) {  // a text item
      wchar_t key[512] = L"";
      if (GetMenuStringW(menu, position, key, 512, MF_BYPOSITION) > 0) {
        // GetLocalString returns the key when there is no text, so an unknown key leaves the item
        // as it was.
        std::wstring text = GetLocalString(key);
        if (!text.empty()) {
          MENUITEMINFOW set{};
          set.cbSize = sizeof set;
          set.fMask = MIIM_STRING;
          // The menu takes its own copy of the string, so the local text may go out of scope after
          // the call.
          set.dwTypeData = &text[0];
          SetMenuItemInfoW(menu, position, TRUE, &set);
        }
      }
    }
    if (item.hSubMenu) LocaliseMenu(item.hSubMenu);
  }
}

NotificationTray& NotificationTray::GetInstance() {
  static NotificationTray tray;
  return tray;
}

NotificationTray::NotificationTray() : audio_(std::make_unique<AudioDeviceEnumerator>()) {}

NotificationTray::~NotificationTray() = default;

void NotificationTray::SetAudioEndpoints(IMMDeviceEnumerator* devices) {
  audio_ = std::make_unique<AudioDeviceEnumerator>(devices);
}

void NotificationTray::SetNotifyCall(NotifyCall call) { notify_ = std::move(call); }

BOOL NotificationTray::Notify(DWORD message, NOTIFYICONDATAW* data) {
  return notify_ ? notify_(message, data) : Shell_NotifyIconW(message, data);
}

void NotificationTray::Attach(HWND window, UINT callbackMessage) {
  window_ = window;
  callbackMessage_ = callbackMessage;
  AddIcon();
}

void NotificationTray::AddIcon() {
  NOTIFYICONDATAW remove = NotifyData(window_);
  // The icon is deleted first because NIM_ADD fails when an icon with the same window and id
  // already exists, for example on a second AddIcon.
  Notify(NIM_DELETE, &remove);

  NOTIFYICONDATAW data = NotifyData(window_);
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  data.uCallbackMessage = callbackMessage_;
  data.hIcon = LoadTrayIcon(IDI_PHONE_WAITING, false);
  CopyNotifyText(data.szTip, ARRAYSIZE(data.szTip), TitleLine() + L"\n" + GetLocalString(L"CameraNotConnected"));
  Notify(NIM_ADD, &data);
  // A fresh handle is loaded for each call and freed once the call returns.
  if (data.hIcon) DestroyIcon(data.hIcon);

  NOTIFYICONDATAW version = NotifyData(window_);
  // Version 4 makes the callback's lParam carry the event in its low word, which OnTrayNotify
  // reads.
  version.uVersion = NOTIFYICON_VERSION_4;
  Notify(NIM_SETVERSION, &version);
}

void NotificationTray::RemoveIcon() {
  NOTIFYICONDATAW data = NotifyData(window_);
  Notify(NIM_DELETE, &data);
}

void NotificationTray::SetPhoneName(const wchar_t* name) {
  // With no phone name ever seen, a null name changes nothing and shows no balloon.
  if (!name && phoneName_.empty()) return;
  const bool was = connected_;
  if (name) {
    phoneName_ = name;
    connected_ = true;
  } else {
    connected_ = false;
  }
  // Example: from disconnected, L"A" connects and shows a balloon. A later L"B" only updates the
  // name. A null then disconnects and shows a balloon, and phoneName_ still holds "B".
  if (connected_ == was) return;
  ShowBalloon(GetLocalString(connected_ ? L"CameraConnected" : L"CameraDisconnected"), kConnectionBalloon);
}

void NotificationTray::ShowBalloon(const std::wstring& text, int kind) {
  if (!window_) return;
  // OnTrayNotify uses this to decide what a balloon click does.
  lastBalloon_ = kind;
  NOTIFYICONDATAW data = NotifyData(window_);
  data.uFlags = NIF_ICON | NIF_TIP | NIF_INFO | NIF_SHOWTIP;
  data.dwInfoFlags = NIIF_USER | NIIF_LARGE_ICON;
  // From Windows 8 on, the balloon always shows the connected image, whatever the state.
  data.hBalloonIcon = LoadTrayIcon(IsWindows8OrGreater() ? IDI_PHONE_CONNECTED : IDI_PHONE_WAITING, true);
  data.hIcon = LoadTrayIcon(connected_ ? IDI_PHONE_CONNECTED : IDI_PHONE_WAITING, false);
  CopyNotifyText(data.szInfo, ARRAYSIZE(data.szInfo), text);
  CopyNotifyText(data.szInfoTitle, ARRAYSIZE(data.szInfoTitle),
                 kind == kConnectionBalloon ? phoneName_ : std::wstring());
  const std::wstring tip = connected_ ? phoneName_ + L"\n" + GetLocalString(L"CameraConnected")
                                      : TitleLine() + L"\n" + GetLocalString(L"CameraNotConnected");
  CopyNotifyText(data.szTip, ARRAYSIZE(data.szTip), tip);
  Notify(NIM_MODIFY, &data);
  if (data.hIcon) DestroyIcon(data.hIcon);
  if (data.hBalloonIcon) DestroyIcon(data.hBalloonIcon);
}

void NotificationTray::FillAudioMenu(HMENU audio) {
  // The entries are rebuilt each time the menu opens, so OnCommand indexes the list as it was last
  // shown.
  audio_->Refresh(GetLocalString(L"MenuAudioNone"));
  const std::wstring current = host_ ? host_->AudioDevice() : std::wstring();
  bool soundCardListed = false;
  // Example: with 120 endpoints, only 99 entries are listed, on commands ID_TRAY_AUDIO_FIRST + 0
  // to + 98.
  const int count = audio_->Count() < kMaxAudioEntries ? audio_->Count() : kMaxAudioEntries;
  for (int n = 0; n < count; ++n) {
    const AudioDeviceEntry& entry = *audio_->Entry(n);
    const UINT flags = MF_STRING | (entry.endpointId == current ? MF_CHECKED : MF_UNCHECKED);
    const UINT command = ID_TRAY_AUDIO_FIRST + static_cast<UINT>(n);
    // Entry 0 replaces the item at position 0 of the menu resource, and the others are appended
    // after it. With no entries, that item stays unchanged.
    if (n == 0) {
      ModifyMenuW(audio, 0, MF_BYPOSITION | flags, command, entry.text.c_str());
    } else {
      AppendMenuW(audio, flags, command, entry.text.c_str());
    }
    // The sound-card link is added only when no listed entry other than a virtual microphone has
    // the fixed vendor word in its text, matched without case.
    if (entry.kind != kAudioVirtualMicrophone && ContainsNoCase(entry.text, L"Vendrix")) soundCardListed = true;
  }
  if (!soundCardListed) {
    AppendMenuW(audio, MF_SEPARATOR, ID_TRAY_AUDIO_SEPARATOR, nullptr);
    AppendMenuW(audio, MF_STRING, ID_TRAY_AUDIO_SOUND_CARD, GetLocalString(L"MenuAudioSonvix").c_str());
  }
}

void NotificationTray::ShowMenu() {
  HMENU menu = LoadMenuW(Resources(), MAKEINTRESOURCEW(IDR_TRAY_MENU));
  if (!menu) return;
  LocaliseMenu(menu);
  POINT cursor{};
  GetCursorPos(&cursor);
  HMENU popup = GetSubMenu(menu, 0);
  if (!popup) {
    DestroyMenu(menu);
    return;
  }
  SetMenuDefaultItem(popup, 0, TRUE);
  // Preview is disabled while the main window is already showing.
  if (IsWindowVisible(window_)) EnableMenuItem(popup, ID_TRAY_PREVIEW, MF_BYCOMMAND | MF_DISABLED);
  // The owner window must be in the foreground for the popup to close when the user clicks outside
  // it.
  SetForegroundWindow(window_);
  UINT align = TPM_RIGHTBUTTON;
  if (GetSystemMetrics(SM_MENUDROPALIGNMENT) != 0) align |= TPM_RIGHTALIGN;

  // Submenu positions 1 (audio) and 4 (languages) are fixed positions in the menu resource, so
  // reordering that menu changes which submenu gets filled.
  if (HMENU audio = GetSubMenu(popup, 1)) FillAudioMenu(audio);
  if (host_) {
    CheckMenuItem(popup, ID_TRAY_HARDWARE, MF_BYCOMMAND | (host_->DecoderMode() >= 0 ? MF_CHECKED : MF_UNCHECKED));
    CheckMenuItem(popup, ID_TRAY_STARTUP, MF_BYCOMMAND | (host_->IsAutoRun() ? MF_CHECKED : MF_UNCHECKED));
  }
  if (HMENU languages = GetSubMenu(popup, 4)) {
    // Without a host, id 0 maps to the English item.
    const UINT current = CommandOfLanguage(host_ ? host_->LanguageId() : 0);
    CheckMenuItem(languages, current, MF_BYCOMMAND | MF_CHECKED);
  }
  // TrackPopupMenuEx returns when the menu closes, and the choice reaches window_ as WM_COMMAND;
  // only then is the menu destroyed.
  TrackPopupMenuEx(popup, align, cursor.x, cursor.y, window_, nullptr);
  DestroyMenu(menu);
}

LRESULT NotificationTray::OnTrayNotify(WPARAM, LPARAM lParam) {
  switch (LOWORD(lParam)) {
    case WM_RBUTTONUP:
      ShowMenu();
      break;
    case WM_LBUTTONDBLCLK:
      ShowWindow(window_, IsWindowVisible(window_) ? SW_HIDE : SW_SHOW);
      break;
    case NIN_BALLOONUSERCLICK:
      // A click on a news balloon opens the news. A click on a connection balloon shows the window
      // only while a phone is connected.
      if (lastBalloon_ == kNewsBalloon) {
        if (host_) host_->OpenLatestNews();
      } else if (connected_) {
        ShowWindow(window_, SW_SHOW);
      }
      break;
    default:
      break;
  }
  return 0;
}

LRESULT NotificationTray::OnCommand(WPARAM wParam) {
  const UINT command = LOWORD(wParam);
  // Commands below the audio range give a negative n. The bound against Count keeps a stale
  // command from indexing past the current list.
  const int n = static_cast<int>(command) - ID_TRAY_AUDIO_FIRST;
  if (n >= 0 && n < kMaxAudioEntries && n < audio_->Count()) {
    const AudioDeviceEntry& entry = *audio_->Entry(n);
    // An entry of kind kAudioNoSound sets mute, and its number goes to the host as the virtual
    // microphone.
    if (host_) host_->SetAudioDevice(entry.endpointId, entry.kind == kAudioNoSound, entry.number);
    return 0;
  }
  // LanguageOfCommand returns 0 for anything that is not a language item, so a nonzero result
  // identifies a language command.
  if (const uint32_t language = LanguageOfCommand(command)) {
    if (host_) host_->SetLanguage(language, true);
    return 0;
  }
  switch (command) {
    case ID_TRAY_AUDIO_SOUND_CARD:
      ui::OpenWebPage(web::kSoundCardPage);
      break;
    case ID_TRAY_HELP:
      ui::OpenWebPage(web::kHelpPage);
      break;
    case ID_TRAY_HARDWARE:
      // Toggles the decoder mode: any mode of 0 or more becomes -1 (software), and -1 becomes 0.
      if (host_) host_->SetHwAccel(host_->DecoderMode() >= 0 ? -1 : 0);
      break;
    case ID_TRAY_STARTUP:
      if (host_) host_->SetAutoRun(!host_->IsAutoRun());
      break;
    case ID_TRAY_SETTINGS:
      if (host_) host_->ShowPhoneSettings(GetActiveWindow());
      break;
    case ID_TRAY_ABOUT:
      if (host_) host_->ShowAbout(GetActiveWindow());
      break;
    case ID_TRAY_PREVIEW:
      ShowWindow(window_, SW_SHOW);
      break;
    case ID_TRAY_EXIT:
      // The window is closed only after the user confirms with OK.
      if (MessageBoxW(window_, GetLocalString(L"ConfirmExit").c_str(), GetLocalString(L"Confirm").c_str(),
                      MB_OKCANCEL | MB_ICONQUESTION) == IDOK) {
        PostMessageW(window_, WM_CLOSE, 1, 0);
      }
      break;
    default:
      break;
  }
  return 0;
}
