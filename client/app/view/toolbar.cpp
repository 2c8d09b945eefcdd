/*
 * Builds and lays out the toolbar band's labels and buttons and carries out record, stop and
 * snapshot through ViewHost. The rectangles come from the static CalcLayout, which runs on create,
 * on each non-empty resize and on each connection change. UpdateLayout moves all seven children in
 * one deferred batch. Recording state sits in recordTimer_, recordStart_ and stopPending_:
 * OnRecord sets them, each WM_TIMER tick writes the elapsed time into the status text, and
 * ResetRecordUI clears them and restores the connection text. SetConnected switches the icons, the
 * button enabling and the text between the connected and disconnected states.
 */
#include "client/app/view/toolbar.h"

#include <mmsystem.h>

#include "client/app/view/view_host.h"
#include "client/app/view/view_metrics.h"
#include "client/app/strings/xml_strings.h"
#include "client/link/kestra_client.h"

CTavroToolBar* g_toolBar = nullptr;

namespace {

constexpr UINT_PTR kRecordTimerId = 1;
constexpr UINT kRecordTickMs = 500;
constexpr DWORD kMoveFlags = SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER;

}  // namespace

// The global is set at construction, before any window exists. The destructor clears it only if it
// still names this toolbar.
CTavroToolBar::CTavroToolBar(ViewHost& host) : host_(host) { g_toolBar = this; }

CTavroToolBar::~CTavroToolBar() {
  if (brush_) DeleteObject(brush_);
  if (glyphFont_) DeleteObject(glyphFont_);
  if (g_toolBar == this) g_toolBar = nullptr;
}

// Any id other than snapshot, stop or settings returns the record button.
CButtonST& CTavroToolBar::Button(UINT id) {
  switch (id) {
    case ID_SNAPSHOT:
      return snapshot_;
    case ID_STOP:
      return stop_;
    case ID_SETTINGS:
      return settings_;
    default:
      return record_;
  }
}

// Buttons are 40-pixel squares scaled by d/96, centred vertically and placed right to left. The
// gaps are 16 scaled pixels on bands at least 960 wide and 8 otherwise. At 96 dpi in a 1000 x 60
// band, b=40, g=16 and t=10: Settings spans 944..984, Record and Stop 888..928, and Snapshot
// 832..872.
void CTavroToolBar::CalcLayout(int W, int H, int d, RECT (&r)[kChildCount]) {
  const int b = MulDiv(40, d, 96);
  const int g = W >= 960 ? MulDiv(16, d, 96) : MulDiv(8, d, 96);
  const int t = (H - b) / 2;
  r[kSettings] = {W - g - b, t, W - g, t + b};
  r[kRecord] = {r[kSettings].left - g - b, t, r[kSettings].left - g, t + b};
  // Stop takes Record's place; OnRecord and ResetRecordUI swap the two by showing one and hiding
  // the other.
  r[kStop] = r[kRecord];
  r[kSnapshot] = {r[kRecord].left - g - b, t, r[kRecord].left - g, t + b};
  // The offsets of the icons and the text are not scaled.
  r[kAudioIcon] = {r[kSnapshot].left - 50, t + 4, r[kSnapshot].left - 20, t + b - 2};
  r[kStatusIcon] = {20, t + 2, 45, t + b - 2};
  // The status text runs from x=45 to 20 pixels left of the audio icon, so it narrows as the band
  // does.
  r[kStatusText] = {45, t + 2, r[kAudioIcon].left - 20, t + b - 2};
}

LRESULT CTavroToolBar::OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
  GetClientRect(m_hWnd, &client_);
  CalcLayout(client_.right, client_.bottom, DpiX(m_hWnd), rects_);
  // One glyph font serves all four buttons through WM_SETFONT and is deleted in the destructor.
  glyphFont_ = CreatePointFont(m_hWnd, L"FontAwesome", 18, FW_NORMAL, CLEARTYPE_NATURAL_QUALITY);
  brush_ = CreateSolidBrush(RGB(255, 255, 255));
  CreateChildren();
  return 0;
}

