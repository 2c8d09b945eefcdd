// The simulator's FLV reader on the test clips, and the media messages it
// makes of them as the client's readers see them.
#include "tools/phonesim/flv_reader.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <limits>

#include "shared/byte_order.h"
#include "client/link/protocol.h"
#include "tests/protocol/protocol_test_support.h"
#include "tools/phonesim/phone_messages.h"

namespace {

// Expected metadata and tag counts for one test clip; each row of kClips runs both FlvClips tests
// once.
struct ClipCase {
  const char* file;
  int width, height;
  double frameRate;
  int sampleRate, channels;
  int codedFrames;       // AVC coded-data tags
  int sequenceHeaders;   // AVC sequence headers
  // Lower bound of the clip's metadata duration: TagsInfoAndOrder accepts up to 200 ms more, and
  // also uses this value to estimate how many AAC frames the clip holds.
  uint32_t minDurationMs;
};

// size-change.flv is the only row with two sequence headers, and the second test also expects its
// two SPS to differ.
const ClipCase kClips[] = {
    {"bars-640x480-stereo.flv", 640, 480, 30, 44100, 2, 90, 1, 3000},
    {"bars-320x240-mono.flv", 320, 240, 25, 48000, 1, 50, 1, 2000},
    {"bench-1920x1080-30.flv", 1920, 1080, 30, 44100, 2, 90, 1, 3000},
    {"size-change.flv", 640, 480, 30, 44100, 2, 60, 2, 2000},
};

class FlvClips : public ::testing::TestWithParam<ClipCase> {};

TEST_P(FlvClips, TagsInfoAndOrder) {
  const ClipCase& c = GetParam();
  FlvClip clip;
  std::string error;
  ASSERT_TRUE(LoadFlvFile(ClipPath(c.file), &clip, &error)) << error;

  EXPECT_EQ(clip.info.width, c.width);
  EXPECT_EQ(clip.info.height, c.height);
  EXPECT_DOUBLE_EQ(clip.info.frameRate, c.frameRate);
  EXPECT_EQ(clip.info.audioSampleRate, c.sampleRate);
  EXPECT_EQ(clip.info.audioChannels, c.channels);
  EXPECT_TRUE(clip.info.hasVideo);
  EXPECT_TRUE(clip.info.hasAudio);
  EXPECT_GE(clip.info.durationMs, c.minDurationMs);
  // The accepted window is [minDurationMs, minDurationMs + 200], so a row with 3000 takes
  // durations from 3000 to 3200 ms.
  EXPECT_LE(clip.info.durationMs, c.minDurationMs + 200);

  int coded = 0, headers = 0, aacConfigs = 0, audio = 0;
  const FlvTag* firstMedia = nullptr;
  const FlvTag* firstAudio = nullptr;
  uint32_t lastVideo = 0, lastAudio = 0;
  // Script tags are skipped and every other tag must be AVC video or AAC audio; timestamps are
  // checked per kind, since video and audio tags interleave and only each kind on its own must not
  // go back.
  for (const FlvTag& t : clip.tags) {
    if (t.type == kFlvScript) continue;
    ASSERT_TRUE(t.type == kFlvVideo || t.type == kFlvAudio);
    if (!firstMedia) firstMedia = &t;
    if (t.type == kFlvVideo) {
      ASSERT_TRUE(t.IsAvc());
      // The bool results add as 0 or 1, so these count the coded-data tags and the sequence
      // headers.
      coded += t.IsAvcCodedData();
      headers += t.IsAvcSequenceHeader();
      EXPECT_GE(t.timestamp, lastVideo) << "video timestamps rise";
      lastVideo = t.timestamp;
    } else {
      ASSERT_TRUE(t.IsAac());
      if (!firstAudio) firstAudio = &t;
      aacConfigs += t.IsAacConfig();
      ++audio;
      EXPECT_GE(t.timestamp, lastAudio) << "audio timestamps rise";
      lastAudio = t.timestamp;
    }
  }
  ASSERT_NE(firstMedia, nullptr);
  EXPECT_TRUE(firstMedia->IsAvcSequenceHeader()) << "the AVC sequence header comes first";
  ASSERT_NE(firstAudio, nullptr);
  EXPECT_TRUE(firstAudio->IsAacConfig()) << "the first audio tag is the AAC configuration";
  EXPECT_EQ(coded, c.codedFrames);
  EXPECT_EQ(headers, c.sequenceHeaders);
  EXPECT_EQ(aacConfigs, 1);
  // One AAC frame per 1024 samples over the clip, give or take the encoder's priming.
  const int expectedAudio = static_cast<int>(c.minDurationMs / 1000.0 * c.sampleRate / 1024);
  // The AAC configuration tag carries no samples, hence audio - 1; the 131 frames of the 44100 Hz
  // clips are within 4 of 129.
  EXPECT_NEAR(audio - 1, expectedAudio, 4);
}

// Every streamed tag becomes a media message that the client's readers take
// whole: the header's length matches, coded data carries N and length-prefixed
// NAL units that add up to N, sequence headers yield an SPS and a PPS.
TEST_P(FlvClips, MediaMessagesReadBackThroughTheClientReaders) {
  FlvClip clip;
  std::string error;
  ASSERT_TRUE(LoadFlvFile(ClipPath(GetParam().file), &clip, &error)) << error;
  std::vector<Bytes> spsSeen;
  int messages = 0;
  for (const FlvTag& t : clip.tags) {
    if (!IsStreamedTag(t)) continue;
    // The timestamp is offset by 1000 so the check shows the message carries the time it was given
    // rather than the tag's own.
    const Bytes m = MakeMediaMessage(t, 1000 + t.timestamp);
    ++messages;
    ASSERT_GE(m.size(), kMediaMessageHeaderSize);
    const MediaMessageHeader h = ReadMediaMessageHeader(m.data());
    EXPECT_EQ(h.type, t.type);
    EXPECT_EQ(h.timestamp, 1000 + t.timestamp);
    ASSERT_EQ(static_cast<size_t>(h.length), m.size() - kMediaMessageHeaderSize);
    // The payload must also fit the media buffer the client sizes from the clip's picture
    // dimensions.
    ASSERT_TRUE(MediaPayloadFits(h.length, kMediaMessageHeaderSize,
                                 MediaBufferSize(GetParam().width, GetParam().height)));
    const uint8_t* payload = m.data() + kMediaMessageHeaderSize;
    if (t.type == kFlvVideo) {
      VideoPayload v;
      ASSERT_TRUE(ReadVideoPayload(payload, static_cast<size_t>(h.length), &v));
      EXPECT_EQ(v.sequenceHeader, t.IsAvcSequenceHeader());
      if (v.sequenceHeader) {
        ASSERT_GT(v.spsSize, 0u);
        ASSERT_GT(v.ppsSize, 0u);
        // The low five bits of a NAL unit's first byte give its type.
        EXPECT_EQ(v.sps[0] & 0x1F, 7);  // NAL unit type SPS
        EXPECT_EQ(v.pps[0] & 0x1F, 8);  // PPS
        spsSeen.emplace_back(v.sps, v.sps + v.spsSize);
      } else {
        // An FLV AVC body has five bytes ahead of the NAL data: the frame and codec byte, the
        // packet type and a 24-bit composition time.
        EXPECT_EQ(v.dataSize, t.body.size() - 5);
        size_t at = 0;
        while (at + 4 <= v.dataSize) at += 4 + LoadBe32(v.data + at);
        EXPECT_EQ(at, v.dataSize) << "NAL unit lengths add up to N";
      }
    } else {
      AudioPayload a;
      ASSERT_TRUE(ReadAudioPayload(payload, static_cast<size_t>(h.length), &a));
      // An FLV AAC body has two bytes ahead of the audio data: the sound format byte and the AAC
      // packet type.
      EXPECT_EQ(a.dataSize, t.body.size() - 2);
    }
  }
  EXPECT_GT(messages, 0);
  ASSERT_EQ(static_cast<int>(spsSeen.size()), GetParam().sequenceHeaders);
  if (spsSeen.size() == 2) {
    EXPECT_NE(spsSeen[0], spsSeen[1]) << "the second half has its own SPS";
  }
}

// Each test name is the file name up to its first dot with every other non-alphanumeric character
// made an underscore, since test names allow only letters, digits and underscores:
// bars-640x480-stereo.flv becomes bars_640x480_stereo.
INSTANTIATE_TEST_SUITE_P(TestClips, FlvClips, ::testing::ValuesIn(kClips), [](const auto& info) {
  std::string name = info.param.file;
  name = name.substr(0, name.find('.'));
  for (char& ch : name)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
});

TEST(FlvReader, EndOfSequenceTagIsNotStreamed) {
  FlvTag eos;
  eos.type = kFlvVideo;
  // 0x17 marks an AVC keyframe and packet type 2 the end of sequence, a tag that carries no
  // picture.
  eos.body = {0x17, 0x02, 0, 0, 0};
  EXPECT_FALSE(IsStreamedTag(eos));
  FlvTag script;
  script.type = kFlvScript;
  script.body = {0x02, 0, 0};
  EXPECT_FALSE(IsStreamedTag(script));
}

TEST(FlvReader, DamagedFilesGiveAnError) {
  FlvClip good;
  std::string error;
  ASSERT_TRUE(LoadFlvFile(ClipPath("bars-320x240-mono.flv"), &good, &error)) << error;
  // Rebuild a small file: header and the first three tags.
  Bytes file = {'F', 'L', 'V', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0};
  // Where each rebuilt tag's header begins, so the cases below can cut or corrupt the file at
  // known places.
  std::vector<size_t> tagStarts;
  for (size_t i = 0; i < 3; ++i) {
    const FlvTag& t = good.tags[i];
    tagStarts.push_back(file.size());
    const size_t n = t.body.size();
    // The 11-byte tag header: type, 24-bit big-endian body size, the low 24 bits of the timestamp,
    // its top byte as the extended timestamp, and a zero 24-bit stream ID.
    file.insert(file.end(), {t.type, uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n), uint8_t(t.timestamp >> 16),
                             uint8_t(t.timestamp >> 8), uint8_t(t.timestamp), uint8_t(t.timestamp >> 24), 0, 0, 0});
    file.insert(file.end(), t.body.begin(), t.body.end());
    // Each PreviousTagSize holds the tag's header plus its body, 11 + n.
    const uint32_t prev = static_cast<uint32_t>(11 + n);
    file.insert(file.end(), {uint8_t(prev >> 24), uint8_t(prev >> 16), uint8_t(prev >> 8), uint8_t(prev)});
  }
  FlvClip clip;
  ASSERT_TRUE(ParseFlv(file.data(), file.size(), &clip, &error)) << error;
  EXPECT_EQ(clip.tags.size(), 3u);
  // The last PreviousTagSize may be missing.
  ASSERT_TRUE(ParseFlv(file.data(), file.size() - 4, &clip, &error)) << error;
  EXPECT_EQ(clip.tags.size(), 3u);

