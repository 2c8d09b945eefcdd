// Windows built on a system control class, and notification reflection.
//
// CSuperclassWindowImpl<T>: a window class of our own made from a system
// control class (T::GetBaseClassName(), e.g. L"BUTTON"): the control's
// procedure stays its default processing, T's message map sees every message
// first.
//
//   class CMyButton : public ui::CSuperclassWindowImpl<CMyButton> {
//   public:
//     static const wchar_t* GetWndClassName() { return L"TavroMyButton"; }
//     static const wchar_t* GetBaseClassName() { return L"BUTTON"; }
//     BEGIN_MSG_MAP(CMyButton) ... END_MSG_MAP()
//   };
//
// Notification reflection: a parent passes the notifications of its child
// controls (WM_COMMAND from a control, WM_NOTIFY, WM_DRAWITEM,
// WM_MEASUREITEM, WM_COMPAREITEM, WM_DELETEITEM, WM_VKEYTOITEM,
// WM_CHARTOITEM, WM_HSCROLL, WM_VSCROLL, WM_CTLCOLOR*, WM_PARENTNOTIFY) back
// to the control that sent them, as the message number plus OCM_BASE
// (0x2000), so that a control handles its own drawing and clicks. In the
// parent's map: REFLECT_NOTIFICATIONS() as the last entry.
#pragma once

#include <windows.h>

#include "platform/ui/ui.h"

namespace ui {

constexpr UINT OCM_BASE = WM_USER + 0x1C00;  // 0x2000

// Sends a child's notification back to the child as msg + OCM_BASE. False
// (nothing sent) for other messages and when no child can be named.
BOOL ReflectNotification(HWND parent, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result);

class CSuperclassBase : public CWindowBase {
public:
  // The control's own processing of a message (its class procedure).
  LRESULT CallBaseProc(UINT msg, WPARAM wp, LPARAM lp);

protected:
  HWND CreateSuperclass(const wchar_t* className, const wchar_t* baseClassName, HWND parent, const RECT* rect,
                        const wchar_t* text, DWORD style, DWORD exStyle, UINT_PTR id);
  // Called for every message before the message map; may change it.
  virtual void PreProcess(UINT& /*msg*/, WPARAM& /*wp*/, LPARAM& /*lp*/) {}
  WNDPROC baseProc_ = nullptr;

private:
  static LRESULT CALLBACK StartProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
};

template <class T>
class CSuperclassWindowImpl : public CSuperclassBase {
public:
  HWND Create(HWND parent, const RECT* rect, const wchar_t* text, DWORD style, DWORD exStyle = 0,
              UINT_PTR id = 0) {
    return CreateSuperclass(T::GetWndClassName(), T::GetBaseClassName(), parent, rect, text, style, exStyle, id);
  }
};

}  // namespace ui

#define REFLECT_NOTIFICATIONS() \
  if (ui::ReflectNotification(hWnd, uMsg, wParam, lParam, lResult)) return TRUE;
