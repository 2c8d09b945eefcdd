// The KestraSource library's COM server: its class table (the camera, its
// property page, the shared-memory renderer), DllMain and registration. Built 32-bit ("KestraSource.ax") and 64-bit
// ("x64\KestraSource.ax").
//
// Registering puts the classes in as in-process servers (the renderer also
// in the legacy filter category, never picked by intelligent connect) and the
// camera source filter in the video input device category as "Tavro", with
// one capture output pin, so every DirectShow application of this library's
// bitness lists the camera.
#include "filters/source/kestra_renderer.h"
#include "filters/source/kestra_source_prop.h"
#include "filters/source/source_filter.h"

namespace {

constexpr const wchar_t* kCameraName = L"Tavro";

// Registered but never picked by intelligent connect; no pins listed.
const AMOVIESETUP_FILTER kRendererSetup = {&CLSID_KestraRenderer, L"Tavro Video Renderer", MERIT_DO_NOT_USE, 0,
                                           nullptr};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {L"Tavro", &CLSID_KestraSource, CKestraSource::CreateInstance, nullptr, nullptr},
    {L"Filter Properties", &CLSID_KestraSourceProp, CKestraSourceProp::CreateInstance, nullptr, nullptr},
    {L"Tavro Video Renderer", &CLSID_KestraRenderer, CKestraRenderer::CreateInstance, nullptr, &kRendererSetup},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

STDAPI DllRegisterServer() {
  const HRESULT hr = AMovieDllRegisterServer2(TRUE);
  if (FAILED(hr)) return hr;
  return RegisterVideoInputDevice(CLSID_KestraSource, kCameraName);
}

STDAPI DllUnregisterServer() {
  const HRESULT hr = AMovieDllRegisterServer2(FALSE);
  if (FAILED(hr)) return hr;
  return UnregisterVideoInputDevice(CLSID_KestraSource, kCameraName);
}

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD reason, LPVOID reserved) {
  return DllEntryPoint(hInstance, reason, reserved);
}
