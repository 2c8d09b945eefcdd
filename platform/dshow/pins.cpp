/*
 * Implements the pin layer. In CBasePin, Connect offers media types from the peer and from itself
 * to AttemptConnection, which runs CheckConnect, CheckMediaType, SetMediaType, the peer's
 * ReceiveConnection and CompleteConnect, with BreakConnect undoing a failure. Pins forward their
 * reference counts to the filter and lock the filter's lock. CBaseOutputPin takes its peer's
 * IMemInputPin and picks an allocator in CompleteConnect, then delivers samples and stream control
 * to the peer. CBaseInputPin offers an allocator, tracks flushing and run-time errors, and checks
 * each sample's type change in Receive.
 */
#include "platform/dshow/pins.h"

#include <evcode.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <cwchar>
#include <new>

#include "platform/dshow/enums.h"

// --- CBasePin ----------------------------------------------------------------

CBasePin::CBasePin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName,
                   PIN_DIRECTION dir)
    : CUnknown(pObjectName, nullptr),
      m_pName(nullptr),
      m_Connected(nullptr),
      m_dir(dir),
      m_pLock(pLock),
      m_bRunTimeError(false),
      m_bCanReconnectWhenActive(false),
      m_bTryMyTypesFirst(false),
      m_pFilter(pFilter),
      m_pQSink(nullptr),
      m_TypeVersion(1),
      m_tStart(0),
      m_tStop(MAXLONGLONG),
      m_dRate(1.0) {
  // A name that cannot be copied leaves the pin unnamed and reports E_OUTOFMEMORY through phr; phr
  // is not written otherwise.
  if (pName) {
    size_t len = wcslen(pName) + 1;
    m_pName = new (std::nothrow) WCHAR[len];
    if (m_pName)
      std::wmemcpy(m_pName, pName, len);
    else if (phr)
      *phr = E_OUTOFMEMORY;
  }
}

// Drops the peer reference still held when the pin is destroyed while connected.
CBasePin::~CBasePin() {
  if (m_Connected) {
    m_Connected->Release();
    m_Connected = nullptr;
  }
  delete[] m_pName;
}

STDMETHODIMP CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IPin)
    return GetInterface(static_cast<IPin*>(this), ppv);
  if (riid == IID_IQualityControl)
    return GetInterface(static_cast<IQualityControl*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// The pin keeps no count of its own: each reference to it is a reference to the filter, which
// keeps the filter alive.
STDMETHODIMP_(ULONG) CBasePin::NonDelegatingAddRef() { return m_pFilter->AddRef(); }

STDMETHODIMP_(ULONG) CBasePin::NonDelegatingRelease() { return m_pFilter->Release(); }

BOOL CBasePin::IsStopped() const { return m_pFilter->IsStopped(); }

// Connecting while paused or running is refused unless m_bCanReconnectWhenActive is set. Without
// pmt, partial stays all GUID_NULL, so every type matches it. Negotiation failures are returned
// unchanged.
STDMETHODIMP CBasePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
  CheckPointer(pReceivePin, E_POINTER);
  CAutoLock lock(m_pLock);
  if (m_Connected)
    return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped() && !m_bCanReconnectWhenActive)
    return VFW_E_NOT_STOPPED;
  CMediaType partial;
  if (pmt)
    partial = *pmt;
  HRESULT hr = AgreeMediaType(pReceivePin, &partial);
  if (FAILED(hr))
    return hr;
  return S_OK;
}

