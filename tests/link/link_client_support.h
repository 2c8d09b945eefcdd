// What the phone-link client's tests share, over Wi-Fi (tests/link) and USB
// (tests/usb): the test clip, the media messages it becomes, readers of the
// calls a recording media sink saw, and the fixture: a client on loopback
// with a recording media sink and a fake camera transport, whose callbacks
// note what they report ("name:...", "connected:1", "error:8,9",
// "command:18").
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/link/kestra_client_impl.h"
#include "client/link/link_network.h"
#include "tests/doubles/fakemedia/recording_media.h"
#include "tests/link/link_test_support.h"
#include "tools/phonesim/flv_reader.h"
#include "tools/phonesim/phone_messages.h"

inline const FlvClip& Clip() {
  static FlvClip clip = [] {
    FlvClip c;
    std::string error;
    if (!LoadFlvFile(ClipPath("bars-320x240-mono.flv"), &c, &error)) ADD_FAILURE() << error;
    return c;
  }();
  return clip;
}

// The media messages the clip becomes, in order.
inline std::vector<Bytes> Expected(uint32_t base = 0) {
  std::vector<Bytes> out;
  for (const FlvTag& t : Clip().tags)
    if (IsStreamedTag(t)) out.push_back(MakeMediaMessage(t, base + t.timestamp));
  return out;
}

inline std::vector<Bytes> MediaOf(const std::vector<RecordingMediaSink::Call>& calls) {
  std::vector<Bytes> out;
  for (const RecordingMediaSink::Call& c : calls)
    if (c.kind == RecordingMediaSink::Call::Video || c.kind == RecordingMediaSink::Call::Audio) out.push_back(c.bytes);
  return out;
}

inline size_t CountKind(const std::vector<RecordingMediaSink::Call>& calls, RecordingMediaSink::Call::Kind kind) {
  return static_cast<size_t>(
      std::count_if(calls.begin(), calls.end(), [&](const RecordingMediaSink::Call& c) { return c.kind == kind; }));
}

inline std::string Narrow(const wchar_t* w) {
  std::string s;
  for (; w && *w; ++w) s += static_cast<char>(*w);
  return s;
}

class ClientTest : public ::testing::Test {
protected:
  using Call = RecordingMediaSink::Call;

  void SetUp() override {
    ASSERT_GT(Clip().tags.size(), 10u) << "test clip missing";
    LinkNetwork().loopbackOnly = true;
    LinkNetwork().discoveryPort = FreePort(SOCK_DGRAM);
    media_ = new RecordingMediaSink;
    camera_ = new FakeCameraTransport;
    client_ = std::make_unique<KestraClientImpl>(0, 1, std::unique_ptr<MediaSink>(media_),
                                                 std::unique_ptr<CameraTransport>(camera_));
    client_->SetDeviceNameCallback([this](const wchar_t* name) { Note(name ? "name:" + Narrow(name) : "name:null"); });
    client_->SetConnectedCallback([this](bool on) { Note(on ? "connected:1" : "connected:0"); });
    client_->SetProtocolErrorCallback(
        [this](int ours, int theirs) { Note("error:" + std::to_string(ours) + "," + std::to_string(theirs)); });
    client_->SetPhoneCommandCallback([this](int word) { Note("command:" + std::to_string(word)); });
  }
  void TearDown() override {
    client_->Stop();
    client_.reset();
  }

  void Start() {
    client_->Startup(FreePort(SOCK_STREAM));
    port_ = static_cast<uint16_t>(client_->ListenPort());
    ASSERT_NE(0, port_);
  }

  void Note(const std::string& event) {
    std::lock_guard<std::mutex> g(lock_);
    events_.push_back(event);
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> g(lock_);
    return events_;
  }
  size_t EventCount(const std::string& event) {
    auto e = Events();
    return static_cast<size_t>(std::count(e.begin(), e.end(), event));
  }
  // Waits until `event` has been seen `times` times (generous bounds: the
  // client's threads and the phone's may be slow on a busy machine).
  bool WaitEvent(const std::string& event, size_t times = 1, int timeoutMs = 30000) {
    const int64_t end = NowMs() + timeoutMs;
    while (EventCount(event) < times && NowMs() < end) Sleep(5);
    return EventCount(event) >= times;
  }
  bool WaitMedia(size_t count, int timeoutMs = 30000) {
    return media_->WaitFor([count](const std::vector<Call>& c) { return MediaOf(c).size() >= count; }, timeoutMs);
  }
  bool WaitStops(size_t count, int timeoutMs = 30000) {
    return media_->WaitFor([count](const std::vector<Call>& c) { return CountKind(c, Call::Stop) >= count; },
                           timeoutMs);
  }

  RecordingMediaSink* media_ = nullptr;
  FakeCameraTransport* camera_ = nullptr;
  std::unique_ptr<KestraClientImpl> client_;
  uint16_t port_ = 0;
  std::mutex lock_;
  std::vector<std::string> events_;
};
