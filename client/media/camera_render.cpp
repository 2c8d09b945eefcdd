/*
 * Builds and runs a DirectShow preview graph that shows a camera in a child window of an owner
 * window. Startup creates the filter graph and adds a source, which is either the instanceIndex-th
 * driver camera or, failing that, the shared-memory source COM object. It then adds a video
 * renderer, connects the two, takes the window, control and event interfaces, and reads the
 * picture size. Play attaches the video window to the owner and runs the graph. Stop tears
 * everything down, and a repeated or failed Startup also uses it to clear state.
 * sharedMemorySource_ records which source was chosen and decides both the connection type and how
 * the size is read.
 */
#include "client/media/camera_render.h"

#include <ks.h>
#include <uuids.h>

#include <cstddef>

#include "client/link/logger.h"
#include "client/media/graph_pins.h"
#include "platform/dshow/mediatype.h"
#include "shared/driver_cameras.h"
#include "shared/ikestra_source.h"
#include "shared/kestra_ks.h"
#include "shared/kestra_settings.h"
#include "shared/kestra_source_ids.h"

using Microsoft::WRL::ComPtr;

namespace {

unsigned long Hex(HRESULT hr) { return static_cast<unsigned long>(hr); }

// The first type of `pin` with the given video subtype, or null; the caller
// deletes it.
AM_MEDIA_TYPE* FindPinType(IPin* pin, const GUID& subtype) {
  ComPtr<IEnumMediaTypes> types;
  // Resetting the enumerator makes the search start at the first type offered.
  if (FAILED(pin->EnumMediaTypes(&types)) || !types || FAILED(types->Reset())) return nullptr;
  AM_MEDIA_TYPE* type = nullptr;
  // Next stops the loop at the end of the list. Every type that does not match is deleted, so only
  // the one returned belongs to the caller.
  while (types->Next(1, &type, nullptr) == S_OK) {
    if (type && IsEqualGUID(type->majortype, MEDIATYPE_Video) && IsEqualGUID(type->subtype, subtype)) return type;
    if (type) DeleteMediaType(type);
    type = nullptr;
  }
  return nullptr;
}

}  // namespace

CameraRender& CameraRender::GetInstance() {
  static CameraRender instance;
  return instance;
}

CameraRender::~CameraRender() {
  // The single instance is a function-local static. Detach drops each pointer without calling
  // Release, so nothing is released during static destruction.
  graph_.Detach();
  control_.Detach();
  events_.Detach();
  source_.Detach();
  renderer_.Detach();
  window_.Detach();
}

bool CameraRender::Startup(int instanceIndex) {
  // A restart is a stop followed by a new start.
  if (graph_) Stop();
  // Both flags are cleared before building, so a previous run's pause or source kind cannot carry
  // into this start.
  paused_ = false;
  sharedMemorySource_ = false;
  const bool built = [&] {
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&graph_))) ||
        !graph_) {
      return false;
    }
    // The shared-memory source is tried only when no instanceIndex-th driver camera exists or
    // adding it to the graph fails.
    if (!CreateDriverSourceFilter(instanceIndex)) {
      TAVRO_LOG("CreateDriverSourceFilter failed");
      if (!CreateFilterSourceFilter()) return false;
    }
    if (!CreateVideoRenderFilter() || !ConnectSourceToRenderer()) return false;
    ComPtr<IVideoWindow> window;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEventEx> events;
    // IIDs by name: mingw-w64 declares no __uuidof for these interfaces.
    if (FAILED(graph_->QueryInterface(IID_IVideoWindow, reinterpret_cast<void**>(window.GetAddressOf()))) ||
        !window ||
        FAILED(graph_->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(control.GetAddressOf()))) ||
        !control ||
        FAILED(graph_->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(events.GetAddressOf()))) ||
        !events) {
      return false;
    }
    // The members are set only after all three queries succeed, so a partial failure leaves them
    // null.
    window_ = window;
    control_ = control;
    events_ = events;
    return true;
  }();
  if (!built) {
    // Nothing of a failed start is kept: no graph, no source, not running.
    Stop();
    // Stop never touches sharedMemorySource_, so it is cleared here as well.
    sharedMemorySource_ = false;
    return false;
  }
  // Runs after the build because it reads from source_ and depends on which kind of source was
  // chosen.
  LearnPictureSize();
  TAVRO_LOG("<< CameraRender Startup");
  return true;
}

bool CameraRender::CreateDriverSourceFilter(int instanceIndex) {
  ComPtr<IBaseFilter> found;
  int ordinal = 0;
  ForEachDriverCamera(
      [&](IPropertyBag*, IBaseFilter* filter, IKsPropertySet*) {
        // The ordinal is zero-based over the cameras the enumeration reports: instanceIndex 1
        // takes the second, and returning false ends the enumeration there.
        if (ordinal++ != instanceIndex) return true;
        found = filter;
        return false;
      },
      /*requireExactOk=*/true);
  if (!found) return false;
  if (FAILED(graph_->AddFilter(found.Get(), L"Video Source"))) return false;
  source_ = found;
  return true;
}

