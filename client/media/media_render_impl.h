// MediaRenderImpl: the media renderer (see media_render.h) on DirectShow.
//
// Video graph, per connection: "Live Video Source" (a MediaSourceFilter whose
// video pin decodes in software to RGB24 or in hardware to NV12, falling back
// to the other kind) -> "Video Renderer" (the driver renderer of
// KestraRender, when it finds a driver camera) or "Video Renderer (DS)" (the
// shared-memory renderer of KestraSource).
// Audio graph, per connection when the phone sends audio and the sound is
// not muted: "Live Audio Source Filter" -> "Audio Renderer" (the chosen
// speaker endpoint, or the default one; a null renderer while a virtual
// microphone is chosen).
//
// The serving thread builds, runs and tears down the graphs; COM is
// initialised on it for the time the graphs exist (and uninitialised at
// Stop). A Startup while graphs exist tears them down first. The driver
// renderer that snapshots go to, and the decoder mode the user interface
// reads, are guarded by one lock, so a snapshot never meets an interface
// that Stop is releasing.
//
// The MP4 recording state lives here: the pushes hand it every packet
// before they queue it for a pin, and StartRecord, StopRecord and the end
// of a connection start and close its file. The virtual microphone writer lists the microphones each time an
// audio graph for one is built; it is given through MediaRenderParts
// (without one no virtual microphone is found).
#pragma once

#include <windows.h>
#include <dshow.h>
#include <mmreg.h>
#include <wrl/client.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/media/auvra_drv.h"
#include "client/media/media_render.h"
#include "client/media/media_source_filter.h"
#include "client/media/recording_state.h"
#include "shared/itavro_renderer.h"

// The graphs' filter names.
extern const wchar_t kVideoRendererName[];        // "Video Renderer"
extern const wchar_t kSharedMemoryRendererName[];  // "Video Renderer (DS)"
extern const wchar_t kLiveVideoSourceName[];      // "Live Video Source"
extern const wchar_t kAudioRendererName[];        // "Audio Renderer"
extern const wchar_t kLiveAudioSourceName[];      // "Live Audio Source Filter"

// What the renderer hands PCM to besides the graphs, and the recording's
// parts that tests replace.
struct MediaRenderParts {
  // The virtual microphone writer; null: none (the sound of a connection
  // whose audio output is a virtual microphone is dropped).
  std::unique_ptr<AuvraDrv> microphone;
  RecordingState::Seams recording;
};

// The PCM format of the audio graph for a connection's format: 16-bit,
// the phone's channel count and sample rate. False (and an all-zero format)
// when the connection has no audio or the values cannot describe PCM
// (channels outside 1..8, sample rate outside 8000..96000 Hz).
bool PcmFormatFor(const MediaFormat& format, WAVEFORMATEX* wave);

class MediaRenderImpl : public MediaRender {
public:
  explicit MediaRenderImpl(MediaRenderParts parts = MediaRenderParts());
  ~MediaRenderImpl() override;
  MediaRenderImpl(const MediaRenderImpl&) = delete;
  MediaRenderImpl& operator=(const MediaRenderImpl&) = delete;

  // --- MediaRender ----------------------------------------------------------
  void SetInstanceIndex(int index) override;
  void SetSharedMemoryCamera(bool sharedMemory) override;
  int GetDecoderMode() override;
  void SetDecoderMode(int mode) override;
  void Reserved() override {}
  void SetAudioOutput(const wchar_t* endpointId, bool mute, int auvraSelection) override;
  void SetMediaFormat(const MediaFormat* format) override;
  void SetExtraData(const void* data, int length) override;
  void SetExtraData2(const void* data, int length) override;
  void PushVideo(const uint8_t* data, int length, int timestampMs, int compositionMs, int startCodeLength,
                 bool keyframe) override;
  void PushAudio(const uint8_t* data, int length, int timestampMs, int reserved) override;
  void Startup() override;
  void Stop() override;
  bool Snapshot(const std::wstring& path) override;
  bool StartRecord(const std::wstring& path) override;
  void StopRecord() override;

  // --- the steps, and what tests look at ------------------------------------
  bool BuildVideoGraph();
  bool BuildAudioGraph();
  bool CreateTavroRenderer();
  bool CreateKestraRenderer();
  bool CreateAudioRenderer();
  void Run();

  // The graphs and their source filters while they exist (serving thread).
  IGraphBuilder* VideoGraph() const { return videoGraph_.Get(); }
  IGraphBuilder* AudioGraph() const { return audioGraph_.Get(); }
  MediaSourceFilter* VideoSourceFilter() const { return videoSourceFilter_.Get(); }
  MediaSourceFilter* AudioSourceFilter() const { return audioSourceFilter_.Get(); }
  // Whether the video graph ends in the driver renderer.
  bool HasDriverRenderer();
  const WAVEFORMATEX& WaveFormat() const { return waveFormat_; }
  RecordingState& Recording() { return recording_; }

private:
  bool ConnectVideoPins(IBaseFilter* source);
  bool ConnectAudioPins(IBaseFilter* source);
  void SelectAuvraDevice(COutputPinAudio& pin);
  // Stops and releases both graphs (Stop without its log line and COM).
  void TearDown();

  // The recording state (its own lock) and the virtual microphone writer
  // (used by the serving thread while no audio pin runs, and by the audio
  // pin's thread).
  RecordingState recording_;
  std::unique_ptr<AuvraDrv> microphone_;

  // Settings: written by the user-interface thread, read at Startup.
  std::mutex stateLock_;
  int instanceIndex_ = 0;
  bool sharedMemoryCamera_ = false;
  int decoderMode_ = 0;
  std::wstring audioEndpointId_;
  bool mute_ = false;
  int auvraSelection_ = 0;

  // Per connection (serving thread).
  MediaFormat format_;
  WAVEFORMATEX waveFormat_{};
  std::vector<uint8_t> extraData_, extraData2_;
  bool comInitialized_ = false;
  DWORD comThread_ = 0;

  Microsoft::WRL::ComPtr<IGraphBuilder> videoGraph_, audioGraph_;
  Microsoft::WRL::ComPtr<IMediaControl> videoControl_, audioControl_;
  Microsoft::WRL::ComPtr<MediaSourceFilter> videoSourceFilter_, audioSourceFilter_;
  Microsoft::WRL::ComPtr<IBaseFilter> videoSource_, audioSource_;
  Microsoft::WRL::ComPtr<IBaseFilter> videoRenderer_, audioRenderer_;
  // The video renderer's custom interface when it is the driver renderer;
  // written under stateLock_ (a snapshot copies it under the same lock).
  Microsoft::WRL::ComPtr<ITavroRenderer> tavroRenderer_;
};
