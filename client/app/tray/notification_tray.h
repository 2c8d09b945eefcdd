// NotificationTray: the client's icon in the notification area, its tip and
// balloons (a phone connected or gone, a news item), and its popup menu with
// the client's commands (show the window, audio output, Phone Settings,
// language, hardware decoding, autostart, help, About, exit).
//
// The main frame attaches the tray at its creation and forwards to it the
// tray's callback message (OnTrayNotify) and every WM_COMMAND (OnCommand).
// What the commands do in the application reaches the tray through
// TrayHost, which the hub implements. UI thread only; worker threads reach
// SetPhoneName and ShowBalloon through the dispatcher.
//
// Texts longer than the notification fields (tip 127 units, balloon text
// 255, balloon title 63) are shortened with an ellipsis, never cut inside
// a surrogate pair.
#pragma once

#include <windows.h>
#include <shellapi.h>
#include <mmdeviceapi.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "client/media/audio_device_enumerator.h"

// The full structure goes with every call: 956 bytes in the 32-bit program.
static_assert(sizeof(void*) != 4 || sizeof(NOTIFYICONDATAW) == 956, "NOTIFYICONDATAW is 956 bytes on 32-bit");

// The application as the tray's commands use it.
class TrayHost {
public:
  virtual ~TrayHost() = default;
  // The chosen audio output's endpoint id ("mute" for no sound).
  virtual std::wstring AudioDevice() = 0;
  virtual void SetAudioDevice(const std::wstring& endpointId, bool mute, int virtualMicrophone) = 0;
  // -1 software decoding, 0 and more hardware decoding.
  virtual int DecoderMode() = 0;
  virtual void SetHwAccel(int decoderMode) = 0;
  virtual bool IsAutoRun() = 0;
  virtual void SetAutoRun(bool on) = 0;
  // The primary language id of the texts shown.
  virtual uint32_t LanguageId() = 0;
  virtual void SetLanguage(uint32_t primaryLanguageId, bool save) = 0;
  // A click on a news balloon.
  virtual void OpenLatestNews() = 0;
  // The modal dialogs, owned by `owner`.
  virtual void ShowPhoneSettings(HWND owner) = 0;
  virtual void ShowAbout(HWND owner) = 0;
};

class NotificationTray {
public:
  static constexpr UINT kIconId = 102;
  static constexpr int kConnectionBalloon = 0;
  static constexpr int kNewsBalloon = 101;
  // The menu has room for this many audio entries (commands 40100 to 40198).
  static constexpr int kMaxAudioEntries = 99;

  // Shell_NotifyIconW, or a stand-in in tests.
  using NotifyCall = std::function<BOOL(DWORD message, NOTIFYICONDATAW* data)>;

  // The process's one tray, made on first use.
  static NotificationTray& GetInstance();

  NotificationTray();
  virtual ~NotificationTray();  // leaves the icon where it is
  NotificationTray(const NotificationTray&) = delete;
  NotificationTray& operator=(const NotificationTray&) = delete;

  // Wiring, before Attach.
  void SetHost(TrayHost* host) { host_ = host; }
  // The Core Audio endpoints the audio entries come from; null for the system's.
  void SetAudioEndpoints(IMMDeviceEnumerator* devices);
  void SetNotifyCall(NotifyCall call);

  // Stores the main frame's window and the callback message, and adds the icon.
  void Attach(HWND window, UINT callbackMessage);
  void AddIcon();
  void RemoveIcon();
  // A phone's name when one is connected, null when none is: a balloon when
  // the connected state changes.
  void SetPhoneName(const wchar_t* name);
  // Updates icon and tip and shows a balloon of `kind` (kConnectionBalloon
  // or kNewsBalloon). Nothing while no window is attached.
  void ShowBalloon(const std::wstring& text, int kind);
  // The popup menu at the mouse cursor; the chosen command comes back as
  // WM_COMMAND to the main window.
  void ShowMenu();

  LRESULT OnTrayNotify(WPARAM wParam, LPARAM lParam);
  LRESULT OnCommand(WPARAM wParam);

  bool IsConnected() const { return connected_; }
  const std::wstring& PhoneName() const { return phoneName_; }
  // The audio entries as the menu last listed them.
  const AudioDeviceEnumerator& AudioDevices() const { return *audio_; }

private:
  BOOL Notify(DWORD message, NOTIFYICONDATAW* data);
  void FillAudioMenu(HMENU audio);

  UINT callbackMessage_ = 0;
  HWND window_ = nullptr;
  std::unique_ptr<AudioDeviceEnumerator> audio_;
  std::wstring phoneName_;
  bool connected_ = false;
  int lastBalloon_ = kConnectionBalloon;
  TrayHost* host_ = nullptr;
  NotifyCall notify_;
};

// Replaces the texts of the menu's items (submenus included) by the
// localised texts of the keys they hold; a key without a text keeps its
// item's text. Separators are left alone.
void LocaliseMenu(HMENU menu);

// Copies `text` into a notification text field of `capacity` units (the
// terminating NUL included). A longer text is cut to fit and ends with an
// ellipsis; a surrogate pair is never split.
void CopyNotifyText(wchar_t* field, size_t capacity, const std::wstring& text);

// The primary language id that a language command sets; 0 for any other command.
uint32_t LanguageOfCommand(UINT command);
// The language command to check for a primary language id (English for an
// id without its own item).
UINT CommandOfLanguage(uint32_t primaryLanguageId);
