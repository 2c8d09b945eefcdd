// AudioResampler: PCM from one format to another through the Media
// Foundation audio resampler (the resampler DSP as an IMFTransform), for the
// virtual microphone writer when the phone's format and the driver's differ.
//
// Open once per pair of formats; Convert each block (any length: it is cut
// into pieces the input buffer holds, and after each piece every output the
// transform has ready is collected, so nothing is left behind in the
// transform but what it keeps for its filter). ProcessInput and
// ProcessOutput are the single steps Convert is made of. Close (or the
// destructor) ends the stream.
//
// The buffers are allocated once at Open, two seconds of audio each side.
// One thread at a time; COM must be initialised on it.
#pragma once

#include <windows.h>
#include <mmreg.h>
#include <mfidl.h>
#include <mftransform.h>
#include <wrl/client.h>

#include <cstdint>
#include <memory>
#include <vector>

// {F447B69E-1884-4A7E-8055-346F74D6EDB3}: the resampler DSP.
inline constexpr CLSID kAudioResamplerDsp = {
    0xF447B69E, 0x1884, 0x4A7E, {0x80, 0x55, 0x34, 0x6F, 0x74, 0xD6, 0xED, 0xB3}};

// A Media Foundation audio type for a WAVEFORMATEX: the subtype from the
// format tag (PCM, IEEE float and the other tags the audio base GUID
// covers; for WAVE_FORMAT_EXTENSIBLE the PCM or float sub-format), the
// channels, rate and bits as given and the block alignment and byte rate
// computed from them. E_INVALIDARG for another tag or sub-format, or for no
// channels, no rate or fewer than 8 bits.
HRESULT CreateAudioMediaType(const WAVEFORMATEX* format, IMFMediaType** type);
// A sample holding one memory buffer of size bytes.
HRESULT CreateSampleWithBuffer(int size, IMFSample** sample, IMFMediaBuffer** buffer);

class AudioResampler {
public:
  AudioResampler();
  virtual ~AudioResampler();
  AudioResampler(const AudioResampler&) = delete;
  AudioResampler& operator=(const AudioResampler&) = delete;

  // Creates the transform for in -> out and starts its stream. Any failure is
  // returned and leaves nothing open.
  HRESULT Open(const WAVEFORMATEX* in, const WAVEFORMATEX* out);
  // Ends the stream (its held-back tail is dropped) and frees everything.
  void Close();
  bool IsOpen() const { return transform_ != nullptr; }

  // Hands one piece of input (at most InputBufferSize bytes; E_INVALIDARG
  // otherwise) to the transform. MF_E_NOTACCEPTING while the transform still
  // has output to give.
  HRESULT ProcessInput(const uint8_t* data, int len);
  // One output buffer's worth of what the transform has ready; *len 0 when
  // it has nothing (it wants more input, or failed). The bytes stay valid
  // until the next call.
  const uint8_t* ProcessOutput(int* len);
  // Converts a whole block, appending the output to *out (which grows by at
  // most maxOut bytes; E_OUTOFMEMORY beyond).
  HRESULT Convert(const uint8_t* data, int len, std::vector<uint8_t>* out, size_t maxOut);

  int InputBufferSize() const { return inputSize_; }
  int OutputBufferSize() const { return outputSize_; }

private:
  Microsoft::WRL::ComPtr<IMFTransform> transform_;
  int inputSize_ = 0;
  Microsoft::WRL::ComPtr<IMFMediaBuffer> inputBuffer_;
  Microsoft::WRL::ComPtr<IMFSample> inputSample_;
  int outputSize_ = 0;
  Microsoft::WRL::ComPtr<IMFMediaBuffer> outputBuffer_;
  Microsoft::WRL::ComPtr<IMFSample> outputSample_;
  std::unique_ptr<uint8_t[]> outputCopy_;
};
