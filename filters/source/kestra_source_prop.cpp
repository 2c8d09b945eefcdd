/*
 * Implements a DirectShow property page that edits the camera filter's settings through
 * IKestraSource. OnConnect reads the settings into the page's fields, and WM_INITDIALOG fills the
 * four lists and selects those values. WM_COMMAND and WM_HSCROLL mark the page dirty and apply
 * some choices at once. ReadControls copies list selections back into the fields on Apply and on
 * deactivation, and OnApplyChanges then sends all six fields to the filter in turn.
 */
#include "filters/source/kestra_source_prop.h"

#include <new>

#include "filters/source/kestra_source_resource.h"
#include "filters/source/source_settings.h"

namespace {

constexpr const wchar_t* kVersionText = L"Tavro v1.1.0.1";

// KestraColorFormat 0..3.
constexpr const wchar_t* kColorFormats[] = {L"All", L"RGB24", L"RGB32", L"YUY2"};
// KestraScaleMode 0..2.
constexpr const wchar_t* kScaleModes[] = {L"Aspect Fit", L"Aspect Fill", L"Strech"};

struct SizeChoice {
  const wchar_t* text;
  int32_t width, height;
};
// Order matters: SizeIndexFor returns fixed positions in this table.
constexpr SizeChoice kSizes[] = {
    {L"320 x 240", 320, 240},  {L"640 x 360", 640, 360},   {L"640 x 480", 640, 480},
    {L"720 x 480", 720, 480},  {L"960 x 540", 960, 540},   {L"1280 x 720", 1280, 720},
    {L"1920 x 1080", 1920, 1080},
};

// Entry 0 follows the input (no fixed rate); the others pace the frames.
struct RateChoice {
  const wchar_t* text;
  int32_t frameInterval;  // 100 ns units; 0 for "Same as input"
};
constexpr RateChoice kRates[] = {
    {L"Same as input", 0}, {L"15", 666666}, {L"25", 400000}, {L"29.97", 333667}};

template <typename T, size_t N>
constexpr int CountOf(const T (&)[N]) {
  return static_cast<int>(N);
}

// These overloads let FillList take plain strings and the size and rate tables alike.
const wchar_t* TextOf(const wchar_t* text) { return text; }
const wchar_t* TextOf(const SizeChoice& choice) { return choice.text; }
const wchar_t* TextOf(const RateChoice& choice) { return choice.text; }

// The size list's entry for a stored size: the list's widths are unique
// except 640, whose entry is told by the height.
int32_t SizeIndexFor(int32_t width, int32_t height) {
  switch (width) {
    case 320: return 0;
    case 720: return 3;
    case 960: return 4;
    case 1280: return 5;
    case 1920: return 6;
    // Any other width, 640 included, maps to entry 2 when the height is 480 and to entry 1
    // otherwise; 800 x 600 therefore shows as 640 x 360.
    default: return height == 480 ? 2 : 1;
  }
}

int RateIndexFor(uint8_t fixedRate, int32_t frameInterval) {
  // Without a fixed rate, the list shows "Same as input" whatever interval is stored.
  if (!fixedRate) return 0;
  for (int i = 1; i < CountOf(kRates); ++i) {
    if (kRates[i].frameInterval == frameInterval) return i;
  }
  // An interval that is not in the list, e.g. 500000, also shows as entry 0, but ReadControls
  // keeps that interval unless the user picks from the rate list.
  return 0;
}

template <typename Item, size_t N>
void FillList(HWND hwnd, int id, const Item (&items)[N]) {
  // The list is cleared first, so filling it again does not duplicate entries.
  SendDlgItemMessageW(hwnd, id, CB_RESETCONTENT, 0, 0);
  for (const Item& item : items)
    SendDlgItemMessageW(hwnd, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(TextOf(item)));
}

void Select(HWND hwnd, int id, int index) { SendDlgItemMessageW(hwnd, id, CB_SETCURSEL, static_cast<WPARAM>(index), 0); }

// The selection of a list; -1 when none.
int Selection(HWND hwnd, int id) {
  const LRESULT sel = SendDlgItemMessageW(hwnd, id, CB_GETCURSEL, 0, 0);
  return sel == CB_ERR ? -1 : static_cast<int>(sel);
}

}  // namespace

