#include "client/media/media_center.h"

#include "client/link/link_log.h"
#include "client/link/protocol.h"
#include "client/media/media_render_impl.h"

MediaCenter::MediaCenter(std::unique_ptr<MediaRender> render, CameraTransport* receiver)
    : render_(render ? std::move(render) : std::make_unique<MediaRenderImpl>()), receiver_(receiver) {
  render_->Reserved();
}

MediaCenter::~MediaCenter() = default;

MediaFormat MediaCenter::CheckedFormat(const MediaFormat& announced) {
  MediaFormat f = announced;
  if (f.framesPerSecond < 1 || f.framesPerSecond > kMaxFramesPerSecond) {
    if (f.framesPerSecond != 0) LINK_LOG("Frame rate " << f.framesPerSecond << " taken as not given");
    f.framesPerSecond = 0;
  }
  if (f.audioSampleRate != 0) {
    const int channels = f.audioChannels & 0xFFFF;
    if (channels < 1 || channels > 8) {
      LINK_LOG("Audio channels " << channels << " taken as 2");
      f.audioChannels = 2;
    }
    WAVEFORMATEX wave;
    if (!PcmFormatFor(f, &wave)) {
      LINK_LOG("Audio sample rate " << f.audioSampleRate << " refused: no audio");
      f.audioSampleRate = 0;
    }
  }
  return f;
}

// --- serving thread -------------------------------------------------------------------

void MediaCenter::Start(const uint8_t* startInformation, size_t size) {
  StartInformation info;
  if (!startInformation || !ReadStartInformation(startInformation, size, &info)) return;
  MediaFormat announced;
  announced.width = info.width;
  announced.height = info.height;
  announced.framesPerSecond = info.framesPerSecond;
  announced.reserved1 = info.reserved1;
  announced.audioSampleRate = info.audioSampleRate;
  announced.audioChannels = static_cast<int32_t>(info.audioChannels);
  announced.reserved2 = info.reserved2;
  const MediaFormat format = CheckedFormat(announced);

  if (receiver_) receiver_->SetFormat(format.width, format.height, format.framesPerSecond);
  stopped_.exchange(false);
  sequenceHeaderSeen_ = false;
  firstVideoTimestamp_ = 0;
  videoPacketCount_ = 0;
  audioPacketCount_ = 0;
  int mode;
  {
    std::lock_guard<std::mutex> g(lock_);
    format_ = format;
    mode = decoderMode_;
  }
  render_->SetDecoderMode(mode);
  render_->SetMediaFormat(&format);
  render_->Startup();
}

void MediaCenter::PushVideoTag(const uint8_t* message, size_t size) {
  if (stopped_ || !message || size < kMediaMessageHeaderSize) return;
  const MediaMessageHeader header = ReadMediaMessageHeader(message);
  VideoPayload payload;
  if (!ReadVideoPayload(message + kMediaMessageHeaderSize, size - kMediaMessageHeaderSize, &payload)) return;
  if (payload.sequenceHeader) {
    // Empty parameter sets carry nothing and are not pushed.
    if (payload.spsSize > 0) PushVideo(payload.sps, static_cast<int>(payload.spsSize), header.timestamp, 4, false);
    if (payload.ppsSize > 0) PushVideo(payload.pps, static_cast<int>(payload.ppsSize), header.timestamp, 4, false);
    sequenceHeaderSeen_ = true;
    return;
  }
  // Coded pictures before the connection's first sequence header cannot be
  // decoded; an empty block carries nothing.
  if (!sequenceHeaderSeen_ || payload.dataSize == 0) return;
  PushVideo(payload.data, static_cast<int>(payload.dataSize), header.timestamp, 0, payload.keyframe);
}

void MediaCenter::PushVideo(const uint8_t* data, int length, uint32_t timestampMs, int startCodeLength,
                            bool keyframe) {
  if (stopped_ || !data || length <= 0) return;
  if (videoPacketCount_ == 0) firstVideoTimestamp_ = timestampMs;
  const uint32_t relative = timestampMs - firstVideoTimestamp_;
  render_->PushVideo(data, length, static_cast<int>(relative), 0, startCodeLength, keyframe);
  ++videoPacketCount_;
}

void MediaCenter::PushAudioTag(const uint8_t* message, size_t size) {
  if (stopped_ || !message || size < kMediaMessageHeaderSize) return;
  const MediaMessageHeader header = ReadMediaMessageHeader(message);
  AudioPayload payload;
  if (!ReadAudioPayload(message + kMediaMessageHeaderSize, size - kMediaMessageHeaderSize, &payload)) return;
  if (payload.dataSize == 0) return;
  render_->PushAudio(payload.data, static_cast<int>(payload.dataSize), static_cast<int>(header.timestamp), 0);
  ++audioPacketCount_;
}

void MediaCenter::Stop() {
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
  if (render_->Snapshot(path)) return;
  if (receiver_) receiver_->Snapshot(path);
}

bool MediaCenter::StartRecord(const std::wstring& path) { return render_->StartRecord(path); }

void MediaCenter::StopRecord() { render_->StopRecord(); }
