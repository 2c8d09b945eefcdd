/*
 * Implements the test push source and the test renderer. CTestStream delivers either through the
 * base class loop, with FillBuffer stamping consecutive 10 ms frames, or through its own loop,
 * which takes frames from a deque that other threads fill through Enqueue and that Pop waits on.
 * m_mutex and m_cond guard that queue, the command log and the blocked flag read by
 * WaitBlockedOnQueue. WriteFrame puts the frame value in each sample, and
 * CTestRenderer::DoRenderSample reads it back and records it with its time and arrival tick.
 * CTestSource gets its single stream pin in its constructor.
 */
#include "tests/dshow/test_filters.h"

#include <windows.h>
#include <mmsystem.h>

#include <chrono>
#include <cstring>
#include <thread>

// InitMediaType first so a reused CMediaType starts from a clean state before the VIDEOINFOHEADER
// format block is filled in.
void MakeTestMediaType(CMediaType* pmt) {
  pmt->InitMediaType();
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(pmt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  vih->AvgTimePerFrame = kGenerateInterval;
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biWidth = kTestWidth;
  vih->bmiHeader.biHeight = kTestHeight;
  vih->bmiHeader.biPlanes = 1;
  vih->bmiHeader.biBitCount = 32;
  vih->bmiHeader.biCompression = BI_RGB;
  // Worked from the header: 64 * 48 * 4 = 12288 bytes, equal to kTestFrameBytes.
  vih->bmiHeader.biSizeImage = GetBitmapSize(&vih->bmiHeader);
  // For a 32-bit BI_RGB header this is the RGB32 subtype that the renderer and the grabber
  // require.
  GUID subtype = GetBitmapSubtype(&vih->bmiHeader);
  pmt->SetType(&MEDIATYPE_Video);
  pmt->SetSubtype(&subtype);
  pmt->SetFormatType(&FORMAT_VideoInfo);
  pmt->SetTemporalCompression(FALSE);
  pmt->SetSampleSize(vih->bmiHeader.biSizeImage);
}

// --- CTestStream -------------------------------------------------------------

CTestStream::CTestStream(HRESULT* phr, CTestSource* pFilter, Mode mode)
    : CSourceStream(NAME("Test stream"), phr, pFilter, L"Out"), m_mode(mode) {}

CTestStream::~CTestStream() = default;

// Notifies after unlocking; Pop waits on the same condition for a non-empty queue.
void CTestStream::Enqueue(const Frame& f) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.push_back(f);
  }
  m_cond.notify_all();
}

CTestStream::Frame CTestStream::Pop() {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_queue.empty()) {
    // Set and announced only when the queue was empty on entry, so WaitBlockedOnQueue can tell
    // that the thread is parked.
    m_blockedOnQueue = true;
    m_cond.notify_all();
    // wait releases m_mutex while parked, so Enqueue can push; the predicate ignores spurious
    // wakes.
    m_cond.wait(lock, [this] { return !m_queue.empty(); });
    m_blockedOnQueue = false;
  }
  Frame f = m_queue.front();
  m_queue.pop_front();
  return f;
}

bool CTestStream::WaitBlockedOnQueue(DWORD timeoutMs) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // Returns true at once when the thread is already parked; each notify from Pop or Enqueue
  // re-checks the flag.
  return m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_blockedOnQueue; });
}

void CTestStream::PushFrame(uint32_t value, REFERENCE_TIME start, REFERENCE_TIME stop) {
  Enqueue(Frame{Frame::kData, value, true, start, stop});
}

// Delivered later with SetTime(nullptr, nullptr), so the sample carries no time stamps.
void CTestStream::PushUntimedFrame(uint32_t value) { Enqueue(Frame{Frame::kData, value, false, 0, 0}); }

// The loop answers this entry with DeliverEndOfStream and then keeps running.
void CTestStream::PushEndOfStream() { Enqueue(Frame{Frame::kEndOfStream, 0, false, 0, 0}); }

// Begins the flush downstream, empties the queue, then ends the flush; the first failure is
// returned, otherwise EndFlush's result.
HRESULT CTestStream::Flush() {
  HRESULT hr = DeliverBeginFlush();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.clear();
  }
  HRESULT hrEnd = DeliverEndFlush();
  return FAILED(hr) ? hr : hrEnd;
}

