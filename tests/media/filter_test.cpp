// The live source filter in real graphs (Wine's filter graph manager, sample
// grabber and null renderer): pictures and PCM leaving its pins, the decoder
// modes and their fallback, the queues under a stalled consumer, stopping.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "client/media/annexb.h"
#include "client/media/ff_video_decoder.h"
#include "client/media/media_source_filter.h"
#include "client/media/video_decoder_setup.h"
#include "tests/media/clip.h"
#include "tests/media/filter_graph.h"
#include "tests/media/picture_check.h"
#include "tools/probe/probe_index.h"

namespace {

// The largest difference from an expected colour or luma that CheckBars and CheckNv12Bars accept.
constexpr int kColourTolerance = 8;
// Every WaitForCount in these tests gives up after 20 seconds.
constexpr DWORD kWaitMs = 20000;

// 16-bit PCM, for example 2 channels at 44100 Hz: 4-byte blocks and 176400 bytes a second.
WAVEFORMATEX Pcm(int channels, int rate) {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = static_cast<WORD>(channels);
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = 16;
  f.nBlockAlign = static_cast<WORD>(channels * 2);
  f.nAvgBytesPerSec = f.nBlockAlign * rate;
  return f;
}

// Each test runs with COM initialised for a multithreaded apartment, which the graph and the Wine
// filters need.
class FilterTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
  void TearDown() override { CoUninitialize(); }
};

// --- video ---------------------------------------------------------------

TEST_F(FilterTest, BarsClipLeavesTheVideoPinAsTopDownRgb24PicturesInTheirColours) {
  Clip clip = LoadClip("media-bars.flv");
  FilterGraph g;
  DecoderMode mode = kDecoderModeSoftware;
  // mode is passed in and out: it reports the decoder mode actually installed on the pin.
  ASSERT_TRUE(OpenVideoDecoder(g.Filter()->VideoPin(), &mode, 640, 480, nullptr, 0));
  EXPECT_EQ(mode, kDecoderModeSoftware);
  ASSERT_EQ(g.Connect(true), S_OK);

  AM_MEDIA_TYPE mt{};
  ASSERT_EQ(g.ConnectedType(&mt), S_OK);
  ASSERT_EQ(mt.formattype, FORMAT_VideoInfo);
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_RGB24);
  // 640 RGB24 pixels take 1920 bytes a row, already a multiple of four, so the image is 1920 × 480
  // bytes with no padding.
  const BITMAPINFOHEADER& bmi = reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
  EXPECT_EQ(bmi.biWidth, 640);
  EXPECT_EQ(bmi.biHeight, -480) << "top-down";
  EXPECT_EQ(bmi.biBitCount, 24);
  EXPECT_EQ(bmi.biSizeImage, 1920u * 480);
  // The connected type's format block belongs to the caller and is freed with CoTaskMemFree.
  CoTaskMemFree(mt.pbFormat);
  EXPECT_EQ(g.Filter()->VideoPin().Stride(), 1920);

  ASSERT_TRUE(SUCCEEDED(g.Run()));  // S_FALSE: the renderer completes its pause later
  PushPaced(g.Filter()->VideoPin(), clip.Video());
  // media-bars.flv holds 60 coded pictures, so one picture is expected per packet that is not a
  // parameter set.
  ASSERT_TRUE(g.Collector().WaitForCount(60, kWaitMs)) << g.Collector().Count() << " pictures";
  Sleep(200);  // nothing more is coming
  std::vector<Grabbed> s = g.Collector().Samples();
  ASSERT_EQ(s.size(), 60u);
  for (size_t i = 0; i < s.size(); ++i) {
    ASSERT_EQ(s[i].bytes.size(), 1920u * 480) << i;
    EXPECT_FALSE(s[i].timed) << "pictures carry no times";
  }
  // Only the first and the last picture are checked for the bars and the top band.
  EXPECT_EQ(CheckBars(s[0].bytes.data(), 640, 480, 1920, 0, 48, kColourTolerance), "");
  EXPECT_EQ(CheckBars(s[59].bytes.data(), 640, 480, 1920, 0, 48, kColourTolerance), "");
  EXPECT_EQ(g.Stop(), S_OK);
}

