// The tray as the frame's part and the application as the tray and its
// dialogs use it:
//
//   TrayPart             FrameTray over the NotificationTray: attached at
//                        the frame's creation, its callback message and
//                        commands forwarded, balloons, the menu for the
//                        toolbar's settings button, the icon removed at exit
//   HubTrayHost          TrayHost over CApplication: audio output, decoding,
//                        autostart, language, the news balloon's click, and
//                        the Phone Settings and About dialogs
//   ClientPhoneSettings  PhoneSettingsAccess over the phone-link client
//
// UI thread only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "client/app/dialogs/settings_dlg.h"
#include "client/app/frame/frame_host.h"
#include "client/app/tray/notification_tray.h"

class CApplication;
class IKestraClient;

class TrayPart : public FrameTray {
public:
  explicit TrayPart(NotificationTray& tray) : tray_(tray) {}

  void Attach(HWND frame, UINT message) override { tray_.Attach(frame, message); }
  LRESULT OnTrayNotify(WPARAM wParam, LPARAM lParam) override { return tray_.OnTrayNotify(wParam, lParam); }
  void OnCommand(WPARAM wParam) override { tray_.OnCommand(wParam); }
  void SetPhoneName(const wchar_t* name) override { tray_.SetPhoneName(name); }
  void ShowBalloon(const std::wstring& text, int kind) override { tray_.ShowBalloon(text, kind); }
  // The tray shows its menu at the mouse cursor, wherever the click was.
  void ShowMenu(POINT) override { tray_.ShowMenu(); }
  void RemoveIcon() override { tray_.RemoveIcon(); }

private:
  NotificationTray& tray_;
};

class HubTrayHost : public TrayHost {
public:
  explicit HubTrayHost(CApplication& app) : app_(app) {}

  std::wstring AudioDevice() override;
  void SetAudioDevice(const std::wstring& endpointId, bool mute, int virtualMicrophone) override;
  int DecoderMode() override;
  void SetHwAccel(int decoderMode) override;
  bool IsAutoRun() override;
  void SetAutoRun(bool on) override;
  uint32_t LanguageId() override;
  void SetLanguage(uint32_t primaryLanguageId, bool save) override;
  void OpenLatestNews() override;
  // Nothing without a phone-link client (before start-up, after clean-up).
  void ShowPhoneSettings(HWND owner) override;
  void ShowAbout(HWND owner) override;

private:
  CApplication& app_;
};

class ClientPhoneSettings : public PhoneSettingsAccess {
public:
  explicit ClientPhoneSettings(IKestraClient& client) : client_(client) {}

  void GetPhoneSettings(uint8_t settings[kPhoneSettingsBytes]) override;
  void SetPhoneSettings(const uint8_t settings[kPhoneSettingsBytes]) override;
  void Disconnect() override;

private:
  IKestraClient& client_;
};
