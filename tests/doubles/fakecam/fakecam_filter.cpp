// fakecam.ax: the stand-in for the kernel camera driver. Each camera is a COM
// class of this library (class id CameraClsid(n), n = 0..63) registered as a
// video input device (see fakecam_control.h). Its capture filter answers
// KSPROPSETID_Kestra through IKsPropertySet and keeps what it is sent in the
// camera's shared state; its output pin "Capture" streams the camera's
// current format (24-bit RGB), showing the last RGB frame it was sent when
// the sizes agree, and counts as the camera being in use while it runs (the
// driver's event is signalled when it starts).
#include <windows.h>
#include <dshow.h>
#include <uuids.h>

#include <algorithm>
#include <cstring>
#include <array>
#include <new>
#include <string>
#include <utility>

#include "platform/dshow/baseclasses.h"
#include "tests/doubles/fakecam/fakecam_control.h"
#include "tests/doubles/fakecam/fakecam_props.h"

namespace fakecam {
namespace {

// Number of camera classes served, numbers 0 through 63; the templates, creators and class ids are
// all sized by it.
constexpr int kCameraClasses = 64;

// Reads the FakeCamKind DWORD under the camera's CLSID key; the call's result is not checked, so
// kind stays KindDriver unless RegGetValueW writes a value.
Kind KindOf(uint32_t number) {
  wchar_t text[64] = {};
  // 64 characters hold the 38-character braced GUID string and its terminator.
  StringFromGUID2(CameraClsid(number), text, 64);
  DWORD kind = KindDriver;
  DWORD bytes = sizeof kind;
  RegGetValueW(HKEY_CLASSES_ROOT, (std::wstring(L"CLSID\\") + text).c_str(), L"FakeCamKind", RRF_RT_REG_DWORD,
               nullptr, &kind, &bytes);
  return static_cast<Kind>(kind);
}

class FakeCamFilter;

// Output pin "Capture": builds its type from the shared format, paces samples to the frame rate,
// copies in the stored frame and keeps runningPins while active.
class FakeCamPin : public CSourceStream {
public:
  FakeCamPin(HRESULT* phr, FakeCamFilter* filter);

  HRESULT GetMediaType(CMediaType* pmt) override;
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override;
  HRESULT FillBuffer(IMediaSample* sample) override;
  HRESULT Active() override;
  HRESULT Inactive() override;

private:
  FakeCamFilter* camera_;
  // True between a counted Active and the next Inactive, so runningPins moves once per run.
  bool counted_ = false;
  // Samples delivered since the last Active; with startTick_ it sets each sample's due time and
  // time stamps.
  LONGLONG frameNumber_ = 0;
  ULONGLONG startTick_ = 0;
};

// Capture filter for one camera number: opens its shared state, forwards IKsPropertySet calls to
// KestraProperties over that state, and owns at most one pin.
class FakeCamFilter : public CSource, public IKsPropertySet {
public:
  FakeCamFilter(LPUNKNOWN outer, HRESULT* phr, uint32_t number, Kind kind)
      : CSource(NAME("Tavro stand-in camera"), outer, CameraClsid(number), phr), kind_(kind),
        properties_(shared_, kind) {
    // Failing to map the state reports E_FAIL and builds no pin.
    if (!shared_.Open(number)) {
      if (phr) *phr = E_FAIL;
      return;
    }
    if (kind == KindNoPin) return;
    // The pin's base constructor adds it to this filter, which owns it from then on, so the
    // pointer is not kept here.
    if (!new (std::nothrow) FakeCamPin(phr, this) && phr) *phr = E_OUTOFMEMORY;
  }

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    CheckPointer(ppv, E_POINTER);
    if (IsEqualIID(riid, IID_IKsPropertySet)) {
      // KindPlain hides the property interface, so callers see a filter that takes no Kestra
      // properties.
      if (kind_ == KindPlain) {
        *ppv = nullptr;
        return E_NOINTERFACE;
      }
      return GetInterface(static_cast<IKsPropertySet*>(this), ppv);
    }
    return CSource::NonDelegatingQueryInterface(riid, ppv);
  }

  STDMETHODIMP Set(REFGUID set, DWORD id, LPVOID instance, DWORD instanceBytes, LPVOID data,
                   DWORD dataBytes) override {
    return properties_.Set(set, id, instance, instanceBytes, data, dataBytes);
  }
  STDMETHODIMP Get(REFGUID set, DWORD id, LPVOID instance, DWORD instanceBytes, LPVOID data, DWORD dataBytes,
                   DWORD* returned) override {
    return properties_.Get(set, id, instance, instanceBytes, data, dataBytes, returned);
  }
  STDMETHODIMP QuerySupported(REFGUID set, DWORD id, DWORD* support) override {
    return properties_.QuerySupported(set, id, support);
  }

