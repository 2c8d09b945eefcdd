/*
 * Provides the message loop and window plumbing shared by the UI layer. CMessageLoop keeps filters
 * and idle handlers by pointer. Run offers each message to the filters before translating and
 * dispatching it, and calls the idle handlers when the queue runs empty. CAppModule maps thread
 * ids to their loops under a mutex. CWindowBase registers a window class on first use, attaches
 * its object on WM_NCCREATE through GWLP_USERDATA, and routes each message to the message map with
 * DefWindowProcW as the fallback.
 */
#include "platform/ui/ui.h"

#include <algorithm>

namespace ui {

CAppModule _Module;

// Adding a pointer twice registers it twice; the remove functions drop every copy.
void CMessageLoop::AddMessageFilter(CMessageFilter* f) { filters_.push_back(f); }
void CMessageLoop::RemoveMessageFilter(CMessageFilter* f) {
  filters_.erase(std::remove(filters_.begin(), filters_.end(), f), filters_.end());
}
void CMessageLoop::AddIdleHandler(CIdleHandler* h) { idle_.push_back(h); }
void CMessageLoop::RemoveIdleHandler(CIdleHandler* h) {
  idle_.erase(std::remove(idle_.begin(), idle_.end(), h), idle_.end());
}

BOOL CMessageLoop::PreTranslate(MSG* msg) {
  // Newest filter first; a copy, since a filter may remove itself.
  std::vector<CMessageFilter*> filters(filters_.rbegin(), filters_.rend());
  for (CMessageFilter* f : filters) {
    if (f->PreTranslateMessage(msg)) return TRUE;
  }
  return FALSE;
}

int CMessageLoop::Run() {
  MSG msg = {};
  bool idle = true;
  for (;;) {
    // Idle handlers run once each time the queue empties after real work; idle stays false until a
    // message other than those excluded below arrives.
    while (idle && !PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
      // Copied so that a handler may add or remove handlers while the list is walked.
      std::vector<CIdleHandler*> handlers(idle_);
      for (CIdleHandler* h : handlers) h->OnIdle();
      idle = false;
    }
    BOOL r = GetMessageW(&msg, nullptr, 0, 0);
    // -1 is a GetMessageW error; the loop keeps going rather than ending.
    if (r == -1) continue;
    if (!r) break;
    if (!PreTranslate(&msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    // Mouse moves and timer ticks do not restart idle processing.
    if (msg.message != WM_MOUSEMOVE && msg.message != WM_NCMOUSEMOVE && msg.message != WM_TIMER &&
        msg.message != WM_PAINT)
      idle = true;
  }
  // After WM_QUIT, msg holds the exit code in wParam.
  return static_cast<int>(msg.wParam);
}

HRESULT CAppModule::Init(HINSTANCE instance) {
  instance_ = instance;
  return S_OK;
}

void CAppModule::Term() {
  std::lock_guard<std::mutex> g(lock_);
  loops_.clear();
}

bool CAppModule::AddMessageLoop(CMessageLoop* loop) {
  std::lock_guard<std::mutex> g(lock_);
  // emplace leaves an existing entry alone, so a thread that already has a loop gets false.
  return loops_.emplace(GetCurrentThreadId(), loop).second;
}

bool CAppModule::RemoveMessageLoop() {
  std::lock_guard<std::mutex> g(lock_);
  return loops_.erase(GetCurrentThreadId()) != 0;
}

CMessageLoop* CAppModule::GetMessageLoop(DWORD threadId) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = loops_.find(threadId);
  return it == loops_.end() ? nullptr : it->second;
}

BOOL CWindowBase::CenterWindowOf(HWND hwnd) {
  RECT rc;
  if (!GetWindowRect(hwnd, &rc)) return FALSE;
  MONITORINFO mi = {};
  mi.cbSize = sizeof(mi);
  GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &mi);
  const RECT& wa = mi.rcWork;
  int w = rc.right - rc.left, h = rc.bottom - rc.top;
  // Example: a 1920-wide work area at 0 and a 400-wide window give x = 760.
  int x = wa.left + ((wa.right - wa.left) - w) / 2;
  int y = wa.top + ((wa.bottom - wa.top) - h) / 2;
  return SetWindowPos(hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

HWND CWindowBase::CreateImpl(const wchar_t* className, HWND parent, const RECT* rect, const wchar_t* title,
                             DWORD style, DWORD exStyle, HMENU menu, HICON icon) {
  HINSTANCE inst = _Module.GetModuleInstance() ? _Module.GetModuleInstance() : GetModuleHandleW(nullptr);
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  // The first creation registers the class; later ones with the same name keep its icon and
  // settings.
  if (!GetClassInfoExW(inst, className, &wc)) {
    wc = {};
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
    wc.lpfnWndProc = StartWindowProc;
    wc.hInstance = inst;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = className;
    wc.hIcon = icon;
    wc.hIconSm = icon;
    if (!RegisterClassExW(&wc)) return nullptr;
  }
  int x = CW_USEDEFAULT, y = CW_USEDEFAULT, w = CW_USEDEFAULT, h = CW_USEDEFAULT;
  if (rect) {
    x = rect->left;
    y = rect->top;
    w = rect->right - rect->left;
    h = rect->bottom - rect->top;
  }
  return CreateWindowExW(exStyle, className, title, style, x, y, w, h, parent, menu, inst, this);
}

LRESULT CALLBACK CWindowBase::StartWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    auto* self = static_cast<CWindowBase*>(cs->lpCreateParams);
    self->m_hWnd = hwnd;
    // Stored before the first WindowProc call, which reads it back.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(WindowProc));
    return WindowProc(hwnd, msg, wp, lp);
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CALLBACK CWindowBase::WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<CWindowBase*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  LRESULT result = 0;
  if (!self->ProcessWindowMessage(hwnd, msg, wp, lp, result)) result = DefWindowProcW(hwnd, msg, wp, lp);
  // Detached after default processing; OnFinalMessage comes last, and nothing touches self
  // afterwards.
  if (msg == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    self->m_hWnd = nullptr;
    self->OnFinalMessage(hwnd);
  }
  return result;
}

}  // namespace ui
