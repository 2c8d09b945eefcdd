// CKestraCapturePin: the one output pin, "Capture", of the camera source
// filter. It offers the camera's formats (capture_formats.h), negotiates one,
// and on its streaming thread fills one sample per frame through its capture
// context (the frame at the negotiated size and format), stamping it either
// when a new frame arrives (variable rate) or paced by the frame interval.
// It also answers what camera applications look for on a capture pin:
// IAMStreamConfig, IAMPushSource, IAMDroppedFrames, IAMStreamControl,
// IAMVideoCompression and IKsPropertySet (the pin category).
//
// Locking: the filter's settings lock guards the context, the current type
// and the time stamps; the pin never sleeps or waits for a stream time while
// it holds that lock, so a SetSetting never waits for a frame interval.
#pragma once

#include <memory>

#include "filters/source/capture_context.h"
#include "filters/source/capture_formats.h"
#include "platform/dshow/baseclasses.h"

class CKestraSource;

class CKestraCapturePin : public CSourceStream,
                          public CBaseStreamControl,
                          public IAMStreamConfig,
                          public IAMPushSource,
                          public IAMDroppedFrames,
                          public IAMVideoCompression,
                          public IKsPropertySet {
 public:
  CKestraCapturePin(HRESULT* phr, CKestraSource* filter, const CaptureEnvironment& env);
  ~CKestraCapturePin() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // --- Connection -------------------------------------------------------------
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProperties) override;
  // Whether the pin can deliver the type. While connected, a type other than
  // the connection's is taken on (a dynamic format change) only when the
  // peer is a video renderer; to anyone else it is refused.
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* pmt) override;

  // IQualityControl: not supported.
  STDMETHODIMP Notify(IBaseFilter* pSender, Quality q) override;
  STDMETHODIMP SetSink(IQualityControl* piqc) override;

  // IAMStreamConfig
  STDMETHODIMP SetFormat(AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP GetFormat(AM_MEDIA_TYPE** ppmt) override;
  STDMETHODIMP GetNumberOfCapabilities(int* piCount, int* piSize) override;
  STDMETHODIMP GetStreamCaps(int iIndex, AM_MEDIA_TYPE** ppmt, BYTE* pSCC) override;

  // IAMPushSource and IAMLatency
  STDMETHODIMP GetLatency(REFERENCE_TIME* prtLatency) override;
  STDMETHODIMP GetPushSourceFlags(ULONG* pFlags) override;
  STDMETHODIMP SetPushSourceFlags(ULONG Flags) override;
  STDMETHODIMP SetStreamOffset(REFERENCE_TIME rtOffset) override;
  STDMETHODIMP GetStreamOffset(REFERENCE_TIME* prtOffset) override;
  STDMETHODIMP GetMaxStreamOffset(REFERENCE_TIME* prtMaxOffset) override;
  STDMETHODIMP SetMaxStreamOffset(REFERENCE_TIME rtMaxOffset) override;

  // IAMDroppedFrames
  STDMETHODIMP GetNumDropped(LONG* plDropped) override;
  STDMETHODIMP GetNumNotDropped(LONG* plNotDropped) override;
  STDMETHODIMP GetDroppedInfo(LONG lSize, LONG* plArray, LONG* plNumCopied) override;
  STDMETHODIMP GetAverageFrameSize(LONG* plAverageSize) override;

  // IAMVideoCompression: not supported.
  STDMETHODIMP put_KeyFrameRate(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP get_KeyFrameRate(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP put_PFramesPerKeyFrame(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP get_PFramesPerKeyFrame(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP put_Quality(double) override { return E_NOTIMPL; }
  STDMETHODIMP get_Quality(double*) override { return E_NOTIMPL; }
  STDMETHODIMP put_WindowSize(DWORDLONG) override { return E_NOTIMPL; }
  STDMETHODIMP get_WindowSize(DWORDLONG*) override { return E_NOTIMPL; }
  STDMETHODIMP GetInfo(LPWSTR, int*, LPWSTR, int*, LONG*, LONG*, double*, LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP OverrideKeyFrame(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP OverrideFrameSize(LONG, LONG) override { return E_NOTIMPL; }

  // IKsPropertySet: the pin category (PIN_CATEGORY_CAPTURE), read only.
  STDMETHODIMP Set(REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData, DWORD cbInstanceData,
                   LPVOID pPropData, DWORD cbPropData) override;
  STDMETHODIMP Get(REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData, DWORD cbInstanceData,
                   LPVOID pPropData, DWORD cbPropData, DWORD* pcbReturned) override;
  STDMETHODIMP QuerySupported(REFGUID guidPropSet, DWORD dwPropID, DWORD* pTypeSupport) override;

  // --- For the filter (callers hold the settings lock) --------------------------
  CKestraCaptureContext& context() { return *context_; }
  // The current type := entry 0 of the colour format's table.
  void ResetCurrentType();
  // The filter starts running: sample times go on from the last stop, which
  // becomes the graph's stream time at its start, `startDelay` from now.
  void OnFilterRun(REFERENCE_TIME startDelay);

 protected:
  HRESULT FillBuffer(IMediaSample* pSample) override;
  HRESULT OnThreadCreate() override;
  HRESULT OnThreadDestroy() override;
  HRESULT OnThreadStartPlay() override;
  HRESULT GetMediaType(CMediaType* pmt) override;

 private:
  HRESULT FillVariableRate(IMediaSample* sample, BYTE* buffer, size_t size);
  HRESULT FillPaced(IMediaSample* sample, BYTE* buffer, size_t size);
  // Reads one frame into the buffer under the settings lock; the pause the
  // context asks for (placeholder pacing) is waited out after the lock is
  // released.
  bool ReadFrameUnlocked(BYTE* buffer, size_t size);
  // Waits up to `ms` unless a command for the streaming thread arrives (then
  // true at once).
  bool WaitForCommand(DWORD ms);
  void AdoptOutputFormat(const CMediaType& type);
  bool PeerIsVideoRenderer();
  CCritSec* SettingsLock();

  CKestraSource* const filter_;
  std::unique_ptr<CKestraCaptureContext> context_;
  REFERENCE_TIME baseTime_ = 0;  // stream time 0 on the stream clock
  REFERENCE_TIME lastStop_ = 0;  // stop time of the previous sample
  CMediaType currentType_;
};

// The pin's types, built from the process-wide tables.
namespace capture_types {
// Entry 0 of the three tables := this size and interval.
void SetEntryZero(int32_t width, int32_t height, int64_t frameInterval);
VideoEntry EntryAt(VideoKind kind, int entry);
// The AM_MEDIA_TYPE of an entry, with its own VIDEOINFOHEADER.
HRESULT BuildMediaType(const VideoEntry& entry, CMediaType* pmt);
// The subtype's kind (kOther for anything but RGB24, RGB32 and YUY2).
VideoKind KindOfSubtype(const GUID& subtype);
// The type's VIDEOINFOHEADER, only when it has a FORMAT_VideoInfo block of
// at least 88 bytes; otherwise null.
const VIDEOINFOHEADER* VideoInfoOf(const AM_MEDIA_TYPE& type);
}  // namespace capture_types