void CTavroToolBar::CreateChildren() {
  statusIcon_.Create(m_hWnd, &rects_[kStatusIcon], nullptr, WS_CHILD | WS_VISIBLE);
  text_.Create(m_hWnd, &rects_[kStatusText], nullptr, WS_CHILD | WS_VISIBLE);
  audioIcon_.Create(m_hWnd, &rects_[kAudioIcon], nullptr, WS_CHILD | WS_VISIBLE);
  // The text starts as "not connected" until SetConnected reports a phone.
  SetConnectionText(nullptr);

  struct Made {
    CButtonST& button;
    UINT id;
    Child place;
    wchar_t glyph;
  } const made[] = {
      {snapshot_, ID_SNAPSHOT, kSnapshot, glyph::kCamera},
      {record_, ID_RECORD, kRecord, glyph::kVideoCamera},
      {stop_, ID_STOP, kStop, glyph::kStopCircle},
      {settings_, ID_SETTINGS, kSettings, glyph::kBars},
  };
  for (const Made& m : made) {
    m.button.Create(m_hWnd, &rects_[m.place], nullptr, WS_CHILD | WS_VISIBLE, 0, m.id);
    SendMessageW(m.button, WM_SETFONT, reinterpret_cast<WPARAM>(glyphFont_), TRUE);
    m.button.EnableFlatFill(false);
    m.button.SetStateColor(CButtonST::kTextOut, kButtonText, true);
    m.button.SetStateColor(CButtonST::kTextHover, kButtonHover, true);
    m.button.SetStateColor(CButtonST::kTextPressed, kBlue, true);
    m.button.SetParentBackground(true);
    m.button.SetHoverCursor(reinterpret_cast<UINT_PTR>(IDC_HAND));
    // Each button's caption is its single glyph.
    const wchar_t text[2] = {m.glyph, 0};
    SetWindowTextW(m.button, text);
  }
  // After the shared colours of the loop, Stop's normal text colour is set to red.
  stop_.SetStateColor(CButtonST::kTextOut, kStopRed, true);
  SetTips();
}

void CTavroToolBar::SetTips() {
  // The tips of Snapshot and Record name the Ctrl keys that CMainView handles.
  snapshot_.SetTipText((GetLocalString(L"Snapshot") + L" (Ctrl+T)").c_str(), true);
  record_.SetTipText((GetLocalString(L"Record") + L" (Ctrl+R)").c_str(), true);
  stop_.SetTipText(GetLocalString(L"Stop").c_str(), true);
  settings_.SetTipText(GetLocalString(L"Settings").c_str(), true);
}

LRESULT CTavroToolBar::OnSize(UINT, WPARAM, LPARAM lp, BOOL&) {
  client_ = {0, 0, LOWORD(lp), HIWORD(lp)};
  // A zero-size band keeps the previous layout.
  if (client_.right > 0 && client_.bottom > 0) UpdateLayout();
  return 0;
}

void CTavroToolBar::UpdateLayout() {
  CalcLayout(client_.right, client_.bottom, DpiX(m_hWnd), rects_);
  RECT textRect = rects_[kStatusText];
  if (connected_) OffsetRect(&textRect, 10, 0);  // same width, 10 pixels to the right
  const std::pair<HWND, const RECT*> moves[] = {
      {statusIcon_, &rects_[kStatusIcon]}, {text_, &textRect},          {audioIcon_, &rects_[kAudioIcon]},
      {snapshot_, &rects_[kSnapshot]},     {record_, &rects_[kRecord]}, {stop_, &rects_[kStop]},
      {settings_, &rects_[kSettings]},
  };
  // Seven deferred moves, one for each entry of moves.
  HDWP batch = BeginDeferWindowPos(7);
  for (const auto& m : moves) {
    if (!batch) break;
    const RECT& r = *m.second;
    batch = DeferWindowPos(batch, m.first, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, kMoveFlags);
  }
  if (batch) EndDeferWindowPos(batch);  // a failed step has dropped the batch
  // After the move, each button is told again to take its background from the parent.
  for (CButtonST* b : {&snapshot_, &record_, &stop_, &settings_}) b->SetParentBackground(true);
}

LRESULT CTavroToolBar::OnCommand(UINT, WPARAM wp, LPARAM, BOOL& handled) {
  switch (LOWORD(wp)) {
    case ID_SNAPSHOT:
      OnSnapshot();
      break;
    case ID_RECORD:
      OnRecord();
      break;
    case ID_STOP:
      OnStop();
      break;
    case ID_SETTINGS:
      OnSettings();
      break;
    default:
      handled = FALSE;  // reflected to the control, if one sent it
  }
  return 0;
}

void CTavroToolBar::PlaySoundOf(int which) {
  const std::wstring path = host_.SoundPath(static_cast<ViewHost::Sound>(which));
  // An empty path plays nothing. SND_ASYNC returns at once, and SND_NODEFAULT plays no default
  // sound when the file cannot be played.
  if (!path.empty()) PlaySoundW(path.c_str(), nullptr, SND_ASYNC | SND_NODEFAULT | SND_FILENAME);
}