CUnknown* WINAPI CKestraSourceProp::CreateInstance(LPUNKNOWN lpunk, HRESULT* phr) {
  CKestraSourceProp* page = new (std::nothrow) CKestraSourceProp(lpunk);
  if (!page && phr) *phr = E_OUTOFMEMORY;
  return page;
}

CKestraSourceProp::CKestraSourceProp(LPUNKNOWN lpunk)
    : CBasePropertyPage(nullptr, lpunk, IDD_KESTRA_SOURCE_PROP, IDS_KESTRA_SOURCE_PROP_TITLE) {}

HRESULT CKestraSourceProp::OnConnect(IUnknown* pUnknown) {
  CheckPointer(pUnknown, E_POINTER);
  Microsoft::WRL::ComPtr<IKestraSource> source;
  if (FAILED(pUnknown->QueryInterface(IID_PPV_ARGS(&source)))) return E_NOINTERFACE;
  // A GetSetting that fails leaves its field unchanged; on the first connect that means the class
  // defaults.
  source_ = source;
  int value = 0;
  if (SUCCEEDED(source_->GetSetting(KestraSettingWidth, &value))) width_ = value;
  if (SUCCEEDED(source_->GetSetting(KestraSettingHeight, &value))) height_ = value;
  if (SUCCEEDED(source_->GetSetting(KestraSettingColorFormat, &value))) colorFormat_ = value;
  if (SUCCEEDED(source_->GetSetting(KestraSettingFrameInterval, &value))) frameInterval_ = value;
  if (SUCCEEDED(source_->GetSetting(KestraSettingScaleMode, &value))) scaleMode_ = value;
  // Any nonzero value is stored as 1.
  if (SUCCEEDED(source_->GetSetting(KestraSettingFixedRate, &value))) fixedRate_ = value ? 1 : 0;
  sizeIndex_ = SizeIndexFor(width_, height_);
  // Picks made in an earlier dialog do not carry over to this connection.
  sizePicked_ = ratePicked_ = false;
  activated_ = false;
  return S_OK;
}

HRESULT CKestraSourceProp::OnDisconnect() {
  source_.Reset();
  return S_OK;
}

HRESULT CKestraSourceProp::OnActivate() {
  activated_ = true;
  return S_OK;
}

HRESULT CKestraSourceProp::OnDeactivate() {
  activated_ = false;
  // The dialog goes away now; a later Apply of the frame applies what it showed.
  if (m_hwnd) ReadControls(m_hwnd);
  return S_OK;
}

void CKestraSourceProp::FillLists(HWND hwnd) {
  FillList(hwnd, IDC_PROP_COLOR_FORMAT, kColorFormats);
  FillList(hwnd, IDC_PROP_SIZE, kSizes);
  FillList(hwnd, IDC_PROP_FRAME_RATE, kRates);
  FillList(hwnd, IDC_PROP_SCALE_MODE, kScaleModes);
}

void CKestraSourceProp::ShowValues(HWND hwnd) {
  Select(hwnd, IDC_PROP_COLOR_FORMAT, colorFormat_);
  Select(hwnd, IDC_PROP_SIZE, sizeIndex_);
  Select(hwnd, IDC_PROP_SCALE_MODE, scaleMode_);
  Select(hwnd, IDC_PROP_FRAME_RATE, RateIndexFor(fixedRate_, frameInterval_));
  // The capture state is asked from the filter each time; the page keeps no copy of it.
  const bool capturing = source_ && source_->IsScreenCapturing() == S_OK;
  CheckDlgButton(hwnd, IDC_PROP_SCREEN_CAPTURE, capturing ? BST_CHECKED : BST_UNCHECKED);
  SetDlgItemTextW(hwnd, IDC_PROP_VERSION, kVersionText);
}

