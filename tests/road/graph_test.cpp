// The media renderer's graphs with the real filters: the driver renderer of
// KestraRender feeding the stand-in camera driver, the shared-memory renderer
// of KestraSource, the AAC decoder feeding the audio endpoint (Wine's
// DirectSound renderer on the null ALSA device), decoder modes with pictures
// whose width is no multiple of 4, snapshots, a Startup that never saw a Stop,
// and COM left as it was found. Registers the filter libraries and stand-in
// cameras machine-wide, and uses the shared memory's product names: SERIAL.
#include <gtest/gtest.h>

#include <windows.h>
#include <dshow.h>

#include <libyuv.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "client/link/logger.h"
#include "client/media/media_render_impl.h"
#include "filters/source/shared_memory.h"
#include "platform/dshow/qedit_decls.h"
#include "shared/kestra_source_ids.h"
#include "tests/doubles/fakecam/fakecam_control.h"
#include "tests/doubles/fakemic/fake_mic.h"
#include "tests/appcore/test_paths.h"
#include "tests/media/clip.h"
#include "tests/media/picture_check.h"
#include "tests/renderer/renderer_test_support.h"
#include "tests/road/driver_camera.h"
#include "tests/recording/expectations.h"
#include "tests/road/road_support.h"
#include "tools/soak/handle_census.h"

namespace {

using Microsoft::WRL::ComPtr;

constexpr int kTolerance = 24;
constexpr DWORD kWaitMs = 20000;

struct ClipInfo {
  const char* file;
  int width, height;
};
const ClipInfo kBars = {"media-bars.flv", 640, 480};
const ClipInfo kWide = {"media-1366.flv", 1366, 768};

MediaFormat FormatOf(const ClipInfo& clip, int sampleRate = 44100, int channels = 2) {
  MediaFormat f;
  f.width = clip.width;
  f.height = clip.height;
  f.framesPerSecond = 30;
  f.audioSampleRate = sampleRate;
  f.audioChannels = channels;
  return f;
}

// Pushes a clip's packets as the media centre would, at the clip's pace (a
// phone is paced by its camera and microphone), or, with `burst`, the
// packets of the clip's first `burst` ms at once (what the serving thread
// reads after a slow start of the graphs). With `loops`, the clip plays that
// many times on, its configuration sent once, as a phone streams on.
void PushClip(MediaRender& render, const Clip& clip, bool video, bool audio, int burstMs = 0, int loops = 1) {
  const ULONGLONG start = GetTickCount64();
  const int first = clip.packets.empty() ? 0 : clip.packets.front().timestampMs;
  // A play lasts from the first picture to one interval past the last.
  int firstPicture = INT32_MAX, lastPicture = 0;
  for (const ClipPacket& p : clip.packets) {
    if (!p.video || p.startCodeLength == 4) continue;
    firstPicture = std::min(firstPicture, p.timestampMs);
    lastPicture = std::max(lastPicture, p.timestampMs);
  }
  const int playMs = lastPicture - firstPicture + 33;
  for (int loop = 0; loop < loops; ++loop) {
    for (const ClipPacket& p : clip.packets) {
      if (loop > 0 && (p.audioConfig || p.startCodeLength == 4)) continue;
      const int at = p.timestampMs - first + loop * playMs;
      const ULONGLONG due = start + static_cast<ULONGLONG>(at);
      const ULONGLONG now = GetTickCount64();
      if (due > now && at >= burstMs) Sleep(static_cast<DWORD>(due - now));
      if (p.video && video) {
        render.PushVideo(p.data.data(), static_cast<int>(p.data.size()), first + at, p.compositionMs,
                         p.startCodeLength, p.keyframe);
      } else if (!p.video && audio) {
        render.PushAudio(p.data.data(), static_cast<int>(p.data.size()), first + at, 0);
      }
    }
  }
}

// The pictures the stand-in driver camera got while the watch ran, and the
// longest time it went without one: from the first picture after the watch
// began, between pictures and from the last one to the end of the watch (a
// camera that stops part-way shows as a gap that lasts to the end).
class CameraGapWatch {
public:
  struct Seen {
    uint32_t pictures = 0;
    DWORD longestGap = 0;  // ms
    std::vector<DWORD> gaps;  // every gap, the one left open at the end too
    // How many gaps were longer than `ms`.
    size_t GapsOver(DWORD ms) const {
      return static_cast<size_t>(std::count_if(gaps.begin(), gaps.end(), [ms](DWORD g) { return g > ms; }));
    }
  };

