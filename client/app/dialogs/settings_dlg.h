// The modal Phone Settings dialog (dialog 111): the capture settings that
// the phone-link client keeps for the phone (the seven bytes of
// PhoneSettings), the folder where recordings and snapshots go, and a link
// to the page about running several instances.
//
// What the dialog needs of the application reaches it through
// PhoneSettingsAccess (the phone-link client's record and its Disconnect)
// and a ClientSettingsStore (the save folder); the hub supplies both.
//
// A stored byte outside its list's entries shows that list without a
// selection and is kept as it is unless the user picks an entry. OK writes
// the save folder only when it was read or chosen: a folder that could not
// be read is never replaced by an empty one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "client/app/dialogs/dialogs_resource.h"
#include "client/app/settings/win_registry.h"
#include "platform/ui/dialog.h"
#include "platform/ui/hyperlink.h"

constexpr int kPhoneSettingsBytes = 7;

// The phone-link client as the dialog uses it.
class PhoneSettingsAccess {
public:
  virtual ~PhoneSettingsAccess() = default;
  virtual void GetPhoneSettings(uint8_t settings[kPhoneSettingsBytes]) = 0;
  virtual void SetPhoneSettings(const uint8_t settings[kPhoneSettingsBytes]) = 0;
  // Drops the current connection, so that the phone reconnects and receives
  // the new record.
  virtual void Disconnect() = 0;
};

// The values the dialog shows and edits, one per record byte.
struct PhoneSettingsValues {
  bool frontCamera = false;  // byte 0
  int orientation = 0;       // byte 1
  int videoSize = 0;         // byte 2
  int frameRate = 0;         // byte 3
  int videoQuality = 0;      // byte 4
  bool audioEnabled = false; // byte 5
  int audioQuality = 0;      // byte 6

  // Bytes 0 and 5 read true when not 0; the others are list positions.
  static PhoneSettingsValues FromBytes(const uint8_t bytes[kPhoneSettingsBytes]);
  // Bytes 0 and 5 written as 0 or 1.
  void ToBytes(uint8_t bytes[kPhoneSettingsBytes]) const;
};

// Chooses a folder for the dialog (owner, the current folder): true and the
// chosen file-system path, or false when the user cancelled or picked a
// folder without one.
using FolderChooser = std::function<bool(HWND owner, const std::wstring& current, std::wstring* chosen)>;
// The shell's folder browser, opened on `current`.
bool BrowseForSaveFolder(HWND owner, const std::wstring& current, std::wstring* chosen);

class CSettingsDlg : public ui::CDialogImpl<CSettingsDlg> {
public:
  enum { IDD = IDD_SETTINGS };

  CSettingsDlg(const PhoneSettingsValues& values, const ClientSettingsStore& store,
               FolderChooser chooser = BrowseForSaveFolder);

  BEGIN_MSG_MAP(CSettingsDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    COMMAND_ID_HANDLER(IDC_SET_BROWSE, OnBrowse)
    COMMAND_ID_HANDLER(IDOK, OnOKCancel)
    COMMAND_ID_HANDLER(IDCANCEL, OnOKCancel)
  END_MSG_MAP()

  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnBrowse(WORD, WORD, HWND, BOOL& handled);
  LRESULT OnOKCancel(WORD, WORD id, HWND, BOOL& handled);

  // After OK: the chosen values, and whether any differs from the start.
  const PhoneSettingsValues& Values() const { return values_; }
  bool Changed() const { return changed_ != 0; }
  const std::wstring& SaveFolder() const { return saveFolder_; }

private:
  HWND frontCamera_ = nullptr, orientation_ = nullptr, videoSize_ = nullptr, videoQuality_ = nullptr,
       frameRate_ = nullptr, audio_ = nullptr, audioQuality_ = nullptr, saveFolderField_ = nullptr;
  ui::CHyperLink multiInstance_;
  std::wstring saveFolder_;
  // True once the folder was read from the registry or chosen by the user:
  // only then does OK write it.
  bool saveFolderKnown_ = false;
  PhoneSettingsValues values_;
  int changed_ = 0;
  const ClientSettingsStore& store_;
  FolderChooser chooser_;
};

// The tray's Phone Settings command: reads the record from the client, runs
// the dialog owned by `owner`, and after OK with a changed value hands the
// new record to the client and drops the connection. IDOK or IDCANCEL.
INT_PTR RunPhoneSettings(HWND owner, PhoneSettingsAccess& phone, const ClientSettingsStore& store,
                         FolderChooser chooser = BrowseForSaveFolder);
