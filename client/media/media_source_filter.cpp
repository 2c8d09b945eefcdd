#include "client/media/media_source_filter.h"

#include <wrl/client.h>

#include <cstring>

#include "client/media/aac_config.h"
#include "client/media/annexb.h"
#include "client/media/ff_audio_decoder.h"
#include "shared/pixel_format.h"

// --- COutputPin --------------------------------------------------------------

COutputPin::COutputPin(LPCTSTR objectName, HRESULT* phr, MediaSourceFilter* owner, LPCWSTR pinName, int queueLimit,
                       bool keyframeAware, size_t queueMaxBytes)
    : CSourceStream(objectName, phr, owner, pinName), owner_(owner), queue_(queueLimit, keyframeAware, queueMaxBytes) {}

COutputPin::~COutputPin() { queue_.Clear(); }

void COutputPin::Push(const uint8_t* data, int len, int timestampMs, int /*reserved*/, int /*startCodeLen*/,
                      int /*flags*/) {
  if (!IsConnected() || len < 0) return;
  if (len == 0) queue_.Clear();
  queue_.Push(MakeMediaPacket(data, len, timestampMs, 0, false));
}

void COutputPin::SetDecoderExtraData(const void* bytes, int len) {
  if (!decoder_) return;
  if (len > 0 && bytes) {
    extraData_.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + len);
  } else {
    extraData_.clear();
  }
  decoder_->SetExtraData(bytes, len);
}

void COutputPin::SetDecoder(std::unique_ptr<FFDecoder> decoder) {
  if (decoder_) decoder_->Close();
  decoder_ = std::move(decoder);
  extraData_.clear();
}

void COutputPin::SetMediaTypeLocked(const CMediaType& type) {
  CAutoLock lock(owner_->pStateLock());
  type_ = type;
}

HRESULT COutputPin::GetMediaType(int position, CMediaType* type) {
  CheckPointer(type, E_POINTER);
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  CAutoLock lock(owner_->pStateLock());
  if (!type_.IsValid()) return VFW_S_NO_MORE_ITEMS;  // not configured: nothing to offer
  return type->Set(type_);
}

HRESULT COutputPin::CheckMediaType(const CMediaType* type) {
  CheckPointer(type, E_POINTER);
  CAutoLock lock(owner_->pStateLock());
  return type_.IsValid() && *type == type_ ? S_OK : E_INVALIDARG;
}

void COutputPin::OnThreadCommand(DWORD /*command*/) {
  // Wakes a thread waiting in Pop; the empty packet also empties the queue.
  commandSent_ = true;
  queue_.Push(MakeMediaPacket(nullptr, 0, 0, 0, false));
}

HRESULT COutputPin::DoBufferProcessingLoop() {
  OnThreadStartPlay();
  commandSent_ = true;  // one may have come before the loop began
  for (;;) {
    // The request event is looked at only after a command was sent: each
    // look is a call into the system (a round trip to the Wine server),
    // and every command also queues the empty packet that brings the thread
    // back here.
    Command command;
    if (commandSent_.exchange(false) && CheckRequest(&command)) {
      if (command == CMD_RUN || command == CMD_PAUSE) {
        Reply(S_OK);
      } else if (command == CMD_STOP) {
        return S_FALSE;  // ThreadProc replies
      } else {
        Reply(static_cast<DWORD>(E_UNEXPECTED));
      }
      continue;
    }
    std::unique_ptr<MediaPacket> packet = queue_.Pop();
    if (packet->IsEmpty()) continue;  // a wake-up
    Microsoft::WRL::ComPtr<IMediaSample> sample;
    HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr) || !sample) {
      // No buffer (the allocator is being decommitted, say): decode all the
      // same, so the pictures that refer to this one still decode.
      ProcessPacket(nullptr, *packet);
      continue;
    }
    const int result = ProcessPacket(sample.Get(), *packet);
    if (result == kDeliver && Deliver(sample.Get()) == S_OK) {  // whatever the peer answers, go on
      deliveredBytes_ += static_cast<uint64_t>(sample->GetActualDataLength());
      ++deliveredSamples_;
    }
    sample.Reset();
    if (result != kDeliver && result != kSkip) {
      DeliverEndOfStream();
      owner_->NotifyEvent(EC_ERRORABORT, result, 0);
      return result;
    }
  }
}

