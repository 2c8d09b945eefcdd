// The UI-thread dispatcher under a real message loop: the test's main thread
// is the UI thread and pumps messages while worker threads call in.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/app/dispatch/ui_dispatcher.h"

namespace {

// Runs the calling thread's message loop until `done` or the time is up.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  while (!done()) {
    if (GetTickCount64() >= end) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return true;
}

TEST(UIDispatcher, ProcessDispatcherBelongsToTheMainThread) {
  // Made during static initialisation, on the thread that runs the tests.
  EXPECT_EQ(UIDispatcher::GetInstance().UIThreadId(), GetCurrentThreadId());
  EXPECT_NE(UIDispatcher::GetInstance().Window(), nullptr);
  EXPECT_NE(UIDispatcher::DispatchMessageId(), 0u);
  // Other messages get the default answer.
  EXPECT_EQ(SendMessageW(UIDispatcher::GetInstance().Window(), WM_GETTEXTLENGTH, 0, 0), 0);

  std::vector<int> order;
  std::thread worker([&] {
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(RunOnUIThread([&order, i] { order.push_back(i); }, true));
  });
  worker.join();
  EXPECT_TRUE(order.empty());  // nothing runs until the UI thread fetches messages
  EXPECT_TRUE(PumpUntil([&] { return order.size() == 3; }, 5000));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(UIDispatcher, QueuedCallsRunInOrderAndMayQueueMore) {
  UIDispatcher d;
  std::vector<int> order;
  std::thread worker([&] {
    EXPECT_TRUE(d.Invoke(
        [&] {
          order.push_back(1);
          // Queued from inside queued work: must neither deadlock nor jump the queue.
          EXPECT_TRUE(d.Invoke([&] { order.push_back(4); }, true));
        },
        true));
    EXPECT_TRUE(d.Invoke([&] { order.push_back(2); }, true));
    EXPECT_TRUE(d.Invoke([&] { order.push_back(3); }, true));
  });
  worker.join();
  EXPECT_TRUE(PumpUntil([&] { return order.size() >= 4; }, 5000));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST(UIDispatcher, TwoSynchronousCallersEachGetTheirOwnResult) {
  UIDispatcher d;
  const DWORD ui = GetCurrentThreadId();
  constexpr int kCalls = 300;
  std::atomic<bool> go{false};
  std::atomic<int> finished{0}, wrong{0}, failed{0}, offThread{0}, running{0}, overlapped{0};

  auto worker = [&](int id) {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < kCalls; ++i) {
      int result = -1;
      bool ok = d.Invoke(
          [&, id, i] {
            if (running.fetch_add(1) != 0) ++overlapped;
            if (GetCurrentThreadId() != ui) ++offThread;
            result = id * 100000 + i;
            running.fetch_sub(1);
          },
          false);
      if (!ok) ++failed;
      if (result != id * 100000 + i) ++wrong;  // the call returned before its own work ran
    }
    ++finished;
  };
  std::thread a(worker, 1), b(worker, 2);
  go = true;
  bool done = PumpUntil([&] { return finished == 2; }, 30000);
  if (!done) d.Shutdown();  // release the workers so that the test ends
  a.join();
  b.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(offThread, 0);
  EXPECT_EQ(overlapped, 0);
}

TEST(UIDispatcher, SynchronousCallOnTheUIThreadRunsAtOnce) {
  UIDispatcher d;
  int ran = 0;
  EXPECT_TRUE(d.Invoke([&] { ++ran; }, false));
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(d.Invoke(UIDispatcher::Work(), false));  // no work: nothing to run
  EXPECT_FALSE(d.Invoke(UIDispatcher::Work(), true));
}

TEST(UIDispatcher, CallIsServedWhileAModalMessageBoxIsOpen) {
  UIDispatcher d;
  const DWORD ui = GetCurrentThreadId();
  const std::wstring caption = L"Tavro dispatcher test " + std::to_wstring(GetCurrentProcessId());
  std::atomic<bool> found{false}, invoked{false}, served{false}, boxWasOpen{false}, onUi{false};

  std::thread worker([&] {
    HWND box = nullptr;
    for (int i = 0; i < 1000 && box == nullptr; ++i) {
      box = FindWindowW(L"#32770", caption.c_str());
      if (box == nullptr) Sleep(10);
    }
    found = box != nullptr;
    if (box != nullptr) {
      invoked = d.Invoke(
          [&] {
            boxWasOpen = FindWindowW(L"#32770", caption.c_str()) != nullptr;
            onUi = GetCurrentThreadId() == ui;
            served = true;
          },
          false);
      PostMessageW(box, WM_COMMAND, IDOK, 0);
    }
  });
  // Watchdog: should the call never be served, close the box anyway.
  std::atomic<bool> stop{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 1500 && !served && !stop; ++i) Sleep(10);
    if (!served) {
      if (HWND box = FindWindowW(L"#32770", caption.c_str())) PostMessageW(box, WM_COMMAND, IDOK, 0);
    }
  });

  int answer = MessageBoxW(nullptr, L"The dispatcher test closes this box.", caption.c_str(), MB_OK);
  stop = true;
  if (!served) d.Shutdown();  // release the worker
  worker.join();
  watchdog.join();

  EXPECT_EQ(answer, IDOK);
  EXPECT_TRUE(found);
  EXPECT_TRUE(served);
  EXPECT_TRUE(invoked);
  EXPECT_TRUE(boxWasOpen);
  EXPECT_TRUE(onUi);
}

