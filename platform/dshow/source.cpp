/*
 * Implements the push source filter and its pins. CSource keeps a growable array of CSourceStream
 * pointers under m_cStateLock, and each pin adds itself from its constructor and removes itself
 * from its destructor through AddPin and RemovePin. A pin's Active creates its worker thread and
 * sends it INIT and then PAUSE; Inactive decommits the allocator, sends STOP and EXIT, and closes
 * the thread. The thread waits for INIT, then loops on commands, and on PAUSE or RUN enters
 * DoBufferProcessingLoop, which fills and delivers samples until a command arrives or the stream
 * ends.
 */
#include "platform/dshow/source.h"

#include <evcode.h>
#include <vfwmsgs.h>

#include <cwchar>
#include <new>

// --- CSource -----------------------------------------------------------------

CSource::CSource(LPCTSTR pName, LPUNKNOWN lpunk, CLSID clsid, HRESULT* phr)
    : CBaseFilter(pName, lpunk, &m_cStateLock, clsid, phr), m_iPins(0), m_paStreams(nullptr) {}

CSource::CSource(LPCTSTR pName, LPUNKNOWN lpunk, CLSID clsid)
    : CBaseFilter(pName, lpunk, &m_cStateLock, clsid), m_iPins(0), m_paStreams(nullptr) {}

CSource::~CSource() {
  // Each pin's destructor calls RemovePin, which decrements m_iPins, so this loop ends. Deleting
  // the last element means RemovePin never has to shift the array; with three pins, indexes 2, 1
  // and 0 go in turn.
  while (m_iPins > 0)
    delete m_paStreams[m_iPins - 1];  // the pin removes itself
  // If every pin removed itself, RemovePin has already freed the array and set it to null, so
  // nothing is freed twice.
  delete[] m_paStreams;
}

int CSource::GetPinCount() {
  CAutoLock lock(&m_cStateLock);
  return m_iPins;
}

CBasePin* CSource::GetPin(int n) {
  CAutoLock lock(&m_cStateLock);
  if (n < 0 || n >= m_iPins)
    return nullptr;
  return m_paStreams[n];
}

HRESULT CSource::AddPin(CSourceStream* pStream) {
  CAutoLock lock(&m_cStateLock);
  // The array grows by exactly one slot for each pin and the old pointers are copied over. If the
  // allocation fails, the array and the count stay unchanged.
  auto** grown = new (std::nothrow) CSourceStream*[m_iPins + 1];
  if (grown == nullptr)
    return E_OUTOFMEMORY;
  for (int i = 0; i < m_iPins; i++)
    grown[i] = m_paStreams[i];
  grown[m_iPins] = pStream;
  delete[] m_paStreams;
  m_paStreams = grown;
  m_iPins++;
  IncrementPinVersion();
  return S_OK;
}

HRESULT CSource::RemovePin(CSourceStream* pStream) {
  CAutoLock lock(&m_cStateLock);
  for (int i = 0; i < m_iPins; i++) {
    if (m_paStreams[i] != pStream)
      continue;
    // Later pins move down one place, which keeps their order: removing index 1 of [A,B,C] leaves
    // [A,C] with m_iPins 2. The array is freed only when it becomes empty.
    for (int j = i; j + 1 < m_iPins; j++)
      m_paStreams[j] = m_paStreams[j + 1];
    m_iPins--;
    if (m_iPins == 0) {
      delete[] m_paStreams;
      m_paStreams = nullptr;
    }
    IncrementPinVersion();
    return S_OK;
  }
  // S_FALSE means the pin was not found, and nothing changes.
  return S_FALSE;
}

int CSource::FindPinNumber(IPin* iPin) {
  CAutoLock lock(&m_cStateLock);
  for (int i = 0; i < m_iPins; i++) {
    if (static_cast<IPin*>(m_paStreams[i]) == iPin)
      return i;
  }
  return -1;
}

// --- CSourceStream -----------------------------------------------------------

CSourceStream::CSourceStream(LPCTSTR pObjectName, HRESULT* phr, CSource* pms, LPCWSTR pName)
    : CAMThread(phr), CBaseOutputPin(pObjectName, pms, pms->pStateLock(), phr, pName), m_pFilter(pms) {
  // A failed registration is reported through phr, but the pin object is still constructed.
  HRESULT hr = m_pFilter->AddPin(this);
  if (FAILED(hr) && phr)
    *phr = hr;
}

CSourceStream::~CSourceStream() { m_pFilter->RemovePin(this); }

void CSourceStream::OnThreadCommand(DWORD /*dwCommand*/) {}

HRESULT CSourceStream::GetMediaType(CMediaType* /*pmt*/) { return E_UNEXPECTED; }

HRESULT CSourceStream::GetMediaType(int iPosition, CMediaType* pmt) {
  CheckPointer(pmt, E_POINTER);
  if (iPosition < 0)
    return E_INVALIDARG;
  // Only position 0 is offered, so enumeration sees a single type. With the default
  // single-argument GetMediaType, even position 0 fails with E_UNEXPECTED.
  if (iPosition > 0)
    return VFW_S_NO_MORE_ITEMS;
  return GetMediaType(pmt);
}

