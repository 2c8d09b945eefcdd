/*
 * Builds the Phone Settings dialog from the seven-byte phone record and writes the edited record
 * back. RunPhoneSettings reads the bytes, FromBytes turns them into values, and OnInitDialog shows
 * those values as check boxes and list positions. OnOKCancel copies the controls back into the
 * values on OK and counts any difference in changed_; RunPhoneSettings then packs the values with
 * ToBytes and hands them to the client. The save folder takes a separate path: it is read from the
 * store on init, can be replaced through the chooser, and is written to the store on OK.
 */
#include "client/app/dialogs/settings_dlg.h"

#include <shlobj.h>

#include <utility>

#include "client/app/settings/web_pages.h"
#include "client/app/strings/xml_strings.h"

namespace {

// The entries of a list, in value order: literal texts or strings-file keys.
struct ListEntries {
  // The texts, indexed by stored value, so each array's order fixes what a byte means.
  const wchar_t* const* items;
  int count;
  // True when items are keys to look up with GetLocalString, false when they are shown as they
  // stand.
  bool localised;
};

// Position is the stored byte: byte 1 value 0 shows the first key's text and 1 the second's.
constexpr const wchar_t* kOrientations[] = {L"S_Landscape", L"S_Portrait"};
constexpr const wchar_t* kVideoSizes[] = {L"640 x 360",   L"640 x 480",   L"960 x 540",
                                          L"1280 x 720", L"1920 x 1080", L"3840 x 2160"};
constexpr const wchar_t* kFrameRates[] = {L"15", L"25", L"30", L"60"};
constexpr const wchar_t* kQualities[] = {L"S_Quality_Low", L"S_Quality_Medium", L"S_Quality_High"};

// Each count must equal its array's length; FillList reads exactly that many items.
constexpr ListEntries kOrientationList{kOrientations, 2, true};
constexpr ListEntries kVideoSizeList{kVideoSizes, 6, false};
constexpr ListEntries kFrameRateList{kFrameRates, 4, false};
constexpr ListEntries kQualityList{kQualities, 3, true};

// Fills the list and selects `value`; a value outside the entries leaves no
// selection.
void FillList(HWND list, const ListEntries& entries, int value) {
  // Emptying the list first means a refill never appends to entries already there.
  SendMessageW(list, CB_RESETCONTENT, 0, 0);
  for (int i = 0; i < entries.count; ++i) {
    const std::wstring text = entries.localised ? GetLocalString(entries.items[i]) : entries.items[i];
    SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  }
  // A video size byte of 7, with 6 entries, is out of range and sends -1, which clears the
  // selection instead of picking an entry.
  const bool inList = value >= 0 && value < entries.count;
  SendMessageW(list, CB_SETCURSEL, inList ? static_cast<WPARAM>(value) : static_cast<WPARAM>(-1), 0);
}

void TakeCheck(HWND box, bool* member, int* changed) {
  // Only BST_CHECKED counts as checked; any other state reads as false.
  const bool checked = SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED;
  // changed_ is only ever set, never reset, so one differing control is enough for the whole
  // record to be written.
  if (checked != *member) {
    *member = checked;
    *changed = 1;
  }
}

// A missing selection keeps the member.
void TakeSelection(HWND list, int* member, int* changed) {
  const LRESULT selected = SendMessageW(list, CB_GETCURSEL, 0, 0);
  // With no selection, an out-of-range stored byte such as 7 survives OK unchanged rather than
  // becoming 0.
  if (selected == CB_ERR) return;
  if (static_cast<int>(selected) != *member) {
    *member = static_cast<int>(selected);
    *changed = 1;
  }
}

int CALLBACK BrowseFolderCallback(HWND window, UINT msg, LPARAM, LPARAM data) {
  // Once the browser is ready, it selects the folder whose path arrived through lParam; a null
  // pointer skips the preselection.
  if (msg == BFFM_INITIALIZED && data) SendMessageW(window, BFFM_SETSELECTIONW, TRUE, data);
  return 0;
}

}  // namespace

