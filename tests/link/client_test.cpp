// The phone-link client over loopback with the phone simulator: the happy
// path (handshake, every tag to the sink in order, phone commands, Bye on
// Disconnect and Stop, reconnection), hostile streams, the handshake's
// rules, the operations that reach the phone, a bounded Stop whatever the
// socket thread is doing, and Startup/Stop cycles that leave nothing behind.
//
// Everything stays on 127.0.0.1, on ports picked free at run time, with the
// discovery responder moved off the product's port.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "client/link/kestra_client_impl.h"
#include "client/link/link_network.h"
#include "tests/doubles/fakemedia/recording_media.h"
#include "tests/link/link_client_support.h"
#include "tests/link/link_test_support.h"
#include "tests/road/road_support.h"

namespace {

SocketsUp g_sockets;

using Call = RecordingMediaSink::Call;

PhoneSimOptions Streaming() {
  PhoneSimOptions o;
  o.realTime = false;
  return o;
}

PhoneSimOptions Holding() {
  PhoneSimOptions o = Streaming();
  o.holdMs = -1;
  return o;
}

// A phone without a clip: the handshake, then it holds the connection.
PhoneSimOptions Idle() {
  PhoneSimOptions o = Holding();
  o.width = 640;
  o.height = 480;
  o.framesPerSecond = 30;
  o.audioSampleRate = 0;
  return o;
}

// A raw peer for streams the simulator does not make.
class RawPhone {
public:
  explicit RawPhone(uint16_t port) {
    std::string error;
    t_ = TcpTransport::Connect("127.0.0.1", port, 5000, &error);
  }
  bool Connected() const { return t_ != nullptr; }
  bool Send(const Bytes& b) { return t_->Send(b.data(), b.size()); }
  // Reads what the client sends for `ms`; stops at its close.
  Bytes Read(int ms, bool* closed = nullptr) {
    Bytes out;
    const int64_t end = NowMs() + ms;
    uint8_t buf[256];
    while (NowMs() < end) {
      long n = t_->Receive(buf, sizeof buf, 20);
      if (n == PhoneTransport::kTimedOut) continue;
      if (n <= 0) {
        if (closed) *closed = true;
        break;
      }
      out.insert(out.end(), buf, buf + n);
    }
    return out;
  }
  // Status 8, waits for Start, sends the start information.
  bool Handshake(int width = 640, int height = 480) {
    if (!Send(MakeStatusMessage(8, 0))) return false;
    Bytes got = Read(3000);
    if (got != MakeStartMessage().Bare()) return false;
    StartFields f;
    f.width = width;
    f.height = height;
    f.framesPerSecond = 30;
    f.deviceName = u"Raw";
    return Send(MakeStartInformationMessage(f));
  }

private:
  std::unique_ptr<TcpTransport> t_;
};

// --- happy path ------------------------------------------------------------------------

TEST_F(ClientTest, ServesAPhoneReconnectsAndSaysByeOnDisconnectAndStop) {
  Start();
  ASSERT_TRUE(WaitEvent("name:null"));
  const std::vector<Bytes> expected = Expected(1000000);

  // Phone 1 streams the whole clip with two commands, then closes.
  {
    PhoneSimOptions o = Streaming();
    o.clockBase = 1000000;
    o.commands = {{0x11, 1, 0}, {0x12, 0, 0}};
    PhoneRun phone(port_, o, &Clip());
    EXPECT_EQ(PhoneSimResult::Finished, phone.Wait());
    EXPECT_EQ(std::vector<std::string>{"Start"}, phone.Messages());
    ASSERT_TRUE(WaitStops(1));
    const std::vector<Call> calls = media_->Calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(Call::Start, calls.front().kind);
    EXPECT_EQ(MakeStartInformationMessage(phone.Sim().StartFieldsToSend()), calls.front().bytes);
    EXPECT_EQ(Call::Stop, calls.back().kind);
    const std::vector<Bytes> got = MediaOf(calls);
    ASSERT_EQ(expected.size(), got.size());
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(expected[i], got[i]) << "message " << i;
  }
  ASSERT_TRUE(WaitEvent("name:null", 2));
  EXPECT_EQ((std::vector<std::string>{"connected:0", "name:null", "name:Tavro Test Phone", "connected:1",
                                      "command:273", "command:18", "connected:0", "name:null"}),
            Events());
  EXPECT_FALSE(client_->IsConnected());

  // Phone 2 holds its connection; Disconnect says Bye and closes 250 ms later.
  {
    media_->Clear();
    PhoneRun phone(port_, Holding(), &Clip());
    ASSERT_TRUE(WaitEvent("connected:1", 2));
    ASSERT_TRUE(WaitMedia(expected.size()));
    int w = 0, h = 0;
    client_->GetVideoSize(&w, &h);
    EXPECT_EQ(320, w);
    EXPECT_EQ(240, h);
    EXPECT_TRUE(client_->HasAudio());
    client_->Disconnect();
    EXPECT_EQ(PhoneSimResult::ByeReceived, phone.Wait());
  }
  ASSERT_TRUE(WaitEvent("name:null", 3));
  int w = 0, h = 0;
  client_->GetVideoSize(&w, &h);
  EXPECT_EQ(640, w);  // the camera's size again
  EXPECT_EQ(480, h);
  EXPECT_FALSE(client_->HasAudio());

  // Phone 3 is there when the client stops.
  PhoneRun phone(port_, Holding(), &Clip());
  ASSERT_TRUE(WaitEvent("connected:1", 3));
  const int64_t before = NowMs();
  client_->Stop();
  EXPECT_LT(NowMs() - before, 2000);
  EXPECT_EQ(PhoneSimResult::ByeReceived, phone.Wait());
  EXPECT_EQ("connected:1", Events().back());  // nothing is reported after Stop
  EXPECT_EQ(1, camera_->closes);
}

// A phone that does not close on Bye: the client closes 250 ms after it,
// on Disconnect and on Stop alike.
TEST_F(ClientTest, CloseFollowsByeAfterThePause) {
  Start();
  for (int round = 0; round < 2; ++round) {
    RawPhone raw(port_);
    ASSERT_TRUE(raw.Handshake());
    ASSERT_TRUE(WaitEvent("connected:1", static_cast<size_t>(round + 1)));
    // The phone reads on its own thread while this one disconnects or stops.
    std::vector<std::pair<int64_t, Bytes>> pieces;
    bool closed = false;
    int64_t closedAt = 0;
    std::thread reader([&] {
      const int64_t end = NowMs() + 4000;
      while (!closed && NowMs() < end) {
        Bytes b = raw.Read(1, &closed);
        if (!b.empty()) pieces.emplace_back(NowMs(), b);
        if (closed) closedAt = NowMs();
      }
    });
    const int64_t before = NowMs();
    if (round == 0)
      client_->Disconnect();
    else
      client_->Stop();
    EXPECT_GE(NowMs() - before, 240);
    EXPECT_LT(NowMs() - before, 2000);
    reader.join();
    ASSERT_TRUE(closed);
    ASSERT_EQ(1u, pieces.size());
    EXPECT_EQ(MakeByeMessage().Bare(), pieces[0].second);
    // The Bye goes out first thing; the close follows the pause. (When a
    // reader sees the Bye depends on its polling, so the pause is measured
    // from the call.)
    EXPECT_GE(closedAt - before, 250) << "round " << round;
    EXPECT_LT(pieces[0].first, closedAt) << "round " << round;
  }
}

TEST_F(ClientTest, DisconnectWithoutPhoneDoesNothing) {
  Start();
  ASSERT_TRUE(WaitEvent("name:null"));
  const int64_t before = NowMs();
  client_->Disconnect();
  EXPECT_LT(NowMs() - before, 100);
  EXPECT_FALSE(client_->ZoomIn());
  // The pending accept was not disturbed: a phone is served, and nothing
  // came before it (a disturbed accept ends in the disconnected state
  // reported again).
  PhoneRun phone(port_, Idle(), nullptr);
  ASSERT_TRUE(WaitEvent("connected:1"));
  const std::vector<std::string> events = Events();
  const auto served = std::find(events.begin(), events.end(), "connected:1");
  EXPECT_EQ((std::vector<std::string>{"connected:0", "name:null", "name:Tavro Test Phone"}),
            std::vector<std::string>(events.begin(), served));
}

// --- hostile streams ------------------------------------------------------------------------

struct HostileCase {
  const char* name;
  PhoneFault fault;
  int width;   // start information; -1: the clip's
  int height;
  // What reaches the sink: the first `intact` messages exactly (-1: all of
  // them), plus a header-only message at `faultAt` for a zero length; or
  // nothing when the handshake must fail.
  int intact;
  bool handshakeFails;
};

class HostileStreamTest : public ClientTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileStreamTest, NeverCrashesFreesTheSlotAndServesTheNextPhone) {
  const HostileCase& c = GetParam();
  client_->SetHandshakeTimeout(1500);
  Start();
  const std::vector<Bytes> expected = Expected();
  constexpr int kFaultAt = 3;

