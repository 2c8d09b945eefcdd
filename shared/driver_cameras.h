// The cameras of the virtual camera driver among the video input devices.
//
// A driver camera is a device of the DirectShow video input category whose
// capture filter offers IKsPropertySet and answers QuerySupported for
// KSPROPSETID_Kestra id KSPROPERTY_KESTRA_FRAME with success and the set bit.
// The client (counting, naming and previewing them) and the driver renderer
// (choosing one) look for them the same way.
//
// The caller has initialised COM; users link strmiids, ole32 and oleaut32.
#pragma once

#include <windows.h>
#include <dshow.h>
#include <ks.h>
#include <uuids.h>
#include <wrl/client.h>

#include <functional>
#include <string>

#include "shared/kestra_ks.h"

// A text value of a property bag (a moniker's "FriendlyName", "DevicePath").
inline bool ReadBagString(IPropertyBag* bag, const wchar_t* name, std::wstring* value) {
  VARIANT var;
  VariantInit(&var);
  const bool ok = bag && SUCCEEDED(bag->Read(name, &var, nullptr)) && var.vt == VT_BSTR && var.bstrVal;
  if (ok) value->assign(var.bstrVal, SysStringLen(var.bstrVal));
  VariantClear(&var);
  return ok;
}

// Calls `visit` for each driver camera, in the system device enumerator's
// order, with the device's property bag, its capture filter and the filter's
// property set; `visit` returns false to end the walk. With requireExactOk,
// QuerySupported must answer exactly S_OK. A device failing any step is
// skipped; an enumeration that cannot start (or an empty category) visits
// nothing.
using DriverCameraVisitor = std::function<bool(IPropertyBag* bag, IBaseFilter* filter, IKsPropertySet* properties)>;

inline void ForEachDriverCamera(const DriverCameraVisitor& visit, bool requireExactOk = false) {
  using Microsoft::WRL::ComPtr;
  ComPtr<ICreateDevEnum> devices;
  if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&devices)))) return;
  ComPtr<IEnumMoniker> monikers;
  // S_FALSE: the category is empty and no enumerator is given.
  if (devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0) != S_OK || !monikers) return;
  if (FAILED(monikers->Reset())) return;
  for (;;) {
    ComPtr<IMoniker> moniker;
    if (monikers->Next(1, &moniker, nullptr) != S_OK || !moniker) return;
    ComPtr<IPropertyBag> bag;
    ComPtr<IBaseFilter> filter;
    ComPtr<IKsPropertySet> properties;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_PPV_ARGS(&bag))) || !bag) continue;
    if (FAILED(moniker->BindToObject(nullptr, nullptr, IID_PPV_ARGS(&filter))) || !filter) continue;
    if (FAILED(filter.As(&properties)) || !properties) continue;
    DWORD support = 0;
    const HRESULT hr = properties->QuerySupported(KSPROPSETID_Kestra, KSPROPERTY_KESTRA_FRAME, &support);
    if (requireExactOk ? hr != S_OK : FAILED(hr)) continue;
    if (!(support & KSPROPERTY_SUPPORT_SET)) continue;
    if (!visit(bag.Get(), filter.Get(), properties.Get())) return;
  }
}
