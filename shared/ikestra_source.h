// IKestraSource: the custom interface of the camera source filter "Tavro".
// The client and the property page read and change the camera's stored
// settings through it, start and stop screen capture, ask whether a camera
// application uses the camera, save a snapshot and learn which program uses it.
//
// Setting indexes (KestraSettingIndex): 0 width, 1 height, 2 frameInterval,
// 3 colorFormat, 4 scaleMode, 5 fixedRate, 6 notify window (set only),
// 7 reload from the registry (set only).
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <unknwn.h>

// {E4DBFCAD-AF91-4D6B-B935-C492D695FA5B}
inline constexpr IID IID_IKestraSource = {
    0xe4dbfcad, 0xaf91, 0x4d6b, {0xb9, 0x35, 0xc4, 0x92, 0xd6, 0x95, 0xfa, 0x5b}};

enum KestraSettingIndex {
  KestraSettingWidth = 0,
  KestraSettingHeight = 1,
  KestraSettingFrameInterval = 2,
  KestraSettingColorFormat = 3,
  KestraSettingScaleMode = 4,
  KestraSettingFixedRate = 5,
  KestraSettingNotifyWindow = 6,
  KestraSettingReload = 7,
};

struct IKestraSource : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetSetting(int index, int* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSetting(int index, int value) = 0;
  virtual HRESULT STDMETHODCALLTYPE StartScreenCapture() = 0;
  virtual HRESULT STDMETHODCALLTYPE StartScreenCaptureRect(int x, int y, int width, int height) = 0;
  virtual HRESULT STDMETHODCALLTYPE StopScreenCapture() = 0;
  virtual HRESULT STDMETHODCALLTYPE IsScreenCapturing() = 0;
  virtual HRESULT STDMETHODCALLTYPE IsInUse() = 0;
  virtual HRESULT STDMETHODCALLTYPE SaveSnapshot(BSTR path) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUsingApp(BSTR* path) = 0;
};

#ifdef __CRT_UUID_DECL
__CRT_UUID_DECL(IKestraSource, 0xe4dbfcad, 0xaf91, 0x4d6b, 0xb9, 0x35, 0xc4, 0x92, 0xd6, 0x95, 0xfa, 0x5b)
#endif
