/*
 * Tracks pending start and stop requests for a pin's stream under m_CritSec and decides, sample by
 * sample, whether each one flows or is discarded. StartAt and StopAt either act at once when given
 * a null time or store a time and cookie. CheckStreamState compares each timed sample's start
 * against the stored times, clears a request once it fires, and raises the matching notification
 * through the sink.
 */
#include "platform/dshow/streamcontrol.h"

#include <evcode.h>

CBaseStreamControl::CBaseStreamControl()
    : m_StreamState(STREAM_FLOWING),
      m_tStartTime(MAXLONGLONG),
      m_tStopTime(MAXLONGLONG),
      m_dwStartCookie(0),
      m_dwStopCookie(0),
      m_bStopSendExtra(FALSE),
      m_pSink(nullptr) {}

void CBaseStreamControl::Notify(long code, DWORD cookie) {
  // Without a sink the notification is dropped. The cookie is sent as the event's second
  // parameter.
  if (m_pSink)
    m_pSink->Notify(code, 0, static_cast<LONG_PTR>(cookie));
}

STDMETHODIMP CBaseStreamControl::StartAt(const REFERENCE_TIME* ptStart, DWORD dwCookie) {
  CAutoLock lock(&m_CritSec);
  if (ptStart == nullptr) {
    m_tStartTime = MAXLONGLONG;
    m_StreamState = STREAM_FLOWING;
    // An immediate start also drops any pending start time and notifies even if the stream was
    // already flowing. A pending stop stays in place.
    Notify(EC_STREAM_CONTROL_STARTED, dwCookie);
    return S_OK;
  }
  m_tStartTime = *ptStart;  // MAXLONGLONG cancels
  m_dwStartCookie = dwCookie;
  return S_OK;
}

STDMETHODIMP CBaseStreamControl::StopAt(const REFERENCE_TIME* ptStop, WINBOOL bSendExtra, DWORD dwCookie) {
  CAutoLock lock(&m_CritSec);
  if (ptStop == nullptr) {
    m_tStopTime = MAXLONGLONG;
    // An immediate stop drops any pending stop time and leaves a pending start in place.
    m_StreamState = STREAM_DISCARDING;
    Notify(EC_STREAM_CONTROL_STOPPED, dwCookie);
    return S_OK;
  }
  m_tStopTime = *ptStop;  // MAXLONGLONG cancels
  m_dwStopCookie = dwCookie;
  m_bStopSendExtra = bSendExtra;
  return S_OK;
}

STDMETHODIMP CBaseStreamControl::GetInfo(AM_STREAM_INFO* pInfo) {
  if (pInfo == nullptr)
    return E_POINTER;
  CAutoLock lock(&m_CritSec);
  pInfo->tStart = m_tStartTime;
  pInfo->tStop = m_tStopTime;
  pInfo->dwStartCookie = m_dwStartCookie;
  pInfo->dwStopCookie = m_dwStopCookie;
  pInfo->dwFlags = 0;
  if (m_tStartTime != MAXLONGLONG)
    pInfo->dwFlags |= AM_STREAM_INFO_START_DEFINED;
  if (m_tStopTime != MAXLONGLONG) {
    pInfo->dwFlags |= AM_STREAM_INFO_STOP_DEFINED;
    if (m_bStopSendExtra)
      pInfo->dwFlags |= AM_STREAM_INFO_STOP_SEND_EXTRA;
  }
  if (m_StreamState == STREAM_DISCARDING)
    pInfo->dwFlags |= AM_STREAM_INFO_DISCARDING;
  return S_OK;
}

CBaseStreamControl::StreamControlState CBaseStreamControl::CheckStreamState(IMediaSample* pSample) {
  CAutoLock lock(&m_CritSec);
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  if (pSample == nullptr || FAILED(pSample->GetTime(&start, &stop)))
    return m_StreamState;
  // Start is checked before stop. For example, with start 10, stop 20 and send-extra set, a sample
  // starting at 25 while discarding first turns the stream to flowing, which sends STARTED. The
  // stop then fires, so that sample still flows and later samples are discarded.
  if (m_tStartTime != MAXLONGLONG && start >= m_tStartTime) {
    m_tStartTime = MAXLONGLONG;
    // A notification goes out only when the state actually changes.
    if (m_StreamState != STREAM_FLOWING) {
      m_StreamState = STREAM_FLOWING;
      Notify(EC_STREAM_CONTROL_STARTED, m_dwStartCookie);
    }
  }
  if (m_tStopTime != MAXLONGLONG && start >= m_tStopTime) {
    m_tStopTime = MAXLONGLONG;
    // The sample that crosses the stop time passes only if send-extra was requested and the stream
    // was flowing.
    bool sendThisOne = m_bStopSendExtra && m_StreamState == STREAM_FLOWING;
    m_StreamState = STREAM_DISCARDING;
    Notify(EC_STREAM_CONTROL_STOPPED, m_dwStopCookie);
    if (sendThisOne)
      return STREAM_FLOWING;
  }
  return m_StreamState;
}
