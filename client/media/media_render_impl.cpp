/*
 * Implements MediaRender with two DirectShow filter graphs per connection, one for video and one
 * for audio. Settings arrive from the user-interface thread and are stored under stateLock_.
 * Startup, on the serving thread, tears down leftover graphs, initializes COM, resets the
 * recording's capture, builds each graph the format and mute setting allow, and runs them. Each
 * pushed packet goes to the recording first, then to the matching source-filter pin if one exists.
 * Stop tears down, ends the recording's connection and releases COM on the thread that initialized
 * it. tavroRenderer_, read by Snapshot from the other thread, is published and withdrawn under
 * stateLock_.
 */
#include "client/media/media_render_impl.h"

#include <mmdeviceapi.h>

#include "client/link/logger.h"
#include "client/media/ff_audio_decoder.h"
#include "client/media/graph_pins.h"
#include "client/media/video_decoder_setup.h"
#include "platform/dshow/qedit_decls.h"
#include "shared/kestra_source_ids.h"

using Microsoft::WRL::ComPtr;

// Labels under which the filters are added to their graphs.
const wchar_t kVideoRendererName[] = L"Video Renderer";
const wchar_t kSharedMemoryRendererName[] = L"Video Renderer (DS)";
const wchar_t kLiveVideoSourceName[] = L"Live Video Source";
const wchar_t kAudioRendererName[] = L"Audio Renderer";
const wchar_t kLiveAudioSourceName[] = L"Live Audio Source Filter";

namespace {

constexpr DWORD kRendererContext = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
constexpr int kMinSampleRate = 8000;
constexpr int kMaxSampleRate = 96000;

// 1..99 routes sound to a virtual microphone, and any other value, 0 included, routes it to a
// speaker endpoint.
bool IsMicrophoneSelection(int selection) { return selection >= 1 && selection <= 99; }

// The graph reports no events to a window: nobody reads them.
bool QuietEvents(IGraphBuilder* graph) {
  ComPtr<IMediaEventEx> events;
  // The result only decides whether the build functions log their success line, and a failure here
  // does not fail the graph.
  return SUCCEEDED(graph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(events.GetAddressOf()))) &&
         events &&
         SUCCEEDED(events->SetNotifyWindow(0, 0, 0));
}

// A null pointer or a length of 0 or less empties the block, which BlockData then reports as null.
void CopyBlock(std::vector<uint8_t>* block, const void* data, int length) {
  if (data && length > 0) {
    block->assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
  } else {
    block->clear();
  }
}

// An empty block yields null rather than whatever data() returns for an empty vector, so the pin
// and decoder see plainly that there is no extra data.
const void* BlockData(const std::vector<uint8_t>& block) { return block.empty() ? nullptr : block.data(); }

// Adds the filter to the graph under its name; a filter the graph refuses
// is let go. (By reference: the address-of operator of ComPtr lets go of
// what it holds.)
bool AddOrDrop(IGraphBuilder* graph, ComPtr<IBaseFilter>& filter, const wchar_t* name) {
  if (SUCCEEDED(graph->AddFilter(filter.Get(), name))) return true;
  filter.Reset();
  return false;
}

// Connects the source's first free video (or audio) output pin to the
// renderer's first input pin: video directly, audio through whatever
// converter the graph finds. False when the source has no such pin; a
// failed connection is logged and leaves that graph without a picture or
// sound.
bool ConnectToRenderer(IGraphBuilder* graph, IBaseFilter* source, IBaseFilter* renderer, bool audio) {
  if (!graph || !source) return false;
  const ComPtr<IPin> pin = GetFreeOutputPin(source, audio);
  if (!pin) return false;
  // A renderer without an input pin gets no connection attempt, yet true is still returned, and
  // both callers ignore the result anyway.
  if (const ComPtr<IPin> input = GetInputPin(renderer, 0)) {
    const HRESULT hr =
        audio ? graph->Connect(pin.Get(), input.Get()) : graph->ConnectDirect(pin.Get(), input.Get(), nullptr);
    if (FAILED(hr)) {
      TAVRO_LOG((audio ? "Audio" : "Video") << " connection failed - 0x" << std::hex << static_cast<unsigned long>(hr));
    }
  }
  return true;
}

}  // namespace

