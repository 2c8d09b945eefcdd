/*
 * Wraps the Media Foundation resampler DSP: WAVEFORMATEX descriptions become IMFMediaType objects,
 * Open sets both types and allocates one reusable input and output sample of two seconds each, and
 * Convert feeds input in buffer-sized pieces through ProcessInput while draining ProcessOutput
 * after each. All output is copied into outputCopy_, so callers never hold a locked Media
 * Foundation buffer.
 */
#include "client/media/audio_resampler.h"

#include <mfapi.h>
#include <mferror.h>

#include <cstring>

using Microsoft::WRL::ComPtr;

namespace {

// Tags that are the first field of a Media Foundation audio subtype GUID.
bool HasAudioBaseSubtype(WORD tag) {
  // Tags outside this list get no subtype here, and CreateAudioMediaType rejects them.
  switch (tag) {
    case 0x0001: case 0x0003: case 0x0008: case 0x0009: case 0x000A: case 0x0050: case 0x0055: case 0x0092:
    case 0x0161: case 0x0162: case 0x0163: case 0x0164: case 0x1600: case 0x1610:
      return true;
    default:
      return false;
  }
}

// {xxxxxxxx-0000-0010-8000-00AA00389B71}: the audio base GUID (the
// kernel-streaming sub-formats of WAVE_FORMAT_EXTENSIBLE share it).
GUID AudioSubtype(DWORD tag) {
  GUID g = {tag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
  return g;
}

// Bytes a frame of the format takes (channels x bytes a sample), 0 when the
// format makes no sense.
DWORD FrameBytes(const WAVEFORMATEX& f) {
  // Whole bytes only: 2 channels of 16 bits give 4, 6 channels of 24 bits give 18; 12-bit or
  // 0-channel formats give 0.
  if (f.nChannels == 0 || f.wBitsPerSample < 8 || f.wBitsPerSample % 8 != 0 || f.wBitsPerSample > 64) return 0;
  return DWORD(f.nChannels) * (f.wBitsPerSample / 8);
}

// Two seconds of a format, or 0 when that does not fit an int.
int TwoSeconds(const WAVEFORMATEX& f) {
  // 48000 Hz stereo 16-bit: 4 x 48000 x 2 = 384000 bytes.
  const uint64_t bytes = uint64_t(FrameBytes(f)) * f.nSamplesPerSec * 2;
  // The limit keeps the size within the int the buffer sizes are kept in.
  return bytes == 0 || bytes > 0x7FFFFFFF ? 0 : static_cast<int>(bytes);
}

}  // namespace

HRESULT CreateAudioMediaType(const WAVEFORMATEX* format, IMFMediaType** type) {
  if (!format || !type) return E_POINTER;
  *type = nullptr;
  GUID subtype;
  if (format->wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
    // cbSize must cover the extensible fields before SubFormat is read from beyond the base
    // structure.
    if (format->cbSize < sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX)) return E_INVALIDARG;
    const GUID& sub = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(format)->SubFormat;
    if (sub == AudioSubtype(WAVE_FORMAT_PCM)) {
      subtype = AudioSubtype(WAVE_FORMAT_PCM);
    } else if (sub == AudioSubtype(WAVE_FORMAT_IEEE_FLOAT)) {
      subtype = AudioSubtype(WAVE_FORMAT_IEEE_FLOAT);
    } else {
      return E_INVALIDARG;
    }
  } else if (HasAudioBaseSubtype(format->wFormatTag)) {
    subtype = AudioSubtype(format->wFormatTag);
  } else {
    return E_INVALIDARG;
  }
  // Alignment and byte rate are recomputed rather than read from nBlockAlign and nAvgBytesPerSec;
  // the checks keep them within the WORD and DWORD widths those fields use.
  const DWORD blockAlign = FrameBytes(*format);
  const uint64_t bytesPerSecond = uint64_t(blockAlign) * format->nSamplesPerSec;
  if (blockAlign == 0 || blockAlign > 0xFFFF || format->nSamplesPerSec == 0 || bytesPerSecond > 0xFFFFFFFF) {
    return E_INVALIDARG;
  }
  ComPtr<IMFMediaType> t;
  HRESULT hr = MFCreateMediaType(&t);
  if (SUCCEEDED(hr)) hr = t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
  if (SUCCEEDED(hr)) hr = t->SetGUID(MF_MT_SUBTYPE, subtype);
  if (SUCCEEDED(hr)) hr = t->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, format->nChannels);
  if (SUCCEEDED(hr)) hr = t->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, format->nSamplesPerSec);
  if (SUCCEEDED(hr)) hr = t->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, blockAlign);
  if (SUCCEEDED(hr)) hr = t->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, static_cast<UINT32>(bytesPerSecond));
  if (SUCCEEDED(hr)) hr = t->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, format->wBitsPerSample);
  if (SUCCEEDED(hr)) hr = t->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
  if (FAILED(hr)) return hr;
  *type = t.Detach();
  return S_OK;
}