// A phone whose encoder uses B-pictures sends them in decoding order: the
// pin delivers them in the order they are shown (each carries its index in
// its pixels), every one of them but those the decoder still holds when the
// clip ends, in both decoder kinds.
class ReorderedPictures : public FilterTest, public ::testing::WithParamInterface<DecoderMode> {};

TEST_P(ReorderedPictures, LeaveTheVideoPinInTheOrderTheyAreShown) {
  Clip clip = LoadClip("bframes-1366x768-mono.flv");
  ASSERT_EQ(clip.VideoFrames(), 60);
  FilterGraph g;
  DecoderMode mode = GetParam();
  // The requested mode may come back as software if no device opens, so the layout below is chosen
  // from the returned mode.
  ASSERT_TRUE(OpenVideoDecoder(g.Filter()->VideoPin(), &mode, 1366, 768, nullptr, 0));
  ASSERT_EQ(g.Connect(true), S_OK);
  ASSERT_TRUE(SUCCEEDED(g.Run()));
  PushPaced(g.Filter()->VideoPin(), clip.Video());
  // The decoder keeps the last pictures until more come (two for this clip).
  ASSERT_TRUE(g.Collector().WaitForCount(58, kWaitMs)) << g.Collector().Count() << " pictures";
  Sleep(200);  // nothing more is coming
  const std::vector<Grabbed> s = g.Collector().Samples();
  ASSERT_EQ(s.size(), 58u);
  // Negative modes are software and give RGB24. Every other mode gives NV12.
  const bool rgb = mode < 0;
  for (size_t i = 0; i < s.size(); ++i) {
    // RGB24 top-down: the band's middle row; NV12: the luma plane's.
    const size_t rowBytes = rgb ? g.Filter()->VideoPin().Stride() : 1366;
    // 768 / 18 = 42, so row 42 is read in every picture.
    const uint8_t* row = s[i].bytes.data() + rowBytes * (768 / 18);
    // The i-th picture delivered must carry index i, so any order other than display order fails
    // here.
    EXPECT_EQ(ReadBandIndex(row, 1366, rgb ? 3 : 1, rgb ? 1 : 0), static_cast<int>(i)) << "picture " << i;
    EXPECT_FALSE(s[i].timed);
  }
  EXPECT_EQ(g.Stop(), S_OK);
}

// The automatic mode is named Hardware even where it falls back to software.
INSTANTIATE_TEST_SUITE_P(Decoders, ReorderedPictures, ::testing::Values(kDecoderModeSoftware, kDecoderModeAuto),
                         [](const ::testing::TestParamInfo<DecoderMode>& info) {
                           return info.param < 0 ? std::string("Software") : std::string("Hardware");
                         });

TEST_F(FilterTest, PictureSizeChangeMidStreamKeepsDeliveringTheWholeNewPicture) {
  Clip clip = LoadClip("media-sizechange.flv");
  FilterGraph g;
  DecoderMode mode = kDecoderModeSoftware;
  ASSERT_TRUE(OpenVideoDecoder(g.Filter()->VideoPin(), &mode, 640, 480, nullptr, 0));
  ASSERT_EQ(g.Connect(true), S_OK);
  ASSERT_TRUE(SUCCEEDED(g.Run()));  // S_FALSE: the renderer completes its pause later
  PushPaced(g.Filter()->VideoPin(), clip.Video());
  ASSERT_TRUE(g.Collector().WaitForCount(60, kWaitMs)) << g.Collector().Count() << " pictures";
  std::vector<Grabbed> s = g.Collector().Samples();
  // Both halves come out 1920 × 480 bytes, because the pin keeps its configured 640 × 480 across
  // the source's size change.
  ASSERT_EQ(s[29].bytes.size(), 1920u * 480);
  ASSERT_EQ(s[59].bytes.size(), 1920u * 480);
  // First part: 640x480 with the band on top; second: 320x240 scaled up, the
  // band at the bottom.
  EXPECT_EQ(CheckBars(s[29].bytes.data(), 640, 480, 1920, 0, 48, kColourTolerance), "");
  EXPECT_EQ(CheckBars(s[59].bytes.data(), 640, 480, 1920, 432, 480, kColourTolerance), "");
}