HRESULT CBasePin::AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt) {
  // A fully specified type is tried alone.
  if (pmt != nullptr && !pmt->IsPartiallySpecified())
    return AttemptConnection(pReceivePin, pmt);

  HRESULT hrFailure = VFW_E_NO_ACCEPTABLE_TYPES;
  for (int pass = 0; pass < 2; pass++) {
    // First pass: the peer's types, unless we prefer ours.
    bool mine = (pass == 0) == m_bTryMyTypesFirst;
    IEnumMediaTypes* pEnum = nullptr;
    HRESULT hr = mine ? EnumMediaTypes(&pEnum) : pReceivePin->EnumMediaTypes(&pEnum);
    // A side that cannot enumerate is skipped rather than failing the whole connect.
    if (FAILED(hr) || pEnum == nullptr)
      continue;
    hr = TryMediaTypes(pReceivePin, pmt, pEnum);
    pEnum->Release();
    if (SUCCEEDED(hr))
      return S_OK;
    // Keep the most telling failure: one of the connection, not of the list.
    if (hr != E_FAIL && hr != VFW_E_NO_ACCEPTABLE_TYPES && hr != E_INVALIDARG)
      hrFailure = hr;
  }
  return hrFailure;
}

// Each fetched type is copied into candidate and freed at once, so candidate owns its copy
// whatever AttemptConnection does. The loop ends on anything but exactly one fetched type.
HRESULT CBasePin::TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum) {
  HRESULT hr = pEnum->Reset();
  if (FAILED(hr))
    return hr;
  HRESULT hrFailure = VFW_E_NO_ACCEPTABLE_TYPES;
  for (;;) {
    AM_MEDIA_TYPE* pMediaType = nullptr;
    ULONG fetched = 0;
    hr = pEnum->Next(1, &pMediaType, &fetched);
    if (hr != S_OK || fetched != 1 || pMediaType == nullptr)
      break;
    CMediaType candidate;
    candidate = *pMediaType;
    DeleteMediaType(pMediaType);
    if (pmt == nullptr || candidate.MatchesPartial(pmt)) {
      hr = AttemptConnection(pReceivePin, &candidate);
      if (SUCCEEDED(hr))
        return hr;
      // Plain refusals of a type are not kept. Other failures overwrite earlier ones, so the last
      // telling one is returned.
      if (hr != E_FAIL && hr != E_INVALIDARG && hr != VFW_E_TYPE_NOT_ACCEPTED)
        hrFailure = hr;
    }
  }
  return hrFailure;
}

// BreakConnect runs on every failure path, including before any state was set, so overrides must
// cope with nothing to undo.
HRESULT CBasePin::AttemptConnection(IPin* pReceivePin, const CMediaType* pmt) {
  HRESULT hr = CheckConnect(pReceivePin);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  hr = CheckMediaType(pmt);
  if (hr != S_OK) {
    BreakConnect();
    return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // The peer is recorded and referenced before SetMediaType and ReceiveConnection, so IsConnected
  // is already true inside SetMediaType and CompleteConnect.
  m_Connected = pReceivePin;
  m_Connected->AddRef();
  hr = SetMediaType(pmt);
  if (SUCCEEDED(hr)) {
    hr = pReceivePin->ReceiveConnection(static_cast<IPin*>(this), pmt);
    if (SUCCEEDED(hr)) {
      hr = CompleteConnect(pReceivePin);
      if (SUCCEEDED(hr))
        return hr;
      // The peer already accepted the connection, so it is told to disconnect before this side
      // unwinds.
      pReceivePin->Disconnect();
    }
  }
  BreakConnect();
  m_Connected->Release();
  m_Connected = nullptr;
  // A peer that refuses the type with a plain failure means "not this type".
  if (SUCCEEDED(hr) || hr == E_FAIL)
    hr = VFW_E_TYPE_NOT_ACCEPTED;
  return hr;
}

// Mirrors AttemptConnection on the receiving side. The type is copied so the checks get a
// CMediaType, and a success code other than S_OK from CheckMediaType counts as refusal. On failure
// the peer reference is dropped, then BreakConnect runs.
STDMETHODIMP CBasePin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
  CheckPointer(pConnector, E_POINTER);
  CheckPointer(pmt, E_POINTER);
  CAutoLock lock(m_pLock);
  if (m_Connected)
    return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped() && !m_bCanReconnectWhenActive)
    return VFW_E_NOT_STOPPED;
  HRESULT hr = CheckConnect(pConnector);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  CMediaType type(*pmt);
  hr = CheckMediaType(&type);
  if (hr != S_OK) {
    BreakConnect();
    return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
  }
  m_Connected = pConnector;
  m_Connected->AddRef();
  hr = SetMediaType(&type);
  if (SUCCEEDED(hr)) {
    hr = CompleteConnect(pConnector);
    if (SUCCEEDED(hr))
      return S_OK;
  }
  m_Connected->Release();
  m_Connected = nullptr;
  BreakConnect();
  return hr;
}