  explicit CameraGapWatch(const fakecam::Camera& camera) : camera_(camera), thread_([this] { Run(); }) {}
  ~CameraGapWatch() { End(); }
  Seen End() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return seen_;
  }

private:
  void Run() {
    const uint32_t first = camera_.Read().frameSets;
    uint32_t last = first;
    ULONGLONG lastAt = 0;
    while (!stop_) {
      const uint32_t now = camera_.Read().frameSets;
      const ULONGLONG at = GetTickCount64();
      if (now != last) {
        if (lastAt) Gap(static_cast<DWORD>(at - lastAt));
        last = now;
        lastAt = at;
      }
      Sleep(1);
    }
    if (lastAt) Gap(static_cast<DWORD>(GetTickCount64() - lastAt));
    seen_.pictures = last - first;
  }
  void Gap(DWORD ms) {
    seen_.gaps.push_back(ms);
    seen_.longestGap = std::max(seen_.longestGap, ms);
  }

  const fakecam::Camera& camera_;
  std::atomic<bool> stop_{false};
  Seen seen_;
  std::thread thread_;
};

std::string ReadText(const std::wstring& path) {
  std::ifstream in(road::Narrow(path), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool HasFilter(IGraphBuilder* graph, const wchar_t* name, CLSID* clsid = nullptr) {
  if (!graph) return false;
  ComPtr<IBaseFilter> filter;
  if (FAILED(graph->FindFilterByName(name, &filter)) || !filter) return false;
  if (clsid) filter->GetClassID(clsid);
  return true;
}

// The picture of a frame the driver received, as top-down BGR24.
std::vector<uint8_t> DriverPicture(const std::vector<uint8_t>& frame, int* width, int* height, int* stride) {
  const auto* h = reinterpret_cast<const KestraFrameHeader*>(frame.data());
  *width = h->width;
  *height = h->height < 0 ? -h->height : h->height;
  *stride = (*width * 3 + 3) & ~3;
  std::vector<uint8_t> bgr(static_cast<size_t>(*stride) * *height);
  const uint8_t* pixels = frame.data() + sizeof(KestraFrameHeader);
  if (h->type == KestraPixelNV12) {
    libyuv::NV12ToRGB24(pixels, h->stride, pixels + static_cast<size_t>(h->stride) * *height, h->stride, bgr.data(),
                        *stride, *width, *height);
  } else if (h->height < 0) {
    for (int y = 0; y < *height; ++y) memcpy(&bgr[static_cast<size_t>(y) * *stride], pixels + y * h->stride, *width * 3);
  } else {
    for (int y = 0; y < *height; ++y)
      memcpy(&bgr[static_cast<size_t>(y) * *stride], pixels + (*height - 1 - y) * h->stride, *width * 3);
  }
  return bgr;
}

class GraphTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    road::UnregisterFilterLibraries();
    fakecam::RemoveAllCameras();
  }
  static void TearDownTestSuite() {
    road::UnregisterFilterLibraries();
    fakecam::RemoveAllCameras();
    CoUninitialize();
  }
  void SetUp() override {
    // The shared-memory renderer serves only a running client.
    clientMutex_ = CreateMutexW(nullptr, FALSE, L"Global\\TavroMutex");
  }
  void TearDown() override {
    render_.reset();
    road::UnregisterFilterLibraries();
    fakecam::RemoveAllCameras();
    if (clientMutex_) CloseHandle(clientMutex_);
  }
  void RegisterRender() { ASSERT_EQ(road::Regsvr32(L"/s \"" + road::DistFile(L"KestraRender.ax") + L"\""), 0); }
  void RegisterSource() { ASSERT_EQ(road::Regsvr32(L"/s \"" + road::DistFile(L"KestraSource.ax") + L"\""), 0); }
  void Start(const MediaFormat& format, int mode = -1, bool sharedMemoryTransport = false) {
    render_ = std::make_unique<MediaRenderImpl>();
    render_->SetSharedMemoryCamera(sharedMemoryTransport);
    render_->SetAudioOutput(nullptr, false, 0);
    render_->SetDecoderMode(mode);
    render_->SetMediaFormat(&format);
    render_->Startup();
  }

  HANDLE clientMutex_ = nullptr;
  fakecam::Camera camera_;
  std::unique_ptr<MediaRenderImpl> render_;
};

