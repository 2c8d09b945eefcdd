/*
 * Implements the camera transport by holding COM interfaces: which ones are set decides the
 * transport, and every public call takes lock_ and forwards to the driver renderer first, else to
 * the shared-memory pair. Open closes any earlier transport, tries TavroRenderer's device, and
 * otherwise falls back to KestraRenderer and KestraSource, running the registrar to register or
 * unregister the .ax libraries along the way. In driver mode a static event thread gets its own
 * property-set reference, the stop event and the atomic notify window, never takes lock_, and so
 * CloseLocked can join it while holding the lock.
 */
#include "client/media/filter_receiver.h"

#include <oleauto.h>

#include <vector>

#include "client/link/logger.h"
#include "shared/camera_state.h"
#include "shared/kestra_ks.h"
#include "shared/kestra_settings.h"
#include "shared/kestra_source_ids.h"

using Microsoft::WRL::ComPtr;

namespace {

// Only in-process servers; no out-of-process server is created.
constexpr DWORD kContext = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
const wchar_t kKestraRenderFile[] = L"KestraRender.ax";
const wchar_t kKestraSourceFile[] = L"KestraSource.ax";
const wchar_t kKestraSource64File[] = L"x64\\KestraSource.ax";

bool FileExists(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Called with null to withdraw the event from the driver.
HRESULT SetDriverEvent(IKsPropertySet* properties, HANDLE event) {
  KestraEventRecord record = {};
  // The handle's 32-bit value, sign-extended, as the driver takes it.
  record.event = static_cast<int64_t>(static_cast<int32_t>(reinterpret_cast<intptr_t>(event)));
  return properties->Set(KSPROPSETID_Kestra, KSPROPERTY_KESTRA_EVENT, nullptr, 0, &record, sizeof record);
}

}  // namespace

FilterReceiver::FilterReceiver(int instanceIndex) : FilterReceiver(instanceIndex, Setup()) {}

FilterReceiver::FilterReceiver(int instanceIndex, Setup setup)
    : instanceIndex_(instanceIndex), setup_(std::move(setup)) {
  // The registrar given in Setup is not owned; without one the member regsvr32_ runs.
  registrar_ = setup_.registrar ? setup_.registrar : &regsvr32_;
  if (setup_.programFolder.empty()) setup_.programFolder = RunningProgramFolder();
  // Manual reset and unsignalled; if creation fails, StartEventThreadLocked starts no thread and
  // the driver transport runs without notifications.
  stopEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

FilterReceiver::~FilterReceiver() {
  Close();
  if (stopEvent_) CloseHandle(stopEvent_);
}

std::wstring FilterReceiver::LibraryPath(const wchar_t* name) const { return setup_.programFolder + L"\\" + name; }

bool FilterReceiver::Wow64() const { return setup_.wow64 < 0 ? IsWow64() : setup_.wow64 != 0; }

// --- choosing the transport -------------------------------------------------------

bool FilterReceiver::Open() {
  std::unique_lock<std::mutex> held(lock_);
  CloseLocked(held);
  TAVRO_LOG(">> FilterReceiver Open");
  ComPtr<ITavroRenderer> tavro;
  const HRESULT hr = CoCreateInstance(CLSID_TavroRenderer, nullptr, kContext, IID_ITavroRenderer,
                                      reinterpret_cast<void**>(tavro.GetAddressOf()));
  if (SUCCEEDED(hr) && tavro) {
    // Index 0 leaves the renderer's own device choice.
    if (instanceIndex_ > 0) tavro->SelectDeviceByIndex(instanceIndex_);
    ComPtr<IUnknown> device;
    // A device without IKsPropertySet leaves driverProperties_ null, which sends Open down the
    // shared-memory path.
    if (SUCCEEDED(tavro->GetDevice(&device)) && device) device.As(&driverProperties_);
    if (driverProperties_) {
      tavroRenderer_ = tavro;
      StartEventThreadLocked();
      // Released before UnregisterKestraSource, which creates a COM object and starts regsvr32.
      held.unlock();
      TAVRO_LOG("Camera transport: driver");
      UnregisterKestraSource();
      return true;
    }
    tavro.Reset();
    // Must be released first: OpenSharedMemoryPath locks lock_ itself and std::mutex is not
    // recursive.
    held.unlock();
    return OpenSharedMemoryPath();
  }
  held.unlock();
  // Any other creation failure falls through to the shared-memory path.
  if (hr == REGDB_E_CLASSNOTREG) {
    // This start fails; the registration takes effect for the next one.
    TAVRO_LOG("CLSID_TavroRenderer not registered");
    RegisterKestraRender();
    return false;
  }
  return OpenSharedMemoryPath();
}

bool FilterReceiver::OpenSharedMemoryPath() {
  std::lock_guard<std::mutex> g(lock_);
  ComPtr<IBaseFilter> renderer;
  HRESULT hr = CoCreateInstance(CLSID_KestraRenderer, nullptr, kContext, IID_PPV_ARGS(&renderer));
  // Lists only libraries this call registered; it stays empty when the classes already existed, so
  // the clean-up loop at the end unregisters nothing then.
  std::vector<std::wstring> registered;
  if (FAILED(hr) || !renderer) {
    // Only a missing registration leads to registering; any other error ends the attempt.
    if (hr != REGDB_E_CLASSNOTREG) {
      TAVRO_LOG("CoCreateInstance CLSID_KestraRenderer failed - 0x" << std::hex << static_cast<unsigned long>(hr));
      return false;
    }
    registered.push_back(LibraryPath(kKestraSourceFile));
    if (Wow64()) registered.push_back(LibraryPath(kKestraSource64File));
    // Each run waits up to kRegisterWaitMs; its result is not read, the second CoCreateInstance is
    // the test.
    for (const std::wstring& library : registered) registrar_->Run(library, false, kRegisterWaitMs);
    renderer.Reset();
    hr = CoCreateInstance(CLSID_KestraRenderer, nullptr, kContext, IID_PPV_ARGS(&renderer));
  }
  if (SUCCEEDED(hr) && renderer) {
    renderer.As(&kestraRenderer_);
    renderer.Reset();
    // Its result is not checked; a null kestraSource_ is caught just below.
    CoCreateInstance(CLSID_KestraSource, nullptr, kContext, IID_IKestraSource,
                     reinterpret_cast<void**>(kestraSource_.GetAddressOf()));
  }
  if (kestraRenderer_ && kestraSource_) {
    TAVRO_LOG("Camera transport: shared memory");
    return true;
  }
  // Both or neither are kept, so CurrentTransport never sees half a shared-memory transport.
  kestraRenderer_.Reset();
  kestraSource_.Reset();
  // What this attempt registered without giving usable classes goes again.
  for (const std::wstring& library : registered) registrar_->Run(library, true, kRegisterWaitMs);
  TAVRO_LOG("Camera transport: none");
  return false;
}

bool FilterReceiver::RegisterKestraRender() {
  const std::wstring library = LibraryPath(kKestraRenderFile);
  if (!FileExists(library)) return false;
  // A wait of 0 returns at once, so the class is not available during this run.
  registrar_->Run(library, false, 0);
  return true;
}

void FilterReceiver::UnregisterKestraSource() {
  ComPtr<IBaseFilter> probe;
  // Unregistration starts only while CLSID_KestraRenderer can still be created; otherwise nothing
  // runs.
  if (FAILED(CoCreateInstance(CLSID_KestraRenderer, nullptr, kContext, IID_PPV_ARGS(&probe))) || !probe) return;
  probe.Reset();
  registrar_->Run(LibraryPath(kKestraSourceFile), true, 0);
  if (Wow64()) registrar_->Run(LibraryPath(kKestraSource64File), true, 0);
}

FilterReceiver::Transport FilterReceiver::CurrentTransport() {
  std::lock_guard<std::mutex> g(lock_);
  // The driver transport takes precedence when both kinds of interface were somehow held.
  if (driverProperties_) return Transport::Driver;
  if (kestraRenderer_ && kestraSource_) return Transport::SharedMemory;
  return Transport::None;
}

// --- the event thread -------------------------------------------------------------------

void FilterReceiver::StartEventThreadLocked() {
  // A second call while the thread runs does nothing.
  if (!driverProperties_ || !stopEvent_ || eventThread_.joinable()) return;
  // The previous CloseLocked left the event signalled; without this reset the new thread would end
  // at once.
  ResetEvent(stopEvent_);
  try {
    // No this pointer is passed: the copied ComPtr adds a reference, so the thread touches no
    // member but the atomic window.
    eventThread_ = std::thread(&FilterReceiver::EventThreadProc, driverProperties_, stopEvent_, &notifyWindow_);
  } catch (...) {
    // Without the thread the driver transport works, without WM_CAMERA_STATE.
    TAVRO_LOG("Event thread not started");
  }
}

bool FilterReceiver::EventThreadRunning() {
  std::lock_guard<std::mutex> g(lock_);
  return eventThread_.joinable();
}

bool FilterReceiver::DriverInUse(IKsPropertySet* properties) {
  int32_t inUse = 0;
  DWORD returned = 0;
  // The result is ignored; on failure inUse stays 0 and the camera counts as not in use.
  properties->Get(KSPROPSETID_Kestra, KSPROPERTY_KESTRA_INUSE, nullptr, 0, &inUse, sizeof inUse, &returned);
  return inUse != 0;
}

void FilterReceiver::EventThreadProc(ComPtr<IKsPropertySet> properties, HANDLE stop, std::atomic<HWND>* window) {
  // CoUninitialize below runs only when this succeeded, S_FALSE included.
  const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  // Auto-reset, so each driver signal wakes the loop once.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (event && SUCCEEDED(SetDriverEvent(properties.Get(), event))) {
    HANDLE waits[2] = {stop, event};
    // Only the driver's event (index 1) keeps the loop going; the stop event or a failed wait ends
    // it.
    while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
      const HWND target = window->load();
      // Posted: a busy user-interface thread never holds this one up.
      if (target && DriverInUse(properties.Get())) PostMessageW(target, WM_CAMERA_STATE, 1, 0);
    }
    // The driver gives the event up before it is closed.
    SetDriverEvent(properties.Get(), nullptr);
  } else {
    TAVRO_LOG("Driver event not set");
  }
  if (event) CloseHandle(event);
  // Released before CoUninitialize so the last reference of this thread goes while COM is still
  // initialized.
  properties.Reset();
  if (com) CoUninitialize();
}

