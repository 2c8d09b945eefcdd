/*
 * Builds video media types and a one-pin push source that plays a fixed list of byte payloads into
 * a filter graph. VideoType fills a VIDEOINFOHEADER or VIDEOINFOHEADER2 block in which only the
 * bitmap header's size fields are set. FrameSource keeps the type and the payloads. Its Pin offers
 * that single type, sizes buffers to the largest payload, and copies one payload per FillBuffer,
 * in order, until the list runs out. Create returns the filter with one reference.
 */
#include "tests/renderer/frame_source.h"

#include <algorithm>
#include <cstring>

namespace rtest {

// {0C6E2B38-6D1D-4C1F-9B5E-3A7D2F1E9C11}
static const CLSID kFrameSourceClsid = {0x0c6e2b38, 0x6d1d, 0x4c1f, {0x9b, 0x5e, 0x3a, 0x7d, 0x2f, 0x1e, 0x9c, 0x11}};

CMediaType VideoType(const GUID& subtype, int width, int height, bool videoInfo2) {
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Video);
  mt.SetSubtype(&subtype);
  BITMAPINFOHEADER* bih;
  if (videoInfo2) {
    mt.SetFormatType(&FORMAT_VideoInfo2);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER2*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER2)));
    bih = &vih->bmiHeader;
  } else {
    mt.SetFormatType(&FORMAT_VideoInfo);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    bih = &vih->bmiHeader;
  }
  bih->biSize = sizeof(BITMAPINFOHEADER);
  bih->biWidth = width;
  // A negative height is passed through unchanged; the top-down rows of the sample table rely on
  // this.
  bih->biHeight = height;
  bih->biPlanes = 1;
  // Variable size means each sample carries its own actual data length, which FillBuffer sets per
  // payload.
  mt.SetVariableSize();
  mt.SetTemporalCompression(FALSE);
  return mt;
}

class FrameSource::Pin : public CSourceStream {
public:
  Pin(HRESULT* phr, FrameSource* source) : CSourceStream(NAME("Test frame pin"), phr, source, L"Out"), source_(source) {}

  HRESULT GetMediaType(CMediaType* pmt) override { return pmt->Set(source_->type_); }

  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override {
    // Starting at 1 keeps the buffer size non-zero even when there are no payloads or all of them
    // are empty.
    size_t largest = 1;
    for (const auto& p : source_->payloads_) largest = std::max(largest, p.size());
    // The request is raised to at least one buffer, each at least the size of the largest payload,
    // so FillBuffer's memcpy always fits; payloads of 15, 14 and 20 bytes with a request of 0 give
    // 20.
    return SetBufferSize(alloc, request, std::max<long>(request->cBuffers, 1),
                         std::max<long>(request->cbBuffer, long(largest)));
  }

  HRESULT FillBuffer(IMediaSample* sample) override {
    // S_FALSE makes the base stream deliver end of stream; next_ only advances when a payload is
    // actually taken.
    if (next_ >= source_->payloads_.size()) return S_FALSE;
    const std::vector<uint8_t>& payload = source_->payloads_[next_++];
    BYTE* data = nullptr;
    HRESULT hr = sample->GetPointer(&data);
    if (FAILED(hr)) return hr;
    // An empty payload skips the copy and goes out as a zero-length sample.
    if (!payload.empty()) std::memcpy(data, payload.data(), payload.size());
    sample->SetActualDataLength(long(payload.size()));
    sample->SetTime(nullptr, nullptr);
    sample->SetSyncPoint(TRUE);
    return S_OK;
  }

  // Rewinding on each start of play makes a second Run replay the list from the beginning.
  HRESULT OnThreadStartPlay() override {
    next_ = 0;
    return S_OK;
  }

private:
  FrameSource* source_;
  size_t next_ = 0;
};

FrameSource::FrameSource(const CMediaType& type, std::vector<std::vector<uint8_t>> payloads, HRESULT* phr)
    : CSource(NAME("Test frame source"), nullptr, kFrameSourceClsid, phr), type_(type), payloads_(std::move(payloads)) {
  // The base stream's constructor adds the pin to the source, which owns it from then on.
  new Pin(phr, this);
}

IBaseFilter* FrameSource::Create(const CMediaType& type, std::vector<std::vector<uint8_t>> payloads) {
  HRESULT hr = S_OK;
  auto* source = new FrameSource(type, std::move(payloads), &hr);
  // The temporary reference keeps the object alive through QueryInterface; if the construction or
  // the query fails, the Release drops the count to zero, and null is returned.
  source->NonDelegatingAddRef();
  IBaseFilter* filter = nullptr;
  if (SUCCEEDED(hr)) source->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter));
  source->NonDelegatingRelease();
  return filter;
}

}  // namespace rtest
