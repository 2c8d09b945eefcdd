// A top-level window whose client area is the main view, as the main
// frame's: the view's tests show it on the virtual display.
#pragma once

#include <windows.h>

#include "client/app/view/main_view.h"
#include "client/app/view/view_host.h"
#include "client/media/camera_render.h"
#include "platform/ui/ui.h"

namespace viewtest {

class HostFrame : public ui::CWindowImpl<HostFrame> {
public:
  static const wchar_t* GetWndClassName() { return L"TavroViewTestFrame"; }
  HostFrame(ViewHost& host, CameraRender& preview) : view(host, preview) {}
  ~HostFrame() override {
    if (m_hWnd) ::DestroyWindow(m_hWnd);
  }
  CMainView view;

  BEGIN_MSG_MAP(HostFrame)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
  END_MSG_MAP()

private:
  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
    RECT rc;
    GetClientRect(m_hWnd, &rc);
    view.Create(m_hWnd, &rc, nullptr, CMainView::kStyle);
    return 0;
  }
  LRESULT OnSize(UINT, WPARAM, LPARAM lp, BOOL&) {
    if (view.m_hWnd) MoveWindow(view, 0, 0, LOWORD(lp), HIWORD(lp), TRUE);
    return 0;
  }
};

}  // namespace viewtest
