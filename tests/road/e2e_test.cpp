// The phone's picture and sound through the whole client in this process:
// the phone simulator over loopback TCP, the phone-link client, the media
// centre, the renderer's graphs and the camera transport, with the real
// filter libraries. The picture is checked where camera applications see
// it: the camera probe in another process (shared memory) or the stand-in
// camera driver (driver transport). Also reconnection, a phone that
// vanishes mid-stream, and connection cycles that leave nothing behind.
// The recording and the virtual microphone on the road: a recording cut by
// the phone leaving (its file, with expectations, is read afterwards by
// tests/recording/check-recordings.py with Debian's ffprobe), and the
// phone's sound reaching the stand-in microphone driver in its format.
// Machine-wide registrations and product names: SERIAL.
#include <winsock2.h>

#include <gtest/gtest.h>

#include "client/link/kestra_client_impl.h"
#include "client/link/link_network.h"
#include "client/media/filter_receiver.h"
#include "client/media/media_center.h"
#include "client/media/media_render_impl.h"
#include "tests/appcore/test_paths.h"
#include "tests/doubles/fakecam/fakecam_control.h"
#include "tests/doubles/fakemic/fake_mic.h"
#include "tests/link/link_test_support.h"
#include "tests/media/picture_check.h"
#include "tests/mic/tone_check.h"
#include "tests/recording/expectations.h"
#include "tests/renderer/renderer_test_support.h"
#include "tests/road/road_probe.h"
#include "tests/road/driver_camera.h"
#include "tests/road/road_support.h"

namespace {

SocketsUp g_sockets;

constexpr int kTolerance = 24;
constexpr DWORD kWaitMs = 20000;

PhoneSimOptions Streaming(int loops = 0) {
  PhoneSimOptions o;
  o.realTime = true;
  o.loops = loops;  // 0: until stopped
  o.holdMs = -1;
  return o;
}

class RoadTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);  // as the user-interface thread
    road::UnregisterFilterLibraries();
    fakecam::RemoveAllCameras();
  }
  static void TearDownTestSuite() {
    road::UnregisterFilterLibraries();
    fakecam::RemoveAllCameras();
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Vendrix\\Tavro\\Source");
    CoUninitialize();
  }
  void SetUp() override {
    LinkNetwork().loopbackOnly = true;
    LinkNetwork().discoveryPort = FreePort(SOCK_DGRAM);
    // The camera source starts no client and serves a running one.
    clientMutex_ = CreateMutexW(nullptr, FALSE, L"Global\\TavroMutex");
    ASSERT_EQ(road::Regsvr32(L"/s \"" + road::DistFile(L"KestraRender.ax") + L"\""), 0);
  }
  void TearDown() override {
    phone_.reset();
    if (client_) client_->Stop();
    client_.reset();
    road::UnregisterFilterLibraries();
    fakecam::RemoveAllCameras();
    if (clientMutex_) CloseHandle(clientMutex_);
  }

  // The client as the application assembles it, its libraries in this
  // build's program folder.
  void MakeClient(MediaRenderParts parts = MediaRenderParts()) {
    FilterReceiver::Setup setup;
    const std::wstring ax = road::DistFile(L"KestraSource.ax");
    setup.programFolder = ax.substr(0, ax.find_last_of(L'\\'));
    auto receiver = std::make_unique<FilterReceiver>(0, setup);
    receiver_ = receiver.get();
    auto center = std::make_unique<MediaCenter>(std::make_unique<MediaRenderImpl>(std::move(parts)), receiver_);
    center_ = center.get();
    client_ = std::make_unique<KestraClientImpl>(0, 1, std::move(center), std::move(receiver));
    ASSERT_TRUE(client_->Opened());
    client_->SetConnectedCallback([this](bool on) { on ? ++connects_ : ++disconnects_; });
    client_->Startup(FreePort(SOCK_STREAM));
    port_ = static_cast<uint16_t>(client_->ListenPort());
    ASSERT_NE(port_, 0);
  }
  void Connect(const char* clip, PhoneSimOptions options = Streaming()) {
    const int before = connects_;
    phone_ = std::make_unique<PhoneRun>(port_, std::move(options), &LoadedClip(clip));
    ASSERT_TRUE(road::WaitUntil([&] { return connects_ > before; }, kWaitMs)) << phone_->ConnectError();
  }
  void Hangup() {
    const int before = disconnects_;
    phone_.reset();
    ASSERT_TRUE(road::WaitUntil([&] { return disconnects_ > before && !client_->IsConnected(); }, kWaitMs));
  }
  MediaRenderImpl* Render() { return static_cast<MediaRenderImpl*>(center_->Render()); }
  uint32_t DriverFrames() { return camera_.Read().frameSets; }

  HANDLE clientMutex_ = nullptr;
  std::unique_ptr<KestraClientImpl> client_;
  FilterReceiver* receiver_ = nullptr;
  MediaCenter* center_ = nullptr;
  uint16_t port_ = 0;
  std::atomic<int> connects_{0}, disconnects_{0};
  std::unique_ptr<PhoneRun> phone_;
  fakecam::Camera camera_;
};

