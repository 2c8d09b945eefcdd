// Helpers of the DirectShow base layer tests: a graph of Wine's filter graph
// manager ending in Wine's sample grabber and null renderer, a grabber
// callback that records what arrives, and small pin and path helpers.
#pragma once

#include <wrl/client.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dshow/baseclasses.h"
#include "platform/dshow/qedit_decls.h"

using Microsoft::WRL::ComPtr;

struct GrabbedSample {
  uint32_t value;
  bool timed;
  REFERENCE_TIME start;
  REFERENCE_TIME stop;
  long length;
};

class GrabberCallback : public ISampleGrabberCB {
 public:
  virtual ~GrabberCallback() = default;
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP SampleCB(double SampleTime, IMediaSample* pSample) override;
  STDMETHODIMP BufferCB(double SampleTime, BYTE* pBuffer, LONG BufferLen) override;

  // True once at least n samples arrived, within timeoutMs.
  bool WaitForCount(size_t n, DWORD timeoutMs);
  std::vector<GrabbedSample> Samples();
  void Clear();

 private:
  volatile LONG m_ref = 1;
  std::mutex m_mutex;
  std::condition_variable m_cond;
  std::vector<GrabbedSample> m_samples;
};

class TestGraph {
 public:
  TestGraph();
  ~TestGraph();

  HRESULT Create();
  // Adds the source (under the given name), the sample grabber requiring
  // RGB32 video (or the given subtype) and the null renderer, and connects
  // source -> grabber -> null renderer directly.
  HRESULT AddSourceToGrabber(IBaseFilter* source, const GUID& subtype = MEDIASUBTYPE_RGB32);
  // Adds source and renderer and connects them directly.
  HRESULT AddSourceToRenderer(IBaseFilter* source, IBaseFilter* renderer);

  HRESULT Run() { return control->Run(); }
  HRESULT Pause() { return control->Pause(); }
  HRESULT Stop() { return control->Stop(); }
  // The graph's state after waiting up to timeoutMs; the result in *phr.
  FILTER_STATE State(DWORD timeoutMs, HRESULT* phr = nullptr);
  // Waits for an event of the given code; its first parameter in *p1.
  bool WaitForEvent(long code, DWORD timeoutMs, LONG_PTR* p1 = nullptr);
  // Drops the graph and everything in it.
  void Release();

  ComPtr<IGraphBuilder> graph;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEventEx> events;
  ComPtr<IBaseFilter> grabberFilter;
  ComPtr<ISampleGrabber> grabber;
  ComPtr<IBaseFilter> nullRenderer;
  GrabberCallback* callback;
};

// The n-th pin of a filter in the given direction.
ComPtr<IPin> FindPin(IBaseFilter* filter, PIN_DIRECTION dir, int n = 0);
// Folder of the running test program, with a trailing backslash.
std::wstring ProgramDir();
