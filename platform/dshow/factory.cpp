/*
 * Serves the filter library's classes through COM. DllGetClassObject finds the template with the
 * requested class ID and hands out a new CClassFactory bound to it, whose CreateInstance runs that
 * template's creation function. DllCanUnloadNow reports S_OK only when the LockServer count and
 * the live-object count of CBaseObject are both zero. AMovieDllRegisterServer2 writes the server
 * keys and then registers the filters, or unregisters the filters and then removes the keys.
 */
#include "platform/dshow/factory.h"

#include <olectl.h>
#include <uuids.h>

#include <new>

// Number of LockServer(TRUE) calls not yet matched by a LockServer(FALSE).
volatile LONG CClassFactory::s_cLocked = 0;

// --- CClassFactory -----------------------------------------------------------

CClassFactory::CClassFactory(const CFactoryTemplate* pTemplate)
    : CBaseObject(NAME("Class factory")), m_cRef(0), m_pTemplate(pTemplate) {}

STDMETHODIMP CClassFactory::QueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IUnknown || riid == IID_IClassFactory)
    return GetInterface(static_cast<IClassFactory*>(this), ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CClassFactory::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }

STDMETHODIMP_(ULONG) CClassFactory::Release() {
  LONG ref = InterlockedDecrement(&m_cRef);
  if (ref == 0)
    delete this;
  return static_cast<ULONG>(ref);
}

STDMETHODIMP CClassFactory::CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void** pv) {
  CheckPointer(pv, E_POINTER);
  *pv = nullptr;
  // An outer unknown can only receive the inner object's non-delegating IUnknown, so any other
  // riid is refused before anything is created.
  if (pUnkOuter != nullptr && riid != IID_IUnknown)
    return CLASS_E_NOAGGREGATION;

  HRESULT hr = S_OK;
  CUnknown* obj = m_pTemplate->CreateInstance(pUnkOuter, &hr);
  // A null result reports the template's error, or E_OUTOFMEMORY if the template left hr
  // successful.
  if (obj == nullptr)
    return FAILED(hr) ? hr : E_OUTOFMEMORY;
  // The object's count is still zero here, so it is deleted directly rather than released.
  if (FAILED(hr)) {
    delete obj;
    return hr;
  }
  // Hold the object across the query so that a refused interface deletes it.
  obj->NonDelegatingAddRef();
  hr = obj->NonDelegatingQueryInterface(riid, pv);
  // On success the query added a reference, so the count goes 0, 1, 2, then back to 1, held by the
  // caller; on failure it drops to 0 and the object deletes itself.
  obj->NonDelegatingRelease();
  return hr;
}

STDMETHODIMP CClassFactory::LockServer(BOOL fLock) {
  if (fLock)
    InterlockedIncrement(&s_cLocked);
  else
    InterlockedDecrement(&s_cLocked);
  return S_OK;
}

// --- DLL entry points --------------------------------------------------------

