/*
 * Keeps the preview's video rectangle fitted inside the pane and maps mouse and key input on the
 * pane to camera focus, zoom, full screen and window fitting. The video rectangle lives in the
 * shared CameraRender: OnCreate writes it directly, OnSize hands it over through SetVideoRect, and
 * the click handlers read it back to test and scale the cursor position. g_previewPane is set on
 * create.
 */
#include "client/app/view/preview_pane.h"

#include <algorithm>

#include "client/app/view/fit_video_rect.h"
#include "client/app/view/view_host.h"
#include "client/link/kestra_client.h"
#include "client/media/camera_render.h"

CTavroRender* g_previewPane = nullptr;

CTavroRender::CTavroRender(ViewHost& host, CameraRender& preview) : host_(host), preview_(preview) {}

CTavroRender::~CTavroRender() {
  if (brush_) DeleteObject(brush_);
  // Cleared only while it still names this pane, so a pane created later keeps its registration.
  if (g_previewPane == this) g_previewPane = nullptr;
}

LRESULT CTavroRender::OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
  GetClientRect(m_hWnd, &client_);
  // At create time the rectangle is written straight into preview_ without SetVideoRect.
  // FitVideoRect then shrinks it to the picture's aspect ratio.
  preview_.videoRect = client_;
  FitVideoRect(preview_.videoWidth, preview_.videoHeight, preview_.videoRect);
  g_previewPane = this;
  brush_ = CreateSolidBrush(RGB(0, 0, 0));
  return 0;
}

void CTavroRender::DoPaint(HDC dc) {
  FillRect(dc, &client_, brush_ ? brush_ : static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
}

LRESULT CTavroRender::OnSize(UINT, WPARAM, LPARAM lp, BOOL&) {
  const int cx = LOWORD(lp), cy = HIWORD(lp);
  if (cx < 1 || cy < 1) return 0;  // the last video rectangle stays
  client_ = {0, 0, cx, cy};
  RECT video = client_;
  FitVideoRect(preview_.videoWidth, preview_.videoHeight, video);
  preview_.SetVideoRect(&video);
  return 0;
}

POINT CTavroRender::CursorInPane() const {
  POINT pt = {};
  GetCursorPos(&pt);
  ScreenToClient(m_hWnd, &pt);
  return pt;
}

bool CTavroRender::OnPicture(POINT pt) const {
  const RECT& r = preview_.videoRect;
  // Edges included; an empty rectangle holds no point (and gives no
  // division by zero below).
  return r.right > r.left && r.bottom > r.top && pt.x >= r.left && pt.x <= r.right && pt.y >= r.top &&
         pt.y <= r.bottom;
}

LRESULT CTavroRender::OnLButtonDown(UINT, WPARAM, LPARAM, BOOL&) {
  // Uses the cursor position at the time of handling, converted to pane coordinates, not the
  // message's own coordinates.
  const POINT pt = CursorInPane();
  if (!OnPicture(pt)) return 0;  // a black bar
  const RECT& r = preview_.videoRect;
  // Focus is sent as fractions of the picture. A click at x=200 on a picture spanning 100..500
  // gives 100/400 = 0.25. The min keeps the included right and bottom edges at most 1.
  const float fx = std::min(static_cast<float>(pt.x - r.left) / static_cast<float>(r.right - r.left), 1.0f);
  const float fy = std::min(static_cast<float>(pt.y - r.top) / static_cast<float>(r.bottom - r.top), 1.0f);
  if (IKestraClient* client = host_.Client()) client->SetFocusPoint(fx, fy);
  return 0;
}

LRESULT CTavroRender::OnLButtonDblClk(UINT, WPARAM, LPARAM, BOOL&) {
  const POINT pt = CursorInPane();
  // Full screen is left on any double click, on the picture or a bar. Only in a window does the
  // position decide.
  if (preview_.IsFullScreen()) {
    preview_.SetFullScreen(false);
  } else if (OnPicture(pt)) {
    preview_.SetFullScreen(true);
  } else {
    HWND frame = GetAncestor(m_hWnd, GA_ROOT);
    // The style of the root window, not of the pane, tells whether the main window is maximised.
    if (!(GetWindowLongW(frame, GWL_STYLE) & WS_MAXIMIZE)) host_.FitToVideo();
  }
  return 0;
}

LRESULT CTavroRender::OnMouseWheel(UINT, WPARAM wp, LPARAM, BOOL&) {
  // The delta is the signed high word of wParam. Its size is ignored, so each message is one step,
  // and zero does nothing.
  const short delta = static_cast<short>(HIWORD(wp));
  IKestraClient* client = host_.Client();
  if (!client) return 0;
  if (delta > 0) {
    client->ZoomIn();
  } else if (delta < 0) {
    client->ZoomOut();
  }
  return 0;
}

LRESULT CTavroRender::OnKeyDown(UINT, WPARAM wp, LPARAM, BOOL&) {
  if (wp == VK_ESCAPE && preview_.IsFullScreen()) preview_.SetFullScreen(false);
  return 0;
}
