/*
 * CMainFrame is the program's top-level window, built from FrameParts: a missing view, idle screen
 * or tray gets a do-nothing part, while the application may stay null, and then no phone, preview
 * or news is started. OnCreate starts the application and fails the window when that fails; a
 * WM_CLOSE with wParam 1 cleans up, and OnDestroy then ends the message loop with kExitNormal.
 * Tray, timer and phone messages go on to the parts, and the CameraRender singleton's preview
 * starts when the frame is shown, stops when hidden, pauses on minimize and restarts when the
 * video size changes.
 */
#include "client/app/frame/main_frame.h"

#include <cstdlib>
#include <ctime>

#include "client/app/frame/exit_code.h"
#include "client/app/frame/fit_to_video.h"
#include "client/app/strings/xml_strings.h"
#include "client/app/view/view_metrics.h"
#include "client/link/kestra_client.h"
#include "client/link/logger.h"
#include "client/media/camera_render.h"

SIZE g_frameMinTrackSize = {0, 0};
// Set in OnCreate and cleared only by the frame it points to, so another frame's destruction
// leaves it alone.
CMainFrame* g_mainFrame = nullptr;

namespace {

// The parts a frame has when it was given none.
FrameView g_noView;
FrameIdleScreen g_noIdleScreen;
FrameTray g_noTray;

// Phone commands: the code in the low byte, its argument in the next one.
constexpr int kPhoneRecord = 0x11;
constexpr int kPhoneSnapshot = 0x12;

CameraRender& Preview() { return CameraRender::GetInstance(); }

}  // namespace

CMainFrame::CMainFrame(FrameParts parts) : parts_(parts) {
  if (!parts_.view) parts_.view = &g_noView;
  if (!parts_.idle) parts_.idle = &g_noIdleScreen;
  if (!parts_.tray) parts_.tray = &g_noTray;
  RegisterAppMessages();
}

CMainFrame::~CMainFrame() {
  if (g_mainFrame == this) g_mainFrame = nullptr;
}

HWND CMainFrame::CreateFrame(const SIZE& size) {
  RECT rc = {0, 0, size.cx, size.cy};
  return Create(nullptr, &rc, LoadTitle().c_str(), kStyle, kExStyle);
}

std::wstring CMainFrame::LoadTitle() {
  const wchar_t* text = nullptr;
  // A buffer length of 0 makes LoadStringW hand back a pointer into the resource itself, not
  // terminated, with n its length; so the title is built from exactly n characters.
  int n = LoadStringW(GetModuleHandleW(nullptr), IDS_APP_TITLE, reinterpret_cast<LPWSTR>(&text), 0);
  if (n <= 0 || !text) return L"Vendrix Tavro";
  return std::wstring(text, static_cast<size_t>(n));
}

// Returning -1 makes the window's creation fail; created_ is still false then, so OnDestroy posts
// no quit.
LRESULT CMainFrame::OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
  g_mainFrame = this;
  SetMenu(m_hWnd, nullptr);
  if (HICON big = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_FRAME_BIG))) {
    SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
  }
  view_ = parts_.view->Create(m_hWnd);
  loop_ = ui::_Module.GetMessageLoop();
  if (loop_) {
    loop_->AddMessageFilter(this);
    loop_->AddIdleHandler(this);
  }
  FrameApplication* app = parts_.application;
  if (app) {
    if (!app->Startup()) {
      MessageBoxW(m_hWnd, L"Please reinstall Tavro!", L"Error", MB_OK | MB_ICONERROR);
      return -1;
    }
    if (IKestraClient* client = app->Client()) client->SetNotifyWindow(m_hWnd);
    // The index counts from 0 and the title from 1: index 1 of two instances shows "#2".
    if (app->InstanceCount() > 1) {
      const std::wstring title = L"Vendrix Tavro #" + std::to_wstring(app->InstanceIndex() + 1);
      SetWindowTextW(m_hWnd, title.c_str());
    }
  }
  parts_.idle->SetTimerOwner(m_hWnd);
  parts_.tray->Attach(m_hWnd, WM_TRAY_NOTIFY);
  // Set only once the application has started, so OnDestroy posts the quit only for a frame that
  // fully came up.
  created_ = true;
  if (app && DrawNewsCheck()) app->StartNewsThread();
  return 0;
}

