// Runs work on the UI thread from any thread.
//
// A UIDispatcher owns a hidden message-only window on the thread that made
// it (its UI thread). Invoke hands it a piece of work (a callable without
// arguments or result):
//   - queued (async): the work is appended to a queue and a message is
//     posted; the UI thread runs queued work in call order, without holding
//     the queue's lock, so queued work may queue more work;
//   - synchronous: the caller waits until the UI thread has run its work.
//     The message is served by the main message loop and by any modal loop
//     (dialogs, menus, message boxes). Called on the UI thread itself, the
//     work runs at once.
// Invoke answers whether the work was queued (async) or has run (sync);
// false means it will not run: the dispatcher is shut down, its window is
// gone or the message could not be posted.
//
// Shutdown, on the UI thread before it waits for any thread that may be in
// a synchronous call (at the latest when the program ends): every waiting
// caller returns false at once, later calls return false, queued work is
// dropped. The destructor shuts down too.
//
// The process's dispatcher (GetInstance, RunOnUIThread) is made during static
// initialisation, on the main thread, which later runs the message loop.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>

class UIDispatcher {
public:
  using Work = std::function<void()>;

  // The process's one dispatcher.
  static UIDispatcher& GetInstance();

  // The registered message (for "BA7D2E6F-2235-45A7-BD89-CAFD2442A02D") that
  // the window handles: wParam 1 runs the queue, wParam 0 the waiting
  // synchronous calls.
  static UINT DispatchMessageId();

  // Makes the window on the calling thread, which becomes the UI thread.
  UIDispatcher();
  // Shuts down and destroys the window; call it on the UI thread.
  virtual ~UIDispatcher();
  UIDispatcher(const UIDispatcher&) = delete;
  UIDispatcher& operator=(const UIDispatcher&) = delete;

  bool Invoke(Work work, bool async);
  void Shutdown();

  // Runs what the message asks for; returns 0.
  LRESULT Dispatch(WPARAM wParam);

  HWND Window() const { return hwnd_; }
  DWORD UIThreadId() const { return threadId_; }

  static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

private:
  struct Core;
  std::shared_ptr<Core> core_;
  HWND hwnd_ = nullptr;
  DWORD threadId_ = 0;
};

// Invoke on the process's dispatcher.
bool RunOnUIThread(std::function<void()> work, bool async);
