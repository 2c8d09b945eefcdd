// The COM server KestraRender.ax: one class, the renderer "Tavro Renderer",
// registered as an in-process server and as a renderer filter in the
// DirectShow legacy filter category. Exports the COM entry points (see
// KestraRender.def) and DllMain, which forwards to the base layer.
#include <windows.h>
#include <dshow.h>
#include <uuids.h>

#include "filters/renderer/tavro_renderer.h"
#include "platform/dshow/baseclasses.h"

namespace {

constexpr wchar_t kName[] = L"Tavro Renderer";
constexpr DWORD kMerit = MERIT_DO_NOT_USE;  // 0x200000: never picked by intelligent connect

const AMOVIESETUP_MEDIATYPE kPinTypes[] = {
    {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_NV12},
};
constexpr UINT kPinTypeCount = sizeof(kPinTypes) / sizeof(kPinTypes[0]);

const AMOVIESETUP_PIN kPins[] = {
    {L"", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, kPinTypeCount, kPinTypes},
};

const AMOVIESETUP_FILTER kFilter = {&CLSID_TavroRenderer, kName, kMerit, 1, kPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {kName, &CLSID_TavroRenderer, TavroRenderer::CreateInstance, nullptr, &kFilter},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

STDAPI DllRegisterServer() {
  HRESULT hr = AMovieDllRegisterServer2(TRUE);
  if (FAILED(hr)) return hr;
  REGFILTERPINS2 pin = {};
  pin.dwFlags = REG_PINFLAG_B_RENDERER;
  pin.cInstances = 1;
  pin.nMediaTypes = kPinTypeCount;
  pin.lpMediaType = kPinTypes;
  REGFILTER2 filter = {};
  filter.dwVersion = 2;
  filter.dwMerit = kMerit;
  filter.cPins2 = 1;
  filter.rgPins2 = &pin;
  return RegisterFilterInCategory(CLSID_LegacyAmFilterCategory, CLSID_TavroRenderer, kName, nullptr, &filter);
}

STDAPI DllUnregisterServer() {
  HRESULT hr = AMovieDllRegisterServer2(FALSE);
  if (FAILED(hr)) return hr;
  hr = UnregisterFilterFromCategory(CLSID_LegacyAmFilterCategory, CLSID_TavroRenderer, nullptr);
  // The server unregistration may already have taken the filter's entry away:
  // a filter that is gone is what was asked for.
  if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || hr == VFW_E_NOT_FOUND) hr = S_OK;
  return hr;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  return DllEntryPoint(instance, reason, reserved);
}
