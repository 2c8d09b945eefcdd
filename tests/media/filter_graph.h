// A real graph around one MediaSourceFilter pin: Wine's filter graph
// manager, the live source filter, Wine's sample grabber (asking for the
// pin's own major type and subtype) and the null renderer. The grabber's
// callback keeps a copy of every sample; it can be held shut to play a
// stalled consumer.
#pragma once

#include <wrl/client.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "client/media/media_source_filter.h"
#include "platform/dshow/qedit_decls.h"
#include "tests/media/clip.h"

using Microsoft::WRL::ComPtr;

struct Grabbed {
  std::vector<uint8_t> bytes;  // GetActualDataLength bytes
  long bufferSize = 0;
  bool timed = false;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  bool syncPoint = false;
};

class SampleCollector : public ISampleGrabberCB {
public:
  virtual ~SampleCollector() = default;
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&ref_); }
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP SampleCB(double time, IMediaSample* sample) override;
  STDMETHODIMP BufferCB(double, BYTE*, LONG) override { return E_NOTIMPL; }

  // True once n samples have arrived, within timeoutMs.
  bool WaitForCount(size_t n, DWORD timeoutMs);
  std::vector<Grabbed> Samples();
  size_t Count();
  // While closed, SampleCB waits (the stream stalls) until Open.
  void Close();
  void Open();

private:
  volatile LONG ref_ = 1;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Grabbed> samples_;
  bool closed_ = false;
};

class FilterGraph {
public:
  FilterGraph();
  ~FilterGraph();

  // The video or the audio pin of a new filter, configured by the caller
  // through Filter() before Connect.
  MediaSourceFilter* Filter() { return filter_; }
  // Adds the filter, grabber and null renderer and connects the pin (video
  // or audio) through the grabber to the null renderer.
  HRESULT Connect(bool video);
  HRESULT Run() { return control_->Run(); }
  HRESULT Pause() { return control_->Pause(); }
  HRESULT Stop() { return control_->Stop(); }
  // The type the grabber's input was connected with.
  HRESULT ConnectedType(AM_MEDIA_TYPE* type) { return grabber_->GetConnectedMediaType(type); }
  SampleCollector& Collector() { return *collector_; }

private:
  ComPtr<IGraphBuilder> graph_;
  ComPtr<IMediaControl> control_;
  ComPtr<IBaseFilter> grabberFilter_;
  ComPtr<ISampleGrabber> grabber_;
  ComPtr<IBaseFilter> nullRenderer_;
  MediaSourceFilter* filter_;
  SampleCollector* collector_;
};

// Pushes packets the way the media renderer does, never letting the pin's
// queue fill past `most` (a real phone is paced by its camera).
void PushPaced(COutputPin& pin, const std::vector<const ClipPacket*>& packets, size_t most = 4);

// The n-th pin of a filter in a direction.
ComPtr<IPin> PinOf(IBaseFilter* filter, PIN_DIRECTION dir, int n = 0);