// --- the driver path, every decoder mode --------------------------------------------

struct ModeCase {
  const char* name;
  int mode;
  ClipInfo clip;
};

class DriverPictures : public GraphTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(DriverPictures, ThePhonesPictureReachesTheDriverCameraUpright) {
  const ModeCase c = GetParam();
  RegisterRender();
  ASSERT_TRUE(road::InstallDriverCamera(&camera_));
  const Clip clip = LoadClip(c.clip.file);
  Start(FormatOf(c.clip), c.mode);
  ASSERT_TRUE(render_->VideoGraph());
  EXPECT_TRUE(HasFilter(render_->VideoGraph(), L"Video Renderer"));
  EXPECT_TRUE(HasFilter(render_->VideoGraph(), L"Live Video Source"));
  EXPECT_TRUE(render_->HasDriverRenderer());
  const int inUse = render_->GetDecoderMode();
  if (c.mode < 0) EXPECT_EQ(inUse, -1);
  else EXPECT_TRUE(inUse == c.mode || inUse == -1) << inUse;  // a missing device falls back to software

  PushClip(*render_, clip, true, false);
  const int pictures = clip.VideoFrames();
  ASSERT_TRUE(road::WaitUntil([&] { return camera_.Read().frameSets >= static_cast<uint32_t>(pictures) - 2; }, kWaitMs))
      << camera_.Read().frameSets << " of " << pictures << " pictures in mode " << inUse;
  const fakecam::FakeCamState s = camera_.Read();
  EXPECT_EQ(s.badFrames, 0u);
  const std::vector<uint8_t> frame = camera_.LastFrame();
  ASSERT_GE(frame.size(), sizeof(KestraFrameHeader));
  const auto* h = reinterpret_cast<const KestraFrameHeader*>(frame.data());
  EXPECT_EQ(h->width, c.clip.width);
  if (inUse < 0) {
    EXPECT_EQ(h->type, KestraPixelRGB24);
    EXPECT_EQ(h->height, -c.clip.height) << "top-down rows";
    EXPECT_EQ(h->stride, (c.clip.width * 3 + 3) & ~3);
  } else {
    EXPECT_EQ(h->type, KestraPixelNV12);
    EXPECT_EQ(h->height, c.clip.height);
    EXPECT_EQ(h->stride, c.clip.width);
  }
  int w, ht, stride;
  const std::vector<uint8_t> bgr = DriverPicture(frame, &w, &ht, &stride);
  EXPECT_EQ(CheckBars(bgr.data(), w, ht, stride, 0, 48, kTolerance), "");
  render_->Stop();
  EXPECT_FALSE(render_->VideoGraph());
}

INSTANTIATE_TEST_SUITE_P(Table, DriverPictures,
                         ::testing::Values(ModeCase{"Software", -1, kBars}, ModeCase{"Auto", 0, kBars}, ModeCase{"Cuda", 1, kBars},
                                           ModeCase{"SoftwareWide", -1, kWide}, ModeCase{"AutoWide", 0, kWide},
                                           ModeCase{"Dxva2Wide", 2, kWide}, ModeCase{"D3d11vaWide", 3, kWide}),
                         [](const ::testing::TestParamInfo<ModeCase>& i) { return std::string(i.param.name); });

