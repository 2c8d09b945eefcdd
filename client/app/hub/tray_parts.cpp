/*
 * Forwards the tray host's calls to the application, and the phone-settings calls to the
 * phone-link client. For the Phone Settings dialog, a ClientPhoneSettings adapter is built on the
 * stack and lives only for the call to RunPhoneSettings.
 */
#include "client/app/hub/tray_parts.h"

#include "client/app/dialogs/about_dlg.h"
#include "client/app/hub/application.h"
#include "client/link/kestra_client.h"

std::wstring HubTrayHost::AudioDevice() { return app_.AudioDevice(); }
void HubTrayHost::SetAudioDevice(const std::wstring& endpointId, bool mute, int virtualMicrophone) {
  app_.SetAudioDevice(endpointId, mute, virtualMicrophone);
}
int HubTrayHost::DecoderMode() { return app_.DecoderMode(); }
void HubTrayHost::SetHwAccel(int decoderMode) { app_.SetHwAccel(decoderMode); }
bool HubTrayHost::IsAutoRun() { return app_.IsAutoRun(); }
void HubTrayHost::SetAutoRun(bool on) { app_.SetAutoRun(on); }
// The application's Language is handed out as the language id.
uint32_t HubTrayHost::LanguageId() { return app_.Language(); }
void HubTrayHost::SetLanguage(uint32_t primaryLanguageId, bool save) { app_.SetLanguage(primaryLanguageId, save); }
void HubTrayHost::OpenLatestNews() { app_.OpenLatestNews(); }

void HubTrayHost::ShowPhoneSettings(HWND owner) {
  IKestraClient* client = app_.Client();
  // No client, no dialog.
  if (!client) return;
  // The adapter holds a reference to the client, so it must not be kept beyond this call.
  ClientPhoneSettings phone(*client);
  RunPhoneSettings(owner, phone, app_.SettingsStore());
}

void HubTrayHost::ShowAbout(HWND owner) { RunAboutDialog(owner, app_.ProgramPath()); }

void ClientPhoneSettings::GetPhoneSettings(uint8_t settings[kPhoneSettingsBytes]) {
  client_.GetPhoneSettings(settings);
}
void ClientPhoneSettings::SetPhoneSettings(const uint8_t settings[kPhoneSettingsBytes]) {
  client_.SetPhoneSettings(settings);
}
void ClientPhoneSettings::Disconnect() { client_.Disconnect(); }