bool CameraRender::CreateFilterSourceFilter() {
  ComPtr<IKestraSource> camera;
  const HRESULT hr = CoCreateInstance(CLSID_KestraSource, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                                      IID_IKestraSource, reinterpret_cast<void**>(camera.GetAddressOf()));
  if (FAILED(hr) || !camera) {
    TAVRO_LOG("CreateFilterSourceFilter failed - 0x" << std::hex << Hex(hr));
    return false;
  }
  ComPtr<IBaseFilter> filter;
  if (FAILED(camera.As(&filter)) || !filter || FAILED(graph_->AddFilter(filter.Get(), L"Video Source Filter"))) {
    return false;
  }
  source_ = filter;
  sharedMemorySource_ = true;
  return true;
}

bool CameraRender::CreateVideoRenderFilter() {
  ComPtr<IBaseFilter> renderer;
  HRESULT hr = CoCreateInstance(CLSID_VideoRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&renderer));
  if (FAILED(hr) || !renderer) {
    // The fallback renderer goes into the same pointer; ReleaseAndGetAddressOf first drops
    // anything the first attempt left behind.
    hr = CoCreateInstance(CLSID_VideoRendererDefault, nullptr, CLSCTX_INPROC_SERVER,
                          IID_PPV_ARGS(renderer.ReleaseAndGetAddressOf()));
  }
  if (FAILED(hr) || !renderer) {
    TAVRO_LOG("CreateVideoRenderFilter failed - 0x" << std::hex << Hex(hr));
    return false;
  }
  if (FAILED(graph_->AddFilter(renderer.Get(), L"Video Renderer"))) return false;
  renderer_ = renderer;
  return true;
}

bool CameraRender::ConnectSourceToRenderer() {
  const ComPtr<IPin> output = GetOutputPin(source_.Get(), 0);
  const ComPtr<IPin> input = GetInputPin(renderer_.Get(), 0);
  if (!output || !input) return false;
  // The camera source connects in YUY2 when it offers it. Asked for as the
  // connection's type, not set as the camera's colour format: that setting
  // is stored for every application and is the user's.
  if (sharedMemorySource_) {
    if (AM_MEDIA_TYPE* yuy2 = FindPinType(output.Get(), MEDIASUBTYPE_YUY2)) {
      // The YUY2 type is deleted whether or not the connection succeeds. On failure the code falls
      // through to a connection with no type.
      const HRESULT hr = graph_->ConnectDirect(output.Get(), input.Get(), yuy2);
      DeleteMediaType(yuy2);
      if (SUCCEEDED(hr)) return true;
      TAVRO_LOG("CameraRender ConnectDirect YUY2 failed - 0x" << std::hex << Hex(hr));
    }
  }
  // A null type lets the two pins agree on a type directly. Only if that fails does Connect let
  // the graph insert converting filters between them.
  HRESULT hr = graph_->ConnectDirect(output.Get(), input.Get(), nullptr);
  if (SUCCEEDED(hr)) return true;
  TAVRO_LOG("CameraRender ConnectDirect failed - 0x" << std::hex << Hex(hr));
  hr = graph_->Connect(output.Get(), input.Get());
  if (SUCCEEDED(hr)) return true;
  TAVRO_LOG("CameraRender Connect failed - 0x" << std::hex << Hex(hr));
  return false;
}

void CameraRender::SetPictureSize(int32_t width, int32_t height) {
  // The size comes from the stored settings or from the driver; the preview
  // pane divides by it, so an implausible one is not taken.
  if (width < 1 || height < 1 || width > kMaxPictureSide || height > kMaxPictureSide) return;
  videoWidth = width;
  videoHeight = height;
}

void CameraRender::LearnPictureSize() {
  if (sharedMemorySource_) {
    ComPtr<IKestraSource> camera;
    if (FAILED(source_.As(&camera)) || !camera) return;
    int width = 0, height = 0;
    if (SUCCEEDED(camera->GetSetting(KestraSettingWidth, &width)) &&
        SUCCEEDED(camera->GetSetting(KestraSettingHeight, &height))) {
      SetPictureSize(width, height);
    }
    return;
  }
  ComPtr<IKsPropertySet> properties;
  if (FAILED(source_.As(&properties)) || !properties) return;
  KestraFormatRecord format = {0, 0, 0};
  DWORD returned = 0;
  if (SUCCEEDED(properties->Get(KSPROPSETID_Kestra, KSPROPERTY_KESTRA_FORMAT, nullptr, 0, &format, sizeof format,
                                &returned)) &&
      returned >= offsetof(KestraFormatRecord, framesPerSecond)) {
    SetPictureSize(format.width, format.height);
  }
}