// No range check is made here; out-of-range bytes reach the lists as they are.
PhoneSettingsValues PhoneSettingsValues::FromBytes(const uint8_t bytes[kPhoneSettingsBytes]) {
  PhoneSettingsValues v;
  v.frontCamera = bytes[0] != 0;
  v.orientation = bytes[1];
  v.videoSize = bytes[2];
  v.frameRate = bytes[3];
  v.videoQuality = bytes[4];
  v.audioEnabled = bytes[5] != 0;
  v.audioQuality = bytes[6];
  return v;
}

// The int fields narrow to one byte each; list positions and values kept from FromBytes both fit.
void PhoneSettingsValues::ToBytes(uint8_t bytes[kPhoneSettingsBytes]) const {
  bytes[0] = frontCamera ? 1 : 0;
  bytes[1] = static_cast<uint8_t>(orientation);
  bytes[2] = static_cast<uint8_t>(videoSize);
  bytes[3] = static_cast<uint8_t>(frameRate);
  bytes[4] = static_cast<uint8_t>(videoQuality);
  bytes[5] = audioEnabled ? 1 : 0;
  bytes[6] = static_cast<uint8_t>(audioQuality);
}

bool BrowseForSaveFolder(HWND owner, const std::wstring& current, std::wstring* chosen) {
  BROWSEINFOW info{};
  info.hwndOwner = owner;
  // Only file-system folders can be accepted, and the dialog uses the newer resizable style.
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  info.lpfn = BrowseFolderCallback;
  // The pointer into current stays valid because SHBrowseForFolderW is modal and returns before
  // current can go away.
  info.lParam = reinterpret_cast<LPARAM>(current.c_str());
  PIDLIST_ABSOLUTE folder = SHBrowseForFolderW(&info);
  if (!folder) return false;
  wchar_t path[MAX_PATH + 1] = L"";
  // A virtual folder has no file-system path and so gives an empty or failed result, which is
  // reported as no choice.
  const bool hasPath = SHGetPathFromIDListW(folder, path) && path[0];
  // The item list is freed before the return on either path.
  CoTaskMemFree(folder);
  if (!hasPath) return false;
  *chosen = path;
  return true;
}

// The store is held by reference and must outlive the dialog.
CSettingsDlg::CSettingsDlg(const PhoneSettingsValues& values, const ClientSettingsStore& store, FolderChooser chooser)
    : values_(values), store_(store), chooser_(std::move(chooser)) {}

LRESULT CSettingsDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  SetWindowText(GetLocalString(L"MenuSettings").c_str());
  static constexpr struct {
    int id;
    const wchar_t* key;
  } kTexts[] = {
      {IDC_SET_VIDEO_GROUP, L"GrpVideo"},
      {IDC_SET_FRONT_CAMERA, L"S_FrontCam"},
      {IDC_SET_ORIENTATION_LABEL, L"S_Orientation"},
      {IDC_SET_VIDEO_SIZE_LABEL, L"S_VideoSize"},
      {IDC_SET_FRAME_RATE_LABEL, L"S_FPS"},
      {IDC_SET_VIDEO_QUALITY_LABEL, L"S_VideoQuality"},
      {IDC_SET_AUDIO_GROUP, L"GrpAudio"},
      {IDC_SET_AUDIO, L"S_EnableAudio"},
      {IDC_SET_AUDIO_QUALITY_LABEL, L"S_AudioQuality"},
      {IDC_SET_OTHERS_GROUP, L"GrpOthers"},
      {IDC_SET_SAVE_FOLDER_LABEL, L"S_SaveFolder"},
      {IDC_SET_MULTI_INSTANCE, L"S_MultipleInstances"},
      {IDOK, L"OK"},
      {IDCANCEL, L"Cancel"},
  };
  // Labels, group boxes and buttons all take their texts from the strings file by key.
  for (const auto& t : kTexts) SetDlgItemText(t.id, GetLocalString(t.key).c_str());

  // The control handles are kept so that OK can read the controls back without looking them up
  // again.
  frontCamera_ = GetDlgItem(IDC_SET_FRONT_CAMERA);
  orientation_ = GetDlgItem(IDC_SET_ORIENTATION);
  videoSize_ = GetDlgItem(IDC_SET_VIDEO_SIZE);
  videoQuality_ = GetDlgItem(IDC_SET_VIDEO_QUALITY);
  frameRate_ = GetDlgItem(IDC_SET_FRAME_RATE);
  audio_ = GetDlgItem(IDC_SET_AUDIO);
  audioQuality_ = GetDlgItem(IDC_SET_AUDIO_QUALITY);
  saveFolderField_ = GetDlgItem(IDC_SET_SAVE_FOLDER);

  // The multiple-instances label becomes a link, underlined only while the pointer is over it.
  multiInstance_.SetExtendedStyle(ui::HLINK_UNDERLINEHOVER);
  multiInstance_.SubclassWindow(GetDlgItem(IDC_SET_MULTI_INSTANCE));
  multiInstance_.SetHyperLink(web::kMultiInstancePage);

  SendMessageW(frontCamera_, BM_SETCHECK, values_.frontCamera ? BST_CHECKED : BST_UNCHECKED, 0);
  FillList(orientation_, kOrientationList, values_.orientation);
  FillList(videoSize_, kVideoSizeList, values_.videoSize);
  FillList(videoQuality_, kQualityList, values_.videoQuality);
  FillList(frameRate_, kFrameRateList, values_.frameRate);
  SendMessageW(audio_, BM_SETCHECK, values_.audioEnabled ? BST_CHECKED : BST_UNCHECKED, 0);
  FillList(audioQuality_, kQualityList, values_.audioQuality);

  // If the read fails, the field shows whatever saveFolder_ then holds, and OK leaves the stored
  // folder alone.
  saveFolderKnown_ = store_.ReadStoredSaveFolder(&saveFolder_);
  ::SetWindowTextW(saveFolderField_, saveFolder_.c_str());

  CenterOverOwner();
  return TRUE;
}

