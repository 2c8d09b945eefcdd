// CKestraRenderer: the DirectShow renderer "Tavro Video Renderer". At the end
// of the client's video graph, and through IKestraRenderer for the idle
// pictures, it stores every frame unchanged (RGB24, RGB32, YUY2 or NV12) in
// the shared frame memory, from which the camera in every application reads.
// It connects only while the client runs (its instance mutex exists).
//
// Frames from samples and from the interface are written under the renderer
// lock, so one object never writes two frames at once; the shared memory's
// own mutex orders them against the readers (see frame_writer.h).
#pragma once

#include <string>

#include "filters/source/frame_writer.h"
#include "filters/source/source_settings.h"
#include "platform/dshow/baseclasses.h"
#include "shared/ikestra_renderer.h"
#include "shared/kestra_source_ids.h"

class CKestraRenderer : public CBaseRenderer, public IKestraRenderer {
public:
  // The class factory's creation function.
  static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

  // `names` and `settingsKey` default to the product's (tests use their own).
  CKestraRenderer(LPUNKNOWN pUnk, HRESULT* phr, const SharedObjectNames& names = SharedObjectNames(),
                  const wchar_t* settingsKey = kSourceRegistryKey);
  ~CKestraRenderer() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT SetMediaType(const CMediaType* pmt) override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  HRESULT DoRenderSample(IMediaSample* pMediaSample) override;
  HRESULT CheckMediaType(const CMediaType* pmt) override;

  // IKestraRenderer
  STDMETHODIMP PutFrameRGB24(VARIANT data, int width, int height) override;
  STDMETHODIMP PutFrameRGB32(VARIANT data, int width, int height) override;
  STDMETHODIMP PutFrameYUY2(VARIANT data, int width, int height) override;
  STDMETHODIMP PutFrameNV12(VARIANT data, int width, int height) override;
  STDMETHODIMP PutFrame(const BYTE* pixels, int width, int height, int stride) override;

  const BITMAPINFOHEADER& connectionHeader() const { return header_; }

private:
  HRESULT PutArray(uint32_t format, const VARIANT& data, int width, int height);

  BITMAPINFOHEADER header_{};  // of the connected type
  uint32_t format_ = 0;        // the connected subtype's bits per pixel
  KestraSourceSettings settings_;
  SharedFrameWriter writer_;
  std::wstring clientMutex_;
};
