// The media centre between the phone link and the renderer: what it makes of
// the start information (and which announced values it refuses), how it
// splits the phone's video and audio messages into packets, the video time
// base, what it drops, and where snapshots and idle pictures go. The renderer
// and the camera transport are recording stand-ins.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/media/media_center.h"
#include "client/media/media_render_impl.h"
#include "tests/doubles/fakemedia/recording_media.h"

namespace {

struct Packet {
  bool video;
  std::vector<uint8_t> bytes;
  int timestampMs;
  int startCodeLength;
  bool keyframe;
  int compositionMs;
};

// Records what the media centre asks of its renderer.
class RecordingRender : public MediaRender {
public:
  void SetInstanceIndex(int index) override { instanceIndex = index; }
  void SetSharedMemoryCamera(bool on) override { log.push_back(std::string("shared memory:") + (on ? "1" : "0")); }
  int GetDecoderMode() override { return modeInUse; }
  void SetDecoderMode(int mode) override { log.push_back("mode:" + std::to_string(mode)); }
  void Reserved() override { log.push_back("reserved"); }
  void SetAudioOutput(const wchar_t*, bool mute, int selection) override {
    log.push_back("audio:" + std::to_string(mute) + "," + std::to_string(selection));
  }
  void SetMediaFormat(const MediaFormat* f) override {
    format = *f;
    log.push_back("format");
  }
  void SetExtraData(const void*, int) override {}
  void SetExtraData2(const void*, int) override {}
  void PushVideo(const uint8_t* data, int length, int ts, int composition, int startCode, bool key) override {
    packets.push_back({true, std::vector<uint8_t>(data, data + length), ts, startCode, key, composition});
  }
  void PushAudio(const uint8_t* data, int length, int ts, int) override {
    packets.push_back({false, std::vector<uint8_t>(data, data + length), ts, 0, false, 0});
  }
  void Startup() override { log.push_back("startup"); }
  void Stop() override { log.push_back("stop"); }
  bool Snapshot(const std::wstring& path) override {
    snapshots.push_back(path);
    return hasDriverRenderer;
  }
  bool StartRecord(const std::wstring&) override { return false; }
  void StopRecord() override {}

  int instanceIndex = -1;
  int modeInUse = 0;
  bool hasDriverRenderer = false;
  MediaFormat format;
  std::vector<std::string> log;
  std::vector<Packet> packets;
  std::vector<std::wstring> snapshots;
};

// Appends one by one (GCC 12 warns wrongly about inserting an empty range).
void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) {
  for (uint8_t b : bytes) to.push_back(b);
}

void PutLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

std::vector<uint8_t> StartInfo(int32_t w, int32_t h, int32_t fps, int32_t rate, uint32_t channels) {
  std::vector<uint8_t> b(285, 0);
  b[0] = 0x12;
  PutLe32(b, 1, static_cast<uint32_t>(w));
  PutLe32(b, 5, static_cast<uint32_t>(h));
  PutLe32(b, 9, static_cast<uint32_t>(fps));
  PutLe32(b, 17, static_cast<uint32_t>(rate));
  PutLe32(b, 21, channels);
  return b;
}

std::vector<uint8_t> Message(uint8_t type, uint32_t ts, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> m(9);
  m[0] = type;
  PutLe32(m, 1, ts);
  PutLe32(m, 5, static_cast<uint32_t>(payload.size()));
  Append(m, payload);
  return m;
}

// An AVC sequence header carrying one SPS and one PPS.
std::vector<uint8_t> SequenceHeader(const std::vector<uint8_t>& sps, const std::vector<uint8_t>& pps) {
  std::vector<uint8_t> p = {0x17, 0x00, 0, 0, 0, 1, 0x64, 0, 0x1f, 0xff, 0xe1};
  p.push_back(static_cast<uint8_t>(sps.size() >> 8));
  p.push_back(static_cast<uint8_t>(sps.size()));
  Append(p, sps);
  p.push_back(1);
  p.push_back(static_cast<uint8_t>(pps.size() >> 8));
  p.push_back(static_cast<uint8_t>(pps.size()));
  Append(p, pps);
  return p;
}

