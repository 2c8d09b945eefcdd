// Filter registration helpers of the DirectShow base layer: setup data types
// (AMOVIESETUP_*), registration of a class as an in-process COM server, and
// registration of a filter in a filter category through IFilterMapper2 — in
// particular as a video input device, the category that camera applications
// list through the system device enumerator. Each helper initialises COM for
// its own duration.
#pragma once

#include <windows.h>
#include <strmif.h>

typedef REGPINTYPES AMOVIESETUP_MEDIATYPE;
typedef REGFILTERPINS AMOVIESETUP_PIN;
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
