/*
 * Runs a worker thread that answers one command at a time. CallWorker stores the command, sets the
 * send event and waits for either the complete event or the thread's end. The worker picks the
 * command up with GetRequest or CheckRequest and answers with Reply, which stores the result,
 * clears the send event and sets the complete event. The access lock lets only one caller have a
 * command pending.
 */
#include "platform/dshow/thread.h"

#include <objbase.h>

CAMThread::CAMThread(HRESULT* phr)
    : m_EventSend(TRUE, phr), m_EventComplete(FALSE, phr), m_dwParam(0), m_dwReturnVal(0), m_hThread(nullptr) {}

CAMThread::~CAMThread() { Close(); }

void CAMThread::OnThreadCommand(DWORD /*dwCommand*/) {}

DWORD WINAPI CAMThread::InitialThreadProc(LPVOID pv) {
  // Streaming threads have no message loop: they join the multithreaded
  // apartment, where COM calls need no pumping.
  HRESULT hrCo = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  DWORD result = static_cast<CAMThread*>(pv)->ThreadProc();
  if (SUCCEEDED(hrCo))
    CoUninitialize();
  return result;
}

BOOL CAMThread::Create() {
  CAutoLock lock(&m_AccessLock);
  if (ThreadExists())
    return FALSE;
  // Cleared before starting, so a new worker does not see a command left over from an earlier one.
  m_EventSend.Reset();
  DWORD id = 0;
  m_hThread = CreateThread(nullptr, 0, InitialThreadProc, this, 0, &id);
  return m_hThread != nullptr;
}

void CAMThread::Close() {
  HANDLE h = m_hThread;
  if (h == nullptr)
    return;
  WaitForSingleObject(h, INFINITE);
  CloseHandle(h);
  m_hThread = nullptr;
}

DWORD CAMThread::CallWorker(DWORD dwParam) {
  CAutoLock lock(&m_AccessLock);
  if (!ThreadExists())
    return static_cast<DWORD>(E_FAIL);
  m_dwParam = dwParam;
  m_EventSend.Set();
  OnThreadCommand(dwParam);
  // Wait for the reply, or for the worker to end without replying.
  HANDLE handles[2] = {m_EventComplete, m_hThread};
  DWORD w = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
  // A worker that ended has left the command unanswered; clearing the send event keeps it from
  // looking pending.
  if (w != WAIT_OBJECT_0) {
    m_EventSend.Reset();
    return static_cast<DWORD>(E_FAIL);
  }
  return m_dwReturnVal;
}

DWORD CAMThread::GetRequest() {
  m_EventSend.Wait();
  return m_dwParam;
}

BOOL CAMThread::CheckRequest(DWORD* pParam) {
  if (!m_EventSend.Check())
    return FALSE;
  if (pParam)
    *pParam = m_dwParam;
  return TRUE;
}

void CAMThread::Reply(DWORD dwReturn) {
  m_dwReturnVal = dwReturn;
  m_EventSend.Reset();
  m_EventComplete.Set();
}