  PhoneSimOptions o = Streaming();
  o.fault = c.fault;
  o.faultAt = kFaultAt;
  o.width = c.width;
  o.height = c.height;
  o.startTimeoutMs = 4000;
  if (c.fault == PhoneFault::Silent) o.holdMs = -1;
  {
    PhoneRun phone(port_, o, &Clip());
    // The connection ends by the phone's doing or by the client's. A phone
    // writing a byte at a time takes long on a busy machine: the bound is wide.
    ASSERT_TRUE(phone.WaitDone(60000)) << c.name;
    ASSERT_TRUE(WaitStops(1)) << c.name;
  }
  // The slot is free: nobody is connected and the media side was stopped.
  EXPECT_TRUE(media_->WaitFor(
      [](const std::vector<Call>& calls) { return !calls.empty() && calls.back().kind == Call::Stop; }, 5000));
  EXPECT_FALSE(client_->IsConnected());
  const std::vector<Call> calls = media_->Calls();
  if (c.handshakeFails) {
    EXPECT_EQ(0u, CountKind(calls, Call::Start)) << c.name;
    EXPECT_EQ(0u, MediaOf(calls).size()) << c.name;
  } else {
    EXPECT_EQ(1u, CountKind(calls, Call::Start)) << c.name;
    std::vector<Bytes> want = expected;
    if (c.intact >= 0) want.resize(static_cast<size_t>(c.intact));
    if (c.fault == PhoneFault::LengthZero) {
      Bytes empty(expected[kFaultAt].begin(), expected[kFaultAt].begin() + kMediaMessageHeaderSize);
      empty[5] = empty[6] = empty[7] = empty[8] = 0;
      want.insert(want.begin() + kFaultAt, empty);
    }
    const std::vector<Bytes> got = MediaOf(calls);
    if (c.fault == PhoneFault::LengthOver) {
      // What follows the lie is read as payload; the messages before it are whole.
      ASSERT_GE(got.size(), want.size()) << c.name;
      for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(want[i], got[i]) << c.name << " message " << i;
    } else {
      ASSERT_EQ(want.size(), got.size()) << c.name;
      for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(want[i], got[i]) << c.name << " message " << i;
    }
  }

