/*
 * Splits the main view's client area into the preview pane above and the toolbar band below, and
 * turns Ctrl key presses into zoom calls on the client or into the toolbar's snapshot, record and
 * stop operations. CalcLayout derives both rectangles from client_, so client_ must be set first.
 * OnCreate creates the two children at those rectangles, and OnSize moves them on every resize.
 */
#include "client/app/view/main_view.h"

#include "client/app/view/view_host.h"
#include "client/app/view/view_metrics.h"
#include "client/link/kestra_client.h"

CMainView::CMainView(ViewHost& host, CameraRender& preview) : host_(host), toolbar_(host), pane_(host, preview) {}

CMainView::~CMainView() {
  if (m_hWnd && ::IsWindow(m_hWnd)) ::DestroyWindow(m_hWnd);
}

// The band takes GetToolBarHeight pixels off the bottom. With a 600-pixel-high client and a
// 50-pixel band, the pane spans 0..550 and the toolbar 550..600.
void CMainView::CalcLayout() {
  const int band = GetToolBarHeight();
  paneRect_ = client_;
  paneRect_.bottom -= band;
  toolbarRect_ = client_;
  toolbarRect_.top = client_.bottom - band;
}

LRESULT CMainView::OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
  GetClientRect(m_hWnd, &client_);
  CalcLayout();
  toolbar_.Create(m_hWnd, &toolbarRect_, nullptr, WS_CHILD | WS_VISIBLE);
  pane_.Create(m_hWnd, &paneRect_, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
  return 0;
}

LRESULT CMainView::OnSize(UINT, WPARAM, LPARAM lp, BOOL&) {
  const int cx = LOWORD(lp), cy = HIWORD(lp);
  client_ = {0, 0, cx, cy};
  CalcLayout();
  // The rectangles are still stored for a zero size, such as when minimised, but the children are
  // not moved to it.
  if (cx <= 0 || cy <= 0) return 0;
  constexpr UINT flags = SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER;
  // Both children move in one deferred batch sized for the two, so they change place together.
  HDWP batch = BeginDeferWindowPos(2);
  if (batch)
    batch = DeferWindowPos(batch, toolbar_, nullptr, toolbarRect_.left, toolbarRect_.top,
                           toolbarRect_.right - toolbarRect_.left, toolbarRect_.bottom - toolbarRect_.top, flags);
  if (batch)
    batch = DeferWindowPos(batch, pane_, nullptr, paneRect_.left, paneRect_.top, paneRect_.right - paneRect_.left,
                           paneRect_.bottom - paneRect_.top, flags);
  if (batch) EndDeferWindowPos(batch);  // a failed step has dropped the batch
  return 0;
}

LRESULT CMainView::OnKeyDown(UINT, WPARAM wp, LPARAM, BOOL&) {
  // The high bit of GetKeyState is set while Ctrl is down; every other key press is ignored here.
  if (!(GetKeyState(VK_CONTROL) & 0x8000)) return 0;
  IKestraClient* client = host_.Client();
  switch (wp) {
    case VK_OEM_PLUS:
    case VK_ADD:
      if (client) client->ZoomIn();
      break;
    case VK_OEM_MINUS:
    case VK_SUBTRACT:
      if (client) client->ZoomOut();
      break;
    case 'T':
      toolbar_.OnSnapshot();
      break;
    case 'R':
      // Ctrl+R asks the host whether it is recording instead of looking at which button is shown.
      if (host_.IsRecording()) {
        toolbar_.OnStop();
      } else {
        toolbar_.OnRecord();
      }
      break;
    default:
      break;
  }
  return 0;
}
