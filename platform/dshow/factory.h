// COM server plumbing of a filter library (.ax): the class factory template
// table, CClassFactory, the DLL entry points and the registration helpers.
//
// A filter library supplies only its table and setup data:
//   CFactoryTemplate g_Templates[] = {
//     {L"My Filter", &CLSID_MyFilter, CMyFilter::CreateInstance, nullptr, &sudMyFilter},
//   };
//   int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
// and forwards DllMain to DllEntryPoint. The layer then provides
// DllGetClassObject and DllCanUnloadNow (S_OK once no object of the library
// is alive and no factory is locked); the library's DllRegisterServer and
// DllUnregisterServer call AMovieDllRegisterServer2 and, for a capture
// source, RegisterVideoInputDevice / UnregisterVideoInputDevice
// (registration.h). platform/dshow/filter.def lists the exports.
#pragma once

#include <windows.h>
#include <strmif.h>

#include "platform/dshow/combase.h"
#include "platform/dshow/registration.h"

typedef CUnknown*(CALLBACK* LPFNNewCOMObject)(LPUNKNOWN pUnkOuter, HRESULT* phr);
typedef void(CALLBACK* LPFNInitRoutine)(BOOL bLoading, const CLSID* rclsid);

class CFactoryTemplate {
 public:
  const WCHAR* m_Name;
  const CLSID* m_ClsID;
  // Creates the object with the outer unknown; on failure returns null and
  // stores the error in *phr.
  LPFNNewCOMObject m_lpfnNew;
  // Optional: called with TRUE when the library loads and FALSE when it unloads.
  LPFNInitRoutine m_lpfnInit;
  // Optional: registers the class as a filter in the legacy filter category.
  const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;

  BOOL IsClassID(REFCLSID rclsid) const { return IsEqualCLSID(*m_ClsID, rclsid); }
  CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) const { return m_lpfnNew(pUnk, phr); }
};

// Supplied by the filter library.
extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;

class CClassFactory : public IClassFactory, public CBaseObject {
 public:
  explicit CClassFactory(const CFactoryTemplate* pTemplate);

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // Aggregation: with an outer unknown only IID_IUnknown may be asked for.
  STDMETHODIMP CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void** pv) override;
  STDMETHODIMP LockServer(BOOL fLock) override;

  static BOOL IsLocked() { return s_cLocked > 0; }

 private:
  volatile LONG m_cRef;
  const CFactoryTemplate* m_pTemplate;
  static volatile LONG s_cLocked;
};

// What DllMain forwards to: keeps the module handle (g_hInst) and runs the
// templates' initialisation routines.
BOOL WINAPI DllEntryPoint(HINSTANCE hInstance, ULONG ulReason, LPVOID pv);

// Registers (TRUE) or unregisters (FALSE) every class of the table as an
// in-process server (ThreadingModel Both) and every class with setup data as
// a filter in the legacy filter category. Unregistering what is not
// registered is not an error.
STDAPI AMovieDllRegisterServer2(BOOL bRegister);
