/*
 * Runs modal dialogs whose messages go to a C++ object. DoModalFrom passes the object through
 * DialogBoxParamW, and DialogProc stores it in DWLP_USER on WM_INITDIALOG. Every later message
 * goes to the object's message map, and the map's result is returned in the form the dialog
 * manager expects. Unhandled OK and Cancel close the dialog, and WM_NCDESTROY detaches the object.
 */
#include "platform/ui/dialog.h"

namespace ui {

namespace {

// Messages whose answer is the dialog procedure's own return value rather
// than DWLP_MSGRESULT.
bool AnswersDirectly(UINT msg) {
  switch (msg) {
    case WM_INITDIALOG:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_COMPAREITEM:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
    case WM_QUERYDRAGICON:
      return true;
    default:
      return false;
  }
}

}  // namespace

INT_PTR CDialogBase::DoModalFrom(HINSTANCE instance, int templateId, HWND owner) {
  if (!instance) instance = _Module.GetResourceInstance() ? _Module.GetResourceInstance() : GetModuleHandleW(nullptr);
  return DialogBoxParamW(instance, MAKEINTRESOURCEW(templateId), owner, DialogProc, reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK CDialogBase::DialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<CDialogBase*>(GetWindowLongPtrW(hwnd, DWLP_USER));
  if (msg == WM_INITDIALOG) {
    self = reinterpret_cast<CDialogBase*>(lp);
    SetWindowLongPtrW(hwnd, DWLP_USER, lp);
    self->m_hWnd = hwnd;
  }
  // Self is null for messages that arrive before WM_INITDIALOG; those get FALSE, the default
  // dialog handling.
  if (!self) return FALSE;
  LRESULT result = 0;
  if (self->ProcessWindowMessage(hwnd, msg, wp, lp, result)) {
    if (AnswersDirectly(msg)) return static_cast<INT_PTR>(result);
    SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, result);
    return TRUE;
  }
  // Reached only when the map left the message unhandled, so a map entry for IDOK or IDCANCEL
  // takes precedence over this.
  if (msg == WM_COMMAND && HIWORD(wp) == BN_CLICKED && (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL)) {
    ::EndDialog(hwnd, LOWORD(wp));
    return TRUE;
  }
  if (msg == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, DWLP_USER, 0);
    self->m_hWnd = nullptr;
    self->OnFinalMessage(hwnd);
  }
  return FALSE;
}

BOOL CDialogBase::CenterOverOwnerOf(HWND hwnd) {
  RECT rc;
  if (!GetWindowRect(hwnd, &rc)) return FALSE;
  HWND owner = GetWindow(hwnd, GW_OWNER);
  MONITORINFO mi = {};
  mi.cbSize = sizeof(mi);
  // The monitor is the visible owner's, else the dialog's own; its work area frames an ownerless
  // dialog and bounds the result in every case.
  GetMonitorInfoW(MonitorFromWindow(owner && IsWindowVisible(owner) ? owner : hwnd, MONITOR_DEFAULTTONEAREST), &mi);
  RECT area = mi.rcWork;
  if (owner && IsWindowVisible(owner) && !IsIconic(owner)) GetWindowRect(owner, &area);
  const int w = rc.right - rc.left, h = rc.bottom - rc.top;
  int x = area.left + ((area.right - area.left) - w) / 2;
  int y = area.top + ((area.bottom - area.top) - h) / 2;
  // Kept on the work area, its top-left corner first.
  if (x + w > mi.rcWork.right) x = mi.rcWork.right - w;
  if (y + h > mi.rcWork.bottom) y = mi.rcWork.bottom - h;
  // Example: a work area 0 to 1000 wide and a 1200-wide dialog; x first becomes -200 from the
  // right edge, then 0 here, so the left edge stays visible.
  if (x < mi.rcWork.left) x = mi.rcWork.left;
  if (y < mi.rcWork.top) y = mi.rcWork.top;
  return SetWindowPos(hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace ui
