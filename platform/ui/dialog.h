// Modal dialogs from dialog templates (our stand-in for ATL's CDialogImpl):
//
//   class CMyDlg : public ui::CDialogImpl<CMyDlg> {
//   public:
//     enum { IDD = 110 };
//     BEGIN_MSG_MAP(CMyDlg)
//       MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
//       COMMAND_ID_HANDLER(IDOK, OnCloseCmd)
//     END_MSG_MAP()
//     ...
//   };
//   CMyDlg dlg;
//   INT_PTR result = dlg.DoModal(owner);   // what EndDialog was given
//
// The message map sees every message the dialog gets; a handled message's
// result becomes the dialog's result for it (DWLP_MSGRESULT, or the return
// value for the messages that answer directly, WM_INITDIALOG and the
// WM_CTLCOLOR family among them). An unhandled WM_COMMAND from IDOK or
// IDCANCEL (the Enter and Escape keys, the close box) ends the dialog with
// that id, so a dialog without handlers can always be left.
#pragma once

#include <windows.h>

#include "platform/ui/ui.h"

namespace ui {

class CDialogBase : public CWindowBase {
public:
  // Runs the dialog from template `templateId` of `instance` (null: the
  // module's resources), owned by `owner`; returns what EndDialog was given,
  // or -1 when the dialog could not be made.
  INT_PTR DoModalFrom(HINSTANCE instance, int templateId, HWND owner);
  BOOL EndDialog(INT_PTR result) { return ::EndDialog(m_hWnd, result); }

  HWND GetDlgItem(int id) const { return ::GetDlgItem(m_hWnd, id); }
  BOOL SetDlgItemText(int id, const wchar_t* text) { return ::SetDlgItemTextW(m_hWnd, id, text); }
  BOOL SetWindowText(const wchar_t* text) { return ::SetWindowTextW(m_hWnd, text); }
  // Centres the dialog over its owner (over its monitor's work area when it
  // has no visible owner), kept on that work area.
  BOOL CenterOverOwner() { return CenterOverOwnerOf(m_hWnd); }
  static BOOL CenterOverOwnerOf(HWND hwnd);

private:
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
};

template <class T>
class CDialogImpl : public CDialogBase {
public:
  INT_PTR DoModal(HWND owner = ::GetActiveWindow()) { return DoModalFrom(nullptr, T::IDD, owner); }
};

}  // namespace ui

// WM_COMMAND from control `id`: func(WORD notifyCode, WORD id, HWND control, BOOL& handled).
#ifndef COMMAND_ID_HANDLER
#define COMMAND_ID_HANDLER(id, func)                                                                \
  if (uMsg == WM_COMMAND && LOWORD(wParam) == (id)) {                                               \
    bHandled = TRUE;                                                                                \
    lResult = func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam), bHandled);       \
    if (bHandled) return TRUE;                                                                      \
  }
#endif
