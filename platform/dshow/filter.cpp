/*
 * Implements the base filter's COM side. State changes run under the shared lock and walk the
 * derived class's pins through GetPinCount and GetPin, skipping unconnected ones. Each pin gets
 * Active on leaving stopped, Run on each move to running, and Inactive on stop. The filter holds
 * one counted reference to its clock, while the graph and event sink set by JoinFilterGraph are
 * plain pointers. Stream time comes from that clock minus the start time Run stores, and events
 * and reconnects go through the graph.
 */
#include "platform/dshow/filter.h"

#include <evcode.h>
#include <vfwmsgs.h>

#include <cwchar>
#include <new>

#include "platform/dshow/enums.h"
#include "platform/dshow/pins.h"

// Starts stopped, with no clock, graph, sink or name. pLock is kept as given, not copied, so every
// state method locks the same section.
CBaseFilter::CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT* phr)
    : CUnknown(pName, pUnk, phr),
      m_State(State_Stopped),
      m_pClock(nullptr),
      m_tStart(0),
      m_clsid(clsid),
      m_pLock(pLock),
      m_pName(nullptr),
      m_pGraph(nullptr),
      m_pSink(nullptr),
      m_PinVersion(1) {}

// Releases only the clock reference taken in SetSyncSource; the graph and sink pointers carry no
// reference, so they are not released.
CBaseFilter::~CBaseFilter() {
  delete[] m_pName;
  if (m_pClock) {
    m_pClock->Release();
    m_pClock = nullptr;
  }
}

STDMETHODIMP CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IBaseFilter)
    return GetInterface(static_cast<IBaseFilter*>(this), ppv);
  if (riid == IID_IMediaFilter)
    return GetInterface(static_cast<IMediaFilter*>(this), ppv);
  if (riid == IID_IPersist)
    return GetInterface(static_cast<IPersist*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseFilter::GetClassID(CLSID* pClsID) {
  CheckPointer(pClsID, E_POINTER);
  *pClsID = m_clsid;
  return S_OK;
}

// A failing Inactive does not stop the loop: every connected pin is still deactivated and the
// first failure is returned. The state becomes stopped even when a pin failed.
STDMETHODIMP CBaseFilter::Stop() {
  CAutoLock lock(m_pLock);
  HRESULT hr = S_OK;
  if (m_State != State_Stopped) {
    int count = GetPinCount();
    for (int i = 0; i < count; i++) {
      CBasePin* pin = GetPin(i);
      if (pin == nullptr || !pin->IsConnected())
        continue;
      HRESULT hrPin = pin->Inactive();
      if (FAILED(hrPin) && SUCCEEDED(hr))
        hr = hrPin;
    }
  }
  m_State = State_Stopped;
  return hr;
}

// Only a move out of stopped activates pins; pausing from running changes the state alone. The
// first failing Active returns at once and leaves the state unchanged, while pins already
// activated stay active.
STDMETHODIMP CBaseFilter::Pause() {
  CAutoLock lock(m_pLock);
  if (m_State == State_Stopped) {
    int count = GetPinCount();
    for (int i = 0; i < count; i++) {
      CBasePin* pin = GetPin(i);
      if (pin == nullptr || !pin->IsConnected())
        continue;
      HRESULT hr = pin->Active();
      if (FAILED(hr))
        return hr;
    }
  }
  m_State = State_Paused;
  return S_OK;
}

// The start time is stored before any state change, so StreamTime measures from it. From stopped,
// Pause runs first so each pin sees Active before Run. Example: Run(1000) while stopped activates
// the pins, then calls pin Run(1000); calling Run again while running only updates m_tStart.
STDMETHODIMP CBaseFilter::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(m_pLock);
  m_tStart = tStart;
  if (m_State == State_Stopped) {
    HRESULT hr = Pause();
    if (FAILED(hr))
      return hr;
  }
  if (m_State != State_Running) {
    int count = GetPinCount();
    for (int i = 0; i < count; i++) {
      CBasePin* pin = GetPin(i);
      if (pin == nullptr || !pin->IsConnected())
        continue;
      HRESULT hr = pin->Run(tStart);
      if (FAILED(hr))
        return hr;
    }
  }
  m_State = State_Running;
  return S_OK;
}

// Always S_OK with the current state; the wait time is ignored.
STDMETHODIMP CBaseFilter::GetState(DWORD /*dwMSecs*/, FILTER_STATE* State) {
  CheckPointer(State, E_POINTER);
  *State = m_State;
  return S_OK;
}

// AddRef comes before Release, so passing the clock already held does not free it in between. A
// null pClock clears the clock.
STDMETHODIMP CBaseFilter::SetSyncSource(IReferenceClock* pClock) {
  CAutoLock lock(m_pLock);
  if (pClock)
    pClock->AddRef();
  if (m_pClock)
    m_pClock->Release();
  m_pClock = pClock;
  return S_OK;
}

