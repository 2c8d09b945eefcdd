// Renderer filters of the DirectShow base layer.
//   CBaseRenderer      a filter with one input pin (CRendererInputPin "In")
//                      that renders one sample at a time:
//     - Receive holds the sample. While paused the first sample completes the
//       pause (GetState answers VFW_S_STATE_INTERMEDIATE until then) and the
//       streaming thread waits in Receive; while running the sample is
//       rendered when its start time comes on the graph's clock, or at once
//       when it has no time or there is no clock.
//     - DoRenderSample is called on the streaming thread holding
//       m_RendererLock, the lock a derived class shares with its own
//       interface methods.
//     - Stop and flushing release the held sample and the waiting thread;
//       after a flush a paused renderer waits for a new sample again.
//     - End of stream is reported to the graph as EC_COMPLETE once the last
//       sample has been rendered and the filter runs (at Run when the stream
//       ended while paused). A renderer without a connection reports
//       EC_COMPLETE when run.
//     - The filter says it is a renderer through IAMFilterMiscFlags.
//   CRendererInputPin  the input pin, passing everything to its renderer.
#pragma once

#include <windows.h>
#include <strmif.h>

#include "platform/dshow/filter.h"
#include "platform/dshow/pins.h"
#include "platform/dshow/sync.h"

class CBaseRenderer;

class CRendererInputPin : public CBaseInputPin {
 public:
  CRendererInputPin(CBaseRenderer* pRenderer, HRESULT* phr, LPCWSTR Name);

  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP Receive(IMediaSample* pMediaSample) override;

  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT Active() override;
  HRESULT Inactive() override;

  IMemAllocator* Allocator() const { return m_pAllocator; }

 protected:
  CBaseRenderer* m_pRenderer;
};

class CBaseRenderer : public CBaseFilter, public IAMFilterMiscFlags {
 public:
  CBaseRenderer(REFCLSID RenderClass, LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr);

  DECLARE_IUNKNOWN
  // Adds IAMFilterMiscFlags to the filter's interfaces.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  virtual ~CBaseRenderer();

  // What a derived renderer overrides.
  virtual HRESULT SetMediaType(const CMediaType* pmt);
  virtual HRESULT CompleteConnect(IPin* pReceivePin);
  virtual HRESULT BreakConnect();
  virtual HRESULT DoRenderSample(IMediaSample* pMediaSample) = 0;
  virtual HRESULT CheckMediaType(const CMediaType* pmt) = 0;

  // Hooks around the stream.
  virtual HRESULT Active();    // the input pin leaves Stopped
  virtual HRESULT Inactive();  // the input pin stops: the held sample goes
  virtual void OnReceiveFirstSample(IMediaSample* /*pMediaSample*/) {}
  virtual void OnRenderStart(IMediaSample* /*pMediaSample*/) {}
  virtual void OnRenderEnd(IMediaSample* /*pMediaSample*/) {}
  virtual HRESULT OnStartStreaming() { return S_OK; }
  virtual HRESULT OnStopStreaming() { return S_OK; }
  // The times at which to render a sample: S_OK renders it at once, S_FALSE
  // waits for its start time on the clock.
  virtual HRESULT GetSampleTimes(IMediaSample* pMediaSample, REFERENCE_TIME* pStartTime,
                                 REFERENCE_TIME* pEndTime);
  // Asked for timed samples when there is a clock; S_FALSE (the default)
  // schedules the sample, S_OK renders it at once.
  virtual HRESULT ShouldDrawSampleNow(IMediaSample* pMediaSample, REFERENCE_TIME* ptrStart,
                                      REFERENCE_TIME* ptrEnd);

  // Streaming calls arriving through the input pin.
  virtual HRESULT Receive(IMediaSample* pMediaSample);
  virtual HRESULT EndOfStream();
  virtual HRESULT BeginFlush();
  virtual HRESULT EndFlush();

  // IMediaFilter
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME StartTime) override;
  // Waits up to dwMSecs for a pending pause to complete.
  STDMETHODIMP GetState(DWORD dwMSecs, FILTER_STATE* State) override;

  // IAMFilterMiscFlags
  STDMETHODIMP_(ULONG) GetMiscFlags() override;

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;

  // The held sample with a reference added, or null.
  IMediaSample* GetCurrentSample();
  BOOL HaveCurrentSample();
  BOOL IsEndOfStream() { return m_bEOS; }
  BOOL IsStreaming() { return m_bStreaming; }

  CRendererInputPin* InputPin() { return m_pInputPin; }

 protected:
  friend class CRendererInputPin;

  void Ready() { m_evComplete.Set(); }
  void NotReady() { m_evComplete.Reset(); }
  HRESULT StartStreaming();
  HRESULT StopStreaming();
  // Releases the held sample and any thread waiting for it to be rendered.
  void ClearPendingSample();
  // Sends EC_COMPLETE when the stream has ended, nothing is held and the
  // filter runs; once per stream.
  HRESULT SendEndOfStream();
  void CancelNotification();
  void ScheduleSample(IMediaSample* pMediaSample);
  HRESULT PrepareReceive(IMediaSample* pMediaSample);
  HRESULT WaitForRenderTime(IMediaSample* pMediaSample);

  CCritSec m_InterfaceLock;  // the filter's state lock
  CCritSec m_RendererLock;   // the held sample and the rendering
  CRendererInputPin* m_pInputPin;
  IMediaSample* m_pMediaSample;  // the held sample, referenced
  BOOL m_bEOS;                   // end of stream received
  BOOL m_bEOSDelivered;          // EC_COMPLETE sent
  BOOL m_bStreaming;             // running
  CAMEvent m_evComplete;         // manual: the state change is complete
  CAMEvent m_ThreadSignal;       // manual: the held sample was released
  CAMEvent m_RenderEvent;        // auto: time to render the held sample
  DWORD_PTR m_dwAdvise;          // the clock's advise cookie, 0 for none
};