  SharedState& Shared() { return shared_; }

private:
  Kind kind_;
  SharedState shared_;
  KestraProperties properties_;
};

// The picture size and rate the camera streams now.
void CurrentFormat(SharedState& shared, int32_t* width, int32_t* height, int32_t* fps) {
  // Either side outside 1..4096 sends both back to 640 × 480, and a rate outside 1..120 to 30: a
  // stored 0 × 480 at 200 fps streams as 640 × 480 at 30.
  SharedState::Lock lock(shared);
  const KestraFormatRecord f = shared.State()->format;
  const bool sane = f.width > 0 && f.height > 0 && f.width <= 4096 && f.height <= 4096;
  *width = sane ? f.width : 640;
  *height = sane ? f.height : 480;
  *fps = (f.framesPerSecond > 0 && f.framesPerSecond <= 120) ? f.framesPerSecond : 30;
}

FakeCamPin::FakeCamPin(HRESULT* phr, FakeCamFilter* filter)
    : CSourceStream(NAME("Tavro stand-in capture pin"), phr, filter, L"Capture"), camera_(filter) {}

HRESULT FakeCamPin::GetMediaType(CMediaType* pmt) {
  CheckPointer(pmt, E_POINTER);
  int32_t width, height, fps;
  CurrentFormat(camera_->Shared(), &width, &height, &fps);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(pmt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  if (!vih) return E_OUTOFMEMORY;
  // Rows are padded to a multiple of four bytes: width 641 gives 1923 bytes, rounded to 1924;
  // width 640 stays 1920.
  const DWORD stride = DWORD((width * 3 + 3) & ~3);
  // Reference time is in 100-nanosecond units, so 30 fps gives 333333 per frame.
  vih->AvgTimePerFrame = 10000000 / fps;
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biWidth = width;
  vih->bmiHeader.biHeight = height;  // bottom-up
  vih->bmiHeader.biPlanes = 1;
  vih->bmiHeader.biBitCount = 24;
  vih->bmiHeader.biCompression = BI_RGB;
  vih->bmiHeader.biSizeImage = stride * DWORD(height);
  pmt->SetType(&MEDIATYPE_Video);
  pmt->SetSubtype(&MEDIASUBTYPE_RGB24);
  pmt->SetFormatType(&FORMAT_VideoInfo);
  pmt->SetTemporalCompression(FALSE);
  pmt->SetSampleSize(vih->bmiHeader.biSizeImage);
  return S_OK;
}

// At least one buffer of at least one full image; larger requests from the peer are kept.
HRESULT FakeCamPin::DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) {
  CheckPointer(alloc, E_POINTER);
  CheckPointer(request, E_POINTER);
  // m_mt is the type agreed at connection, so buffers follow the format of that moment, not later
  // SetFormat calls.
  auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(m_mt.Format());
  if (!vih) return E_UNEXPECTED;
  return SetBufferSize(alloc, request, std::max<LONG>(request->cBuffers, 1),
                       std::max<LONG>(request->cbBuffer, LONG(vih->bmiHeader.biSizeImage)));
}

// Per sample: waits for its due time, fills mid-gray, overlays the stored frame when its header
// matches, then counts and stamps the sample.
HRESULT FakeCamPin::FillBuffer(IMediaSample* sample) {
  auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(m_mt.Format());
  BYTE* out = nullptr;
  if (!vih || FAILED(sample->GetPointer(&out)) || !out) return E_UNEXPECTED;
  const int32_t width = vih->bmiHeader.biWidth;
  const int32_t height = vih->bmiHeader.biHeight;
  const int32_t stride = (width * 3 + 3) & ~3;
  const LONG size = LONG(stride) * height;
  // A buffer smaller than one image fails the sample rather than being written past.
  if (sample->GetSize() < size) return E_UNEXPECTED;

  // Keep to the frame rate.
  const REFERENCE_TIME interval = vih->AvgTimePerFrame > 0 ? vih->AvgTimePerFrame : 333333;
  // The first sample after Active fixes the start; sample k is due k × interval / 10000 ms later,
  // so sample 3 at 30 fps is due at 99 ms.
  if (frameNumber_ == 0) startTick_ = GetTickCount64();
  const ULONGLONG due = startTick_ + ULONGLONG(frameNumber_ * interval / 10000);
  const ULONGLONG now = GetTickCount64();
  // Each wait is capped at 100 ms, and a late sample is not waited for at all.
  if (due > now) Sleep(DWORD(due - now < 100 ? due - now : 100));

  std::memset(out, 0x80, size_t(size));
  {
    SharedState& shared = camera_->Shared();
    SharedState::Lock lock(shared);
    const FakeCamState* st = shared.State();
    KestraFrameHeader h{};
    // Fewer stored bytes than a header leave h zeroed, which fails the type check below.
    if (st->frameStored >= sizeof h) std::memcpy(&h, shared.Frame(), sizeof h);
    const int32_t rows = h.height < 0 ? -h.height : h.height;
    const int32_t bytesPerPixel = h.type == KestraPixelRGB24 ? 3 : h.type == KestraPixelRGB32 ? 4 : 0;
    // Copied only for RGB24 or RGB32 at exactly the pin's width and row count, with rows wide
    // enough and all rows stored; otherwise the gray stays.
    if (bytesPerPixel && h.width == width && rows == height && h.stride >= width * bytesPerPixel &&
        uint64_t(h.stride) * rows + sizeof h <= st->frameStored) {
      const uint8_t* pixels = shared.Frame() + sizeof h;
      // A negative-height frame is read last row first: output row 0 takes frame row height - 1.
      for (int32_t y = 0; y < height; ++y) {
        // Output rows are bottom-up; the frame's are bottom-up when its height is positive.
        const uint8_t* src = pixels + size_t(h.stride) * size_t(h.height > 0 ? y : height - 1 - y);
        uint8_t* dst = out + size_t(stride) * y;
        // Only three bytes per pixel are taken, so RGB32's fourth byte is dropped.
        for (int32_t x = 0; x < width; ++x) std::memcpy(dst + x * 3, src + x * bytesPerPixel, 3);
      }
    }
    // Counted for every sample, whether or not a frame was copied into it.
    shared.State()->framesDelivered++;
  }
  // Stamps follow the sample count, not the clock: sample k spans k × interval to (k + 1) ×
  // interval.
  REFERENCE_TIME start = frameNumber_ * interval, end = start + interval;
  sample->SetTime(&start, &end);
  sample->SetSyncPoint(TRUE);
  sample->SetActualDataLength(size);
  ++frameNumber_;
  return S_OK;
}

// The signal follows the lock's scope because SignalEvent takes the lock itself for its reads.
HRESULT FakeCamPin::Active() {
  HRESULT hr = CSourceStream::Active();
  if (SUCCEEDED(hr) && !counted_) {
    counted_ = true;
    frameNumber_ = 0;
    {
      SharedState::Lock lock(camera_->Shared());
      camera_->Shared().State()->runningPins++;
    }
    // A consumer starts the camera: the driver tells whoever gave it an event.
    camera_->Shared().SignalEvent();
  }
  return hr;
}

HRESULT FakeCamPin::Inactive() {
  if (counted_) {
    counted_ = false;
    SharedState::Lock lock(camera_->Shared());
    FakeCamState* st = camera_->Shared().State();
    if (st->runningPins) st->runningPins--;
  }
  return CSourceStream::Inactive();
}

// One creator per camera number, since the factory's function pointer carries no number;
// KindBroken fails creation with E_FAIL and no object.
template <int N>
CUnknown* WINAPI CreateCamera(LPUNKNOWN outer, HRESULT* phr) {
  const Kind kind = KindOf(N);
  if (kind == KindBroken) {
    if (phr) *phr = E_FAIL;
    return nullptr;
  }
  // A constructor failure reaches the caller through *phr; the object is returned either way.
  auto* filter = new (std::nothrow) FakeCamFilter(outer, phr, N, kind);
  if (!filter && phr) *phr = E_OUTOFMEMORY;
  return filter;
}

template <int... N>
constexpr std::array<LPFNNewCOMObject, sizeof...(N)> Creators(std::integer_sequence<int, N...>) {
  return {CreateCamera<N>...};
}
constexpr auto kCreators = Creators(std::make_integer_sequence<int, kCameraClasses>());

// Lasting storage for the class ids, since each factory template keeps only a pointer to its
// CLSID.
CLSID g_clsids[kCameraClasses];

}  // namespace
}  // namespace fakecam