// The struct is zeroed first, so after a refusal nSamplesPerSec reads 0, which Startup takes as no
// audio. For 48000 Hz stereo, nBlockAlign is 2 * 2 = 4 bytes and nAvgBytesPerSec is 4 * 48000 =
// 192000.
bool PcmFormatFor(const MediaFormat& format, WAVEFORMATEX* wave) {
  *wave = WAVEFORMATEX{};
  const int channels = format.audioChannels & 0xFFFF;
  if (format.audioSampleRate < kMinSampleRate || format.audioSampleRate > kMaxSampleRate) return false;
  if (channels < 1 || channels > FFAudioDecoder::kMaxChannels) return false;
  wave->wFormatTag = WAVE_FORMAT_PCM;
  wave->nChannels = static_cast<WORD>(channels);
  wave->nSamplesPerSec = static_cast<DWORD>(format.audioSampleRate);
  wave->wBitsPerSample = 16;
  wave->nBlockAlign = static_cast<WORD>(channels * 2);
  wave->nAvgBytesPerSec = wave->nBlockAlign * wave->nSamplesPerSec;
  wave->cbSize = 0;
  return true;
}

MediaRenderImpl::MediaRenderImpl(MediaRenderParts parts)
    : recording_(std::move(parts.recording)), microphone_(std::move(parts.microphone)) {}

// The graphs stop before the recording closes, as in Stop, and COM is not uninitialized here.
MediaRenderImpl::~MediaRenderImpl() {
  TearDown();
  recording_.StopRecord();
}

// --- settings -------------------------------------------------------------------

void MediaRenderImpl::SetInstanceIndex(int index) {
  std::lock_guard<std::mutex> g(stateLock_);
  instanceIndex_ = index;
}

void MediaRenderImpl::SetSharedMemoryCamera(bool sharedMemory) {
  std::lock_guard<std::mutex> g(stateLock_);
  sharedMemoryCamera_ = sharedMemory;
}

int MediaRenderImpl::GetDecoderMode() {
  std::lock_guard<std::mutex> g(stateLock_);
  return decoderMode_;
}

void MediaRenderImpl::SetDecoderMode(int mode) {
  std::lock_guard<std::mutex> g(stateLock_);
  decoderMode_ = mode;
}

void MediaRenderImpl::SetAudioOutput(const wchar_t* endpointId, bool mute, int auvraSelection) {
  std::lock_guard<std::mutex> g(stateLock_);
  // A null id is stored as an empty string, which CreateAudioRenderer takes as the default
  // endpoint and SelectAuvraDevice as a choice by number.
  audioEndpointId_ = endpointId ? endpointId : L"";
  mute_ = mute;
  auvraSelection_ = auvraSelection;
}

void MediaRenderImpl::SetMediaFormat(const MediaFormat* format) {
  // Not under stateLock_, since format_ and waveFormat_ are only used on the serving thread. A
  // null format gives a default MediaFormat, and a refused one leaves waveFormat_ zeroed, so the
  // next Startup builds no audio graph.
  format_ = format ? *format : MediaFormat();
  PcmFormatFor(format_, &waveFormat_);
}

void MediaRenderImpl::SetExtraData(const void* data, int length) { CopyBlock(&extraData_, data, length); }

void MediaRenderImpl::SetExtraData2(const void* data, int length) { CopyBlock(&extraData2_, data, length); }

// --- pushes -----------------------------------------------------------------------

void MediaRenderImpl::PushVideo(const uint8_t* data, int length, int timestampMs, int compositionMs,
                                int startCodeLength, bool keyframe) {
  // The recording takes every packet, whatever the pin's queue drops.
  if (startCodeLength == 4) {
    // startCodeLength 4 marks a parameter set, and anything else is a picture with its composition
    // time.
    recording_.RecordParameterSet(data, length);
  } else {
    recording_.RecordPicture(data, length, timestampMs, compositionMs);
  }
  // Without a source filter, which only a video graph build creates, the recording alone gets the
  // packet.
  if (!videoSourceFilter_) return;
  videoSourceFilter_->VideoPin().Push(data, length, timestampMs, 0, startCodeLength, keyframe ? 1 : 0);
}

void MediaRenderImpl::PushAudio(const uint8_t* data, int length, int timestampMs, int reserved) {
  recording_.RecordAudioPacket(data, length, timestampMs);
  if (!audioSourceFilter_) return;
  audioSourceFilter_->AudioPin().Push(data, length, timestampMs, reserved, 0, 0);
}

// --- start and stop ---------------------------------------------------------------------

