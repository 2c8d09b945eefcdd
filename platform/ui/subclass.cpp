/*
 * Builds windows on a system control class and sends child notifications back to their senders.
 * CreateSuperclass registers a copy of the base class under a new name with StartProc as its
 * procedure. On WM_NCCREATE, StartProc attaches the C++ object through a window property and
 * switches the window to Proc. Proc runs PreProcess, then the message map, then the base class's
 * own procedure for whatever the map leaves. ReflectNotification finds the sender with
 * NotifyingChild and sends it the message plus OCM_BASE.
 */
#include "platform/ui/subclass.h"

namespace ui {

namespace {

// The child control a notification came from, or null.
HWND NotifyingChild(HWND parent, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COMMAND:
      return reinterpret_cast<HWND>(lp);  // null for menus and accelerators
    case WM_NOTIFY:
      return lp ? reinterpret_cast<NMHDR*>(lp)->hwndFrom : nullptr;
    case WM_PARENTNOTIFY:
      switch (LOWORD(wp)) {
        case WM_CREATE:
        case WM_DESTROY:
          return reinterpret_cast<HWND>(lp);
        default:
          // For the other events the child is looked up by HIWORD(wParam) as a control id.
          return GetDlgItem(parent, HIWORD(wp));
      }
    case WM_DRAWITEM:
      // A zero wParam marks a menu item, which has no control to reflect to.
      return wp && lp ? reinterpret_cast<DRAWITEMSTRUCT*>(lp)->hwndItem : nullptr;
    case WM_MEASUREITEM:
      return wp && lp ? GetDlgItem(parent, reinterpret_cast<MEASUREITEMSTRUCT*>(lp)->CtlID) : nullptr;
    case WM_COMPAREITEM:
      return wp && lp ? reinterpret_cast<COMPAREITEMSTRUCT*>(lp)->hwndItem : nullptr;
    case WM_DELETEITEM:
      return wp && lp ? reinterpret_cast<DELETEITEMSTRUCT*>(lp)->hwndItem : nullptr;
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
    case WM_HSCROLL:
    case WM_VSCROLL:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
      return reinterpret_cast<HWND>(lp);
    default:
      return nullptr;
  }
}

}  // namespace

BOOL ReflectNotification(HWND parent, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  HWND child = NotifyingChild(parent, msg, wp, lp);
  // A child equal to the parent is skipped so the parent does not send to itself; a handle that is
  // no longer a window is skipped too.
  if (!child || child == parent || !::IsWindow(child)) return FALSE;
  result = SendMessageW(child, OCM_BASE + msg, wp, lp);
  return TRUE;
}

LRESULT CSuperclassBase::CallBaseProc(UINT msg, WPARAM wp, LPARAM lp) {
  return baseProc_ ? CallWindowProcW(baseProc_, m_hWnd, msg, wp, lp) : DefWindowProcW(m_hWnd, msg, wp, lp);
}

HWND CSuperclassBase::CreateSuperclass(const wchar_t* className, const wchar_t* baseClassName, HWND parent,
                                       const RECT* rect, const wchar_t* text, DWORD style, DWORD exStyle,
                                       UINT_PTR id) {
  HINSTANCE inst = _Module.GetModuleInstance() ? _Module.GetModuleInstance() : GetModuleHandleW(nullptr);
  WNDCLASSEXW base = {};
  base.cbSize = sizeof(base);
  // System control classes are looked up with a null instance; the base procedure is recorded
  // again on each creation.
  if (!GetClassInfoExW(nullptr, baseClassName, &base)) return nullptr;
  baseProc_ = base.lpfnWndProc;
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  // Registered on first use only; later creations reuse the class, whatever base they name.
  if (!GetClassInfoExW(inst, className, &wc)) {
    wc = base;
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = StartProc;
    wc.hInstance = inst;
    wc.lpszClassName = className;
    // Without CS_GLOBALCLASS the copy is local to the application.
    wc.style &= ~CS_GLOBALCLASS;
    if (!RegisterClassExW(&wc)) return nullptr;
  }
  int x = 0, y = 0, w = 0, h = 0;
  if (rect) {
    x = rect->left;
    y = rect->top;
    w = rect->right - rect->left;
    h = rect->bottom - rect->top;
  }
  return CreateWindowExW(exStyle, className, text, style, x, y, w, h, parent, reinterpret_cast<HMENU>(id), inst,
                         this);
}

LRESULT CALLBACK CSuperclassBase::StartProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    auto* self = static_cast<CSuperclassBase*>(static_cast<CWindowBase*>(cs->lpCreateParams));
    self->m_hWnd = hwnd;
    SetPropW(hwnd, L"TavroSuperclass", self);
    SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Proc));
    return Proc(hwnd, msg, wp, lp);
  }
  // Messages before WM_NCCREATE have no object attached yet and get default handling.
  return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CALLBACK CSuperclassBase::Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = static_cast<CSuperclassBase*>(GetPropW(hwnd, L"TavroSuperclass"));
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  self->PreProcess(msg, wp, lp);
  LRESULT result = 0;
  if (!self->ProcessWindowMessage(hwnd, msg, wp, lp, result)) result = self->CallBaseProc(msg, wp, lp);
  // Cleanup follows the base procedure, so the control still sees WM_NCDESTROY; nothing touches
  // self after OnFinalMessage.
  if (msg == WM_NCDESTROY) {
    RemovePropW(hwnd, L"TavroSuperclass");
    self->m_hWnd = nullptr;
    self->OnFinalMessage(hwnd);
  }
  return result;
}

}  // namespace ui