TEST_F(FilterTest, PacketWithoutADeliveryBufferIsStillDecoded) {
  // Pictures 3 to 6 find no delivery buffer; picture 7, which refers to
  // them, must still come out exactly as a decoder that saw everything gives it.
  Clip clip = LoadClip("bench-1920x1080-30.flv");
  std::vector<const ClipPacket*> packets = clip.Video();
  // The SPS and PPS packets, then the first eight pictures, numbered 0 to 7.
  packets.resize(2 + 8);
  std::vector<uint8_t> expected;
  {
    FFVideoDecoder reference;
    ASSERT_TRUE(reference.OpenVideo(1920, 1080, 24));
    for (const ClipPacket* p : packets) {
      std::vector<uint8_t> d(p->data);
      if (p->startCodeLength == 4) {
        // The reference decode gets the same Annex B bytes as the video pin: a start code before a
        // parameter set, otherwise rewritten length prefixes.
        d.insert(d.begin(), {0, 0, 0, 1});
      } else {
        RewriteLengthPrefixes(d.data(), d.size());
      }
      const int n = reference.Decode(d.data(), static_cast<int>(d.size()));
      // expected ends up holding the last picture the reference decoder gives out.
      if (n > 0) expected.assign(reference.GetOutputBuffer(), reference.GetOutputBuffer() + n);
    }
  }
  // A 1920-pixel RGB24 row is 5760 bytes.
  ASSERT_EQ(expected.size(), 5760u * 1080);

  // No graph is built: ProcessPacket is driven directly, with samples from an allocator of its
  // own.
  MediaSourceFilter* filter = new MediaSourceFilter();
  filter->AddRef();
  COutputPinVideo& pin = filter->VideoPin();
  DecoderMode mode = kDecoderModeSoftware;
  ASSERT_TRUE(OpenVideoDecoder(pin, &mode, 1920, 1080, nullptr, 0));
  ComPtr<IMemAllocator> allocator;
  ASSERT_EQ(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&allocator)), S_OK);
  // One buffer the size of one picture, with alignment 1 and no prefix.
  ALLOCATOR_PROPERTIES want{1, 5760 * 1080, 1, 0}, got{};
  ASSERT_EQ(allocator->SetProperties(&want, &got), S_OK);
  ASSERT_EQ(allocator->Commit(), S_OK);
  std::vector<uint8_t> last;
  for (size_t i = 0; i < packets.size(); ++i) {
    auto packet = MakeMediaPacket(packets[i]->data.data(), static_cast<int>(packets[i]->data.size()), 0,
                                  packets[i]->startCodeLength, packets[i]->keyframe);
    // For i of 0 and 1 this unsigned subtraction wraps around, so the i >= 2 test is what keeps
    // the parameter sets out of the skipped range.
    const size_t picture = i - 2;  // after SPS and PPS
    if (i >= 2 && picture >= 3 && picture <= 6) {
      // With no sample, the pin must report kSkip yet still decode the packet, or picture 7's
      // references would be missing.
      EXPECT_EQ(pin.ProcessPacket(nullptr, *packet), COutputPin::kSkip);
      continue;
    }
    IMediaSample* sample = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    // Only delivered pictures update last.
    if (pin.ProcessPacket(sample, *packet) == COutputPin::kDeliver) {
      BYTE* p = nullptr;
      sample->GetPointer(&p);
      last.assign(p, p + sample->GetActualDataLength());
    }
    // The sample is released on every path, because with one buffer the next GetBuffer would
    // otherwise wait forever.
    sample->Release();
  }
  allocator->Decommit();
  ASSERT_EQ(last.size(), expected.size());
  // The comparison is byte for byte, with no colour tolerance.
  EXPECT_TRUE(last == expected) << "the last picture differs from the reference decode";
  filter->Release();
}

// --- decoder modes -------------------------------------------------------

// Luma of the eight 100% bars in limited range (BT.601).
const int kBarLuma[8] = {235, 210, 170, 145, 106, 81, 41, 16};