// Only allowed when stopped; S_FALSE when there was no connection.
STDMETHODIMP CBasePin::Disconnect() {
  CAutoLock lock(m_pLock);
  if (!IsStopped())
    return VFW_E_NOT_STOPPED;
  return DisconnectInternal();
}

// A failing BreakConnect leaves the connection in place.
HRESULT CBasePin::DisconnectInternal() {
  CAutoLock lock(m_pLock);
  if (m_Connected == nullptr)
    return S_FALSE;
  HRESULT hr = BreakConnect();
  if (FAILED(hr))
    return hr;
  m_Connected->Release();
  m_Connected = nullptr;
  return S_OK;
}

// *pPin is set before the check, so it is null when not connected; otherwise the caller receives a
// reference.
STDMETHODIMP CBasePin::ConnectedTo(IPin** pPin) {
  CheckPointer(pPin, E_POINTER);
  CAutoLock lock(m_pLock);
  *pPin = m_Connected;
  if (m_Connected == nullptr)
    return VFW_E_NOT_CONNECTED;
  m_Connected->AddRef();
  return S_OK;
}

// When not connected the caller's structure is zeroed, so it holds no pointers to free.
STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
  CheckPointer(pmt, E_POINTER);
  CAutoLock lock(m_pLock);
  if (m_Connected == nullptr) {
    ZeroMemory(pmt, sizeof(*pmt));
    return VFW_E_NOT_CONNECTED;
  }
  return CopyMediaType(pmt, &m_mt);
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO* pInfo) {
  CheckPointer(pInfo, E_POINTER);
  pInfo->pFilter = m_pFilter;
  if (m_pFilter)
    m_pFilter->AddRef();
  if (m_pName) {
    wcsncpy(pInfo->achName, m_pName, MAX_PIN_NAME - 1);
    pInfo->achName[MAX_PIN_NAME - 1] = L'\0';
  } else {
    pInfo->achName[0] = L'\0';
  }
  pInfo->dir = m_dir;
  return S_OK;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION* pPinDir) {
  CheckPointer(pPinDir, E_POINTER);
  *pPinDir = m_dir;
  return S_OK;
}

// The Id is the pin name in caller-owned CoTaskMemAlloc memory, or an empty string for an unnamed
// pin. FindPin on the filter matches against the same name.
STDMETHODIMP CBasePin::QueryId(LPWSTR* Id) {
  CheckPointer(Id, E_POINTER);
  const WCHAR* name = m_pName ? m_pName : L"";
  size_t bytes = (wcslen(name) + 1) * sizeof(WCHAR);
  *Id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (*Id == nullptr)
    return E_OUTOFMEMORY;
  memcpy(*Id, name, bytes);
  return S_OK;
}

// Errors and success codes other than S_OK from CheckMediaType both map to S_FALSE.
STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
  CheckPointer(pmt, E_POINTER);
  CMediaType type(*pmt);
  HRESULT hr = CheckMediaType(&type);
  return hr == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
  CheckPointer(ppEnum, E_POINTER);
  auto* e = new (std::nothrow) CEnumMediaTypes(this, nullptr);
  *ppEnum = e;
  if (e == nullptr)
    return E_OUTOFMEMORY;
  e->AddRef();
  return S_OK;
}

