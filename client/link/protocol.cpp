/*
 * Builds and reads the phone protocol's bytes. USB frame headers are written and read as four
 * big-endian words; sent control messages come from one helper that writes the type and code, and
 * their builders then append arguments. Received handshake and media messages are parsed into
 * plain structs, each length checked against the bytes that actually arrived before any read.
 * ReadHandshakeMessage routes by first byte to the start-information or control cases, and
 * ReadMediaMessage routes by type to the video or audio payload reader. No state is shared: every
 * function works only on its arguments.
 */
#include "client/link/protocol.h"

#include <algorithm>
#include <cstring>

#include "shared/byte_order.h"

// --- USB framing -------------------------------------------------------------

void WriteUsbFrameHeader(const UsbFrameHeader& header, uint8_t out[kUsbFrameHeaderSize]) {
  // Offsets 0, 4, 8 and 12 in the order version, type, tag, length; ReadUsbFrameHeader uses the
  // same offsets, so a written header reads back unchanged.
  StoreBe32(out, header.version);
  StoreBe32(out + 4, header.type);
  StoreBe32(out + 8, header.tag);
  StoreBe32(out + 12, header.length);
}

UsbFrameHeader ReadUsbFrameHeader(const uint8_t in[kUsbFrameHeaderSize]) {
  UsbFrameHeader h;
  h.version = LoadBe32(in);
  h.type = LoadBe32(in + 4);
  h.tag = LoadBe32(in + 8);
  h.length = LoadBe32(in + 12);
  return h;
}

// Example: the 2-byte Start message with tag 8811 becomes 18 bytes, a header with length 2
// followed by the two message bytes.
std::vector<uint8_t> FrameForUsb(const uint8_t* message, size_t size, uint32_t tag) {
  std::vector<uint8_t> out(kUsbFrameHeaderSize + size);
  UsbFrameHeader h;
  h.version = kUsbFrameVersion;
  h.type = kUsbFrameTypeMessage;
  h.tag = tag;
  h.length = static_cast<uint32_t>(size);
  WriteUsbFrameHeader(h, out.data());
  // The size test lets an empty message with a null pointer pass without touching memcpy.
  if (size) std::memcpy(out.data() + kUsbFrameHeaderSize, message, size);
  return out;
}

UsbHandshakeReceive ReadUsbHandshakeFrame(const uint8_t* frame, size_t received, uint8_t* message,
                                          size_t capacity) {
  UsbHandshakeReceive r;
  // Using <= refuses a frame that is only its 16-byte header: at least one message byte must have
  // arrived.
  if (frame == nullptr || received <= kUsbFrameHeaderSize) return r;
  const UsbFrameHeader h = ReadUsbFrameHeader(frame);
  if (h.version != kUsbFrameVersion) return r;
  if (h.type != kUsbFrameTypeMessage && h.type != kUsbFrameTypeStart) return r;
  if (h.length == 0) return r;
  r.valid = true;
  r.declared = h.length;
  const size_t behind = received - kUsbFrameHeaderSize;
  // Example: 100 bytes received, capacity 285, length 50 gives behind 84 and copied min(84, 285,
  // 50) = 50.
  r.copied = std::min<size_t>(std::min<size_t>(behind, capacity), h.length);
  if (r.copied) std::memcpy(message, frame + kUsbFrameHeaderSize, r.copied);
  return r;
}

// --- Phone settings ------------------------------------------------------------

PhoneSettings PhoneSettings::FromBytes(const uint8_t b[kPhoneSettingsSize]) {
  PhoneSettings s;
  s.useFrontCamera = b[0];
  s.orientation = b[1];
  s.videoSize = b[2];
  s.frameRate = b[3];
  s.videoQuality = b[4];
  s.enableAudio = b[5];
  s.audioQuality = b[6];
  return s;
}

void PhoneSettings::ToBytes(uint8_t b[kPhoneSettingsSize]) const {
  b[0] = useFrontCamera;
  b[1] = orientation;
  b[2] = videoSize;
  b[3] = frameRate;
  b[4] = videoQuality;
  b[5] = enableAudio;
  b[6] = audioQuality;
}

// Both sides go through ToBytes, so equality means the same seven wire bytes.
bool PhoneSettings::operator==(const PhoneSettings& o) const {
  uint8_t a[kPhoneSettingsSize], b[kPhoneSettingsSize];
  ToBytes(a);
  o.ToBytes(b);
  return std::memcmp(a, b, kPhoneSettingsSize) == 0;
}

// --- Messages the client sends -------------------------------------------------

namespace {

// Every control message starts as two bytes, 0x88 and the code; builders with arguments write from
// byte 2 and raise size.
ControlMessage Control(ControlCode code, uint32_t tag) {
  ControlMessage m;
  m.bytes[0] = kControlMessageType;
  m.bytes[1] = static_cast<uint8_t>(code);
  m.size = 2;
  m.tag = tag;
  return m;
}

}  // namespace