// Reads only the luma plane (width bytes a row). For width 640 it samples x = 40, 120, … 600, the
// middle of each bar, on rows 60, 100, … 460, then the top band at row 10. It returns the first
// mismatch, or an empty string.
std::string CheckNv12Bars(const std::vector<uint8_t>& nv12, int width, int height) {
  for (int y = 60; y < height; y += 40) {
    for (int i = 0; i < 8; ++i) {
      const int x = i * (width / 8) + width / 16;
      const int luma = nv12[static_cast<size_t>(y) * width + x];
      if (abs(luma - kBarLuma[i]) > kColourTolerance)
        return "luma at (" + std::to_string(x) + "," + std::to_string(y) + ") is " + std::to_string(luma);
    }
  }
  const int bandLuma = nv12[static_cast<size_t>(10) * width + width / 2];
  if (abs(bandLuma - 235) > kColourTolerance) return "top band luma is " + std::to_string(bandLuma);
  return "";
}

struct ModeCase {
  DecoderMode requested;
  bool alwaysSoftware;  // this FFmpeg has no such device type: always falls back
};

class DecoderModes : public FilterTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(DecoderModes, ModeInUseIsReportedAndItsPicturesLeaveThePin) {
  const ModeCase c = GetParam();
  Clip clip = LoadClip("media-bars.flv");
  FilterGraph g;
  COutputPinVideo& pin = g.Filter()->VideoPin();
  DecoderMode mode = c.requested;
  ASSERT_TRUE(OpenVideoDecoder(pin, &mode, 640, 480, nullptr, 0)) << "mode " << c.requested;
  if (c.alwaysSoftware) {
    EXPECT_EQ(mode, kDecoderModeSoftware);
  } else {
    // Depends on the machine: the hardware mode itself, or software after
    // its device could not be opened.
    EXPECT_TRUE(mode == c.requested || mode == kDecoderModeSoftware) << mode;
  }
  // The pin must hold the decoder of the mode OpenVideoDecoder reported, fallback included.
  EXPECT_EQ(pin.InstalledDecoderMode(), mode) << "the pin's decoder is the one reported";
  ASSERT_EQ(g.Connect(true), S_OK);
  AM_MEDIA_TYPE mt{};
  ASSERT_EQ(g.ConnectedType(&mt), S_OK);
  const GUID subtype = mt.subtype;
  CoTaskMemFree(mt.pbFormat);
  ASSERT_TRUE(SUCCEEDED(g.Run()));  // S_FALSE: the renderer completes its pause later
  PushPaced(pin, clip.Video());
  ASSERT_TRUE(g.Collector().WaitForCount(60, kWaitMs)) << g.Collector().Count() << " pictures in mode " << mode;
  const std::vector<Grabbed> s = g.Collector().Samples();
  // Software output is 1920 × 480 bytes of RGB24. NV12 is 640 × 480 luma plus half that of chroma,
  // 460800 bytes.
  if (mode < 0) {
    EXPECT_EQ(subtype, MEDIASUBTYPE_RGB24);
    ASSERT_EQ(s[59].bytes.size(), 1920u * 480);
    EXPECT_EQ(CheckBars(s[59].bytes.data(), 640, 480, 1920, 0, 48, kColourTolerance), "");
  } else {
    EXPECT_EQ(subtype, MEDIASUBTYPE_NV12);
    ASSERT_EQ(s[59].bytes.size(), 640u * 480 * 3 / 2) << "the sample's length is the bytes written";
    EXPECT_EQ(CheckNv12Bars(s[59].bytes, 640, 480), "");
  }
}

// Entries marked true must always end in software mode, -1 because it is software itself. Modes 0,
// 2 and 3 may give either, depending on the machine.
INSTANTIATE_TEST_SUITE_P(Table, DecoderModes,
                         ::testing::Values(ModeCase{-1, true}, ModeCase{0, false}, ModeCase{1, true},
                                           ModeCase{2, false}, ModeCase{3, false}, ModeCase{4, true},
                                           ModeCase{5, true}, ModeCase{7, true}),
                         [](const ::testing::TestParamInfo<ModeCase>& info) {
                           // Test names allow no minus sign, so -1 becomes ModeMinus1.
                           return "Mode" + std::string(info.param.requested < 0 ? "Minus" : "") +
                                  std::to_string(abs(info.param.requested));
                         });

// --- audio ---------------------------------------------------------------

struct PcmCase {
  const char* name;
  const char* clip;
  int channels, rate;
  std::vector<uint8_t> config;  // replaces the clip's configuration when set
  // Samples per block × channels × 2 bytes, for example 2048 × 2 × 2 = 8192 for the HE-AAC case.
  int bytesPerBlock;
};