STDMETHODIMP CBaseFilter::GetSyncSource(IReferenceClock** pClock) {
  CheckPointer(pClock, E_POINTER);
  CAutoLock lock(m_pLock);
  if (m_pClock)
    m_pClock->AddRef();
  *pClock = m_pClock;
  return S_OK;
}

// The enumerator is returned holding the one reference taken here; on allocation failure *ppEnum
// is null.
STDMETHODIMP CBaseFilter::EnumPins(IEnumPins** ppEnum) {
  CheckPointer(ppEnum, E_POINTER);
  auto* e = new (std::nothrow) CEnumPins(this, nullptr);
  *ppEnum = e;
  if (e == nullptr)
    return E_OUTOFMEMORY;
  e->AddRef();
  return S_OK;
}

// Pin Ids are pin names. The first pin whose name matches exactly is returned with a reference,
// and unnamed pins never match.
STDMETHODIMP CBaseFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
  CheckPointer(ppPin, E_POINTER);
  *ppPin = nullptr;
  CheckPointer(Id, E_POINTER);
  CAutoLock lock(m_pLock);
  int count = GetPinCount();
  for (int i = 0; i < count; i++) {
    CBasePin* pin = GetPin(i);
    if (pin && pin->Name() && std::wcscmp(pin->Name(), Id) == 0) {
      *ppPin = pin;
      pin->AddRef();
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

// Names longer than MAX_FILTER_NAME - 1 characters are cut and terminated. The graph pointer is
// AddRef'd for the caller, who must release it.
STDMETHODIMP CBaseFilter::QueryFilterInfo(FILTER_INFO* pInfo) {
  CheckPointer(pInfo, E_POINTER);
  CAutoLock lock(m_pLock);
  if (m_pName) {
    wcsncpy(pInfo->achName, m_pName, MAX_FILTER_NAME - 1);
    pInfo->achName[MAX_FILTER_NAME - 1] = L'\0';
  } else {
    pInfo->achName[0] = L'\0';
  }
  pInfo->pGraph = m_pGraph;
  if (m_pGraph)
    m_pGraph->AddRef();
  return S_OK;
}

STDMETHODIMP CBaseFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) {
  CAutoLock lock(m_pLock);
  // Neither the graph nor its event sink is referenced: the graph holds the
  // filter, and a reference back would keep both alive forever.
  m_pGraph = pGraph;
  // The sink is cleared first so leaving the graph with a null pGraph drops it. The reference from
  // QueryInterface is released at once and only the pointer kept.
  m_pSink = nullptr;
  if (pGraph) {
    IMediaEventSink* sink = nullptr;
    if (SUCCEEDED(pGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink))) && sink) {
      m_pSink = sink;
      sink->Release();
    }
  }
  // The old name is freed first; if the copy cannot be allocated, the filter keeps the graph but
  // has no name.
  delete[] m_pName;
  m_pName = nullptr;
  if (pName) {
    size_t len = wcslen(pName) + 1;
    m_pName = new (std::nothrow) WCHAR[len];
    if (m_pName == nullptr)
      return E_OUTOFMEMORY;
    std::wmemcpy(m_pName, pName, len);
  }
  return S_OK;
}

STDMETHODIMP CBaseFilter::QueryVendorInfo(LPWSTR* /*pVendorInfo*/) { return E_NOTIMPL; }

// Example: NotifyEvent(EC_COMPLETE, S_OK, 0) reaches the sink with this filter's IBaseFilter
// pointer as parameter 2, replacing whatever the caller passed.
HRESULT CBaseFilter::NotifyEvent(long EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
  IMediaEventSink* sink = m_pSink;
  if (sink == nullptr)
    return E_NOTIMPL;
  if (EventCode == EC_COMPLETE)
    EventParam2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
  return sink->Notify(EventCode, EventParam1, EventParam2);
}

// ReconnectEx, which carries the media type, is used when the graph offers IFilterGraph2.
// Otherwise Reconnect is called and pmt is not passed on.
HRESULT CBaseFilter::ReconnectPin(IPin* pPin, const AM_MEDIA_TYPE* pmt) {
  if (m_pGraph == nullptr)
    return E_NOINTERFACE;
  IFilterGraph2* graph2 = nullptr;
  if (SUCCEEDED(m_pGraph->QueryInterface(IID_IFilterGraph2, reinterpret_cast<void**>(&graph2))) && graph2) {
    HRESULT hr = graph2->ReconnectEx(pPin, pmt);
    graph2->Release();
    return hr;
  }
  return m_pGraph->Reconnect(pPin);
}

// Example: a clock reading 5000 after Run(2000) gives stream time 3000. Before the first Run,
// m_tStart is 0, so the clock time itself is returned.
HRESULT CBaseFilter::StreamTime(REFERENCE_TIME* prtStream) {
  CheckPointer(prtStream, E_POINTER);
  CAutoLock lock(m_pLock);
  if (m_pClock == nullptr)
    return VFW_E_NO_CLOCK;
  REFERENCE_TIME now = 0;
  HRESULT hr = m_pClock->GetTime(&now);
  if (FAILED(hr))
    return hr;
  *prtStream = now - m_tStart;
  return S_OK;
}
