// CBaseStreamControl: IAMStreamControl bookkeeping for an output pin. The pin
// derives from it, answers IID_IAMStreamControl with it (its IUnknown methods
// are the pin's), and may ask CheckStreamState for each sample whether the
// sample flows or is discarded under the start and stop requests.
// EC_STREAM_CONTROL_STARTED / _STOPPED go to the sink given to
// SetFilterGraph, when one is given.
#pragma once

#include <windows.h>
#include <strmif.h>

#include "platform/dshow/sync.h"

class CBaseStreamControl : public IAMStreamControl {
 public:
  enum StreamControlState { STREAM_FLOWING = 0x1000, STREAM_DISCARDING };

  CBaseStreamControl();
  virtual ~CBaseStreamControl() = default;

  // IAMStreamControl. A null time acts at once, MAXLONGLONG cancels the
  // pending request, any other time takes effect with the first sample that
  // starts at or after it.
  STDMETHODIMP StartAt(const REFERENCE_TIME* ptStart, DWORD dwCookie) override;
  STDMETHODIMP StopAt(const REFERENCE_TIME* ptStop, WINBOOL bSendExtra, DWORD dwCookie) override;
  STDMETHODIMP GetInfo(AM_STREAM_INFO* pInfo) override;

  // Flowing or discarding for this sample (a sample without a time follows
  // the current state).
  StreamControlState CheckStreamState(IMediaSample* pSample);
  // The graph's event sink for the notifications (not referenced).
  void SetFilterGraph(IMediaEventSink* pSink) { m_pSink = pSink; }

 private:
  void Notify(long code, DWORD cookie);

  CCritSec m_CritSec;
  StreamControlState m_StreamState;
  REFERENCE_TIME m_tStartTime;  // MAXLONGLONG: no start pending
  REFERENCE_TIME m_tStopTime;   // MAXLONGLONG: no stop pending
  DWORD m_dwStartCookie;
  DWORD m_dwStopCookie;
  BOOL m_bStopSendExtra;
  IMediaEventSink* m_pSink;
};
