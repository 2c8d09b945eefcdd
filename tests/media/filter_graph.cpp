/*
 * Builds a real DirectShow graph around one pin of a MediaSourceFilter and records what leaves
 * that pin. The graph runs from the pin through the sample grabber to the null renderer.
 * SampleCollector is the grabber's callback: on the streaming thread it copies each sample under a
 * mutex, wakes waiters, and can hold that thread until reopened. FilterGraph holds references to
 * the filter and collector, assembles the graph in Connect, and drives it through IMediaControl.
 * PushPaced feeds clip packets into a pin without overfilling its queue.
 */
#include "tests/media/filter_graph.h"

#include <chrono>

// Both IUnknown and ISampleGrabberCB get the same ISampleGrabberCB pointer with a reference added.
// Any other interface gets null and E_NOINTERFACE.
STDMETHODIMP SampleCollector::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_ISampleGrabberCB) {
    *ppv = static_cast<ISampleGrabberCB*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// ref_ starts at 1, so FilterGraph's own reference is the last one, and its destructor's Release
// deletes the collector.
STDMETHODIMP_(ULONG) SampleCollector::Release() {
  LONG ref = InterlockedDecrement(&ref_);
  if (ref == 0) delete this;
  return ref;
}

// Only the actual data length is copied. A sample with no pointer or zero length is still recorded
// and counted, just with empty bytes.
STDMETHODIMP SampleCollector::SampleCB(double, IMediaSample* sample) {
  Grabbed g;
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  const long length = sample->GetActualDataLength();
  if (data && length > 0) g.bytes.assign(data, data + length);
  g.bufferSize = sample->GetSize();
  g.timed = SUCCEEDED(sample->GetTime(&g.start, &g.stop));
  g.syncPoint = sample->IsSyncPoint() == S_OK;
  // The sample is stored and waiters are woken before the wait on closed_. This lets WaitForCount
  // see a picture whose callback is still held, which plays a stalled consumer.
  std::unique_lock<std::mutex> lock(mutex_);
  samples_.push_back(std::move(g));
  changed_.notify_all();
  changed_.wait(lock, [this] { return !closed_; });
  return S_OK;
}

// Returns true once n samples are stored, even if that happens just as the timeout ends, and false
// otherwise. An n of zero returns true at once.
bool SampleCollector::WaitForCount(size_t n, DWORD timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return samples_.size() >= n; });
}

// Returns a copy, so the caller can read it while SampleCB keeps appending.
std::vector<Grabbed> SampleCollector::Samples() {
  std::lock_guard<std::mutex> lock(mutex_);
  return samples_;
}

size_t SampleCollector::Count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return samples_.size();
}

void SampleCollector::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
}

// The notify comes after the lock is released, so a held SampleCB wakes, sees closed_ false and
// returns.
void SampleCollector::Open() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = false;
  }
  changed_.notify_all();
}

// The filter gets a reference here that the destructor gives back. The collector keeps the one
// ref_ starts with.
FilterGraph::FilterGraph() : filter_(new MediaSourceFilter()), collector_(new SampleCollector()) { filter_->AddRef(); }

// Stopping first and detaching the callback ensure no streaming thread is inside SampleCB when the
// collector is released.
FilterGraph::~FilterGraph() {
  if (control_) control_->Stop();
  if (grabber_) grabber_->SetCallback(nullptr, 0);
  control_.Reset();
  grabber_.Reset();
  grabberFilter_.Reset();
  nullRenderer_.Reset();
  graph_.Reset();
  filter_->Release();
  collector_->Release();
}

// Each step returns the first failed HRESULT; objects for later steps are then never created.
HRESULT FilterGraph::Connect(bool video) {
  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&graph_));
  if (FAILED(hr)) return hr;
  if (FAILED(hr = graph_.As(&control_))) return hr;
  if (FAILED(hr = graph_->AddFilter(filter_, video ? L"Live Video Source" : L"Live Audio Source Filter"))) return hr;
  if (FAILED(hr = CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&grabberFilter_))))
    return hr;
  if (FAILED(hr = grabberFilter_.As(&grabber_))) return hr;
  // The cast gives both branches the same type, so either pin binds to one reference.
  COutputPin& pin = video ? static_cast<COutputPin&>(filter_->VideoPin()) : filter_->AudioPin();
  CMediaType own;
  // A pin without a type at index 0 fails here with E_UNEXPECTED, for example the video pin before
  // a format is set.
  if (pin.GetMediaType(0, &own) != S_OK) return E_UNEXPECTED;
  AM_MEDIA_TYPE wanted{};
  wanted.majortype = own.majortype;
  wanted.subtype = own.subtype;
  grabber_->SetMediaType(&wanted);
  // No buffered copy is kept in the grabber. Callback mode 0 passes the IMediaSample itself to
  // SampleCB.
  grabber_->SetBufferSamples(FALSE);
  grabber_->SetCallback(collector_, 0);
  if (FAILED(hr = graph_->AddFilter(grabberFilter_.Get(), L"Grabber"))) return hr;
  if (FAILED(hr = CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&nullRenderer_))))
    return hr;
  if (FAILED(hr = graph_->AddFilter(nullRenderer_.Get(), L"Null Renderer"))) return hr;
  if (FAILED(hr = graph_->ConnectDirect(&pin, PinOf(grabberFilter_.Get(), PINDIR_INPUT).Get(), nullptr))) return hr;
  return graph_->ConnectDirect(PinOf(grabberFilter_.Get(), PINDIR_OUTPUT).Get(),
                               PinOf(nullRenderer_.Get(), PINDIR_INPUT).Get(), nullptr);
}

// Waits for at most 5000 one-millisecond sleeps (about five seconds) while the queue holds `most`
// or more packets, then pushes anyway.
void PushPaced(COutputPin& pin, const std::vector<const ClipPacket*>& packets, size_t most) {
  for (const ClipPacket* p : packets) {
    for (int i = 0; i < 5000 && pin.Queue().Count() >= most; ++i) Sleep(1);
    pin.Push(p->data.data(), static_cast<int>(p->data.size()), p->timestampMs, 0, p->startCodeLength,
             p->keyframe ? 1 : 0);
  }
}

// n is decremented only for pins of the wanted direction, so it indexes within that direction from
// zero. The result is null for a null filter, a failed enumeration, or too few pins.
ComPtr<IPin> PinOf(IBaseFilter* filter, PIN_DIRECTION dir, int n) {
  ComPtr<IEnumPins> pins;
  if (!filter || FAILED(filter->EnumPins(&pins))) return nullptr;
  ComPtr<IPin> pin;
  while (pins->Next(1, pin.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
    PIN_DIRECTION d;
    if (SUCCEEDED(pin->QueryDirection(&d)) && d == dir && n-- == 0) return pin;
  }
  return nullptr;
}
