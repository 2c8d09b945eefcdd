#include "client/app/dispatch/ui_dispatcher.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace {

const wchar_t kClassName[] = L"B57F1A1D-B1BC-42C0-B775-C7A5930FD667";
const wchar_t kMessageName[] = L"BA7D2E6F-2235-45A7-BD89-CAFD2442A02D";

HINSTANCE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&UIDispatcher::WndProc), &module);
  return module;
}

void RegisterDispatcherClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = &UIDispatcher::WndProc;
    wc.hInstance = ThisModule();
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kClassName;
    RegisterClassExW(&wc);
  });
}

// Runs one piece of work; false when it threw (nothing may unwind through
// the window procedure).
bool RunWork(const UIDispatcher::Work& work) {
  try {
    work();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

// State shared with callers that wait, so that it outlives the dispatcher
// while a woken caller is still leaving its wait.
struct UIDispatcher::Core {
  enum class State { Waiting, Running, Done, Failed, Cancelled };
  struct Call {
    Work work;
    State state = State::Waiting;
  };

  std::mutex lock;
  std::condition_variable finished;
  std::deque<Work> queue;
  std::deque<std::shared_ptr<Call>> calls;
  HWND hwnd = nullptr;  // null once shut down
};

UINT UIDispatcher::DispatchMessageId() {
  static const UINT id = RegisterWindowMessageW(kMessageName);
  return id;
}

UIDispatcher& UIDispatcher::GetInstance() {
  static UIDispatcher instance;
  return instance;
}

UIDispatcher::UIDispatcher() : core_(std::make_shared<Core>()), threadId_(GetCurrentThreadId()) {
  DispatchMessageId();
  RegisterDispatcherClass();
  hwnd_ = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, ThisModule(), nullptr);
  if (hwnd_ != nullptr) SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  std::lock_guard<std::mutex> guard(core_->lock);
  core_->hwnd = hwnd_;
}

UIDispatcher::~UIDispatcher() {
  Shutdown();
  if (hwnd_ != nullptr) {
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    // Only the owning thread can destroy the window; from any other thread
    // let the owner close it when it next fetches messages.
    if (GetCurrentThreadId() == threadId_) {
      DestroyWindow(hwnd_);
    } else {
      PostMessageW(hwnd_, WM_CLOSE, 0, 0);
    }
  }
}

bool UIDispatcher::Invoke(Work work, bool async) {
  if (!work) return false;
  std::shared_ptr<Core> core = core_;  // held while waiting
  const UINT msg = DispatchMessageId();

  if (async) {
    std::lock_guard<std::mutex> guard(core->lock);
    if (core->hwnd == nullptr) return false;
    core->queue.push_back(std::move(work));
    if (!PostMessageW(core->hwnd, msg, 1, 0)) {
      core->queue.pop_back();
      return false;
    }
    return true;
  }

  if (GetCurrentThreadId() == threadId_) {
    // On the UI thread a wait would never end: run the work now.
    {
      std::lock_guard<std::mutex> guard(core->lock);
      if (core->hwnd == nullptr) return false;
    }
    return RunWork(work);
  }

  auto call = std::make_shared<Core::Call>();
  call->work = std::move(work);
  std::unique_lock<std::mutex> lock(core->lock);
  if (core->hwnd == nullptr) return false;
  core->calls.push_back(call);
  if (!PostMessageW(core->hwnd, msg, 0, 0)) {
    core->calls.pop_back();
    return false;
  }
  core->finished.wait(lock, [&] {
    return call->state == Core::State::Done || call->state == Core::State::Failed ||
           call->state == Core::State::Cancelled;
  });
  return call->state == Core::State::Done;
}

void UIDispatcher::Shutdown() {
  std::deque<Work> dropped;
  std::vector<std::shared_ptr<Core::Call>> cancelled;
  {
    std::lock_guard<std::mutex> guard(core_->lock);
    core_->hwnd = nullptr;
    dropped.swap(core_->queue);
    for (auto& call : core_->calls) {
      call->state = Core::State::Cancelled;
      cancelled.push_back(call);
    }
    core_->calls.clear();
  }
  core_->finished.notify_all();
  // The work items (and what they captured) go outside the lock.
  for (auto& call : cancelled) call->work = nullptr;
}

LRESULT UIDispatcher::Dispatch(WPARAM wParam) {
  std::shared_ptr<Core> core = core_;
  if (wParam != 0) {
    // The items queued when this drain starts, in order; work that queues
    // more work posts its own drain.
    size_t count;
    {
      std::lock_guard<std::mutex> guard(core->lock);
      count = core->queue.size();
    }
    for (; count > 0; --count) {
      Work work;
      {
        std::lock_guard<std::mutex> guard(core->lock);
        if (core->hwnd == nullptr || core->queue.empty()) break;
        work = std::move(core->queue.front());
        core->queue.pop_front();
      }
      RunWork(work);
    }
    return 0;
  }

  for (;;) {
    std::shared_ptr<Core::Call> call;
    {
      std::lock_guard<std::mutex> guard(core->lock);
      if (core->calls.empty()) break;
      call = core->calls.front();
      core->calls.pop_front();
      call->state = Core::State::Running;
    }
    bool ok = RunWork(call->work);
    call->work = nullptr;
    {
      std::lock_guard<std::mutex> guard(core->lock);
      call->state = ok ? Core::State::Done : Core::State::Failed;
    }
    core->finished.notify_all();
  }
  return 0;
}

LRESULT CALLBACK UIDispatcher::WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == DispatchMessageId()) {
    auto* self = reinterpret_cast<UIDispatcher*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    return self ? self->Dispatch(wParam) : 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

bool RunOnUIThread(std::function<void()> work, bool async) {
  return UIDispatcher::GetInstance().Invoke(std::move(work), async);
}

namespace {
// The process's dispatcher is made while the program starts, on the main
// thread: that thread runs the message loop and so is the UI thread.
[[maybe_unused]] UIDispatcher& g_startupDispatcher = UIDispatcher::GetInstance();
}  // namespace
