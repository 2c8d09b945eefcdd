// The client's main window. For now a plain frame: its title, its minimum
// size, and the end of the message loop when it is destroyed.
#pragma once

#include <string>

#include "platform/ui/ui.h"

#define IDS_APP_TITLE 101

// Smallest outer size of the main window (its initial size too); set by
// start-up before the window is made.
extern SIZE g_frameMinTrackSize;

class CMainFrame : public ui::CWindowImpl<CMainFrame> {
public:
  static const wchar_t* GetWndClassName() { return L"TavroMainFrame"; }

  // Title from string resource 101.
  static std::wstring LoadTitle();

  BEGIN_MSG_MAP(CMainFrame)
    MESSAGE_HANDLER(WM_GETMINMAXINFO, OnGetMinMaxInfo)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
  END_MSG_MAP()

  LRESULT OnGetMinMaxInfo(UINT, WPARAM, LPARAM lParam, BOOL& handled);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled);
};