std::vector<DWORD> CTestStream::CommandsSeen() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_commands;
}

// Records each command; with m_wakeOnCommand set, a kWake entry brings a thread parked in Pop back
// to CheckRequest, where the pending request is handled.
void CTestStream::OnThreadCommand(DWORD dwCommand) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_commands.push_back(dwCommand);
  }
  if (m_wakeOnCommand)
    Enqueue(Frame{Frame::kWake, 0, false, 0, 0});
}

HRESULT CTestStream::OnThreadCreate() {
  // Reset on every new thread, so each run starts again at frame 0, stamped 0 to 10 ms.
  m_generated = 0;
  return S_OK;
}

HRESULT CTestStream::GetMediaType(CMediaType* pmt) {
  CheckPointer(pmt, E_POINTER);
  MakeTestMediaType(pmt);
  return S_OK;
}

HRESULT CTestStream::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
  CheckPointer(pAlloc, E_POINTER);
  CheckPointer(pProps, E_POINTER);
  // At least three buffers, each exactly one frame; a smaller count from the downstream pin is
  // raised, a larger one kept.
  if (pProps->cBuffers < 3)
    pProps->cBuffers = 3;
  pProps->cbBuffer = kTestFrameBytes;
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = pAlloc->SetProperties(pProps, &actual);
  if (FAILED(hr))
    return hr;
  // The allocator may grant other values; fewer bytes than a frame, or no buffer at all, rejects
  // the connection.
  if (actual.cbBuffer < kTestFrameBytes || actual.cBuffers < 1)
    return E_FAIL;
  // Kept for GrantedProperties.
  m_granted = actual;
  return S_OK;
}

// Fills the frame with the value's low byte, then the first four bytes with the whole value: 0x102
// gives bytes 02 01 00 00 followed by 02 throughout. Data is written only when the buffer holds a
// whole frame.
static void WriteFrame(IMediaSample* pSample, uint32_t value) {
  BYTE* data = nullptr;
  pSample->GetPointer(&data);
  long size = pSample->GetSize();
  if (size >= kTestFrameBytes) {
    std::memset(data, static_cast<int>(value & 0xff), kTestFrameBytes);
    std::memcpy(data, &value, sizeof(value));
  }
  pSample->SetActualDataLength(kTestFrameBytes);
  pSample->SetSyncPoint(TRUE);
}

HRESULT CTestStream::FillBuffer(IMediaSample* pSample) {
  // Generate mode: one frame every 10 ms.
  Sleep(10);
  // Frame n is stamped n*100000 to (n+1)*100000 in 100 ns units: frame 3 gets 30 ms to 40 ms.
  uint32_t n = m_generated++;
  REFERENCE_TIME start = n * kGenerateInterval;
  REFERENCE_TIME stop = start + kGenerateInterval;
  WriteFrame(pSample, n);
  pSample->SetTime(&start, &stop);
  return S_OK;
}

HRESULT CTestStream::DoBufferProcessingLoop() {
  // Generate mode uses the stock loop, which calls FillBuffer for each sample.
  if (m_mode == Mode::Generate)
    return CSourceStream::DoBufferProcessingLoop();
  // Queue mode: the thread blocks on the queue, as a live source's does.
  OnThreadStartPlay();
  for (;;) {
    Command com;
    // Pending commands are handled before each Pop: STOP leaves the loop with S_FALSE, PAUSE and
    // RUN are acknowledged with S_OK, and anything else gets E_UNEXPECTED.
    if (CheckRequest(&com)) {
      if (com == CMD_STOP)
        return S_FALSE;
      Reply(com == CMD_PAUSE || com == CMD_RUN ? S_OK : static_cast<DWORD>(E_UNEXPECTED));
      continue;
    }
    // Blocks while the queue is empty; a kWake entry only sends the loop back to CheckRequest.
    Frame f = Pop();
    if (f.kind == Frame::kWake)
      continue;
    if (f.kind == Frame::kEndOfStream) {
      // Then the loop waits again for further entries or a command.
      DeliverEndOfStream();
      continue;
    }
    IMediaSample* pSample = nullptr;
    // When no buffer is obtained, the popped frame is dropped and the loop goes on after 1 ms with
    // the next entry.
    if (FAILED(GetDeliveryBuffer(&pSample, nullptr, nullptr, 0)) || pSample == nullptr) {
      Sleep(1);
      continue;
    }
    WriteFrame(pSample, f.value);
    if (f.timed)
      pSample->SetTime(&f.start, &f.stop);
    else
      pSample->SetTime(nullptr, nullptr);
    Deliver(pSample);
    // Drops the reference that GetDeliveryBuffer gave, after delivery.
    pSample->Release();
  }
}