// A recording onto a disk that does not keep up (every write takes 300 ms:
// about 210 KB/s, where the phone sends 4 Mbit/s): the camera's pictures
// keep coming as they do without a recording, the recording leaves out what
// the disk cannot take (counted, and said in the log), and its file plays
// (read afterwards by road_graph_recording_ffprobe_check).
TEST_F(GraphTest, ARecordingOntoASlowDiskNeverHoldsUpTheCamera) {
  RegisterRender();
  ASSERT_TRUE(road::InstallDriverCamera(&camera_));
  const std::wstring folder = WinePathFromEnv("TAVRO_GRAPH_RECORDING_DIR");
  ASSERT_FALSE(folder.empty()) << "TAVRO_GRAPH_RECORDING_DIR is not set";
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring path = folder + L"\\slow-disk.mp4";
  DeleteFileW(path.c_str());
  const Clip clip = LoadClip("busy-1280x720-4m.flv");
  const ClipInfo busy = {"busy-1280x720-4m.flv", 1280, 720};
  std::atomic<int> slowWrites{0};
  MediaRenderParts parts;
  parts.recording.fileOutput = [&](HANDLE file, const uint8_t* data, DWORD size) {
    Sleep(300);
    ++slowWrites;
    DWORD written = 0;
    return WriteFile(file, data, size, &written, nullptr) && written == size;
  };
  g_debugMode = true;
  const std::wstring log = Logger::Instance().Path();
  render_ = std::make_unique<MediaRenderImpl>(std::move(parts));
  render_->SetAudioOutput(nullptr, false, 0);
  render_->SetDecoderMode(-1);
  const MediaFormat format = FormatOf(busy, 48000, 2);
  render_->SetMediaFormat(&format);
  render_->Startup();
  ASSERT_TRUE(render_->HasDriverRenderer());

  // Without a recording first, then with one: the same pictures, pushed the same way.
  CameraGapWatch::Seen seen[2];
  RecordingState::Counters c;
  for (int recording = 0; recording < 2; ++recording) {
    if (recording) {
      ASSERT_TRUE(render_->StartRecord(path));
    }
    CameraGapWatch watch(camera_);
    PushClip(*render_, clip, true, true, 0, 5);
    seen[recording] = watch.End();
  }
  const ULONGLONG stopping = GetTickCount64();
  render_->StopRecord();
  const ULONGLONG stopMs = GetTickCount64() - stopping;
  c = render_->Recording().GetCounters();
  g_debugMode = false;
  render_->Stop();
  const DWORD noise = std::max<DWORD>(2 * seen[0].longestGap, seen[0].longestGap + 150);
  std::printf("the camera's pictures: %u without a recording, %u with one; the longest gap between them: %lu ms "
              "without, %lu ms with (%zu over %lu ms); %d slow writes; %lld pictures and %lld sound frames left out; "
              "the close took %llu ms\n",
              seen[0].pictures, seen[1].pictures, seen[0].longestGap, seen[1].longestGap, seen[1].GapsOver(noise),
              noise, slowWrites.load(), c.picturesBehindDisk, c.soundBehindDisk, stopMs);
  EXPECT_GT(seen[0].longestGap, 0u);
  // The camera kept getting the pictures while the recording ran: about
  // as many as without it (at least half: a loaded machine drops some in
  // the live path), and no gaps longer than the run's noise. A serving
  // thread that waited for the disk would leave a gap at its 300 ms writes,
  // one after another (the recording makes dozens), and a camera held back
  // would get few pictures or none, or stop: a gap open to the end. A
  // machine this busy also holds up a thread once in a while, for about as
  // long as such a write: one gap over the noise is let pass, if it is no
  // longer than the noise and a write together.
  EXPECT_GT(seen[0].pictures, 0u) << "the camera got no pictures without a recording";
  EXPECT_GT(seen[1].pictures, 0u) << "the camera got no pictures while the recording ran";
  EXPECT_GE(seen[1].pictures, seen[0].pictures / 2) << "the camera got far fewer pictures while the recording ran";
  EXPECT_LE(seen[1].GapsOver(noise), 1u) << "the camera went without pictures, again and again, while the recording "
                                            "ran (gaps over "
                                         << noise << " ms)";
  EXPECT_LE(seen[1].longestGap, noise + 300) << "the camera went without pictures while the recording ran";
  EXPECT_GT(c.picturesBehindDisk, 0);
  EXPECT_GT(c.soundBehindDisk, 0);
  EXPECT_GT(c.videoSamples, 0);
  EXPECT_TRUE(render_->Recording().LastCloseComplete());
  const std::string text = ReadText(log);
  EXPECT_NE(text.find("Recording: the disk did not keep up"), std::string::npos) << text;

  RecordingExpect e;
  e.Tracks(1280, 720, 30, 48000, 2);
  e.videoFrames = c.videoSamples;
  e.keyframes = -1;
  e.audioFrames = c.audioSamples;
  // A picture before pictures left out stays on screen for them.
  for (int k = 1; k <= 300; ++k) e.intervals.push_back(3000 * k);
  EXPECT_TRUE(WriteRecordingExpectations(path, e));
}