// One class per camera number, filled in when the library loads.
CFactoryTemplate g_Templates[fakecam::kCameraClasses];
// g_Templates and g_cTemplates are the names the DirectShow base classes' class factory looks up.
int g_cTemplates = fakecam::kCameraClasses;

namespace {
// Runs while the library initialises, giving each template camera n's class id, name and creator.
struct FillTemplates {
  FillTemplates() {
    for (int n = 0; n < fakecam::kCameraClasses; ++n) {
      fakecam::g_clsids[n] = fakecam::CameraClsid(uint32_t(n));
      g_Templates[n] = CFactoryTemplate{L"Tavro stand-in camera", &fakecam::g_clsids[n], fakecam::kCreators[n],
                                        nullptr, nullptr};
    }
  }
} g_fillTemplates;

// The path of this library.
std::wstring ModulePath() {
  wchar_t path[MAX_PATH] = {};
  // g_hInst is recorded by the base classes' DllEntryPoint; a path over MAX_PATH comes back cut
  // short.
  DWORD n = GetModuleFileNameW(g_hInst, path, MAX_PATH);
  return std::wstring(path, n);
}

struct ComInit {
  // S_OK and S_FALSE both succeed and are balanced; a failure such as another apartment mode
  // leaves COM as it was.
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  ~ComInit() {
    if (SUCCEEDED(hr)) CoUninitialize();
  }
};
}  // namespace

// By hand ("regsvr32 fakecam.ax"): one driver camera "Vendrix Tavro", number 1.
STDAPI DllRegisterServer() {
  ComInit com;
  fakecam::CameraSetup spec;
  // Points the registration at this library rather than DefaultDllPath, which looks next to the
  // running program.
  spec.dllPath = ModulePath();
  return fakecam::InstallCamera(spec);
}

// Removes every stand-in camera.
STDAPI DllUnregisterServer() {
  ComInit com;
  fakecam::RemoveAllCameras();
  return S_OK;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  // The base entry point records the instance handle that ModulePath reads.
  return DllEntryPoint(instance, reason, reserved);
}