// --- CTestSource -------------------------------------------------------------

CTestSource::CTestSource(LPUNKNOWN pUnk, HRESULT* phr, CTestStream::Mode mode)
    : CSource(NAME("Test source"), pUnk, CLSID_TavroTestSource, phr) {
  // The pin adds itself to the filter; CSource deletes it.
  auto* stream = new (std::nothrow) CTestStream(phr, this, mode);
  // The source itself is still constructed, with no pin, so Stream() then returns null.
  if (stream == nullptr && phr)
    *phr = E_OUTOFMEMORY;
}

CUnknown* WINAPI CTestSource::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  // Factory-made instances always use generate mode; queue mode is reached only through the
  // constructor.
  auto* filter = new (std::nothrow) CTestSource(pUnk, phr, CTestStream::Mode::Generate);
  if (filter == nullptr && phr)
    *phr = E_OUTOFMEMORY;
  return filter;
}

// --- CTestRenderer -----------------------------------------------------------

CTestRenderer::CTestRenderer(LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseRenderer(CLSID_TavroTestRenderer, NAME("Test renderer"), pUnk, phr) {}

CUnknown* WINAPI CTestRenderer::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  auto* filter = new (std::nothrow) CTestRenderer(pUnk, phr);
  if (filter == nullptr && phr)
    *phr = E_OUTOFMEMORY;
  return filter;
}

HRESULT CTestRenderer::CheckMediaType(const CMediaType* pmt) {
  CheckPointer(pmt, E_POINTER);
  // Only RGB32 video with a format block at least the size of VIDEOINFOHEADER is accepted; every
  // other type is refused.
  if (*pmt->Type() != MEDIATYPE_Video || *pmt->Subtype() != MEDIASUBTYPE_RGB32 ||
      *pmt->FormatType() != FORMAT_VideoInfo || pmt->FormatLength() < sizeof(VIDEOINFOHEADER))
    return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT CTestRenderer::DoRenderSample(IMediaSample* pMediaSample) {
  // value stays 0 for samples shorter than four bytes.
  RenderedFrame r{};
  BYTE* data = nullptr;
  pMediaSample->GetPointer(&data);
  if (data && pMediaSample->GetActualDataLength() >= 4)
    std::memcpy(&r.value, data, sizeof(r.value));
  REFERENCE_TIME stop = 0;
  // Only the start time is kept; timed is false for samples without time stamps.
  r.timed = SUCCEEDED(pMediaSample->GetTime(&r.start, &stop));
  r.renderTick = timeGetTime();
  r.lockHeld = true;
  // The probe thread tries the renderer lock while this thread renders; if it gets the lock, the
  // rendering thread did not hold it. The join comes before any use, so the captured references
  // never outlive this call. With probing off, lockHeld is recorded as true without a check.
  if (m_probeLock) {
    bool otherGotIt = false;
    std::thread probe([&] {
      if (m_RendererLock.TryLock()) {
        otherGotIt = true;
        m_RendererLock.Unlock();
      }
    });
    probe.join();
    r.lockHeld = !otherGotIt;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  m_rendered.push_back(r);
  return S_OK;
}

void CTestRenderer::OnReceiveFirstSample(IMediaSample* /*pMediaSample*/) {
  // Counts calls; the base renderer decides when to make them.
  std::lock_guard<std::mutex> lock(m_mutex);
  m_firstSamples++;
}

std::vector<RenderedFrame> CTestRenderer::Rendered() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_rendered;
}

int CTestRenderer::FirstSamplesSeen() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_firstSamples;
}