bool CMainFrame::DrawNewsCheck() {
  if (parts_.drawNewsCheck) return parts_.drawNewsCheck();
  // Seeded from the clock on each call; rand() % 5 == 0 holds for about one start in five.
  srand(static_cast<unsigned>(time(nullptr)));
  return rand() % 5 == 0;
}

LRESULT CMainFrame::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  // loop_ is cleared so the filter and idle handler are removed once; handled stays FALSE so
  // default processing also sees WM_DESTROY.
  if (loop_) {
    loop_->RemoveMessageFilter(this);
    loop_->RemoveIdleHandler(this);
    loop_ = nullptr;
  }
  // A frame whose creation failed ends nothing: start-up ends on its own.
  if (created_) PostQuitMessage(kExitNormal);
  created_ = false;
  view_ = nullptr;
  handled = FALSE;
  return 0;
}

LRESULT CMainFrame::OnClose(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  // Only a WM_CLOSE sent with wParam 1 ends the program; every other value only hides the frame.
  if (wParam != 1) {
    // Closing keeps the program running in the tray.
    ShowWindow(SW_HIDE);
    return 0;
  }
  TAVRO_LOG("Closing...");
  if (parts_.application) parts_.application->Cleanup();
  handled = FALSE;  // default processing destroys the window
  return 0;
}

LRESULT CMainFrame::OnGetMinMaxInfo(UINT, WPARAM, LPARAM lParam, BOOL&) {
  auto* mmi = reinterpret_cast<MINMAXINFO*>(lParam);
  if (g_frameMinTrackSize.cx > 0) {
    mmi->ptMinTrackSize.x = g_frameMinTrackSize.cx;
    mmi->ptMinTrackSize.y = g_frameMinTrackSize.cy;
  }
  return 0;
}

LRESULT CMainFrame::OnTrayNotify(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
  return parts_.tray->OnTrayNotify(wParam, lParam);
}

LRESULT CMainFrame::OnCommand(UINT, WPARAM wParam, LPARAM, BOOL&) {
  parts_.tray->OnCommand(wParam);
  return 0;
}

LRESULT CMainFrame::OnShowWindow(UINT, WPARAM wParam, LPARAM, BOOL&) {
  if (wParam) {
    StartPreview();
  } else {
    Preview().Stop();
  }
  return 0;
}

LRESULT CMainFrame::OnTimer(UINT, WPARAM wParam, LPARAM, BOOL&) {
  if (wParam == FrameIdleScreen::kIdleTimerId) parts_.idle->Tick();
  return 0;
}

LRESULT CMainFrame::OnCameraState(UINT, WPARAM wParam, LPARAM, BOOL&) {
  int width = 0, height = 0;
  if (wParam == 1 && VideoSize(&width, &height)) parts_.idle->OnCameraStarted(width, height);
  return 0;
}

LRESULT CMainFrame::OnPreviewStart(UINT, WPARAM, LPARAM, BOOL&) {
  StartPreview();
  return 0;
}

LRESULT CMainFrame::OnPreviewRestart(UINT, WPARAM, LPARAM, BOOL&) {
  // The new start is posted rather than called, so StartPreview runs only after this handler has
  // returned.
  Preview().Stop();
  PostMessageW(m_hWnd, WM_PREVIEW_START, 0, 0);
  return 0;
}

LRESULT CMainFrame::OnProtocolError(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
  std::wstring text = GetLocalString(L"ProtocolError");
  std::wstring caption = GetLocalString(L"Confirm");
  if (MessageBoxW(m_hWnd, text.c_str(), caption.c_str(), MB_OKCANCEL | MB_ICONWARNING) == IDOK &&
      parts_.application) {
    parts_.application->OpenUpdatePage(static_cast<int>(wParam), static_cast<int>(lParam));
  }
  return 0;
}

LRESULT CMainFrame::OnPhoneCommand(UINT, WPARAM wParam, LPARAM, BOOL&) {
  // wParam 0x0111 is record with argument 1, so recording starts; 0x0011 has argument 0 and stops
  // it; other codes are ignored.
  const int code = static_cast<int>(wParam & 0xFF);
  const int argument = static_cast<int>((wParam >> 8) & 0xFF);
  if (code == kPhoneRecord) {
    if (argument == 1) {
      parts_.view->OnRecord();
    } else {
      parts_.view->OnStop();
    }
  } else if (code == kPhoneSnapshot) {
    parts_.view->OnSnapshot();
  }
  return 0;
}