// --- COutputPinVideo -------------------------------------------------------

COutputPinVideo::COutputPinVideo(HRESULT* phr, MediaSourceFilter* owner)
    : COutputPin(NAME("Video"), phr, owner, L"Video", kQueueLimit, true, kQueueMaxBytes) {}

void COutputPinVideo::InstallDecoder(std::unique_ptr<FFDecoder> decoder, int mode) {
  SetDecoder(std::move(decoder));
  decoderMode_ = Decoder() ? mode : kNoDecoder;
}

void COutputPinVideo::Push(const uint8_t* data, int len, int timestampMs, int /*reserved*/, int startCodeLen,
                           int flags) {
  if (!IsConnected() || len < 0) return;
  if (len == 0) queue_.Clear();
  queue_.Push(MakeMediaPacket(data, len, timestampMs, startCodeLen, flags != 0));
}

int COutputPinVideo::ProcessPacket(IMediaSample* sample, MediaPacket& packet) {
  if (packet.startCodeLength == 0) RewriteLengthPrefixes(packet.data.get(), static_cast<size_t>(packet.size));
  const int n = decoder_ ? decoder_->Decode(packet.data.get(), packet.size) : 0;
  if (n <= 0 || !sample) return kSkip;
  if (n > sample->GetSize()) return kSkip;
  BYTE* buffer = nullptr;
  if (FAILED(sample->GetPointer(&buffer)) || !buffer) return kSkip;
  // The picture is converted straight into the sample.
  if (decoder_->WritePicture(buffer, sample->GetSize()) != n) return kSkip;
  sample->SetActualDataLength(n);
  // No time stamps: the renderer shows each picture as it arrives.
  sample->SetTime(nullptr, nullptr);
  return kDeliver;
}

bool COutputPinVideo::SetFormat(int width, int height, int bitsPerPixel) {
  if (width <= 0 || height <= 0) return false;
  const uint64_t rgbSize = BitmapRowBytes(24, width) * uint64_t(height);
  if (rgbSize > 0x7FFFFFFF) return false;
  CMediaType type;
  type.SetType(&MEDIATYPE_Video);
  type.SetFormatType(&FORMAT_VideoInfo);
  type.SetTemporalCompression(FALSE);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  if (!vih) return false;
  vih->AvgTimePerFrame = 1000000;
  BITMAPINFOHEADER& bmi = vih->bmiHeader;
  bmi.biSize = sizeof(BITMAPINFOHEADER);
  bmi.biWidth = width;
  bmi.biPlanes = 1;
  bmi.biBitCount = static_cast<WORD>(bitsPerPixel);
  if (bitsPerPixel == 24) {
    bmi.biHeight = -height;  // top-down rows
    bmi.biCompression = BI_RGB;
    bmi.biSizeImage = GetBitmapSize(&bmi);
  } else {
    bmi.biHeight = height;
    bmi.biCompression = MAKEFOURCC('N', 'V', '1', '2');
    bmi.biSizeImage = static_cast<DWORD>(int64_t(width) * height * 3 / 2);
  }
  const GUID subtype = GetBitmapSubtype(&bmi);
  type.SetSubtype(&subtype);
  type.SetSampleSize(bmi.biSizeImage);
  SetMediaTypeLocked(type);
  width_ = width;
  height_ = height;
  // Bytes per picture row as the renderers take them: RGB24 rows padded to
  // four bytes, NV12 luma rows exactly the width.
  stride_ = static_cast<int>(FrameRowBytes(static_cast<uint32_t>(bitsPerPixel), width));
  return decoder_ && decoder_->OpenVideo(width, height, bitsPerPixel);
}

bool COutputPinVideo::SetRgbFormat(int width, int height) { return SetFormat(width, height, 24); }

bool COutputPinVideo::SetNv12Format(int width, int height) {
  if ((width & 1) || (height & 1)) return false;
  return SetFormat(width, height, 12);
}

