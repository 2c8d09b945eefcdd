#include "platform/dshow/combase.h"

HINSTANCE g_hInst = nullptr;

HMODULE LayerModule() {
  if (g_hInst)
    return g_hInst;
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&LayerModule), &module);
  return module;
}

volatile LONG CBaseObject::s_cActiveObjects = 0;

CBaseObject::CBaseObject(LPCTSTR pName) : m_pName(pName) {
  InterlockedIncrement(&s_cActiveObjects);
}

CBaseObject::~CBaseObject() { InterlockedDecrement(&s_cActiveObjects); }

LONG CBaseObject::ObjectsActive() { return InterlockedCompareExchange(&s_cActiveObjects, 0, 0); }

CUnknown::CUnknown(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* /*phr*/)
    : CBaseObject(pName),
      m_cRef(0),
      // Not aggregated: the object owns itself. The non-delegating unknown has
      // IUnknown's layout, so it serves as the owner's IUnknown.
      m_pUnknown(pUnk != nullptr ? pUnk
                                 : reinterpret_cast<LPUNKNOWN>(static_cast<PNDUNKNOWN>(this))) {}

CUnknown::~CUnknown() = default;

STDMETHODIMP CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IUnknown)
    return GetInterface(reinterpret_cast<LPUNKNOWN>(static_cast<PNDUNKNOWN>(this)), ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingAddRef() {
  LONG ref = InterlockedIncrement(&m_cRef);
  return static_cast<ULONG>(ref > 1 ? ref : 1);
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingRelease() {
  LONG ref = InterlockedDecrement(&m_cRef);
  if (ref == 0) {
    // A destructor that hands out and releases references to itself (an
    // aggregated inner object releasing the outer, for instance) must not
    // bring the count back to zero a second time.
    m_cRef = 1;
    delete this;
    return 0;
  }
  return static_cast<ULONG>(ref > 1 ? ref : 1);
}

HRESULT GetInterface(LPUNKNOWN pUnk, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  *ppv = pUnk;
  pUnk->AddRef();
  return S_OK;
}

BOOL IsEqualObject(IUnknown* pFirst, IUnknown* pSecond) {
  if (pFirst == pSecond)
    return TRUE;
  if (pFirst == nullptr || pSecond == nullptr)
    return FALSE;
  IUnknown* u1 = nullptr;
  IUnknown* u2 = nullptr;
  pFirst->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&u1));
  pSecond->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&u2));
  BOOL same = u1 != nullptr && u1 == u2;
  if (u1)
    u1->Release();
  if (u2)
    u2->Release();
  return same;
}