STDMETHODIMP CBasePin::QueryInternalConnections(IPin** /*apPin*/, ULONG* /*nPin*/) { return E_NOTIMPL; }

STDMETHODIMP CBasePin::EndOfStream() { return S_OK; }

// Stores the segment; m_tStop is MAXLONGLONG and m_dRate 1.0 until the first call.
STDMETHODIMP CBasePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  m_tStart = tStart;
  m_tStop = tStop;
  m_dRate = dRate;
  return S_OK;
}

// Quality messages go to the sink set by SetSink, which is stored without a reference.
STDMETHODIMP CBasePin::Notify(IBaseFilter* pSender, Quality q) {
  if (m_pQSink)
    return m_pQSink->Notify(pSender, q);
  return E_NOTIMPL;
}

STDMETHODIMP CBasePin::SetSink(IQualityControl* piqc) {
  CAutoLock lock(m_pLock);
  m_pQSink = piqc;
  return S_OK;
}

HRESULT CBasePin::SetMediaType(const CMediaType* pmt) { return m_mt.Set(*pmt); }

// Pins of the same direction never connect: output to output gives VFW_E_INVALID_DIRECTION.
HRESULT CBasePin::CheckConnect(IPin* pPin) {
  PIN_DIRECTION dir;
  HRESULT hr = pPin->QueryDirection(&dir);
  if (FAILED(hr))
    return hr;
  if (dir == m_dir)
    return VFW_E_INVALID_DIRECTION;
  return S_OK;
}

HRESULT CBasePin::BreakConnect() { return S_OK; }

HRESULT CBasePin::CompleteConnect(IPin* /*pReceivePin*/) { return S_OK; }

HRESULT CBasePin::GetMediaType(int /*iPosition*/, CMediaType* /*pMediaType*/) { return E_UNEXPECTED; }

// Clears the run-time error flag on deactivation.
HRESULT CBasePin::Inactive() {
  m_bRunTimeError = false;
  return S_OK;
}

HRESULT CBasePin::Run(REFERENCE_TIME /*tStart*/) { return S_OK; }

// --- CBaseOutputPin ----------------------------------------------------------

CBaseOutputPin::CBaseOutputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                               LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_OUTPUT), m_pAllocator(nullptr), m_pInputPin(nullptr) {}

// m_pInputPin was set by CheckConnect, which AttemptConnection runs first.
HRESULT CBaseOutputPin::CompleteConnect(IPin* /*pReceivePin*/) {
  return DecideAllocator(m_pInputPin, &m_pAllocator);
}

// A peer without IMemInputPin cannot take samples and is refused. The reference taken here is kept
// until BreakConnect or the next CheckConnect.
HRESULT CBaseOutputPin::CheckConnect(IPin* pPin) {
  HRESULT hr = CBasePin::CheckConnect(pPin);
  if (FAILED(hr))
    return hr;
  if (m_pInputPin) {
    m_pInputPin->Release();
    m_pInputPin = nullptr;
  }
  hr = pPin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_pInputPin));
  if (FAILED(hr) || m_pInputPin == nullptr) {
    m_pInputPin = nullptr;
    return E_NOINTERFACE;
  }
  return S_OK;
}

