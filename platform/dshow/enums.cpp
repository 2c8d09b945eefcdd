/*
 * Implements the pin and media-type enumerators as standalone COM objects, each with its own
 * reference count starting at zero, so whoever creates one adds the first reference. Each holds a
 * reference on its source, a position and a version snapshot taken at construction or Reset. Next,
 * Skip and Clone compare that snapshot with the source's current version before doing anything. A
 * clone copies the position and snapshot instead of reading them again, so it carries on where the
 * original stood.
 */
#include "platform/dshow/enums.h"

#include <vfwmsgs.h>

#include <new>

#include "platform/dshow/filter.h"
#include "platform/dshow/pins.h"

// --- CEnumPins ---------------------------------------------------------------

CEnumPins::CEnumPins(CBaseFilter* pFilter, const CEnumPins* pEnumPins)
    : CBaseObject(NAME("Pin enumerator")), m_cRef(0), m_pFilter(pFilter), m_Position(0), m_PinCount(0),
      m_Version(0) {
  // Keeps the filter alive as long as the enumerator; the destructor releases it.
  m_pFilter->AddRef();
  if (pEnumPins) {
    m_Position = pEnumPins->m_Position;
    m_PinCount = pEnumPins->m_PinCount;
    m_Version = pEnumPins->m_Version;
  } else {
    // The pin count is read once; pins added later show up only after Reset, which reads the count
    // and version again.
    m_PinCount = m_pFilter->GetPinCount();
    m_Version = m_pFilter->GetPinVersion();
  }
}

CEnumPins::~CEnumPins() { m_pFilter->Release(); }

STDMETHODIMP CEnumPins::QueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IEnumPins || riid == IID_IUnknown)
    return GetInterface(static_cast<IEnumPins*>(this), ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CEnumPins::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }

STDMETHODIMP_(ULONG) CEnumPins::Release() {
  LONG ref = InterlockedDecrement(&m_cRef);
  if (ref == 0)
    delete this;
  return static_cast<ULONG>(ref);
}

BOOL CEnumPins::AreWeOutOfSync() { return m_pFilter->GetPinVersion() != m_Version; }

STDMETHODIMP CEnumPins::Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) {
  // With pcFetched null only one item may be asked for; cPins 0 with null pcFetched returns S_OK
  // with nothing written.
  CheckPointer(ppPins, E_POINTER);
  if (pcFetched)
    *pcFetched = 0;
  else if (cPins > 1)
    return E_INVALIDARG;
  if (AreWeOutOfSync())
    return VFW_E_ENUM_OUT_OF_SYNC;
  ULONG fetched = 0;
  while (fetched < cPins && m_Position < m_PinCount) {
    // The position advances past a null slot without filling the output: with 3 pins, slot 1 null
    // and cPins 3, two pins come back and the result is S_FALSE.
    CBasePin* pin = m_pFilter->GetPin(m_Position++);
    if (pin == nullptr)
      continue;
    ppPins[fetched] = pin;
    pin->AddRef();
    fetched++;
  }
  if (pcFetched)
    *pcFetched = fetched;
  return fetched == cPins ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumPins::Skip(ULONG cPins) {
  if (AreWeOutOfSync())
    return VFW_E_ENUM_OUT_OF_SYNC;
  // Asking to skip more than remain leaves the position where it was: 3 pins at position 1 and
  // Skip(5) stays at 1 and returns S_FALSE.
  ULONG left = static_cast<ULONG>(m_PinCount - m_Position);
  if (cPins > left)
    return S_FALSE;
  m_Position += static_cast<int>(cPins);
  return S_OK;
}

STDMETHODIMP CEnumPins::Reset() {
  m_PinCount = m_pFilter->GetPinCount();
  m_Version = m_pFilter->GetPinVersion();
  m_Position = 0;
  return S_OK;
}

STDMETHODIMP CEnumPins::Clone(IEnumPins** ppEnum) {
  CheckPointer(ppEnum, E_POINTER);
  if (AreWeOutOfSync()) {
    *ppEnum = nullptr;
    return VFW_E_ENUM_OUT_OF_SYNC;
  }
  // Nothrow new turns an allocation failure into E_OUTOFMEMORY with *ppEnum null rather than an
  // exception.
  auto* e = new (std::nothrow) CEnumPins(m_pFilter, this);
  *ppEnum = e;
  if (e == nullptr)
    return E_OUTOFMEMORY;
  e->AddRef();
  return S_OK;
}

// --- CEnumMediaTypes ---------------------------------------------------------

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pPin, const CEnumMediaTypes* pEnumMediaTypes)
    : CBaseObject(NAME("Media type enumerator")), m_cRef(0), m_pPin(pPin), m_Position(0), m_Version(0) {
  m_pPin->AddRef();
  if (pEnumMediaTypes) {
    m_Position = pEnumMediaTypes->m_Position;
    m_Version = pEnumMediaTypes->m_Version;
  } else {
    // No type count is kept; the end of the list is found by probing GetMediaType.
    m_Version = m_pPin->GetMediaTypeVersion();
  }
}