HRESULT CreateSampleWithBuffer(int size, IMFSample** sample, IMFMediaBuffer** buffer) {
  if (!sample || !buffer) return E_POINTER;
  *sample = nullptr;
  *buffer = nullptr;
  if (size <= 0) return E_INVALIDARG;
  ComPtr<IMFSample> s;
  ComPtr<IMFMediaBuffer> b;
  HRESULT hr = MFCreateSample(&s);
  if (SUCCEEDED(hr)) hr = MFCreateMemoryBuffer(static_cast<DWORD>(size), &b);
  if (SUCCEEDED(hr)) hr = s->AddBuffer(b.Get());
  if (FAILED(hr)) return hr;
  *sample = s.Detach();
  *buffer = b.Detach();
  return S_OK;
}

AudioResampler::AudioResampler() = default;

AudioResampler::~AudioResampler() { Close(); }

HRESULT AudioResampler::Open(const WAVEFORMATEX* in, const WAVEFORMATEX* out) {
  // Reopening first closes the current transform, so a failed Open leaves the resampler closed.
  Close();
  if (!in || !out) return E_POINTER;
  const int inSize = TwoSeconds(*in);
  const int outSize = TwoSeconds(*out);
  if (inSize == 0 || outSize == 0) return E_INVALIDARG;
  ComPtr<IMFTransform> transform;
  HRESULT hr = CoCreateInstance(kAudioResamplerDsp, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&transform));
  if (FAILED(hr)) return hr;
  ComPtr<IMFMediaType> inType, outType;
  hr = CreateAudioMediaType(in, &inType);
  if (SUCCEEDED(hr)) hr = transform->SetInputType(0, inType.Get(), 0);
  if (SUCCEEDED(hr)) hr = CreateAudioMediaType(out, &outType);
  if (SUCCEEDED(hr)) hr = transform->SetOutputType(0, outType.Get(), 0);
  if (FAILED(hr)) return hr;
  // The copy holds a full output buffer, since ProcessOutput copies up to outputSize_ bytes into
  // it.
  std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[outSize]);
  if (!copy) return E_OUTOFMEMORY;
  hr = CreateSampleWithBuffer(inSize, &inputSample_, &inputBuffer_);
  if (SUCCEEDED(hr)) hr = CreateSampleWithBuffer(outSize, &outputSample_, &outputBuffer_);
  // Close resets whichever sample was already made; no member points at the new transform yet.
  if (FAILED(hr)) {
    Close();
    return hr;
  }
  transform_ = transform;
  inputSize_ = inSize;
  outputSize_ = outSize;
  outputCopy_ = std::move(copy);
  // Flush, begin streaming, start of stream, in that order; only the last result decides success.
  transform_->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0);
  transform_->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0);
  hr = transform_->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0);
  if (FAILED(hr)) Close();
  return hr;
}

