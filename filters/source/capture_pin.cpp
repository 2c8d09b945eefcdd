/*
 * Implements the capture pin. It offers and checks media types from the three type tables, answers
 * the stream-configuration, push-source, dropped-frames and pin-category queries, and fills each
 * sample from a CKestraCaptureContext. Every access to the context or to lastStop_ and baseTime_
 * goes through the filter's settings lock; the streaming thread holds it only for short steps and
 * waits without it. OnThreadCreate resets the timing and starts the context, OnFilterRun rebases
 * baseTime_ so stream time carries on from lastStop_, and FillBuffer picks paced or variable-rate
 * filling for each sample. Entry 0 of the tables is process-wide state set through SetEntryZero.
 */
#include "filters/source/capture_pin.h"

#include <algorithm>
#include <mutex>
#include <new>

#include <wrl/client.h>

#include "filters/source/source_filter.h"
#include "filters/source/stream_clock.h"

// --- Type tables ---------------------------------------------------------------

namespace capture_types {
namespace {

// Entry 0 of the three tables, shared by every pin of the process.
std::mutex g_entryZeroLock;
// Read in EntryAt and written in SetEntryZero, both under g_entryZeroLock; the 640 x 480 start
// holds until SetEntryZero is first called.
FrameSize g_entryZero = {640, 480};
int64_t g_entryZeroInterval = kDefaultFrameInterval;

}  // namespace

// Types built afterwards (GetMediaType, GetStreamCaps, ResetCurrentType) see the new size and
// interval, while types already handed out keep the old ones.
void SetEntryZero(int32_t width, int32_t height, int64_t frameInterval) {
  std::lock_guard<std::mutex> lock(g_entryZeroLock);
  g_entryZero = {width, height};
  g_entryZeroInterval = frameInterval;
}

VideoEntry EntryAt(VideoKind kind, int entry) {
  if (entry == 0) {
    std::lock_guard<std::mutex> lock(g_entryZeroLock);
    // Entry 0 is built under the lock, so a concurrent SetEntryZero cannot mix old and new fields.
    return MakeEntry(kind, g_entryZero.width, g_entryZero.height, g_entryZeroInterval);
  }
  // `entry` comes from SlotAt as position % 8, so it stays within 1..7 here; entries 1..7 always
  // use the default 400,000 interval (25 frames a second in 100 ns units).
  const FrameSize& size = kTableSizes[entry];
  return MakeEntry(kind, size.width, size.height, kDefaultFrameInterval);
}

HRESULT BuildMediaType(const VideoEntry& e, CMediaType* pmt) {
  CheckPointer(pmt, E_POINTER);
  pmt->InitMediaType();
  // The format block is exactly one VIDEOINFOHEADER, the 88 bytes that AcceptsProposedType
  // requires when the type is offered back.
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(pmt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  if (!vih) return E_OUTOFMEMORY;
  static_assert(sizeof(VIDEOINFOHEADER) == kVideoInfoBytes, "VIDEOINFOHEADER is 88 bytes");
  SetRect(&vih->rcSource, 0, 0, e.width, e.height);
  SetRect(&vih->rcTarget, 0, 0, e.width, e.height);
  vih->AvgTimePerFrame = e.frameInterval;
  BITMAPINFOHEADER& bih = vih->bmiHeader;
  bih.biSize = sizeof(BITMAPINFOHEADER);
  bih.biWidth = e.width;
  // The entry's height is positive, so every offered RGB type is bottom-up.
  bih.biHeight = e.height;
  bih.biPlanes = 1;
  bih.biBitCount = e.bitCount;
  bih.biCompression = e.kind == VideoKind::kYUY2 ? MAKEFOURCC('Y', 'U', 'Y', '2') : BI_RGB;
  bih.biSizeImage = e.sizeImage;

  pmt->SetType(&MEDIATYPE_Video);
  switch (e.kind) {
    case VideoKind::kRGB32: pmt->SetSubtype(&MEDIASUBTYPE_RGB32); break;
    case VideoKind::kYUY2: pmt->SetSubtype(&MEDIASUBTYPE_YUY2); break;
    default: pmt->SetSubtype(&MEDIASUBTYPE_RGB24); break;
  }
  pmt->SetFormatType(&FORMAT_VideoInfo);
  pmt->SetTemporalCompression(FALSE);
  pmt->SetSampleSize(e.sizeImage);
  return S_OK;
}

VideoKind KindOfSubtype(const GUID& subtype) {
  if (subtype == MEDIASUBTYPE_RGB24) return VideoKind::kRGB24;
  if (subtype == MEDIASUBTYPE_RGB32) return VideoKind::kRGB32;
  if (subtype == MEDIASUBTYPE_YUY2) return VideoKind::kYUY2;
  // Any other subtype maps to kOther, which AcceptsProposedType refuses.
  return VideoKind::kOther;
}

const VIDEOINFOHEADER* VideoInfoOf(const AM_MEDIA_TYPE& type) {
  // Null unless the block is a VIDEOINFOHEADER at least 88 bytes long, so callers can read
  // bmiHeader through the result without further size checks.
  if (type.formattype != FORMAT_VideoInfo || type.pbFormat == nullptr || type.cbFormat < sizeof(VIDEOINFOHEADER))
    return nullptr;
  return reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
}

}  // namespace capture_types

using namespace capture_types;

namespace {

// Variable rate: how long a sample waits for a new frame, and how often the
// frame counter is looked at meanwhile.
constexpr REFERENCE_TIME kVariableRateWait = 40 * 10000;
// The counter is looked at every millisecond while a variable-rate sample waits.
constexpr DWORD kVariableRateLookMs = 1;
// A paced wait sleeps at most 10 ms a step, so a moved baseTime_ is picked up within that time.
constexpr DWORD kMaxPacingStepMs = 10;

// Used where a connection's height may be negative (top-down) while the current type's height is
// positive.
LONG AbsHeight(LONG h) { return h < 0 ? -h : h; }

// Whether two types describe the same frames: subtype and picture geometry
// (other fields of the format block, such as the rectangles and the frame
// rate, do not change what is delivered).
bool SameFrames(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
  const VIDEOINFOHEADER* va = VideoInfoOf(a);
  const VIDEOINFOHEADER* vb = VideoInfoOf(b);
  // A type without a valid VIDEOINFOHEADER never counts as the same frames, so QueryAccept treats
  // it as a change of format.
  if (!va || !vb || a.majortype != b.majortype || a.subtype != b.subtype) return false;
  const BITMAPINFOHEADER& x = va->bmiHeader;
  const BITMAPINFOHEADER& y = vb->bmiHeader;
  return x.biWidth == y.biWidth && x.biHeight == y.biHeight && x.biBitCount == y.biBitCount &&
         x.biCompression == y.biCompression && x.biSizeImage == y.biSizeImage;
}

}  // namespace

// --- CKestraCapturePin -------------------------------------------------------

CKestraCapturePin::CKestraCapturePin(HRESULT* phr, CKestraSource* filter, const CaptureEnvironment& env)
    : CSourceStream(NAME("Tavro capture pin"), phr, filter, L"Capture"), filter_(filter) {
  // With nothrow new, a failed allocation is reported through phr instead of thrown; the owner
  // must check phr, because the other methods use context_ without testing it.
  context_.reset(new (std::nothrow) CKestraCaptureContext(env));
  if (!context_ && phr) *phr = E_OUTOFMEMORY;
}

CKestraCapturePin::~CKestraCapturePin() {
  // context_ is null after a failed construction, hence the test.
  if (context_) context_->Stop();
}

CCritSec* CKestraCapturePin::SettingsLock() { return filter_->SettingsLock(); }

STDMETHODIMP CKestraCapturePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IAMStreamConfig) return GetInterface(static_cast<IAMStreamConfig*>(this), ppv);
  if (riid == IID_IAMPushSource) return GetInterface(static_cast<IAMPushSource*>(this), ppv);
  // IAMLatency is reached through IAMPushSource, which derives from it, so the cast has one
  // unambiguous path.
  if (riid == IID_IAMLatency) return GetInterface(static_cast<IAMLatency*>(static_cast<IAMPushSource*>(this)), ppv);
  if (riid == IID_IAMDroppedFrames) return GetInterface(static_cast<IAMDroppedFrames*>(this), ppv);
  if (riid == IID_IAMStreamControl) return GetInterface(static_cast<IAMStreamControl*>(this), ppv);
  if (riid == IID_IAMVideoCompression) return GetInterface(static_cast<IAMVideoCompression*>(this), ppv);
  if (riid == IID_IKsPropertySet) return GetInterface(static_cast<IKsPropertySet*>(this), ppv);
  // Property pages and the product interface belong to the filter and are answered by the filter's
  // own QueryInterface.
  if (riid == IID_ISpecifyPropertyPages || riid == IID_IKestraSource) return filter_->QueryInterface(riid, ppv);
  return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
}

