/*
 * Implements a single-input renderer that holds at most one sample. The pin forwards connection,
 * type, flush and end-of-stream calls to the filter. The filter's Receive keeps the sample in
 * m_pMediaSample and schedules it on the reference clock. It then blocks the upstream thread until
 * the render time, or until Stop or a flush releases it, and then renders the sample.
 * m_InterfaceLock is always taken before m_RendererLock, which guards the pending sample and the
 * end-of-stream flags. EC_COMPLETE goes out once per stream, when end of stream has arrived,
 * nothing is pending and streaming is on.
 */
#include "platform/dshow/renderer.h"

#include <evcode.h>
#include <vfwmsgs.h>

#include <new>

// --- CRendererInputPin -------------------------------------------------------

CRendererInputPin::CRendererInputPin(CBaseRenderer* pRenderer, HRESULT* phr, LPCWSTR Name)
    : CBaseInputPin(NAME("Renderer input pin"), pRenderer, &pRenderer->m_InterfaceLock, phr, Name),
      m_pRenderer(pRenderer) {}

STDMETHODIMP CRendererInputPin::EndOfStream() {
  // Same lock order as PrepareReceive. A non-S_OK check result, S_FALSE while flushing included,
  // is returned unchanged.
  CAutoLock interfaceLock(&m_pRenderer->m_InterfaceLock);
  CAutoLock rendererLock(&m_pRenderer->m_RendererLock);
  HRESULT hr = CheckStreaming();
  if (hr != S_OK)
    return hr;
  hr = m_pRenderer->EndOfStream();
  if (SUCCEEDED(hr))
    hr = CBaseInputPin::EndOfStream();
  return hr;
}

STDMETHODIMP CRendererInputPin::BeginFlush() {
  CAutoLock interfaceLock(&m_pRenderer->m_InterfaceLock);
  // The base flush flag goes up first, so Receive refuses new samples before the renderer drops
  // the pending one; the base result is ignored.
  CBaseInputPin::BeginFlush();
  return m_pRenderer->BeginFlush();
}

STDMETHODIMP CRendererInputPin::EndFlush() {
  CAutoLock interfaceLock(&m_pRenderer->m_InterfaceLock);
  // The renderer clears its end-of-stream flags before the base lets samples in again.
  HRESULT hr = m_pRenderer->EndFlush();
  if (SUCCEEDED(hr))
    hr = CBaseInputPin::EndFlush();
  return hr;
}

// The base pin's checks run inside PrepareReceive, under the interface lock.
STDMETHODIMP CRendererInputPin::Receive(IMediaSample* pMediaSample) { return m_pRenderer->Receive(pMediaSample); }

HRESULT CRendererInputPin::BreakConnect() {
  HRESULT hr = m_pRenderer->BreakConnect();
  if (FAILED(hr))
    return hr;
  return CBaseInputPin::BreakConnect();
}

HRESULT CRendererInputPin::CompleteConnect(IPin* pReceivePin) {
  HRESULT hr = m_pRenderer->CompleteConnect(pReceivePin);
  if (FAILED(hr))
    return hr;
  return CBaseInputPin::CompleteConnect(pReceivePin);
}

HRESULT CRendererInputPin::SetMediaType(const CMediaType* pmt) {
  HRESULT hr = m_pRenderer->SetMediaType(pmt);
  if (FAILED(hr))
    return hr;
  return CBaseInputPin::SetMediaType(pmt);
}

HRESULT CRendererInputPin::CheckMediaType(const CMediaType* pmt) { return m_pRenderer->CheckMediaType(pmt); }

HRESULT CRendererInputPin::Active() { return m_pRenderer->Active(); }

HRESULT CRendererInputPin::Inactive() {
  // The renderer's result is ignored. Its pending sample is released before the base decommits the
  // allocator.
  m_pRenderer->Inactive();
  return CBaseInputPin::Inactive();
}

// --- CBaseRenderer -----------------------------------------------------------

