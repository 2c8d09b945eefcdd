// CKestraSource: the live video capture source filter that camera
// applications open as the video input device "Tavro". One output pin,
// "Capture" (capture_pin.h), whose capture context reads the frames from the
// shared frame memory. The filter answers IKestraSource (settings, screen
// capture, in-use questions, snapshots), ISpecifyPropertyPages,
// IAMFilterMiscFlags, IAMAnalogVideoDecoder and IPersistPropertyBag, and
// hands the pin's interfaces to applications that look for them on the
// filter.
//
// The settings lock (SettingsLock) is the filter's own, not the base class's
// state lock: the base holds the state lock while it waits for the streaming
// thread to stop, and the streaming thread takes the settings lock for each
// frame.
#pragma once

#include <string>

#include "filters/source/capture_context.h"
#include "platform/dshow/baseclasses.h"
#include "shared/ikestra_source.h"

class CKestraCapturePin;

class CKestraSource : public CSource,
                      public IKestraSource,
                      public ISpecifyPropertyPages,
                      public IAMFilterMiscFlags,
                      public IAMAnalogVideoDecoder,
                      public IPersistPropertyBag {
 public:
  // The class factory's creation function (product names and stored settings).
  static CUnknown* WINAPI CreateInstance(LPUNKNOWN lpunk, HRESULT* phr);

  // `env` names the shared objects and the registry key (tests use their own).
  CKestraSource(LPUNKNOWN lpunk, HRESULT* phr, const CaptureEnvironment& env = CaptureEnvironment());
  ~CKestraSource() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IBaseFilter / IPersist
  STDMETHODIMP GetClassID(CLSID* pClsID) override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;
  STDMETHODIMP GetState(DWORD dwMSecs, FILTER_STATE* State) override;

  // IKestraSource
  STDMETHODIMP GetSetting(int index, int* value) override;
  STDMETHODIMP SetSetting(int index, int value) override;
  STDMETHODIMP StartScreenCapture() override;
  STDMETHODIMP StartScreenCaptureRect(int x, int y, int width, int height) override;
  STDMETHODIMP StopScreenCapture() override;
  STDMETHODIMP IsScreenCapturing() override;
  STDMETHODIMP IsInUse() override;
  STDMETHODIMP SaveSnapshot(BSTR path) override;
  STDMETHODIMP GetUsingApp(BSTR* path) override;

  // ISpecifyPropertyPages
  STDMETHODIMP GetPages(CAUUID* pPages) override;

  // IAMFilterMiscFlags
  STDMETHODIMP_(ULONG) GetMiscFlags() override;

  // IAMAnalogVideoDecoder: not supported.
  STDMETHODIMP get_AvailableTVFormats(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP put_TVFormat(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP get_TVFormat(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP get_HorizontalLocked(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP put_VCRHorizontalLocking(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP get_VCRHorizontalLocking(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP get_NumberOfLines(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP put_OutputEnable(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP get_OutputEnable(LONG*) override { return E_NOTIMPL; }

  // IPersistPropertyBag: nothing is kept in the bag.
  STDMETHODIMP InitNew() override { return S_OK; }
  STDMETHODIMP Load(IPropertyBag*, IErrorLog*) override { return S_OK; }
  STDMETHODIMP Save(IPropertyBag*, BOOL, BOOL) override { return S_OK; }

  CCritSec* SettingsLock() { return &settingsLock_; }

 private:
  // Entry 0 of the type tables := the settings' size and interval; the pin's
  // current type := entry 0 of the colour format's table.
  void ApplySizeSettings();
  void SaveSettings();

  CCritSec settingsLock_;
  CKestraCapturePin* pin_ = nullptr;  // owned; listed in CSource's pin array
  std::wstring registryKey_;
};
