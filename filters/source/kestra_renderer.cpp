/*
 * Implements a DirectShow renderer that forwards each video frame to a SharedFrameWriter, whether
 * it arrives as a connected sample or through the IKestraRenderer calls. CheckMediaType, which
 * SetMediaType reuses, accepts only video of four subtypes whose format block holds a bitmap
 * header. CompleteConnect copies that header and the subtype's format under the renderer lock, and
 * DoRenderSample writes every later sample with that size. The Put calls take the same lock, turn
 * a zero size into the no-signal state, work out how many bytes the caller's data spans and map
 * the writer's result to an HRESULT.
 */
#include "filters/source/kestra_renderer.h"

#include <new>

namespace {

// Bits per pixel of the subtypes the renderer takes; 0 for others.
uint32_t SubtypeFormat(const GUID& subtype) {
  if (subtype == MEDIASUBTYPE_RGB24) return kFormatRGB24;
  if (subtype == MEDIASUBTYPE_RGB32) return kFormatRGB32;
  if (subtype == MEDIASUBTYPE_YUY2) return kFormatYUY2;
  if (subtype == MEDIASUBTYPE_NV12) return kFormatNV12;
  // Zero marks a subtype that CheckMediaType rejects.
  return 0;
}

// The bitmap header of a video type, when its format block holds one.
const BITMAPINFOHEADER* BitmapHeader(const AM_MEDIA_TYPE& mt) {
  if (!mt.pbFormat) return nullptr;
  // The size check keeps the cast header inside the block before it is dereferenced.
  if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    return &reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
  }
  if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
    return &reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader;
  }
  return nullptr;
}

HRESULT ResultOf(SharedFrameWriter::Result r) {
  switch (r) {
    case SharedFrameWriter::kWritten:
    case SharedFrameWriter::kDropped: return S_OK;  // a busy memory drops the frame silently
    case SharedFrameWriter::kUnmapped: return E_UNEXPECTED;
    // kInvalid, and any value not listed above, becomes E_INVALIDARG.
    default: return E_INVALIDARG;
  }
}

}  // namespace

CUnknown* WINAPI CKestraRenderer::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  // With nothrow new, a failed allocation yields null, which is reported as E_OUTOFMEMORY to the
  // class factory.
  auto* renderer = new (std::nothrow) CKestraRenderer(pUnk, phr);
  if (!renderer && phr) *phr = E_OUTOFMEMORY;
  return renderer;
}

CKestraRenderer::CKestraRenderer(LPUNKNOWN pUnk, HRESULT* phr, const SharedObjectNames& names,
                                 const wchar_t* settingsKey)
    : CBaseRenderer(CLSID_KestraRenderer, nullptr, pUnk, phr),
      settings_(LoadSourceSettings(settingsKey)),
      writer_(names),
      clientMutex_(names.clientMutex) {}

CKestraRenderer::~CKestraRenderer() = default;

STDMETHODIMP CKestraRenderer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IKestraRenderer) return GetInterface(static_cast<IKestraRenderer*>(this), ppv);
  return CBaseRenderer::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CKestraRenderer::CheckMediaType(const CMediaType* pmt) {
  CheckPointer(pmt, E_POINTER);
  if (pmt->majortype != MEDIATYPE_Video || SubtypeFormat(pmt->subtype) == 0) return E_INVALIDARG;
  // The format block is read later: it must hold the header it claims to.
  if (!BitmapHeader(*pmt)) return E_INVALIDARG;
  return S_OK;
}

HRESULT CKestraRenderer::SetMediaType(const CMediaType* pmt) {
  CheckPointer(pmt, E_POINTER);
  // Nothing is stored here; the header is copied only in CompleteConnect.
  return CheckMediaType(pmt);
}

HRESULT CKestraRenderer::CompleteConnect(IPin* pReceivePin) {
  // Only while the client runs.
  if (!NamedMutexExists(clientMutex_)) return E_FAIL;
  {
    CAutoLock lock(&m_RendererLock);
    const CMediaType& mt = m_pInputPin->CurrentMediaType();
    const BITMAPINFOHEADER* bih = BitmapHeader(mt);
    if (!bih) return E_FAIL;
    // Copied so that every later sample is written with this width and height without reading the
    // media type again.
    header_ = *bih;
    format_ = SubtypeFormat(mt.subtype);
  }
  return CBaseRenderer::CompleteConnect(pReceivePin);
}