TEST_F(GraphTest, SnapshotTakesTheNextPictureOfTheDriverRenderer) {
  RegisterRender();
  ASSERT_TRUE(road::InstallDriverCamera(&camera_));
  const Clip clip = LoadClip(kBars.file);
  Start(FormatOf(kBars));
  rtest::ScratchDir shots;
  PushClip(*render_, clip, true, false);
  ASSERT_TRUE(road::WaitUntil([&] { return camera_.Read().frameSets > 10; }, kWaitMs));
  ASSERT_TRUE(render_->Snapshot(shots.File(L"shot.jpg")));
  PushClip(*render_, clip, true, false);
  ASSERT_TRUE(road::WaitUntil([&] { return GetFileAttributesW(shots.File(L"shot.jpg").c_str()) != INVALID_FILE_ATTRIBUTES; },
                              kWaitMs));
  render_->Stop();
  ASSERT_TRUE(road::WaitForClosedFile(shots.File(L"shot.jpg"), kWaitMs)) << "the snapshot's file was never closed";
  const rtest::Decoded image = rtest::DecodeImageFile(shots.File(L"shot.jpg"));
  ASSERT_HRESULT_SUCCEEDED(image.hr);
  EXPECT_EQ(image.width, 640u);
  EXPECT_EQ(image.height, 480u);
  EXPECT_EQ(CheckBars(image.bgr.data(), 640, 480, 640 * 3, 0, 48, 40), "") << "upright, right colours";
  EXPECT_FALSE(render_->Snapshot(shots.File(L"late.jpg"))) << "no graph, no driver renderer";
}

// --- the shared-memory path -----------------------------------------------------------------

// The camera transport chose the shared-memory camera: a driver camera that
// is there all the same is not looked for (a walk of every video input
// device) and gets nothing.
TEST_F(GraphTest, ASharedMemoryTransportNeverLooksForTheDriverCamera) {
  RegisterRender();
  RegisterSource();
  ASSERT_TRUE(road::InstallDriverCamera(&camera_));
  const Clip clip = LoadClip(kBars.file);
  Start(FormatOf(kBars), -1, true);
  EXPECT_TRUE(HasFilter(render_->VideoGraph(), L"Video Renderer (DS)"));
  EXPECT_FALSE(HasFilter(render_->VideoGraph(), L"Video Renderer"));
  EXPECT_FALSE(render_->HasDriverRenderer());
  SharedFrameMemory memory(L"TavroSharedMem");
  ASSERT_TRUE(memory.mapped());
  PushClip(*render_, clip, true, false);
  ASSERT_TRUE(road::WaitUntil([&] { return memory.header()->frameCounter >= 20; }, kWaitMs))
      << memory.header()->frameCounter;
  EXPECT_EQ(camera_.Read().frameSets, 0u);
  render_->Stop();
}