void MediaRenderImpl::Startup() {
  TAVRO_LOG("<< MediaRenderImpl Startup");
  // A connection that was never stopped: its graphs go first.
  TearDown();
  if (!comInitialized_) {
    // Joins the multithreaded apartment once, and comThread_ records the thread so Stop
    // uninitializes only there. A failed call leaves comInitialized_ false and is retried at the
    // next Startup.
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    comInitialized_ = SUCCEEDED(hr);
    comThread_ = GetCurrentThreadId();
  }
  bool mute;
  {
    std::lock_guard<std::mutex> g(stateLock_);
    mute = mute_;
  }
  // Every connection captures its own codec configuration.
  recording_.ResetCapture(format_, mute);
  // A size of 0 in either dimension skips the video graph. A zeroed waveFormat_ or mute skips the
  // audio graph, so a muted connection's audio packets reach only the recording.
  if (format_.width > 0 && format_.height > 0) BuildVideoGraph();
  if (waveFormat_.nSamplesPerSec && !mute) BuildAudioGraph();
  // Reached with a graph to run only if at least one build got its control interface.
  if (videoControl_ || audioControl_) Run();
}

void MediaRenderImpl::Run() {
  if (videoControl_) {
    const HRESULT hr = videoControl_->Run();
    TAVRO_LOG("Video Run - 0x" << std::hex << static_cast<unsigned long>(hr));
  }
  if (audioControl_) {
    const HRESULT hr = audioControl_->Run();
    TAVRO_LOG("Audio Run - 0x" << std::hex << static_cast<unsigned long>(hr));
  }
}

void MediaRenderImpl::Stop() {
  TearDown();
  // After the pins have stopped: the file gets its last samples and its
  // index, and no recording starts again before the next connection.
  recording_.EndConnection();
  if (comInitialized_ && comThread_ == GetCurrentThreadId()) {
    CoUninitialize();
    comInitialized_ = false;
  }
  TAVRO_LOG("<< MediaRenderImpl Stop");
}

void MediaRenderImpl::TearDown() {
  // Graphs stop before filters are removed and released, so no pin thread streams while its
  // objects go away.
  if (videoControl_) videoControl_->Stop();
  if (audioControl_) audioControl_->Stop();
  if (videoSource_) {
    RemoveDownstream(videoGraph_.Get(), videoSource_.Get());
    videoGraph_->RemoveFilter(videoSource_.Get());
  }
  if (audioSource_) {
    RemoveDownstream(audioGraph_.Get(), audioSource_.Get());
    audioGraph_->RemoveFilter(audioSource_.Get());
  }
  ComPtr<ITavroRenderer> tavro;
  {
    std::lock_guard<std::mutex> g(stateLock_);
    // Swapped out under the lock and released after it, so a concurrent Snapshot sees either null
    // or holds its own reference.
    tavro.Swap(tavroRenderer_);
  }
  audioRenderer_.Reset();
  videoRenderer_.Reset();
  tavro.Reset();
  videoSource_.Reset();
  audioSource_.Reset();
  videoControl_.Reset();
  audioControl_.Reset();
  videoSourceFilter_.Reset();
  audioSourceFilter_.Reset();
  videoGraph_.Reset();
  audioGraph_.Reset();
  // The audio pin is gone: the next audio graph lists the microphones anew.
  if (microphone_) microphone_->Reset();
}

// --- video graph --------------------------------------------------------------------------

bool MediaRenderImpl::BuildVideoGraph() {
  videoGraph_.Reset();
  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&videoGraph_))) ||
      !videoGraph_) {
    return false;
  }
  bool sharedMemory;
  {
    std::lock_guard<std::mutex> g(stateLock_);
    sharedMemory = sharedMemoryCamera_;
  }
  // With the shared-memory camera the driver renderer is not tried. Otherwise a missing driver
  // camera falls back to CreateKestraRenderer, and the build fails only when that renderer cannot
  // be made or added.
  if ((sharedMemory || !CreateTavroRenderer()) && !CreateKestraRenderer()) return false;

  videoSourceFilter_ = new (std::nothrow) MediaSourceFilter();
  if (!videoSourceFilter_) return false;

  DecoderMode mode;
  {
    std::lock_guard<std::mutex> g(stateLock_);
    mode = decoderMode_;
  }
  // OpenVideoDecoder may change mode, and the mode is written back below even when opening fails,
  // so GetDecoderMode reports the mode last tried.
  const bool opened = OpenVideoDecoder(videoSourceFilter_->VideoPin(), &mode, format_.width, format_.height,
                                       BlockData(extraData_), static_cast<int>(extraData_.size()));
  {
    std::lock_guard<std::mutex> g(stateLock_);
    decoderMode_ = mode;  // the mode in use, after a fallback too
  }
  // Early returns leave the members made so far for TearDown at the next Startup or Stop, and
  // without videoControl_ the video graph is never run.
  if (!opened) return false;

  videoSource_.Reset();
  if (FAILED(videoSourceFilter_->QueryInterface(IID_PPV_ARGS(&videoSource_))) || !videoSource_) return false;
  if (FAILED(videoGraph_->AddFilter(videoSource_.Get(), kLiveVideoSourceName))) return false;
  // The result is ignored: a failed connection is only logged, and the graph still runs without a
  // picture.
  ConnectVideoPins(videoSource_.Get());
  videoControl_.Reset();
  if (FAILED(videoGraph_.As(&videoControl_)) || !videoControl_) return false;
  if (QuietEvents(videoGraph_.Get())) TAVRO_LOG("<< BuildVideoGraph OK");
  return true;
}

