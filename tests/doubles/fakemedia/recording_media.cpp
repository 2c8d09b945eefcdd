/*
 * Records, in order, what the phone link hands a media sink, and counts what a camera transport is
 * asked. Start, PushVideoTag, PushAudioTag and Stop each rebuild the wire bytes they were given
 * and append them through Add, which holds lock_ and then wakes WaitFor. Calls, Count and WaitFor
 * read the list under the same lock, so the test thread can watch while the serving thread writes.
 * The FakeCameraTransport side only stores its arguments and answers with its public fields.
 */
#include "tests/doubles/fakemedia/recording_media.h"

#include <chrono>
#include <cstring>

#include "shared/byte_order.h"
#include "tools/phonesim/phone_messages.h"

void RecordingMediaSink::Add(Call::Kind kind, std::vector<uint8_t> bytes) {
  {
    std::lock_guard<std::mutex> g(lock_);
    calls_.push_back(Call{kind, std::move(bytes)});
  }
  // Waiters are woken after the lock is released; each re-checks its predicate under the lock, so
  // a wake with nothing new is harmless.
  changed_.notify_all();
}

namespace {

// The wire bytes of a media message, rebuilt from the record the link
// handed over: header (type, time, payload length), then the payload.
std::vector<uint8_t> MessageBytes(const MediaMessage& m) {
  std::vector<uint8_t> bytes(kMediaMessageHeaderSize + m.payloadSize);
  // Byte 0 is the type, bytes 1 to 4 the timestamp and bytes 5 to 8 the payload length, both
  // little-endian; a 3-byte payload gives a vector three bytes longer than the header.
  bytes[0] = static_cast<uint8_t>(m.type);
  StoreLe32(&bytes[1], m.timestamp);
  StoreLe32(&bytes[5], static_cast<uint32_t>(m.payloadSize));
  if (m.payloadSize) std::memcpy(&bytes[kMediaMessageHeaderSize], m.payload, m.payloadSize);
  return bytes;
}

// The 285 bytes of a start information, rebuilt from the record.
std::vector<uint8_t> StartBytes(const StartInformation& info) {
  StartFields fields;
  static_cast<MediaFormat&>(fields) = info;
  // Each wide character is widened or narrowed to one UTF-16 unit, up to the terminating zero.
  for (const wchar_t* c = info.deviceName; *c; ++c) fields.deviceName += static_cast<char16_t>(*c);
  return MakeStartInformationMessage(fields);
}

}  // namespace

void RecordingMediaSink::Start(const StartInformation& info) {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> g(lock_);
    format_ = info;
    // The hook is copied under the lock so it can be called without holding it.
    hook = onStart_;
  }
  // The Start record is added and waiters woken before the hook runs, so a test waiting for Start
  // sees it even while the hook stalls the serving thread.
  Add(Call::Start, StartBytes(info));
  if (hook) hook();
}

void RecordingMediaSink::PushVideoTag(const MediaMessage& message) { Add(Call::Video, MessageBytes(message)); }
void RecordingMediaSink::PushAudioTag(const MediaMessage& message) { Add(Call::Audio, MessageBytes(message)); }
void RecordingMediaSink::Stop() { Add(Call::Stop, {}); }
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
  // Each matching call adds one, since the comparison yields 0 or 1.
  for (const Call& c : calls_) n += c.kind == kind;
  return n;
}

bool RecordingMediaSink::WaitFor(const std::function<bool(const std::vector<Call>&)>& done, int timeoutMs) const {
  std::unique_lock<std::mutex> g(lock_);
  // The predicate is evaluated under lock_ on every wake; the result is false only if it still
  // fails when the timeout ends.
  return changed_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return done(calls_); });
}

void RecordingMediaSink::SetOnStart(std::function<void()> hook) {
  std::lock_guard<std::mutex> g(lock_);
  onStart_ = std::move(hook);
}

bool FakeCameraTransport::Open() {
  ++opens;
  // Every attempt is counted, whether or not openResult reports failure.
  return openResult;
}

void FakeCameraTransport::Close() { ++closes; }

void FakeCameraTransport::GetVideoSize(int* w, int* h) {
  *w = width;
  *h = height;
}

void FakeCameraTransport::SetFormat(int w, int h, int fps) { formats.push_back({w, h, fps}); }

void FakeCameraTransport::PushFrame(const BYTE*, int, int, int) { ++framesPushed; }

void FakeCameraTransport::Snapshot(const std::wstring& path) { snapshots.push_back(path); }
