// TavroRenderer: the renderer filter of KestraRender.ax. It selects one camera
// of the virtual camera driver (a video input device whose capture filter
// answers KSPROPSETID_Kestra) and hands every frame to it in one property
// call, whether the frame arrives as a sample on its input pin or through
// ITavroRenderer. On request it writes the next frame as a JPEG file. It has
// no threads of its own: every operation runs on its caller's thread.
#pragma once

#include <windows.h>
#include <strmif.h>
#include <wincodec.h>
#include <wrl/client.h>

#include <string>

#include "platform/dshow/baseclasses.h"
#include "shared/kestra_ks.h"
#include "shared/itavro_renderer.h"

class TavroRenderer : public CBaseRenderer, public ITavroRenderer {
public:
  // Factory entry of the class template.
  static CUnknown* WINAPI CreateInstance(LPUNKNOWN outer, HRESULT* phr);

  TavroRenderer(LPUNKNOWN outer, HRESULT* phr);
  ~TavroRenderer() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // CBaseRenderer
  HRESULT SetMediaType(const CMediaType* pmt) override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  HRESULT DoRenderSample(IMediaSample* pSample) override;
  HRESULT CheckMediaType(const CMediaType* pmt) override;

  // ITavroRenderer
  STDMETHODIMP SelectDeviceByName(const wchar_t* name) override;
  STDMETHODIMP SelectDeviceByIndex(int index) override;
  STDMETHODIMP SetFormat(int width, int height, int framesPerSecond) override;
  STDMETHODIMP GetFormat(int* width, int* height, int* framesPerSecond) override;
  STDMETHODIMP SetMode(unsigned int mode) override;
  STDMETHODIMP GetMode(int* mode) override;
  STDMETHODIMP SetDisplayName(const wchar_t* name) override;
  STDMETHODIMP SetText(const wchar_t* text) override;
  STDMETHODIMP IsInUse() override;
  STDMETHODIMP SaveSnapshot(const wchar_t* path) override;
  STDMETHODIMP GetDevice(IUnknown** device) override;
  STDMETHODIMP PushFrameRGB24(const BYTE* pixels, int width, int height, int stride) override;
  STDMETHODIMP PushFrameRGB32(const BYTE* pixels, int width, int height, int stride) override;
  STDMETHODIMP GetInUse(int* value) override;

  // Walks the video input devices and takes the camera the selector names
  // (see SelectDeviceByName/ByIndex). True when it picked one; otherwise the
  // current device stays.
  bool SelectDevice();

  // Hands one frame to the device: header and pixels in one Set of
  // KSPROPERTY_KESTRA_FRAME; then writes an armed snapshot from it.
  HRESULT PushFrame(const BYTE* pixels, int width, int height, int stride, KestraPixelType type);

  // Writes the armed snapshot from these pixels (disarming it). S_FALSE when
  // nothing was armed for a file; the written file's path in *written.
  HRESULT SaveJpeg(const BYTE* pixels, int width, int height, int stride, KestraPixelType type, bool bottomUp,
                   std::wstring* written = nullptr);

  // The device number taken from the selected device's path (0 until known).
  uint32_t DeviceNumber();

private:
  bool PickDevice();
  // The selected device with a reference of its own, or null.
  Microsoft::WRL::ComPtr<IKsPropertySet> AcquireDevice(uint32_t* deviceNumber = nullptr);
  void ReportSnapshot(HRESULT hr, const std::wstring& path);

  // Lock order: m_selectLock, then m_pushLock, then m_deviceLock.
  CCritSec m_selectLock;   // one selection at a time; guards selector and name
  CCritSec m_pushLock;     // one push at a time; guards the frame buffer
  CCritSec m_deviceLock;   // guards the device and its number
  CCritSec m_snapshotLock; // guards the snapshot path

  Microsoft::WRL::ComPtr<IWICImagingFactory> m_imagingFactory;
  HRESULT m_imagingFactoryResult = E_FAIL;
  Microsoft::WRL::ComPtr<IKsPropertySet> m_device;
  KestraPixelType m_pixelType = KestraPixelRGB24;
  int32_t m_width = 0;
  int32_t m_height = 0;
  int32_t m_stride = 0;
  uint32_t m_deviceNumber = 0;
  BYTE* m_frameBuffer = nullptr;
  int32_t m_bufferCapacity = 0;
  volatile LONG m_snapshotArmed = 0;
  std::wstring m_snapshotPath;
  int32_t m_selector = 0;
  std::wstring m_deviceName;
};
