// IKestraSource: the custom interface of the camera source filter "Tavro".
// The client and the property page read and change the camera's stored
// settings through it (indexes: KestraSettingIndex), start and stop screen
// capture, ask whether a camera application uses the camera, save a snapshot
// and learn which program uses it.
//
//   GetSetting (index, value)    the setting; -1 for an index without a value
//   SetSetting (index, value)    changes it and stores the record at once
//   StartScreenCapture, StartScreenCaptureRect (x, y, width, height),
//   StopScreenCapture            screen capture for every camera application
//   IsScreenCapturing            S_OK while this filter captures, else E_FAIL
//   IsInUse                      S_OK while any application streams, else E_FAIL
//   SaveSnapshot (path)          the current frame as an image file
//   GetUsingApp (path out)       the program that started the camera last;
//                                E_FAIL while none streams
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <unknwn.h>

#include "shared/kestra_settings.h"

// {E4DBFCAD-AF91-4D6B-B935-C492D695FA5B}
inline constexpr IID IID_IKestraSource = {
    0xe4dbfcad, 0xaf91, 0x4d6b, {0xb9, 0x35, 0xc4, 0x92, 0xd6, 0x95, 0xfa, 0x5b}};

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
