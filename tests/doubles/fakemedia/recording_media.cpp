#include "tests/doubles/fakemedia/recording_media.h"

#include <chrono>
#include <cstring>

#include "client/link/byte_order.h"

void RecordingMediaSink::Add(Call::Kind kind, const uint8_t* data, size_t size) {
  {
    std::lock_guard<std::mutex> g(lock_);
    calls_.push_back(Call{kind, std::vector<uint8_t>(data, data + size)});
  }
  changed_.notify_all();
}

void RecordingMediaSink::Start(const uint8_t* startInformation, size_t size) {
  MediaFormat f;
  if (size >= 29) {
    int32_t v[7];
    for (int i = 0; i < 7; ++i) v[i] = LoadLeI32(startInformation + 1 + 4 * i);
    f = MediaFormat{v[0], v[1], v[2], v[3], v[4], v[5], v[6]};
  }
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> g(lock_);
    format_ = f;
    hook = onStart_;
  }
  Add(Call::Start, startInformation, size);
  if (hook) hook();
}

void RecordingMediaSink::PushVideoTag(const uint8_t* message, size_t size) { Add(Call::Video, message, size); }
void RecordingMediaSink::PushAudioTag(const uint8_t* message, size_t size) { Add(Call::Audio, message, size); }
void RecordingMediaSink::Stop() { Add(Call::Stop, nullptr, 0); }
void RecordingMediaSink::SetInstanceIndex(int index) { instanceIndex = index; }
int RecordingMediaSink::GetDecoderMode() { return decoderMode; }
void RecordingMediaSink::SetRequestedDecoderMode(int mode) { requestedDecoderMode = mode; }

void RecordingMediaSink::SetAudioOutput(const wchar_t* endpointId, bool, int) {
  audioEndpoint = endpointId ? endpointId : L"(null)";
}

MediaFormat RecordingMediaSink::Format() {
  std::lock_guard<std::mutex> g(lock_);
  return format_;
}

void RecordingMediaSink::PushFrame(const BYTE*, int, int, int) { ++frames; }
void RecordingMediaSink::Snapshot(const std::wstring& path) { snapshots.push_back(path); }
bool RecordingMediaSink::StartRecord(const std::wstring&) { return true; }
void RecordingMediaSink::StopRecord() {}

std::vector<RecordingMediaSink::Call> RecordingMediaSink::Calls() const {
  std::lock_guard<std::mutex> g(lock_);
  return calls_;
}

void RecordingMediaSink::Clear() {
  std::lock_guard<std::mutex> g(lock_);
  calls_.clear();
}

size_t RecordingMediaSink::Count(Call::Kind kind) const {
  std::lock_guard<std::mutex> g(lock_);
  size_t n = 0;
  for (const Call& c : calls_) n += c.kind == kind;
  return n;
}

bool RecordingMediaSink::WaitFor(const std::function<bool(const std::vector<Call>&)>& done, int timeoutMs) const {
  std::unique_lock<std::mutex> g(lock_);
  return changed_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return done(calls_); });
}

void RecordingMediaSink::SetOnStart(std::function<void()> hook) {
  std::lock_guard<std::mutex> g(lock_);
  onStart_ = std::move(hook);
}

bool FakeCameraTransport::Open() {
  ++opens;
  return openResult;
}

void FakeCameraTransport::Close() { ++closes; }

void FakeCameraTransport::GetVideoSize(int* w, int* h) {
  *w = width;
  *h = height;
}