ControlMessage MakeStartMessage() { return Control(ControlCode::Start, kTagStart); }
ControlMessage MakeByeMessage() { return Control(ControlCode::Bye, kTagBye); }
ControlMessage MakeZoomInMessage() { return Control(ControlCode::ZoomIn, kTagZoomIn); }
ControlMessage MakeZoomOutMessage() { return Control(ControlCode::ZoomOut, kTagZoomOut); }

ControlMessage MakeSettingsMessage(const PhoneSettings& settings) {
  ControlMessage m = Control(ControlCode::Settings, kTagSettings);
  // The seven settings bytes fill offsets 2..8, so the message uses all 9 bytes of
  // kMaxControlMessageSize.
  settings.ToBytes(m.bytes + 2);
  m.size = 2 + kPhoneSettingsSize;
  return m;
}

uint8_t FocusFractionToByte(float fraction) {
  // Written so that NaN falls to 0: every comparison with NaN is false.
  double f = fraction;
  // Negative values and zero also end here as 0.
  if (!(f > 0.0)) f = 0.0;
  if (f > 1.0) f = 1.0;
  // Example: 0.5 gives 127.5, truncated to 127; 1.0 gives 255.
  return static_cast<uint8_t>(static_cast<int>(f * 255.0));
}

ControlMessage MakeFocusPointMessage(float x, float y) {
  ControlMessage m = Control(ControlCode::FocusPoint, kTagFocusPoint);
  m.bytes[2] = FocusFractionToByte(x);
  m.bytes[3] = FocusFractionToByte(y);
  m.size = 4;
  return m;
}

// --- Start information -----------------------------------------------------------

bool ReadStartInformation(const uint8_t* message, size_t size, StartInformation* out) {
  *out = StartInformation();
  // The size test comes before any read, so every later offset stays inside the record: the name's
  // last unit ends at 29 + 2 * 128 = 285.
  if (message == nullptr || size < kStartInformationSize || message[0] != kStartInformationType) return false;
  // Seven 4-byte little-endian values at offsets 1, 5, 9, 13, 17, 21 and 25.
  out->width = LoadLeI32(message + 1);
  out->height = LoadLeI32(message + 5);
  out->framesPerSecond = LoadLeI32(message + 9);
  out->reserved1 = LoadLeI32(message + 13);
  out->audioSampleRate = LoadLeI32(message + 17);
  out->audioChannels = LoadLe32(message + 21);
  out->reserved2 = LoadLeI32(message + 25);
  // The name sits at an odd offset: copy it unit by unit into the aligned,
  // always terminated array, stopping at its terminator or the record's end.
  for (size_t i = 0; i < kDeviceNameUnits; ++i) {
    const uint16_t unit = LoadLe16(message + kDeviceNameOffset + 2 * i);
    if (unit == 0) break;
    out->deviceName[i] = static_cast<wchar_t>(unit);
  }
  return true;
}

bool IsStartInformationAccepted(const StartInformation& info) {
  return info.width >= 1 && info.width <= kMaxVideoWidth && info.height >= 1 && info.height <= kMaxVideoHeight;
}

// --- Handshake ---------------------------------------------------------------------

HandshakeMessage ReadHandshakeMessage(const uint8_t* message, size_t size) {
  HandshakeMessage m;
  if (message == nullptr || size == 0) {
    m.kind = HandshakeMessageKind::Malformed;
    return m;
  }
  if (message[0] == kStartInformationType) {
    m.kind = HandshakeMessageKind::StartInformation;
    // A record that is too short and one that breaks the size rule both give startAccepted false;
    // the kind stays StartInformation either way.
    m.startAccepted = ReadStartInformation(message, size, &m.start) && IsStartInformationAccepted(m.start);
    return m;
  }
  if (message[0] != kControlMessageType) {
    m.kind = HandshakeMessageKind::Other;
    return m;
  }
  // A control message needs its code byte before the switch can read it.
  if (size < 2) {
    m.kind = HandshakeMessageKind::Malformed;
    return m;
  }
  m.code = message[1];
  switch (static_cast<ControlCode>(m.code)) {
    case ControlCode::Status:
      if (size < 3) {
        m.kind = HandshakeMessageKind::Malformed;
        break;
      }
      m.kind = HandshakeMessageKind::Status;
      m.version = message[2];
      // The flag byte is optional: 0 when only three bytes arrived.
      m.flag = size >= 4 ? message[3] : 0;
      break;
    case ControlCode::Settings:
      if (size < 2 + kPhoneSettingsSize) {
        m.kind = HandshakeMessageKind::Malformed;
        break;
      }
      m.kind = HandshakeMessageKind::Settings;
      m.settings = PhoneSettings::FromBytes(message + 2);
      break;
    default:
      m.kind = HandshakeMessageKind::OtherControl;
      break;
  }
  return m;
}

