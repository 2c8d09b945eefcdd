/*
 * Writes and removes COM server keys under HKEY_CLASSES_ROOT directly through the registry API.
 * Filters are registered in a category through the filter mapper (IFilterMapper2); each category
 * helper creates the mapper, makes one call and releases it. Only the category helpers run inside
 * a ComScope, so they work whether or not the calling thread has initialised COM.
 * RegisterVideoInputDevice builds a one-pin REGFILTER2 on its stack for the category helper.
 */
#include "platform/dshow/registration.h"

#include <objbase.h>
#include <uuids.h>

#include <cwchar>

#include "platform/dshow/combase.h"

namespace {

// COM for the duration of one helper, whatever the caller's apartment.
class ComScope {
 public:
  // Uninitialises only if its own CoInitializeEx succeeded. S_FALSE (already initialised the same
  // way) counts as success and is balanced. A thread in a multithreaded apartment gets
  // RPC_E_CHANGED_MODE, a failure, so that apartment is left alone.
  ComScope() : m_init(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ~ComScope() {
    if (m_init)
      CoUninitialize();
  }

 private:
  bool m_init;
};

HRESULT ClsidKeyName(REFCLSID clsid, WCHAR* out, size_t cch) {
  WCHAR guid[64];
  if (StringFromGUID2(clsid, guid, 64) == 0)
    return E_FAIL;
  swprintf(out, cch, L"CLSID\\%ls", guid);
  return S_OK;
}

HRESULT SetStringValue(HKEY key, LPCWSTR name, LPCWSTR value) {
  // REG_SZ data counts its terminator: L"Both" is (4+1)*2 = 10 bytes.
  DWORD bytes = static_cast<DWORD>((wcslen(value) + 1) * sizeof(WCHAR));
  LONG r = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), bytes);
  return HRESULT_FROM_WIN32(r);
}

HRESULT CreateMapper(IFilterMapper2** mapper) {
  return CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                          reinterpret_cast<void**>(mapper));
}

}  // namespace

HRESULT RegisterInprocServer(REFCLSID clsid, LPCWSTR name, LPCWSTR modulePath) {
  WCHAR keyName[96];
  HRESULT hr = ClsidKeyName(clsid, keyName, 96);
  if (FAILED(hr))
    return hr;
  HKEY key = nullptr;
  LONG r = RegCreateKeyExW(HKEY_CLASSES_ROOT, keyName, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
  if (r != ERROR_SUCCESS)
    return HRESULT_FROM_WIN32(r);
  // A null name is stored as an empty default value.
  hr = SetStringValue(key, nullptr, name ? name : L"");
  HKEY server = nullptr;
  // Each step runs only if the previous one succeeded, and the first failure is returned. Anything
  // written before the failure stays in the registry.
  if (SUCCEEDED(hr)) {
    r = RegCreateKeyExW(key, L"InprocServer32", 0, nullptr, 0, KEY_WRITE, nullptr, &server, nullptr);
    hr = HRESULT_FROM_WIN32(r);
  }
  if (SUCCEEDED(hr))
    hr = SetStringValue(server, nullptr, modulePath);
  if (SUCCEEDED(hr))
    hr = SetStringValue(server, L"ThreadingModel", L"Both");
  // server is null when its creation failed or never ran.
  if (server)
    RegCloseKey(server);
  RegCloseKey(key);
  return hr;
}

HRESULT UnregisterInprocServer(REFCLSID clsid) {
  WCHAR keyName[96];
  HRESULT hr = ClsidKeyName(clsid, keyName, 96);
  if (FAILED(hr))
    return hr;
  // Removes the key with all its subkeys. A missing key counts as success, so unregistering can be
  // repeated.
  LONG r = RegDeleteTreeW(HKEY_CLASSES_ROOT, keyName);
  if (r == ERROR_FILE_NOT_FOUND || r == ERROR_SUCCESS)
    return S_OK;
  return HRESULT_FROM_WIN32(r);
}

HRESULT RegisterFilterInCategory(REFCLSID category, REFCLSID clsidFilter, LPCWSTR name, LPCWSTR instanceName,
                                 const REGFILTER2* prf2) {
  ComScope com;
  IFilterMapper2* mapper = nullptr;
  HRESULT hr = CreateMapper(&mapper);
  if (FAILED(hr))
    return hr;
  // No moniker is asked back (null third argument); the category pointer selects the category.
  hr = mapper->RegisterFilter(clsidFilter, name, nullptr, &category, instanceName, prf2);
  mapper->Release();
  return hr;
}

HRESULT UnregisterFilterFromCategory(REFCLSID category, REFCLSID clsidFilter, LPCWSTR instanceName) {
  ComScope com;
  IFilterMapper2* mapper = nullptr;
  HRESULT hr = CreateMapper(&mapper);
  if (FAILED(hr))
    return hr;
  hr = mapper->UnregisterFilter(&category, instanceName, clsidFilter);
  mapper->Release();
  return hr;
}

HRESULT RegisterVideoInputDevice(REFCLSID clsidFilter, LPCWSTR name) {
  REGFILTERPINS2 pin;
  // Zeroing leaves the pin with no media types and no mediums, and its other pointers null.
  ZeroMemory(&pin, sizeof(pin));
  pin.dwFlags = REG_PINFLAG_B_OUTPUT;
  pin.cInstances = 1;
  pin.clsPinCategory = &PIN_CATEGORY_CAPTURE;
  REGFILTER2 rf2;
  ZeroMemory(&rf2, sizeof(rf2));
  // Version 2 makes the mapper read the rgPins2 member of the union.
  rf2.dwVersion = 2;
  rf2.dwMerit = MERIT_NORMAL;
  rf2.cPins2 = 1;
  rf2.rgPins2 = &pin;
  return RegisterFilterInCategory(CLSID_VideoInputDeviceCategory, clsidFilter, name, name, &rf2);
}

HRESULT UnregisterVideoInputDevice(REFCLSID clsidFilter, LPCWSTR name) {
  return UnregisterFilterFromCategory(CLSID_VideoInputDeviceCategory, clsidFilter, name);
}