bool MediaRenderImpl::CreateTavroRenderer() {
  videoRenderer_.Reset();
  if (FAILED(CoCreateInstance(CLSID_TavroRenderer, nullptr, kRendererContext, IID_PPV_ARGS(&videoRenderer_))) ||
      !videoRenderer_) {
    TAVRO_LOG("CoCreateInstance CLSID_TavroRenderer failed");
    return false;
  }
  ComPtr<ITavroRenderer> tavro;
  if (FAILED(videoRenderer_->QueryInterface(IID_ITavroRenderer, reinterpret_cast<void**>(tavro.GetAddressOf()))) ||
      !tavro) {
    videoRenderer_.Reset();
    return false;
  }
  int index;
  {
    std::lock_guard<std::mutex> g(stateLock_);
    index = instanceIndex_;
  }
  // An index of 0 or less leaves the renderer's own device choice.
  if (index > 0) tavro->SelectDeviceByIndex(index);
  ComPtr<IUnknown> device;
  ComPtr<IKsPropertySet> properties;
  // A device without IKsPropertySet counts as no driver camera.
  if (SUCCEEDED(tavro->GetDevice(&device)) && device) device.As(&properties);
  if (!properties) {
    // No driver camera: the shared-memory renderer takes its place.
    videoRenderer_.Reset();
    return false;
  }
  // On refusal AddOrDrop releases the renderer, and false sends BuildVideoGraph to the
  // shared-memory renderer.
  if (!AddOrDrop(videoGraph_.Get(), videoRenderer_, kVideoRendererName)) return false;
  std::lock_guard<std::mutex> g(stateLock_);
  // Published only after the renderer is in the graph, so Snapshot and HasDriverRenderer never see
  // one outside it.
  tavroRenderer_ = tavro;
  return true;
}

bool MediaRenderImpl::CreateKestraRenderer() {
  videoRenderer_.Reset();
  if (FAILED(CoCreateInstance(CLSID_KestraRenderer, nullptr, kRendererContext, IID_PPV_ARGS(&videoRenderer_))) ||
      !videoRenderer_) {
    TAVRO_LOG("CoCreateInstance CLSID_KestraRenderer failed");
    return false;
  }
  return AddOrDrop(videoGraph_.Get(), videoRenderer_, kSharedMemoryRendererName);
}

bool MediaRenderImpl::ConnectVideoPins(IBaseFilter* source) {
  return ConnectToRenderer(videoGraph_.Get(), source, videoRenderer_.Get(), false);
}

// --- audio graph ----------------------------------------------------------------------------

bool MediaRenderImpl::BuildAudioGraph() {
  audioGraph_.Reset();
  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&audioGraph_))) ||
      !audioGraph_) {
    return false;
  }
  // A failed renderer drops the graph too, so no audio source filter is made and pushed audio
  // reaches only the recording.
  if (!CreateAudioRenderer()) {
    audioGraph_.Reset();
    return false;
  }
  audioSourceFilter_ = new (std::nothrow) MediaSourceFilter();
  if (!audioSourceFilter_) return false;
  COutputPinAudio& pin = audioSourceFilter_->AudioPin();
  SelectAuvraDevice(pin);
  // The pin gets the block from SetExtraData, the same one the video decoder was opened with.
  pin.SetDecoderExtraData(BlockData(extraData_), static_cast<int>(extraData_.size()));
  pin.SetAudioFormat(&waveFormat_);

  audioSource_.Reset();
  if (FAILED(audioSourceFilter_->QueryInterface(IID_PPV_ARGS(&audioSource_))) || !audioSource_) return false;
  if (FAILED(audioGraph_->AddFilter(audioSource_.Get(), kLiveAudioSourceName))) return false;
  if (audioRenderer_) ConnectAudioPins(audioSource_.Get());
  audioControl_.Reset();
  if (FAILED(audioGraph_.As(&audioControl_)) || !audioControl_) return false;
  if (QuietEvents(audioGraph_.Get())) {
    int selection;
    {
      std::lock_guard<std::mutex> g(stateLock_);
      selection = auvraSelection_;
    }
    // auvraSelection_ is read after SelectAuvraDevice, which clears it when no microphone was
    // found, so a failed selection keeps the graph's reference clock.
    if (IsMicrophoneSelection(selection)) {
      // The virtual microphone takes the sound at the decoder's pace: no
      // reference clock holds the samples back.
      ComPtr<IMediaFilter> filter;
      if (SUCCEEDED(audioGraph_.As(&filter)) && filter) filter->SetSyncSource(nullptr);
    }
    TAVRO_LOG("<< BuildAudioGraph OK");
  }
  return true;
}