// --- Types ---------------------------------------------------------------------

void CKestraCapturePin::ResetCurrentType() {
  CAutoLock lock(SettingsLock());
  // Entry 0 of the colour format's preferred table, e.g. colour format 3 gives YUY2 at the stored
  // size; if building fails the old current type stays.
  const VideoEntry entry = EntryAt(PreferredKind(context_->settings().colorFormat), 0);
  CMediaType type;
  if (SUCCEEDED(BuildMediaType(entry, &type))) currentType_ = type;
}

HRESULT CKestraCapturePin::GetMediaType(int iPosition, CMediaType* pmt) {
  CheckPointer(pmt, E_POINTER);
  CAutoLock lock(SettingsLock());
  // In kMediaTypes order, colour format 0 lists RGB24 at 0..7, RGB32 at 8..15 and YUY2 at 16..23;
  // the other formats list their one table at 0..7.
  const TableSlot slot = SlotAt(context_->settings().colorFormat, iPosition, TypeOrder::kMediaTypes);
  switch (slot.status) {
    case SlotStatus::kInvalidArg: return E_INVALIDARG;
    case SlotStatus::kNoMore: return VFW_S_NO_MORE_ITEMS;
    case SlotStatus::kUnexpected: return E_UNEXPECTED;
    case SlotStatus::kOk: break;
  }
  return BuildMediaType(EntryAt(slot.kind, slot.entry), pmt);
}