// --- shared memory, seen by a camera application --------------------------------------

TEST_F(RoadTest, ACameraApplicationSeesThePhonesPictureUpright) {
  MakeClient();  // registers KestraSource: no driver camera here
  ASSERT_EQ(receiver_->CurrentTransport(), FilterReceiver::Transport::SharedMemory);
  Connect("media-bars.flv");
  ASSERT_TRUE(road::WaitUntil([&] { return Render()->VideoSourceFilter() != nullptr; }, kWaitMs));
  EXPECT_EQ(road::WaitForBarsInTheCamera(5, kTolerance), "");
}

TEST_F(RoadTest, ASizeChangeMidStreamKeepsThePictureWholeForTheCameraApplication) {
  MakeClient();
  // 640x480 bars with the band on top, then 320x240 with the band at the
  // bottom, scaled to the announced 640x480: the probe sees both.
  Connect("media-sizechange.flv");
  // From the phone's first picture at the camera on (the clip plays over
  // and over: either size will do).
  const auto phonesPicture = [](const std::vector<uint8_t>& frame) {
    const bool either = CheckBars(frame.data(), 640, 480, 640 * 3, 0, 48, kTolerance).empty() ||
                        CheckBars(frame.data(), 640, 480, 640 * 3, 432, 480, kTolerance).empty();
    return either ? std::string() : std::string("neither size of the phone's picture");
  };
  ASSERT_EQ(road::WaitForFramesInTheCamera(640, 480, 1, phonesPicture), "");
  const road::ProbeGrab grab = road::GrabWithProbe(640, 480, 60, 40000);
  ASSERT_EQ(grab.exitCode, 0) << grab.output;
  int top = 0, bottom = 0;
  for (const auto& frame : grab.frames) {
    if (CheckBars(frame.data(), 640, 480, 640 * 3, 0, 48, kTolerance).empty()) ++top;
    if (CheckBars(frame.data(), 640, 480, 640 * 3, 432, 480, kTolerance).empty()) ++bottom;
  }
  EXPECT_GT(top, 0) << "frames of the first size";
  EXPECT_GT(bottom, 0) << "frames of the second size, scaled whole";
  EXPECT_GE(top + bottom, static_cast<int>(grab.frames.size()) - 4) << "only the frames at a switch may mix";
}

// --- driver camera ---------------------------------------------------------------------

TEST_F(RoadTest, TheDriverCameraGetsThePictureItsFormatAndASnapshot) {
  ASSERT_TRUE(road::InstallDriverCamera(&camera_));
  MakeClient();
  ASSERT_EQ(receiver_->CurrentTransport(), FilterReceiver::Transport::Driver);
  Connect("media-bars.flv");
  fakecam::FakeCamState s = camera_.Read();
  EXPECT_EQ(s.format.width, 640);
  EXPECT_EQ(s.format.height, 480);
  EXPECT_EQ(s.format.framesPerSecond, -1);
  EXPECT_EQ(s.mode, 0);
  ASSERT_TRUE(road::WaitUntil([&] { return DriverFrames() >= 30; }, kWaitMs)) << DriverFrames();
  const std::vector<uint8_t> frame = camera_.LastFrame();
  const auto* h = reinterpret_cast<const KestraFrameHeader*>(frame.data());
  EXPECT_EQ(h->width, 640);
  EXPECT_EQ(std::abs(h->height), 480);
  EXPECT_EQ(camera_.Read().badFrames, 0u);

  rtest::ScratchDir shots;
  client_->Snapshot(shots.File(L"phone.jpg"));
  ASSERT_TRUE(road::WaitForClosedFile(shots.File(L"phone.jpg"), kWaitMs)) << "no snapshot written";
  const rtest::Decoded image = rtest::DecodeImageFile(shots.File(L"phone.jpg"));
  ASSERT_HRESULT_SUCCEEDED(image.hr);
  EXPECT_EQ(CheckBars(image.bgr.data(), 640, 480, 640 * 3, 0, 48, 40), "");
}

TEST_F(RoadTest, ThePhonesSoundReachesTheAudioRenderer) {
  ASSERT_TRUE(road::InstallDriverCamera(&camera_));
  MakeClient();
  Connect("media-bars.flv");
  ASSERT_TRUE(road::WaitUntil([&] { return Render()->AudioSourceFilter() != nullptr; }, kWaitMs));
  COutputPinAudio& pin = Render()->AudioSourceFilter()->AudioPin();
  ASSERT_TRUE(road::WaitUntil([&] { return pin.DeliveredSamples() >= 60; }, kWaitMs)) << pin.DeliveredSamples();
  EXPECT_TRUE(client_->HasAudio());
}