// Decommits before releasing, then drops both references, leaving the pin ready for a new
// connection.
HRESULT CBaseOutputPin::BreakConnect() {
  if (m_pAllocator) {
    m_pAllocator->Decommit();
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  if (m_pInputPin) {
    m_pInputPin->Release();
    m_pInputPin = nullptr;
  }
  return S_OK;
}

// Fails with E_FAIL when the allocator grants smaller buffers than asked, even though
// SetProperties succeeded. Example: asking 4096 bytes and getting 2048 gives E_FAIL; fewer buffers
// than asked are accepted.
HRESULT CBaseOutputPin::SetBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pprop, long buffers,
                                      long bytes) {
  CheckPointer(pAlloc, E_POINTER);
  CheckPointer(pprop, E_POINTER);
  pprop->cBuffers = buffers;
  pprop->cbBuffer = bytes;
  if (pprop->cbAlign < 1)
    pprop->cbAlign = 1;
  ALLOCATOR_PROPERTIES actual;
  ZeroMemory(&actual, sizeof(actual));
  HRESULT hr = pAlloc->SetProperties(pprop, &actual);
  if (FAILED(hr))
    return hr;
  return actual.cbBuffer < bytes ? E_FAIL : S_OK;
}

// *ppAlloc is cleared first, so every failure leaves it null. The peer's requirements are
// optional, so their result is ignored and a zero alignment is raised to 1.
HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
  CheckPointer(pPin, E_POINTER);
  CheckPointer(ppAlloc, E_POINTER);
  *ppAlloc = nullptr;

  ALLOCATOR_PROPERTIES requested;
  ZeroMemory(&requested, sizeof(requested));
  pPin->GetAllocatorRequirements(&requested);  // optional for the peer
  if (requested.cbAlign == 0)
    requested.cbAlign = 1;

  // Sizes the allocator just obtained and offers it to the peer; releases it
  // when either step fails.
  auto settle = [&](HRESULT hr) {
    // DecideBufferSize gets a copy of requested, so the second attempt starts again from the
    // peer's values.
    if (SUCCEEDED(hr) && *ppAlloc) {
      ALLOCATOR_PROPERTIES props = requested;
      hr = DecideBufferSize(*ppAlloc, &props);
      if (SUCCEEDED(hr)) {
        hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
        if (SUCCEEDED(hr))
          return S_OK;
      }
    }
    if (*ppAlloc) {
      (*ppAlloc)->Release();
      *ppAlloc = nullptr;
    }
    // A success code with a null allocator becomes E_FAIL.
    return FAILED(hr) ? hr : E_FAIL;
  };

  // The peer's allocator first, then the stock memory allocator.
  if (settle(pPin->GetAllocator(ppAlloc)) == S_OK)
    return S_OK;
  // Reached when the peer has no allocator or it could not be sized or accepted; the stock
  // allocator gets the same treatment.
  return settle(InitAllocator(ppAlloc));
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** ppAlloc) {
  return CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                          reinterpret_cast<void**>(ppAlloc));
}

// Before CompleteConnect has set an allocator, E_NOINTERFACE.
HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime,
                                          REFERENCE_TIME* pEndTime, DWORD dwFlags) {
  CheckPointer(ppSample, E_POINTER);
  *ppSample = nullptr;
  if (m_pAllocator == nullptr)
    return E_NOINTERFACE;
  return m_pAllocator->GetBuffer(ppSample, pStartTime, pEndTime, dwFlags);
}

// Samples go through the peer's IMemInputPin, while the calls below use the peer's IPin.
HRESULT CBaseOutputPin::Deliver(IMediaSample* pSample) {
  if (m_pInputPin == nullptr)
    return VFW_E_NOT_CONNECTED;
  return m_pInputPin->Receive(pSample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
  if (m_Connected == nullptr)
    return VFW_E_NOT_CONNECTED;
  return m_Connected->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
  if (m_Connected == nullptr)
    return VFW_E_NOT_CONNECTED;
  return m_Connected->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
  if (m_Connected == nullptr)
    return VFW_E_NOT_CONNECTED;
  return m_Connected->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  if (m_Connected == nullptr)
    return VFW_E_NOT_CONNECTED;
  return m_Connected->NewSegment(tStart, tStop, dRate);
}

// Called by the filter on leaving stopped; committing the allocator lets GetDeliveryBuffer obtain
// samples.
HRESULT CBaseOutputPin::Active() {
  if (m_pAllocator == nullptr)
    return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
  m_bRunTimeError = false;
  if (m_pAllocator == nullptr)
    return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->Decommit();
}

// Output pins reject these IPin calls with E_UNEXPECTED.
STDMETHODIMP CBaseOutputPin::EndOfStream() { return E_UNEXPECTED; }
STDMETHODIMP CBaseOutputPin::BeginFlush() { return E_UNEXPECTED; }
STDMETHODIMP CBaseOutputPin::EndFlush() { return E_UNEXPECTED; }

// --- CBaseInputPin -----------------------------------------------------------

CBaseInputPin::CBaseInputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                             LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_INPUT),
      m_pAllocator(nullptr),
      m_bReadOnly(FALSE),
      m_bFlushing(FALSE) {
  ZeroMemory(&m_SampleProps, sizeof(m_SampleProps));
}

