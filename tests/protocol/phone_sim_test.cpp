// The phone simulator against a tiny loopback listener playing the client:
// the handshake, the stream of a real clip, the client's control messages,
// scheduled phone commands, the faults, USB framing, and the phonesim program.
#include "tools/phonesim/phone_sim.h"

#include <winsock2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include "shared/byte_order.h"
#include "client/link/protocol.h"
#include "tests/harness/process_start.h"
#include "tests/protocol/protocol_test_support.h"
#include "tools/phonesim/tcp_transport.h"

namespace {

// Formats bytes as upper-case two-digit hex separated by single spaces, the form the expected
// strings use: {0x88, 0x10} gives "88 10"; buf holds a space, two digits and the terminator.
std::string Hex(const Bytes& b) {
  std::string s;
  char buf[4];
  for (size_t i = 0; i < b.size(); ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", b[i]);
    s += buf;
  }
  return s;
}

// The media messages a clip should become, in order.
std::vector<Bytes> ExpectedMessages(const FlvClip& clip, uint32_t base = 0) {
  // Only tags that IsStreamedTag admits become messages, each stamped base + tag time in 32-bit
  // arithmetic, so a base near the top of the range wraps.
  std::vector<Bytes> out;
  for (const FlvTag& t : clip.tags)
    if (IsStreamedTag(t)) out.push_back(MakeMediaMessage(t, base + t.timestamp));
  return out;
}

// Joins parts[from] up to but not including parts[to], clipped to the vector's size; the defaults
// join every part.
Bytes Concat(const std::vector<Bytes>& parts, size_t from = 0, size_t to = SIZE_MAX) {
  Bytes out;
  for (size_t i = from; i < parts.size() && i < to; ++i) out.insert(out.end(), parts[i].begin(), parts[i].end());
  return out;
}

// One split unit; a control unit keeps an empty payload, since SplitMedia reads no body for it.
struct Unit {
  MediaMessageHeader header;
  Bytes payload;
};

// Splits a bare media-phase stream; false when it does not split cleanly.
bool SplitMedia(const Bytes& raw, std::vector<Unit>* units) {
  size_t at = 0;
  while (at < raw.size()) {
    // A tail shorter than a header means the stream was cut inside a header.
    if (raw.size() - at < kMediaMessageHeaderSize) return false;
    Unit u;
    u.header = ReadMediaMessageHeader(&raw[at]);
    at += kMediaMessageHeaderSize;
    // A control unit is taken as a bare header; only the other types advance by their length
    // field.
    if (u.header.type != kControlMessageType) {
      // Comparing with the bytes left, rather than forming at + length, keeps a huge length from
      // overflowing the sum; a negative length fails the split.
      if (u.header.length < 0 || raw.size() - at < static_cast<size_t>(u.header.length)) return false;
      u.payload.assign(raw.begin() + at, raw.begin() + at + u.header.length);
      at += u.header.length;
    }
    units->push_back(std::move(u));
  }
  return true;
}

// The test body plays the client on the connection listener_ accepts, while the simulator runs on
// thread_ connected to it; result_ and connectError_ are written on that thread.
class PhoneSimTest : public ::testing::Test {
protected:
  // Closing the listener first ends any blocking send or receive on the simulator's side, Stop
  // ends a run that is only waiting, and only then can the join return.
  void TearDown() override {
    listener_.Close();
    if (sim_) sim_->Stop();
    if (thread_.joinable()) thread_.join();
  }

  // The new simulator and thread replace any earlier ones, so a test that starts two runs must
  // Finish the first before calling this again, or the joinable thread_ being assigned over ends
  // the program.
  void StartSim(const PhoneSimOptions& options, const FlvClip* clip) {
    sim_ = std::make_unique<PhoneSim>(options, clip);
    thread_ = std::thread([this] {
      std::string error;
      auto transport = TcpTransport::Connect("127.0.0.1", listener_.Port(), 5000, &error);
      // On a failed connect the thread records the error and returns; Accept below then fails and
      // shows it.
      if (!transport) {
        connectError_ = error;
        return;
      }
      result_ = sim_->Run(*transport);
    });
    // Once this returns, each test begins with the connection open.
    ASSERT_TRUE(listener_.Accept()) << connectError_;
  }

  // The media units of a whole run, behind a bare handshake.
  void ReceiveMedia(std::vector<Unit>* units) {
    Bytes status;
    StartInformation start;
    Handshake(&status, &start);
    bool closed = false;
    ASSERT_TRUE(SplitMedia(listener_.ReceiveAll(10000, &closed), units));
  }