void CameraRender::Play(HWND owner, UINT graphEventMessage) {
  // The owner is stored even when there is no graph to play.
  owner_ = owner;
  if (!control_ || !window_) return;
  HRESULT hr = window_->put_Owner(reinterpret_cast<OAHWND>(owner));
  if (FAILED(hr)) {
    TAVRO_LOG("CameraRender put_Owner failed - 0x" << std::hex << Hex(hr));
    return;
  }
  hr = window_->put_WindowStyle(WS_CHILD | WS_CLIPSIBLINGS);
  if (FAILED(hr)) {
    TAVRO_LOG("CameraRender put_WindowStyle failed - 0x" << std::hex << Hex(hr));
    return;
  }
  // The rectangle may have been set by SetVideoRect before the window existed, so it is applied
  // here.
  window_->SetWindowPosition(videoRect.left, videoRect.top, videoRect.right - videoRect.left,
                             videoRect.bottom - videoRect.top);
  // Mouse and keyboard messages on the video reach the owner.
  window_->put_MessageDrain(reinterpret_cast<OAHWND>(owner));
  // Graph events are posted to the owner as graphEventMessage, and HandleGraphEvents drains them.
  events_->SetNotifyWindow(reinterpret_cast<OAHWND>(owner), long(graphEventMessage), 0);
  // Cleared before Run, so paused_ is false even when Run fails.
  paused_ = false;
  hr = control_->Run();
  if (SUCCEEDED(hr)) {
    TAVRO_LOG("<< CameraRender Play");
  } else {
    TAVRO_LOG("CameraRender Run failed - 0x" << std::hex << Hex(hr));
  }
}

void CameraRender::Stop() {
  if (window_) {
    // The window is hidden and unowned before the graph stops, so it no longer appears in or sends
    // messages to the owner.
    window_->put_Visible(OAFALSE);
    window_->put_AutoShow(OAFALSE);
    window_->put_MessageDrain(0);
    window_->put_Owner(0);
  }
  if (control_) control_->Stop();
  if (events_) {
    if (control_) {
      long code = 0;
      // Waits at most 2000 ms, and only when there was a control to stop.
      events_->WaitForCompletion(2000, &code);
    }
    // Clearing the notify window ensures no graph messages reach the owner after teardown.
    events_->SetNotifyWindow(0, 0, 0);
    events_.Reset();
  }
  if (source_) {
    // The filters downstream of the source are removed first, then the source itself.
    RemoveDownstream(graph_.Get(), source_.Get());
    if (graph_) graph_->RemoveFilter(source_.Get());
    source_.Reset();
  }
  renderer_.Reset();
  control_.Reset();
  window_.Reset();
  graph_.Reset();
}

void CameraRender::Pause() {
  // paused_ keeps repeated Pause or Resume calls from reissuing the same state change.
  if (!control_ || paused_) return;
  control_->Pause();
  paused_ = true;
}

void CameraRender::Resume() {
  if (!control_ || !paused_) return;
  control_->Run();
  paused_ = false;
}

bool CameraRender::IsFullScreen() {
  if (!window_) return false;
  long mode = OAFALSE;
  // Only OATRUE counts; a failing query reports a windowed picture.
  return SUCCEEDED(window_->get_FullScreenMode(&mode)) && mode == OATRUE;
}

void CameraRender::SetFullScreen(bool on) {
  if (window_) window_->put_FullScreenMode(on ? OATRUE : OAFALSE);
}

void CameraRender::SetVideoRect(const RECT* rect) {
  if (!rect) return;
  // The rectangle is kept even without a window, so a later Play can apply it.
  videoRect = *rect;
  if (window_) {
    window_->SetWindowPosition(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
  }
}

void CameraRender::HandleGraphEvents() {
  if (!events_) return;
  long code = 0;
  LONG_PTR first = 0, second = 0;
  // A timeout of 0 means GetEvent never blocks; the loop ends when the queue is empty. Each
  // event's parameters are freed before the code acts on it.
  while (events_ && SUCCEEDED(events_->GetEvent(&code, &first, &second, 0))) {
    events_->FreeEventParams(code, first, second);
    // A lost full-screen mode is handled by stopping and running the graph again.
    if (code == EC_FULLSCREEN_LOST) {
      if (control_) {
        control_->Stop();
        control_->Run();
      }
    } else if (code == EC_COMPLETE || code == EC_USERABORT || code == EC_ERRORABORT) {
      // After a completion or abort code, draining stops; any later events stay queued for the
      // next call.
      return;
    }
  }
}
