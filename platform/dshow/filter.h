// CBaseFilter: the IBaseFilter implementation every filter of the layer
// builds on. It keeps the filter's state, reference clock and graph, moves its
// connected pins through the state changes (Active, Run, Inactive), and sends
// events to the graph's IMediaEventSink. Derived classes supply their pins
// (GetPinCount, GetPin) and the state lock.
#pragma once

#include <windows.h>
#include <strmif.h>

#include "platform/dshow/combase.h"
#include "platform/dshow/sync.h"

class CBasePin;

class CBaseFilter : public CUnknown, public IBaseFilter {
 public:
  // pLock is the filter's state lock, shared with its pins; it must outlive
  // the filter's use of it.
  CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT* phr = nullptr);
  virtual ~CBaseFilter();

  DECLARE_IUNKNOWN
  // IBaseFilter, IMediaFilter and IPersist.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IPersist
  STDMETHODIMP GetClassID(CLSID* pClsID) override;

  // IMediaFilter
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;
  STDMETHODIMP GetState(DWORD dwMSecs, FILTER_STATE* State) override;
  STDMETHODIMP SetSyncSource(IReferenceClock* pClock) override;
  STDMETHODIMP GetSyncSource(IReferenceClock** pClock) override;

  // IBaseFilter
  STDMETHODIMP EnumPins(IEnumPins** ppEnum) override;
  STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;
  STDMETHODIMP QueryFilterInfo(FILTER_INFO* pInfo) override;
  STDMETHODIMP JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
  STDMETHODIMP QueryVendorInfo(LPWSTR* pVendorInfo) override;

  // The filter's pins, in pin order; GetPin returns no reference.
  virtual int GetPinCount() = 0;
  virtual CBasePin* GetPin(int n) = 0;

  // Pin enumerators go out of sync when the version changes.
  virtual LONG GetPinVersion() { return m_PinVersion; }
  void IncrementPinVersion() { InterlockedIncrement(&m_PinVersion); }

  // Sends an event to the graph; E_NOTIMPL outside a graph. EC_COMPLETE
  // carries this filter as its second parameter.
  HRESULT NotifyEvent(long EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2);
  // Asks the graph to reconnect one of our pins (with a type, when given).
  HRESULT ReconnectPin(IPin* pPin, const AM_MEDIA_TYPE* pmt);

  // The current stream time: clock time minus the start time; VFW_E_NO_CLOCK
  // without a clock.
  virtual HRESULT StreamTime(REFERENCE_TIME* prtStream);

  BOOL IsActive() {
    CAutoLock lock(m_pLock);
    return m_State != State_Stopped;
  }
  BOOL IsStopped() { return m_State == State_Stopped; }

  IFilterGraph* GetFilterGraph() { return m_pGraph; }
  // The name under which the graph holds the filter (null outside a graph).
  LPCWSTR GetName() { return m_pName; }

 protected:
  FILTER_STATE m_State;
  IReferenceClock* m_pClock;     // owned reference
  REFERENCE_TIME m_tStart;       // stream time 0 in clock time, given to Run
  CLSID m_clsid;
  CCritSec* m_pLock;             // the filter's state lock
  WCHAR* m_pName;                // name given by JoinFilterGraph
  IFilterGraph* m_pGraph;        // not referenced: the graph holds us
  IMediaEventSink* m_pSink;      // not referenced, as the graph
  volatile LONG m_PinVersion;
};