  // Closes the client's side, as the client does at the end of a stream,
  // and waits for the run's result.
  PhoneSimResult Finish() {
    // The close comes before the join: a run that is still waiting on the client returns only once
    // the client is gone.
    listener_.Close();
    thread_.join();
    // result_ is read after the join, when the thread no longer writes it.
    return result_;
  }

  // The client's side of a bare handshake: Status in, Start out, start
  // information in.
  void Handshake(Bytes* status, StartInformation* start) {
    *status = listener_.ReceiveOnce(285);
    ASSERT_TRUE(listener_.Send(MakeStartMessage().Bare()));
    // In bare framing the start information record is 285 bytes; the USB tests read 301, the same
    // record behind a 16-byte frame header.
    uint8_t info[285];
    ASSERT_TRUE(listener_.ReceiveExact(info, sizeof info));
    const HandshakeMessage m = ReadHandshakeMessage(info, sizeof info);
    ASSERT_EQ(m.kind, HandshakeMessageKind::StartInformation);
    EXPECT_TRUE(m.startAccepted);
    *start = m.start;
  }

  // Polls every 10 ms until the simulator has recorded at least count client messages; false when
  // timeoutMs passes first.
  bool WaitForReceived(size_t count, int timeoutMs = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (sim_->Received().size() < count) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  LoopbackListener listener_;
  std::unique_ptr<PhoneSim> sim_;
  std::thread thread_;
  // Stays Stopped when the thread never reaches Run, as when its connect fails.
  PhoneSimResult result_ = PhoneSimResult::Stopped;
  std::string connectError_;
};

// With realTime off the tests expect the clip sent without its pacing;
// RealTimeStreamingKeepsTheClipsPace keeps the default and expects the sending to take about the
// clip's length.
PhoneSimOptions Fast() {
  PhoneSimOptions o;
  o.realTime = false;
  return o;
}

TEST_F(PhoneSimTest, StreamsTheWholeClipToAnyListener) {
  const FlvClip& clip = LoadedClip("bars-640x480-stereo.flv");
  StartSim(Fast(), &clip);
  Bytes status;
  StartInformation start;
  Handshake(&status, &start);
  // The status ends in the protocol version and the status flag: 08 00 by default, 09 00 and 07 05
  // when the options set them.
  EXPECT_EQ(Hex(status), "88 10 08 00");
  EXPECT_EQ(start.width, 640);
  EXPECT_EQ(start.height, 480);
  EXPECT_EQ(start.framesPerSecond, 30);
  EXPECT_EQ(start.audioSampleRate, 44100);
  EXPECT_EQ(start.audioChannels, 2u);
  EXPECT_EQ(std::wstring(start.deviceName), L"Tavro Test Phone");

  bool closed = false;
  const Bytes raw = listener_.ReceiveAll(10000, &closed);
  // With the clip played once, the phone closes the connection itself.
  EXPECT_TRUE(closed);
  std::vector<Unit> units;
  ASSERT_TRUE(SplitMedia(raw, &units));
  int video = 0, audio = 0;
  uint32_t lastVideo = 0, lastAudio = 0;
  for (const Unit& u : units) {
    const uint8_t* p = u.payload.data();
    const size_t n = u.payload.size();
    if (u.header.type == 9) {
      VideoPayload v;
      ASSERT_TRUE(ReadVideoPayload(p, n, &v));
      if (video == 0) {
        EXPECT_TRUE(v.sequenceHeader) << "the stream opens with the sequence header";
      }
      EXPECT_GE(u.header.timestamp, lastVideo);
      lastVideo = u.header.timestamp;
      ++video;
    } else {
      ASSERT_EQ(u.header.type, 8);
      AudioPayload a;
      ASSERT_TRUE(ReadAudioPayload(p, n, &a));
      EXPECT_GE(u.header.timestamp, lastAudio);
      lastAudio = u.header.timestamp;
      ++audio;
    }
  }
  EXPECT_EQ(units[0].header.type, 9);
  EXPECT_EQ(video, 91);   // sequence header and 90 frames; the end-of-sequence tag is not sent
  EXPECT_EQ(audio, 132);  // AAC configuration and 131 frames
  EXPECT_EQ(Finish(), PhoneSimResult::Finished);
  const PhoneSimStats stats = sim_->Stats();
  EXPECT_TRUE(stats.startReceived);
  EXPECT_EQ(stats.videoSent, video);
  EXPECT_EQ(stats.audioSent, audio);
  // Every byte the phone wrote: the 4-byte status, the 285-byte start information and the media
  // stream.
  EXPECT_EQ(stats.bytesSent, 4 + 285 + raw.size());
}

// As a phone does, the simulator sends each picture with the composition
// time its clip holds: B-pictures travel in decoding order, each with its
// offset to the time it is shown.
TEST_F(PhoneSimTest, PicturesGoWithTheirCompositionTimes) {
  const FlvClip& clip = LoadedClip("bframes-1366x768-mono.flv");
  std::vector<int32_t> expected;
  for (const FlvTag& t : clip.tags) {
    // The composition time is the signed 24-bit field at body offset 2, after the frame and codec
    // byte and the packet type.
    if (t.IsAvcCodedData()) expected.push_back(LoadBeI24(t.body.data() + 2));
  }
  ASSERT_EQ(expected.size(), 60u);
  StartSim(Fast(), &clip);
  std::vector<Unit> units;
  ReceiveMedia(&units);
  std::vector<int32_t> sent;
  for (const Unit& u : units) {
    VideoPayload v;
    if (u.header.type == 9 && ReadVideoPayload(u.payload.data(), u.payload.size(), &v) && !v.sequenceHeader) {
      sent.push_back(v.compositionMs);
    }
  }
  EXPECT_EQ(sent, expected);
  // A positive offset means some picture is shown later than it is decoded.
  EXPECT_GT(*std::max_element(sent.begin(), sent.end()), 0) << "the clip's pictures are reordered";
  EXPECT_EQ(Finish(), PhoneSimResult::Finished);
}

// Played over and over, a clip's stream goes on: its configuration is sent
// once, but a clip whose picture size changes (by a second sequence header,
// or by parameter sets inside a picture) starts each next play with its
// sequence header again, as a phone sends one whenever its picture changes.
struct LoopCase {
  const char* name;
  const char* clip;
  int headers;       // sequence headers in two plays
  int audioConfigs;  // AAC configurations in two plays: the clip's one, once
};

// Runs the simulator fixture once for each LoopCase.
class LoopedClip : public PhoneSimTest, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(LoopedClip, ResendsItsSequenceHeaderOnlyWhenItsPictureChanges) {
  PhoneSimOptions o = Fast();
  // Two plays, so each count covers the clip twice: size-change.flv holds two sequence headers and
  // sends both again in the second play, for 4, while bars-640x480-stereo.flv sends its one only
  // once.
  o.loops = 2;
  StartSim(o, &LoadedClip(GetParam().clip));
  std::vector<Unit> units;
  ReceiveMedia(&units);
  int headers = 0, audioConfigs = 0;
  for (const Unit& u : units) {
    VideoPayload v;
    if (u.header.type == 9 && ReadVideoPayload(u.payload.data(), u.payload.size(), &v) && v.sequenceHeader) {
      ++headers;
    }
    // The second byte of an AAC body is the packet type, and 0 marks the configuration.
    if (u.header.type == 8 && u.payload.size() >= 2 && u.payload[1] == 0) ++audioConfigs;
  }
  EXPECT_EQ(headers, GetParam().headers);
  EXPECT_EQ(audioConfigs, GetParam().audioConfigs);
  EXPECT_EQ(Finish(), PhoneSimResult::Finished);
}

// media-sizechange.flv is expected to send one sequence header per play and no AAC configuration
// at all.
INSTANTIATE_TEST_SUITE_P(Clips, LoopedClip,
                         ::testing::Values(LoopCase{"OneSize", "bars-640x480-stereo.flv", 1, 1},
                                           LoopCase{"SecondSequenceHeader", "size-change.flv", 4, 1},
                                           LoopCase{"ParameterSetsInAPicture", "media-sizechange.flv", 2, 0}),
                         [](const ::testing::TestParamInfo<LoopCase>& info) { return std::string(info.param.name); });

TEST_F(PhoneSimTest, RealTimeStreamingKeepsTheClipsPace) {
  const FlvClip& clip = LoadedClip("bars-320x240-mono.flv");
  PhoneSimOptions o;
  // 0xFFFFFF00 is 256 ms short of 2^32, so a 2-second clip's timestamps pass zero about a quarter
  // second in.
  o.clockBase = 0xFFFFFF00u;  // the phone's clock wraps during the clip
  StartSim(o, &clip);
  Bytes status;
  StartInformation start;
  Handshake(&status, &start);
  EXPECT_EQ(start.audioSampleRate, 48000);
  EXPECT_EQ(start.audioChannels, 1u);
  const auto t0 = std::chrono::steady_clock::now();
  const Bytes raw = listener_.ReceiveAll();
  const auto elapsed = std::chrono::steady_clock::now() - t0;
  // The 200 ms short of the clip's 2 seconds leaves room for timer jitter.
  EXPECT_GE(elapsed, std::chrono::milliseconds(1800)) << "a 2-second clip is not sent at once";
  // Every byte matches, the wrapped timestamps included.
  EXPECT_EQ(raw, Concat(ExpectedMessages(clip, 0xFFFFFF00u)));
  EXPECT_EQ(Finish(), PhoneSimResult::Finished);
}

TEST_F(PhoneSimTest, HigherVersionGetsNoStartAndGivesUp) {
  PhoneSimOptions o = Fast();
  // The test client answers this status with no Start, and after 300 ms the phone gives up and
  // closes.
  o.protocolVersion = 9;
  o.startTimeoutMs = 300;
  StartSim(o, &LoadedClip("bars-320x240-mono.flv"));
  EXPECT_EQ(Hex(listener_.ReceiveOnce(285)), "88 10 09 00");
  bool closed = false;
  // Nothing follows the status before the phone closes.
  EXPECT_TRUE(listener_.ReceiveAll(5000, &closed).empty());
  EXPECT_TRUE(closed);
  EXPECT_EQ(Finish(), PhoneSimResult::NoStart);
}

TEST_F(PhoneSimTest, SettingsAndStartFieldsFromOptions) {
  PhoneSimOptions o = Fast();
  o.protocolVersion = 7;
  o.statusFlag = 5;
  o.sendSettings = true;
  o.settings.useFrontCamera = 1;
  o.settings.videoSize = 3;
  o.width = 3840;
  o.height = 2160;
  o.framesPerSecond = 60;
  o.reserved1 = -7;
  o.noAudio = true;
  o.deviceName = std::u16string(130, u'n');  // longer than the record: no terminator
  StartSim(o, &LoadedClip("bars-320x240-mono.flv"));
  // Status and Settings arrive as two receives.
  EXPECT_EQ(Hex(listener_.ReceiveOnce(285)), "88 10 07 05");
  // The Settings message follows the status only because sendSettings is set.
  EXPECT_EQ(Hex(listener_.ReceiveOnce(285)), "88 13 01 00 03 01 01 00 01");
  ASSERT_TRUE(listener_.Send(MakeStartMessage().Bare()));
  uint8_t info[285];
  ASSERT_TRUE(listener_.ReceiveExact(info, sizeof info));
  StartInformation start;
  ASSERT_TRUE(ReadStartInformation(info, sizeof info, &start));
  EXPECT_TRUE(IsStartInformationAccepted(start));
  EXPECT_EQ(start.framesPerSecond, 60);
  EXPECT_EQ(start.reserved1, -7);
  // With noAudio the start information reports neither an audio rate nor channels.
  EXPECT_EQ(start.audioSampleRate, 0);
  EXPECT_EQ(start.audioChannels, 0u);
  // The 128 UTF-16LE characters fill the name field to the record's end: byte 283 is the last
  // character's low byte and byte 284 its zero high byte, not a terminator, so the 128-character
  // string read back relies on the reader adding its own.
  EXPECT_EQ(info[283], 'n');
  EXPECT_EQ(info[284], 0);
  EXPECT_EQ(std::wstring(start.deviceName), std::wstring(128, L'n'));
  std::vector<Unit> units;
  ASSERT_TRUE(SplitMedia(listener_.ReceiveAll(), &units));
  for (const Unit& u : units) EXPECT_EQ(u.header.type, 9) << "no audio is sent";
  // The clip's one sequence header and 50 coded frames, and no audio.
  EXPECT_EQ(units.size(), 51u);
  EXPECT_EQ(Finish(), PhoneSimResult::Finished);
}

class ControlRecording : public PhoneSimTest, public ::testing::WithParamInterface<bool> {};

// Every message the client sends reaches the record, split and named, while
// the clip streams; the client's Bye ends the run.
TEST_P(ControlRecording, EveryClientMessageIsRecorded) {
  const bool usb = GetParam();
  PhoneSimOptions o;
  o.loops = 0;  // until the client says bye
  o.usbFraming = usb;
  std::vector<std::string> sunk;
  std::mutex sunkLock;
  StartSim(o, &LoadedClip("bars-320x240-mono.flv"));
  // The sink sees each client message as it is split; the test compares its list with Received at
  // the end.
  sim_->SetControlSink([&](const ClientMessage& m) {
    std::lock_guard<std::mutex> g(sunkLock);
    sunk.push_back(DescribeClientMessage(m));
  });
  // Under USB every client message goes behind the 16-byte frame header.
  auto wire = [usb](const ControlMessage& m) { return usb ? m.ForUsb() : m.Bare(); };

  const Bytes status = listener_.ReceiveOnce(301);
  // The 4-byte status, 20 bytes in all when behind the USB frame header.
  ASSERT_EQ(status.size(), usb ? 20u : 4u);
  ASSERT_TRUE(listener_.Send(wire(MakeStartMessage())));
  uint8_t info[301];
  ASSERT_TRUE(listener_.ReceiveExact(info, usb ? 301 : 285));
  PhoneSettings settings;
  settings.enableAudio = 1;
  settings.frameRate = 2;
  // Four messages in one write: the simulator splits them.
  Bytes burst;
  for (const ControlMessage& m : {MakeSettingsMessage(settings), MakeZoomInMessage(), MakeZoomOutMessage(),
                                  MakeFocusPointMessage(0.5f, 1.0f)}) {
    const Bytes b = wire(m);
    burst.insert(burst.end(), b.begin(), b.end());
  }
  ASSERT_TRUE(listener_.Send(burst));
  // Start and the four messages of the burst.
  ASSERT_TRUE(WaitForReceived(5));
  ASSERT_TRUE(listener_.Send(wire(MakeByeMessage())));
  // Closed only once the phone has read the Bye: a close with the phone's
  // unread media behind it resets the connection, and what the phone had
  // not yet read is lost.
  ASSERT_TRUE(WaitForReceived(6, 30000)) << "the phone did not read the Bye";
  listener_.Close();
  EXPECT_EQ(Finish(), PhoneSimResult::ByeReceived);

  // Under USB each described message ends with a tag field; bare messages have none.
  const std::string tag = usb ? " tag=" : "";
  auto t = [&](int n) { return usb ? tag + std::to_string(n) : std::string(); };
  const std::vector<std::string> expected = {
      "Start 88 11" + t(8811),
      "Settings 88 13 00 00 01 02 01 01 01" + t(8813),
      "ZoomIn 88 15" + t(8815),
      "ZoomOut 88 16" + t(8816),
      "FocusPoint 88 17 7F FF" + t(8817),
      "Bye 88 14" + t(8814),
  };
  std::vector<std::string> got;
  for (const ClientMessage& m : sim_->Received()) got.push_back(DescribeClientMessage(m));
  EXPECT_EQ(got, expected);
  // The lock guards the sink's list against a call still running on the simulator thread.
  std::lock_guard<std::mutex> g(sunkLock);
  EXPECT_EQ(sunk, expected);
}

INSTANTIATE_TEST_SUITE_P(Framing, ControlRecording, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Usb" : "Bare"; });

TEST_F(PhoneSimTest, ScheduledPhoneCommands) {
  PhoneSimOptions o = Fast();
  // Each entry's first two values show up as the second and third bytes of its command unit and
  // the last is when it is due, in clip milliseconds; 0x14 at 300 ms is the phone's Bye, which
  // ends the run early.
  o.commands = {{0x11, 1, 0}, {0x12, 0, 0}, {0x11, 0, 150}, {0x14, 0, 300}};
  StartSim(o, &LoadedClip("bars-320x240-mono.flv"));
  Bytes status;
  StartInformation start;
  Handshake(&status, &start);
  bool closed = false;
  const Bytes raw = listener_.ReceiveAll(10000, &closed);
  EXPECT_TRUE(closed) << "the phone hangs up after its Bye";
  std::vector<Unit> units;
  ASSERT_TRUE(SplitMedia(raw, &units));
  std::vector<std::string> commands;
  for (size_t i = 0; i < units.size(); ++i) {
    if (units[i].header.type != kControlMessageType) continue;
    // SplitMedia keeps no offsets, so the unit's position is the sum of every earlier header and
    // payload.
    const size_t at = [&] {
      size_t offset = 0;
      for (size_t k = 0; k < i; ++k) offset += kMediaMessageHeaderSize + units[k].payload.size();
      return offset;
    }();
    // A control unit is a 9-byte header with no payload, so these are all of its bytes.
    commands.push_back(Hex(Bytes(raw.begin() + at, raw.begin() + at + 9)));
  }
  const std::vector<std::string> expected = {
      "88 11 01 00 00 00 00 00 00",
      "88 12 00 00 00 00 00 00 00",
      "88 11 00 00 00 00 00 00 00",
      "88 14 00 00 00 00 00 00 00",
  };
  EXPECT_EQ(commands, expected);
  EXPECT_EQ(units[0].header.type, kControlMessageType) << "commands due at 0 go before the first tag";
  EXPECT_EQ(units.back().header.type, kControlMessageType) << "nothing follows the Bye";
  EXPECT_EQ(Finish(), PhoneSimResult::ByeSent);
  EXPECT_EQ(sim_->Stats().commandsSent, 4);
}

// Each fault, as the bytes that reach the client after the handshake.
struct FaultCase {
  const char* name;
  PhoneFault fault;
  // The expected media-phase bytes from the clip's messages.
  Bytes (*expected)(std::vector<Bytes> messages);
  bool closedByPhone;
};

// Rewrites the little-endian 32-bit length at bytes 5 to 8 of the third message, the one faultAt =
// 2 picks, then joins all messages; that message's payload stays as it was.
Bytes SetLength(std::vector<Bytes> m, uint32_t length) {
  StoreLe32(&m[2][5], length);
  return Concat(m);
}

// LengthNegative writes 0xFFFFFFFF, -1 as a signed 32-bit length; LengthZero puts an extra
// length-0 header, copied from the third message, in front of it.
const FaultCase kFaults[] = {
    {"None", PhoneFault::None, [](std::vector<Bytes> m) { return Concat(m); }, true},
    {"ByteWrites", PhoneFault::ByteWrites, [](std::vector<Bytes> m) { return Concat(m); }, true},
    {"LengthOver", PhoneFault::LengthOver,
     [](std::vector<Bytes> m) { return SetLength(m, LoadLe32(&m[2][5]) + 1000); }, true},
    {"LengthHuge", PhoneFault::LengthHuge, [](std::vector<Bytes> m) { return SetLength(m, 0x7FFFFFFF); }, true},
    {"LengthNegative", PhoneFault::LengthNegative, [](std::vector<Bytes> m) { return SetLength(m, 0xFFFFFFFF); },
     true},
    {"LengthZero", PhoneFault::LengthZero,
     [](std::vector<Bytes> m) {
       Bytes empty(m[2].begin(), m[2].begin() + 9);
       StoreLe32(&empty[5], 0);
       m.insert(m.begin() + 2, empty);
       return Concat(m);
     },
     true},
    {"Truncate", PhoneFault::Truncate,
     [](std::vector<Bytes> m) {
       Bytes out = Concat(m, 0, 2);
       // The header and half the payload, rounded down: a 9 + 101-byte message keeps 9 + 50.
       const size_t keep = 9 + (m[2].size() - 9) / 2;
       out.insert(out.end(), m[2].begin(), m[2].begin() + keep);
       return out;
     },
     true},
    {"Stall", PhoneFault::Stall, [](std::vector<Bytes> m) { return Concat(m, 0, 2); }, false},
};

class Faults : public PhoneSimTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(Faults, ReachTheClientAsAsked) {
  const FaultCase& c = GetParam();
  const FlvClip& clip = LoadedClip("bars-320x240-mono.flv");
  PhoneSimOptions o = Fast();
  o.fault = c.fault;
  // The fault hits the third streamed message, index 2.
  o.faultAt = 2;
  // holdMs -1 keeps the phone's connection open after it has sent what it will, as Stall needs; 0
  // lets it close.
  o.holdMs = c.closedByPhone ? 0 : -1;
  StartSim(o, &clip);
  Bytes status;
  StartInformation start;
  Handshake(&status, &start);
  bool closed = false;
  // A stalled phone never closes, so a short timeout ends the read.
  const Bytes raw = listener_.ReceiveAll(c.closedByPhone ? 10000 : 500, &closed);
  EXPECT_EQ(closed, c.closedByPhone);
  const Bytes expected = c.expected(ExpectedMessages(clip));
  ASSERT_EQ(raw.size(), expected.size());
  EXPECT_TRUE(raw == expected);
  listener_.Close();
  const PhoneSimResult r = Finish();
  // A stalled phone sees the client close first, which ends its run as ConnectionLost.
  EXPECT_EQ(r, c.closedByPhone ? PhoneSimResult::Finished : PhoneSimResult::ConnectionLost);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Faults, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PhoneSimTest, SilentPhoneSendsNothing) {
  PhoneSimOptions o = Fast();
  o.fault = PhoneFault::Silent;
  o.holdMs = -1;
  StartSim(o, &LoadedClip("bars-320x240-mono.flv"));
  bool closed = true;
  // Not even the status message is sent.
  EXPECT_TRUE(listener_.ReceiveAll(500, &closed).empty());
  EXPECT_FALSE(closed) << "the connection stays open";
  listener_.Close();
  EXPECT_EQ(Finish(), PhoneSimResult::ConnectionLost);
}

TEST_F(PhoneSimTest, ShortHandshakeMessages) {
  PhoneSimOptions o = Fast();
  o.fault = PhoneFault::ShortStatus;
  StartSim(o, &LoadedClip("bars-320x240-mono.flv"));
  // Only the first two bytes of the status are sent.
  EXPECT_EQ(Hex(listener_.ReceiveOnce(285)), "88 10");
  listener_.Close();
  // The first run's result is not checked; Finish only ends it before the second run starts.
  Finish();

  o.fault = PhoneFault::ShortStart;
  const FlvClip& clip = LoadedClip("bars-320x240-mono.flv");
  StartSim(o, &clip);
  EXPECT_EQ(Hex(listener_.ReceiveOnce(285)), "88 10 08 00");
  ASSERT_TRUE(listener_.Send(MakeStartMessage().Bare()));
  const Bytes raw = listener_.ReceiveAll();
  // The start information comes one byte short, 284 bytes, and the media follows directly behind
  // it.
  ASSERT_EQ(raw.size(), 284 + Concat(ExpectedMessages(clip)).size());
  EXPECT_EQ(raw[0], 0x12);
  // 0x09 is the video type that opens the first media message's header.
  EXPECT_EQ(raw[284], 0x09) << "the first media message follows the 284 bytes";
  EXPECT_EQ(Finish(), PhoneSimResult::Finished);
}

TEST_F(PhoneSimTest, UsbFramingPutsEveryMessageBehindTheHeader) {
  PhoneSimOptions o = Fast();
  o.usbFraming = true;
  const FlvClip& clip = LoadedClip("bars-320x240-mono.flv");
  StartSim(o, &clip);
  const Bytes status = listener_.ReceiveOnce(301);
  // The status arrives behind a 16-byte frame header, 20 bytes in all.
  EXPECT_EQ(Hex(status), "00 00 00 01 00 00 00 58 00 00 00 00 00 00 00 04 88 10 08 00");
  ASSERT_TRUE(listener_.Send(MakeStartMessage().ForUsb()));
  uint8_t frame[301];
  ASSERT_TRUE(listener_.ReceiveExact(frame, sizeof frame));
  uint8_t message[285];
  const UsbHandshakeReceive r = ReadUsbHandshakeFrame(frame, sizeof frame, message, sizeof message);
  ASSERT_TRUE(r.valid);
  EXPECT_EQ(ReadUsbFrameHeader(frame).type, kUsbFrameTypeStart);
  EXPECT_TRUE(ReadHandshakeMessage(message, r.copied).startAccepted);

  const Bytes raw = listener_.ReceiveAll();
  const std::vector<Bytes> expected = ExpectedMessages(clip);
  size_t at = 0, count = 0;
  // Each message arrives in its own frame: a 16-byte header whose length field gives the message
  // size, then the message itself.
  while (at + kUsbMediaUnitHeaderSize <= raw.size()) {
    const UsbFrameHeader h = ReadUsbFrameHeader(&raw[at]);
    EXPECT_EQ(h.version, 1u);
    EXPECT_EQ(h.type, kUsbFrameTypeMessage);
    ASSERT_LT(count, expected.size());
    ASSERT_EQ(h.length, expected[count].size());
    ASSERT_LE(at + 16 + h.length, raw.size());
    EXPECT_TRUE(Bytes(raw.begin() + at + 16, raw.begin() + at + 16 + h.length) == expected[count]);
    at += 16 + h.length;
    ++count;
  }
  // The frames tile the stream with nothing left over, one per expected message.
  EXPECT_EQ(at, raw.size());
  EXPECT_EQ(count, expected.size());
  EXPECT_EQ(Finish(), PhoneSimResult::Finished);
}

TEST_F(PhoneSimTest, StopEndsARunThatWaits) {
  PhoneSimOptions o;
  o.fault = PhoneFault::Silent;
  o.holdMs = -1;
  StartSim(o, &LoadedClip("bars-320x240-mono.flv"));
  // Stop comes while the silent phone holds its connection open, and the run ends as Stopped
  // instead of waiting on.
  sim_->Stop();
  EXPECT_EQ(Finish(), PhoneSimResult::Stopped);
}

// --- The phonesim program ------------------------------------------------------

std::wstring ProgramDir() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dir(path, n);
  return dir.substr(0, dir.find_last_of(L"\\/") + 1);
}

// Widens char by char, so only ASCII paths come through intact.
std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Runs phonesim.exe with the arguments; returns its exit code (or -1).
class Program {
public:
  // The program path is quoted so a directory with spaces stays one argument.
  explicit Program(const std::wstring& args) {
    std::wstring line = L"\"" + ProgramDir() + L"phonesim.exe\" " + args;
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    ok_ = harness::CreateProcessPatiently(nullptr, line, FALSE, &si, &pi_);
  }
  // A child still running at destruction is ended with exit code 99 so it cannot outlive the test;
  // both handles are closed either way.
  ~Program() {
    if (!ok_) return;
    if (WaitForSingleObject(pi_.hProcess, 0) != WAIT_OBJECT_0) TerminateProcess(pi_.hProcess, 99);
    CloseHandle(pi_.hThread);
    CloseHandle(pi_.hProcess);
  }
  bool Started() const { return ok_; }
  // -1 when the start failed or the program is still running after ms milliseconds.
  int Wait(DWORD ms = 30000) {
    if (!ok_ || WaitForSingleObject(pi_.hProcess, ms) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(pi_.hProcess, &code);
    return static_cast<int>(code);
  }

private:
  bool ok_ = false;
  PROCESS_INFORMATION pi_ = {};
};

TEST(PhonesimProgram, StreamsAClipAndRecordsTheClientsMessages) {
  LoopbackListener listener;
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  // The process ID keeps the record file apart from those of other test processes running at once.
  const std::wstring record = std::wstring(temp) + L"phonesim-record-" + std::to_wstring(GetCurrentProcessId()) + L".txt";
  // snapshot@0 should make the first media-phase unit a control message, and --record should write
  // each client message as one line.
  Program sim(L"--port " + std::to_wstring(listener.Port()) + L" --clip \"" + Widen(ClipPath("bars-320x240-mono.flv")) +
              L"\" --fast --quiet --name \"Ana\u2019s phone\" --command snapshot@0 --record \"" + record + L"\"");
  ASSERT_TRUE(sim.Started());
  ASSERT_TRUE(listener.Accept());
  EXPECT_EQ(Hex(listener.ReceiveOnce(285)), "88 10 08 00");
  ASSERT_TRUE(listener.Send(MakeStartMessage().Bare()));
  uint8_t info[285];
  ASSERT_TRUE(listener.ReceiveExact(info, sizeof info));
  StartInformation start;
  ASSERT_TRUE(ReadStartInformation(info, sizeof info, &start));
  EXPECT_EQ(std::wstring(start.deviceName), L"Ana\u2019s phone");
  EXPECT_EQ(start.width, 320);
  Bytes more = MakeZoomInMessage().Bare();
  const Bytes focus = MakeFocusPointMessage(0.5f, 1.0f).Bare();
  more.insert(more.end(), focus.begin(), focus.end());
  ASSERT_TRUE(listener.Send(more));
  std::vector<Unit> units;
  ASSERT_TRUE(SplitMedia(listener.ReceiveAll(), &units));
  ASSERT_FALSE(units.empty());
  EXPECT_EQ(units[0].header.type, kControlMessageType);  // the snapshot command
  // The snapshot command plus every streamed message of the clip.
  EXPECT_EQ(units.size(), 1 + ExpectedMessages(LoadedClip("bars-320x240-mono.flv")).size());
  // Closing ends the run, after which the program must exit with 0.
  listener.Close();
  EXPECT_EQ(sim.Wait(), 0);

  std::ifstream in(record.c_str());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  in.close();
  DeleteFileW(record.c_str());
  // Bare framing, so the recorded lines carry no tag field.
  const std::vector<std::string> expected = {"Start 88 11", "ZoomIn 88 15", "FocusPoint 88 17 7F FF"};
  EXPECT_EQ(lines, expected);
}

TEST(PhonesimProgram, ExitCodes) {
  const std::wstring clip = L" --clip \"" + Widen(ClipPath("bars-320x240-mono.flv")) + L"\"";
  // An unknown option and a missing clip both exit with 1.
  EXPECT_EQ(Program(L"--bogus").Wait(), 1);
  EXPECT_EQ(Program(L"--clip Z:\\no\\such\\clip.flv").Wait(), 1);
  EXPECT_EQ(Program(L"--info --quiet" + clip).Wait(), 0);
  // The listener is destroyed at the end of its block, so its port should have nothing listening
  // when the program connects.
  uint16_t closedPort;
  {
    LoopbackListener gone;
    closedPort = gone.Port();
  }
  // A failed connect exits with 2.
  EXPECT_EQ(Program(L"--quiet --connect-timeout-ms 0 --port " + std::to_wstring(closedPort) + clip).Wait(), 2);

  LoopbackListener listener;
  Program noStart(L"--quiet --start-timeout-ms 200 --port " + std::to_wstring(listener.Port()) + clip);
  ASSERT_TRUE(listener.Accept());
  EXPECT_EQ(Hex(listener.ReceiveOnce(285)), "88 10 08 00");
  // No Start within 200 ms exits with 3.
  EXPECT_EQ(noStart.Wait(), 3);
}

}  // namespace