LRESULT CSettingsDlg::OnBrowse(WORD, WORD, HWND, BOOL&) {
  std::wstring chosen;
  // An empty chooser, a cancel, an empty result or a path longer than MAX_PATH all keep the
  // current folder.
  if (chooser_ && chooser_(m_hWnd, saveFolder_, &chosen) && !chosen.empty() && chosen.size() <= MAX_PATH) {
    saveFolder_ = chosen;
    saveFolderKnown_ = true;
    ::SetWindowTextW(saveFolderField_, saveFolder_.c_str());
  }
  return 0;
}

// Cancel reads nothing back, so changed_ stays 0 and RunPhoneSettings writes nothing.
LRESULT CSettingsDlg::OnOKCancel(WORD, WORD id, HWND, BOOL&) {
  if (id == IDOK) {
    TakeCheck(frontCamera_, &values_.frontCamera, &changed_);
    TakeSelection(orientation_, &values_.orientation, &changed_);
    TakeSelection(videoSize_, &values_.videoSize, &changed_);
    TakeSelection(frameRate_, &values_.frameRate, &changed_);
    TakeSelection(videoQuality_, &values_.videoQuality, &changed_);
    TakeCheck(audio_, &values_.audioEnabled, &changed_);
    TakeSelection(audioQuality_, &values_.audioQuality, &changed_);
    // Folder writes are not counted in changed_; a new folder alone does not resend the phone
    // record.
    if (saveFolderKnown_) store_.SetSaveFolder(saveFolder_);
  }
  EndDialog(id);
  return 0;
}

INT_PTR RunPhoneSettings(HWND owner, PhoneSettingsAccess& phone, const ClientSettingsStore& store,
                         FolderChooser chooser) {
  // The buffer starts zeroed, so any byte the client leaves untouched reads as 0.
  uint8_t bytes[kPhoneSettingsBytes] = {};
  phone.GetPhoneSettings(bytes);
  CSettingsDlg dlg(PhoneSettingsValues::FromBytes(bytes), store, std::move(chooser));
  const INT_PTR result = dlg.DoModal(owner);
  // An OK without any changed control leaves the record and the connection untouched.
  if (result == IDOK && dlg.Changed()) {
    dlg.Values().ToBytes(bytes);
    phone.SetPhoneSettings(bytes);
    // The connection is dropped only after the new record is stored, so the phone receives it when
    // it reconnects.
    phone.Disconnect();
  }
  return result;
}
