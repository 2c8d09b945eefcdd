// CMainView: the main window's client area. It stacks the preview pane
// (CTavroRender) over the toolbar band (CTavroToolBar, GetToolBarHeight
// pixels at the bottom) and turns Ctrl key combinations into commands:
//   Ctrl and + (main keyboard or keypad)   zoom in on the phone
//   Ctrl and - (main keyboard or keypad)   zoom out
//   Ctrl+T                                 snapshot
//   Ctrl+R                                 record, or stop while recording
// (the keys follow the hub's recording state, not the buttons).
#pragma once

#include <windows.h>

#include "client/app/view/preview_pane.h"
#include "client/app/view/toolbar.h"
#include "platform/ui/ui.h"

class CameraRender;
class ViewHost;

class CMainView : public ui::CWindowImpl<CMainView> {
public:
  static const wchar_t* GetWndClassName() { return L"TavroMainView"; }
  static constexpr DWORD kStyle = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;

  CMainView(ViewHost& host, CameraRender& preview);
  ~CMainView() override;
  CMainView(const CMainView&) = delete;
  CMainView& operator=(const CMainView&) = delete;

  CTavroToolBar& ToolBar() { return toolbar_; }
  CTavroRender& Pane() { return pane_; }
  const RECT& PaneRect() const { return paneRect_; }
  const RECT& ToolBarRect() const { return toolbarRect_; }

  BEGIN_MSG_MAP(CMainView)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_KEYDOWN, OnKeyDown)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
  END_MSG_MAP()

private:
  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnKeyDown(UINT, WPARAM wp, LPARAM, BOOL&);
  LRESULT OnSize(UINT, WPARAM, LPARAM lp, BOOL&);
  void CalcLayout();

  ViewHost& host_;
  RECT client_ = {};
  RECT paneRect_ = {};
  RECT toolbarRect_ = {};
  CTavroToolBar toolbar_;
  CTavroRender pane_;
};