class AudioPin : public FilterTest, public ::testing::WithParamInterface<PcmCase> {};

TEST_P(AudioPin, AacBecomesTimedPcmBlocks) {
  const PcmCase c = GetParam();
  Clip clip = LoadClip(c.clip);
  FilterGraph g;
  COutputPinAudio& pin = g.Filter()->AudioPin();
  WAVEFORMATEX format = Pcm(c.channels, c.rate);
  pin.SetAudioFormat(&format);
  ASSERT_EQ(g.Connect(false), S_OK);
  AM_MEDIA_TYPE mt{};
  ASSERT_EQ(g.ConnectedType(&mt), S_OK);
  ASSERT_EQ(mt.formattype, FORMAT_WaveFormatEx);
  EXPECT_EQ(reinterpret_cast<WAVEFORMATEX*>(mt.pbFormat)->nChannels, c.channels);
  CoTaskMemFree(mt.pbFormat);

  // The first packet of the stream is the configuration, then raw frames.
  ClipPacket config = *clip.AudioConfig();
  // Only the bytes are replaced, so the configuration keeps the clip packet's timestamp.
  if (!c.config.empty()) config.data = c.config;
  std::vector<const ClipPacket*> packets{&config};
  for (const ClipPacket* p : clip.Audio()) packets.push_back(p);
  // The configuration packet makes no block, so one block is expected per raw frame.
  const size_t frames = packets.size() - 1;

  ASSERT_TRUE(SUCCEEDED(g.Run()));  // S_FALSE: the renderer completes its pause later
  // The queue is kept at two packets or fewer.
  PushPaced(pin, packets, 2);
  ASSERT_TRUE(g.Collector().WaitForCount(frames, kWaitMs)) << g.Collector().Count() << " of " << frames;
  Sleep(200);
  const std::vector<Grabbed> s = g.Collector().Samples();
  ASSERT_EQ(s.size(), frames) << "the configuration makes no block";
  // Times are in 100 ns units relative to the first raw frame, so a frame 23 ms after it starts at
  // 230000.
  const REFERENCE_TIME t0 = REFERENCE_TIME(packets[1]->timestampMs) * 10000;
  for (size_t i = 0; i < s.size(); ++i) {
    ASSERT_EQ(static_cast<int>(s[i].bytes.size()), c.bytesPerBlock) << "block " << i;
    ASSERT_TRUE(s[i].timed);
    EXPECT_EQ(s[i].start, REFERENCE_TIME(packets[i + 1]->timestampMs) * 10000 - t0) << i;
    // Each block's stop time is its start plus one unit.
    EXPECT_EQ(s[i].stop, s[i].start + 1) << i;
    EXPECT_TRUE(s[i].syncPoint);
  }
  EXPECT_EQ(s[0].start, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Clips, AudioPin,
    ::testing::Values(PcmCase{"Stereo44100", "media-bars.flv", 2, 44100, {}, 1024 * 4},
                      PcmCase{"Mono48000", "media-mono.flv", 1, 48000, {}, 1024 * 2},
                      // Explicit SBR signalling: 22050 Hz core, 44100 Hz out, 2048 samples a block.
                      PcmCase{"HeAac44100", "media-aac22k.flv", 2, 44100, {0x2B, 0x92, 0x08, 0x00}, 2048 * 4}),
    [](const ::testing::TestParamInfo<PcmCase>& info) { return std::string(info.param.name); });

// Stands in for the virtual microphone writer.
class PcmSpy : public PcmWriter {
public:
  void SetInputFormat(const WAVEFORMATEX* f) override { format = *f; }
  // Write runs on the pin's streaming thread, hence the lock. The test takes the same lock before
  // reading blocks.
  bool Write(const uint8_t* pcm, int size) override {
    std::lock_guard<std::mutex> lock(mutex);
    blocks.emplace_back(pcm, pcm + size);
    return true;
  }
  WAVEFORMATEX format{};
  std::mutex mutex;
  std::vector<std::vector<uint8_t>> blocks;
};

TEST_F(FilterTest, WithAVirtualMicrophoneThePcmGoesToItsWriter) {
  Clip clip = LoadClip("media-bars.flv");
  FilterGraph g;
  PcmSpy mic;
  COutputPinAudio& pin = g.Filter()->AudioPin();
  // The spy is attached before SetAudioFormat, which hands it the format, as the three checks
  // below show.
  pin.SetAuvra(&mic, 0);
  WAVEFORMATEX format = Pcm(2, 44100);
  pin.SetAudioFormat(&format);
  EXPECT_EQ(mic.format.nChannels, 2);
  EXPECT_EQ(mic.format.nSamplesPerSec, 44100u);
  EXPECT_EQ(mic.format.wFormatTag, WAVE_FORMAT_PCM);
  ASSERT_EQ(g.Connect(false), S_OK);
  std::vector<const ClipPacket*> packets{clip.AudioConfig()};
  for (const ClipPacket* p : clip.Audio()) packets.push_back(p);
  ASSERT_TRUE(SUCCEEDED(g.Run()));
  PushPaced(pin, packets, 2);
  const size_t frames = packets.size() - 1;
  ASSERT_TRUE(g.Collector().WaitForCount(frames, kWaitMs)) << g.Collector().Count() << " of " << frames;
  const std::vector<Grabbed> s = g.Collector().Samples();
  std::lock_guard<std::mutex> lock(mic.mutex);
  ASSERT_EQ(mic.blocks.size(), frames);
  bool sound = false;
  for (size_t i = 0; i < frames; ++i) {
    ASSERT_EQ(mic.blocks[i].size(), 4096u) << i;
    for (uint8_t b : mic.blocks[i]) sound |= b != 0;
    // Writing to the microphone does not shorten the sample: it still carries the 4096-byte block.
    EXPECT_EQ(s[i].bytes.size(), 4096u) << "the sample still carries the block's length";
    EXPECT_TRUE(s[i].timed);
  }
  EXPECT_TRUE(sound);
  EXPECT_EQ(s[0].start, 0);
}

// --- queues and state changes --------------------------------------------

TEST_F(FilterTest, StopWithEmptyQueuesReturnsPromptly) {
  FilterGraph g;
  DecoderMode mode = kDecoderModeSoftware;
  ASSERT_TRUE(OpenVideoDecoder(g.Filter()->VideoPin(), &mode, 640, 480, nullptr, 0));
  ASSERT_EQ(g.Connect(true), S_OK);
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(SUCCEEDED(g.Run()));  // S_FALSE: the renderer completes its pause later
    // The pin thread is given time to reach its wait for packets, so Pause and Stop must wake an
    // idle thread.
    Sleep(50);  // the pin thread is waiting for packets
    DWORD t0 = GetTickCount();
    ASSERT_EQ(g.Pause(), S_OK);
    ASSERT_EQ(g.Stop(), S_OK);
    // The unsigned tick difference stays correct across a counter wraparound.
    EXPECT_LT(GetTickCount() - t0, 2000u) << "round " << round;
  }
  EXPECT_EQ(g.Filter()->VideoPin().Queue().Count(), 0u);
}

