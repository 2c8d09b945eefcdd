// Enumerators of the DirectShow base layer: CEnumPins over a CBaseFilter's
// pins and CEnumMediaTypes over a CBasePin's preferred types (its positional
// GetMediaType). Both report VFW_E_ENUM_OUT_OF_SYNC once the pin list or the
// type list has changed under them; Reset brings them back in sync.
#pragma once

#include <windows.h>
#include <strmif.h>

#include "platform/dshow/combase.h"

class CBaseFilter;
class CBasePin;

class CEnumPins : public CBaseObject, public IEnumPins {
 public:
  CEnumPins(CBaseFilter* pFilter, const CEnumPins* pEnumPins);
  virtual ~CEnumPins();

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  STDMETHODIMP Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override;
  STDMETHODIMP Skip(ULONG cPins) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumPins** ppEnum) override;

 private:
  BOOL AreWeOutOfSync();

  volatile LONG m_cRef;
  CBaseFilter* m_pFilter;  // referenced
  int m_Position;
  int m_PinCount;
  LONG m_Version;
};

class CEnumMediaTypes : public CBaseObject, public IEnumMediaTypes {
 public:
  CEnumMediaTypes(CBasePin* pPin, const CEnumMediaTypes* pEnumMediaTypes);
  virtual ~CEnumMediaTypes();

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  STDMETHODIMP Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) override;
  STDMETHODIMP Skip(ULONG cMediaTypes) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumMediaTypes** ppEnum) override;

 private:
  BOOL AreWeOutOfSync();

  volatile LONG m_cRef;
  CBasePin* m_pPin;  // referenced (keeps the filter alive)
  int m_Position;
  LONG m_Version;
};
