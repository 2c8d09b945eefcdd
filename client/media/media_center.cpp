/*
 * Connects the phone link's serving thread to a MediaRender and an optional camera transport.
 * Start sanitizes the announced format, gives the size to the transport, clears the per-connection
 * state, publishes the format under lock_ with the requested decoder mode, and only then
 * configures and starts the renderer. Video and audio messages are filtered, rebased by
 * RelativeTime and pushed, with stopped_ gating every push. User-interface calls forward to the
 * renderer, fall back to the transport, or read the two lock_-guarded fields.
 */
#include "client/media/media_center.h"

#include "client/link/logger.h"
#include "client/media/media_render_impl.h"

MediaCenter::MediaCenter(std::unique_ptr<MediaRender> render, CameraTransport* receiver)
    : render_(render ? std::move(render) : std::make_unique<MediaRenderImpl>()), receiver_(receiver) {
  render_->Reserved();
}

MediaCenter::~MediaCenter() = default;

MediaFormat MediaCenter::CheckedFormat(const MediaFormat& announced) {
  MediaFormat f = announced;
  // A rate of 0 stays 0 without a log line, while one of 300 is logged and cleared, so the
  // transport and renderer both see 0.
  if (f.framesPerSecond < 1 || f.framesPerSecond > kMaxFramesPerSecond) {
    if (f.framesPerSecond != 0) TAVRO_LOG("Frame rate " << f.framesPerSecond << " taken as not given");
    f.framesPerSecond = 0;
  }
  if (f.audioSampleRate != 0) {
    // Only the low 16 bits count: 0x00010002 gives 2 channels, while 0 or 9 is logged and replaced
    // by 2.
    const int channels = f.audioChannels & 0xFFFF;
    if (channels < 1 || channels > 8) {
      TAVRO_LOG("Audio channels " << channels << " taken as 2");
      f.audioChannels = 2;
    }
    WAVEFORMATEX wave;
    // PcmFormatFor also checks the channel count against the decoder's maximum, and either failure
    // clears the rate. MediaRenderImpl builds no audio graph for a zero rate.
    if (!PcmFormatFor(f, &wave)) {
      TAVRO_LOG("Audio sample rate " << f.audioSampleRate << " refused: no audio");
      f.audioSampleRate = 0;
    }
  }
  return f;
}

// --- serving thread -------------------------------------------------------------------

void MediaCenter::Start(const StartInformation& info) {
  const MediaFormat format = CheckedFormat(info);
  if (receiver_) receiver_->SetFormat(format.width, format.height, format.framesPerSecond);
  // With both counters at zero, the next packet of either kind sets firstTimestamp_ anew in
  // RelativeTime.
  stopped_.exchange(false);
  sequenceHeaderSeen_ = false;
  firstTimestamp_ = 0;
  videoPacketCount_ = 0;
  audioPacketCount_ = 0;
  int mode;
  {
    std::lock_guard<std::mutex> g(lock_);
    format_ = format;
    // Read under the lock because SetRequestedDecoderMode writes it from the user-interface
    // thread, so a later change waits for the next Start.
    mode = decoderMode_;
  }
  render_->SetSharedMemoryCamera(receiver_ && receiver_->UsesSharedMemoryCamera());
  render_->SetDecoderMode(mode);
  render_->SetMediaFormat(&format);
  render_->Startup();
}

void MediaCenter::PushVideoTag(const MediaMessage& message) {
  if (stopped_ || !message.wellFormed || message.type != MediaMessageType::Video) return;
  const VideoPayload& payload = message.video;
  // Parameter sets go with composition time 0 and startCodeLength 4, so the pin prefixes a start
  // code, and they never count as keyframes.
  if (payload.sequenceHeader) {
    // Empty parameter sets carry nothing and are not pushed.
    if (payload.spsSize > 0) PushVideo(payload.sps, static_cast<int>(payload.spsSize), message.timestamp, 0, 4, false);
    if (payload.ppsSize > 0) PushVideo(payload.pps, static_cast<int>(payload.ppsSize), message.timestamp, 0, 4, false);
    sequenceHeaderSeen_ = true;
    return;
  }
  // Coded pictures before the connection's first sequence header cannot be
  // decoded; an empty block carries nothing.
  if (!sequenceHeaderSeen_ || payload.dataSize == 0) return;
  PushVideo(payload.data, static_cast<int>(payload.dataSize), message.timestamp, payload.compositionMs, 0,
            payload.keyframe);
}

int MediaCenter::RelativeTime(uint32_t timestampMs) {
  // Runs before the count is incremented, so the first packet of either kind becomes the base.
  // With a base of 5000, a packet at 5040 gets 40, and one at 4990 wraps unsigned and casts back
  // to -10.
  if (videoPacketCount_ == 0 && audioPacketCount_ == 0) firstTimestamp_ = timestampMs;
  return static_cast<int>(timestampMs - firstTimestamp_);
}

void MediaCenter::PushVideo(const uint8_t* data, int length, uint32_t timestampMs, int compositionMs,
                            int startCodeLength, bool keyframe) {
  if (stopped_ || !data || length <= 0) return;
  render_->PushVideo(data, length, RelativeTime(timestampMs), compositionMs, startCodeLength, keyframe);
  ++videoPacketCount_;
}

void MediaCenter::PushAudioTag(const MediaMessage& message) {
  if (stopped_ || !message.wellFormed || message.type != MediaMessageType::Audio) return;
  if (message.audio.dataSize == 0) return;
  render_->PushAudio(message.audio.data, static_cast<int>(message.audio.dataSize), RelativeTime(message.timestamp),
                     0);
  ++audioPacketCount_;
}

void MediaCenter::Stop() {
  // Set before the renderer stops, so any push that follows returns early.
  stopped_.exchange(true);
  render_->Stop();
}

// --- user-interface thread ---------------------------------------------------------------------

void MediaCenter::SetInstanceIndex(int index) { render_->SetInstanceIndex(index); }

int MediaCenter::GetDecoderMode() { return render_->GetDecoderMode(); }

void MediaCenter::SetRequestedDecoderMode(int mode) {
  std::lock_guard<std::mutex> g(lock_);
  decoderMode_ = mode;
}

int MediaCenter::RequestedDecoderMode() {
  std::lock_guard<std::mutex> g(lock_);
  return decoderMode_;
}

void MediaCenter::SetAudioOutput(const wchar_t* endpointId, bool mute, int auvraSelection) {
  render_->SetAudioOutput(endpointId, mute, auvraSelection);
}

MediaFormat MediaCenter::Format() {
  std::lock_guard<std::mutex> g(lock_);
  return format_;
}

bool MediaCenter::IsCameraInUse() { return receiver_ && receiver_->IsCameraInUse(); }

void MediaCenter::PushFrame(const BYTE* pixels, int width, int height, int stride) {
  if (receiver_) receiver_->PushFrame(pixels, width, height, stride);
}

void MediaCenter::Snapshot(const std::wstring& path) {
  // The renderer returns false without a driver renderer, and the camera transport then takes the
  // snapshot.
  if (render_->Snapshot(path)) return;
  if (receiver_) receiver_->Snapshot(path);
}

bool MediaCenter::StartRecord(const std::wstring& path) { return render_->StartRecord(path); }

void MediaCenter::StopRecord() { render_->StopRecord(); }