LRESULT CMainFrame::OnSysCommand(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  // The low four bits of a system command are the system's own.
  if ((wParam & 0xFFF0) == SC_MINIMIZE) {
    Preview().Pause();
  } else {
    Preview().Resume();
  }
  handled = FALSE;  // the system carries the command out
  return 0;
}

LRESULT CMainFrame::OnSize(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  handled = FALSE;
  if (wParam == SIZE_MINIMIZED) return 0;
  RECT rc;
  GetClientRect(m_hWnd, &rc);
  if (view_) {
    SetWindowPos(view_, nullptr, 0, 0, rc.right, rc.bottom, SWP_NOZORDER | SWP_NOACTIVATE);
  } else {
    PlaceOwnVideo();
  }
  return 0;
}

LRESULT CMainFrame::OnSetFocus(UINT, WPARAM, LPARAM, BOOL& handled) {
  if (view_) {
    SetFocus(view_);
  } else {
    handled = FALSE;
  }
  return 0;
}

BOOL CMainFrame::PreTranslateMessage(MSG* msg) {
  // The graph's events go to the preview's window, whichever it is.
  if (WM_GRAPH_EVENT != 0 && msg->message == WM_GRAPH_EVENT) {
    Preview().HandleGraphEvents();
    return TRUE;
  }
  return FALSE;
}

void CMainFrame::CheckPreviewSize() {
  if (!m_hWnd || !IsWindowVisible(m_hWnd) || !Preview().IsRunning()) return;
  int width = 0, height = 0;
  if (!VideoSize(&width, &height)) return;
  // abs() of the client's size is compared with the preview's videoWidth and videoHeight; any
  // difference restarts the preview through a posted WM_PREVIEW_RESTART.
  if (abs(width) != Preview().videoWidth || abs(height) != Preview().videoHeight) {
    PostMessageW(m_hWnd, WM_PREVIEW_RESTART, 0, 0);
  }
}

void CMainFrame::FitToVideo() {
  if (!m_hWnd) return;
  MONITORINFO monitor = {};
  monitor.cbSize = sizeof(monitor);
  if (!GetMonitorInfoW(MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTONEAREST), &monitor)) return;
  int width = 0, height = 0;
  if (!VideoSize(&width, &height)) return;
  auto outer = [](const RECT& client) {
    RECT rc = client;
    AdjustWindowRectEx(&rc, kStyle, FALSE, kExStyle);
    return rc;
  };
  RECT placed;
  // A 320 by 480 picture is widened to 640 by 960 before fitting, then shrunk to three quarters
  // per step until the frame fits the work area.
  if (!FitFrameToVideo(monitor.rcWork, width, height, GetToolBarHeight(), outer, &placed)) return;
  SetWindowPos(m_hWnd, nullptr, placed.left, placed.top, placed.right - placed.left, placed.bottom - placed.top,
               SWP_NOZORDER);
}

void CMainFrame::StartPreview() {
  // A plain frame (no application) shows nothing.
  if (!parts_.application) return;
  const int index = parts_.application ? parts_.application->InstanceIndex() : 0;
  if (!Preview().Startup(index)) return;
  // The frame is fitted first, so the video rectangle below comes from its new client area before
  // Play.
  FitToVideo();
  if (!view_) PlaceOwnVideo();
  Preview().Play(PreviewWindow(), WM_GRAPH_EVENT);
}

HWND CMainFrame::PreviewWindow() const {
  HWND pane = parts_.view->PreviewPane();
  return pane ? pane : m_hWnd;
}

void CMainFrame::PlaceOwnVideo() {
  if (parts_.view->PreviewPane()) return;
  RECT rc;
  GetClientRect(m_hWnd, &rc);
  // The toolbar band is cut from the bottom only when the client is taller: 600 high with a 40
  // band gives 560, 30 high stays 30.
  rc.bottom = rc.bottom > GetToolBarHeight() ? rc.bottom - GetToolBarHeight() : rc.bottom;
  if (Preview().IsRunning()) {
    Preview().SetVideoRect(&rc);
  } else {
    Preview().videoRect = rc;
  }
}

bool CMainFrame::VideoSize(int* width, int* height) {
  IKestraClient* client = parts_.application ? parts_.application->Client() : nullptr;
  if (!client) return false;
  // True whenever there is a client, whatever size it reports; a zero size is turned away by
  // FitFrameToVideo.
  client->GetVideoSize(width, height);
  return true;
}