// Coded data: frame byte, AVC packet type 1, composition time (signed
// 24-bit big-endian), then the phone's 4-byte big-endian block length and
// the block.
std::vector<uint8_t> Coded(bool key, const std::vector<uint8_t>& block, int compositionMs = 0) {
  const uint32_t c = static_cast<uint32_t>(compositionMs);
  std::vector<uint8_t> p = {static_cast<uint8_t>(key ? 0x17 : 0x27), 0x01, static_cast<uint8_t>(c >> 16),
                            static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)};
  const uint32_t n = static_cast<uint32_t>(block.size());
  p.push_back(static_cast<uint8_t>(n >> 24));
  p.push_back(static_cast<uint8_t>(n >> 16));
  p.push_back(static_cast<uint8_t>(n >> 8));
  p.push_back(static_cast<uint8_t>(n));
  Append(p, block);
  return p;
}

std::vector<uint8_t> Aac(const std::vector<uint8_t>& frame) {
  std::vector<uint8_t> p = {0xAF, 0x01};
  Append(p, frame);
  return p;
}

class MediaCenterTest : public ::testing::Test {
protected:
  MediaCenterTest() {
    auto r = std::make_unique<RecordingRender>();
    render = r.get();
    center = std::make_unique<MediaCenter>(std::move(r), &camera);
  }
  // What the link hands over: the records as the protocol reads them.
  void Start(int32_t w = 640, int32_t h = 480, int32_t fps = 30, int32_t rate = 44100, uint32_t ch = 2) {
    const auto s = StartInfo(w, h, fps, rate, ch);
    StartInformation info;
    ASSERT_TRUE(ReadStartInformation(s.data(), s.size(), &info));
    center->Start(info);
  }
  static MediaMessage Read(const std::vector<uint8_t>& m) {
    return ReadMediaMessage(ReadMediaMessageHeader(m.data()), m.data() + kMediaMessageHeaderSize);
  }
  void Video(uint32_t ts, const std::vector<uint8_t>& payload) { center->PushVideoTag(Read(Message(9, ts, payload))); }
  void Audio(uint32_t ts, const std::vector<uint8_t>& payload) { center->PushAudioTag(Read(Message(8, ts, payload))); }

  FakeCameraTransport camera;
  RecordingRender* render;
  std::unique_ptr<MediaCenter> center;
};

TEST_F(MediaCenterTest, StartTellsTheCameraFirstThenStartsTheRendererWithTheRequestedMode) {
  EXPECT_EQ(render->log, std::vector<std::string>({"reserved"}));
  center->SetRequestedDecoderMode(-1);
  Start(1280, 720, 25, 48000, 1);
  ASSERT_EQ(camera.formats.size(), 1u);
  EXPECT_EQ(camera.formats[0].width, 1280);
  EXPECT_EQ(camera.formats[0].height, 720);
  EXPECT_EQ(camera.formats[0].framesPerSecond, 25);
  EXPECT_EQ(render->log, std::vector<std::string>({"reserved", "shared memory:0", "mode:-1", "format", "startup"}));
  // A transport that chose the shared-memory camera: the next graph is told
  // so, and looks for no driver camera.
  camera.sharedMemoryCamera = true;
  Start(1280, 720, 25, 48000, 1);
  ASSERT_EQ(render->log.size(), 9u);
  EXPECT_EQ(render->log[5], "shared memory:1");
  EXPECT_EQ(render->format.audioSampleRate, 48000);
  EXPECT_EQ(center->Format().width, 1280);
  // The mode in use is the renderer's answer, not the request.
  render->modeInUse = 0;
  EXPECT_EQ(center->GetDecoderMode(), 0);
  EXPECT_EQ(center->RequestedDecoderMode(), -1);
}

struct FormatCase {
  const char* name;
  int32_t fps, rate;
  uint32_t channels;
  int32_t wantFps, wantRate;
  int wantChannels;  // low 16 bits
};

class CheckedFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(CheckedFormat, AnnouncedValuesAreTakenOrRefused) {
  const FormatCase c = GetParam();
  MediaFormat f;
  f.width = 640;
  f.height = 480;
  f.framesPerSecond = c.fps;
  f.audioSampleRate = c.rate;
  f.audioChannels = c.channels;
  const MediaFormat got = MediaCenter::CheckedFormat(f);
  EXPECT_EQ(got.framesPerSecond, c.wantFps);
  EXPECT_EQ(got.audioSampleRate, c.wantRate);
  EXPECT_EQ(got.audioChannels & 0xFFFF, c.wantChannels);
  EXPECT_EQ(got.width, 640);
  EXPECT_EQ(got.height, 480);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CheckedFormat,
    ::testing::Values(FormatCase{"Plain", 30, 44100, 2, 30, 44100, 2},
                      FormatCase{"NoFrameRate", 0, 44100, 2, 0, 44100, 2},
                      FormatCase{"NegativeFrameRate", -30, 44100, 2, 0, 44100, 2},
                      FormatCase{"HugeFrameRate", 100000, 44100, 2, 0, 44100, 2},
                      FormatCase{"HighChannelBitsIgnored", 30, 48000, 0x10001, 30, 48000, 1},
                      FormatCase{"ZeroChannels", 30, 44100, 0, 30, 44100, 2},
                      FormatCase{"NineChannels", 30, 44100, 9, 30, 44100, 2},
                      FormatCase{"NoAudio", 30, 0, 0, 30, 0, 0},
                      FormatCase{"TinySampleRate", 30, 5, 2, 30, 0, 2},
                      FormatCase{"HugeSampleRate", 30, 1000000, 2, 30, 0, 2},
                      FormatCase{"NegativeSampleRate", 30, -44100, 2, 30, 0, 2}),
    [](const ::testing::TestParamInfo<FormatCase>& i) { return std::string(i.param.name); });

TEST_F(MediaCenterTest, ZeroChannelsNeverReachTheRendererAsAPcmFormat) {
  Start(640, 480, 30, 44100, 0);
  WAVEFORMATEX wave;
  ASSERT_TRUE(PcmFormatFor(render->format, &wave));
  EXPECT_EQ(wave.nChannels, 2);
  EXPECT_EQ(wave.nBlockAlign, 4);
}

// Both kinds are timed on one clock, from the connection's first media
// packet, so that the recording can put the sound against the picture.
TEST_F(MediaCenterTest, VideoIsSplitAndBothKindsAreTimedFromTheFirstPacket) {
  Start();
  Video(0xFFFFFFE0u, Coded(true, {0, 0, 0, 1, 0x65}));  // before any sequence header: dropped
  Audio(0xFFFFFFE8u, Aac({0x21, 0x22}));                 // the first packet: time 0
  Video(0xFFFFFFF0u, SequenceHeader({0x67, 1, 2}, {0x68, 3}));
  Video(0x00000010u, Coded(true, {0, 0, 0, 2, 0x65, 9}, 67));  // the phone's clock wrapped
  Audio(0x00000012u, Aac({0x23}));
  Video(0x00000030u, Coded(false, {0, 0, 0, 1, 0x41}, -34));
  Video(0x00000040u, SequenceHeader({0x67, 4}, {0x68, 5}));  // a new header mid-stream

  ASSERT_EQ(render->packets.size(), 8u);
  EXPECT_FALSE(render->packets[0].video);
  EXPECT_EQ(render->packets[0].timestampMs, 0);
  EXPECT_EQ(render->packets[0].bytes, std::vector<uint8_t>({0x21, 0x22}));
  const Packet& sps = render->packets[1];
  EXPECT_EQ(sps.bytes, std::vector<uint8_t>({0x67, 1, 2}));
  EXPECT_EQ(sps.startCodeLength, 4);
  EXPECT_EQ(sps.timestampMs, 8);
  EXPECT_FALSE(sps.keyframe);
  EXPECT_EQ(sps.compositionMs, 0);
  EXPECT_EQ(render->packets[2].bytes, std::vector<uint8_t>({0x68, 3}));
  const Packet& key = render->packets[3];
  EXPECT_EQ(key.bytes, std::vector<uint8_t>({0, 0, 0, 2, 0x65, 9}));
  EXPECT_EQ(key.startCodeLength, 0);
  EXPECT_TRUE(key.keyframe);
  EXPECT_EQ(key.timestampMs, 0x28);
  EXPECT_EQ(key.compositionMs, 67) << "the phone's composition time goes with its picture";
  EXPECT_FALSE(render->packets[4].video);
  EXPECT_EQ(render->packets[4].timestampMs, 0x2A);
  EXPECT_FALSE(render->packets[5].keyframe);
  EXPECT_EQ(render->packets[5].timestampMs, 0x48);
  EXPECT_EQ(render->packets[5].compositionMs, -34);
  EXPECT_EQ(render->packets[6].timestampMs, 0x58);
  EXPECT_EQ(render->packets[7].bytes, std::vector<uint8_t>({0x68, 5}));
}