TEST_F(GraphTest, WithoutDriverCameraTheSharedMemoryRendererTakesThePictures) {
  RegisterRender();  // registered, but it finds no driver camera
  RegisterSource();
  const Clip clip = LoadClip(kBars.file);
  Start(FormatOf(kBars));
  EXPECT_TRUE(HasFilter(render_->VideoGraph(), L"Video Renderer (DS)"));
  EXPECT_FALSE(HasFilter(render_->VideoGraph(), L"Video Renderer"));
  EXPECT_FALSE(render_->HasDriverRenderer());
  EXPECT_FALSE(render_->Snapshot(L"C:\\never.jpg")) << "the camera transport takes this one";

  SharedFrameMemory memory(L"TavroSharedMem");
  ASSERT_TRUE(memory.mapped());
  PushClip(*render_, clip, true, false);
  ASSERT_TRUE(road::WaitUntil([&] { return memory.header()->frameCounter >= 50; }, kWaitMs))
      << memory.header()->frameCounter;
  SharedMutex mutex(L"Global\\Tavro_SharedMemMutex");
  ASSERT_TRUE(mutex.Lock(1000));
  const uint32_t format = memory.header()->format;
  const int32_t width = static_cast<int32_t>(memory.header()->width);
  const int32_t height = static_cast<int32_t>(memory.header()->height);
  std::vector<uint8_t> pixels(memory.pixels(), memory.pixels() + 1920 * 480);
  mutex.Unlock();
  EXPECT_EQ(format, 24u);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, -480) << "top-down rows, as the connection said";
  EXPECT_EQ(CheckBars(pixels.data(), 640, 480, 1920, 0, 48, kTolerance), "");
}

TEST_F(GraphTest, WithNeitherRendererNoVideoGraphRunsButTheSoundPlays) {
  const Clip clip = LoadClip(kBars.file);
  Start(FormatOf(kBars));
  EXPECT_FALSE(render_->VideoSourceFilter());
  ASSERT_TRUE(render_->AudioSourceFilter());
  PushClip(*render_, clip, true, true);  // video packets go nowhere
  COutputPinAudio& pin = render_->AudioSourceFilter()->AudioPin();
  EXPECT_TRUE(road::WaitUntil([&] { return pin.DeliveredSamples() >= 20; }, kWaitMs)) << pin.DeliveredSamples();
}

// --- the audio graph -------------------------------------------------------------------------

TEST_F(GraphTest, SoundReachesTheAudioEndpointsRenderer) {
  RegisterRender();
  ASSERT_TRUE(road::InstallDriverCamera(&camera_));
  const Clip clip = LoadClip(kBars.file);
  Start(FormatOf(kBars));
  IGraphBuilder* audio = render_->AudioGraph();
  ASSERT_TRUE(audio);
  CLSID renderer{};
  ASSERT_TRUE(HasFilter(audio, L"Audio Renderer", &renderer));
  EXPECT_FALSE(IsEqualCLSID(renderer, CLSID_NullRenderer)) << "a speaker endpoint's renderer";
  EXPECT_TRUE(HasFilter(audio, L"Live Audio Source Filter"));
  EXPECT_EQ(render_->WaveFormat().nChannels, 2);
  EXPECT_EQ(render_->WaveFormat().nSamplesPerSec, 44100u);

  PushClip(*render_, clip, true, true);
  COutputPinAudio& pin = render_->AudioSourceFilter()->AudioPin();
  // 2 s of 44.1 kHz stereo AAC: about 86 blocks of 1024 samples (4096 bytes).
  ASSERT_TRUE(road::WaitUntil([&] { return pin.DeliveredSamples() >= 60; }, kWaitMs)) << pin.DeliveredSamples();
  EXPECT_EQ(pin.DeliveredBytes() % 4, 0u);
  EXPECT_GE(pin.DeliveredBytes(), 60u * 4096u);
}

