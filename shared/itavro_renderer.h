// ITavroRenderer: the custom interface of the driver renderer "Tavro Renderer"
// (KestraRender.ax), and its class id. The client creates the renderer by
// class id and reaches it only through this interface: it selects one camera
// of the virtual camera driver, passes the camera's format, mode, name and
// text on, asks whether a consumer uses the camera, arms JPEG snapshots,
// gives out the camera's property interface and pushes frames to it.
// Yes/no questions answer S_OK or S_FALSE; calls without a device E_FAIL.
#pragma once

#include <unknwn.h>

// {915421B6-0B73-4786-90CB-9605AC3DC1E3}
inline constexpr CLSID CLSID_TavroRenderer = {
    0x915421b6, 0x0b73, 0x4786, {0x90, 0xcb, 0x96, 0x05, 0xac, 0x3d, 0xc1, 0xe3}};
// {4A900EED-034D-4B93-8798-4C8B1D22F0B0}
inline constexpr IID IID_ITavroRenderer = {
    0x4a900eed, 0x034d, 0x4b93, {0x87, 0x98, 0x4c, 0x8b, 0x1d, 0x22, 0xf0, 0xb0}};

// Graph event a renderer in a filter graph sends after each snapshot it tried
// to write: param1 is the result (an HRESULT: S_OK when the file was written),
// param2 is 0. (EC_USER + 0x101)
constexpr long EC_TAVRO_SNAPSHOT = 0x8101;

struct ITavroRenderer : public IUnknown {
  // Selects the driver camera whose FriendlyName equals name exactly (null or
  // empty: the first camera). No match keeps the current device. S_OK.
  virtual HRESULT STDMETHODCALLTYPE SelectDeviceByName(const wchar_t* name) = 0;
  // Selects the index-th driver camera (0-based). No match keeps the device. S_OK.
  virtual HRESULT STDMETHODCALLTYPE SelectDeviceByIndex(int index) = 0;
  // KSPROPERTY_KESTRA_FORMAT; framesPerSecond -1: not given.
  virtual HRESULT STDMETHODCALLTYPE SetFormat(int width, int height, int framesPerSecond) = 0;
  // Each non-null output gets its field, or 0 when the call failed.
  virtual HRESULT STDMETHODCALLTYPE GetFormat(int* width, int* height, int* framesPerSecond) = 0;
  // KSPROPERTY_KESTRA_MODE, 0..2 (E_FAIL above 2).
  virtual HRESULT STDMETHODCALLTYPE SetMode(unsigned int mode) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMode(int* mode) = 0;
  // The camera's display name: 1..199 characters, else E_FAIL.
  virtual HRESULT STDMETHODCALLTYPE SetDisplayName(const wchar_t* name) = 0;
  // A text for the camera: 1..255 characters, else E_FAIL.
  virtual HRESULT STDMETHODCALLTYPE SetText(const wchar_t* text) = 0;
  // S_OK while a consumer streams from the camera, otherwise S_FALSE.
  virtual HRESULT STDMETHODCALLTYPE IsInUse() = 0;
  // The next frame pushed is written as a JPEG file at path (an empty path
  // disarms). An existing file is never overwritten: the picture then goes to
  // "name (2).jpg", "name (3).jpg", ... E_FAIL for a null path.
  virtual HRESULT STDMETHODCALLTYPE SaveSnapshot(const wchar_t* path) = 0;
  // The selected camera's capture filter, as IUnknown.
  virtual HRESULT STDMETHODCALLTYPE GetDevice(IUnknown** device) = 0;
  // One frame for the camera (bottom-up when height > 0). Null pixels only
  // with width, height and stride all 0, which tells the driver the client
  // has closed.
  virtual HRESULT STDMETHODCALLTYPE PushFrameRGB24(const BYTE* pixels, int width, int height, int stride) = 0;
  virtual HRESULT STDMETHODCALLTYPE PushFrameRGB32(const BYTE* pixels, int width, int height, int stride) = 0;
  // The driver's in-use value: S_OK and *value when nonzero.
  virtual HRESULT STDMETHODCALLTYPE GetInUse(int* value) = 0;
};

#ifdef __CRT_UUID_DECL
__CRT_UUID_DECL(ITavroRenderer, 0x4a900eed, 0x034d, 0x4b93, 0x87, 0x98, 0x4c, 0x8b, 0x1d, 0x22, 0xf0, 0xb0)
#endif
