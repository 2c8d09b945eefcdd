// COM object plumbing of the DirectShow base layer: the live-object count
// that DllCanUnloadNow consults (CBaseObject), the aggregatable IUnknown
// implementation (CUnknown with INonDelegatingUnknown) and the small helpers
// and macros every filter, pin and page uses (DECLARE_IUNKNOWN, GetInterface,
// CheckPointer, NAME).
#pragma once

#include <windows.h>
#include <objbase.h>

// Module handle of the library the layer is linked into; set by DllEntryPoint.
extern HINSTANCE g_hInst;
// g_hInst, or (before DllEntryPoint has run, or in a program) the module that
// holds this code.
HMODULE LayerModule();

// Object names are diagnostic only; NAME() keeps call sites readable.
#define NAME(x) TEXT(x)

#define CheckPointer(p, ret) \
  do {                       \
    if ((p) == nullptr)      \
      return (ret);          \
  } while (0)

// The IUnknown of an object as seen from inside an aggregate. Its three
// methods sit in the same vtable slots as IUnknown's, so a pointer to it can
// be handed out as the inner object's IUnknown.
struct INonDelegatingUnknown {
  virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;
};
typedef INonDelegatingUnknown* PNDUNKNOWN;

// Every object of the layer counts itself, so that the library knows when it
// may be unloaded.
class CBaseObject {
 public:
  explicit CBaseObject(LPCTSTR pName);
  virtual ~CBaseObject();
  CBaseObject(const CBaseObject&) = delete;
  CBaseObject& operator=(const CBaseObject&) = delete;

  // Number of live objects of this module (filters, pins, factories, ...).
  static LONG ObjectsActive();

 protected:
  LPCTSTR m_pName;

 private:
  static volatile LONG s_cActiveObjects;
};

// IUnknown implementation that supports aggregation: the object's public
// IUnknown methods (DECLARE_IUNKNOWN) go to the owner — the outer unknown
// when aggregated, the object's own non-delegating unknown otherwise.
class CUnknown : public INonDelegatingUnknown, public CBaseObject {
 public:
  CUnknown(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr = nullptr);
  virtual ~CUnknown();

  // Answers IID_IUnknown with the non-delegating unknown; derived classes add
  // their interfaces and pass everything else on to their base.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
  STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

  LPUNKNOWN GetOwner() const { return m_pUnknown; }

 protected:
  volatile LONG m_cRef;

 private:
  const LPUNKNOWN m_pUnknown;
};

// Hands out an interface pointer with one reference added.
HRESULT GetInterface(LPUNKNOWN pUnk, void** ppv);

// Declares the public IUnknown methods of a CUnknown-derived class, all of
// which delegate to the owner.
#define DECLARE_IUNKNOWN                                            \
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) {            \
    return GetOwner()->QueryInterface(riid, ppv);                   \
  }                                                                 \
  STDMETHODIMP_(ULONG) AddRef() { return GetOwner()->AddRef(); }    \
  STDMETHODIMP_(ULONG) Release() { return GetOwner()->Release(); }

// Compares two interface pointers for object identity (through IUnknown).
BOOL IsEqualObject(IUnknown* pFirst, IUnknown* pSecond);
