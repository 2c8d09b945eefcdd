// Phone protocol: the bytes that the desktop client and the phone app
// exchange, and the rules by which the client accepts them.
//
// Offers
//   - the USB framing (`UsbFrameHeader`, 16 bytes big-endian) and the check
//     that the handshake applies to a received frame;
//   - builders of every message the client sends (Start, Settings, Bye,
//     ZoomIn, ZoomOut, FocusPoint, each with its USB tag);
//   - readers of every message the client receives: the handshake messages
//     (Status, Settings, `StartInformation`), the media message header, the
//     phone commands, the video and audio payloads, and the whole media
//     message (`MediaMessage`) as the link hands it to the media pipeline;
//   - the handshake's decisions (what a Status version asks for, whether a
//     start information is accepted) and the size checks of the media phase.
//
// Plain C++ with no platform header, so that it also builds natively for
// fuzzing and sanitizers. Every reader takes the number of bytes that really
// arrived and never looks past it; every size computed from a received length
// is done so that it cannot wrap. Integers are read and written byte by byte
// in their stated order (byte_order.h).
//
// Wire summary. Wi-Fi: messages travel bare. USB: every message is behind a
// `UsbFrameHeader`. The first byte of a message says what it is: 0x12 start
// information, 0x88 control message, 8 audio, 9 video. Inside messages every
// integer is little-endian, except the lengths inside the H.264 data, which
// are big-endian as FLV has them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Protocol version of this client; a phone reporting another version raises
// the protocol error (8, its version).
constexpr int kProtocolVersion = 8;

// TCP port of the phone app that the client reaches through usbmuxd, and the
// first port the client's own Wi-Fi server tries.
constexpr uint16_t kPhonePort = 5895;

// First byte of a message.
constexpr uint8_t kStartInformationType = 0x12;
constexpr uint8_t kControlMessageType = 0x88;

// ---------------------------------------------------------------------------
// USB framing

constexpr size_t kUsbFrameHeaderSize = 16;
constexpr uint32_t kUsbFrameVersion = 1;
constexpr uint32_t kUsbFrameTypeMessage = 0x58;  // what the client writes
constexpr uint32_t kUsbFrameTypeStart = 0x12;    // also accepted in the handshake

struct UsbFrameHeader {
  uint32_t version = 0;
  uint32_t type = 0;
  uint32_t tag = 0;
  uint32_t length = 0;  // byte count of the message behind the header
};

void WriteUsbFrameHeader(const UsbFrameHeader& header, uint8_t out[kUsbFrameHeaderSize]);
UsbFrameHeader ReadUsbFrameHeader(const uint8_t in[kUsbFrameHeaderSize]);

// The header and the message behind it as one buffer, as the client sends on
// USB: version 1, type 0x58, the given tag and the message's length.
std::vector<uint8_t> FrameForUsb(const uint8_t* message, size_t size, uint32_t tag);

// One handshake receive on USB: `frame` holds the `received` bytes that one
// receive returned (header first). The frame counts when at least 17 bytes
// arrived, `version` is 1, `type` is 0x58 or 0x12 and `length` is nonzero;
// then the message bytes behind the header are copied to `message` (at most
// `capacity`, never more than `length` nor than what arrived).
struct UsbHandshakeReceive {
  bool valid = false;       // the frame passed the checks above
  uint32_t declared = 0;    // the header's `length`
  size_t copied = 0;        // message bytes copied; the message size to read
};
UsbHandshakeReceive ReadUsbHandshakeFrame(const uint8_t* frame, size_t received, uint8_t* message,
                                          size_t capacity);

// ---------------------------------------------------------------------------
// Phone settings: seven bytes, the indexes of the Phone Settings dialog's lists.

constexpr size_t kPhoneSettingsSize = 7;

struct PhoneSettings {
  uint8_t useFrontCamera = 0;  // 0 back, 1 front
  uint8_t orientation = 0;     // 0 landscape, 1 portrait
  uint8_t videoSize = 1;       // 0 640x360, 1 640x480, 2 960x540, 3 1280x720, 4 1920x1080, 5 3840x2160
  uint8_t frameRate = 1;       // 0 15, 1 25, 2 30, 3 60
  uint8_t videoQuality = 1;    // 0 low, 1 medium, 2 high
  uint8_t enableAudio = 0;     // 0 no audio, 1 audio
  uint8_t audioQuality = 1;    // 0 low, 1 medium, 2 high

  static PhoneSettings FromBytes(const uint8_t bytes[kPhoneSettingsSize]);
  void ToBytes(uint8_t bytes[kPhoneSettingsSize]) const;
  bool operator==(const PhoneSettings& other) const;
  bool operator!=(const PhoneSettings& other) const { return !(*this == other); }
};