CBaseInputPin::~CBaseInputPin() {
  if (m_pAllocator) {
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
}

STDMETHODIMP CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IMemInputPin)
    return GetInterface(static_cast<IMemInputPin*>(this), ppv);
  return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

// Creates the stock memory allocator on the first request and keeps it; each call returns a new
// reference to that same allocator.
STDMETHODIMP CBaseInputPin::GetAllocator(IMemAllocator** ppAllocator) {
  CheckPointer(ppAllocator, E_POINTER);
  CAutoLock lock(m_pLock);
  if (m_pAllocator == nullptr) {
    HRESULT hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                  reinterpret_cast<void**>(&m_pAllocator));
    if (FAILED(hr)) {
      m_pAllocator = nullptr;
      *ppAllocator = nullptr;
      return hr;
    }
  }
  *ppAllocator = m_pAllocator;
  m_pAllocator->AddRef();
  return S_OK;
}

// AddRef before Release lets the allocator already held be passed again. bReadOnly is only
// recorded.
STDMETHODIMP CBaseInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
  CheckPointer(pAllocator, E_POINTER);
  CAutoLock lock(m_pLock);
  pAllocator->AddRef();
  if (m_pAllocator)
    m_pAllocator->Release();
  m_pAllocator = pAllocator;
  m_bReadOnly = bReadOnly;
  return S_OK;
}

STDMETHODIMP CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* /*pProps*/) { return E_NOTIMPL; }

// The order sets priority: not connected, then stopped, then flushing (S_FALSE, so the sample is
// dropped without error), then a run-time error.
HRESULT CBaseInputPin::CheckStreaming() {
  if (!IsConnected())
    return VFW_E_NOT_CONNECTED;
  if (IsStopped())
    return VFW_E_WRONG_STATE;
  if (m_bFlushing)
    return S_FALSE;
  if (m_bRunTimeError)
    return VFW_E_RUNTIME_ERROR;
  return S_OK;
}