void CKestraSourceProp::ReadControls(HWND hwnd) {
  int sel = Selection(hwnd, IDC_PROP_COLOR_FORMAT);
  if (sel >= 0) colorFormat_ = sel;
  sel = Selection(hwnd, IDC_PROP_SCALE_MODE);
  if (sel >= 0) scaleMode_ = sel;
  sel = Selection(hwnd, IDC_PROP_SIZE);
  // Until the user picks a size, width_ and height_ stay as loaded, so 800 x 600 survives even
  // though the list shows 640 x 360.
  if (sizePicked_ && sel >= 0 && sel < CountOf(kSizes)) {
    sizeIndex_ = sel;
    width_ = kSizes[sel].width;
    height_ = kSizes[sel].height;
  }
  sel = Selection(hwnd, IDC_PROP_FRAME_RATE);
  if (ratePicked_ && sel == 0) {
    fixedRate_ = 0;  // the interval stays as it was
  } else if (ratePicked_ && sel > 0 && sel < CountOf(kRates)) {
    fixedRate_ = 1;
    frameInterval_ = kRates[sel].frameInterval;
  }
}

HRESULT CKestraSourceProp::OnApplyChanges() {
  // The controls are read first, so Apply sends what the dialog shows.
  if (m_hwnd) ReadControls(m_hwnd);
  if (!source_) return E_POINTER;
  // Each setting is sent on its own, and SetDirty(FALSE) follows whatever these calls return.
  source_->SetSetting(KestraSettingWidth, width_);
  source_->SetSetting(KestraSettingHeight, height_);
  source_->SetSetting(KestraSettingColorFormat, colorFormat_);
  source_->SetSetting(KestraSettingFrameInterval, frameInterval_);
  source_->SetSetting(KestraSettingScaleMode, scaleMode_);
  source_->SetSetting(KestraSettingFixedRate, fixedRate_);
  SetDirty(FALSE);
  return S_OK;
}

void CKestraSourceProp::MarkChanged() {
  // Changes seen before OnActivate do not mark the page dirty.
  if (activated_) SetDirty(TRUE);
}

INT_PTR CKestraSourceProp::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  switch (uMsg) {
    case WM_INITDIALOG:
      FillLists(hwnd);
      ShowValues(hwnd);
      // Format, size and rate change only while no application streams.
      if (source_ && source_->IsInUse() == S_OK) {
        for (int id : {IDC_PROP_COLOR_FORMAT, IDC_PROP_SIZE, IDC_PROP_FRAME_RATE})
          EnableWindow(GetDlgItem(hwnd, id), FALSE);
      }
      return TRUE;
    case WM_COMMAND: {
      // Every command, the reset and capture buttons included, marks an active page dirty before
      // it is handled.
      MarkChanged();
      const WORD id = LOWORD(wParam), code = HIWORD(wParam);
      if (id == IDC_PROP_RESET && code == BN_CLICKED) {
        // A default-constructed settings object supplies the values, and sizeIndex_ is derived
        // from them because no index is stored.
        const KestraSourceSettings defaults;
        launchClient_ = defaults.launchClient;
        fixedRate_ = defaults.fixedRate;
        scaleMode_ = defaults.scaleMode;
        width_ = defaults.width;
        height_ = defaults.height;
        frameInterval_ = defaults.frameInterval;
        sizeIndex_ = SizeIndexFor(width_, height_);
        colorFormat_ = defaults.colorFormat;
        ShowValues(hwnd);
        // ShowValues runs first, so the ReadControls call inside OnApplyChanges reads back the
        // default selections rather than the old ones.
        OnApplyChanges();
      } else if (id == IDC_PROP_SCREEN_CAPTURE && code == BN_CLICKED) {
        if (source_) {
          // The box's state after the click decides whether capture starts or stops.
          if (IsDlgButtonChecked(hwnd, IDC_PROP_SCREEN_CAPTURE) == BST_CHECKED)
            source_->StartScreenCapture();
          else
            source_->StopScreenCapture();
        }
      } else if (id == IDC_PROP_SCALE_MODE && code == CBN_SELCHANGE) {
        // The scale mode is applied as soon as it changes, while format, size and rate wait for
        // Apply.
        OnApplyChanges();
      } else if (id == IDC_PROP_SIZE && code == CBN_SELCHANGE) {
        // Only the flag is set here; ReadControls takes the size from the list at the next Apply
        // or deactivation.
        sizePicked_ = true;
      } else if (id == IDC_PROP_FRAME_RATE && code == CBN_SELCHANGE) {
        ratePicked_ = true;
      }
      break;
    }
    case WM_HSCROLL:
      MarkChanged();
      // Any horizontal scroll sends all values to the filter at once.
      OnApplyChanges();
      break;
    default:
      break;
  }
  // The base class still receives every message, whether it was handled above or not.
  return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
}