TEST_F(MediaCenterTest, MessagesWithoutDataOrMalformedAreDroppedAndFixNoTimeBase) {
  Start();
  Video(100, SequenceHeader({}, {}));          // empty SPS and PPS: nothing to push
  Video(200, Coded(true, {}));                 // N = 0
  Audio(300, Aac({}));                         // a bare 2-byte AAC header
  Audio(310, {0xAF});                          // shorter than the AAC header
  Video(400, {0x17, 0x01, 0, 0});              // fewer than 9 payload bytes
  Video(500, {0x17, 0x00, 0, 0, 0, 1, 0x64, 0, 0x1f, 0xff, 0xe1, 0x00, 0x40, 0x67});  // SPS cut short
  auto longBlock = Coded(false, {0, 0, 0, 1, 0x41});
  longBlock[8] = 0x50;  // announces more than it carries
  Video(600, longBlock);
  EXPECT_TRUE(render->packets.empty());
  // The first packet that carries data still starts the time base.
  Video(1000, SequenceHeader({0x67}, {0x68}));
  ASSERT_EQ(render->packets.size(), 2u);
  EXPECT_EQ(render->packets[0].timestampMs, 0);
}

TEST_F(MediaCenterTest, StopDropsEveryPushUntilTheNextStartWhichForgetsTheSequenceHeader) {
  Start();
  Video(10, SequenceHeader({0x67}, {0x68}));
  center->Stop();
  EXPECT_EQ(render->log.back(), "stop");
  const size_t before = render->packets.size();
  Video(20, Coded(true, {0, 0, 0, 1, 0x65}));
  Audio(20, Aac({1, 2}));
  EXPECT_EQ(render->packets.size(), before);

  Start();
  Video(30, Coded(true, {0, 0, 0, 1, 0x65}));  // needs this connection's own header
  EXPECT_EQ(render->packets.size(), before);
  Video(7000, SequenceHeader({0x67}, {0x68}));
  Video(7040, Coded(true, {0, 0, 0, 1, 0x65}));
  ASSERT_EQ(render->packets.size(), before + 3);
  EXPECT_EQ(render->packets[before].timestampMs, 0) << "the new connection has its own time base";
  EXPECT_EQ(render->packets[before + 2].timestampMs, 40);
}

TEST_F(MediaCenterTest, SnapshotGoesToTheGraphsDriverRendererElseToTheCamera) {
  render->hasDriverRenderer = true;
  center->Snapshot(L"C:\\a.jpg");
  EXPECT_TRUE(camera.snapshots.empty());
  render->hasDriverRenderer = false;
  center->Snapshot(L"C:\\b.jpg");
  ASSERT_EQ(camera.snapshots.size(), 1u);
  EXPECT_EQ(camera.snapshots[0], L"C:\\b.jpg");
  EXPECT_EQ(render->snapshots.size(), 2u);

  MediaCenter alone(std::make_unique<RecordingRender>(), nullptr);
  alone.Snapshot(L"C:\\c.jpg");  // nowhere to go: nothing happens
  EXPECT_FALSE(alone.IsCameraInUse());
}

TEST_F(MediaCenterTest, IdlePicturesAndTheInUseQuestionGoToTheCamera) {
  const BYTE pixels[12] = {};
  center->PushFrame(pixels, 2, 2, 8);
  EXPECT_EQ(camera.framesPushed, 1);
  camera.inUse = true;
  EXPECT_TRUE(center->IsCameraInUse());
}

}  // namespace