// --- close ------------------------------------------------------------------------------

void FilterReceiver::Close() {
  std::unique_lock<std::mutex> held(lock_);
  CloseLocked(held);
}

// The parameter only shows that the caller holds lock_.
void FilterReceiver::CloseLocked(std::unique_lock<std::mutex>&) {
  if (eventThread_.joinable()) {
    // The stop event stays signalled until StartEventThreadLocked resets it.
    SetEvent(stopEvent_);
    eventThread_.join();  // the thread takes no lock of ours
  }
  // An all-zero frame tells the driver that the client has closed.
  if (tavroRenderer_) tavroRenderer_->PushFrameRGB24(nullptr, 0, 0, 0);
  driverProperties_.Reset();
  tavroRenderer_.Reset();
  kestraRenderer_.Reset();
  kestraSource_.Reset();
}

// --- what the client and the media centre ask ----------------------------------------------

bool FilterReceiver::IsCameraInUse() {
  std::lock_guard<std::mutex> g(lock_);
  if (driverProperties_) return DriverInUse(driverProperties_.Get());
  // Only S_OK counts as in use.
  if (kestraSource_) return kestraSource_->IsInUse() == S_OK;
  return false;
}

void FilterReceiver::SetFormat(int width, int height, int framesPerSecond) {
  std::lock_guard<std::mutex> g(lock_);
  if (tavroRenderer_) {
    // framesPerSecond is not passed on the driver path.
    tavroRenderer_->SetFormat(width, height, -1);
    tavroRenderer_->SetMode(0);
  } else if (kestraSource_) {
    kestraSource_->SetSetting(KestraSettingWidth, width);
    kestraSource_->SetSetting(KestraSettingHeight, height);
    if (framesPerSecond > 0) {
      // Converted to 100-nanosecond units, truncated: 30 fps gives 10000000 / 30 = 333333.
      kestraSource_->SetSetting(KestraSettingFrameInterval,
                                static_cast<int>(10000000.0 / static_cast<double>(framesPerSecond)));
    }
    kestraSource_->SetSetting(KestraSettingFixedRate, 0);
    kestraSource_->SetSetting(KestraSettingScaleMode, KestraScaleFit);
  }
}