  // Each damaged input must make ParseFlv fail and leave a non-empty error.
  const struct {
    const char* what;
    Bytes bytes;
  } bad[] = {
      {"empty", {}},
      {"not FLV", Bytes{'F', 'L', 'X', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0}},
      {"header size past the end", Bytes{'F', 'L', 'V', 1, 5, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
      {"header size below 9", Bytes{'F', 'L', 'V', 1, 5, 0, 0, 0, 3, 0, 0, 0, 0}},
      {"a tag cut in its body", Bytes(file.begin(), file.begin() + tagStarts[1] + 20)},
      {"a tag cut in its header", Bytes(file.begin(), file.begin() + tagStarts[1] + 5)},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.what);
    EXPECT_FALSE(ParseFlv(b.bytes.data(), b.bytes.size(), &clip, &error));
    EXPECT_FALSE(error.empty());
  }
  // A body size that claims more than the file holds.
  Bytes lying = file;
  // Setting the top byte of the 24-bit body size makes it at least 0x7F0000, far more than this
  // three-tag file holds.
  lying[tagStarts[1] + 1] = 0x7F;
  EXPECT_FALSE(ParseFlv(lying.data(), lying.size(), &clip, &error));
}

// A file of one onMetaData tag holding the frame rate `rate`; the duration
// is one frame interval (33 ms when the rate is not taken).
TEST(FlvReader, FrameRatesOfTheMetaData) {
  // Each case gives the rate written, the rate ParseFlv should keep (0 when refused) and the
  // expected duration: 25 gives 1000 / 25 = 40 ms, 0.001 gives 1000000 ms, and 999.9 gives 1.0001,
  // which comes out as 1 ms.
  const struct {
    double rate;
    double taken;
    uint32_t durationMs;
  } cases[] = {
      {25, 25, 40},
      {0.001, 0.001, 1000000},
      {999.9, 999.9, 1},
      {1000, 0, 33},
      {0, 0, 33},
      {-30, 0, 33},
      {1e-9, 0, 33},
      {4.9e-324, 0, 33},  // the smallest denormal: 1000 / rate is infinite
      {std::numeric_limits<double>::quiet_NaN(), 0, 33},
      {std::numeric_limits<double>::infinity(), 0, 33},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    // An AMF0 body: the string onMetaData, then an ECMA array of one entry whose key is framerate
    // and whose value is a number.
    Bytes body = {0x02, 0, 10, 'o', 'n', 'M', 'e', 't', 'a', 'D', 'a', 't', 'a', 0x08, 0, 0, 0, 1,
                  0, 9, 'f', 'r', 'a', 'm', 'e', 'r', 'a', 't', 'e', 0x00};
    uint64_t bits;
    std::memcpy(&bits, &c.rate, sizeof bits);
    // AMF0 numbers are big-endian doubles, so the raw bits go out from the top byte down, which
    // carries NaN and infinity through unchanged.
    for (int i = 7; i >= 0; --i) body.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    // An empty key followed by 9 ends the ECMA array.
    body.insert(body.end(), {0, 0, 9});
    const size_t n = body.size();
    // The file header, then a script tag header whose 24-bit size is n with its top byte 0, a zero
    // timestamp and a zero stream ID; no PreviousTagSize follows the body.
    Bytes file = {'F', 'L', 'V', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0, kFlvScript, 0, uint8_t(n >> 8), uint8_t(n), 0, 0, 0, 0,
                  0, 0, 0};
    file.insert(file.end(), body.begin(), body.end());
    FlvClip clip;
    std::string error;
    ASSERT_TRUE(ParseFlv(file.data(), file.size(), &clip, &error)) << error;
    // EXPECT_EQ compares exactly; every refused rate, NaN included, must leave 0.
    EXPECT_EQ(clip.info.frameRate, c.taken);
    EXPECT_EQ(clip.info.durationMs, c.durationMs);
  }
}

TEST(FlvReader, AacConfigurations) {
  // Each case holds the configuration bytes, whether ReadAacConfig should accept them, and on
  // success the rate and channel count it should report.
  const struct {
    Bytes config;
    bool ok;
    int rate, channels;
  } cases[] = {
      {{0x12, 0x10}, true, 44100, 2},
      {{0x11, 0x88}, true, 48000, 1},
      {{0x17, 0x80, 0x2B, 0x11, 0x10}, true, 22050, 2},  // explicit 24-bit rate
      {{0x17, 0x80}, false, 0, 0},                        // explicit rate cut short
      {{0x12}, false, 0, 0},
      {{0x16, 0x90}, false, 0, 0},                        // frequency index 13 is reserved
      {{0x12, 0x00}, false, 0, 0},                        // channel configuration 0
  };
  for (const auto& c : cases) {
    int rate = 0, channels = 0;
    // rate and channels are only examined when the read succeeds.
    EXPECT_EQ(ReadAacConfig(c.config.data(), c.config.size(), &rate, &channels), c.ok);
    if (c.ok) {
      EXPECT_EQ(rate, c.rate);
      EXPECT_EQ(channels, c.channels);
    }
  }
}

}  // namespace
