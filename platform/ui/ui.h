// The small window layer the client is built on (our stand-in for the
// ATL/WTL classes it needs):
//   CAppModule    the program module: instance handle and the message loop
//                 of each UI thread
//   CMessageLoop  a thread's message loop with message filters and idle handlers
//   CWindowImpl   a window class whose messages go to a message map:
//
//     class CMyWindow : public ui::CWindowImpl<CMyWindow> {
//       BEGIN_MSG_MAP(CMyWindow)
//         MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
//       END_MSG_MAP()
//       LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled);
//     };
#pragma once

#include <windows.h>

#include <map>
#include <mutex>
#include <vector>

namespace ui {

class CMessageFilter {
public:
  virtual ~CMessageFilter() = default;
  virtual BOOL PreTranslateMessage(MSG* msg) = 0;
};

class CIdleHandler {
public:
  virtual ~CIdleHandler() = default;
  virtual BOOL OnIdle() = 0;
};

class CMessageLoop {
public:
  void AddMessageFilter(CMessageFilter* filter);
  void RemoveMessageFilter(CMessageFilter* filter);
  void AddIdleHandler(CIdleHandler* handler);
  void RemoveIdleHandler(CIdleHandler* handler);

  // Runs until WM_QUIT and returns its exit code. Idle handlers run when the
  // queue has become empty after a message.
  int Run();

private:
  BOOL PreTranslate(MSG* msg);
  std::vector<CMessageFilter*> filters_;
  std::vector<CIdleHandler*> idle_;
};

class CAppModule {
public:
  HRESULT Init(HINSTANCE instance);
  void Term();
  HINSTANCE GetModuleInstance() const { return instance_; }
  HINSTANCE GetResourceInstance() const { return instance_; }

  bool AddMessageLoop(CMessageLoop* loop);  // for the calling thread
  bool RemoveMessageLoop();
  CMessageLoop* GetMessageLoop(DWORD threadId = GetCurrentThreadId());

private:
  HINSTANCE instance_ = nullptr;
  std::mutex lock_;
  std::map<DWORD, CMessageLoop*> loops_;
};

// Window with a message map. T supplies ProcessWindowMessage (through the
// BEGIN_MSG_MAP macros) and may override GetWndClassName.
class CWindowBase {
public:
  HWND m_hWnd = nullptr;
  virtual ~CWindowBase() = default;
  operator HWND() const { return m_hWnd; }
  BOOL IsWindow() const { return m_hWnd && ::IsWindow(m_hWnd); }
  BOOL ShowWindow(int cmd) { return ::ShowWindow(m_hWnd, cmd); }
  BOOL DestroyWindow() { return ::DestroyWindow(m_hWnd); }
  BOOL CenterWindow() { return CenterWindowOf(m_hWnd); }
  // Centres a window on the work area of its monitor.
  static BOOL CenterWindowOf(HWND hwnd);

  virtual BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) = 0;
  // Called after WM_NCDESTROY; the handle is gone by then.
  virtual void OnFinalMessage(HWND) {}

protected:
  HWND CreateImpl(const wchar_t* className, HWND parent, const RECT* rect, const wchar_t* title, DWORD style,
                  DWORD exStyle, HMENU menu, HICON icon);
  static LRESULT CALLBACK StartWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
};

template <class T>
class CWindowImpl : public CWindowBase {
public:
  static const wchar_t* GetWndClassName() { return L"TavroWindow"; }
  HWND Create(HWND parent, const RECT* rect, const wchar_t* title, DWORD style, DWORD exStyle = 0,
              HMENU menu = nullptr, HICON icon = nullptr) {
    return CreateImpl(T::GetWndClassName(), parent, rect, title, style, exStyle, menu, icon);
  }
};

extern CAppModule _Module;

}  // namespace ui

#define BEGIN_MSG_MAP(theClass)                                                              \
  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult) \
      override {                                                                             \
    BOOL bHandled = TRUE;                                                                    \
    (void)hWnd;                                                                              \
    (void)bHandled;

#define MESSAGE_HANDLER(msg, func)                       \
  if (uMsg == (msg)) {                                   \
    bHandled = TRUE;                                     \
    lResult = func(uMsg, wParam, lParam, bHandled);      \
    if (bHandled) return TRUE;                           \
  }

#define END_MSG_MAP() \
  return FALSE;       \
  }
