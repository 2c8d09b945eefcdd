// Registry access of the client.
//
//   CWinRegistry         a key wrapper made on the stack for each use; it
//                        holds at most one open handle and closes it when
//                        it goes. Reads never take a value of the wrong type
//                        or size for a right one.
//   ClientSettingsStore  the client's values under HKCU
//                        "Software\vendrix\Tavro\Client": reading them all
//                        at start (defaults applied), the save folder, and
//                        one setter per value.
//   AutoRun              the autostart value "Tavro" under the user's Run key.
//
// The stores take their root and key so that tests can point them at a
// scratch key. Nothing here throws or reports to the user; every operation
// answers with bool (or the value with its default).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "client/app/settings/settings_values.h"

class CWinRegistry {
public:
  // Keeps root and sub-key (null means the root itself). With openNow, creates
  // or opens the key at once (non-volatile), for reading and writing values
  // when writable, else for reading; a failure leaves no handle, and every
  // operation then opens the key for its own call.
  CWinRegistry(HKEY root, const wchar_t* subKey, bool writable, bool openNow);
  virtual ~CWinRegistry();
  CWinRegistry(const CWinRegistry&) = delete;
  CWinRegistry& operator=(const CWinRegistry&) = delete;

  bool IsOpen() const { return key_ != nullptr; }

  // True only for a REG_DWORD of exactly 4 bytes; otherwise `value` keeps
  // what it held.
  bool ReadDWORD(const wchar_t* name, DWORD& value);
  // True only for a REG_SZ with data (see settings::DecodeString); otherwise
  // `value` keeps what it held.
  bool ReadString(const wchar_t* name, std::wstring& value);
  // Writes a 4-byte REG_DWORD when the value is absent or its data is exactly
  // 4 bytes long; a value of any other size is left alone (false).
  bool WriteDWORD(const wchar_t* name, DWORD value);
  // Writes REG_SZ, the terminating NUL included in the data. Null is empty.
  bool WriteString(const wchar_t* name, const wchar_t* text);
  bool DeleteValue(const wchar_t* name);
  // The stored type and data of a value, whatever its type.
  bool ReadRaw(const wchar_t* name, DWORD& type, std::vector<uint8_t>& data);

private:
  class CallKey;

  HKEY root_;
  std::wstring subKey_;
  HKEY key_ = nullptr;
};

// True when `path` names an existing directory (not a file).
bool IsExistingDirectory(const std::wstring& path);

class ClientSettingsStore {
public:
  explicit ClientSettingsStore(HKEY root = HKEY_CURRENT_USER, std::wstring key = settings::kClientKey);

  // Reads every value with one reader (which creates the key when missing).
  // Absent, unreadable and out-of-range values give their defaults; nothing
  // is written.
  settings::ClientSettings Load() const;

  // The save folder as recordings and snapshots use it: the stored text
  // without one trailing slash or backslash, when it names an existing
  // directory; else empty (the caller then uses the default save folder).
  std::wstring GetSaveFolder() const;

  // At start: when the stored save folder does not name an existing
  // directory and `defaultFolder` is not empty, writes `defaultFolder`.
  // True when it wrote.
  bool EnsureSaveFolder(const std::wstring& defaultFolder) const;

  // Setters write one value each (AudioDevice, AudioAuvra and AudioMute
  // together, in that order). A value outside its range is not written (false).
  bool SetConnectedCount(uint32_t count) const;
  bool SetDecoderMode(int decoderMode) const;  // written as HwAccel = mode + 1
  bool SetAudio(const std::wstring& endpointId, bool mute, uint32_t virtualMic) const;
  bool SetLanguage(uint32_t primaryLanguageId) const;
  bool SetLatestNews(uint32_t newsId) const;
  bool SetSaveFolder(const std::wstring& folder) const;

  const std::wstring& Key() const { return key_; }

private:
  bool WriteDword(const settings::DwordSetting& setting, uint32_t value) const;

  HKEY root_;
  std::wstring key_;
};

class AutoRun {
public:
  explicit AutoRun(HKEY root = HKEY_CURRENT_USER, std::wstring runKey = settings::kRunKey,
                   std::wstring valueName = settings::kAutoRunValue);

  // On while the value exists as a non-empty text. Does not create the key.
  bool IsOn() const;
  // Writes settings::AutoRunCommand(programPath).
  bool TurnOn(const std::wstring& programPath) const;
  // Deletes the value; true also when it was not there.
  bool TurnOff() const;
  bool Set(bool on, const std::wstring& programPath) const { return on ? TurnOn(programPath) : TurnOff(); }

private:
  HKEY root_;
  std::wstring runKey_;
  std::wstring valueName_;
};