// S_OK means the sample may be processed; m_SampleProps then holds its properties.
STDMETHODIMP CBaseInputPin::Receive(IMediaSample* pSample) {
  CheckPointer(pSample, E_POINTER);
  HRESULT hr = CheckStreaming();
  if (hr != S_OK)
    return hr;

  // The sample's properties, through IMediaSample2 when it has it.
  IMediaSample2* sample2 = nullptr;
  if (SUCCEEDED(pSample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2))) && sample2) {
    hr = sample2->GetProperties(sizeof(m_SampleProps), reinterpret_cast<BYTE*>(&m_SampleProps));
    sample2->Release();
    if (FAILED(hr))
      return hr;
  } else {
    // Without IMediaSample2 the properties are rebuilt from IMediaSample calls. A GetTime success
    // other than S_OK marks only the start time as valid.
    ZeroMemory(&m_SampleProps, sizeof(m_SampleProps));
    m_SampleProps.cbData = sizeof(m_SampleProps);
    hr = pSample->GetTime(&m_SampleProps.tStart, &m_SampleProps.tStop);
    if (SUCCEEDED(hr)) {
      m_SampleProps.dwSampleFlags |= AM_SAMPLE_TIMEVALID;
      if (hr == S_OK)
        m_SampleProps.dwSampleFlags |= AM_SAMPLE_STOPVALID;
    }
    if (pSample->IsSyncPoint() == S_OK)
      m_SampleProps.dwSampleFlags |= AM_SAMPLE_SPLICEPOINT;
    if (pSample->IsPreroll() == S_OK)
      m_SampleProps.dwSampleFlags |= AM_SAMPLE_PREROLL;
    if (pSample->IsDiscontinuity() == S_OK)
      m_SampleProps.dwSampleFlags |= AM_SAMPLE_DATADISCONTINUITY;
    AM_MEDIA_TYPE* pmt = nullptr;
    // The type from GetMediaType belongs to this method and is freed below after the check.
    if (pSample->GetMediaType(&pmt) == S_OK && pmt) {
      m_SampleProps.pMediaType = pmt;
      m_SampleProps.dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
    }
    pSample->GetPointer(&m_SampleProps.pbBuffer);
    m_SampleProps.lActual = pSample->GetActualDataLength();
    m_SampleProps.cbBuffer = pSample->GetSize();
  }

  // A sample that changes the type must carry one we accept.
  if (m_SampleProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) {
    HRESULT hrType = S_FALSE;
    if (m_SampleProps.pMediaType) {
      CMediaType type(*m_SampleProps.pMediaType);
      hrType = CheckMediaType(&type);
    }
    if (sample2 == nullptr && m_SampleProps.pMediaType) {
      DeleteMediaType(m_SampleProps.pMediaType);
    }
    m_SampleProps.pMediaType = nullptr;
    // A refused type sets the run-time error flag, so later samples fail in CheckStreaming until
    // EndFlush or Inactive clears it. EndOfStream and EC_ERRORABORT inform the pin and the graph.
    if (hrType != S_OK) {
      m_bRunTimeError = true;
      EndOfStream();
      m_pFilter->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
      return VFW_E_INVALIDMEDIATYPE;
    }
  }
  return S_OK;
}

// Stops at the first sample that does not give S_OK, including S_FALSE while flushing;
// nSamplesProcessed counts those accepted before it.
STDMETHODIMP CBaseInputPin::ReceiveMultiple(IMediaSample** pSamples, long nSamples, long* nSamplesProcessed) {
  CheckPointer(pSamples, E_POINTER);
  CheckPointer(nSamplesProcessed, E_POINTER);
  HRESULT hr = S_OK;
  *nSamplesProcessed = 0;
  while (nSamples-- > 0) {
    hr = Receive(pSamples[*nSamplesProcessed]);
    if (hr != S_OK)
      break;
    (*nSamplesProcessed)++;
  }
  return hr;
}

STDMETHODIMP CBaseInputPin::ReceiveCanBlock() { return S_OK; }

STDMETHODIMP CBaseInputPin::BeginFlush() {
  CAutoLock lock(m_pLock);
  m_bFlushing = TRUE;
  return S_OK;
}

// Ending a flush also clears a run-time error, so streaming can resume.
STDMETHODIMP CBaseInputPin::EndFlush() {
  CAutoLock lock(m_pLock);
  m_bFlushing = FALSE;
  m_bRunTimeError = false;
  return S_OK;
}

// The allocator was chosen by the peer through NotifyAllocator or created in GetAllocator; it is
// decommitted and dropped either way.
HRESULT CBaseInputPin::BreakConnect() {
  if (m_pAllocator) {
    m_pAllocator->Decommit();
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  return S_OK;
}

// Stopping also ends any flush and clears the error flag before decommitting the allocator.
HRESULT CBaseInputPin::Inactive() {
  m_bRunTimeError = false;
  m_bFlushing = FALSE;
  if (m_pAllocator == nullptr)
    return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->Decommit();
}