HRESULT CSourceStream::CheckMediaType(const CMediaType* pMediaType) {
  CheckPointer(pMediaType, E_POINTER);
  CAutoLock lock(m_pFilter->pStateLock());
  CMediaType mine;
  if (FAILED(GetMediaType(&mine)))
    return E_FAIL;
  // Only a type equal to the pin's own is accepted. If the pin has no type, every type is refused.
  return mine == *pMediaType ? S_OK : E_FAIL;
}

HRESULT CSourceStream::Active() {
  CAutoLock lock(m_pFilter->pStateLock());
  if (m_pFilter->IsActive())
    return S_FALSE;  // already streaming
  if (!IsConnected())
    return S_OK;
  HRESULT hr = CBaseOutputPin::Active();
  if (FAILED(hr))
    return hr;
  // A thread left over from an earlier activation is treated as an error rather than reused.
  if (CAMThread::ThreadExists())
    return E_UNEXPECTED;
  if (!Create())
    return E_FAIL;
  hr = Init();
  if (FAILED(hr)) {
    // The thread answered INIT with a failure and has ended.
    Close();
    return hr;
  }
  // The new thread is put into PAUSE, so it already produces samples through
  // DoBufferProcessingLoop before the filter runs.
  return Pause();
}

HRESULT CSourceStream::Inactive() {
  CAutoLock lock(m_pFilter->pStateLock());
  if (!IsConnected())
    return S_OK;
  // Decommitting first frees a thread waiting in GetDeliveryBuffer.
  HRESULT hr = CBaseOutputPin::Inactive();
  if (FAILED(hr))
    return hr;
  if (CAMThread::ThreadExists()) {
    // STOP makes the thread leave the sample loop, and EXIT then ends ThreadProc. Close is reached
    // only when both succeed.
    hr = Stop();
    if (FAILED(hr))
      return hr;
    hr = Exit();
    if (FAILED(hr))
      return hr;
    Close();
  }
  return S_OK;
}

DWORD CSourceStream::ThreadProc() {
  // Nothing but INIT is valid first.
  Command com;
  do {
    com = GetRequest();
    if (com != CMD_INIT)
      Reply(static_cast<DWORD>(E_UNEXPECTED));
  } while (com != CMD_INIT);

  HRESULT hr = OnThreadCreate();
  if (FAILED(hr)) {
    // OnThreadDestroy runs before the reply, so cleanup has finished by the time Init returns the
    // error to Active.
    OnThreadDestroy();
    Reply(static_cast<DWORD>(hr));
    return 1;
  }
  Reply(S_OK);

  Command cmd;
  do {
    cmd = GetRequest();
    switch (cmd) {
      case CMD_EXIT:
        Reply(S_OK);
        break;
      case CMD_RUN:
      case CMD_PAUSE:
        Reply(S_OK);
        // The reply comes before the loop, so the caller of Pause or Run returns while samples are
        // being produced. After the loop returns, the thread waits for its next command here.
        DoBufferProcessingLoop();
        break;
      case CMD_STOP:
        Reply(S_OK);
        break;
      default:
        Reply(static_cast<DWORD>(E_NOTIMPL));
        break;
    }
  } while (cmd != CMD_EXIT);

  OnThreadDestroy();
  return 0;
}

HRESULT CSourceStream::DoBufferProcessingLoop() {
  OnThreadStartPlay();
  Command com;
  do {
    // CheckRequest does not block, so samples are produced one after another between commands.
    while (!CheckRequest(&com)) {
      IMediaSample* pSample = nullptr;
      HRESULT hr = GetDeliveryBuffer(&pSample, nullptr, nullptr, 0);
      if (FAILED(hr) || pSample == nullptr) {
        // Typically the allocator is being decommitted: a command follows.
        Sleep(1);
        continue;
      }
      hr = FillBuffer(pSample);
      if (hr == S_OK) {
        hr = Deliver(pSample);
        pSample->Release();
        if (FAILED(hr))
          return S_OK;  // the peer refuses samples: wait for the next command
      } else if (hr == S_FALSE) {
        pSample->Release();
        // When FillBuffer returns S_FALSE, end of stream goes downstream and the thread waits for
        // a command.
        DeliverEndOfStream();
        return S_OK;
      } else {
        pSample->Release();
        DeliverEndOfStream();
        // End of stream is delivered first, and then EC_ERRORABORT carries the failure code.
        m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
        return hr;
      }
    }
    // PAUSE or RUN arriving while looping is acknowledged and production goes on. STOP leaves the
    // loop without a reply here.
    if (com == CMD_RUN || com == CMD_PAUSE) {
      Reply(S_OK);
    } else if (com != CMD_STOP) {
      Reply(static_cast<DWORD>(E_UNEXPECTED));
    }
  } while (com != CMD_STOP);
  return S_FALSE;
}
