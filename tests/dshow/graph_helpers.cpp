/*
 * Builds and drives DirectShow test graphs: TestGraph creates the filter graph manager with its
 * control and event interfaces, then connects a source either to a sample grabber followed by a
 * null renderer or straight to a given renderer. GrabberCallback collects each sample the grabber
 * hands over. SampleCB runs on the streaming thread, appends under a mutex and wakes WaitForCount,
 * so a test thread can block until enough samples arrived and then copy them with Samples. Create
 * must succeed before any Add or state call, since those dereference graph and control. FindPin
 * and ProgramDir are free helpers for pin lookup and the executable's folder.
 */
#include "tests/dshow/graph_helpers.h"

#include <cstring>

// --- GrabberCallback ---------------------------------------------------------

STDMETHODIMP GrabberCallback::QueryInterface(REFIID riid, void** ppv) {
  // A null out-pointer fails with E_POINTER before anything is written.
  if (ppv == nullptr)
    return E_POINTER;
  // Only IUnknown and ISampleGrabberCB are served, both through the same vtable, so either request
  // returns the ISampleGrabberCB pointer with one added reference.
  if (riid == IID_IUnknown || riid == IID_ISampleGrabberCB) {
    *ppv = static_cast<ISampleGrabberCB*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// Interlocked so the grabber's streaming thread and the test thread can take and drop references
// at the same time.
STDMETHODIMP_(ULONG) GrabberCallback::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_ref)); }

STDMETHODIMP_(ULONG) GrabberCallback::Release() {
  // The object starts with one reference (m_ref = 1), held by TestGraph; reaching zero deletes it,
  // which is why the local count, not the member, is returned.
  LONG ref = InterlockedDecrement(&m_ref);
  if (ref == 0)
    delete this;
  return static_cast<ULONG>(ref);
}

STDMETHODIMP GrabberCallback::SampleCB(double /*SampleTime*/, IMediaSample* pSample) {
  // Value-initialized so value stays 0 when the sample has no pointer or fewer than four bytes.
  GrabbedSample s{};
  BYTE* data = nullptr;
  pSample->GetPointer(&data);
  s.length = pSample->GetActualDataLength();
  // Copies only the first four bytes, where the test filters put the frame value.
  if (data && s.length >= 4)
    std::memcpy(&s.value, data, sizeof(s.value));
  // GetTime fails for samples without time stamps, so timed tells whether start and stop mean
  // anything.
  s.timed = SUCCEEDED(pSample->GetTime(&s.start, &s.stop));
  {
    // The lock covers only the push; notify_all after its release lets WaitForCount re-check the
    // count.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_samples.push_back(s);
  }
  m_cond.notify_all();
  return S_OK;
}

// AddSourceToGrabber registers the callback with mode 0, which selects SampleCB, so only that
// method carries samples.
STDMETHODIMP GrabberCallback::BufferCB(double, BYTE*, LONG) { return E_NOTIMPL; }

bool GrabberCallback::WaitForCount(size_t n, DWORD timeoutMs) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // The predicate is checked under the lock before waiting and after each wake, so samples already
  // present count and spurious wakes are ignored; n of 0 returns true at once.
  return m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_samples.size() >= n; });
}

std::vector<GrabbedSample> GrabberCallback::Samples() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Returns a copy, so the caller can inspect it while SampleCB keeps appending.
  return m_samples;
}

void GrabberCallback::Clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // After this, WaitForCount counts only samples that arrive later.
  m_samples.clear();
}

// --- TestGraph ---------------------------------------------------------------

TestGraph::TestGraph() : callback(new GrabberCallback) {}

// Tears the graph down first so no streaming thread is left calling the callback, then drops the
// reference the constructor's new created.
TestGraph::~TestGraph() {
  Release();
  callback->Release();
}

void TestGraph::Release() {
  // Stopping before detaching the callback ends delivery first, so SampleCB is not called during
  // the teardown below.
  if (control)
    control->Stop();
  if (grabber)
    grabber->SetCallback(nullptr, 0);
  // Each Reset is harmless on an empty pointer, so Release may run twice, as when the destructor
  // follows an explicit call; the manager itself is dropped last.
  events.Reset();
  control.Reset();
  grabber.Reset();
  grabberFilter.Reset();
  nullRenderer.Reset();
  graph.Reset();
}

HRESULT TestGraph::Create() {
  // graph must exist first; control and events are further interfaces of the same manager object.
  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&graph));
  if (FAILED(hr))
    return hr;
  hr = graph.As(&control);
  if (FAILED(hr))
    return hr;
  // ReleaseAndGetAddressOf drops any events pointer from an earlier Create before the new one is
  // stored.
  return graph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(events.ReleaseAndGetAddressOf()));
}