// --- recording and the virtual microphone ------------------------------------------------

// The phone leaves while a recording runs: the end of the connection closes
// the file, which holds every sample written and plays (ffprobe reads it
// afterwards with the counts written here).
TEST_F(RoadTest, ARecordingCutByThePhoneLeavingIsACompleteFile) {
  ASSERT_TRUE(road::InstallDriverCamera(&camera_));
  MakeClient();
  const std::wstring folder = WinePathFromEnv("TAVRO_ROAD_RECORDING_DIR");
  ASSERT_FALSE(folder.empty());
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring path = folder + L"\\cut-by-phone-leaving.mp4";
  const std::wstring expectations = folder + L"\\cut-by-phone-leaving.json";
  DeleteFileW(path.c_str());
  DeleteFileW(expectations.c_str());
  EXPECT_FALSE(client_->StartRecord(path)) << "no phone, no recording";
  Connect("media-bars.flv");
  RecordingState& recording = Render()->Recording();
  // Once the connection's SPS, PPS and AAC configuration have arrived (a
  // start before the AAC configuration records the picture only).
  ASSERT_TRUE(road::WaitUntil(
      [&] {
        const RecordingState::Counters c = recording.GetCounters();
        return c.parameterSetCount == 2 && c.aacConfigCount == 1;
      },
      kWaitMs));
  ASSERT_TRUE(client_->StartRecord(path));
  EXPECT_EQ(recording.FilePath(), path);
  ASSERT_TRUE(road::WaitUntil([&] { return recording.GetCounters().videoSamples >= 75; }, kWaitMs));
  Hangup();
  EXPECT_FALSE(recording.IsRecording());
  EXPECT_TRUE(recording.LastCloseComplete());
  const RecordingState::Counters c = recording.GetCounters();
  EXPECT_GE(c.videoSamples, 75);
  EXPECT_GT(c.audioSamples, 0);
  RecordingExpect e;
  e.Tracks(640, 480, 30, 44100, 2);
  e.videoFrames = c.videoSamples;
  e.keyframes = -1;
  e.audioFrames = c.audioSamples;
  EXPECT_TRUE(WriteRecordingExpectations(path, e));
}

// The phone's sound through the audio graph to the virtual microphone the
// user chose: it reaches the stand-in driver at the driver's rate and
// channel count, as the phone's tone.
struct MicRoadCase {
  const char* clip;  // its tone: 440 Hz
  int deviceChannels, deviceRate;
};

class MicRoadTest : public RoadTest, public ::testing::WithParamInterface<MicRoadCase> {};

TEST_P(MicRoadTest, ThePhonesSoundReachesTheChosenMicrophoneInItsFormat) {
  const MicRoadCase& c = GetParam();
  ASSERT_TRUE(road::InstallDriverCamera(&camera_));
  const WAVEFORMATEX device = FakePcmFormat(c.deviceChannels, c.deviceRate, 16);
  FakeAudioSystem system;
  FakeEndpointSpec plain;  // an ordinary microphone first: the choice counts virtual ones only
  plain.name = L"Line In";
  system.AddCaptureEndpoint(plain);
  auto other = FakeMicDriver::Create(1, FakePcmFormat(1, 16000, 16));
  auto chosen = FakeMicDriver::Create(2, device);
  system.AddMicrophone(other, 1);
  system.AddMicrophone(chosen, 2);
  MediaRenderParts parts;
  parts.microphone = std::make_unique<AuvraDrv>(system.Enumerator().Get());
  MakeClient(std::move(parts));
  client_->SetAudioOutput(nullptr, false, 2);  // the second virtual microphone
  Connect(c.clip);
  const double seconds = 1.5;
  ASSERT_TRUE(road::WaitUntil([&] { return chosen->Pcm().size() >= seconds * device.nAvgBytesPerSec; }, kWaitMs))
      << chosen->Pcm().size() << " bytes";
  Hangup();
  EXPECT_TRUE(other->BlockCounts().empty());
  EXPECT_EQ(chosen->BadRequests(), 0);
  for (int32_t count : chosen->BlockCounts()) EXPECT_EQ(count % device.nBlockAlign, 0);
  const std::vector<uint8_t> pcm = chosen->Pcm();
  const size_t skip = size_t(c.deviceRate) / 10;
  for (int ch = 0; ch < c.deviceChannels; ++ch) {
    const std::vector<double> x = PcmChannel(pcm, device, ch);
    EXPECT_NEAR(ToneFrequency(x, c.deviceRate, 440, skip), 440, 2) << "channel " << ch;
    EXPECT_GT(Rms(x, skip), 0.05) << "channel " << ch;
  }
}