STDAPI DllGetClassObject(REFCLSID rClsID, REFIID riid, void** pv) {
  CheckPointer(pv, E_POINTER);
  *pv = nullptr;
  if (riid != IID_IUnknown && riid != IID_IClassFactory)
    return E_NOINTERFACE;
  // The first template with a matching class ID wins, so a duplicate ID later in the table is
  // never reached.
  for (int i = 0; i < g_cTemplates; i++) {
    const CFactoryTemplate* t = &g_Templates[i];
    if (!t->IsClassID(rClsID))
      continue;
    auto* factory = new (std::nothrow) CClassFactory(t);
    if (factory == nullptr)
      return E_OUTOFMEMORY;
    // The caller receives the factory's only reference.
    factory->AddRef();
    *pv = static_cast<IClassFactory*>(factory);
    return S_OK;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI DllCanUnloadNow() {
  if (CClassFactory::IsLocked() || CBaseObject::ObjectsActive() != 0)
    return S_FALSE;
  return S_OK;
}

BOOL WINAPI DllEntryPoint(HINSTANCE hInstance, ULONG ulReason, LPVOID /*pv*/) {
  switch (ulReason) {
    case DLL_PROCESS_ATTACH:
      // Thread attach and detach notifications are turned off; the switch below ignores them
      // anyway.
      DisableThreadLibraryCalls(hInstance);
      g_hInst = hInstance;
      for (int i = 0; i < g_cTemplates; i++) {
        if (g_Templates[i].m_lpfnInit)
          g_Templates[i].m_lpfnInit(TRUE, g_Templates[i].m_ClsID);
      }
      break;
    case DLL_PROCESS_DETACH:
      for (int i = 0; i < g_cTemplates; i++) {
        if (g_Templates[i].m_lpfnInit)
          g_Templates[i].m_lpfnInit(FALSE, g_Templates[i].m_ClsID);
      }
      break;
    default:
      break;
  }
  return TRUE;
}

// --- Registration ------------------------------------------------------------

namespace {

HRESULT RegisterFilters(BOOL bRegister) {
  IFilterMapper2* mapper = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                reinterpret_cast<void**>(&mapper));
  if (FAILED(hr))
    return hr;
  // The loop stops at the first failure, whether registering or unregistering; templates without
  // setup data are passed over.
  for (int i = 0; i < g_cTemplates && SUCCEEDED(hr); i++) {
    const AMOVIESETUP_FILTER* setup = g_Templates[i].m_pAMovieSetup_Filter;
    if (setup == nullptr)
      continue;
    if (bRegister) {
      REGFILTER2 rf2;
      ZeroMemory(&rf2, sizeof(rf2));
      rf2.dwVersion = 1;
      rf2.dwMerit = setup->dwMerit;
      rf2.cPins = setup->nPins;
      // The setup pin array is reinterpreted as REGFILTERPINS, so the setup structure's pin layout
      // must match it.
      rf2.rgPins = reinterpret_cast<const REGFILTERPINS*>(setup->lpPin);
      hr = mapper->RegisterFilter(*setup->clsID, setup->strName, nullptr, &CLSID_LegacyAmFilterCategory, nullptr,
                                  &rf2);
    } else {
      HRESULT hrOne = mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, *setup->clsID);
      if (FAILED(hrOne) && hrOne != HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
        hr = hrOne;
    }
  }
  mapper->Release();
  return hr;
}

}  // namespace

STDAPI AMovieDllRegisterServer2(BOOL bRegister) {
  // CoUninitialize follows only a successful call here, which includes S_FALSE when COM was
  // already initialised on this thread.
  HRESULT hrCo = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  WCHAR path[MAX_PATH];
  DWORD len = GetModuleFileNameW(LayerModule(), path, MAX_PATH);
  HRESULT hr = S_OK;
  // len equal to MAX_PATH means the path was truncated, so nothing is registered under a cut-off
  // path.
  if (len == 0 || len >= MAX_PATH) {
    hr = E_FAIL;
  } else if (bRegister) {
    // Stops at the first class whose server keys fail, and the filters are registered only if
    // every class succeeded.
    for (int i = 0; i < g_cTemplates && SUCCEEDED(hr); i++)
      hr = RegisterInprocServer(*g_Templates[i].m_ClsID, g_Templates[i].m_Name, path);
    if (SUCCEEDED(hr))
      hr = RegisterFilters(TRUE);
  } else {
    // Unregistration continues through every class after a failure and returns the filter error,
    // or else the first server-key error.
    hr = RegisterFilters(FALSE);
    for (int i = 0; i < g_cTemplates; i++) {
      HRESULT hrOne = UnregisterInprocServer(*g_Templates[i].m_ClsID);
      if (FAILED(hrOne) && SUCCEEDED(hr))
        hr = hrOne;
    }
  }
  if (SUCCEEDED(hrCo))
    CoUninitialize();
  return hr;
}
