// The KestraSource library's COM server: its class table and registration.
// Built 32-bit ("KestraSource.ax") and 64-bit ("x64\KestraSource.ax").
#include "filters/source/kestra_renderer.h"

namespace {

// Registered but never picked by intelligent connect; no pins listed.
const AMOVIESETUP_FILTER kRendererSetup = {&CLSID_KestraRenderer, L"Tavro Video Renderer", MERIT_DO_NOT_USE, 0,
                                           nullptr};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {L"Tavro Video Renderer", &CLSID_KestraRenderer, CKestraRenderer::CreateInstance, nullptr, &kRendererSetup},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

STDAPI DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }

STDAPI DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD reason, LPVOID reserved) {
  return DllEntryPoint(hInstance, reason, reserved);
}