// Position 0 is entry 0 of the first table in the list.
HRESULT CKestraCapturePin::GetMediaType(CMediaType* pmt) { return GetMediaType(0, pmt); }

HRESULT CKestraCapturePin::CheckMediaType(const CMediaType* pmt) {
  CheckPointer(pmt, E_POINTER);
  ProposedType proposed;
  proposed.video = pmt->majortype == MEDIATYPE_Video;
  proposed.subtype = KindOfSubtype(pmt->subtype);
  proposed.fixedSize = pmt->bFixedSizeSamples != FALSE;
  proposed.videoInfo = pmt->formattype == FORMAT_VideoInfo;
  proposed.format = pmt->pbFormat;
  // formatBytes is 0 when pbFormat is null, so ReadVideoInfoBitmap refuses such a type without
  // relying on cbFormat.
  proposed.formatBytes = pmt->pbFormat ? pmt->cbFormat : 0;
  CAutoLock lock(SettingsLock());
  return AcceptsProposedType(proposed, context_->settings().colorFormat) ? S_OK : VFW_E_INVALIDMEDIATYPE;
}

void CKestraCapturePin::AdoptOutputFormat(const CMediaType& type) {
  const VIDEOINFOHEADER* vih = VideoInfoOf(type);
  // Without a full VIDEOINFOHEADER the context keeps its previous output format.
  if (vih) context_->SetOutputFormat(vih->bmiHeader);
}

HRESULT CKestraCapturePin::CompleteConnect(IPin* pReceivePin) {
  {
    CAutoLock lock(SettingsLock());
    const VIDEOINFOHEADER* connection = VideoInfoOf(m_mt);
    const VIDEOINFOHEADER* current = VideoInfoOf(currentType_);
    // A connection without a format block skips the size check; with one, its width and absolute
    // height must match the current type, e.g. a 1280 x -720 connection matches a current 1280 x
    // 720 type.
    if (m_mt.pbFormat != nullptr) {
      // A connection completes only at the size of the current type.
      if (!connection || !current || connection->bmiHeader.biWidth != current->bmiHeader.biWidth ||
          AbsHeight(connection->bmiHeader.biHeight) != current->bmiHeader.biHeight) {
        return VFW_E_INVALIDMEDIATYPE;
      }
    }
    // The context gets the output format under the lock, before the base class finishes the
    // connection.
    AdoptOutputFormat(m_mt);
  }
  return CSourceStream::CompleteConnect(pReceivePin);
}

