/*
 * Implements the camera source filter: creation, interface lookup, run timing and the
 * IKestraSource calls. The settings record lives in the pin's context; the filter edits it there
 * under the settings lock, sanitises it, pushes size changes into the type tables and the pin's
 * current type, and writes the record to its registry key.
 */
#include "filters/source/source_filter.h"

#include <new>

#include "filters/source/capture_pin.h"
#include "shared/kestra_source_ids.h"

CUnknown* WINAPI CKestraSource::CreateInstance(LPUNKNOWN lpunk, HRESULT* phr) {
  // Built with the default environment. On allocation failure the caller gets null and
  // E_OUTOFMEMORY; a constructor failure arrives through phr with the object still returned.
  CKestraSource* filter = new (std::nothrow) CKestraSource(lpunk, phr);
  if (!filter && phr) *phr = E_OUTOFMEMORY;
  return filter;
}

CKestraSource::CKestraSource(LPUNKNOWN lpunk, HRESULT* phr, const CaptureEnvironment& env)
    : CSource(NAME("Tavro camera source"), lpunk, CLSID_KestraSource, phr), registryKey_(env.registryKey) {
  CAutoLock stateLock(&m_cStateLock);
  HRESULT hr = S_OK;
  pin_ = new (std::nothrow) CKestraCapturePin(&hr, this, env);
  if (!pin_) {
    if (phr) *phr = E_OUTOFMEMORY;
    return;
  }
  // With a failing hr, pin_ still points at the pin, which the destructor deletes; the size
  // settings are then not applied.
  if (FAILED(hr)) {
    if (phr) *phr = hr;
    return;
  }
  CAutoLock lock(&settingsLock_);
  // The settings lock is taken as in SetSetting, because ApplySizeSettings reads the record held
  // in the pin's context.
  ApplySizeSettings();
}

CKestraSource::~CKestraSource() {
  // The pin goes first, while the settings lock and the key still exist (it
  // removes itself from the base class's pin array).
  delete pin_;
  pin_ = nullptr;
}

STDMETHODIMP CKestraSource::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IKestraSource) return GetInterface(static_cast<IKestraSource*>(this), ppv);
  if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
  if (riid == IID_IAMFilterMiscFlags) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
  if (riid == IID_IAMAnalogVideoDecoder) return GetInterface(static_cast<IAMAnalogVideoDecoder*>(this), ppv);
  if (riid == IID_IPersistPropertyBag) return GetInterface(static_cast<IPersistPropertyBag*>(this), ppv);
  if (riid == IID_IKsPropertySet || riid == IID_IAMStreamConfig || riid == IID_IAMDroppedFrames ||
      riid == IID_IAMPushSource || riid == IID_IAMStreamControl || riid == IID_IAMVideoCompression) {
    // These interfaces live on the pin; without a pin the lookup fails instead of falling through
    // to the base class.
    if (!pin_) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return pin_->QueryInterface(riid, ppv);
  }
  return CSource::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CKestraSource::GetClassID(CLSID* pClsID) {
  CheckPointer(pClsID, E_POINTER);
  *pClsID = CLSID_KestraSource;
  return S_OK;
}

STDMETHODIMP CKestraSource::Run(REFERENCE_TIME tStart) {
  // The graph starts its stream time at tStart on its clock, usually a little
  // after now; samples stamped from now on would reach the renderers early
  // by that much and be held, which halves a one-buffer stream's rate.
  REFERENCE_TIME delay = 0;
  {
    CAutoLock lock(&m_cStateLock);
    REFERENCE_TIME now = 0;
    // Example: tStart 10,200,000 and a clock time of 10,000,000 give a delay of 200,000 (20 ms).
    // No clock, a failing clock or a start already past all leave the delay at 0.
    if (m_pClock && SUCCEEDED(m_pClock->GetTime(&now)) && tStart > now) delay = tStart - now;
  }
  // The pin learns the delay before the base class starts streaming, and outside the state lock.
  if (pin_) pin_->OnFilterRun(delay);
  return CSource::Run(tStart);
}

STDMETHODIMP CKestraSource::GetState(DWORD /*dwMSecs*/, FILTER_STATE* State) {
  CheckPointer(State, E_POINTER);
  *State = m_State;
  // A live source cannot cue frames while paused.
  return m_State == State_Paused ? VFW_S_CANT_CUE : S_OK;
}

STDMETHODIMP_(ULONG) CKestraSource::GetMiscFlags() { return AM_FILTER_MISC_FLAGS_IS_SOURCE; }

STDMETHODIMP CKestraSource::GetPages(CAUUID* pPages) {
  CheckPointer(pPages, E_POINTER);
  pPages->cElems = 0;
  // cElems stays 0 if the allocation fails; on success the caller owns the array and frees it with
  // CoTaskMemFree.
  pPages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
  if (!pPages->pElems) return E_OUTOFMEMORY;
  pPages->cElems = 1;
  pPages->pElems[0] = CLSID_KestraSourceProp;
  return S_OK;
}

// --- Settings ------------------------------------------------------------------

void CKestraSource::ApplySizeSettings() {
  // Callers hold settingsLock_ (the constructor and SetSetting).
  const KestraSourceSettings& s = pin_->context().settings();
  capture_types::SetEntryZero(s.width, s.height, s.frameInterval);
  pin_->ResetCurrentType();
}