void AudioResampler::Close() {
  if (transform_) {
    // End of stream then drain, without reading the drained output, so the transform's held-back
    // tail is lost.
    transform_->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, 0);
    transform_->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0);
  }
  inputBuffer_.Reset();
  inputSample_.Reset();
  outputBuffer_.Reset();
  outputSample_.Reset();
  transform_.Reset();
  inputSize_ = 0;
  outputSize_ = 0;
  outputCopy_.reset();
}

HRESULT AudioResampler::ProcessInput(const uint8_t* data, int len) {
  if (!transform_) return E_FAIL;
  // A piece may not exceed the two-second input buffer; Convert does the cutting.
  if (len < 0 || len > inputSize_ || (len > 0 && !data)) return E_INVALIDARG;
  BYTE* p = nullptr;
  HRESULT hr = inputBuffer_->Lock(&p, nullptr, nullptr);
  if (FAILED(hr)) return hr;
  if (len > 0) memcpy(p, data, static_cast<size_t>(len));
  inputBuffer_->Unlock();
  // The current length tells the transform how many of the buffer's bytes are valid; 0 is allowed.
  hr = inputBuffer_->SetCurrentLength(static_cast<DWORD>(len));
  if (FAILED(hr)) return hr;
  return transform_->ProcessInput(0, inputSample_.Get(), 0);
}

const uint8_t* AudioResampler::ProcessOutput(int* len) {
  *len = 0;
  if (!transform_) return outputCopy_.get();
  // Reset to empty so the transform writes from the start of the reused buffer.
  outputBuffer_->SetCurrentLength(0);
  MFT_OUTPUT_DATA_BUFFER output{};
  output.dwStreamID = 0;
  output.pSample = outputSample_.Get();
  DWORD status = 0;
  const HRESULT hr = transform_->ProcessOutput(0, 1, &output, &status);
  // The transform may hand back an event collection, which the caller must release.
  if (output.pEvents) output.pEvents->Release();
  // Failure includes the transform needing more input; *len stays 0, which ends Convert's
  // collection loop.
  if (FAILED(hr)) return outputCopy_.get();
  BYTE* p = nullptr;
  DWORD current = 0;
  if (SUCCEEDED(outputBuffer_->Lock(&p, nullptr, &current))) {
    const DWORD n = current < DWORD(outputSize_) ? current : DWORD(outputSize_);
    memcpy(outputCopy_.get(), p, n);
    *len = static_cast<int>(n);
    outputBuffer_->Unlock();
  }
  return outputCopy_.get();
}

HRESULT AudioResampler::Convert(const uint8_t* data, int len, std::vector<uint8_t>* out, size_t maxOut) {
  if (!transform_) return E_FAIL;
  if (len < 0 || (len > 0 && !data) || !out) return E_INVALIDARG;
  const size_t start = out->size();
  int done = 0;
  while (done < len) {
    // With 500000 bytes and a 384000-byte input buffer: pieces of 384000, then 116000.
    const int piece = len - done < inputSize_ ? len - done : inputSize_;
    const HRESULT hr = ProcessInput(data + done, piece);
    // MF_E_NOTACCEPTING is not an error here: the output is drained below and the same piece is
    // offered again.
    if (FAILED(hr) && hr != MF_E_NOTACCEPTING) return hr;
    // Everything the transform has ready now, not just one buffer of it.
    size_t collected = 0;
    for (;;) {
      int n = 0;
      const uint8_t* bytes = ProcessOutput(&n);
      if (n <= 0) break;
      // Only what this call appended counts against maxOut; bytes already in *out do not.
      if (out->size() - start + size_t(n) > maxOut) return E_OUTOFMEMORY;
      out->insert(out->end(), bytes, bytes + n);
      collected += size_t(n);
    }
    if (SUCCEEDED(hr)) {
      done += piece;
    } else if (collected == 0) {
      return hr;  // it neither takes input nor gives output
    }
  }
  return S_OK;
}
