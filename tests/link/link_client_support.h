// What the phone-link client's tests share, over Wi-Fi (tests/link) and USB
// (tests/usb): the test clip, the media messages it becomes, and readers of
// the calls a recording media sink saw.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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