  // The next phone is served as usual.
  media_->Clear();
  PhoneRun next(port_, Streaming(), &Clip());
  EXPECT_EQ(PhoneSimResult::Finished, next.Wait()) << c.name;
  ASSERT_TRUE(WaitStops(1));
  EXPECT_EQ(expected.size(), MediaOf(media_->Calls()).size()) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostileStreamTest,
    ::testing::Values(HostileCase{"zero length", PhoneFault::LengthZero, -1, -1, -1, false},
                      HostileCase{"length beyond the buffer", PhoneFault::LengthHuge, -1, -1, 3, false},
                      HostileCase{"negative length", PhoneFault::LengthNegative, -1, -1, 3, false},
                      HostileCase{"length 1000 too long", PhoneFault::LengthOver, -1, -1, 3, false},
                      HostileCase{"payload cut, then close", PhoneFault::Truncate, -1, -1, 3, false},
                      HostileCase{"one byte per write", PhoneFault::ByteWrites, -1, -1, -1, false},
                      HostileCase{"tiny picture 1x1", PhoneFault::None, 1, 1, -1, false},
                      HostileCase{"largest picture", PhoneFault::None, 3840, 2160, -1, false},
                      HostileCase{"picture too wide", PhoneFault::None, 3841, 2160, 0, true},
                      HostileCase{"picture of height 0", PhoneFault::None, 640, 0, 0, true},
                      HostileCase{"silence after connect", PhoneFault::Silent, -1, -1, 0, true},
                      HostileCase{"Status cut short", PhoneFault::ShortStatus, -1, -1, 0, true}),
    [](const ::testing::TestParamInfo<HostileCase>& info) {
      std::string n;
      for (const char* p = info.param.name; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return n;
    });

TEST_F(ClientTest, HeaderCutMidMessageEndsTheConnection) {
  Start();
  {
    RawPhone raw(port_);
    ASSERT_TRUE(raw.Connected());
    ASSERT_TRUE(raw.Handshake());
    ASSERT_TRUE(WaitEvent("connected:1"));
    Bytes header = MakeMediaMessage(Clip().tags[1], 0);
    header.resize(5);
    raw.Send(header);
  }  // closes
  ASSERT_TRUE(WaitStops(1));
  EXPECT_EQ(0u, MediaOf(media_->Calls()).size());
  RawPhone next(port_);  // the slot is free for the next peer
  ASSERT_TRUE(next.Connected());
  EXPECT_TRUE(next.Handshake());
  EXPECT_TRUE(WaitEvent("connected:1", 2));
}

TEST_F(ClientTest, PhoneCommandUnitsCarryNoPayload) {
  Start();
  RawPhone raw(port_);
  ASSERT_TRUE(raw.Handshake());
  ASSERT_TRUE(WaitEvent("connected:1"));
  // A command whose padding looks like a huge length, then a real message.
  Bytes unit = {0x88, 0x14, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x7F};
  Bytes video = MakeMediaMessage(Clip().tags[1], 7);
  Bytes both = unit;
  both.insert(both.end(), video.begin(), video.end());
  raw.Send(both);
  ASSERT_TRUE(WaitMedia(1));
  EXPECT_EQ(video, MediaOf(media_->Calls())[0]);
  EXPECT_EQ(1u, EventCount("command:20"));
  EXPECT_TRUE(client_->IsConnected());  // a phone's Bye on Wi-Fi is only a command
}

// --- the handshake ---------------------------------------------------------------------------

TEST_F(ClientTest, StatusVersionDecidesStartAndProtocolError) {
  client_->SetHandshakeTimeout(1500);
  Start();
  struct Case {
    int version;
    bool start;
    const char* error;
  } cases[] = {{8, true, nullptr}, {7, true, "error:8,7"}, {9, false, "error:8,9"}, {0, true, "error:8,0"}};
  for (const Case& c : cases) {
    PhoneSimOptions o = Streaming();
    o.protocolVersion = c.version;
    o.startTimeoutMs = 1000;
    PhoneRun phone(port_, o, nullptr);
    phone.Wait();
    EXPECT_EQ(c.start, phone.Sim().Stats().startReceived) << c.version;
    if (c.error) {
      EXPECT_TRUE(WaitEvent(c.error)) << c.version;
    }
  }
  EXPECT_EQ(3u, EventCount("error:8,7") + EventCount("error:8,9") + EventCount("error:8,0"));
}

TEST_F(ClientTest, StatusAndSettingsInOnePieceAreBothRead) {
  Start();
  RawPhone raw(port_);
  PhoneSettings theirs;
  theirs.useFrontCamera = 1;
  theirs.videoSize = 4;
  theirs.enableAudio = 1;
  Bytes both = MakeStatusMessage(8, 0);
  Bytes settings = MakePhoneSettingsMessage(theirs);
  both.insert(both.end(), settings.begin(), settings.end());
  // An unknown control message first, in its own piece.
  ASSERT_TRUE(raw.Send({0x88, 0x42, 0x01}));
  Sleep(100);
  ASSERT_TRUE(raw.Send(both));
  EXPECT_EQ(MakeStartMessage().Bare(), raw.Read(2000));
  BYTE got[7];
  EXPECT_TRUE(road::WaitUntil(
      [&] {
        client_->GetPhoneSettings(got);
        return PhoneSettings::FromBytes(got) == theirs;
      },
      30000, 10));
  // Bytes of the start information in pieces still make one message.
  StartFields f;
  f.width = 1280;
  f.height = 720;
  f.deviceName = u"Pieces";
  Bytes start = MakeStartInformationMessage(f);
  for (size_t at = 0; at < start.size(); at += 50) {
    raw.Send(Bytes(start.begin() + at, start.begin() + std::min(start.size(), at + 50)));
    Sleep(5);
  }
  EXPECT_TRUE(WaitEvent("name:Pieces"));
  int w = 0, h = 0;
  client_->GetVideoSize(&w, &h);
  EXPECT_EQ(1280, w);
  EXPECT_EQ(720, h);
  EXPECT_FALSE(client_->HasAudio());
}

TEST_F(ClientTest, ChangedSettingsAreSentBeforeStartOnce) {
  Start();
  BYTE mine[7] = {1, 1, 3, 2, 2, 1, 2};
  client_->SetPhoneSettings(mine);
  {
    PhoneRun phone(port_, Idle(), nullptr);
    ASSERT_TRUE(WaitEvent("connected:1"));
    const auto received = phone.Sim().Received();
    ASSERT_EQ(2u, received.size());
    EXPECT_EQ(MakeSettingsMessage(PhoneSettings::FromBytes(mine)).Bare(), received[0].bytes);
    EXPECT_EQ(MakeStartMessage().Bare(), received[1].bytes);
    client_->Disconnect();
    phone.Wait();
  }
  {
    // Sent once: the next phone gets Start alone. The same bytes again
    // change nothing.
    client_->SetPhoneSettings(mine);
    PhoneRun phone(port_, Idle(), nullptr);
    ASSERT_TRUE(WaitEvent("connected:1", 2));
    EXPECT_EQ(std::vector<std::string>{"Start"}, phone.Messages());
    client_->Disconnect();
    phone.Wait();
  }
  {
    // Read by the dialog after a change: the change counts as seen.
    BYTE other[7] = {0, 0, 1, 1, 1, 0, 1};
    client_->SetPhoneSettings(other);
    BYTE read[7];
    client_->GetPhoneSettings(read);
    PhoneRun phone(port_, Idle(), nullptr);
    ASSERT_TRUE(WaitEvent("connected:1", 3));
    EXPECT_EQ(std::vector<std::string>{"Start"}, phone.Messages());
  }
}

// --- operations that reach the phone -----------------------------------------------------------

TEST_F(ClientTest, ZoomAndFocusReachAConnectedPhone) {
  Start();
  EXPECT_FALSE(client_->ZoomIn());
  EXPECT_FALSE(client_->SetFocusPoint(0.5f, 0.5f));
  PhoneRun phone(port_, Idle(), nullptr);
  ASSERT_TRUE(WaitEvent("connected:1"));
  EXPECT_TRUE(client_->ZoomIn());
  EXPECT_TRUE(client_->ZoomOut());
  EXPECT_TRUE(client_->SetFocusPoint(0.5f, 1.0f));
  ASSERT_TRUE(phone.WaitForMessage("FocusPoint", 30000));
  const auto received = phone.Sim().Received();
  ASSERT_EQ(4u, received.size());
  EXPECT_EQ(MakeZoomInMessage().Bare(), received[1].bytes);
  EXPECT_EQ(MakeZoomOutMessage().Bare(), received[2].bytes);
  EXPECT_EQ((Bytes{0x88, 0x17, 0x7F, 0xFF}), received[3].bytes);
}

TEST_F(ClientTest, NewDecoderModeOrAudioOutputDropsThePhoneWithoutBye) {
  Start();
  media_->decoderMode = -1;
  {
    // A phone that streams until it is dropped.
    PhoneSimOptions streaming = Holding();
    streaming.realTime = true;
    streaming.loops = 0;
    PhoneRun phone(port_, streaming, &Clip());
    ASSERT_TRUE(WaitEvent("connected:1"));
    client_->SetDecoderMode(-1);  // the mode in use: nothing happens
    // The connection reads on: a dropped one reads no further message.
    const size_t read = MediaOf(media_->Calls()).size();
    EXPECT_TRUE(WaitMedia(read + 30)) << "the phone was dropped";
    EXPECT_TRUE(client_->IsConnected());
    client_->SetDecoderMode(2);
    EXPECT_EQ(2, media_->requestedDecoderMode);
    EXPECT_EQ(PhoneSimResult::ConnectionLost, phone.Wait());
    EXPECT_EQ(std::vector<std::string>{"Start"}, phone.Messages());
  }
  {
    PhoneRun phone(port_, Idle(), nullptr);
    ASSERT_TRUE(WaitEvent("connected:1", 2));
    client_->SetAudioOutput(nullptr, false, 0);
    EXPECT_EQ(L"", media_->audioEndpoint);
    EXPECT_EQ(PhoneSimResult::ConnectionLost, phone.Wait());
    EXPECT_EQ(std::vector<std::string>{"Start"}, phone.Messages());
  }
}

TEST_F(ClientTest, UserInterfaceOperationsReachTheSinkAndTheCamera) {
  client_->PushIdleFrame(nullptr, 0, 0, 0);
  EXPECT_EQ(1, media_->frames);
  client_->Snapshot(L"c:\\x.jpg");
  EXPECT_EQ(1u, media_->snapshots.size());
  EXPECT_FALSE(client_->StartRecord(L"c:\\x.mp4"));  // no phone
  camera_->inUse = true;
  EXPECT_TRUE(client_->IsCameraInUse());
  client_->SetNotifyWindow(reinterpret_cast<HWND>(0x1234));
  EXPECT_EQ(reinterpret_cast<HWND>(0x1234), camera_->notifyWindow);
  EXPECT_EQ(0, media_->instanceIndex);
  EXPECT_EQ(1, camera_->opens);
  EXPECT_TRUE(client_->Opened());
  EXPECT_FALSE(client_->IsUsbConnection());
}

// --- Stop, whatever the socket thread is doing ----------------------------------------------------

TEST_F(ClientTest, StopIsBoundedWhileAcceptIsPending) {
  Start();
  ASSERT_TRUE(WaitEvent("name:null"));
  const int64_t before = NowMs();
  client_->Stop();
  EXPECT_LT(NowMs() - before, 1500);
  EXPECT_FALSE(client_->IsRunning());
}

TEST_F(ClientTest, StopIsBoundedWhileAPeerIsSilent) {
  DebugLogOn log;  // it says when the client begins to read a handshake
  const std::string reading = ">> RetriveStartInformation";
  const size_t readBefore = Occurrences(ReadFileText(Logger::Instance().Path()), reading);
  Start();  // the default handshake time-out of 15 s
  RawPhone raw(port_);
  ASSERT_TRUE(raw.Connected());
  ASSERT_TRUE(WaitForLines(Logger::Instance().Path(), reading, readBefore + 1))
      << "the client never began to read the silent peer's handshake";
  const int64_t before = NowMs();
  client_->Stop();
  EXPECT_LT(NowMs() - before, 1500);
  bool closed = false;
  EXPECT_TRUE(raw.Read(2000, &closed).empty());  // no Bye to a phone that never connected
  EXPECT_TRUE(closed);
}

TEST_F(ClientTest, StopIsBoundedWhileAReceiveIsBlocked) {
  Start();
  PhoneSimOptions o = Holding();
  o.fault = PhoneFault::Stall;
  o.faultAt = 3;
  PhoneRun phone(port_, o, &Clip());
  ASSERT_TRUE(WaitMedia(3));
  Sleep(200);
  const int64_t before = NowMs();
  client_->Stop();
  EXPECT_LT(NowMs() - before, 1500);
  EXPECT_EQ(PhoneSimResult::ByeReceived, phone.Wait());
}

TEST_F(ClientTest, StopIsBoundedWhileAPhoneFloods) {
  Start();
  PhoneSimOptions o = Streaming();
  o.loops = 0;  // endless
  PhoneRun phone(port_, o, &Clip());
  ASSERT_TRUE(WaitMedia(200));
  const int64_t before = NowMs();
  client_->Stop();
  EXPECT_LT(NowMs() - before, 1500);
  phone.Wait();
  EXPECT_NE(0, phone.ArrivedAtMs("Bye"));
}

TEST_F(ClientTest, DisconnectEndsAStalledPhoneAndTheNextIsServed) {
  Start();
  PhoneSimOptions o = Holding();
  o.fault = PhoneFault::Stall;
  o.faultAt = 3;
  {
    PhoneRun phone(port_, o, &Clip());
    ASSERT_TRUE(WaitMedia(3));
    client_->Disconnect();
    EXPECT_EQ(PhoneSimResult::ByeReceived, phone.Wait());
  }
  PhoneRun next(port_, Idle(), nullptr);
  EXPECT_TRUE(WaitEvent("connected:1", 2));
}

// A callback that waits for the user-interface thread (as the application's
// do) while that thread stops the client: Stop keeps serving the callback.
TEST_F(ClientTest, StopWhileACallbackWaitsForTheCallingThread) {
  WNDCLASSW wc = {};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"TavroLinkTestWindow";
  RegisterClassW(&wc);
  HWND window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  ASSERT_NE(nullptr, window);
  HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  client_->SetConnectedCallback([&](bool on) {
    if (!on) return;
    SetEvent(entered);
    SendMessageW(window, WM_NULL, 0, 0);  // waits for the test thread
    Note("callback done");
  });
  Start();
  PhoneRun phone(port_, Idle(), nullptr);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(entered, 30000));
  client_->SetConnectedCallback(nullptr);  // as the application does before Stop
  const int64_t before = NowMs();
  client_->Stop();
  EXPECT_LT(NowMs() - before, 2000);
  EXPECT_EQ(1u, EventCount("callback done"));
  DestroyWindow(window);
  CloseHandle(entered);
}

