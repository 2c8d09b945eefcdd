// The test filter library: the test camera (generate mode), registered as a
// video input device, and the test renderer, registered through its setup
// data in the legacy filter category.
#include "tests/dshow/test_filters.h"

namespace {

const AMOVIESETUP_MEDIATYPE kRendererTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32}};
const AMOVIESETUP_PIN kRendererPins[] = {
    {L"", TRUE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kRendererTypes}};
const AMOVIESETUP_FILTER kRendererSetup = {&CLSID_TavroTestRenderer, kTestRendererName, MERIT_DO_NOT_USE, 1,
                                           kRendererPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {kTestCameraName, &CLSID_TavroTestSource, CTestSource::CreateInstance, nullptr, nullptr},
    {kTestRendererName, &CLSID_TavroTestRenderer, CTestRenderer::CreateInstance, nullptr, &kRendererSetup},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID pv) {
  return DllEntryPoint(hInstance, dwReason, pv);
}

STDAPI DllRegisterServer() {
  HRESULT hr = AMovieDllRegisterServer2(TRUE);
  if (FAILED(hr))
    return hr;
  return RegisterVideoInputDevice(CLSID_TavroTestSource, kTestCameraName);
}

STDAPI DllUnregisterServer() {
  HRESULT hr = AMovieDllRegisterServer2(FALSE);
  if (FAILED(hr))
    return hr;
  return UnregisterVideoInputDevice(CLSID_TavroTestSource, kTestCameraName);
}