TEST_F(FilterTest, StalledConsumerKeepsTheVideoQueueUnderItsByteCap) {
  Clip clip = LoadClip("media-bars.flv");
  FilterGraph g;
  COutputPinVideo& pin = g.Filter()->VideoPin();
  DecoderMode mode = kDecoderModeSoftware;
  ASSERT_TRUE(OpenVideoDecoder(pin, &mode, 640, 480, nullptr, 0));
  ASSERT_EQ(g.Connect(true), S_OK);
  g.Collector().Close();  // the first picture never returns from the grabber
  ASSERT_TRUE(SUCCEEDED(g.Run()));  // S_FALSE: the renderer completes its pause later
  std::vector<const ClipPacket*> packets = clip.Video();
  // SPS, PPS and the first picture: that picture reaches the grabber and stays held in SampleCB.
  PushPaced(pin, {packets[0], packets[1], packets[2]});
  // Waiting for that first sample guarantees the streaming thread is blocked before the pushes
  // begin.
  ASSERT_TRUE(g.Collector().WaitForCount(1, kWaitMs));
  // Ten seconds of 100 KB pictures behind a keyframe that stays in front.
  std::vector<uint8_t> big(100 * 1024, 0);
  size_t most = 0, longest = 0;
  for (int i = 0; i < 300; ++i) {
    // 300 packets of 100 KB, timestamped 0 to 299 ms, with start code length 0 and only the first
    // marked as a keyframe.
    pin.Push(big.data(), static_cast<int>(big.size()), i, 0, 0, i == 0 ? 1 : 0);
    most = std::max(most, pin.Queue().Bytes());
    longest = std::max(longest, pin.Queue().Count());
  }
  EXPECT_LE(most, COutputPinVideo::kQueueMaxBytes);
  EXPECT_GT(longest, static_cast<size_t>(COutputPinVideo::kQueueLimit)) << "a keyframe in front lets it pass its limit";
  EXPECT_LT(pin.Queue().Count(), longest) << "until the byte cap drops packets";
  // The held SampleCB returns before Stop, which must then finish within five seconds.
  g.Collector().Open();
  DWORD t0 = GetTickCount();
  ASSERT_EQ(g.Stop(), S_OK);
  EXPECT_LT(GetTickCount() - t0, 5000u);
  EXPECT_EQ(pin.Queue().Count(), 0u) << "a state change empties the queue";
}

