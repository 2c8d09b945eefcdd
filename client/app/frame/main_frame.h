// The client's one top-level window. Every message that other threads and
// processes send to the client comes here: the camera-state message, the
// application's registered messages, the tray icon's callback, the preview
// graph's events and the menu commands. The frame
//   - starts the application when it is created (a failure asks the user to
//     reinstall and makes creation fail) and gives the phone link its window;
//   - runs the preview of the virtual camera while it is shown: showing
//     starts it, hiding stops it, minimising pauses it, any other system
//     command resumes it, a phone with another picture size restarts it;
//   - sizes itself to the phone's picture (FitToVideo);
//   - hides itself to the tray when closed, and only WM_CLOSE with wParam 1
//     (the tray's confirmed exit) cleans the application up and destroys it,
//     which ends the message loop with kExitNormal;
//   - turns the phone's commands into the toolbar's record, stop and
//     snapshot actions;
//   - attaches the tray icon at its creation and hands it its callback
//     message and every WM_COMMAND; on one start in five it starts the
//     latest-news check.
// UI thread only. What it needs from the application, the view, the idle
// screen and the tray reaches it through frame_host.h.
#pragma once

#include <string>

#include "client/app/dispatch/app_messages.h"
#include "client/app/frame/frame_host.h"
#include "platform/ui/ui.h"

#define IDS_APP_TITLE 101
#define IDI_FRAME_BIG 209

// Smallest outer size of the main window (its initial size too); set by
// start-up before the window is made.
extern SIZE g_frameMinTrackSize;

class CMainFrame;
// The one frame, from its WM_CREATE on; null when there is none.
extern CMainFrame* g_mainFrame;

class CMainFrame : public ui::CWindowImpl<CMainFrame>, public ui::CMessageFilter, public ui::CIdleHandler {
public:
  static constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
  static constexpr DWORD kExStyle = WS_EX_APPWINDOW | WS_EX_WINDOWEDGE;
  static const wchar_t* GetWndClassName() { return L"TavroMainFrame"; }

  // Without an application the frame is a plain window (start-up's tests).
  // Registers the application's window messages.
  explicit CMainFrame(FrameParts parts = {});
  ~CMainFrame() override;
  CMainFrame(const CMainFrame&) = delete;
  CMainFrame& operator=(const CMainFrame&) = delete;

  // Creates the window with the outer size `size`; null when it failed.
  HWND CreateFrame(const SIZE& size);

  // Title from string resource 101.
  static std::wstring LoadTitle();

  // Right after a phone connected: restarts a running preview whose picture
  // size is not the phone's.
  void CheckPreviewSize();
  // Sizes and places the frame for the phone's picture on its monitor.
  void FitToVideo();

  BOOL PreTranslateMessage(MSG* msg) override;
  BOOL OnIdle() override { return FALSE; }

  BEGIN_MSG_MAP(CMainFrame)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(WM_CLOSE, OnClose)
    MESSAGE_HANDLER(WM_GETMINMAXINFO, OnGetMinMaxInfo)
    MESSAGE_HANDLER(WM_TRAY_NOTIFY, OnTrayNotify)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    MESSAGE_HANDLER(WM_SHOWWINDOW, OnShowWindow)
    MESSAGE_HANDLER(WM_TIMER, OnTimer)
    MESSAGE_HANDLER(WM_CAMERA_STATE, OnCameraState)
    MESSAGE_HANDLER(WM_PREVIEW_RESTART, OnPreviewRestart)
    MESSAGE_HANDLER(WM_PREVIEW_START, OnPreviewStart)
    MESSAGE_HANDLER(WM_PROTOCOL_ERROR, OnProtocolError)
    MESSAGE_HANDLER(WM_PHONE_COMMAND, OnPhoneCommand)
    MESSAGE_HANDLER(WM_SYSCOMMAND, OnSysCommand)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    MESSAGE_HANDLER(WM_SETFOCUS, OnSetFocus)
  END_MSG_MAP()

  HWND View() const { return view_; }

private:
  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnClose(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnGetMinMaxInfo(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnTrayNotify(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnCommand(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnShowWindow(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnTimer(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnCameraState(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnPreviewRestart(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnPreviewStart(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnProtocolError(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnPhoneCommand(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnSysCommand(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnSetFocus(UINT, WPARAM, LPARAM, BOOL& handled);

  void StartPreview();
  // Whether this start checks the latest news (one in five).
  bool DrawNewsCheck();
  // The preview's window: the view's pane, else the frame itself.
  HWND PreviewWindow() const;
  // Where the preview shows when it plays in the frame itself.
  void PlaceOwnVideo();
  bool VideoSize(int* width, int* height);

  FrameParts parts_;
  HWND view_ = nullptr;
  ui::CMessageLoop* loop_ = nullptr;
  bool created_ = false;
};