HRESULT CKestraCapturePin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProperties) {
  CheckPointer(pAlloc, E_POINTER);
  CheckPointer(pProperties, E_POINTER);
  CAutoLock lock(SettingsLock());
  const VIDEOINFOHEADER* vih = VideoInfoOf(m_mt);
  // A type without a VIDEOINFOHEADER, or with no image size, fails here rather than sizing buffers
  // at zero.
  if (!vih || vih->bmiHeader.biSizeImage == 0) return E_FAIL;
  return SetBufferSize(pAlloc, pProperties, 1, static_cast<LONG>(vih->bmiHeader.biSizeImage));
}

STDMETHODIMP CKestraCapturePin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
  CheckPointer(pmt, E_POINTER);
  const HRESULT hr = CSourceStream::QueryAccept(pmt);
  if (hr != S_OK) return hr;
  CAutoLock lock(SettingsLock());
  // The base class must accept first; an unconnected pin then accepts whatever the base class
  // does, since a type takes effect only at connection.
  if (!IsConnected()) return S_OK;
  CMediaType type;
  if (FAILED(type.Set(*pmt))) return E_OUTOFMEMORY;
  // Only subtype and geometry are compared, so a type that changes only the rectangles or the
  // frame rate is accepted without touching the context.
  if (SameFrames(type, m_mt)) return S_OK;
  // Another format on a running connection: only a video renderer asks for
  // that (a new stride or orientation of its surface), and then the pin
  // delivers in it. Filters that merely ask, such as pass-through filters
  // checking the types they could offer downstream, change nothing.
  if (!PeerIsVideoRenderer()) return S_FALSE;
  // The context switches format before m_mt is replaced, both under the lock, so FillBuffer's next
  // sample uses the new image size and layout together.
  AdoptOutputFormat(type);
  m_mt = type;
  return S_OK;
}

bool CKestraCapturePin::PeerIsVideoRenderer() {
  PIN_INFO info{};
  // False when unconnected, when the peer pin cannot describe itself, or when it has no owning
  // filter.
  if (!GetConnected() || FAILED(GetConnected()->QueryPinInfo(&info)) || !info.pFilter) return false;
  // The reference QueryPinInfo gave is handed back at once (not taken over
  // with ComPtr::Attach, which in this toolchain's WRL adds one of its own).
  const Microsoft::WRL::ComPtr<IBaseFilter> filter = info.pFilter;
  info.pFilter->Release();
  Microsoft::WRL::ComPtr<IVideoWindow> window;  // (mingw-w64 declares no __uuidof for it)
  // A peer filter that exposes IVideoWindow is taken as a video renderer; both ComPtrs release
  // their references on return.
  return SUCCEEDED(filter->QueryInterface(IID_IVideoWindow, reinterpret_cast<void**>(window.GetAddressOf()))) &&
         window;
}

STDMETHODIMP CKestraCapturePin::Notify(IBaseFilter*, Quality) { return E_NOTIMPL; }
STDMETHODIMP CKestraCapturePin::SetSink(IQualityControl*) { return E_NOTIMPL; }

// --- IAMStreamConfig -------------------------------------------------------------

STDMETHODIMP CKestraCapturePin::SetFormat(AM_MEDIA_TYPE* pmt) {
  CheckPointer(pmt, E_POINTER);
  CAutoLock lock(SettingsLock());
  CMediaType proposed;
  if (FAILED(proposed.Set(*pmt))) return E_OUTOFMEMORY;
  // Checked under the same lock as storing, so colorFormat cannot change between the check and the
  // assignment; the lock is a critical section, so CheckMediaType can take it again.
  if (CheckMediaType(&proposed) != S_OK) return VFW_E_INVALIDMEDIATYPE;
  // The current type keeps exactly a VIDEOINFOHEADER.
  if (!proposed.ReallocFormatBuffer(sizeof(VIDEOINFOHEADER))) return E_OUTOFMEMORY;
  currentType_ = proposed;
  // A connected pin is not reconnected: its connection keeps the format that
  // flows; the new one applies from the next connection.
  if (IsConnected()) return S_OK;
  // Unconnected, the new type also becomes the pin's media type, so CompleteConnect's size check
  // compares against it.
  return SetMediaType(&currentType_);
}