CEnumMediaTypes::~CEnumMediaTypes() { m_pPin->Release(); }

STDMETHODIMP CEnumMediaTypes::QueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IEnumMediaTypes || riid == IID_IUnknown)
    return GetInterface(static_cast<IEnumMediaTypes*>(this), ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CEnumMediaTypes::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }

STDMETHODIMP_(ULONG) CEnumMediaTypes::Release() {
  LONG ref = InterlockedDecrement(&m_cRef);
  if (ref == 0)
    delete this;
  return static_cast<ULONG>(ref);
}

BOOL CEnumMediaTypes::AreWeOutOfSync() { return m_pPin->GetMediaTypeVersion() != m_Version; }

STDMETHODIMP CEnumMediaTypes::Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) {
  CheckPointer(ppMediaTypes, E_POINTER);
  if (pcFetched)
    *pcFetched = 0;
  else if (cMediaTypes > 1)
    return E_INVALIDARG;
  if (AreWeOutOfSync())
    return VFW_E_ENUM_OUT_OF_SYNC;
  ULONG fetched = 0;
  // The list ends at the first index for which GetMediaType returns anything other than S_OK.
  while (fetched < cMediaTypes) {
    CMediaType mt;
    if (m_pPin->GetMediaType(m_Position, &mt) != S_OK)
      break;
    m_Position++;
    AM_MEDIA_TYPE* copy = CreateMediaType(&mt);
    // On a failed copy, every type already handed out in this call is freed and nulled, so the
    // caller receives none; the position is not moved back.
    if (copy == nullptr) {
      for (ULONG i = 0; i < fetched; i++) {
        DeleteMediaType(ppMediaTypes[i]);
        ppMediaTypes[i] = nullptr;
      }
      return E_OUTOFMEMORY;
    }
    ppMediaTypes[fetched++] = copy;
  }
  if (pcFetched)
    *pcFetched = fetched;
  return fetched == cMediaTypes ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumMediaTypes::Skip(ULONG cMediaTypes) {
  if (AreWeOutOfSync())
    return VFW_E_ENUM_OUT_OF_SYNC;
  // Walks one index at a time, since the length is unknown; reaching the end leaves the position
  // there and returns S_FALSE.
  while (cMediaTypes > 0) {
    CMediaType mt;
    if (m_pPin->GetMediaType(m_Position, &mt) != S_OK)
      return S_FALSE;
    m_Position++;
    cMediaTypes--;
  }
  return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Reset() {
  m_Position = 0;
  m_Version = m_pPin->GetMediaTypeVersion();
  return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Clone(IEnumMediaTypes** ppEnum) {
  CheckPointer(ppEnum, E_POINTER);
  if (AreWeOutOfSync()) {
    *ppEnum = nullptr;
    return VFW_E_ENUM_OUT_OF_SYNC;
  }
  auto* e = new (std::nothrow) CEnumMediaTypes(m_pPin, this);
  *ppEnum = e;
  if (e == nullptr)
    return E_OUTOFMEMORY;
  e->AddRef();
  return S_OK;
}
