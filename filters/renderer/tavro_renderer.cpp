/*
 * Forwards video to one selected camera of a property-set driver and writes JPEG snapshots of
 * frames. Frames come from input-pin samples or from the PushFrameRGB24/RGB32 calls; PushFrame
 * writes a header and the pixels into one reused buffer and sends it to the device in a single Set
 * of KSPROPERTY_KESTRA_FRAME. The device is picked by enumeration order or friendly name, and the
 * property getters and setters act on whichever device is current. m_pushLock serializes pushes
 * and guards the buffer and connection geometry, m_deviceLock guards the device pointer and
 * number, and m_selectLock serializes selections. SaveSnapshot arms a path, and the next pushed
 * frame is written and disarms it.
 */
#include "filters/renderer/tavro_renderer.h"

#include <dshow.h>
#include <ks.h>
#include <uuids.h>

#include <cstring>
#include <cwchar>
#include <new>
#include <utility>

#include "filters/renderer/frame_geometry.h"
#include "filters/renderer/jpeg_writer.h"
#include "filters/renderer/snapshot_image.h"
#include "shared/driver_cameras.h"
#include "shared/kestra_device_path.h"

using Microsoft::WRL::ComPtr;

namespace {

constexpr wchar_t kRendererName[] = L"Tavro Renderer";


// The connection's pixel type, or false for a subtype this renderer takes not.
bool PixelTypeOf(const GUID& subtype, KestraPixelType* type) {
  // Only these four subtypes are accepted; on false *type is left untouched.
  if (IsEqualGUID(subtype, MEDIASUBTYPE_RGB24)) *type = KestraPixelRGB24;
  else if (IsEqualGUID(subtype, MEDIASUBTYPE_RGB32)) *type = KestraPixelRGB32;
  else if (IsEqualGUID(subtype, MEDIASUBTYPE_YUY2)) *type = KestraPixelYUY2;
  else if (IsEqualGUID(subtype, MEDIASUBTYPE_NV12)) *type = KestraPixelNV12;
  else return false;
  return true;
}

// The bitmap header of a VIDEOINFOHEADER or VIDEOINFOHEADER2 format block,
// or null when the block is missing or too short.
const BITMAPINFOHEADER* BitmapHeaderOf(const AM_MEDIA_TYPE& mt) {
  if (!mt.pbFormat) return nullptr;
  // The size check comes before the cast, so bmiHeader is read only from inside cbFormat bytes.
  if (IsEqualGUID(mt.formattype, FORMAT_VideoInfo) && mt.cbFormat >= sizeof(VIDEOINFOHEADER))
    return &reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
  if (IsEqualGUID(mt.formattype, FORMAT_VideoInfo2) && mt.cbFormat >= sizeof(VIDEOINFOHEADER2))
    return &reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader;
  return nullptr;
}

}  // namespace

CUnknown* WINAPI TavroRenderer::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  // On allocation failure the caller gets null and E_OUTOFMEMORY; a constructor that fails leaves
  // its own code in *phr.
  TavroRenderer* renderer = new (std::nothrow) TavroRenderer(outer, phr);
  if (!renderer && phr) *phr = E_OUTOFMEMORY;
  return renderer;
}

TavroRenderer::TavroRenderer(LPUNKNOWN outer, HRESULT* phr)
    : CBaseRenderer(CLSID_TavroRenderer, kRendererName, outer, phr) {
  // The creation result is kept so that snapshot calls can later return the actual failure code
  // instead of a bare E_FAIL.
  m_imagingFactoryResult = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                            IID_PPV_ARGS(&m_imagingFactory));
  // After a failure a null factory is the only test the snapshot code makes for availability.
  if (FAILED(m_imagingFactoryResult)) m_imagingFactory.Reset();
  // With selector 0 and an empty name, this takes the first camera enumerated.
  SelectDevice();
}

TavroRenderer::~TavroRenderer() { delete[] m_frameBuffer; }

STDMETHODIMP TavroRenderer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  // Only ITavroRenderer is answered here; every other interface goes to the base renderer.
  if (IsEqualIID(riid, IID_ITavroRenderer)) return GetInterface(static_cast<ITavroRenderer*>(this), ppv);
  return CBaseRenderer::NonDelegatingQueryInterface(riid, ppv);
}

// --- Media types and samples ----------------------------------------------------