STDMETHODIMP CKestraCapturePin::GetFormat(AM_MEDIA_TYPE** ppmt) {
  CheckPointer(ppmt, E_POINTER);
  *ppmt = nullptr;
  CAutoLock lock(SettingsLock());
  *ppmt = CreateMediaType(IsConnected() ? &m_mt : &currentType_);
  return *ppmt ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CKestraCapturePin::GetNumberOfCapabilities(int* piCount, int* piSize) {
  CheckPointer(piCount, E_POINTER);
  CheckPointer(piSize, E_POINTER);
  *piCount = 1;
  *piSize = sizeof(VIDEO_STREAM_CONFIG_CAPS);
  return S_OK;
}

STDMETHODIMP CKestraCapturePin::GetStreamCaps(int iIndex, AM_MEDIA_TYPE** ppmt, BYTE* pSCC) {
  static_assert(sizeof(VIDEO_STREAM_CONFIG_CAPS) == 128, "capabilities are 128 bytes");
  // Past the list, S_FALSE comes back before the out pointers are checked, so a caller probing
  // positions with null pointers still learns the end.
  if (iIndex < 0) return E_INVALIDARG;
  CAutoLock lock(SettingsLock());
  const TableSlot slot = SlotAt(context_->settings().colorFormat, iIndex, TypeOrder::kStreamCaps);
  if (slot.status == SlotStatus::kNoMore) return S_FALSE;
  CheckPointer(pSCC, E_POINTER);
  CheckPointer(ppmt, E_POINTER);
  *ppmt = nullptr;
  // An unknown colour format fails after *ppmt is cleared, so the caller never keeps a stale
  // pointer.
  if (slot.status != SlotStatus::kOk) return E_UNEXPECTED;

  CMediaType type;
  HRESULT hr = BuildMediaType(EntryAt(slot.kind, slot.entry), &type);
  if (FAILED(hr)) return hr;
  *ppmt = CreateMediaType(&type);
  if (!*ppmt) return E_OUTOFMEMORY;

  using C = StreamCapsValues;
  // The same capability values go with every position, whatever that entry's own size; cropping
  // and output steps are 8 pixels across and 1 down.
  VIDEO_STREAM_CONFIG_CAPS caps{};
  caps.guid = FORMAT_VideoInfo;
  caps.VideoStandard = 0;
  caps.InputSize = {C::kInputWidth, C::kInputHeight};
  caps.MinCroppingSize = {C::kMinWidth, C::kMinHeight};
  caps.MaxCroppingSize = {C::kMaxWidth, C::kMaxHeight};
  caps.CropGranularityX = C::kGranularityX;
  caps.CropGranularityY = C::kGranularityY;
  caps.CropAlignX = C::kGranularityX;
  caps.CropAlignY = C::kGranularityY;
  caps.MinOutputSize = {C::kMinWidth, C::kMinHeight};
  caps.MaxOutputSize = {C::kMaxWidth, C::kMaxHeight};
  caps.OutputGranularityX = C::kGranularityX;
  caps.OutputGranularityY = C::kGranularityY;
  caps.MinFrameInterval = C::kMinFrameInterval;
  caps.MaxFrameInterval = C::kMaxFrameInterval;
  caps.MinBitsPerSecond = C::kMinBitsPerSecond;
  caps.MaxBitsPerSecond = C::kMaxBitsPerSecond;
  // Copied from a local, so pSCC needs no particular alignment, but it must hold all 128 bytes.
  memcpy(pSCC, &caps, sizeof(caps));
  return S_OK;
}

// --- IAMPushSource, IAMDroppedFrames ---------------------------------------------

STDMETHODIMP CKestraCapturePin::GetLatency(REFERENCE_TIME*) { return E_NOTIMPL; }

STDMETHODIMP CKestraCapturePin::GetPushSourceFlags(ULONG* pFlags) {
  if (pFlags) *pFlags = AM_PUSHSOURCECAPS_INTERNAL_RM;
  return E_NOTIMPL;
}

STDMETHODIMP CKestraCapturePin::SetPushSourceFlags(ULONG) { return E_NOTIMPL; }
STDMETHODIMP CKestraCapturePin::SetStreamOffset(REFERENCE_TIME) { return E_NOTIMPL; }
STDMETHODIMP CKestraCapturePin::GetStreamOffset(REFERENCE_TIME*) { return E_NOTIMPL; }
STDMETHODIMP CKestraCapturePin::GetMaxStreamOffset(REFERENCE_TIME*) { return E_NOTIMPL; }
STDMETHODIMP CKestraCapturePin::SetMaxStreamOffset(REFERENCE_TIME) { return E_NOTIMPL; }

STDMETHODIMP CKestraCapturePin::GetNumDropped(LONG* plDropped) {
  CheckPointer(plDropped, E_POINTER);
  *plDropped = 0;
  return S_OK;
}

STDMETHODIMP CKestraCapturePin::GetNumNotDropped(LONG* plNotDropped) {
  CheckPointer(plNotDropped, E_POINTER);
  CAutoLock lock(SettingsLock());
  *plNotDropped = FramesNotDropped(context_->settings().frameInterval);
  return S_OK;
}

STDMETHODIMP CKestraCapturePin::GetDroppedInfo(LONG, LONG*, LONG*) { return E_NOTIMPL; }

STDMETHODIMP CKestraCapturePin::GetAverageFrameSize(LONG* plAverageSize) {
  CheckPointer(plAverageSize, E_POINTER);
  CAutoLock lock(SettingsLock());
  const KestraSourceSettings& s = context_->settings();
  *plAverageSize = s.width * s.height * 3;
  return S_OK;
}

// --- IKsPropertySet --------------------------------------------------------------

STDMETHODIMP CKestraCapturePin::Set(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD) { return E_NOTIMPL; }

STDMETHODIMP CKestraCapturePin::Get(REFGUID guidPropSet, DWORD dwPropID, LPVOID, DWORD, LPVOID pPropData,
                                    DWORD cbPropData, DWORD* pcbReturned) {
  if (guidPropSet != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
  if (dwPropID != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
  // The size is reported before pPropData is checked, so a size query with null data succeeds when
  // pcbReturned is given.
  if (pcbReturned) *pcbReturned = sizeof(GUID);
  if (pPropData == nullptr) return pcbReturned ? S_OK : E_POINTER;
  if (cbPropData < sizeof(GUID)) return E_UNEXPECTED;
  *static_cast<GUID*>(pPropData) = PIN_CATEGORY_CAPTURE;
  return S_OK;
}

STDMETHODIMP CKestraCapturePin::QuerySupported(REFGUID guidPropSet, DWORD dwPropID, DWORD* pTypeSupport) {
  if (guidPropSet != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
  if (dwPropID != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
  if (pTypeSupport) *pTypeSupport = KSPROPERTY_SUPPORT_GET;
  return S_OK;
}

// --- Streaming -------------------------------------------------------------------

HRESULT CKestraCapturePin::OnThreadCreate() {
  CAutoLock lock(SettingsLock());
  // A new streaming thread restarts stream time: lastStop_ 0 and a base of now, so the first
  // sample starts near 0.
  lastStop_ = 0;
  baseTime_ = StreamClockNow();
  // Calls into the context are serialised by the settings lock, so Start runs under it.
  context_->Start();
  return S_OK;
}

HRESULT CKestraCapturePin::OnThreadDestroy() {
  CAutoLock lock(SettingsLock());
  context_->Stop();
  return S_OK;
}

HRESULT CKestraCapturePin::OnThreadStartPlay() { return S_OK; }

void CKestraCapturePin::OnFilterRun(REFERENCE_TIME startDelay) {
  CAutoLock lock(SettingsLock());
  // Example: clock 50,000,000, delay 0, lastStop_ 8,000,000 gives a base of 42,000,000, so stream
  // time at that moment is 8,000,000 and carries on from the last sample.
  baseTime_ = StreamClockNow() + startDelay - lastStop_;
}

bool CKestraCapturePin::WaitForCommand(DWORD ms) {
  // True when a thread command (such as stop or pause) arrived, which ends any wait early.
  return WaitForSingleObject(GetRequestHandle(), ms) == WAIT_OBJECT_0;
}

bool CKestraCapturePin::ReadFrameUnlocked(BYTE* buffer, size_t size) {
  DWORD pauseMs = 0;
  bool got;
  {
    CAutoLock lock(SettingsLock());
    // ReadFrame runs under the lock; the placeholder's pause it asks for is waited out below
    // without the lock, and a command cuts it short.
    got = context_->ReadFrame(buffer, size, &pauseMs);
  }
  if (pauseMs) WaitForCommand(pauseMs);
  return got;
}

HRESULT CKestraCapturePin::FillBuffer(IMediaSample* pSample) {
  CheckPointer(pSample, E_POINTER);
  BYTE* buffer = nullptr;
  if (FAILED(pSample->GetPointer(&buffer)) || !buffer) return E_POINTER;
  const long size = pSample->GetSize();
  // A size of zero or less becomes capacity 0.
  const size_t capacity = size > 0 ? static_cast<size_t>(size) : 0;
  bool paced;
  {
    CAutoLock lock(SettingsLock());
    // Screen capture is paced even when the stored settings ask for variable rate.
    paced = context_->settings().fixedRate || context_->IsScreenCapturing();
    const VIDEOINFOHEADER* vih = VideoInfoOf(m_mt);
    if (vih && vih->bmiHeader.biSizeImage > 0)
      pSample->SetActualDataLength(static_cast<long>(std::min<size_t>(vih->bmiHeader.biSizeImage, capacity)));
  }
  return paced ? FillPaced(pSample, buffer, capacity) : FillVariableRate(pSample, buffer, capacity);
}

HRESULT CKestraCapturePin::FillVariableRate(IMediaSample* sample, BYTE* buffer, size_t size) {
  // A new frame is taken as soon as the header's counter shows one (a look
  // without the mutex, every millisecond); after 40 ms without one the
  // sample goes out with what it holds.
  const REFERENCE_TIME giveUp = StreamClockNow() + kVariableRateWait;
  for (;;) {
    bool waiting;
    {
      CAutoLock lock(SettingsLock());
      waiting = context_->FrameWaiting();
    }
    if (waiting && ReadFrameUnlocked(buffer, size)) break;
    // A command for the thread ends the loop at once, so stop or pause is not held up by the 40 ms
    // wait.
    if (StreamClockNow() >= giveUp || WaitForCommand(kVariableRateLookMs)) break;
  }
  CAutoLock lock(SettingsLock());
  REFERENCE_TIME start = StreamClockNow() - baseTime_;
  // Variable-rate samples carry a start time only, taken from stream time when the loop ends.
  sample->SetTime(&start, nullptr);
  sample->SetSyncPoint(TRUE);
  // lastStop_ takes this start, so a later OnFilterRun continues stream time from this sample.
  lastStop_ = start;
  return S_OK;
}

HRESULT CKestraCapturePin::FillPaced(IMediaSample* sample, BYTE* buffer, size_t size) {
  PacedSample times;
  {
    CAutoLock lock(SettingsLock());
    // Now is stream time (clock minus base); baseTime_, lastStop_ and the interval are read under
    // the lock.
    times = NextPacedSample(lastStop_, context_->settings().frameInterval, StreamClockNow() - baseTime_);
  }
  // Wait for the stop time without the settings lock; the base time can move
  // meanwhile (the filter runs again), so it is read afresh each step. A
  // command for the thread (stop, pause) ends the wait at once. The frame is
  // read after the wait, so the sample shows the newest one when it goes out.
  while (times.wait) {
    REFERENCE_TIME due;
    {
      CAutoLock lock(SettingsLock());
      due = baseTime_ + times.stop;
    }
    const REFERENCE_TIME now = StreamClockNow();
    if (now >= due) break;
    // Rounds the remaining 100 ns units up to whole milliseconds so the wait never ends early;
    // e.g. 25,001 units gives 3 ms, and any step is capped at 10 ms.
    const REFERENCE_TIME ms = (due - now + 9999) / 10000;
    if (WaitForCommand(static_cast<DWORD>(std::min<REFERENCE_TIME>(ms, kMaxPacingStepMs)))) break;
  }
  // When ReadFrame reports no new frame the sample is not stamped and lastStop_ stays where it
  // was.
  if (!ReadFrameUnlocked(buffer, size)) return S_FALSE;
  CAutoLock lock(SettingsLock());
  REFERENCE_TIME start = times.start;
  REFERENCE_TIME stop = times.stop;
  sample->SetTime(&start, &stop);
  sample->SetSyncPoint(TRUE);
  // The next paced sample starts at this stop, so samples follow one another in stream time
  // without gaps.
  lastStop_ = stop;
  return S_OK;
}