INSTANTIATE_TEST_SUITE_P(Phones, MicRoadTest,
                         ::testing::Values(MicRoadCase{"media-bars.flv", 1, 48000},  // 44.1 kHz stereo phone
                                           MicRoadCase{"bars-320x240-mono.flv", 2, 44100}),  // 48 kHz mono phone
                         [](const ::testing::TestParamInfo<MicRoadCase>& info) {
                           return info.param.deviceChannels == 1 ? std::string("StereoPhoneToMonoMicrophone")
                                                                 : std::string("MonoPhoneToStereoMicrophone");
                         });

// --- connections coming and going ----------------------------------------------------------

TEST_F(RoadTest, APhoneThatComesBackStreamsAgain) {
  ASSERT_TRUE(road::InstallDriverCamera(&camera_));
  MakeClient();
  Connect("media-bars.flv");
  ASSERT_TRUE(road::WaitUntil([&] { return DriverFrames() >= 20; }, kWaitMs));
  Hangup();
  EXPECT_EQ(Render()->VideoGraph(), nullptr) << "the graphs end with the connection";
  const uint32_t before = DriverFrames();
  Connect("media-bars.flv");
  EXPECT_TRUE(road::WaitUntil([&] { return DriverFrames() >= before + 20; }, kWaitMs));
}

TEST_F(RoadTest, APhoneThatVanishesMidStreamEndsItsConnectionCleanly) {
  ASSERT_TRUE(road::InstallDriverCamera(&camera_));
  MakeClient();
  PhoneSimOptions o = Streaming(1);
  o.fault = PhoneFault::Truncate;  // half a message, then the connection is gone
  o.faultAt = 100;  // about 1.5 s into the clip
  const int before = disconnects_;
  Connect("media-bars.flv", o);
  ASSERT_TRUE(road::WaitUntil([&] { return disconnects_ > before && !client_->IsConnected(); }, kWaitMs));
  EXPECT_TRUE(road::WaitUntil([&] { return Render()->VideoGraph() == nullptr; }, kWaitMs));
  EXPECT_GT(DriverFrames(), 10u);
  // The next phone is served as if nothing had happened.
  phone_.reset();
  const uint32_t frames = DriverFrames();
  Connect("media-bars.flv");
  EXPECT_TRUE(road::WaitUntil([&] { return DriverFrames() >= frames + 20; }, kWaitMs));
}

TEST_F(RoadTest, TwentyConnectionsLeaveNoThreadsHandlesOrGdiObjectsBehind) {
  ASSERT_TRUE(road::InstallDriverCamera(&camera_));
  MakeClient();
  road::ProcessCounts warm;
  std::vector<road::ProcessCounts> counts;
  for (int i = 0; i < 20; ++i) {
    Connect("media-bars.flv");
    const uint32_t before = DriverFrames();
    ASSERT_TRUE(road::WaitUntil([&] { return DriverFrames() >= before + 5; }, kWaitMs)) << "cycle " << i;
    Hangup();
    road::ProcessCounts settled;
    EXPECT_TRUE(road::WaitForStillCounts([] { return road::CountProcessResources(); }, &settled))
        << "cycle " << i << ": threads and handles still changing 30 s after the hang-up";
    counts.push_back(settled);
  }
  // The first cycles load libraries and start pools; from then on nothing of
  // ours grows. Wine itself keeps one event handle per filter graph made and
  // two registry keys per enumeration of the video input devices (measured
  // with a bare graph and a bare device enumeration): at most four handles a
  // connection are Wine's.
  const road::ProcessCounts& early = counts[3];
  // Threads of Wine's pools linger a while after their last work (longer
  // on a busy machine).
  road::WaitUntil([&] { return road::CountProcessResources().threads <= early.threads; }, 30000, 200);
  road::ProcessCounts late;
  EXPECT_TRUE(road::WaitForStillCounts([] { return road::CountProcessResources(); }, &late))
      << "threads and handles still changing 30 s after the last hang-up";
  const DWORD cycles = static_cast<DWORD>(counts.size() - 4);
  std::printf("after %lu more connections: threads %lu -> %lu, handles %lu -> %lu, GDI %lu -> %lu, USER %lu -> %lu\n",
              cycles, early.threads, late.threads, early.handles, late.handles, early.gdiObjects, late.gdiObjects,
              early.userObjects, late.userObjects);
  EXPECT_LE(late.threads, early.threads);
  EXPECT_LE(late.handles, early.handles + 4 * cycles + 4);
  EXPECT_LE(late.gdiObjects, early.gdiObjects);
  EXPECT_LE(late.userObjects, early.userObjects);
  EXPECT_EQ(CBaseObject::ObjectsActive(), 0) << "every live source filter and pin is gone";
}

}  // namespace