CBaseRenderer::CBaseRenderer(REFCLSID RenderClass, LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseFilter(pName, pUnk, &m_InterfaceLock, RenderClass, phr),
      m_pInputPin(nullptr),
      m_pMediaSample(nullptr),
      m_bEOS(FALSE),
      m_bEOSDelivered(FALSE),
      m_bStreaming(FALSE),
      m_evComplete(TRUE, phr),
      m_ThreadSignal(TRUE, phr),
      m_RenderEvent(FALSE, phr),
      m_dwAdvise(0) {
  // A newly made renderer reports its state as complete.
  Ready();
  // With nothrow, a failed allocation is reported through phr, and GetPinCount then answers 0.
  m_pInputPin = new (std::nothrow) CRendererInputPin(this, phr, L"In");
  if (m_pInputPin == nullptr && phr)
    *phr = E_OUTOFMEMORY;
}

CBaseRenderer::~CBaseRenderer() {
  {
    CAutoLock lock(&m_RendererLock);
    ClearPendingSample();
  }
  delete m_pInputPin;
  m_pInputPin = nullptr;
}

STDMETHODIMP CBaseRenderer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IAMFilterMiscFlags)
    return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) CBaseRenderer::GetMiscFlags() { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

int CBaseRenderer::GetPinCount() { return m_pInputPin ? 1 : 0; }

CBasePin* CBaseRenderer::GetPin(int n) { return n == 0 ? m_pInputPin : nullptr; }

HRESULT CBaseRenderer::SetMediaType(const CMediaType* /*pmt*/) { return S_OK; }

HRESULT CBaseRenderer::CompleteConnect(IPin* /*pReceivePin*/) {
  CAutoLock lock(&m_RendererLock);
  m_bEOS = FALSE;
  m_bEOSDelivered = FALSE;
  return S_OK;
}

HRESULT CBaseRenderer::BreakConnect() {
  CAutoLock lock(&m_RendererLock);
  ClearPendingSample();
  return S_OK;
}

HRESULT CBaseRenderer::Active() { return S_OK; }

HRESULT CBaseRenderer::Inactive() {
  CAutoLock lock(&m_RendererLock);
  ClearPendingSample();
  return S_OK;
}

HRESULT CBaseRenderer::GetSampleTimes(IMediaSample* pMediaSample, REFERENCE_TIME* pStartTime,
                                      REFERENCE_TIME* pEndTime) {
  HRESULT hr = pMediaSample->GetTime(pStartTime, pEndTime);
  if (FAILED(hr))
    return S_OK;  // no time stamp: render on arrival
  // Example: a start of 400000 with no stop gives an end of 400001.
  if (hr == VFW_S_NO_STOP_TIME)
    *pEndTime = *pStartTime + 1;
  if (m_pClock == nullptr)
    return S_OK;
  return ShouldDrawSampleNow(pMediaSample, pStartTime, pEndTime);
}

HRESULT CBaseRenderer::ShouldDrawSampleNow(IMediaSample* /*pMediaSample*/, REFERENCE_TIME* /*ptrStart*/,
                                           REFERENCE_TIME* /*ptrEnd*/) {
  return S_FALSE;
}

IMediaSample* CBaseRenderer::GetCurrentSample() {
  // The caller receives a counted reference and must release it.
  CAutoLock lock(&m_RendererLock);
  if (m_pMediaSample)
    m_pMediaSample->AddRef();
  return m_pMediaSample;
}

BOOL CBaseRenderer::HaveCurrentSample() {
  CAutoLock lock(&m_RendererLock);
  return m_pMediaSample != nullptr;
}

void CBaseRenderer::CancelNotification() {
  // An m_dwAdvise of 0 means no advise is outstanding. The reset keeps an old signal from waking
  // the next wait at once.
  if (m_dwAdvise != 0) {
    if (m_pClock)
      m_pClock->Unadvise(m_dwAdvise);
    m_dwAdvise = 0;
  }
  m_RenderEvent.Reset();
}

void CBaseRenderer::ClearPendingSample() {
  CancelNotification();
  if (m_pMediaSample) {
    m_pMediaSample->Release();
    m_pMediaSample = nullptr;
  }
  // Setting m_ThreadSignal wakes a Receive blocked in WaitForRenderTime, which then finds
  // m_pMediaSample changed and returns.
  m_ThreadSignal.Set();
}

void CBaseRenderer::ScheduleSample(IMediaSample* pMediaSample) {
  REFERENCE_TIME start = 0;
  REFERENCE_TIME end = 0;
  HRESULT hr = GetSampleTimes(pMediaSample, &start, &end);
  // The clock signals m_RenderEvent at m_tStart plus the sample start. Example: 10000000 + 2000000
  // fires at clock time 12000000. With S_OK, no clock or a failed advise, the event is set now and
  // the sample renders at once.
  if (hr == S_FALSE && m_pClock) {
    CancelNotification();
    hr = m_pClock->AdviseTime(m_tStart, start, reinterpret_cast<HEVENT>(static_cast<HANDLE>(m_RenderEvent)),
                              &m_dwAdvise);
    if (SUCCEEDED(hr))
      return;
    m_dwAdvise = 0;
  }
  m_RenderEvent.Set();
}

HRESULT CBaseRenderer::StartStreaming() {
  CAutoLock lock(&m_RendererLock);
  if (m_bStreaming)
    return S_OK;
  m_bStreaming = TRUE;
  OnStartStreaming();
  // A sample received while paused is scheduled now. Without one, an end of stream that arrived
  // while paused is reported.
  if (m_pMediaSample)
    ScheduleSample(m_pMediaSample);
  else
    SendEndOfStream();
  return S_OK;
}

HRESULT CBaseRenderer::StopStreaming() {
  CAutoLock lock(&m_RendererLock);
  if (m_bStreaming) {
    m_bStreaming = FALSE;
    OnStopStreaming();
  }
  CancelNotification();
  return S_OK;
}

HRESULT CBaseRenderer::SendEndOfStream() {
  // Each condition must hold. m_bEOSDelivered keeps it to one event until EndFlush,
  // CompleteConnect, Stop or a pause from stopped clears it.
  if (!m_bEOS || m_bEOSDelivered || m_pMediaSample != nullptr || !m_bStreaming)
    return S_OK;
  m_bEOSDelivered = TRUE;
  return NotifyEvent(EC_COMPLETE, S_OK, 0);
}

HRESULT CBaseRenderer::PrepareReceive(IMediaSample* pMediaSample) {
  CAutoLock interfaceLock(&m_InterfaceLock);
  // Connection, state, flushing and type checks of the base pin.
  HRESULT hr = m_pInputPin->CBaseInputPin::Receive(pMediaSample);
  if (hr != S_OK)
    return hr;
  CAutoLock rendererLock(&m_RendererLock);
  if (m_bEOS)
    return VFW_E_SAMPLE_REJECTED_EOS;
  if (m_pMediaSample)
    return E_UNEXPECTED;  // one sample at a time
  // Both events are reset before the sample is stored, so WaitForRenderTime waits for this
  // sample's own signal.
  m_ThreadSignal.Reset();
  m_RenderEvent.Reset();
  m_pMediaSample = pMediaSample;
  m_pMediaSample->AddRef();
  // Lets a derived class act on the sample that completes a pause.
  if (m_State == State_Paused)
    OnReceiveFirstSample(pMediaSample);
  if (m_bStreaming)
    ScheduleSample(pMediaSample);
  // The first sample completes a pause.
  Ready();
  return S_OK;
}

HRESULT CBaseRenderer::WaitForRenderTime(IMediaSample* pMediaSample) {
  // Waits without a lock, so Stop or a flush can take m_RendererLock and set m_ThreadSignal.
  // Either handle wakes the wait.
  HANDLE handles[2] = {m_ThreadSignal, m_RenderEvent};
  WaitForMultipleObjects(2, handles, FALSE, INFINITE);
  CAutoLock lock(&m_RendererLock);
  // Stop or a flush released the sample while we waited.
  if (m_pMediaSample != pMediaSample)
    return VFW_E_STATE_CHANGED;
  return S_OK;
}

HRESULT CBaseRenderer::Receive(IMediaSample* pMediaSample) {
  CheckPointer(pMediaSample, E_POINTER);
  HRESULT hr = PrepareReceive(pMediaSample);
  if (hr != S_OK)
    return hr;

  hr = WaitForRenderTime(pMediaSample);
  if (hr != S_OK)
    return S_OK;  // released by Stop or a flush; not an error of the sender

  CAutoLock lock(&m_RendererLock);
  // Checked again under the lock: a flush can release the sample between the wake-up and this
  // lock.
  if (m_pMediaSample != pMediaSample)
    return S_OK;
  OnRenderStart(pMediaSample);
  DoRenderSample(pMediaSample);
  OnRenderEnd(pMediaSample);
  m_dwAdvise = 0;  // the advise has fired
  m_pMediaSample->Release();
  m_pMediaSample = nullptr;
  SendEndOfStream();
  return S_OK;
}

HRESULT CBaseRenderer::EndOfStream() {
  // End of stream is ignored while stopped.
  if (m_State == State_Stopped)
    return S_OK;
  m_bEOS = TRUE;
  // A pause waiting for data is complete: no data will come.
  Ready();
  return SendEndOfStream();
}

HRESULT CBaseRenderer::BeginFlush() {
  // The pause becomes incomplete again until new data or end of stream arrives.
  if (m_State == State_Paused)
    NotReady();
  CAutoLock lock(&m_RendererLock);  // waits for a sample being rendered
  ClearPendingSample();
  return S_OK;
}

HRESULT CBaseRenderer::EndFlush() {
  CAutoLock lock(&m_RendererLock);
  m_bEOS = FALSE;
  m_bEOSDelivered = FALSE;
  return S_OK;
}

STDMETHODIMP CBaseRenderer::Stop() {
  CAutoLock lock(&m_InterfaceLock);
  if (m_State == State_Stopped)
    return S_OK;
  // Base Stop first, then the clock advise is cancelled, then the pending sample is released,
  // which wakes a blocked Receive.
  HRESULT hr = CBaseFilter::Stop();
  StopStreaming();
  {
    CAutoLock rendererLock(&m_RendererLock);
    ClearPendingSample();
    m_bEOS = FALSE;
    m_bEOSDelivered = FALSE;
  }
  Ready();
  return hr;
}

STDMETHODIMP CBaseRenderer::Pause() {
  CAutoLock lock(&m_InterfaceLock);
  FILTER_STATE old = m_State;
  // A repeated Pause reports whether the pause has completed.
  if (old == State_Paused)
    return m_evComplete.Check() ? S_OK : S_FALSE;
  if (old == State_Stopped) {
    CAutoLock rendererLock(&m_RendererLock);
    m_bEOS = FALSE;
    m_bEOSDelivered = FALSE;
  }
  HRESULT hr = CBaseFilter::Pause();
  if (FAILED(hr))
    return hr;
  // Coming from running, this cancels the clock advise but keeps any held sample.
  StopStreaming();
  CAutoLock rendererLock(&m_RendererLock);
  // The pause completes at once when the pin is unconnected, end of stream has arrived, or a
  // running renderer already holds a sample. Otherwise S_FALSE is returned until PrepareReceive or
  // EndOfStream calls Ready.
  if (!m_pInputPin->IsConnected() || m_bEOS || (old == State_Running && m_pMediaSample != nullptr)) {
    Ready();
    return S_OK;
  }
  NotReady();
  return S_FALSE;
}

STDMETHODIMP CBaseRenderer::Run(REFERENCE_TIME StartTime) {
  CAutoLock lock(&m_InterfaceLock);
  if (m_State == State_Running)
    return S_OK;
  HRESULT hr = CBaseFilter::Run(StartTime);
  if (FAILED(hr))
    return hr;
  // A running renderer needs no data to complete its state change.
  Ready();
  if (!m_pInputPin->IsConnected()) {
    // Nothing to render: the stream is over at once.
    NotifyEvent(EC_COMPLETE, S_OK, 0);
    return S_OK;
  }
  return StartStreaming();
}

STDMETHODIMP CBaseRenderer::GetState(DWORD dwMSecs, FILTER_STATE* State) {
  CheckPointer(State, E_POINTER);
  // No lock while waiting: the sample that completes the pause needs it.
  BOOL complete = m_evComplete.Wait(dwMSecs);
  *State = m_State;
  // Example: GetState(0, ...) on a pause still waiting for data gives State_Paused with
  // VFW_S_STATE_INTERMEDIATE.
  return complete ? S_OK : VFW_S_STATE_INTERMEDIATE;
}