void MediaRenderImpl::SelectAuvraDevice(COutputPinAudio& pin) {
  int selection;
  std::wstring endpointId;
  {
    std::lock_guard<std::mutex> g(stateLock_);
    selection = auvraSelection_;
    endpointId = audioEndpointId_;
  }
  // Cleared first, so each early return leaves the pin without a microphone.
  pin.SetAuvra(nullptr, -1);
  if (!IsMicrophoneSelection(selection)) return;
  // A fresh listing. The microphone is the one whose capture endpoint has
  // the chosen id: the number only tells its place in the list as it was
  // when the user chose it. Without an id, microphone n is device n - 1.
  // When it is not there (or the renderer has no writer) the sound is
  // dropped (the null renderer stays) until the audio output is set again.
  if (microphone_) microphone_->Reset();
  bool selected = false;
  if (microphone_ && microphone_->Enumerate()) {
    // Selection 3 without an id picks device index 2.
    selected = endpointId.empty() ? microphone_->SelectDevice(selection - 1)
                                  : microphone_->SelectDeviceById(endpointId);
  }
  if (!selected) {
    if (microphone_) microphone_->Reset();
    std::lock_guard<std::mutex> g(stateLock_);
    auvraSelection_ = 0;
    return;
  }
  pin.SetAuvra(microphone_.get(), microphone_->SelectedDevice());
}

bool MediaRenderImpl::CreateAudioRenderer() {
  audioRenderer_.Reset();
  std::wstring endpoint;
  int selection;
  {
    std::lock_guard<std::mutex> g(stateLock_);
    endpoint = audioEndpointId_;
    selection = auvraSelection_;
  }
  if (IsMicrophoneSelection(selection)) {
    // If the null renderer cannot be created, the speaker path below is tried instead.
    CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&audioRenderer_));
  }
  if (!audioRenderer_) {
    ComPtr<IMMDeviceEnumerator> devices;
    if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, IID_PPV_ARGS(&devices))) ||
        !devices) {
      return false;
    }
    ComPtr<IMMDevice> device;
    // An id the enumerator does not know leaves device null, so the default render endpoint is
    // used.
    if (!endpoint.empty()) devices->GetDevice(endpoint.c_str(), &device);
    if (!device) devices->GetDefaultAudioEndpoint(eRender, eMultimedia, &device);
    if (device) {
      // Activating IBaseFilter on the endpoint gives a DirectShow audio renderer bound to it.
      device->Activate(IID_IBaseFilter, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(audioRenderer_.GetAddressOf()));
    }
  }
  if (!audioRenderer_) return false;
  return AddOrDrop(audioGraph_.Get(), audioRenderer_, kAudioRendererName);
}

bool MediaRenderImpl::ConnectAudioPins(IBaseFilter* source) {
  return ConnectToRenderer(audioGraph_.Get(), source, audioRenderer_.Get(), true);
}

// --- snapshot and recording -------------------------------------------------------------

bool MediaRenderImpl::HasDriverRenderer() {
  std::lock_guard<std::mutex> g(stateLock_);
  return tavroRenderer_ != nullptr;
}

bool MediaRenderImpl::Snapshot(const std::wstring& path) {
  ComPtr<ITavroRenderer> tavro;
  {
    std::lock_guard<std::mutex> g(stateLock_);
    tavro = tavroRenderer_;
  }
  if (!tavro) return false;
  // The result of SaveSnapshot is not checked, so true only means a driver renderer took the
  // request.
  tavro->SaveSnapshot(path.c_str());
  return true;
}

bool MediaRenderImpl::StartRecord(const std::wstring& path) { return recording_.StartRecord(path); }

void MediaRenderImpl::StopRecord() { recording_.StopRecord(); }