// ---------------------------------------------------------------------------
// Control messages: 0x88, a code, the code's arguments.

enum class ControlCode : uint8_t {
  Status = 0x10,      // phone -> client: version, flag
  Start = 0x11,       // client -> phone
  Settings = 0x13,    // both ways: the seven PhoneSettings bytes
  Bye = 0x14,         // client -> phone
  ZoomIn = 0x15,      // client -> phone
  ZoomOut = 0x16,     // client -> phone
  FocusPoint = 0x17,  // client -> phone: x, y
};

// USB tags of the messages the client sends.
constexpr uint32_t kTagStart = 8811;
constexpr uint32_t kTagSettings = 8813;
constexpr uint32_t kTagBye = 8814;
constexpr uint32_t kTagZoomIn = 8815;
constexpr uint32_t kTagZoomOut = 8816;
constexpr uint32_t kTagFocusPoint = 8817;

constexpr size_t kMaxControlMessageSize = 9;

// A message the client sends: its bytes and its USB tag.
struct ControlMessage {
  uint8_t bytes[kMaxControlMessageSize] = {};
  size_t size = 0;
  uint32_t tag = 0;

  const uint8_t* data() const { return bytes; }
  std::vector<uint8_t> Bare() const { return std::vector<uint8_t>(bytes, bytes + size); }
  std::vector<uint8_t> ForUsb() const { return FrameForUsb(bytes, size, tag); }
};

ControlMessage MakeStartMessage();
ControlMessage MakeSettingsMessage(const PhoneSettings& settings);
ControlMessage MakeByeMessage();
ControlMessage MakeZoomInMessage();
ControlMessage MakeZoomOutMessage();
// x and y are fractions of the picture's width and height; each is clamped to
// 0..1 (NaN counts as 0) and sent as (int)(fraction * 255.0), truncated.
ControlMessage MakeFocusPointMessage(float x, float y);
uint8_t FocusFractionToByte(float fraction);

// ---------------------------------------------------------------------------
// Start information: 285 bytes from the phone that complete the handshake.

constexpr size_t kStartInformationSize = 285;
constexpr size_t kDeviceNameOffset = 29;
constexpr size_t kDeviceNameUnits = 128;  // UTF-16 code units in the record
constexpr int32_t kMaxVideoWidth = 3840;
constexpr int32_t kMaxVideoHeight = 2160;

// The seven 32-bit values of bytes 1..28: the media format of the connection,
// which the media pipeline keeps for as long as the connection lasts.
struct MediaFormat {
  int32_t width = 0;
  int32_t height = 0;
  int32_t framesPerSecond = 0;
  int32_t reserved1 = 0;
  int32_t audioSampleRate = 0;  // 0: the phone sends no audio
  uint32_t audioChannels = 0;   // the low 16 bits are used
  int32_t reserved2 = 0;
};

struct StartInformation : MediaFormat {
  // The phone's name from byte 29, up to its first 0 code unit or the end of
  // the record; always terminated here, whatever the phone sent. wchar_t is
  // UTF-16 on Windows; a native build stores one code unit per wchar_t.
  wchar_t deviceName[kDeviceNameUnits + 1] = {};
};

// Reads a start information of `size` received bytes. False, with every
// field zero, when the message is not a start information or is shorter than
// 285 bytes: nothing is read from bytes that did not arrive.
bool ReadStartInformation(const uint8_t* message, size_t size, StartInformation* out);

// The size rule of the handshake: width 1..3840, height 1..2160.
bool IsStartInformationAccepted(const StartInformation& info);

// ---------------------------------------------------------------------------
// Handshake

enum class HandshakeMessageKind {
  Status,            // `version`, `flag`
  Settings,          // `settings`
  OtherControl,      // a control message with another code (`code`): ignored
  StartInformation,  // `start`, `startAccepted`; ends the handshake either way
  Malformed,         // too short for what its first bytes announce: refused
  Other,             // any other first byte: ignored
};

struct HandshakeMessage {
  HandshakeMessageKind kind = HandshakeMessageKind::Other;
  uint8_t code = 0;  // control code of a control message
  uint8_t version = 0;
  uint8_t flag = 0;
  PhoneSettings settings;
  StartInformation start;
  bool startAccepted = false;
};

// Reads one handshake message of `size` received bytes. A Status needs 3
// bytes (0x88 0x10 version; the flag is read when present), a Settings 9,
// a start information 285; shorter ones are Malformed (a start information
// that is too short is reported as StartInformation, not accepted). An empty
// message is Malformed.
HandshakeMessage ReadHandshakeMessage(const uint8_t* message, size_t size);