// A caller blocked in a synchronous call while the UI thread shuts the
// dispatcher down (explicitly, or by destroying it) returns false at once,
// so the UI thread can then wait for it.
TEST(UIDispatcher, ShutdownReleasesABlockedCaller) {
  for (bool byDestructor : {false, true}) {
    SCOPED_TRACE(byDestructor ? "destroyed" : "shut down");
    auto d = std::make_unique<UIDispatcher>();
    const HWND window = d->Window();
    const UINT msg = UIDispatcher::DispatchMessageId();
    std::atomic<int> result{-1};
    std::atomic<bool> ran{false};
    std::thread worker([&] { result = d->Invoke([&] { ran = true; }, false) ? 1 : 0; });

    // Its message waiting in our queue shows the caller is in its wait.
    MSG m;
    bool posted = false;
    for (int i = 0; i < 1000 && !posted; ++i) {
      posted = PeekMessageW(&m, window, msg, msg, PM_NOREMOVE) != FALSE;
      if (!posted) Sleep(10);
    }
    UIDispatcher* const kept = byDestructor ? nullptr : d.get();
    if (byDestructor) {
      d.reset();
    } else {
      d->Shutdown();
    }
    worker.join();  // hangs here if the caller was not released

    EXPECT_TRUE(posted);
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(ran);
    if (kept != nullptr) {
      EXPECT_FALSE(kept->Invoke([&] { ran = true; }, true));
      std::atomic<int> late{-1};
      std::thread other([&] { late = kept->Invoke([&] { ran = true; }, false) ? 1 : 0; });
      other.join();
      EXPECT_EQ(late, 0);
    }
    // The stale message runs nothing.
    PumpUntil([] { return false; }, 100);
    EXPECT_FALSE(ran);
  }
}

TEST(UIDispatcher, CallsFailOnceTheUIThreadIsGone) {
  std::unique_ptr<UIDispatcher> d;
  std::thread ui([&] { d = std::make_unique<UIDispatcher>(); });  // its window ends with the thread
  ui.join();
  ASSERT_NE(d, nullptr);
  bool ran = false;
  std::atomic<int> sync{-1};
  std::thread caller([&] { sync = d->Invoke([&] { ran = true; }, false) ? 1 : 0; });
  caller.join();
  EXPECT_EQ(sync, 0);
  EXPECT_FALSE(d->Invoke([&] { ran = true; }, true));
  EXPECT_FALSE(ran);
}

}  // namespace