void FilterReceiver::GetVideoSize(int* width, int* height) {
  // Kept when the transport answers nothing usable or no transport is open.
  int w = kDefaultWidth, h = kDefaultHeight;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (tavroRenderer_) {
      int fw = kDefaultWidth, fh = kDefaultHeight, fps = 25;
      tavroRenderer_->GetFormat(&fw, &fh, &fps);
      // A camera that tells no size (the call failed, or 0 x 0) keeps the default.
      if (fw > 0 && fh > 0) {
        w = fw;
        h = fh;
      }
    } else if (kestraSource_) {
      kestraSource_->SetSetting(KestraSettingReload, 1);
      int sw = 0, sh = 0;
      kestraSource_->GetSetting(KestraSettingWidth, &sw);
      kestraSource_->GetSetting(KestraSettingHeight, &sh);
      if (sw > 0 && sh > 0) {
        w = sw;
        h = sh;
      }
    }
  }
  // Written after the lock is released; null out-pointers are skipped.
  if (width) *width = w;
  if (height) *height = h;
}

void FilterReceiver::PushFrame(const BYTE* pixels, int width, int height, int stride) {
  std::lock_guard<std::mutex> g(lock_);
  if (tavroRenderer_) {
    // Frames are dropped while no camera application uses the driver camera.
    if (tavroRenderer_->IsInUse() == S_OK) tavroRenderer_->PushFrameRGB24(pixels, width, height, stride);
  } else if (kestraSource_ && kestraRenderer_ && SUCCEEDED(kestraSource_->IsInUse())) {
    kestraRenderer_->PutFrame(pixels, width, height, stride);
  }
}

void FilterReceiver::Snapshot(const std::wstring& path) {
  std::lock_guard<std::mutex> g(lock_);
  if (tavroRenderer_) {
    tavroRenderer_->SaveSnapshot(path.c_str());
  } else if (kestraSource_) {
    // Built from the string's explicit length and freed after the call; a failed allocation skips
    // the snapshot.
    BSTR bstr = SysAllocStringLen(path.data(), static_cast<UINT>(path.size()));
    if (bstr) {
      kestraSource_->SaveSnapshot(bstr);
      SysFreeString(bstr);
    }
  }
}

void FilterReceiver::SetNotifyWindow(HWND window) {
  std::lock_guard<std::mutex> g(lock_);
  if (kestraSource_) {
    // The shared header holds the window as a 32-bit value.
    kestraSource_->SetSetting(KestraSettingNotifyWindow, static_cast<int>(reinterpret_cast<intptr_t>(window)));
  }
  // Stored in every transport, so the event thread uses the new window at its next signal without
  // taking the lock.
  notifyWindow_ = window;
}
