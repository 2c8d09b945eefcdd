// FFmpeg decoders on the clips of tests/data: pictures, sizes, colours, the
// held-frame and size-change cases, AAC to PCM byte counts, the hardware
// device choice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "client/media/aac_silence.h"
#include "client/media/annexb.h"
#include "client/media/ff_audio_decoder.h"
#include "client/media/ff_hw_video_decoder.h"
#include "client/media/ff_video_decoder.h"
#include "tests/harness/fenced_memory.h"
#include "tests/harness/skip.h"
#include "tests/media/clip.h"
#include "tests/media/picture_check.h"

namespace {

constexpr int kColourTolerance = 8;

// The packet as the video pin hands it to the decoder: start codes in place
// of the length fields.
std::vector<uint8_t> AnnexB(const ClipPacket& p) {
  std::vector<uint8_t> d(p.data);
  if (p.startCodeLength == 4) {
    d.insert(d.begin(), {0, 0, 0, 1});
  } else {
    RewriteLengthPrefixes(d.data(), d.size());
  }
  return d;
}

int Stride24(int width) { return (24 * width + 31) / 8 & ~3; }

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

TEST(FFVideoDecoder, BarsClipGivesEveryPictureTopDownInItsColours) {
  Clip clip = LoadClip("media-bars.flv");
  ASSERT_EQ(clip.VideoFrames(), 60);
  FFVideoDecoder decoder;
  ASSERT_TRUE(decoder.OpenVideo(640, 480, 24));
  const int expectedSize = Stride24(640) * 480;
  int pictures = 0;
  for (const ClipPacket* p : clip.Video()) {
    std::vector<uint8_t> d = AnnexB(*p);
    const int n = decoder.Decode(d.data(), static_cast<int>(d.size()));
    if (p->startCodeLength == 4) {
      EXPECT_EQ(n, 0) << "a parameter set makes no picture";
      continue;
    }
    ASSERT_EQ(n, expectedSize) << "picture " << pictures;
    ++pictures;
    if (pictures == 1 || pictures == 60) {
      EXPECT_EQ(CheckBars(decoder.GetOutputBuffer(), 640, 480, Stride24(640), 0, 48, kColourTolerance), "")
          << "picture " << pictures;
    }
  }
  EXPECT_EQ(pictures, 60);
}

TEST(FFVideoDecoder, ScalesToTheConfiguredSizeWithRowsPaddedToFourBytes) {
  // 638 x 478: 1914-byte rows padded to 1916.
  Clip clip = LoadClip("media-bars.flv");
  FFVideoDecoder decoder;
  ASSERT_TRUE(decoder.OpenVideo(638, 478, 24));
  int last = 0;
  for (const ClipPacket* p : clip.Video()) {
    std::vector<uint8_t> d = AnnexB(*p);
    const int n = decoder.Decode(d.data(), static_cast<int>(d.size()));
    if (n > 0) last = n;
  }
  EXPECT_EQ(Stride24(638), 1916);
  EXPECT_EQ(last, 1916 * 478);
}

TEST(FFVideoDecoder, PictureSizeChangeMidStreamIsScaledFromTheNewSize) {
  // 30 pictures at 640x480 (white band on top), then 30 at 320x240 (white
  // band at the bottom): the decoder keeps giving 640x480 pictures, the later
  // ones made from the whole new picture.
  Clip clip = LoadClip("media-sizechange.flv");
  ASSERT_EQ(clip.VideoFrames(), 60);
  FFVideoDecoder decoder;
  ASSERT_TRUE(decoder.OpenVideo(640, 480, 24));
  int pictures = 0;
  for (const ClipPacket* p : clip.Video()) {
    std::vector<uint8_t> d = AnnexB(*p);
    const int n = decoder.Decode(d.data(), static_cast<int>(d.size()));
    if (n <= 0) continue;
    ASSERT_EQ(n, Stride24(640) * 480);
    ++pictures;
    if (pictures == 30) {
      EXPECT_EQ(CheckBars(decoder.GetOutputBuffer(), 640, 480, Stride24(640), 0, 48, kColourTolerance), "");
    }
  }
  EXPECT_EQ(pictures, 60);
  EXPECT_EQ(CheckBars(decoder.GetOutputBuffer(), 640, 480, Stride24(640), 432, 480, kColourTolerance), "");
}

TEST(FFVideoDecoder, NewSequenceHeaderWithAnotherSizeMidStream) {
  // The second half comes behind its own sequence header (SPS and PPS
  // packets) at 320x240: every picture still comes out at 640x480.
  Clip clip = LoadClip("size-change.flv");
  FFVideoDecoder decoder;
  ASSERT_TRUE(decoder.OpenVideo(640, 480, 24));
  int pictures = 0, parameterSets = 0;
  for (const ClipPacket* p : clip.Video()) {
    std::vector<uint8_t> d = AnnexB(*p);
    const int n = decoder.Decode(d.data(), static_cast<int>(d.size()));
    if (p->startCodeLength == 4) ++parameterSets;
    if (n > 0) {
      ASSERT_EQ(n, Stride24(640) * 480);
      ++pictures;
    }
  }
  EXPECT_EQ(parameterSets, 4);
  EXPECT_EQ(pictures, clip.VideoFrames());
}

// Written straight into memory of its own size (a media sample's), a
// picture holds exactly the bytes of the output buffer, whichever way it was
// made (libyuv at the configured size, the scaler after a size change), and
// nothing is written past its end or into memory too small for it.
void ExpectPicturesWrittenAsBuffered(FFDecoder& decoder, const char* clipName, int size) {
  SCOPED_TRACE(clipName);
  Clip clip = LoadClip(clipName);
  FencedMemory sample(static_cast<size_t>(size));
  ASSERT_TRUE(sample.ok());
  int pictures = 0;
  for (const ClipPacket* p : clip.Video()) {
    std::vector<uint8_t> d = AnnexB(*p);
    const int n = decoder.Decode(d.data(), static_cast<int>(d.size()));
    if (n <= 0) continue;
    ASSERT_EQ(n, size);
    EXPECT_EQ(decoder.WritePicture(sample.data(), size - 1), 0) << "too small";
    ASSERT_EQ(decoder.WritePicture(sample.data(), size), size);
    ASSERT_EQ(0, memcmp(sample.data(), decoder.GetOutputBuffer(), static_cast<size_t>(size))) << "picture " << pictures;
    ++pictures;
  }
  EXPECT_EQ(pictures, clip.VideoFrames());
}

TEST(FFVideoDecoder, PicturesWrittenIntoASampleAreTheBufferedOnes) {
  FFVideoDecoder decoder;
  ASSERT_TRUE(decoder.OpenVideo(640, 480, 24));
  ExpectPicturesWrittenAsBuffered(decoder, "media-sizechange.flv", Stride24(640) * 480);
  EXPECT_EQ(CheckBars(decoder.GetOutputBuffer(), 640, 480, Stride24(640), 432, 480, kColourTolerance), "");
}

TEST(FFHWVideoDecoder, Nv12PicturesWrittenIntoASampleAreTheBufferedOnes) {
  // Where no device decodes (as here: DXVA2 opens, but decodes nothing), the
  // decoder decodes in software and makes NV12 of the pictures.
  FFHWVideoDecoder decoder(kDecoderModeDxva2);
  if (!decoder.OpenVideo(640, 480, 12)) SKIP_CHECK("no hardware decoder can be opened here");
  ExpectPicturesWrittenAsBuffered(decoder, "media-sizechange.flv", 640 * 480 * 3 / 2);
  FFVideoDecoder none;
  uint8_t byte = 0;
  EXPECT_EQ(none.WritePicture(&byte, 1), 0) << "nothing before a picture";
}

TEST(FFVideoDecoder, NothingBeforeOpenAndNothingForEmptyInput) {
  FFVideoDecoder decoder;
  const uint8_t junk[8] = {0, 0, 0, 1, 0x65, 1, 2, 3};
  EXPECT_EQ(decoder.Decode(junk, sizeof junk), 0);
  EXPECT_EQ(decoder.GetOutputBuffer(), nullptr);
  ASSERT_TRUE(decoder.OpenVideo(64, 64, 24));
  EXPECT_EQ(decoder.Decode(junk, 0), 0);
  EXPECT_EQ(decoder.Decode(nullptr, 8), 0);
  EXPECT_EQ(decoder.Decode(junk, sizeof junk), 0);  // garbage: refused, no picture
  decoder.Close();
  decoder.Close();  // twice is fine, and so is the destructor after it
}

TEST(FFVideoDecoder, RefusesSizesItCannotHold) {
  for (auto wh : std::vector<std::pair<int, int>>{{0, 480}, {640, 0}, {-1, 10}, {100000, 100000}}) {
    FFVideoDecoder decoder;
    EXPECT_FALSE(decoder.OpenVideo(wh.first, wh.second, 24)) << wh.first << "x" << wh.second;
  }
}

// --- audio -------------------------------------------------------------

struct AacCase {
  const char* clip;
  int channels;
  int rate;
};

class AacToPcm : public ::testing::TestWithParam<AacCase> {};

TEST_P(AacToPcm, EveryFrameBecomes1024SamplesOfTheFormatsChannels) {
  const AacCase c = GetParam();
  Clip clip = LoadClip(c.clip);
  ASSERT_NE(clip.AudioConfig(), nullptr);
  FFAudioDecoder decoder;
  decoder.SetExtraData(clip.AudioConfig()->data.data(), static_cast<int>(clip.AudioConfig()->data.size()));
  WAVEFORMATEX format = Pcm(c.channels, c.rate);
  ASSERT_TRUE(decoder.OpenAudio(&format));
  long total = 0;
  int frames = 0;
  for (const ClipPacket* p : clip.Audio()) {
    const int n = decoder.Decode(p->data.data(), static_cast<int>(p->data.size()));
    ASSERT_EQ(n, 1024 * c.channels * 2) << "frame " << frames;
    total += n;
    ++frames;
  }
  EXPECT_GT(frames, 20);
  EXPECT_EQ(total, 1024L * c.channels * 2 * frames);
  EXPECT_EQ(decoder.OutputSampleRate(), c.rate);
}

INSTANTIATE_TEST_SUITE_P(Clips, AacToPcm,
                         ::testing::Values(AacCase{"media-bars.flv", 2, 44100}, AacCase{"media-mono.flv", 1, 48000},
                                           AacCase{"media-aac22k.flv", 2, 22050}));

TEST(FFAudioDecoder, MonoStreamAnnouncedAsStereoIsSpreadOverTwoChannels) {
  Clip clip = LoadClip("media-mono.flv");
  FFAudioDecoder decoder;
  WAVEFORMATEX format = Pcm(2, 48000);
  decoder.SetExtraData(clip.AudioConfig()->data.data(), static_cast<int>(clip.AudioConfig()->data.size()));
  ASSERT_TRUE(decoder.OpenAudio(&format));
  for (const ClipPacket* p : clip.Audio()) {
    ASSERT_EQ(decoder.Decode(p->data.data(), static_cast<int>(p->data.size())), 4096);
  }
  const auto* s = reinterpret_cast<const int16_t*>(decoder.GetOutputBuffer());
  bool sound = false;
  for (int i = 0; i < 1024; ++i) {
    EXPECT_EQ(s[2 * i], s[2 * i + 1]) << "both channels carry the one source channel";
    sound |= s[2 * i] != 0;
  }
  EXPECT_TRUE(sound);
}

TEST(FFAudioDecoder, HeAacFramesOf2048SamplesFitTheBuffer) {
  // An AAC-LC 22050 Hz stream announced with explicit SBR signalling (object
  // type 5, output rate 44100): the decoder gives 2048 samples per frame.
  const uint8_t kHeAacConfig[4] = {0x2B, 0x92, 0x08, 0x00};
  Clip clip = LoadClip("media-aac22k.flv");
  FFAudioDecoder decoder;
  decoder.SetExtraData(kHeAacConfig, sizeof kHeAacConfig);
  WAVEFORMATEX format = Pcm(2, 44100);
  ASSERT_TRUE(decoder.OpenAudio(&format));
  EXPECT_EQ(FFAudioDecoder::MaxOutputBytes(format), 2048 * 4);
  int frames = 0;
  for (const ClipPacket* p : clip.Audio()) {
    ASSERT_EQ(decoder.Decode(p->data.data(), static_cast<int>(p->data.size())), 2048 * 4) << "frame " << frames;
    ++frames;
  }
  EXPECT_GT(frames, 20);
  EXPECT_EQ(decoder.OutputSampleRate(), 44100);
}

TEST(FFAudioDecoder, TwoFramesInOnePacketLoseNeitherThatPacketNorTheNext) {
  // Packets of two raw AAC frames each: every frame the decoder has is taken
  // after each send, so no later packet is refused for output left waiting.
  Clip clip = LoadClip("media-bars.flv");
  std::vector<const ClipPacket*> frames = clip.Audio();
  FFAudioDecoder decoder;
  decoder.SetExtraData(clip.AudioConfig()->data.data(), static_cast<int>(clip.AudioConfig()->data.size()));
  WAVEFORMATEX format = Pcm(2, 44100);
  ASSERT_TRUE(decoder.OpenAudio(&format));
  long total = 0;
  size_t i = 0;
  for (; i + 1 < frames.size(); i += 2) {
    std::vector<uint8_t> two(frames[i]->data);
    two.insert(two.end(), frames[i + 1]->data.begin(), frames[i + 1]->data.end());
    total += decoder.Decode(two.data(), static_cast<int>(two.size()));
  }
  EXPECT_EQ(total, 1024L * 4 * static_cast<long>(i));
}

TEST(FFAudioDecoder, ConfigurationIsNeededForAStreamItDoesNotDescribe) {
  // Without the configuration the decoder goes by the format: 22050 Hz
  // stereo LC frames announced as 22050 Hz stereo still decode.
  Clip clip = LoadClip("media-aac22k.flv");
  FFAudioDecoder decoder;
  WAVEFORMATEX format = Pcm(2, 22050);
  ASSERT_TRUE(decoder.OpenAudio(&format));
  const ClipPacket* p = clip.Audio()[3];
  EXPECT_EQ(decoder.Decode(p->data.data(), static_cast<int>(p->data.size())), 4096);
}

// The silent frame the recording fills gaps in the sound with: FFmpeg's AAC
// decoder takes it for every standard layout and object type the recording
// can meet, and makes one frame of zero samples of it.
struct SilenceCase {
  const char* what;
  std::vector<uint8_t> config;  // AudioSpecificConfig
  int channels, rate, samples;  // what the decoder makes of one frame
};

class SilentAacFrame : public ::testing::TestWithParam<SilenceCase> {};

TEST_P(SilentAacFrame, DecodesToOneFrameOfSilence) {
  const SilenceCase& c = GetParam();
  AacConfig config;
  ASSERT_TRUE(ParseAudioSpecificConfig(c.config.data(), c.config.size(), &config));
  std::vector<uint8_t> frame;
  ASSERT_TRUE(MakeSilentAacFrame(config, &frame));
  FFAudioDecoder decoder;
  decoder.SetExtraData(c.config.data(), static_cast<int>(c.config.size()));
  WAVEFORMATEX format = Pcm(c.channels, c.rate);
  ASSERT_TRUE(decoder.OpenAudio(&format));
  for (int i = 0; i < 3; ++i) {
    const int n = decoder.Decode(frame.data(), static_cast<int>(frame.size()));
    ASSERT_EQ(n, c.samples * c.channels * 2) << "frame " << i;
    const uint8_t* pcm = decoder.GetOutputBuffer();
    for (int b = 0; b < n; ++b) ASSERT_EQ(pcm[b], 0) << "frame " << i << " byte " << b;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, SilentAacFrame,
    ::testing::Values(SilenceCase{"Mono48k", {0x11, 0x88}, 1, 48000, 1024},
                      SilenceCase{"Stereo44k", {0x12, 0x10}, 2, 44100, 1024},
                      SilenceCase{"FivePointOne", {0x11, 0xB0}, 6, 48000, 1024},
                      SilenceCase{"SevenPointOne", {0x12, 0x38}, 8, 44100, 1024},
                      SilenceCase{"Main", {0x0A, 0x10}, 2, 44100, 1024},
                      SilenceCase{"HeAac", {0x2B, 0x92, 0x08, 0x00}, 2, 44100, 2048},
                      SilenceCase{"HeAacV2", {0xEB, 0x09, 0x88, 0x00}, 2, 48000, 2048}),
    [](const ::testing::TestParamInfo<SilenceCase>& info) { return std::string(info.param.what); });

TEST(SilentAacFrame, NoneForALayoutGivenInTheStream) {
  AacConfig config;
  ASSERT_TRUE(ParseAudioSpecificConfig(std::vector<uint8_t>{0x12, 0x00}.data(), 2, &config));
  std::vector<uint8_t> frame = {1};
  EXPECT_FALSE(MakeSilentAacFrame(config, &frame));
  EXPECT_TRUE(frame.empty());
}

TEST(FFAudioDecoder, RefusesFormatsItCannotProduce) {
  struct {
    int channels, bits, align, rate;
  } cases[] = {{0, 16, 0, 44100}, {9, 16, 18, 44100}, {2, 8, 2, 44100}, {2, 16, 3, 44100}, {2, 16, 4, 0}};
  for (const auto& c : cases) {
    WAVEFORMATEX f = Pcm(2, 44100);
    f.nChannels = static_cast<WORD>(c.channels);
    f.wBitsPerSample = static_cast<WORD>(c.bits);
    f.nBlockAlign = static_cast<WORD>(c.align);
    f.nSamplesPerSec = c.rate;
    FFAudioDecoder decoder;
    EXPECT_FALSE(decoder.OpenAudio(&f)) << c.channels << " ch " << c.bits << " bit align " << c.align;
    EXPECT_EQ(FFAudioDecoder::MaxOutputBytes(f), 0);
    const uint8_t frame[4] = {1, 2, 3, 4};
    EXPECT_EQ(decoder.Decode(frame, 4), 0);
  }
  EXPECT_FALSE(FFAudioDecoder().OpenAudio(nullptr));
}

// --- hardware device choice ---------------------------------------------

struct ChoiceCase {
  const char* name;
  DecoderMode mode;
  std::vector<HwConfigOffer> offers;
  bool chosen;
  AVHWDeviceType type;
};

TEST(ChooseHwDevice, ModeTable) {
  const HwConfigOffer cuda{AV_HWDEVICE_TYPE_CUDA, AV_PIX_FMT_CUDA, true};
  const HwConfigOffer dxva2{AV_HWDEVICE_TYPE_DXVA2, AV_PIX_FMT_DXVA2_VLD, true};
  const HwConfigOffer d3d11{AV_HWDEVICE_TYPE_D3D11VA, AV_PIX_FMT_D3D11, true};
  const HwConfigOffer d3d11HwCtxOnly{AV_HWDEVICE_TYPE_D3D11VA, AV_PIX_FMT_D3D11VA_VLD, false};
  const HwConfigOffer qsv{AV_HWDEVICE_TYPE_QSV, AV_PIX_FMT_QSV, true};
  const ChoiceCase cases[] = {
      {"auto takes the first in table order", 0, {qsv, d3d11, dxva2, cuda}, true, AV_HWDEVICE_TYPE_CUDA},
      {"auto skips what is missing", 0, {d3d11, qsv}, true, AV_HWDEVICE_TYPE_D3D11VA},
      {"auto needs a device-context method", 0, {d3d11HwCtxOnly, qsv}, true, AV_HWDEVICE_TYPE_QSV},
      {"auto with nothing offered", 0, {}, false, AV_HWDEVICE_TYPE_NONE},
      {"cuda", 1, {cuda, dxva2}, true, AV_HWDEVICE_TYPE_CUDA},
      {"dxva2", 2, {cuda, dxva2}, true, AV_HWDEVICE_TYPE_DXVA2},
      {"dxva2 missing: no other type is tried", 2, {cuda, d3d11, qsv}, false, AV_HWDEVICE_TYPE_NONE},
      {"d3d11va", 3, {d3d11HwCtxOnly, d3d11}, true, AV_HWDEVICE_TYPE_D3D11VA},
      {"qsv", 4, {qsv}, true, AV_HWDEVICE_TYPE_QSV},
      {"mode 5", 5, {cuda, dxva2, d3d11, qsv}, false, AV_HWDEVICE_TYPE_NONE},
      {"mode 7", 7, {cuda, dxva2, d3d11, qsv}, false, AV_HWDEVICE_TYPE_NONE},
      {"software mode", -1, {cuda, dxva2, d3d11, qsv}, false, AV_HWDEVICE_TYPE_NONE},
  };
  for (const ChoiceCase& c : cases) {
    AVHWDeviceType type = AV_HWDEVICE_TYPE_NONE;
    AVPixelFormat surface = AV_PIX_FMT_NONE;
    EXPECT_EQ(ChooseHwDevice(c.mode, c.offers, &type, &surface), c.chosen) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
    if (c.chosen) {
      for (const HwConfigOffer& o : c.offers)
        if (o.type == c.type && o.viaDeviceContext) {
          EXPECT_EQ(surface, o.surfaceFormat) << c.name;
          break;
        }
    }
  }
}

// The FFmpeg we ship decodes H.264 on CUDA (nvdec), DXVA2 and D3D11VA; QSV
// needs Intel's libmfx, which is not built. Its own configuration string
// says so, and its H.264 decoder offers exactly those device types.
TEST(FFmpegBuild, DecodesH264WithCudaDxva2AndD3d11va) {
  const std::string configuration = avcodec_configuration();
  for (const char* want : {"--enable-nvdec", "h264_nvdec", "h264_dxva2", "h264_d3d11va"})
    EXPECT_NE(configuration.find(want), std::string::npos) << want << " missing from: " << configuration;
  const std::vector<HwConfigOffer> offers = HwConfigOffers(avcodec_find_decoder(AV_CODEC_ID_H264));
  auto offered = [&offers](AVHWDeviceType type) {
    return std::any_of(offers.begin(), offers.end(),
                       [type](const HwConfigOffer& o) { return o.type == type && o.viaDeviceContext; });
  };
  EXPECT_TRUE(offered(AV_HWDEVICE_TYPE_CUDA));
  EXPECT_TRUE(offered(AV_HWDEVICE_TYPE_DXVA2));
  EXPECT_TRUE(offered(AV_HWDEVICE_TYPE_D3D11VA));
  EXPECT_FALSE(offered(AV_HWDEVICE_TYPE_QSV));
  AVHWDeviceType type = AV_HWDEVICE_TYPE_NONE;
  AVPixelFormat surface = AV_PIX_FMT_NONE;
  ASSERT_TRUE(ChooseHwDevice(kDecoderModeAuto, offers, &type, &surface));
  EXPECT_EQ(type, AV_HWDEVICE_TYPE_CUDA) << "the automatic mode tries CUDA first";
  EXPECT_EQ(surface, AV_PIX_FMT_CUDA);
}

// Here (Wine) no NVIDIA driver gives a CUDA device, and QSV is not built:
// those modes and modes out of range do not open; the graph then decodes in
// software. The automatic mode goes on to the next device type that opens
// (DXVA2 here), as it must on every machine without an NVIDIA card.
TEST(FFHWVideoDecoder, ModesWithoutADeviceHereDoNotOpen) {
  for (DecoderMode mode : {kDecoderModeCuda, kDecoderModeQsv, 5, 7, -1}) {
    FFHWVideoDecoder decoder(mode);
    EXPECT_FALSE(decoder.OpenVideo(640, 480, 12)) << "mode " << mode;
    EXPECT_EQ(decoder.GetOutputBuffer(), nullptr);
    if (mode == kDecoderModeCuda) {
      EXPECT_EQ(decoder.DeviceType(), AV_HWDEVICE_TYPE_CUDA);
    }
  }
  FFHWVideoDecoder decoder(kDecoderModeDxva2);
  EXPECT_FALSE(decoder.OpenVideo(640, 480, 16)) << "only 12 and 24 bits per pixel";
}

TEST(FFHWVideoDecoder, TheAutomaticModeGoesOnWhenCudasDeviceIsMissing) {
  // Wine opens a DXVA2 device (which then decodes in software).
  FFHWVideoDecoder automatic(kDecoderModeAuto);
  EXPECT_TRUE(automatic.OpenVideo(640, 480, 12));
  EXPECT_EQ(automatic.DeviceType(), AV_HWDEVICE_TYPE_DXVA2) << "CUDA is tried first and has no device here";
  ExpectPicturesWrittenAsBuffered(automatic, "media-sizechange.flv", 640 * 480 * 3 / 2);
}

}  // namespace