HRESULT COutputPinVideo::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) {
  CheckPointer(allocator, E_POINTER);
  CheckPointer(properties, E_POINTER);
  CAutoLock lock(owner_->pStateLock());
  if (!type_.IsValid() || type_.FormatLength() < sizeof(VIDEOINFOHEADER)) return E_UNEXPECTED;
  return SetBufferSize(allocator, properties, 1, static_cast<long>(HEADER(type_.Format())->biSizeImage));
}

// --- COutputPinAudio -------------------------------------------------------

COutputPinAudio::COutputPinAudio(HRESULT* phr, MediaSourceFilter* owner)
    : COutputPin(NAME("Audio"), phr, owner, L"Audio", kQueueLimit, false, kQueueMaxBytes) {
  decoder_ = std::make_unique<FFAudioDecoder>();
}

COutputPinAudio::~COutputPinAudio() { auvra_ = nullptr; }

STDMETHODIMP COutputPinAudio::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IAMPushSource) return GetInterface(static_cast<IAMPushSource*>(this), ppv);
  return COutputPin::NonDelegatingQueryInterface(riid, ppv);
}

void COutputPinAudio::SetAudioFormat(const WAVEFORMATEX* format) {
  if (!format) return;
  CMediaType type;
  type.SetType(&MEDIATYPE_Audio);
  type.SetSubtype(&MEDIASUBTYPE_PCM);
  type.SetFormatType(&FORMAT_WaveFormatEx);
  type.SetTemporalCompression(FALSE);
  auto* wfx = reinterpret_cast<WAVEFORMATEX*>(type.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
  if (!wfx) return;
  wfx->wFormatTag = WAVE_FORMAT_PCM;
  wfx->nChannels = format->nChannels;
  wfx->nSamplesPerSec = format->nSamplesPerSec;
  wfx->nAvgBytesPerSec = format->nAvgBytesPerSec;
  wfx->nBlockAlign = format->nBlockAlign;
  wfx->wBitsPerSample = format->wBitsPerSample;
  wfx->cbSize = 0;
  type.SetSampleSize(format->nBlockAlign ? format->nBlockAlign : 1);
  SetMediaTypeLocked(type);
  format_ = *format;
  format_.cbSize = 0;
  if (decoder_) {
    decoder_->Close();
    decoder_->OpenAudio(&format_);  // a failure shows as nothing decoded
  }
  if (auvraIndex_ >= 0 && auvra_) auvra_->SetInputFormat(wfx);
}

void COutputPinAudio::SetAuvra(PcmWriter* writer, int index) {
  auvra_ = writer;
  auvraIndex_ = writer ? index : -1;
}

bool COutputPinAudio::TakeConfiguration(const MediaPacket& packet) {
  AacConfig config;
  if (!ParseAudioSpecificConfig(packet.data.get(), static_cast<size_t>(packet.size), &config)) return false;
  const int rate = static_cast<int>(format_.nSamplesPerSec);
  const bool fits = config.sampleRate == rate || config.extSampleRate == rate || config.sampleRate * 2 == rate;
  if (!fits || !decoder_) return false;
  decoder_->Close();
  decoder_->SetExtraData(packet.data.get(), packet.size);
  if (decoder_->OpenAudio(&format_)) return true;
  // FFmpeg refused it: back to what the decoder had.
  decoder_->Close();
  decoder_->SetExtraData(extraData_.data(), static_cast<int>(extraData_.size()));
  decoder_->OpenAudio(&format_);
  return false;
}

int COutputPinAudio::ProcessPacket(IMediaSample* sample, MediaPacket& packet) {
  if (!configurationSeen_) {
    configurationSeen_ = true;
    if (TakeConfiguration(packet)) return kSkip;
  }
  const int n = decoder_ ? decoder_->Decode(packet.data.get(), packet.size) : 0;
  if (n <= 0) return kSkip;
  const int64_t t = int64_t(packet.timestampMs) * 10000;
  if (packetCount_ == 0) {
    firstTime_ = t;
    nextStart_ = 0;
  }
  REFERENCE_TIME start = t - firstTime_;
  const int64_t duration = format_.nAvgBytesPerSec ? int64_t(n) * 10000000 / format_.nAvgBytesPerSec : 0;
  // The audio renderer plays by these times: a gap (blocks the full queue
  // dropped, say after the burst that follows a slow graph start) or a jump
  // back would hold it waiting for a time that never comes. A block more
  // than half its own length away from where the last one ended goes on
  // there instead; the phone's millisecond times stay well within that.
  const int64_t tolerance = duration / 2 > kMinTimeTolerance ? duration / 2 : kMinTimeTolerance;
  if (packetCount_ > 0 && (start > nextStart_ + tolerance || start < nextStart_ - tolerance)) {
    firstTime_ += start - nextStart_;
    start = nextStart_;
  }
  ++packetCount_;
  nextStart_ = start + duration;
  if (!sample) return kSkip;
  REFERENCE_TIME stop = start + 1;
  if (auvraIndex_ >= 0 && auvra_) {
    auvra_->Write(decoder_->GetOutputBuffer(), n);
    // The sample still goes on (to a null renderer) with the block's times
    // and length, not its bytes.
    sample->SetActualDataLength(n <= sample->GetSize() ? n : sample->GetSize());
    sample->SetTime(&start, &stop);
    return kDeliver;
  }
  if (n > sample->GetSize()) return kSkip;
  BYTE* buffer = nullptr;
  if (FAILED(sample->GetPointer(&buffer)) || !buffer) return kSkip;
  memcpy(buffer, decoder_->GetOutputBuffer(), n);
  sample->SetActualDataLength(n);
  sample->SetTime(&start, &stop);
  sample->SetSyncPoint(TRUE);
  return kDeliver;
}

HRESULT COutputPinAudio::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) {
  CheckPointer(allocator, E_POINTER);
  CheckPointer(properties, E_POINTER);
  // The largest block the decoder gives for this format (HE-AAC: 2048
  // samples per channel), at least 4096 bytes.
  long size = FFAudioDecoder::MaxOutputBytes(format_);
  if (size < 4096) size = 4096;
  return SetBufferSize(allocator, properties, 1, size);
}