StatusDecision DecideOnStatus(int phoneVersion) {
  StatusDecision d;
  // Example: version 7 gives sendStart and protocolError both true; 8 gives only sendStart; 9
  // gives only protocolError.
  d.sendStart = phoneVersion <= kProtocolVersion;
  d.protocolError = phoneVersion != kProtocolVersion;
  return d;
}

// --- Media phase -----------------------------------------------------------------------

MediaMessageHeader ReadMediaMessageHeader(const uint8_t header[kMediaMessageHeaderSize]) {
  MediaMessageHeader h;
  h.type = header[0];
  // Byte 0 is the type, bytes 1..4 the timestamp, bytes 5..8 the signed length.
  h.timestamp = LoadLe32(header + 1);
  h.length = LoadLeI32(header + 5);
  return h;
}

size_t MediaBufferSize(int32_t width, int32_t height) {
  if (width < 1 || width > kMaxVideoWidth || height < 1 || height > kMaxVideoHeight) return 0;
  const uint64_t bytes = uint64_t(width) * uint64_t(height) * 3u;  // at most 24,883,200
  // Example: a 1 x 1 picture needs 3 bytes but gets 25, the USB frame and media headers.
  return static_cast<size_t>(std::max<uint64_t>(bytes, kUsbMediaUnitHeaderSize));
}

bool MediaPayloadFits(int32_t length, size_t headerBytes, size_t bufferSize) {
  // Testing bufferSize < headerBytes first keeps the subtraction below from wrapping.
  if (length < 0 || bufferSize < headerBytes) return false;
  return uint64_t(length) <= uint64_t(bufferSize - headerBytes);
}

uint32_t ReadPhoneCommandWord(const uint8_t unit[kMediaMessageHeaderSize]) { return LoadLe32(unit + 1); }

bool ReadVideoPayload(const uint8_t* payload, size_t size, VideoPayload* out) {
  *out = VideoPayload();
  if (payload == nullptr || size < 9) return false;
  const bool keyframe = payload[0] == 0x17;
  if (keyframe && payload[1] == 0) {
    // AVC decoder configuration from offset 5; one SPS at 11, one PPS behind it.
    if (size < 13) return false;
    // The 2-byte SPS length sits at 11..12; the SPS itself starts at 13.
    const size_t s = LoadBe16(payload + 11);
    // Each check subtracts only bytes already proven present, so no difference wraps; size is at
    // least 13 here.
    if (size - 13 < s) return false;
    // Three bytes must follow the SPS: one byte, then the PPS's 2-byte length at 14 + s.
    if (size - 13 - s < 3) return false;
    const size_t p = LoadBe16(payload + 14 + s);
    // Example: size 40, s 20: 27 >= 20, 7 >= 3, and p must be at most 40 - 36 = 4.
    if (size - 16 - s < p) return false;
    out->sequenceHeader = true;
    out->keyframe = true;
    out->compositionMs = LoadBeI24(payload + 2);
    out->sps = payload + 13;
    out->spsSize = s;
    out->pps = payload + 16 + s;
    out->ppsSize = p;
    return true;
  }
  // N is big-endian at bytes 5..8 and the coded data starts at 9; the earlier size >= 9 check
  // keeps size - 9 from wrapping.
  const uint32_t n = LoadBe32(payload + 5);
  if (uint64_t(n) > uint64_t(size - 9)) return false;
  out->keyframe = keyframe;
  out->compositionMs = LoadBeI24(payload + 2);
  out->data = payload + 9;
  out->dataSize = n;
  return true;
}

bool ReadAudioPayload(const uint8_t* payload, size_t size, AudioPayload* out) {
  *out = AudioPayload();
  if (payload == nullptr || size < 2) return false;
  out->data = payload + 2;
  out->dataSize = size - 2;
  return true;
}

MediaMessage ReadMediaMessage(const MediaMessageHeader& header, const uint8_t* payload) {
  MediaMessage m;
  m.type = static_cast<MediaMessageType>(header.type);
  m.timestamp = header.timestamp;
  m.payload = payload;
  // A length of zero or below, or a null payload, gives size 0, which both payload readers reject.
  m.payloadSize = header.length > 0 && payload != nullptr ? static_cast<size_t>(header.length) : 0;
  switch (m.type) {
    case MediaMessageType::Video:
      m.wellFormed = ReadVideoPayload(m.payload, m.payloadSize, &m.video);
      break;
    case MediaMessageType::Audio:
      m.wellFormed = ReadAudioPayload(m.payload, m.payloadSize, &m.audio);
      break;
    // Control and unknown types keep wellFormed false and empty payload views.
    default:
      break;
  }
  return m;
}