TEST_F(GraphTest, SoundGoesOnAfterABurstOverflowedTheAudioQueue) {
  const Clip clip = LoadClip(kBars.file);
  Start(FormatOf(kBars));
  ASSERT_TRUE(render_->AudioSourceFilter());
  COutputPinAudio& pin = render_->AudioSourceFilter()->AudioPin();
  // The first second arrives at once: most of it is dropped by the queue,
  // leaving a gap in the phone's times that the renderer must not wait on.
  PushClip(*render_, clip, false, true, 1000);
  const uint64_t afterBurst = pin.DeliveredSamples();
  PushClip(*render_, clip, false, true);  // then two seconds at the phone's pace
  EXPECT_TRUE(road::WaitUntil([&] { return pin.DeliveredSamples() >= afterBurst + 60; }, 10000))
      << pin.DeliveredSamples() - afterBurst << " blocks played after the burst";
}

struct AudioCase {
  const char* name;
  int sampleRate;
  bool mute;
  int microphone;
  bool wantGraph;
  bool wantNullRenderer;
};

class AudioOutputs : public GraphTest, public ::testing::WithParamInterface<AudioCase> {};

TEST_P(AudioOutputs, TheAudioGraphFollowsTheOutputSettings) {
  const AudioCase c = GetParam();
  render_ = std::make_unique<MediaRenderImpl>();
  render_->SetAudioOutput(L"{no such endpoint}", c.mute, c.microphone);
  const MediaFormat f = FormatOf(kBars, c.sampleRate);
  render_->SetMediaFormat(&f);
  render_->Startup();
  ASSERT_EQ(render_->AudioGraph() != nullptr, c.wantGraph);
  if (c.wantGraph) {
    CLSID renderer{};
    ASSERT_TRUE(HasFilter(render_->AudioGraph(), L"Audio Renderer", &renderer));
    EXPECT_EQ(IsEqualCLSID(renderer, CLSID_NullRenderer), c.wantNullRenderer);
  }
  render_->Stop();
  if (c.microphone) {
    // No virtual microphone was found: the next connection plays on the speaker.
    render_->Startup();
    CLSID renderer{};
    ASSERT_TRUE(HasFilter(render_->AudioGraph(), L"Audio Renderer", &renderer));
    EXPECT_FALSE(IsEqualCLSID(renderer, CLSID_NullRenderer));
    render_->Stop();
  }
}

INSTANTIATE_TEST_SUITE_P(Table, AudioOutputs,
                         ::testing::Values(AudioCase{"UnknownEndpointPlaysOnTheDefault", 44100, false, 0, true, false},
                                           AudioCase{"Muted", 44100, true, 0, false, false},
                                           AudioCase{"PhoneWithoutSound", 0, false, 0, false, false},
                                           AudioCase{"VirtualMicrophone", 48000, false, 3, true, true}),
                         [](const ::testing::TestParamInfo<AudioCase>& i) { return std::string(i.param.name); });

// The virtual microphone the sound goes to: the one whose endpoint id was
// chosen, whatever its place in the list now; the number counts only when
// no id was given; a chosen microphone that is gone gets no sound.
TEST_F(GraphTest, TheVirtualMicrophoneIsChosenByItsEndpointId) {
  FakeAudioSystem system;
  const wchar_t* ids[] = {L"{mic-a}", L"{mic-b}"};
  for (UINT n = 0; n < 2; ++n) {
    FakeEndpointSpec spec;
    spec.name = L"Virtual Mic";
    spec.id = ids[n];
    spec.localId = 0x10000 | (n + 1);
    spec.driver = FakeMicDriver::Create(n + 1, FakePcmFormat(2, 48000, 16));
    system.AddCaptureEndpoint(spec);
  }
  const struct {
    const wchar_t* id;
    int number;
    int wantIndex;  // -1: no microphone
  } cases[] = {
      {L"{mic-b}", 1, 1},  // the list changed since the choice: the id wins
      {L"{mic-a}", 2, 0},
      {nullptr, 2, 1},     // no id: the number
      {L"{gone}", 1, -1},  // not there: no sound rather than another microphone's
  };
  const MediaFormat f = FormatOf(kBars, 48000);
  for (const auto& c : cases) {
    MediaRenderParts parts;
    parts.microphone = std::make_unique<AuvraDrv>(system.Enumerator().Get());
    render_ = std::make_unique<MediaRenderImpl>(std::move(parts));
    render_->SetAudioOutput(c.id, false, c.number);
    render_->SetMediaFormat(&f);
    render_->Startup();
    ASSERT_NE(render_->AudioSourceFilter(), nullptr);
    EXPECT_EQ(render_->AudioSourceFilter()->AudioPin().AuvraIndex(), c.wantIndex) << (c.id ? "id" : "number");
    render_->Stop();
  }
}

