// The KestraSource library: its class table, DllMain and registration. The
// camera source filter is registered as an in-process server and as the video
// input device "Tavro" (one capture output pin), so every DirectShow
// application of this library's bitness lists it as a camera.
#include <windows.h>

#include "filters/source/source_filter.h"
#include "platform/dshow/baseclasses.h"
#include "shared/kestra_source_ids.h"

CFactoryTemplate g_Templates[] = {
    {L"Tavro", &CLSID_KestraSource, CKestraSource::CreateInstance, nullptr, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

namespace {
constexpr const wchar_t* kCameraName = L"Tavro";
}

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID lpReserved) {
  return DllEntryPoint(hInstance, dwReason, lpReserved);
}

STDAPI DllRegisterServer() {
  HRESULT hr = AMovieDllRegisterServer2(TRUE);
  if (FAILED(hr)) return hr;
  return RegisterVideoInputDevice(CLSID_KestraSource, kCameraName);
}

STDAPI DllUnregisterServer() {
  HRESULT hr = AMovieDllRegisterServer2(FALSE);
  if (FAILED(hr)) return hr;
  return UnregisterVideoInputDevice(CLSID_KestraSource, kCameraName);
}
