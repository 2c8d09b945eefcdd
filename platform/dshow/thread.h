// CAMThread: a worker thread driven by commands. A caller hands the worker a
// command with CallWorker and waits for its reply; the worker takes commands
// with GetRequest (blocking) or CheckRequest (polling) and answers with Reply.
// A command stays pending until the worker replies to it.
//
// OnThreadCommand runs on the calling thread right after a command has been
// signalled (and before the caller waits for the reply), so a derived class
// whose worker may be blocked somewhere else — on a packet queue, say — can
// wake it to look at the command.
#pragma once

#include <windows.h>

#include "platform/dshow/sync.h"

class CAMThread {
 public:
  explicit CAMThread(HRESULT* phr = nullptr);

  // The worker's body. Its return value becomes the thread's exit code.
  virtual DWORD ThreadProc() = 0;
  // Called by CallWorker, holding the access lock, after the command has been
  // stored and signalled and before waiting for the reply. Does nothing here.
  virtual void OnThreadCommand(DWORD dwCommand);
  virtual ~CAMThread();
  CAMThread(const CAMThread&) = delete;
  CAMThread& operator=(const CAMThread&) = delete;

  // Starts the worker; FALSE when it already runs or cannot be started.
  BOOL Create();
  // Waits for the worker to end and forgets it.
  void Close();
  BOOL ThreadExists() const { return m_hThread != nullptr; }

  // Caller side: hands a command to the worker and waits for its reply.
  // E_FAIL when no worker exists (the hook is not called then).
  DWORD CallWorker(DWORD dwParam);

  // Worker side.
  DWORD GetRequest();                 // waits for a command
  BOOL CheckRequest(DWORD* pParam);   // TRUE (and the command) when one is pending
  void Reply(DWORD dwReturn);         // answers the pending command
  HANDLE GetRequestHandle() const { return m_EventSend; }
  DWORD GetRequestParam() const { return m_dwParam; }

  // Clients may use this lock to serialise against the worker.
  CCritSec m_WorkerLock;
  // Serialises callers of CallWorker, Create and Close.
  CCritSec m_AccessLock;

 private:
  static DWORD WINAPI InitialThreadProc(LPVOID pv);

  CAMEvent m_EventSend;      // manual reset: set by CallWorker, reset by Reply
  CAMEvent m_EventComplete;  // auto reset: set by Reply
  volatile DWORD m_dwParam;
  volatile DWORD m_dwReturnVal;
  HANDLE m_hThread;
};