HRESULT TavroRenderer::CheckMediaType(const CMediaType* pmt) {
  CheckPointer(pmt, E_POINTER);
  KestraPixelType type;
  if (!IsEqualGUID(pmt->majortype, MEDIATYPE_Video) || !PixelTypeOf(pmt->subtype, &type))
    return VFW_E_TYPE_NOT_ACCEPTED;
  // The format block must be there and describe a frame that can be sent.
  const BITMAPINFOHEADER* bih = BitmapHeaderOf(*pmt);
  int32_t stride = 0;
  // The null output pointer asks KestraFramePixelBytes only whether the geometry is valid, not for
  // its size.
  if (!bih || !KestraConnectionStride(type, bih->biWidth, &stride) ||
      !KestraFramePixelBytes(type, bih->biWidth, bih->biHeight, stride, nullptr)) {
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  return S_OK;
}

HRESULT TavroRenderer::SetMediaType(const CMediaType* pmt) {
  CheckPointer(pmt, E_POINTER);
  // This only validates; the geometry is recorded in CompleteConnect.
  return CheckMediaType(pmt);
}

HRESULT TavroRenderer::CompleteConnect(IPin* pReceivePin) {
  AM_MEDIA_TYPE mt = {};
  // If the connection type cannot be read, the previous geometry and buffer stay as they were.
  if (SUCCEEDED(m_pInputPin->ConnectionMediaType(&mt))) {
    KestraPixelType type = KestraPixelRGB24;
    const BITMAPINFOHEADER* bih = BitmapHeaderOf(mt);
    int32_t stride = 0;
    // Holding the push lock keeps a concurrent PushFrame from seeing half-updated geometry or a
    // buffer being freed.
    CAutoLock push(&m_pushLock);
    if (bih && PixelTypeOf(mt.subtype, &type) && KestraConnectionStride(type, bih->biWidth, &stride)) {
      m_pixelType = type;
      m_width = bih->biWidth;
      m_height = bih->biHeight;
      m_stride = stride;
    } else {
      // Nothing that could be sent: every sample is dropped.
      m_width = m_height = m_stride = 0;
    }
    // The buffer is dropped so the next push allocates one sized for the new format.
    delete[] m_frameBuffer;
    m_frameBuffer = nullptr;
    m_bufferCapacity = 0;
    FreeMediaType(mt);
  }
  return CBaseRenderer::CompleteConnect(pReceivePin);
}

HRESULT TavroRenderer::DoRenderSample(IMediaSample* pSample) {
  CheckPointer(pSample, E_POINTER);
  // The height may be negative for a top-down frame, so only zero counts as no frame.
  if (m_width <= 0 || m_height == 0) return S_OK;
  BYTE* data = nullptr;
  // Errors return S_OK so that streaming continues; only this sample is lost.
  if (FAILED(pSample->GetPointer(&data)) || !data) return S_OK;
  const long length = pSample->GetActualDataLength();
  uint32_t frameBytes = 0;
  if (length <= 0 || !KestraFramePixelBytes(m_pixelType, m_width, m_height, m_stride, &frameBytes)) return S_OK;
  // A sample shorter than the frame is dropped.
  if (uint64_t(length) >= frameBytes) PushFrame(data, m_width, m_height, m_stride, m_pixelType);
  return S_OK;
}

// --- Device selection ---------------------------------------------------------------

bool TavroRenderer::SelectDevice() {
  // Nothing is thrown out of a COM call: a failed allocation picks nothing.
  try {
    // ForEachDriverCamera and string copies may allocate; a bad_alloc ends the walk and leaves the
    // current device.
    return PickDevice();
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool TavroRenderer::PickDevice() {
  // counted is the 1-based position of the camera in the enumeration, compared with m_selector
  // (index + 1).
  int32_t counted = 0;
  bool picked = false;
  ForEachDriverCamera([&](IPropertyBag* bag, IBaseFilter*, IKsPropertySet* properties) {
    ++counted;
    bool pick;
    if (m_selector >= 1) {
      pick = counted == m_selector;
    } else if (m_deviceName.empty()) {
      pick = true;
    } else {
      std::wstring friendlyName;
      pick = ReadBagString(bag, L"FriendlyName", &friendlyName) && friendlyName == m_deviceName;
    }
    // Not the wanted camera: returning true goes on to the next.
    if (!pick) return true;

    std::wstring devicePath;
    uint32_t number = 0;
    // The device number is updated only when the path parses, so a camera without one keeps the
    // previous number.
    const bool numbered = ReadBagString(bag, L"DevicePath", &devicePath) && ParseKestraDeviceNumber(devicePath, &number);
    // The previous device is released when old goes out of scope, after both locks are released.
    ComPtr<IKsPropertySet> old;  // released after the locks
    {
      // Waits for a frame being pushed to the old device; later pushes go to the new one.
      CAutoLock push(&m_pushLock);
      // Taken after m_pushLock, as the lock order in the header requires.
      CAutoLock device(&m_deviceLock);
      old = std::move(m_device);
      m_device = properties;
      if (numbered) m_deviceNumber = number;
    }
    picked = true;
    // Returning false ends the walk at the first match.
    return false;
  });
  return picked;
}

STDMETHODIMP TavroRenderer::SelectDeviceByName(const wchar_t* name) {
  // SelectDevice takes m_pushLock and m_deviceLock inside this lock, which matches the documented
  // order.
  CAutoLock select(&m_selectLock);
  try {
    // A null name becomes empty, which selects the first camera.
    m_deviceName = name ? name : L"";
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  m_selector = 0;
  // S_OK is returned even when no camera matched; the previous device then stays in use.
  SelectDevice();
  return S_OK;
}

STDMETHODIMP TavroRenderer::SelectDeviceByIndex(int index) {
  CAutoLock select(&m_selectLock);
  // Negative indexes (and INT_MAX, whose successor overflows) name no camera.
  m_selector = (index >= 0 && index < INT32_MAX) ? index + 1 : INT32_MAX;
  m_deviceName.clear();
  SelectDevice();
  return S_OK;
}

ComPtr<IKsPropertySet> TavroRenderer::AcquireDevice(uint32_t* deviceNumber) {
  CAutoLock device(&m_deviceLock);
  if (deviceNumber) *deviceNumber = m_deviceNumber;
  // The returned ComPtr holds its own reference, so callers use the device after the lock is
  // released.
  return m_device;
}

uint32_t TavroRenderer::DeviceNumber() {
  CAutoLock device(&m_deviceLock);
  return m_deviceNumber;
}

STDMETHODIMP TavroRenderer::GetDevice(IUnknown** device) {
  ComPtr<IKsPropertySet> dev = AcquireDevice();
  if (!dev) return E_FAIL;
  // The caller receives a new reference from QueryInterface.
  return dev->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(device));
}

// --- Camera properties ----------------------------------------------------------------

STDMETHODIMP TavroRenderer::SetFormat(int width, int height, int framesPerSecond) {
  ComPtr<IKsPropertySet> dev = AcquireDevice();
  if (!dev) return E_FAIL;
  KestraFormatRecord record = {width, height, framesPerSecond};
  return dev->Set(KSPROPSETID_Kestra, KSPROPERTY_KESTRA_FORMAT, nullptr, 0, &record, sizeof record);
}

STDMETHODIMP TavroRenderer::GetFormat(int* width, int* height, int* framesPerSecond) {
  ComPtr<IKsPropertySet> dev = AcquireDevice();
  KestraFormatRecord record = {0, 0, 0};
  HRESULT hr = E_FAIL;
  if (dev) {
    DWORD returned = 0;
    hr = dev->Get(KSPROPSETID_Kestra, KSPROPERTY_KESTRA_FORMAT, nullptr, 0, &record, sizeof record, &returned);
    // Out parameters are always written when non-null: zeros when there is no device or the Get
    // fails.
    if (FAILED(hr)) record = {0, 0, 0};
  }
  if (width) *width = record.width;
  if (height) *height = record.height;
  if (framesPerSecond) *framesPerSecond = record.framesPerSecond;
  return hr;
}

STDMETHODIMP TavroRenderer::SetMode(unsigned int mode) {
  // Only modes 0, 1 and 2 are sent to the device.
  if (mode > 2) return E_FAIL;
  ComPtr<IKsPropertySet> dev = AcquireDevice();
  if (!dev) return E_FAIL;
  int32_t value = int32_t(mode);
  return dev->Set(KSPROPSETID_Kestra, KSPROPERTY_KESTRA_MODE, nullptr, 0, &value, sizeof value);
}

STDMETHODIMP TavroRenderer::GetMode(int* mode) {
  ComPtr<IKsPropertySet> dev = AcquireDevice();
  int32_t value = 0;
  HRESULT hr = E_FAIL;
  if (dev) {
    DWORD returned = 0;
    hr = dev->Get(KSPROPSETID_Kestra, KSPROPERTY_KESTRA_MODE, nullptr, 0, &value, sizeof value, &returned);
    if (FAILED(hr)) value = 0;
  }
  if (mode) *mode = value;
  return hr;
}

STDMETHODIMP TavroRenderer::SetDisplayName(const wchar_t* name) {
  // wcsnlen: never reads past the longest name that is accepted.
  if (!name) return E_FAIL;
  const size_t length = wcsnlen(name, kKestraNameMaxChars + 1);
  // The length passed to wcsnlen lets an overlong name show up as kKestraNameMaxChars + 1 without
  // scanning further.
  if (length == 0 || length > kKestraNameMaxChars) return E_FAIL;
  uint32_t number = 0;
  // The number comes from the same locked read as the device, so the two always match.
  ComPtr<IKsPropertySet> dev = AcquireDevice(&number);
  if (!dev) return E_FAIL;
  KestraNameRecord instance;
  // Zeroing first leaves every character after the copied ones as zero, so no terminator is
  // copied: "Cam" fills three characters.
  std::memset(&instance, 0, sizeof instance);
  std::memcpy(instance.name, name, length * sizeof(wchar_t));
  instance.deviceNumber = number;
  // The same record is sent as both the instance and the data buffer.
  KestraNameRecord data = instance;
  return dev->Set(KSPROPSETID_Kestra, KSPROPERTY_KESTRA_NAME, &instance, sizeof instance, &data, sizeof data);
}

STDMETHODIMP TavroRenderer::SetText(const wchar_t* text) {
  if (!text) return E_FAIL;
  const size_t length = wcsnlen(text, kKestraTextMaxChars + 1);
  // Same bounds as the name: empty text or text longer than kKestraTextMaxChars is refused.
  if (length == 0 || length > kKestraTextMaxChars) return E_FAIL;
  ComPtr<IKsPropertySet> dev = AcquireDevice();
  if (!dev) return E_FAIL;
  KestraTextRecord instance;
  std::memset(&instance, 0, sizeof instance);
  std::memcpy(instance.text, text, length * sizeof(wchar_t));
  KestraTextRecord data = instance;
  return dev->Set(KSPROPSETID_Kestra, KSPROPERTY_KESTRA_TEXT, &instance, sizeof instance, &data, sizeof data);
}

STDMETHODIMP TavroRenderer::IsInUse() {
  ComPtr<IKsPropertySet> dev = AcquireDevice();
  // No device reads as not in use.
  if (!dev) return S_FALSE;
  int32_t value = 0;
  DWORD returned = 0;
  HRESULT hr = dev->Get(KSPROPSETID_Kestra, KSPROPERTY_KESTRA_INUSE, nullptr, 0, &value, sizeof value, &returned);
  return (SUCCEEDED(hr) && value != 0) ? S_OK : S_FALSE;
}

STDMETHODIMP TavroRenderer::GetInUse(int* value) {
  ComPtr<IKsPropertySet> dev = AcquireDevice();
  // With a device that is not in use, the successful hr is returned and *value is not written.
  if (!dev) return S_FALSE;
  int32_t inUse = 0;
  DWORD returned = 0;
  HRESULT hr = dev->Get(KSPROPSETID_Kestra, KSPROPERTY_KESTRA_INUSE, nullptr, 0, &inUse, sizeof inUse, &returned);
  if (SUCCEEDED(hr) && inUse != 0) {
    if (value) *value = inUse;
    return S_OK;
  }
  return hr;
}

// --- Frames ------------------------------------------------------------------------------

STDMETHODIMP TavroRenderer::PushFrameRGB24(const BYTE* pixels, int width, int height, int stride) {
  return PushFrame(pixels, width, height, stride, KestraPixelRGB24);
}

STDMETHODIMP TavroRenderer::PushFrameRGB32(const BYTE* pixels, int width, int height, int stride) {
  return PushFrame(pixels, width, height, stride, KestraPixelRGB32);
}

HRESULT TavroRenderer::PushFrame(const BYTE* pixels, int width, int height, int stride, KestraPixelType type) {
  // The lock covers the Set and the snapshot, because both read m_frameBuffer, which the next push
  // overwrites.
  CAutoLock push(&m_pushLock);
  ComPtr<IKsPropertySet> dev = AcquireDevice();
  if (!dev) return E_FAIL;
  uint32_t len = 0;
  if (!KestraFramePixelBytes(type, width, height, stride, &len)) return E_INVALIDARG;
  // Null pixels are accepted only for a frame of zero bytes.
  if (!pixels && len != 0) return E_POINTER;

  const int64_t total = int64_t(len) + int64_t(sizeof(KestraFrameHeader));  // <= INT32_MAX
  // The buffer only grows here; only CompleteConnect frees it.
  if (m_bufferCapacity < total) {
    BYTE* grown = new (std::nothrow) BYTE[size_t(total)];
    if (!grown) return E_OUTOFMEMORY;
    delete[] m_frameBuffer;
    m_frameBuffer = grown;
    m_bufferCapacity = int32_t(total);
  }
  // The device reads the header from the start of the buffer, with the pixels directly after it.
  const KestraFrameHeader header = {type, width, height, stride};
  std::memcpy(m_frameBuffer, &header, sizeof header);
  BYTE* copied = m_frameBuffer + sizeof header;
  if (pixels && len) std::memcpy(copied, pixels, len);

  HRESULT hr = dev->Set(KSPROPSETID_Kestra, KSPROPERTY_KESTRA_FRAME, nullptr, 0, m_frameBuffer, DWORD(total));

  // The snapshot is attempted whatever the Set returned; its result reaches the graph through
  // ReportSnapshot, not this return value.
  if (m_snapshotArmed && stride != 0) {
    // RGB frames with a positive height are stored bottom-up, as DIBs are; YUV frames are taken as
    // top-down.
    const bool bottomUp = (type == KestraPixelRGB24 || type == KestraPixelRGB32) && height > 0;
    SaveJpeg(copied, width, height, stride, type, bottomUp);
  }
  return hr;
}

// --- Snapshots -----------------------------------------------------------------------------

STDMETHODIMP TavroRenderer::SaveSnapshot(const wchar_t* path) {
  if (!path) return E_FAIL;
  // Without an imaging factory no snapshot can ever be written: say so now.
  if (!m_imagingFactory && path[0]) return FAILED(m_imagingFactoryResult) ? m_imagingFactoryResult : E_FAIL;
  CAutoLock lock(&m_snapshotLock);
  try {
    // An empty path does not clear an armed flag, but SaveJpeg then finds the empty path and
    // writes nothing.
    m_snapshotPath = path;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (path[0]) InterlockedExchange(&m_snapshotArmed, 1);
  return S_OK;
}

HRESULT TavroRenderer::SaveJpeg(const BYTE* pixels, int width, int height, int stride, KestraPixelType type,
                                bool bottomUp, std::wstring* written) {
  std::wstring path;
  {
    CAutoLock lock(&m_snapshotLock);
    try {
      // The path is copied so that the file is written without holding m_snapshotLock.
      path = m_snapshotPath;
    } catch (const std::bad_alloc&) {
      path.clear();
    }
    // Disarmed before writing, so one arming writes at most one frame, even when the write fails.
    InterlockedExchange(&m_snapshotArmed, 0);
  }
  // S_FALSE cases are not reported to the graph.
  if (path.empty() || !pixels || width == 0) return S_FALSE;
  HRESULT hr;
  std::wstring target;
  if (!m_imagingFactory) {
    hr = FAILED(m_imagingFactoryResult) ? m_imagingFactoryResult : E_FAIL;
  } else {
    try {
      SnapshotImage image;
      if (!MakeSnapshotImage(pixels, type, width, height, stride, bottomUp, &image)) {
        hr = E_INVALIDARG;
      } else {
        // target receives the path actually written, which the report and *written use instead of
        // the requested one.
        hr = WriteJpegFile(m_imagingFactory.Get(), path, image, &target);
      }
    } catch (const std::bad_alloc&) {
      hr = E_OUTOFMEMORY;
    }
  }
  ReportSnapshot(hr, SUCCEEDED(hr) ? target : path);
  if (SUCCEEDED(hr) && written) *written = target;
  return hr;
}

void TavroRenderer::ReportSnapshot(HRESULT hr, const std::wstring& path) {
  // The graph hears of every snapshot (its owner may act on a failure); a
  // debugger hears of the failures.
  NotifyEvent(EC_TAVRO_SNAPSHOT, LONG_PTR(hr), 0);
  if (SUCCEEDED(hr)) return;
  try {
    static const wchar_t kHex[] = L"0123456789ABCDEF";
    std::wstring line = L"Tavro Renderer: snapshot failed - 0x";
    // Eight hex digits, most significant first: E_FAIL prints as 80004005.
    for (int shift = 28; shift >= 0; shift -= 4) line += kHex[(static_cast<unsigned long>(hr) >> shift) & 0xF];
    line += L": " + path + L"\n";
    OutputDebugStringW(line.c_str());
  } catch (const std::bad_alloc&) {
    // If building the detailed line runs out of memory, a short message without the code or path
    // is sent.
    OutputDebugStringW(L"Tavro Renderer: snapshot failed\n");
  }
}