STDMETHODIMP COutputPinAudio::GetLatency(REFERENCE_TIME*) { return E_NOTIMPL; }

STDMETHODIMP COutputPinAudio::GetPushSourceFlags(ULONG* flags) {
  CheckPointer(flags, E_POINTER);
  *flags = AM_PUSHSOURCECAPS_INTERNAL_RM;
  return S_OK;
}

STDMETHODIMP COutputPinAudio::SetPushSourceFlags(ULONG) { return E_NOTIMPL; }
STDMETHODIMP COutputPinAudio::SetStreamOffset(REFERENCE_TIME) { return E_NOTIMPL; }
STDMETHODIMP COutputPinAudio::GetStreamOffset(REFERENCE_TIME*) { return E_NOTIMPL; }
STDMETHODIMP COutputPinAudio::GetMaxStreamOffset(REFERENCE_TIME*) { return E_NOTIMPL; }
STDMETHODIMP COutputPinAudio::SetMaxStreamOffset(REFERENCE_TIME) { return E_NOTIMPL; }

// --- MediaSourceFilter -------------------------------------------------------

MediaSourceFilter::MediaSourceFilter()
    : CSource(NAME("Live Source Filter"), nullptr, CLSID_LiveSourceFilter), audioPin_(&hr_, this), videoPin_(&hr_, this) {}

MediaSourceFilter::~MediaSourceFilter() = default;

CBasePin* MediaSourceFilter::GetPin(int n) {
  if (n == 0) return &videoPin_;
  if (n == 1) return &audioPin_;
  return nullptr;
}

STDMETHODIMP MediaSourceFilter::Pause() {
  videoPin_.ResetPacketCount();
  audioPin_.ResetPacketCount();
  videoPin_.Queue().Clear();
  audioPin_.Queue().Clear();
  return CSource::Pause();
}

STDMETHODIMP MediaSourceFilter::Stop() {
  HRESULT hr = CSource::Stop();
  videoPin_.Queue().Clear();
  audioPin_.Queue().Clear();
  return hr;
}
