// RecordingPageSite: a property page's site for tests, standing where a
// property frame would be. It records every status the page reports
// (PROPPAGESTATUS_DIRTY, _CLEAN) and counts its references; it lives on the
// test's stack and never deletes itself. Header only.
#pragma once

#include <windows.h>
#include <ocidl.h>

#include <vector>

class RecordingPageSite : public IPropertyPageSite {
 public:
  virtual ~RecordingPageSite() = default;
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IPropertyPageSite) {
      *ppv = static_cast<IPropertyPageSite*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++ref; }
  STDMETHODIMP_(ULONG) Release() override { return --ref; }
  STDMETHODIMP OnStatusChange(DWORD flags) override {
    status.push_back(flags);
    return S_OK;
  }
  STDMETHODIMP GetLocaleID(LCID*) override { return E_NOTIMPL; }
  STDMETHODIMP GetPageContainer(IUnknown**) override { return E_NOTIMPL; }
  STDMETHODIMP TranslateAccelerator(MSG*) override { return E_NOTIMPL; }

  ULONG ref = 1;
  std::vector<DWORD> status;  // in the order reported
};
