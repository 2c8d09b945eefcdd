// Filter registration helpers of the DirectShow base layer: setup data types
// (AMOVIESETUP_*), registration of a class as an in-process COM server, and
// registration of a filter in a filter category through IFilterMapper2 — in
// particular as a video input device, the category that camera applications
// list through the system device enumerator. Each helper initialises COM for
// its own duration.
#pragma once

#include <windows.h>
#include <strmif.h>

#include <cstddef>

typedef REGPINTYPES AMOVIESETUP_MEDIATYPE;
// REGFILTERPINS with constant strings, so that setup tables can be written
// with literals; it has REGFILTERPINS's layout and is handed to the mapper
// as one.
struct AMOVIESETUP_PIN {
  const WCHAR* strName;
  BOOL bRendered;
  BOOL bOutput;
  BOOL bZero;
  BOOL bMany;
  const CLSID* clsConnectsToFilter;
  const WCHAR* strConnectsToPin;
  UINT nMediaTypes;
  const AMOVIESETUP_MEDIATYPE* lpMediaType;
};
static_assert(sizeof(AMOVIESETUP_PIN) == sizeof(REGFILTERPINS), "AMOVIESETUP_PIN must match REGFILTERPINS");
static_assert(offsetof(AMOVIESETUP_PIN, lpMediaType) == offsetof(REGFILTERPINS, lpMediaType),
              "AMOVIESETUP_PIN must match REGFILTERPINS");
struct AMOVIESETUP_FILTER {
  const CLSID* clsID;
  const WCHAR* strName;
  DWORD dwMerit;
  UINT nPins;
  const AMOVIESETUP_PIN* lpPin;
};

// HKCR\CLSID\{clsid} = name, InprocServer32 = path, ThreadingModel = Both.
HRESULT RegisterInprocServer(REFCLSID clsid, LPCWSTR name, LPCWSTR modulePath);
// Removes HKCR\CLSID\{clsid}; S_OK when it was not there.
HRESULT UnregisterInprocServer(REFCLSID clsid);

// IFilterMapper2::RegisterFilter of the filter in the category, under the
// instance name (null: the class id).
HRESULT RegisterFilterInCategory(REFCLSID category, REFCLSID clsidFilter, LPCWSTR name, LPCWSTR instanceName,
                                 const REGFILTER2* prf2);
// IFilterMapper2::UnregisterFilter; its result is returned.
HRESULT UnregisterFilterFromCategory(REFCLSID category, REFCLSID clsidFilter, LPCWSTR instanceName);

// A capture source as a video input device named `name` (also the instance
// name): REGFILTER2 version 2, MERIT_NORMAL, one output pin (one instance, no
// media types, no mediums) of category PIN_CATEGORY_CAPTURE.
HRESULT RegisterVideoInputDevice(REFCLSID clsidFilter, LPCWSTR name);
HRESULT UnregisterVideoInputDevice(REFCLSID clsidFilter, LPCWSTR name);