void CKestraSource::SaveSettings() { SaveSourceSettings(pin_->context().settings(), registryKey_.c_str()); }

STDMETHODIMP CKestraSource::GetSetting(int index, int* value) {
  CheckPointer(value, E_POINTER);
  *value = -1;
  if (!pin_) return S_OK;
  CAutoLock lock(&settingsLock_);
  const KestraSourceSettings& s = pin_->context().settings();
  switch (index) {
    case KestraSettingWidth: *value = s.width; break;
    case KestraSettingHeight: *value = s.height; break;
    case KestraSettingFrameInterval: *value = s.frameInterval; break;
    case KestraSettingColorFormat: *value = s.colorFormat; break;
    case KestraSettingScaleMode: *value = s.scaleMode; break;
    case KestraSettingFixedRate: *value = s.fixedRate ? 1 : 0; break;
    default: break;
  }
  return S_OK;
}

STDMETHODIMP CKestraSource::SetSetting(int index, int value) {
  // Always S_OK: an unknown index or a missing pin changes nothing.
  if (!pin_) return S_OK;
  CAutoLock lock(&settingsLock_);
  CKestraCaptureContext& context = pin_->context();
  KestraSourceSettings& s = context.settings();
  switch (index) {
    case KestraSettingWidth:
    case KestraSettingHeight:
    case KestraSettingFrameInterval:
      if (index == KestraSettingWidth) s.width = value;
      if (index == KestraSettingHeight) s.height = value;
      if (index == KestraSettingFrameInterval) s.frameInterval = value;
      // A value the camera cannot work with would reach every filter of this
      // process (the type tables) and, stored, every application.
      s = SanitiseSourceSettings(s);
      capture_types::SetEntryZero(s.width, s.height, s.frameInterval);
      SaveSettings();
      pin_->ResetCurrentType();
      break;
    case KestraSettingColorFormat:
      // A colour format change leaves the pin's current type as it is.
      s.colorFormat = value;
      s = SanitiseSourceSettings(s);
      SaveSettings();
      break;
    case KestraSettingScaleMode:
      s.scaleMode = value;
      s = SanitiseSourceSettings(s);
      context.DropScaledFrame();
      SaveSettings();
      break;
    case KestraSettingFixedRate:
      s.fixedRate = value ? 1 : 0;
      SaveSettings();
      break;
    case KestraSettingNotifyWindow:
      context.SetNotifyWindow(static_cast<uint32_t>(value));
      SaveSettings();
      break;
    case KestraSettingReload:
      // Reload rereads the registry and then writes the record back, so stored bytes that needed
      // sanitising are replaced by the sanitised 28-byte form.
      s = LoadSourceSettings(registryKey_.c_str());
      SaveSettings();
      break;
    default:
      break;
  }
  return S_OK;
}

// --- Screen capture, use, snapshots ---------------------------------------------------

STDMETHODIMP CKestraSource::StartScreenCapture() {
  if (!pin_) return S_OK;
  // Screen-capture requests change the context under the settings lock; without a pin they are
  // accepted and do nothing.
  CAutoLock lock(&settingsLock_);
  pin_->context().StartScreenCapture();
  return S_OK;
}

STDMETHODIMP CKestraSource::StartScreenCaptureRect(int x, int y, int width, int height) {
  if (!pin_) return S_OK;
  CAutoLock lock(&settingsLock_);
  pin_->context().StartScreenCaptureRect(x, y, width, height);
  return S_OK;
}

STDMETHODIMP CKestraSource::StopScreenCapture() {
  if (!pin_) return S_OK;
  CAutoLock lock(&settingsLock_);
  pin_->context().StopScreenCapture();
  return S_OK;
}

STDMETHODIMP CKestraSource::IsScreenCapturing() {
  // Answers as a boolean HRESULT: S_OK for yes, E_FAIL for no or for a missing pin. No lock is
  // taken.
  return pin_ && pin_->context().IsScreenCapturing() ? S_OK : E_FAIL;
}

STDMETHODIMP CKestraSource::IsInUse() { return pin_ && pin_->context().IsInUse() ? S_OK : E_FAIL; }

STDMETHODIMP CKestraSource::SaveSnapshot(BSTR path) {
  std::wstring copy;
  try {
    // The copy uses the BSTR's stored length, and a null path becomes an empty string. The copy is
    // made before the pin check and the lock.
    copy.assign(path ? path : L"", path ? SysStringLen(path) : 0);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (!pin_) return VFW_E_NOT_CONNECTED;
  CAutoLock lock(&settingsLock_);
  pin_->context().SaveSnapshot(copy.c_str());
  return S_OK;
}

STDMETHODIMP CKestraSource::GetUsingApp(BSTR* path) {
  CheckPointer(path, E_POINTER);
  // An output parameter: whatever it held on entry belongs to the caller.
  *path = nullptr;
  // Returns E_FAIL both when the camera is not in use and when no application path is stored.
  if (IsInUse() != S_OK) return E_FAIL;
  const std::wstring app = ReadUsingApp(registryKey_.c_str());
  if (app.empty()) return E_FAIL;
  *path = SysAllocStringLen(app.data(), static_cast<UINT>(app.size()));
  return *path ? S_OK : E_OUTOFMEMORY;
}