// --- cycles ----------------------------------------------------------------------------------------

TEST_F(ClientTest, FiftyStartupStopCyclesLeaveNothingBehind) {
  // One cycle with a phone first, so that everything loaded once is loaded.
  const uint16_t base = FreePort(SOCK_STREAM);
  auto cycle = [&](bool withPhone) {
    client_->Startup(base);
    if (withPhone) {
      PhoneRun phone(static_cast<uint16_t>(client_->ListenPort()), Idle(), nullptr);
      EXPECT_TRUE(media_->WaitFor([](const std::vector<Call>& c) { return CountKind(c, Call::Start) > 0; }, 5000));
      client_->Stop();
      phone.Wait();
      media_->Clear();
    } else {
      client_->Stop();
    }
  };
  cycle(true);
  cycle(false);
  road::ProcessCounts settled;
  EXPECT_TRUE(road::WaitForStillCounts([] { return road::CountProcessResources(); }, &settled))
      << "threads and handles still changing 30 s after the first cycles";
  const DWORD handles = settled.handles;
  const DWORD threads = settled.threads;
  ASSERT_GT(handles, 0u);
  ASSERT_GT(threads, 0u);
  for (int i = 0; i < 50; ++i) cycle(i % 10 == 9);
  // The threads that ended the last cycle are gone a moment after it.
  road::WaitUntil(
      [&] {
        const road::ProcessCounts now = road::CountProcessResources();
        return now.threads == threads && now.handles <= handles + 2;
      },
      30000, 100);
  const road::ProcessCounts after = road::CountProcessResources();
  EXPECT_EQ(threads, after.threads);
  EXPECT_LE(after.handles, handles + 2);
  // The ports are free again: the listening socket and the responder are gone.
  PortHolder tcp(static_cast<uint16_t>(client_->ListenPort()));
  EXPECT_TRUE(tcp.Held());
  SOCKET udp = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in a = Loopback(LinkNetwork().discoveryPort);
  EXPECT_EQ(0, bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a));
  closesocket(udp);
}

}  // namespace
