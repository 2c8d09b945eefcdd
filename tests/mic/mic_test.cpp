// The virtual microphone writer against the stand-in driver and Core Audio
// endpoints of tests/doubles/fakemic, with Wine's own Media Foundation
// resampler doing the conversions: which endpoints are listed, what reaches
// each driver (its format, byte counts, a tone's frequency), hostile format
// answers and block lengths. One smoke run against Wine's real Core Audio.
#include <gtest/gtest.h>

#include <windows.h>
#include <mmreg.h>

#include <mfapi.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "client/media/audio_resampler.h"
#include "client/media/auvra_drv.h"
#include "client/media/auvra_endpoint.h"
#include "client/media/ff_audio_decoder.h"
#include "tests/doubles/fakemic/fake_mic.h"
#include "tests/media/clip.h"

using Microsoft::WRL::ComPtr;

namespace {

constexpr double kPi = 3.14159265358979323846;

class MicTest : public ::testing::Test {
protected:
  // Every test runs in a multithreaded COM apartment; a failed CoInitializeEx stops the test
  // before any Core Audio or Media Foundation object is made.
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
  void TearDown() override { CoUninitialize(); }
};

// Interleaved 16-bit PCM of a sine at freq Hz, the same on every channel.
std::vector<uint8_t> Tone(int rate, int channels, double freq, double seconds, int64_t firstFrame = 0) {
  // The frame count truncates toward zero: 44100 Hz for 0.05 s gives 2205 frames, each channels
  // times 2 bytes.
  const int64_t frames = int64_t(rate * seconds);
  std::vector<uint8_t> pcm(size_t(frames * channels * 2));
  auto* s = reinterpret_cast<int16_t*>(pcm.data());
  for (int64_t i = 0; i < frames; ++i) {
    // Amplitude 12000 stays well inside the int16 range, and adding firstFrame to i lets a later
    // call continue the same phase.
    const int16_t v = int16_t(std::lround(12000 * std::sin(2 * kPi * freq * double(firstFrame + i) / rate)));
    for (int c = 0; c < channels; ++c) s[i * channels + c] = v;
  }
  return pcm;
}

// One channel of PCM as doubles (8, 16, 24 or 32-bit integer samples).
std::vector<double> Channel(const std::vector<uint8_t>& pcm, const WAVEFORMATEX& f, int channel) {
  const int bytes = f.wBitsPerSample / 8;
  const size_t frames = pcm.size() / f.nBlockAlign;
  std::vector<double> out(frames);
  for (size_t i = 0; i < frames; ++i) {
    const uint8_t* p = pcm.data() + i * f.nBlockAlign + channel * bytes;
    int64_t v = 0;
    // 8-bit samples are unsigned around 128; wider ones are assembled little-endian and then
    // sign-extended.
    if (bytes == 1) {
      v = int64_t(p[0]) - 128;
    } else {
      for (int b = 0; b < bytes; ++b) v |= int64_t(p[b]) << (8 * b);
      const int shift = 64 - 8 * bytes;
      // Shifting the bytes to the top of the 64-bit value and arithmetically back sign-extends
      // them: for 24 bits the shift is 40, so 0xFFFFFF becomes -1.
      v = (v << shift) >> shift;
    }
    // Dividing by 2^(bits-1) scales full range to about ±1: a 16-bit 16384 becomes 0.5, an 8-bit
    // 255 becomes 127/128.
    out[i] = double(v) / double(int64_t(1) << (8 * bytes - 1));
  }
  return out;
}

// Frequency of the strongest tone near guess (a Goertzel scan in 1 Hz steps
// over the samples after skip).
double ToneFrequency(const std::vector<double>& x, int rate, double guess, size_t skip) {
  double best = 0, bestPower = -1;
  // Tries each whole frequency from 80% to 120% of guess, 800 to 1200 Hz for a guess of 1000, and
  // keeps the one with the greatest power; because the comparison is strict, a tie keeps the lower
  // frequency.
  for (double f = guess * 0.8; f <= guess * 1.2; f += 1) {
    const double w = 2 * kPi * f / rate;
    double s1 = 0, s2 = 0;
    for (size_t i = skip; i < x.size(); ++i) {
      // Goertzel recurrence: each sample after skip is fed into a resonator tuned to w, so the
      // samples before skip never count.
      const double s0 = x[i] + 2 * std::cos(w) * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    // The power at f follows from the last two resonator states alone.
    const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
    if (power > bestPower) {
      bestPower = power;
      best = f;
    }
  }
  return best;
}

// A system with one virtual microphone answering device (node 1); its driver.
ComPtr<FakeMicDriver> OneMic(FakeAudioSystem& system, const WAVEFORMATEX& device) {
  // The driver answers as node 1 and is added under node 1, so the endpoint passes every listing
  // step with the given format.
  auto driver = FakeMicDriver::Create(1, device);
  system.AddMicrophone(driver, 1);
  return driver;
}

double Rms(const std::vector<double>& x, size_t skip) {
  double sum = 0;
  for (size_t i = skip; i < x.size(); ++i) sum += x[i] * x[i];
  // Root mean square of the samples after skip; it is zero when skip leaves no samples, which
  // avoids dividing by zero.
  return x.size() > skip ? std::sqrt(sum / double(x.size() - skip)) : 0;
}

// --- listing ---------------------------------------------------------------

TEST_F(MicTest, NoVirtualMicrophoneListsNothingAndWritesNothing) {
  FakeAudioSystem system;
  FakeEndpointSpec ordinary;
  ordinary.name = L"Line In";
  system.AddCaptureEndpoint(ordinary);  // answers no Auvra request
  // The writer lists the fake system's endpoints through its enumerator, so the real Core Audio is
  // not involved.
  AuvraDrv drv(system.Enumerator().Get());
  EXPECT_FALSE(drv.Enumerate());
  EXPECT_EQ(drv.DeviceCount(), 0);
  const std::vector<uint8_t> pcm(4096, 1);
  // With no device listed, a write of a non-empty block fails instead of reaching any driver.
  EXPECT_FALSE(drv.Write(pcm.data(), int(pcm.size())));
}

TEST_F(MicTest, OnlyEndpointsThatPassEveryStepAreListedInOrderWithTheirOwnFormat) {
  FakeAudioSystem system;
  auto first = FakeMicDriver::Create(3, FakePcmFormat(2, 48000, 16));
  auto second = FakeMicDriver::Create(7, FakePcmFormat(1, 44100, 16));
  auto unnamed = FakeMicDriver::Create(1, FakePcmFormat(2, 48000, 16));
  auto noTopology = FakeMicDriver::Create(1, FakePcmFormat(2, 48000, 16));
  auto noLocalId = FakeMicDriver::Create(1, FakePcmFormat(2, 48000, 16));
  auto noControl = FakeMicDriver::Create(1, FakePcmFormat(2, 48000, 16));

  FakeEndpointSpec s;
  s.name = L"Phone Mic";
  s.driver = first;
  s.localId = 0xABCD0003;  // the node is the low 16 bits
  system.AddCaptureEndpoint(s);
  FakeEndpointSpec ordinary;
  ordinary.name = L"Line In";
  system.AddCaptureEndpoint(ordinary);
  // Each endpoint added from here on fails exactly one listing step while the rest of its spec
  // stays valid: no name, topology refused, local id refused, then control refused; each field is
  // restored before the next.
  s.hasName = false;
  s.driver = unnamed;
  s.localId = 1;
  system.AddCaptureEndpoint(s);
  s.hasName = true;
  s.driver = noTopology;
  s.topologyResult = E_NOINTERFACE;  // what Wine answers
  system.AddCaptureEndpoint(s);
  s.topologyResult = S_OK;
  s.driver = noLocalId;
  s.localIdResult = E_FAIL;
  system.AddCaptureEndpoint(s);
  s.localIdResult = S_OK;
  s.driver = noControl;
  s.controlResult = E_NOINTERFACE;
  system.AddCaptureEndpoint(s);
  s.controlResult = S_OK;
  s.name = L"Phone Mic";  // the same name twice
  s.driver = second;
  // Local id 7 has zero high bits, so its node is 7.
  s.localId = 7;
  system.AddCaptureEndpoint(s);

  AuvraDrv drv(system.Enumerator().Get());
  ASSERT_TRUE(drv.Enumerate());
  ASSERT_EQ(drv.DeviceCount(), 2);
  EXPECT_EQ(drv.Device(0)->friendlyName, L"Phone Mic");
  EXPECT_EQ(drv.Device(0)->nodeId, 3u);
  EXPECT_EQ(drv.Device(1)->nodeId, 7u);
  EXPECT_EQ(unnamed->FormatRequests() + noTopology->FormatRequests() + noLocalId->FormatRequests() +
                noControl->FormatRequests(),
            0)
      << "an endpoint failing a step is never asked";
  // Each device keeps its own format: the second's is not the first's.
  EXPECT_EQ(drv.Device(0)->format.nSamplesPerSec, 48000u);
  EXPECT_EQ(drv.Device(0)->format.nChannels, 2);
  EXPECT_EQ(drv.Device(1)->format.nSamplesPerSec, 44100u);
  EXPECT_EQ(drv.Device(1)->format.nChannels, 1);

  // Enumerate appends; Reset empties.
  EXPECT_TRUE(drv.Enumerate());
  // Enumerating the same system again adds both microphones a second time, giving 2 + 2 = 4
  // devices.
  EXPECT_EQ(drv.DeviceCount(), 4);
  drv.Reset();
  EXPECT_EQ(drv.DeviceCount(), 0);
}

// --- what reaches the driver -------------------------------------------------

struct ToneCase {
  const char* name;
  int phoneRate, phoneChannels;
  int deviceRate, deviceChannels, deviceBits;
};

class ToneToDriver : public MicTest, public ::testing::WithParamInterface<ToneCase> {};

TEST_P(ToneToDriver, ArrivesInTheDeviceFormatWithItsFrequencyAndLength) {
  const ToneCase& c = GetParam();
  const WAVEFORMATEX device = FakePcmFormat(c.deviceChannels, c.deviceRate, c.deviceBits);
  FakeAudioSystem system;
  auto driver = OneMic(system, device);
  AuvraDrv drv(system.Enumerator().Get());
  ASSERT_TRUE(drv.Enumerate());
  ASSERT_TRUE(drv.SelectDevice(0));
  const WAVEFORMATEX phone = FakePcmFormat(c.phoneChannels, c.phoneRate, 16);
  drv.SetInputFormat(&phone);
  // Only an equal rate, equal channel count and a 16-bit device skip conversion; the phone side is
  // always 16-bit here.
  const bool same = c.phoneRate == c.deviceRate && c.phoneChannels == c.deviceChannels && c.deviceBits == 16;
  EXPECT_EQ(drv.IsResampling(), !same);

  // Two seconds of a 1 kHz tone in blocks of 1024 frames, as the AAC decoder gives them.
  const double seconds = 2.0;
  const std::vector<uint8_t> tone = Tone(c.phoneRate, c.phoneChannels, 1000, seconds);
  // A block is 1024 phone frames, 4096 bytes for stereo 16-bit, and the last block holds whatever
  // remains.
  const size_t block = 1024 * phone.nBlockAlign;
  size_t blocks = 0;
  for (size_t at = 0; at < tone.size(); at += block) {
    const size_t n = std::min(block, tone.size() - at);
    ASSERT_TRUE(drv.Write(tone.data() + at, int(n)));
    ++blocks;
  }
  EXPECT_EQ(driver->BlockCounts().size(), blocks) << "one request a block";
  EXPECT_EQ(driver->BadRequests(), 0);
  const std::vector<uint8_t> pcm = driver->Pcm();
  // Every count handed to the driver must be whole frames of the device format, even after
  // resampling.
  for (int32_t count : driver->BlockCounts()) EXPECT_EQ(count % device.nBlockAlign, 0);
  // All of it but what the resampler's filter holds back (a few ms).
  const double expected = seconds * device.nAvgBytesPerSec;
  // For 48 kHz stereo 16-bit, expected is 2 × 192000 = 384000 bytes; the output may be at most one
  // frame more and at most 20 ms (3840 bytes) less.
  EXPECT_LE(double(pcm.size()), expected + device.nBlockAlign);
  EXPECT_GE(double(pcm.size()), expected - 0.02 * device.nAvgBytesPerSec);
  if (same) {
    EXPECT_EQ(pcm, tone) << "no conversion: the bytes go out unchanged";
  }

  // skip is 100 ms of device frames, for example 4800 at 48 kHz or 1600 at 16 kHz.
  const size_t skip = c.deviceRate / 10;  // past any start-up of the filter
  for (int ch = 0; ch < c.deviceChannels; ++ch) {
    const std::vector<double> x = Channel(pcm, device, ch);
    // Every device channel must carry the 1 kHz tone within 2 Hz, including the second channel
    // when a mono phone feeds a stereo device.
    EXPECT_NEAR(ToneFrequency(x, c.deviceRate, 1000, skip), 1000, 2) << "channel " << ch;
    EXPECT_GT(Rms(x, skip), 0.1) << "channel " << ch << " carries the tone";
  }
}

// The cases cover rate changes, mono to stereo and stereo to mono, pass-through, and 24- and
// 32-bit device depths; each case's name becomes its test name.
INSTANTIATE_TEST_SUITE_P(
    Formats, ToneToDriver,
    ::testing::Values(ToneCase{"Stereo44100ToStereo48000", 44100, 2, 48000, 2, 16},
                      ToneCase{"Mono44100ToStereo48000", 44100, 1, 48000, 2, 16},
                      ToneCase{"Mono48000ToStereo48000", 48000, 1, 48000, 2, 16},
                      ToneCase{"Stereo48000ToStereo48000", 48000, 2, 48000, 2, 16},
                      ToneCase{"Stereo48000ToMono44100", 48000, 2, 44100, 1, 16},
                      ToneCase{"Mono44100ToMono44100", 44100, 1, 44100, 1, 16},
                      ToneCase{"Stereo44100To24Bit96000", 44100, 2, 96000, 2, 24},
                      ToneCase{"Mono48000To32Bit16000", 48000, 1, 16000, 1, 32}),
    [](const ::testing::TestParamInfo<ToneCase>& info) { return std::string(info.param.name); });

// The phone's audio as the audio pin has it: the clip's AAC decoded by the
// pin's decoder, each block written as it comes.
TEST_F(MicTest, DecodedClipReachesTheDriverAsItsTone) {
  Clip clip = LoadClip("bars-320x240-mono.flv");  // 440 Hz, 48 kHz mono
  const WAVEFORMATEX phone = FakePcmFormat(1, 48000, 16);
  FFAudioDecoder decoder;
  decoder.SetExtraData(clip.AudioConfig()->data.data(), int(clip.AudioConfig()->data.size()));
  ASSERT_TRUE(decoder.OpenAudio(&phone));
  const WAVEFORMATEX device = FakePcmFormat(2, 44100, 16);
  FakeAudioSystem system;
  auto driver = OneMic(system, device);
  AuvraDrv drv(system.Enumerator().Get());
  ASSERT_TRUE(drv.Enumerate());
  drv.SetInputFormat(&phone);
  size_t decoded = 0;
  for (const ClipPacket* p : clip.Audio()) {
    const int n = decoder.Decode(p->data.data(), int(p->data.size()));
    // Packets that give no samples are skipped, so only bytes actually decoded count toward the
    // expected length.
    if (n <= 0) continue;
    decoded += size_t(n);
    ASSERT_TRUE(drv.Write(decoder.GetOutputBuffer(), n));
  }
  const std::vector<uint8_t> pcm = driver->Pcm();
  // Decoded bytes over 96000 bytes a second (48 kHz mono 16-bit) give the expected duration, which
  // the 44.1 kHz stereo output must match within 20 ms.
  const double seconds = double(decoded) / phone.nAvgBytesPerSec;
  EXPECT_NEAR(double(pcm.size()) / device.nAvgBytesPerSec, seconds, 0.02);
  const std::vector<double> left = Channel(pcm, device, 0);
  // Skips 4410 frames, 100 ms at 44.1 kHz, then looks for the clip's 440 Hz tone on the left
  // channel.
  EXPECT_NEAR(ToneFrequency(left, 44100, 440, 4410), 440, 2);
}

TEST_F(MicTest, SelectingTheSecondMicrophoneWritesToItInItsFormat) {
  FakeAudioSystem system;
  auto first = FakeMicDriver::Create(1, FakePcmFormat(2, 48000, 16));
  auto second = FakeMicDriver::Create(2, FakePcmFormat(1, 44100, 16));
  system.AddMicrophone(first, 1);
  system.AddMicrophone(second, 2);
  AuvraDrv drv(system.Enumerator().Get());
  ASSERT_TRUE(drv.Enumerate());
  const WAVEFORMATEX phone = FakePcmFormat(1, 44100, 16);
  drv.SetInputFormat(&phone);
  EXPECT_TRUE(drv.IsResampling()) << "the first device is 48 kHz stereo";
  ASSERT_TRUE(drv.SelectDevice(1));
  EXPECT_FALSE(drv.IsResampling()) << "the second is the phone's format";
  // Index 2 is past the two listed devices, so the selection is refused and stays at 1.
  EXPECT_FALSE(drv.SelectDevice(2));
  EXPECT_EQ(drv.SelectedDevice(), 1);
  const std::vector<uint8_t> tone = Tone(44100, 1, 1000, 0.1);
  ASSERT_TRUE(drv.Write(tone.data(), int(tone.size())));
  EXPECT_EQ(second->Pcm(), tone);
  EXPECT_TRUE(first->Pcm().empty());
  EXPECT_TRUE(first->BlockCounts().empty());

  // A selection left beyond a shorter list writes to the first device.
  drv.Reset();
  FakeAudioSystem one;
  auto only = OneMic(one, FakePcmFormat(1, 44100, 16));
  AuvraDrv shorter(one.Enumerator().Get());
  ASSERT_TRUE(shorter.Enumerate());
  // shorter is a new writer over a one-device system; selecting index 1 is refused, and the
  // following write still reaches its only microphone.
  EXPECT_FALSE(shorter.SelectDevice(1));
  ASSERT_TRUE(shorter.Write(tone.data(), int(tone.size())));
  EXPECT_EQ(only->Pcm(), tone);
}

// --- block lengths -------------------------------------------------------------

TEST_F(MicTest, BlockLengthsAreCheckedAndTheBufferGrowsToTwiceTheLargest) {
  FakeAudioSystem system;
  auto driver = OneMic(system, FakePcmFormat(2, 44100, 16));
  AuvraDrv drv(system.Enumerator().Get());
  ASSERT_TRUE(drv.Enumerate());
  const WAVEFORMATEX phone = FakePcmFormat(2, 44100, 16);
  drv.SetInputFormat(&phone);
  EXPECT_EQ(drv.BlockCapacity(), 16384u);

  std::vector<uint8_t> big(20000);
  // A repeating byte pattern, i × 7 modulo 256, so that a pass-through copy can be compared byte
  // for byte.
  for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 7);
  ASSERT_TRUE(drv.Write(big.data(), int(big.size())));
  // A 20000-byte block exceeds the 16384-byte capacity, and the buffer grows to twice that block,
  // 40000 bytes.
  EXPECT_EQ(drv.BlockCapacity(), 40000u);
  EXPECT_EQ(driver->Pcm(), big) << "sent whole";
  ASSERT_TRUE(drv.Write(big.data(), 100));
  EXPECT_EQ(drv.BlockCapacity(), 40000u) << "never shrinks";

  EXPECT_TRUE(drv.Write(nullptr, 0)) << "an empty block is sent too";
  // A negative length, a null pointer with a length, and lengths beyond kMaxBlockBytes up to
  // INT_MAX are each refused before any request is made.
  EXPECT_FALSE(drv.Write(big.data(), -1));
  EXPECT_FALSE(drv.Write(big.data(), INT_MIN));
  EXPECT_FALSE(drv.Write(nullptr, 100));
  EXPECT_FALSE(drv.Write(big.data(), AuvraDrv::kMaxBlockBytes + 1));
  EXPECT_FALSE(drv.Write(big.data(), INT_MAX));
  const std::vector<int32_t> counts = driver->BlockCounts();
  EXPECT_EQ(counts, (std::vector<int32_t>{20000, 100, 0})) << "refused blocks never reach the driver";
  EXPECT_EQ(driver->BadRequests(), 0);

  // From here on the fake driver fails the data property call.
  driver->SetDataResult(E_FAIL);
  EXPECT_FALSE(drv.Write(big.data(), 100)) << "a refused property call is reported";
}

// A block longer than the resampler's two-second buffers is converted whole.
TEST_F(MicTest, ABlockOfThreeSecondsIsResampledWhole) {
  FakeAudioSystem system;
  const WAVEFORMATEX device = FakePcmFormat(2, 48000, 16);
  auto driver = OneMic(system, device);
  AuvraDrv drv(system.Enumerator().Get());
  ASSERT_TRUE(drv.Enumerate());
  const WAVEFORMATEX phone = FakePcmFormat(2, 44100, 16);
  drv.SetInputFormat(&phone);
  ASSERT_TRUE(drv.IsResampling());
  // Three seconds of 44.1 kHz stereo 16-bit is 529200 bytes, more than the resampler's two-second
  // input buffer of 352800, yet the driver must receive it as one block.
  const std::vector<uint8_t> tone = Tone(44100, 2, 1000, 3.0);
  ASSERT_TRUE(drv.Write(tone.data(), int(tone.size())));
  ASSERT_EQ(driver->BlockCounts().size(), 1u);
  const std::vector<uint8_t> pcm = driver->Pcm();
  EXPECT_NEAR(double(pcm.size()) / device.nAvgBytesPerSec, 3.0, 0.02);
  // Here channel 1, the right, is measured, skipping 4800 frames, 100 ms at 48 kHz.
  EXPECT_NEAR(ToneFrequency(Channel(pcm, device, 1), 48000, 1000, 4800), 1000, 2);
}

// --- hostile format answers ------------------------------------------------------

struct FormatAnswer {
  const char* name;
  WORD tag, channels;
  DWORD rate;
  WORD bits;
  ULONG answered;   // bytes the driver says it filled in
  HRESULT result;
  // Whether Enumerate is expected to succeed with this answer.
  bool listed;
  bool usable;      // the device format is kept (and resampling can follow it)
};

class HostileFormat : public MicTest, public ::testing::WithParamInterface<FormatAnswer> {};

TEST_P(HostileFormat, NeverBreaksTheWriter) {
  const FormatAnswer& c = GetParam();
  FakeAudioSystem system;
  auto driver = OneMic(system, FakePcmFormat(2, 48000, 16));
  // Eighteen bytes in the WAVEFORMATEX layout: tag at 0, channels at 2, rate at 4, bytes per
  // second at 8 and bits at 14, with block align at 12 and cbSize at 16 left zero.
  uint8_t answer[18] = {};
  memcpy(answer + 0, &c.tag, 2);
  memcpy(answer + 2, &c.channels, 2);
  memcpy(answer + 4, &c.rate, 4);
  const DWORD bytesPerSecond = 0xFFFFFFFF;  // derived fields are never trusted
  memcpy(answer + 8, &bytesPerSecond, 4);
  memcpy(answer + 14, &c.bits, 2);
  // answered can be fewer than the 18 bytes written, as in ShortAnswer (4) and NothingFilledIn
  // (0).
  driver->SetFormatAnswer(answer, c.answered, c.result);
  AuvraDrv drv(system.Enumerator().Get());
  EXPECT_EQ(drv.Enumerate(), c.listed);
  // A refused format call leaves no device, so there is nothing further to check.
  if (!c.listed) return;
  const AuvraDevice* d = drv.Device(0);
  EXPECT_EQ(IsUsablePcmFormat(d->format), c.usable);
  if (c.usable) {
    EXPECT_EQ(d->format.wFormatTag, WAVE_FORMAT_PCM);
    // Block align and byte rate must be recomputed rather than copied: Extensible24Bit gives 2 ×
    // 24 / 8 = 6 and 6 × 96000 = 576000, ignoring the planted zero and 0xFFFFFFFF.
    EXPECT_EQ(d->format.nBlockAlign, c.channels * c.bits / 8);
    EXPECT_EQ(d->format.nAvgBytesPerSec, d->format.nBlockAlign * c.rate);
  }
  const WAVEFORMATEX phone = FakePcmFormat(2, 44100, 16);
  drv.SetInputFormat(&phone);
  if (!c.usable) {
    EXPECT_FALSE(drv.IsResampling()) << "nothing to convert to";
  }
  const std::vector<uint8_t> tone = Tone(44100, 2, 1000, 0.05);
  // Writing succeeds whether or not the format is usable; an unusable one only turns conversion
  // off.
  EXPECT_TRUE(drv.Write(tone.data(), int(tone.size())));
  if (!c.usable) {
    EXPECT_EQ(driver->Pcm(), tone) << "blocks go out unchanged";
  }
  EXPECT_EQ(driver->BadRequests(), 0);
}

// Only the Refused case hides the device; bad fields keep it listed but unusable, while float,
// extensible and 8-bit answers with sane fields are expected to be kept with a PCM tag.
INSTANTIATE_TEST_SUITE_P(
    Answers, HostileFormat,
    ::testing::Values(FormatAnswer{"ZeroChannels", 1, 0, 48000, 16, 18, S_OK, true, false},
                      FormatAnswer{"ZeroBits", 1, 2, 48000, 0, 18, S_OK, true, false},
                      FormatAnswer{"SevenBits", 1, 2, 48000, 7, 18, S_OK, true, false},
                      FormatAnswer{"TwelveBits", 1, 2, 48000, 12, 18, S_OK, true, false},
                      FormatAnswer{"HugeBits", 1, 2, 48000, 0xFFFF, 18, S_OK, true, false},
                      FormatAnswer{"HugeChannelCount", 1, 0xFFFF, 48000, 16, 18, S_OK, true, false},
                      FormatAnswer{"NineChannels", 1, 9, 48000, 16, 18, S_OK, true, false},
                      FormatAnswer{"RateZero", 1, 2, 0, 16, 18, S_OK, true, false},
                      FormatAnswer{"RateHuge", 1, 2, 0xFFFFFFFF, 16, 18, S_OK, true, false},
                      FormatAnswer{"ShortAnswer", 1, 2, 48000, 16, 4, S_OK, true, false},
                      FormatAnswer{"NothingFilledIn", 1, 2, 48000, 16, 0, S_OK, true, false},
                      FormatAnswer{"Refused", 1, 2, 48000, 16, 18, E_FAIL, false, false},
                      FormatAnswer{"FloatTagTakenAsPcm", 3, 2, 48000, 32, 18, S_OK, true, true},
                      FormatAnswer{"Extensible24Bit", 0xFFFE, 2, 96000, 24, 18, S_OK, true, true},
                      FormatAnswer{"EightBitMono8k", 1, 1, 8000, 8, 18, S_OK, true, true}),
    [](const ::testing::TestParamInfo<FormatAnswer>& info) { return std::string(info.param.name); });

// --- the resampler's media types ---------------------------------------------------

TEST_F(MicTest, MediaTypesComeFromTheKnownTagsOnly) {
  struct Case {
    WORD tag;
    WORD bits;
    WORD channels;
    HRESULT result;
  };
  // PCM, IEEE float and two further tags are expected to yield a media type; any other tag, zero
  // bits or zero channels must give E_INVALIDARG.
  const Case cases[] = {
      {WAVE_FORMAT_PCM, 16, 2, S_OK},  {WAVE_FORMAT_IEEE_FLOAT, 32, 2, S_OK}, {0x0055, 16, 2, S_OK},
      {0x1610, 16, 2, S_OK},           {0x0002, 16, 2, E_INVALIDARG},         {0x1234, 16, 2, E_INVALIDARG},
      {WAVE_FORMAT_PCM, 0, 2, E_INVALIDARG}, {WAVE_FORMAT_PCM, 16, 0, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    WAVEFORMATEX f = FakePcmFormat(c.channels, 44100, c.bits);
    f.wFormatTag = c.tag;
    f.nBlockAlign = 0;  // computed, never copied
    ComPtr<IMFMediaType> type;
    EXPECT_EQ(CreateAudioMediaType(&f, &type), c.result) << std::hex << c.tag << " " << c.bits << " " << c.channels;
    if (c.result == S_OK) {
      UINT32 align = 0;
      ASSERT_TRUE(SUCCEEDED(type->GetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, &align)));
      // The block alignment is channels × bits / 8, for example 2 × 16 / 8 = 4, even though
      // nBlockAlign was zeroed.
      EXPECT_EQ(align, UINT32(c.channels * c.bits / 8));
    }
  }
  WAVEFORMATEXTENSIBLE x{};
  x.Format = FakePcmFormat(2, 48000, 24);
  x.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  // cbSize counts the bytes that follow WAVEFORMATEX, which is where the sub-format is stored.
  x.Format.cbSize = sizeof x - sizeof x.Format;
  x.SubFormat = {WAVE_FORMAT_PCM, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
  ComPtr<IMFMediaType> type;
  EXPECT_EQ(CreateAudioMediaType(&x.Format, &type), S_OK);
  x.SubFormat.Data1 = 0x0055;
  EXPECT_EQ(CreateAudioMediaType(&x.Format, &type), E_INVALIDARG) << "only PCM and float sub-formats";
  x.Format.cbSize = 0;
  EXPECT_EQ(CreateAudioMediaType(&x.Format, &type), E_INVALIDARG) << "no room for a sub-format";
}

TEST_F(MicTest, ResamplerRefusesInputBeyondItsBufferInsteadOfOverrunningIt) {
  AudioResampler r;
  const WAVEFORMATEX in = FakePcmFormat(2, 44100, 16);
  const WAVEFORMATEX out = FakePcmFormat(2, 48000, 16);
  ASSERT_EQ(r.Open(&in, &out), S_OK);
  // Both buffers hold two seconds: 2 × 176400 = 352800 input bytes for 44.1 kHz stereo 16-bit, and
  // 2 × 192000 output bytes at 48 kHz.
  EXPECT_EQ(r.InputBufferSize(), int(2 * in.nAvgBytesPerSec));
  EXPECT_EQ(r.OutputBufferSize(), int(2 * out.nAvgBytesPerSec));
  // Four bytes past the input buffer, one stereo 16-bit frame.
  std::vector<uint8_t> tooLong(size_t(r.InputBufferSize()) + 4);
  EXPECT_EQ(r.ProcessInput(tooLong.data(), int(tooLong.size())), E_INVALIDARG);
  EXPECT_EQ(r.ProcessInput(tooLong.data(), -4), E_INVALIDARG);
  r.Close();
  // After Close the resampler is no longer open, so even a short input fails with E_FAIL instead
  // of E_INVALIDARG.
  EXPECT_EQ(r.ProcessInput(tooLong.data(), 4), E_FAIL);
}

// --- the real thing --------------------------------------------------------------

// Wine's Core Audio has capture endpoints but no device topology, so no
// virtual microphone is found; the listing fails cleanly.
TEST_F(MicTest, WinesOwnCoreAudioHasNoVirtualMicrophone) {
  // Built without an enumerator, the writer lists the system's own capture endpoints.
  AuvraDrv drv;
  EXPECT_FALSE(drv.Enumerate());
  EXPECT_EQ(drv.DeviceCount(), 0);
  // With nothing listed even an empty block fails, whereas on a listed device Write(nullptr, 0)
  // succeeds.
  EXPECT_FALSE(drv.Write(nullptr, 0));
}

}  // namespace