TEST_F(FilterTest, PinsTypesAndPushSource) {
  MediaSourceFilter* filter = new MediaSourceFilter();
  filter->AddRef();
  EXPECT_EQ(filter->GetPinCount(), 2);
  EXPECT_EQ(filter->GetPin(0), static_cast<CBasePin*>(&filter->VideoPin()));
  EXPECT_EQ(filter->GetPin(1), static_cast<CBasePin*>(&filter->AudioPin()));
  // Before OpenVideoDecoder the pin reports -2.
  EXPECT_EQ(filter->VideoPin().InstalledDecoderMode(), -2);

  CMediaType type;
  EXPECT_EQ(filter->VideoPin().GetMediaType(0, &type), VFW_S_NO_MORE_ITEMS) << "nothing before a format is set";
  DecoderMode mode = kDecoderModeSoftware;
  ASSERT_TRUE(OpenVideoDecoder(filter->VideoPin(), &mode, 320, 240, nullptr, 0));
  EXPECT_EQ(filter->VideoPin().GetMediaType(-1, &type), E_INVALIDARG);
  EXPECT_EQ(filter->VideoPin().GetMediaType(1, &type), VFW_S_NO_MORE_ITEMS);
  ASSERT_EQ(filter->VideoPin().GetMediaType(0, &type), S_OK);
  EXPECT_EQ(filter->VideoPin().CheckMediaType(&type), S_OK);
  // A width that no longer matches the configured 320 × 240 makes the type unacceptable.
  reinterpret_cast<VIDEOINFOHEADER*>(type.Format())->bmiHeader.biWidth = 321;
  EXPECT_EQ(filter->VideoPin().CheckMediaType(&type), E_INVALIDARG);
  // SetRgbFormat refuses a zero width and sizes too large to hold.
  EXPECT_FALSE(filter->VideoPin().SetRgbFormat(0, 240));
  EXPECT_FALSE(filter->VideoPin().SetRgbFormat(100000, 100000));

  // Not connected: pushes are dropped.
  const uint8_t bytes[16] = {};
  filter->VideoPin().Push(bytes, sizeof bytes, 0, 0, 0, 1);
  filter->AudioPin().Push(bytes, sizeof bytes, 0, 0, 0, 0);
  EXPECT_EQ(filter->VideoPin().Queue().Count(), 0u);
  EXPECT_EQ(filter->AudioPin().Queue().Count(), 0u);

  ComPtr<IAMPushSource> push;
  // The audio pin also answers IAMPushSource, reporting AM_PUSHSOURCECAPS_INTERNAL_RM and leaving
  // latency and stream offset unimplemented.
  ASSERT_EQ(filter->AudioPin().QueryInterface(IID_PPV_ARGS(&push)), S_OK);
  ULONG flags = 0;
  EXPECT_EQ(push->GetPushSourceFlags(&flags), S_OK);
  EXPECT_EQ(flags, static_cast<ULONG>(AM_PUSHSOURCECAPS_INTERNAL_RM));
  REFERENCE_TIME t;
  EXPECT_EQ(push->GetLatency(&t), E_NOTIMPL);
  EXPECT_EQ(push->SetStreamOffset(0), E_NOTIMPL);
  // The interface reference is dropped before the filter's last Release.
  push.Reset();
  filter->Release();
}

}  // namespace
