// MediaRender: the media renderer of one phone connection at a time, behind
// the media centre. Per connection it builds a video graph (live source ->
// decoder in the video pin -> camera renderer) and an audio graph (live
// source -> AAC decoder in the audio pin -> speaker endpoint, or a null
// renderer while the virtual microphone takes the sound), runs them, takes
// the pushed packets, and tears everything down at the end.
//
// Threads: the serving thread of the phone link calls SetDecoderMode,
// SetMediaFormat, Startup, the pushes and Stop; the user-interface thread
// calls GetDecoderMode, SetAudioOutput, Snapshot, StartRecord and StopRecord.
#pragma once

#include <cstdint>
#include <string>

#include "client/link/media_sink.h"

class MediaRender {
public:
  virtual ~MediaRender() = default;
  virtual void SetInstanceIndex(int index) = 0;
  // Whether the camera transport chose the shared-memory camera: then a
  // video graph ends in the shared-memory renderer at once, without looking
  // for a driver camera (a walk of every video input device); otherwise it
  // takes the driver renderer when that finds a driver camera.
  virtual void SetSharedMemoryCamera(bool sharedMemory) = 0;
  // The mode in use: after a video graph was built, the mode its decoder
  // really has (another one after a fallback).
  virtual int GetDecoderMode() = 0;
  virtual void SetDecoderMode(int mode) = 0;
  virtual void Reserved() = 0;
  // Read at the next Startup; a null id means the default endpoint. With
  // auvraSelection 1 to 99 the sound goes to a virtual microphone: the one
  // whose capture endpoint is endpointId, or without an id the
  // auvraSelection-th one found.
  virtual void SetAudioOutput(const wchar_t* endpointId, bool mute, int auvraSelection) = 0;
  virtual void SetMediaFormat(const MediaFormat* format) = 0;
  virtual void SetExtraData(const void* data, int length) = 0;
  virtual void SetExtraData2(const void* data, int length) = 0;
  // One packet each, its time in ms from the connection's first media
  // packet (both kinds on the phone's one clock). A video packet is a
  // parameter set (startCodeLength 4: its NAL unit, to go behind a start
  // code) or one picture (0: length-prefixed NAL units) with the phone's
  // composition time (how long after its decoding time it is shown).
  virtual void PushVideo(const uint8_t* data, int length, int timestampMs, int compositionMs, int startCodeLength,
                         bool keyframe) = 0;
  virtual void PushAudio(const uint8_t* data, int length, int timestampMs, int reserved) = 0;
  // Builds and runs the graphs on the calling thread.
  virtual void Startup() = 0;
  virtual void Stop() = 0;
  // Arms a JPEG snapshot of the next picture; false when the video graph
  // has no driver renderer to take it.
  virtual bool Snapshot(const std::wstring& path) = 0;
  virtual bool StartRecord(const std::wstring& path) = 0;
  virtual void StopRecord() = 0;
};
