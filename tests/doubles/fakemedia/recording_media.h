// Test doubles of the phone link's media side: a media sink that records
// every call in order (with the wire bytes of each record it was handed), and a camera transport
// with set answers that counts its calls. Both can be watched from the test
// thread while the serving thread calls them.
#pragma once

#include <winsock2.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "client/link/media_sink.h"

class RecordingMediaSink : public MediaSink {
public:
  struct Call {
    enum Kind { Start, Video, Audio, Stop } kind;
    // The wire bytes of what the link handed over: the start information, or
    // the whole media message (header and payload).
    std::vector<uint8_t> bytes;
  };

  // --- MediaSink ---
  void Start(const StartInformation& info) override;
  void PushVideoTag(const MediaMessage& message) override;
  void PushAudioTag(const MediaMessage& message) override;
  void Stop() override;
  void SetInstanceIndex(int index) override;
  int GetDecoderMode() override;
  void SetRequestedDecoderMode(int mode) override;
  void SetAudioOutput(const wchar_t* endpointId, bool mute, int auvraSelection) override;
  MediaFormat Format() override;
  void PushFrame(const BYTE* pixels, int width, int height, int stride) override;
  void Snapshot(const std::wstring& path) override;
  bool StartRecord(const std::wstring& path) override;
  void StopRecord() override;

  // --- for the test ---
  std::vector<Call> Calls() const;
  void Clear();
  size_t Count(Call::Kind kind) const;
  // Waits until `done` holds for the calls so far, or `timeoutMs` passes.
  bool WaitFor(const std::function<bool(const std::vector<Call>&)>& done, int timeoutMs) const;
  // Called on the serving thread inside Start (e.g. to stall it).
  void SetOnStart(std::function<void()> hook);

  int instanceIndex = -1;
  int decoderMode = 0;           // what GetDecoderMode answers
  int requestedDecoderMode = 0;  // last SetRequestedDecoderMode
  std::wstring audioEndpoint;
  int frames = 0;
  std::vector<std::wstring> snapshots;

private:
  void Add(Call::Kind kind, std::vector<uint8_t> bytes);

  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<Call> calls_;
  MediaFormat format_;
  std::function<void()> onStart_;
};

class FakeCameraTransport : public CameraTransport {
public:
  bool Open() override;
  void Close() override;
  bool IsCameraInUse() override { return inUse; }
  bool UsesSharedMemoryCamera() override { return sharedMemoryCamera; }
  void GetVideoSize(int* width, int* height) override;
  void SetNotifyWindow(HWND window) override { notifyWindow = window; }
  void SetFormat(int width, int height, int framesPerSecond) override;
  void PushFrame(const BYTE* pixels, int width, int height, int stride) override;
  void Snapshot(const std::wstring& path) override;

  // What the media sink handed over (read after the calls).
  struct Format {
    int width = 0, height = 0, framesPerSecond = 0;
  };
  std::vector<Format> formats;
  int framesPushed = 0;
  std::vector<std::wstring> snapshots;

  bool openResult = true;
  bool inUse = false;
  bool sharedMemoryCamera = false;
  int width = 640;
  int height = 480;
  HWND notifyWindow = nullptr;
  int opens = 0;
  int closes = 0;
};