HRESULT CKestraRenderer::DoRenderSample(IMediaSample* pMediaSample) {
  CheckPointer(pMediaSample, E_POINTER);
  BYTE* data = nullptr;
  // A sample without data is skipped but still reported as success.
  if (FAILED(pMediaSample->GetPointer(&data)) || !data) return S_OK;
  const long length = pMediaSample->GetActualDataLength();
  if (length <= 0) return S_OK;
  // Samples hold packed rows of the connected type. A type whose frame the
  // cameras would not take (too large) shows as no signal rather than as the
  // last picture frozen.
  const SharedFrameWriter::Result r = writer_.WriteFrame(format_, header_.biWidth, header_.biHeight, data,
                                                         static_cast<size_t>(length), 0);
  // Only kInvalid leads here; a dropped frame leaves the memory as it was.
  if (r == SharedFrameWriter::kInvalid) writer_.WriteNoSignal();
  return S_OK;
}

HRESULT CKestraRenderer::PutArray(uint32_t format, const VARIANT& data, int width, int height) {
  CAutoLock lock(&m_RendererLock);
  if (!writer_.mapped()) return E_UNEXPECTED;
  // Checked before the array, so a no-signal call needs no data.
  if (width == 0 || height == 0) return ResultOf(writer_.WriteNoSignal());
  if (data.vt != (VT_ARRAY | VT_UI1) || !data.parray || width < 1) return E_INVALIDARG;
  SAFEARRAY* array = data.parray;
  // The byte count is the element size times each dimension's extent, e.g. a one-dimensional array
  // of 1-byte elements with bounds 0..921599 spans 921600 bytes.
  uint64_t length = SafeArrayGetElemsize(array);
  const UINT dims = SafeArrayGetDim(array);
  for (UINT d = 1; d <= dims; ++d) {
    LONG lo = 0, hi = -1;
    if (FAILED(SafeArrayGetLBound(array, d, &lo)) || FAILED(SafeArrayGetUBound(array, d, &hi))) return E_INVALIDARG;
    // An empty dimension (upper bound below lower) makes the total 0, so no pixel bytes are read
    // from the array.
    length *= hi >= lo ? static_cast<uint64_t>(static_cast<int64_t>(hi) - lo + 1) : 0;
  }
  void* bytes = nullptr;
  if (FAILED(SafeArrayAccessData(array, &bytes))) return E_INVALIDARG;
  // The 64-bit count is clamped so that it fits size_t on a 32-bit build.
  const size_t size = length > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(length);
  const HRESULT hr = ResultOf(writer_.WriteFrame(format, width, height, static_cast<const uint8_t*>(bytes), size, 0));
  // Released only after WriteFrame has finished copying, because the data pointer is valid only
  // while the array is locked.
  SafeArrayUnaccessData(array);
  return hr;
}

STDMETHODIMP CKestraRenderer::PutFrameRGB24(VARIANT data, int width, int height) {
  return PutArray(kFormatRGB24, data, width, height);
}
STDMETHODIMP CKestraRenderer::PutFrameRGB32(VARIANT data, int width, int height) {
  return PutArray(kFormatRGB32, data, width, height);
}
STDMETHODIMP CKestraRenderer::PutFrameYUY2(VARIANT data, int width, int height) {
  return PutArray(kFormatYUY2, data, width, height);
}
STDMETHODIMP CKestraRenderer::PutFrameNV12(VARIANT data, int width, int height) {
  return PutArray(kFormatNV12, data, width, height);
}

STDMETHODIMP CKestraRenderer::PutFrame(const BYTE* pixels, int width, int height, int stride) {
  CAutoLock lock(&m_RendererLock);
  if (!writer_.mapped()) return E_UNEXPECTED;
  if (width == 0 || height == 0) return ResultOf(writer_.WriteNoSignal());
  CheckPointer(pixels, E_POINTER);
  // Rows must hold their pixels: stride at least width x 3 (0 is no stride).
  if (width < 0 || stride <= 0 || static_cast<uint64_t>(stride) < static_cast<uint64_t>(width) * 3) {
    return E_INVALIDARG;
  }
  // The caller's buffer: |height| rows, `stride` bytes apart.
  const uint64_t rows = height < 0 ? -static_cast<int64_t>(height) : height;
  const uint64_t size = rows * static_cast<uint64_t>(stride);
  // The caller's stride is passed on, so WriteFrame repacks the rows whenever that stride differs
  // from the memory's padded row.
  return ResultOf(writer_.WriteFrame(kFormatRGB24, width, height, pixels,
                                     size > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(size),
                                     static_cast<size_t>(stride)));
}
