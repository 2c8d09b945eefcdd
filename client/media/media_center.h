// MediaCenter: the media sink of the phone link (see MediaSink in
// media_sink.h). It turns the phone's start information into the
// connection's MediaFormat, tells the camera transport the picture size
// before the graphs are built, starts and stops the media renderer, splits
// the phone's video and audio messages into packets for the renderer's live
// source pins (each picture with the phone's composition time), rebases the
// times of both kinds on the connection's first media packet, so that sound
// and picture keep one clock, and routes snapshots, recording and idle
// pictures.
//
// Owns its MediaRender; borrows the camera transport (may be null). No
// thread of its own: the serving thread calls Start, the pushes and Stop
// (each push only queues a packet); the user-interface thread calls the
// rest. The settings it keeps for the next connection and the connection's
// format are guarded by one lock.
//
// Values from the phone are checked at Start: a frame rate outside 1..240
// counts as not given; a sample rate outside 8000..96000 Hz means no audio;
// a channel count outside 1..8 is taken as 2 (the decoder converts to it).
// Media messages without data (an empty SPS, PPS, coded block or AAC frame)
// are dropped: they must not empty the pins' queues.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "client/link/media_sink.h"
#include "client/media/media_render.h"

class MediaCenter : public MediaSink {
public:
  static constexpr int kMaxFramesPerSecond = 240;

  // render: the renderer to own (null: a MediaRenderImpl); receiver: the
  // client's camera transport (not owned; may be null).
  explicit MediaCenter(std::unique_ptr<MediaRender> render = nullptr, CameraTransport* receiver = nullptr);
  ~MediaCenter() override;
  MediaCenter(const MediaCenter&) = delete;
  MediaCenter& operator=(const MediaCenter&) = delete;

  // --- MediaSink: serving thread ---------------------------------------------------
  void Start(const StartInformation& info) override;
  void PushVideoTag(const MediaMessage& message) override;
  void PushAudioTag(const MediaMessage& message) override;
  void Stop() override;

  // --- MediaSink: user-interface thread ----------------------------------------------
  void SetInstanceIndex(int index) override;
  int GetDecoderMode() override;
  void SetRequestedDecoderMode(int mode) override;
  void SetAudioOutput(const wchar_t* endpointId, bool mute, int auvraSelection) override;
  MediaFormat Format() override;
  void PushFrame(const BYTE* pixels, int width, int height, int stride) override;
  void Snapshot(const std::wstring& path) override;
  bool StartRecord(const std::wstring& path) override;
  void StopRecord() override;

  // One video packet: its time becomes the distance from the connection's
  // first media packet (unsigned 32-bit arithmetic). compositionMs: the
  // phone's composition time of a picture (0 for a parameter set).
  // startCodeLength 4 asks the pin to put 00 00 00 01 in front.
  void PushVideo(const uint8_t* data, int length, uint32_t timestampMs, int compositionMs, int startCodeLength,
                 bool keyframe);
  bool IsCameraInUse();
  MediaRender* Render() const { return render_.get(); }
  // The requested decoder mode, handed to the renderer at the next Start.
  int RequestedDecoderMode();

  // The connection's format as the phone announced it, made safe to use
  // (see above); each change is logged.
  static MediaFormat CheckedFormat(const MediaFormat& announced);

private:
  std::unique_ptr<MediaRender> render_;
  CameraTransport* receiver_;

  std::mutex lock_;  // format_ and decoderMode_
  MediaFormat format_;
  int decoderMode_ = 0;

  // The distance of a packet from the connection's first media packet.
  int RelativeTime(uint32_t timestampMs);

  std::atomic<bool> stopped_{true};
  bool sequenceHeaderSeen_ = false;
  uint32_t firstTimestamp_ = 0;
  int videoPacketCount_ = 0;
  int audioPacketCount_ = 0;
};