void CTavroToolBar::OnRecord() {
  // Nothing changes when the host does not start recording.
  if (!host_.StartRecord()) return;
  // Stop stays disabled until the first timer tick, 500 ms later, enables it.
  EnableWindow(stop_, FALSE);
  stopPending_ = true;
  recordStart_ = timeGetTime();
  recordTimer_ = SetTimer(m_hWnd, kRecordTimerId, kRecordTickMs, nullptr);
  ::ShowWindow(record_, SW_HIDE);
  ::ShowWindow(stop_, SW_SHOW);
  PlaySoundOf(static_cast<int>(ViewHost::Sound::RecordStart));
}

void CTavroToolBar::OnStop() {
  // The stop sound plays before the host stops recording, and the UI is reset afterwards in every
  // case.
  PlaySoundOf(static_cast<int>(ViewHost::Sound::RecordStop));
  host_.StopRecord();
  ResetRecordUI();
}

void CTavroToolBar::OnSnapshot() {
  PlaySoundOf(static_cast<int>(ViewHost::Sound::Snapshot));
  host_.Snapshot();
}

void CTavroToolBar::OnSettings() {
  POINT pt = {};
  GetCursorPos(&pt);
  host_.ShowSettingsMenu(pt);
}

LRESULT CTavroToolBar::OnTimer(UINT, WPARAM, LPARAM, BOOL&) {
  const DWORD ms = timeGetTime() - recordStart_;  // unsigned: wraps correctly
  text_.SetElapsed(static_cast<float>(ms) / 1000.0f);
  // Only the first tick after OnRecord enables Stop.
  if (stopPending_) {
    EnableWindow(stop_, TRUE);
    stopPending_ = false;
  }
  return 0;
}

void CTavroToolBar::ResetRecordUI() {
  // With no timer running, only the flags, the buttons and the text are reset.
  if (recordTimer_) KillTimer(m_hWnd, recordTimer_);
  recordTimer_ = 0;
  stopPending_ = false;
  ::ShowWindow(stop_, SW_HIDE);
  ::ShowWindow(record_, SW_SHOW);
  const std::wstring name = host_.PhoneName();
  // An empty phone name from the host shows the not-connected text.
  SetConnectionText(name.empty() ? nullptr : name.c_str());
}

void CTavroToolBar::SetConnectionText(const wchar_t* phoneName) {
  if (!phoneName) {
    text_.SetText(GetLocalString(L"CameraNotConnected").c_str());
    return;
  }
  std::wstring text = std::wstring(phoneName) + L" " + GetLocalString(L"CameraConnected");
  // usb_ is the flag given by the last SetConnected call with a phone.
  if (usb_) text += L" (USB)";
  text_.SetText(text.c_str());
}

void CTavroToolBar::SetConnected(const wchar_t* phoneName, bool usb) {
  if (phoneName) {
    connected_ = true;
    usb_ = usb;
    statusIcon_.SetIcon(usb ? glyph::kUsb : glyph::kWifi, 12, kBlue);
    IKestraClient* client = host_.Client();
    // Without a client the audio icon shows the microphone as off.
    const bool audio = client && client->HasAudio();
    audioIcon_.SetIcon(audio ? glyph::kMicrophone : glyph::kMicrophoneSlash, 14, kGrey);
    ::ShowWindow(audioIcon_, SW_SHOW);
    SetConnectionText(phoneName);
    EnableWindow(record_, TRUE);
    EnableWindow(stop_, TRUE);
  } else {
    connected_ = false;
    statusIcon_.SetIcon(glyph::kMobilePhone, 16, kGrey);
    ::ShowWindow(audioIcon_, SW_HIDE);
    EnableWindow(record_, FALSE);
    EnableWindow(stop_, FALSE);
    SetConnectionText(nullptr);
    // A disconnect also ends the recording UI, timer included, without calling StopRecord.
    ResetRecordUI();
  }
  // Redone because connected_ shifts the status text 10 pixels.
  UpdateLayout();
}

void CTavroToolBar::ReloadTexts() {
  SetTips();
  text_.ReloadFont();  // the new language may name another face
  // While recording, the text shows the elapsed time, which the next tick rewrites, so only the
  // tips and the font change.
  if (!recordTimer_) {
    const std::wstring name = host_.PhoneName();
    SetConnectionText(name.empty() ? nullptr : name.c_str());
  }
}

// Fills only the white background; the children paint themselves.
void CTavroToolBar::DoPaint(HDC dc) { FillRect(dc, &client_, brush_); }
