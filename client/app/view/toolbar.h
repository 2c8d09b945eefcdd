// CTavroToolBar: the band at the bottom of the main window. From left to
// right: the status icon (phone, Wi-Fi or USB glyph), the status text (the
// phone's name and state, or the elapsed recording time), the audio icon
// (microphone on or off, while connected) and the Snapshot, Record/Stop and
// Settings buttons, all drawn with glyphs of the icon font "FontAwesome".
//
// Record, stop and snapshot are the toolbar's own operations: its buttons,
// the view's Ctrl keys and the phone's commands (through the frame) all call
// them. Recording shows "H:MM:SS" every 500 ms and keeps Stop disabled until
// the first tick. UI thread only.
#pragma once

#include <windows.h>

#include <string>

#include "client/app/view/button_st.h"
#include "client/app/view/status_labels.h"
#include "platform/ui/paint.h"
#include "platform/ui/ui.h"

class ViewHost;

// Glyphs of the icon font.
namespace glyph {
constexpr wchar_t kCamera = 0xF030;
constexpr wchar_t kVideoCamera = 0xF03D;
constexpr wchar_t kStopCircle = 0xF28D;
constexpr wchar_t kBars = 0xF0C9;
constexpr wchar_t kMobilePhone = 0xF10B;
constexpr wchar_t kWifi = 0xF1EB;
constexpr wchar_t kUsb = 0xF287;
constexpr wchar_t kMicrophone = 0xF130;
constexpr wchar_t kMicrophoneSlash = 0xF131;
}  // namespace glyph

class CTavroToolBar : public ui::CWindowImpl<CTavroToolBar>, public ui::CDoubleBufferImpl<CTavroToolBar> {
public:
  static const wchar_t* GetWndClassName() { return L"TavroToolBar"; }

  enum ControlId : UINT { ID_RECORD = 1000, ID_STOP = 1001, ID_SNAPSHOT = 1002, ID_SETTINGS = 1003 };
  enum Child { kStatusIcon, kStatusText, kAudioIcon, kSettings, kStop, kRecord, kSnapshot, kChildCount };

  static constexpr COLORREF kGrey = RGB(200, 200, 200);
  static constexpr COLORREF kBlue = RGB(49, 169, 234);
  static constexpr COLORREF kButtonText = RGB(112, 112, 112);
  static constexpr COLORREF kButtonHover = RGB(101, 191, 239);
  static constexpr COLORREF kStopRed = RGB(240, 0, 0);

  explicit CTavroToolBar(ViewHost& host);
  ~CTavroToolBar() override;
  CTavroToolBar(const CTavroToolBar&) = delete;
  CTavroToolBar& operator=(const CTavroToolBar&) = delete;

  void OnRecord();
  void OnStop();
  void OnSnapshot();
  void OnSettings();
  // A phone's name after it connected (with the USB flag), or null when none is.
  void SetConnected(const wchar_t* phoneName, bool usb);
  // Tooltips, the status text's face and, unless recording, the status text
  // in the current language.
  void ReloadTexts();

  // The rectangles of the children for a band of `width` x `height` at `dpi`
  // (LOGPIXELSX), indexed by Child.
  static void CalcLayout(int width, int height, int dpi, RECT (&out)[kChildCount]);

  // For tests and the frame.
  CButtonST& Button(UINT id);
  CTavroText& StatusText() { return text_; }
  CIconStatic& StatusIcon() { return statusIcon_; }
  CIconStatic& AudioIcon() { return audioIcon_; }
  bool IsConnected() const { return connected_; }
  bool IsRecordTimerRunning() const { return recordTimer_ != 0; }

  void DoPaint(HDC dc);

  BEGIN_MSG_MAP(CTavroToolBar)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    MESSAGE_HANDLER(WM_TIMER, OnTimer)
    CHAIN_DOUBLE_BUFFER()
    REFLECT_NOTIFICATIONS()
  END_MSG_MAP()

private:
  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSize(UINT, WPARAM, LPARAM lp, BOOL&);
  LRESULT OnCommand(UINT, WPARAM wp, LPARAM lp, BOOL& handled);
  LRESULT OnTimer(UINT, WPARAM, LPARAM, BOOL&);

  void CreateChildren();
  void SetTips();
  void UpdateLayout();
  void ResetRecordUI();
  void SetConnectionText(const wchar_t* phoneName);
  void PlaySoundOf(int which);

  ViewHost& host_;
  HBRUSH brush_ = nullptr;
  HFONT glyphFont_ = nullptr;
  CIconStatic statusIcon_;
  CTavroText text_;
  CIconStatic audioIcon_;
  CButtonST snapshot_;
  CButtonST record_;
  CButtonST stop_;
  CButtonST settings_;
  RECT client_ = {};
  RECT rects_[kChildCount] = {};
  bool stopPending_ = false;
  bool connected_ = false;
  bool usb_ = false;
  UINT_PTR recordTimer_ = 0;
  DWORD recordStart_ = 0;
};

// The one toolbar (set by its constructor): the frame's phone commands and
// the view's keys reach it through this.
extern CTavroToolBar* g_toolBar;