// --- lifecycle -------------------------------------------------------------------------------

TEST_F(GraphTest, AStartupWithoutStopTearsTheOldGraphsDown) {
  RegisterRender();
  ASSERT_TRUE(road::InstallDriverCamera(&camera_));
  Start(FormatOf(kBars));
  ComPtr<IBaseFilter> first;
  ASSERT_TRUE(render_->VideoSourceFilter());
  ASSERT_HRESULT_SUCCEEDED(render_->VideoSourceFilter()->QueryInterface(IID_PPV_ARGS(&first)));
  render_->Startup();
  FILTER_INFO info = {};
  ASSERT_HRESULT_SUCCEEDED(first->QueryFilterInfo(&info));
  EXPECT_EQ(info.pGraph, nullptr) << "the first connection's source left its graph";
  if (info.pGraph) info.pGraph->Release();
  FILTER_STATE state;
  EXPECT_HRESULT_SUCCEEDED(first->GetState(0, &state));
  EXPECT_EQ(state, State_Stopped);
  first.Reset();

  // Wine's own pools grow over the first few graphs; counted from after a
  // few, by kind of handle (Wine keeps an event of each filter graph and the
  // keys of each look for the driver camera).
  for (int i = 0; i < 3; ++i) render_->Startup();
  render_->Stop();
  HandleCensus early, late;
  ASSERT_TRUE(TakeHandleCensus(GetCurrentProcessId(), &early));
  const road::ProcessCounts before = road::CountProcessResources();
  for (int i = 0; i < 10; ++i) render_->Startup();
  render_->Stop();
  render_->Startup();
  render_->Stop();
  // Threads of Wine's own pools come and go for a moment after a graph ends
  // (longer on a busy machine).
  road::WaitUntil([&] { return road::CountProcessResources().threads <= before.threads; }, 30000, 100);
  ASSERT_TRUE(TakeHandleCensus(GetCurrentProcessId(), &late));
  std::printf("handles grown by type over 12 start-ups:\n%s", HandleCensusGrowth(early, late).c_str());
  EXPECT_LE(road::CountProcessResources().threads, before.threads) << "threads";
  EXPECT_EQ(HandlesLeftBehind(early, late, 12, true), "");
  EXPECT_EQ(CBaseObject::ObjectsActive(), 0) << "every live source filter and pin is gone";
}

TEST_F(GraphTest, StopWithoutStartupAndASecondStopDoNothing) {
  MediaRenderImpl render;
  render.Stop();
  render.Stop();
  EXPECT_FALSE(render.VideoGraph());
}

TEST_F(GraphTest, TheServingThreadsComIsLeftAsItWasFound) {
  RegisterRender();
  RegisterSource();
  bool balanced = false;
  std::thread serving([&] {
    // Like the phone link's thread: no COM of its own.
    for (int i = 0; i < 3; ++i) {
      MediaRenderImpl render;
      const MediaFormat f = FormatOf(kBars);
      render.SetMediaFormat(&f);
      render.Startup();
      render.Stop();
    }
    // COM is gone from the thread: it can take another apartment now.
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    balanced = hr == S_OK;
    if (SUCCEEDED(hr)) CoUninitialize();
  });
  serving.join();
  EXPECT_TRUE(balanced);
}

}  // namespace