// What a Status with the phone's protocol version asks of the client: send
// the Settings (when changed) and Start for versions up to 8; report the
// protocol error (8, version) for every version but 8.
struct StatusDecision {
  bool sendStart = false;
  bool protocolError = false;
};
StatusDecision DecideOnStatus(int phoneVersion);

// ---------------------------------------------------------------------------
// Media phase

constexpr size_t kMediaMessageHeaderSize = 9;
// A media unit on USB: the frame header and the media message header.
constexpr size_t kUsbMediaUnitHeaderSize = kUsbFrameHeaderSize + kMediaMessageHeaderSize;

enum class MediaMessageType : uint8_t {
  Audio = 8,
  Video = 9,
  Control = 0x88,  // a phone command: a 9-byte unit with no payload
};

struct MediaMessageHeader {
  uint8_t type = 0;
  uint32_t timestamp = 0;  // ms on the phone's clock
  int32_t length = 0;      // payload bytes behind the header
};

MediaMessageHeader ReadMediaMessageHeader(const uint8_t header[kMediaMessageHeaderSize]);

// The receive buffer of a connection: width x height x 3 bytes (computed
// without overflow), and never smaller than a USB media unit's headers, so
// that the headers always fit even for a tiny announced picture. Zero for a
// size the handshake does not accept.
size_t MediaBufferSize(int32_t width, int32_t height);

// Whether a payload of `length` bytes fits behind `headerBytes` bytes of a
// buffer of `bufferSize` bytes. A negative length never fits; a length of 0
// fits (each transport decides what it means).
bool MediaPayloadFits(int32_t length, size_t headerBytes, size_t bufferSize);

// Phone commands in the media phase: the unit's bytes 1..4 as one
// little-endian word; its low byte is the code, the next byte the argument.
enum class PhoneCommandCode : uint8_t {
  Record = 0x11,    // argument 1 start recording, other values stop
  Snapshot = 0x12,
  Bye = 0x14,
};
uint32_t ReadPhoneCommandWord(const uint8_t unit[kMediaMessageHeaderSize]);
inline uint8_t PhoneCommandCodeOf(uint32_t word) { return static_cast<uint8_t>(word & 0xFF); }
inline uint8_t PhoneCommandArgumentOf(uint32_t word) { return static_cast<uint8_t>((word >> 8) & 0xFF); }

// A video payload (an FLV video tag body as the phone sends it). Pointers
// point into the payload.
struct VideoPayload {
  bool sequenceHeader = false;  // frame byte 0x17 and AVC packet type 0
  bool keyframe = false;        // frame byte 0x17
  // Payload bytes 2..4, signed 24-bit big-endian: how many milliseconds after
  // its decoding time the picture is shown (FLV's composition time). Not 0
  // when the phone's encoder reorders pictures (B-pictures): they then travel
  // in decoding order.
  int32_t compositionMs = 0;
  // Sequence header: one SPS and one PPS of the AVC decoder configuration.
  const uint8_t* sps = nullptr;
  size_t spsSize = 0;
  const uint8_t* pps = nullptr;
  size_t ppsSize = 0;
  // Coded data: N bytes of length-prefixed NAL units.
  const uint8_t* data = nullptr;
  size_t dataSize = 0;
};

// False when the payload is malformed: fewer than 9 bytes, a sequence header
// shorter than 16 + S + P, coded data shorter than 9 + N.
bool ReadVideoPayload(const uint8_t* payload, size_t size, VideoPayload* out);

// An audio payload: two FLV header bytes, then the AAC data. False when
// shorter than 2 bytes.
struct AudioPayload {
  const uint8_t* data = nullptr;
  size_t dataSize = 0;
};
bool ReadAudioPayload(const uint8_t* payload, size_t size, AudioPayload* out);

// One media message of the media phase, read once by the link and handed to
// the media pipeline as it is: the type and time from its header, and its
// payload, whose inner lengths have been checked. The pointers point into the
// link's receive buffer and are valid only during the call that hands the
// message on.
struct MediaMessage {
  MediaMessageType type = MediaMessageType::Control;
  uint32_t timestamp = 0;  // ms on the phone's clock
  const uint8_t* payload = nullptr;  // the FLV tag body, `payloadSize` bytes
  size_t payloadSize = 0;
  // The payload's inner lengths fit (`ReadVideoPayload`, `ReadAudioPayload`);
  // a malformed message is handed on all the same, and dropped by the sink.
  bool wellFormed = false;
  VideoPayload video;  // type Video and well formed: flags, SPS and PPS or coded data
  AudioPayload audio;  // type Audio and well formed: the AAC data
};

// The message behind `header`, whose `header.length` payload bytes at
// `payload` have all arrived (a negative length counts as none).
MediaMessage ReadMediaMessage(const MediaMessageHeader& header, const uint8_t* payload);