HRESULT TestGraph::AddSourceToGrabber(IBaseFilter* source, const GUID& subtype) {
  HRESULT hr = graph->AddFilter(source, L"Source");
  if (FAILED(hr))
    return hr;
  hr = CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&grabberFilter));
  if (FAILED(hr))
    return hr;
  hr = grabberFilter.As(&grabber);
  if (FAILED(hr))
    return hr;
  // Zeroed so the format type and every other field stay empty; only major type and subtype
  // constrain what the grabber accepts.
  AM_MEDIA_TYPE mt;
  ZeroMemory(&mt, sizeof(mt));
  mt.majortype = MEDIATYPE_Video;
  mt.subtype = subtype;
  grabber->SetMediaType(&mt);
  // No copy is kept inside the grabber; samples reach the test only through the callback.
  grabber->SetBufferSamples(FALSE);
  grabber->SetCallback(callback, 0);
  hr = graph->AddFilter(grabberFilter.Get(), L"Grabber");
  if (FAILED(hr))
    return hr;
  hr = CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&nullRenderer));
  if (FAILED(hr))
    return hr;
  hr = graph->AddFilter(nullRenderer.Get(), L"Null renderer");
  if (FAILED(hr))
    return hr;
  // Connects the first output pin to the first input pin with no media type given, so the pins
  // negotiate between themselves.
  hr = graph->ConnectDirect(FindPin(source, PINDIR_OUTPUT).Get(), FindPin(grabberFilter.Get(), PINDIR_INPUT).Get(),
                            nullptr);
  if (FAILED(hr))
    return hr;
  return graph->ConnectDirect(FindPin(grabberFilter.Get(), PINDIR_OUTPUT).Get(),
                              FindPin(nullRenderer.Get(), PINDIR_INPUT).Get(), nullptr);
}

// Needs Create first; with no filter in between, the renderer must accept the source's type
// itself.
HRESULT TestGraph::AddSourceToRenderer(IBaseFilter* source, IBaseFilter* renderer) {
  HRESULT hr = graph->AddFilter(source, L"Source");
  if (FAILED(hr))
    return hr;
  hr = graph->AddFilter(renderer, L"Renderer");
  if (FAILED(hr))
    return hr;
  return graph->ConnectDirect(FindPin(source, PINDIR_OUTPUT).Get(), FindPin(renderer, PINDIR_INPUT).Get(), nullptr);
}

FILTER_STATE TestGraph::State(DWORD timeoutMs, HRESULT* phr) {
  // -1 is none of the FILTER_STATE values, so it shows when GetState leaves state unwritten.
  OAFilterState state = -1;
  // The HRESULT, such as an intermediate-state code, reaches the caller only through phr; the
  // return value carries just the state.
  HRESULT hr = control->GetState(static_cast<LONG>(timeoutMs), &state);
  if (phr)
    *phr = hr;
  return static_cast<FILTER_STATE>(state);
}

bool TestGraph::WaitForEvent(long code, DWORD timeoutMs, LONG_PTR* p1) {
  // Polled: Wine's GetEvent may answer E_ABORT at once, before its time-out.
  DWORD t0 = GetTickCount();
  for (;;) {
    long evCode = 0;
    LONG_PTR param1 = 0;
    LONG_PTR param2 = 0;
    // A zero time-out makes each GetEvent return at once; the waiting is done by the Sleep below.
    if (events->GetEvent(&evCode, &param1, &param2, 0) == S_OK) {
      // Parameters of every fetched event are freed, matching or not; other codes are discarded
      // and the next event is fetched without sleeping.
      events->FreeEventParams(evCode, param1, param2);
      if (evCode == code) {
        if (p1)
          *p1 = param1;
        return true;
      }
      continue;
    }
    // Unsigned subtraction keeps the elapsed time right across a GetTickCount wrap; the check runs
    // only once the queue is empty, so a steady stream of other events can delay it past
    // timeoutMs.
    if (GetTickCount() - t0 >= timeoutMs)
      return false;
    Sleep(5);
  }
}

// Counts only pins of the asked direction: with n = 1 and PINDIR_OUTPUT it skips the first output
// pin and returns the second. Null for a null filter, a failing EnumPins or too few matching pins.
ComPtr<IPin> FindPin(IBaseFilter* filter, PIN_DIRECTION dir, int n) {
  ComPtr<IEnumPins> pins;
  if (filter == nullptr || FAILED(filter->EnumPins(&pins)))
    return nullptr;
  ComPtr<IPin> pin;
  // ReleaseAndGetAddressOf frees the previous pin before each Next, so only the returned pin keeps
  // a reference.
  while (pins->Next(1, pin.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
    PIN_DIRECTION d;
    // Short-circuit evaluation makes n-- run only for pins of the matching direction.
    if (SUCCEEDED(pin->QueryDirection(&d)) && d == dir && n-- == 0)
      return pin;
  }
  return nullptr;
}

std::wstring ProgramDir() {
  wchar_t path[MAX_PATH];
  DWORD len = GetModuleFileNameW(nullptr, path, MAX_PATH);
  // len is the count of characters written, without the terminator.
  std::wstring dir(path, len);
  size_t slash = dir.find_last_of(L"\\/");
  // Keeps the separator: C:\t\a.exe gives C:\t\; the result is empty when the path has no slash at
  // all.
  return slash == std::wstring::npos ? std::wstring() : dir.substr(0, slash + 1);
}
