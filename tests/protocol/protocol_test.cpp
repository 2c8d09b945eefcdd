// Phone protocol: exact bytes of what the client sends, the acceptance rules
// of the handshake, and the size checks of the media phase.
#include "client/link/protocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Hex formats bytes as uppercase two-digit hex joined by single spaces, so {0x88, 0x11} gives "88
// 11" and an empty vector gives "". The four-byte buffer fits a space, two digits and the
// terminator.
std::string Hex(const Bytes& b) {
  std::string s;
  char buf[4];
  for (size_t i = 0; i < b.size(); ++i) {
    // Only the first byte is written without a leading space, so the expected strings in the
    // tables read exactly as they are written.
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", b[i]);
    s += buf;
  }
  return s;
}

// Appends byte by byte (GCC 12 misreads range inserts into small vectors).
void Append(Bytes& out, const Bytes& in) {
  for (uint8_t b : in) out.push_back(b);
}

// Writes v as four little-endian bytes at b[at..at+3]. For example, 44100 = 0x0000AC44 becomes 44
// AC 00 00. Nothing checks the range, so the caller must leave at + 4 within b.size().
void PutLe32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A start information written by hand, field by field.
Bytes StartBytes(int32_t width, int32_t height, const std::u16string& name = u"Phone", size_t size = 285) {
  // The record is built at the full 285 bytes so every field and name write lands in range. Byte 0
  // is the kind byte 0x12 and seven 32-bit fields sit at 1, 5, ..., 25. The name follows as UTF-16
  // little-endian from 29: 128 units × 2 = 256 bytes, and 29 + 256 = 285.
  Bytes b(285, 0);
  b[0] = 0x12;
  PutLe32(b, 1, static_cast<uint32_t>(width));
  PutLe32(b, 5, static_cast<uint32_t>(height));
  PutLe32(b, 9, 30);
  // Every byte of the two filler words differs, so a reader that took the wrong byte order would
  // show a different value in FieldsAreLittleEndianFromByteOne.
  PutLe32(b, 13, 0xA1A2A3A4);
  PutLe32(b, 17, 44100);
  PutLe32(b, 21, 0x00010002);
  PutLe32(b, 25, 0xB1B2B3B4);
  // The name is cut at 128 code units. A name of exactly 128 units leaves no zero terminator
  // inside the record.
  for (size_t i = 0; i < name.size() && i < 128; ++i) {
    b[29 + 2 * i] = static_cast<uint8_t>(name[i]);
    b[30 + 2 * i] = static_cast<uint8_t>(name[i] >> 8);
  }
  // The record is sized only after it is filled: a size below 285 cuts it, and a size above 285
  // appends zero bytes.
  b.resize(size);
  return b;
}

// Building the wstring from the array stops at the first L'\0', so the comparisons ignore whatever
// follows the terminator.
std::wstring Name(const StartInformation& info) { return std::wstring(info.deviceName); }

// --- Messages the client sends ------------------------------------------------

struct SentCase {
  const char* what;
  ControlMessage message;
  // This is the expected hex of the message alone, without any framing.
  const char* bare;
  // This is the expected hex of the 16-byte big-endian header (version 1, type 0x58, the message's
  // tag, then the bare length) followed by the bare bytes.
  const char* usb;
};

// For Start, the USB form carries tag 0x226B = 8811 and length 2 before the two bare bytes. For
// Settings the length is 9: the two code bytes plus seven settings bytes.
TEST(ClientMessages, ExactBytesBareAndBehindTheUsbHeader) {
  // Each setting differs from its default, so every one of the seven settings bytes is shown to
  // sit at its own position. The expected order is front camera, orientation, video size, frame
  // rate, video quality, audio, audio quality.
  PhoneSettings custom;
  custom.useFrontCamera = 1;
  custom.orientation = 1;
  custom.videoSize = 4;
  custom.frameRate = 3;
  custom.videoQuality = 2;
  custom.enableAudio = 1;
  custom.audioQuality = 2;
  // The focus bytes match truncation of fraction × 255: 0.5 × 255 = 127.5 gives 0x7F, and 0.25 ×
  // 255 = 63.75 gives 0x3F.
  const SentCase cases[] = {
      {"Start", MakeStartMessage(), "88 11", "00 00 00 01 00 00 00 58 00 00 22 6B 00 00 00 02 88 11"},
      {"Settings (defaults)", MakeSettingsMessage(PhoneSettings()), "88 13 00 00 01 01 01 00 01",
       "00 00 00 01 00 00 00 58 00 00 22 6D 00 00 00 09 88 13 00 00 01 01 01 00 01"},
      {"Settings (front, portrait, 1080p, 60, high, audio, high)", MakeSettingsMessage(custom),
       "88 13 01 01 04 03 02 01 02", "00 00 00 01 00 00 00 58 00 00 22 6D 00 00 00 09 88 13 01 01 04 03 02 01 02"},
      {"Bye", MakeByeMessage(), "88 14", "00 00 00 01 00 00 00 58 00 00 22 6E 00 00 00 02 88 14"},
      {"ZoomIn", MakeZoomInMessage(), "88 15", "00 00 00 01 00 00 00 58 00 00 22 6F 00 00 00 02 88 15"},
      {"ZoomOut", MakeZoomOutMessage(), "88 16", "00 00 00 01 00 00 00 58 00 00 22 70 00 00 00 02 88 16"},
      {"FocusPoint(0.5, 1.0)", MakeFocusPointMessage(0.5f, 1.0f), "88 17 7F FF",
       "00 00 00 01 00 00 00 58 00 00 22 71 00 00 00 04 88 17 7F FF"},
      {"FocusPoint(0, 0.25)", MakeFocusPointMessage(0.0f, 0.25f), "88 17 00 3F",
       "00 00 00 01 00 00 00 58 00 00 22 71 00 00 00 04 88 17 00 3F"},
  };
  for (const SentCase& c : cases) {
    // The trace adds the case label to any failure, since every iteration reports from the same
    // lines.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Hex(c.message.Bare()), c.bare);
    EXPECT_EQ(Hex(c.message.ForUsb()), c.usb);
  }
}

TEST(ClientMessages, UsbTagsAreTheDecimalNumbers) {
  // Each tag is the decimal number spelled by the message's two code bytes in hex, so 88 11
  // becomes 8811 = 0x226B. Those are the header bytes 22 6B expected above.
  EXPECT_EQ(MakeStartMessage().tag, 8811u);
  EXPECT_EQ(MakeSettingsMessage(PhoneSettings()).tag, 8813u);
  EXPECT_EQ(MakeByeMessage().tag, 8814u);
  EXPECT_EQ(MakeZoomInMessage().tag, 8815u);
  EXPECT_EQ(MakeZoomOutMessage().tag, 8816u);
  EXPECT_EQ(MakeFocusPointMessage(0, 0).tag, 8817u);
}

// Negatives, -0, -inf and NaN all give 0x00, while values above 1, +inf and 1e30 give 0xFF. Inside
// the range the value is truncated: 0.999 × 255 = 254.7 gives 0xFE, 0.004 × 255 = 1.02 gives 0x01,
// and 0.0039 × 255 = 0.99 gives 0x00.
TEST(ClientMessages, FocusFractionsAreClampedAtBothEnds) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    float fraction;
    uint8_t byte;
  } cases[] = {
      {0.0f, 0x00},  {0.5f, 0x7F},   {1.0f, 0xFF},  {0.999f, 0xFE}, {0.004f, 0x01}, {0.0039f, 0x00},
      {-0.0f, 0x00}, {-0.25f, 0x00}, {-inf, 0x00},  {1.0001f, 0xFF}, {7.5f, 0xFF},  {inf, 0xFF},
      {nan, 0x00},   {1e30f, 0xFF},  {-1e30f, 0x00},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fraction);
    EXPECT_EQ(FocusFractionToByte(c.fraction), c.byte);
  }
  // The two coordinates clamp independently, so -3 becomes 00 and 2 becomes FF in the same
  // message.
  EXPECT_EQ(Hex(MakeFocusPointMessage(-3.0f, 2.0f).Bare()), "88 17 00 FF");
}

TEST(PhoneSettingsRecord, DefaultsAndByteOrder) {
  uint8_t bytes[7];
  // ToBytes writes exactly seven bytes into the caller's array.
  PhoneSettings().ToBytes(bytes);
  EXPECT_EQ(Hex(Bytes(bytes, bytes + 7)), "00 00 01 01 01 00 01");
  const uint8_t in[7] = {1, 0, 5, 3, 0, 1, 2};
  // FromBytes reads the same seven positions that ToBytes writes. This input takes a distinct
  // value in most fields so each one maps back from its own byte.
  const PhoneSettings s = PhoneSettings::FromBytes(in);
  EXPECT_EQ(s.useFrontCamera, 1);
  EXPECT_EQ(s.videoSize, 5);
  EXPECT_EQ(s.frameRate, 3);
  EXPECT_EQ(s.enableAudio, 1);
  EXPECT_EQ(s.audioQuality, 2);
  // The comparison relies on PhoneSettings providing != and on at least one field here differing
  // from its default.
  EXPECT_NE(s, PhoneSettings());
}

// --- Start information ---------------------------------------------------------

TEST(StartInformationRules, AcceptanceBounds) {
  // A record is accepted only with a width in 1..3840, a height in 1..2160 and at least 285 bytes;
  // extra bytes, as in the 400-byte case, are allowed. Negative and extreme int32 values fall
  // outside the ranges.
  const struct {
    int32_t width, height;
    size_t size;
    bool accepted;
  } cases[] = {
      {1, 1, 285, true},          {3840, 2160, 285, true},   {640, 480, 285, true},
      {1920, 1080, 400, true},    {0, 480, 285, false},      {640, 0, 285, false},
      {3841, 2160, 285, false},   {3840, 2161, 285, false},  {-1, 480, 285, false},
      {640, -480, 285, false},    {INT32_MIN, 1, 285, false}, {1, INT32_MAX, 285, false},
      {640, 480, 284, false},     {640, 480, 29, false},     {640, 480, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", " + std::to_string(c.size) +
                 " bytes");
    Bytes b = StartBytes(c.width, c.height);
    // Padding with 0x55 rather than zero means any bytes past 285 hold non-zero content that must
    // not affect the outcome. For sizes below 285 the call only cuts the record.
    b.resize(c.size, 0x55);
    const HandshakeMessage m = ReadHandshakeMessage(b.data(), b.size());
    // The kind comes from the leading 0x12 alone, so it is StartInformation even when the record
    // is rejected.
    EXPECT_EQ(m.kind, HandshakeMessageKind::StartInformation);
    EXPECT_EQ(m.startAccepted, c.accepted);
  }
}

TEST(StartInformationRules, FieldsAreLittleEndianFromByteOne) {
  // The U+2019 character has a non-zero high byte, so reading the name with the wrong byte order
  // inside each UTF-16 unit would change it.
  const Bytes b = StartBytes(1280, 720, u"Ana\u2019s phone");
  StartInformation info;
  ASSERT_TRUE(ReadStartInformation(b.data(), b.size(), &info));
  EXPECT_EQ(info.width, 1280);
  EXPECT_EQ(info.height, 720);
  EXPECT_EQ(info.framesPerSecond, 30);
  // Casting to uint32_t lets the comparison hold whatever the field's signedness.
  EXPECT_EQ(static_cast<uint32_t>(info.reserved1), 0xA1A2A3A4u);
  EXPECT_EQ(info.audioSampleRate, 44100);
  EXPECT_EQ(info.audioChannels, 0x00010002u);
  // The whole 32-bit word is kept as read; only its low 16 bits carry the 2 checked here.
  EXPECT_EQ(info.audioChannels & 0xFFFF, 2u);
  EXPECT_EQ(static_cast<uint32_t>(info.reserved2), 0xB1B2B3B4u);
  EXPECT_EQ(Name(info), L"Ana\u2019s phone");
}

TEST(StartInformationRules, TooShortReadsNothing) {
  // Bytes past the 284 received ones must not be looked at; what did arrive
  // must not be half-used either.
  Bytes b = StartBytes(640, 480);
  StartInformation info;
  // With one byte missing the read fails and leaves info as constructed: zero width and height and
  // an empty name.
  EXPECT_FALSE(ReadStartInformation(b.data(), 284, &info));
  EXPECT_EQ(info.width, 0);
  EXPECT_EQ(info.height, 0);
  EXPECT_EQ(info.deviceName[0], L'\0');
  // A wrong kind byte fails the read even though all 285 bytes are present.
  b[0] = 0x13;
  EXPECT_FALSE(ReadStartInformation(b.data(), b.size(), &info));
}

TEST(StartInformationRules, DeviceNameIsAlwaysTerminatedAndAligned) {
  // This checks that the name's element type has wchar_t alignment, which the later pointer check
  // relies on.
  EXPECT_EQ(alignof(decltype(StartInformation::deviceName[0])), alignof(wchar_t));
  StartInformation info;

  // 127 characters and the terminator fill the record exactly.
  const std::u16string name127(127, u'x');
  // 127 units leave unit 127 (bytes 283..284) zero, and that zero is the terminator.
  Bytes b = StartBytes(640, 480, name127);
  ASSERT_TRUE(ReadStartInformation(b.data(), b.size(), &info));
  EXPECT_EQ(Name(info), std::wstring(127, L'x'));

  // No terminator at all: cut at the end of the record, still terminated,
  // and nothing after the record (bytes 285 on) is read.
  b = StartBytes(640, 480, std::u16string(128, u'y'));
  // These bytes past the record would give a terminator if the reader looked beyond byte 285. The
  // test expects the 128 'y' followed by deviceName[128] == L'\0', so the reader writes its own
  // terminator into a slot past the 128 copied units.
  b.push_back('z');
  b.push_back(0);
  ASSERT_TRUE(ReadStartInformation(b.data(), b.size(), &info));
  EXPECT_EQ(Name(info), std::wstring(128, L'y'));
  EXPECT_EQ(info.deviceName[128], L'\0');

  // Empty name.
  b = StartBytes(640, 480, u"");
  ASSERT_TRUE(ReadStartInformation(b.data(), b.size(), &info));
  EXPECT_EQ(Name(info), L"");

  // The name sits at the odd offset 29 of the message wherever the message
  // is in memory; the copy is aligned whatever the source address.
  std::vector<uint8_t> shifted(1 + 285);
  const Bytes src = StartBytes(640, 480, u"Odd");
  std::memcpy(shifted.data() + 1, src.data(), src.size());
  ASSERT_TRUE(ReadStartInformation(shifted.data() + 1, 285, &info));
  // Only the destination array's alignment is checked, not the source's.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(info.deviceName) % alignof(wchar_t), 0u);
  EXPECT_EQ(Name(info), L"Odd");
}

// --- Handshake ---------------------------------------------------------------------

TEST(Handshake, StatusDecisionTable) {
  // Phone versions are compared against kProtocolVersion 8. Equal means start with no error, lower
  // means start and report an error, and higher means send nothing and report an error.
  const struct {
    int version;
    bool sendStart, protocolError;
  } cases[] = {
      {8, true, false},   // equal: go on
      {7, true, true},    // lower: go on, and report (8, 7)
      {0, true, true},
      {9, false, true},   // higher: send nothing, report (8, 9)
      {255, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    const StatusDecision d = DecideOnStatus(c.version);
    EXPECT_EQ(d.sendStart, c.sendStart);
    EXPECT_EQ(d.protocolError, c.protocolError);
  }
  // Pinning the constant keeps the version numbers in the table meaningful.
  EXPECT_EQ(kProtocolVersion, 8);
}

// The kind depends on the first bytes and the length. 88 10 needs a third (version) byte and the
// flag is optional. 88 13 needs all nine bytes. Other 88 codes, including an echoed Start, are
// OtherControl. A leading 0x12 is StartInformation even at one byte. Other leading bytes are
// Other, and an empty message is Malformed.
TEST(Handshake, MessageKinds) {
  const struct {
    const char* what;
    Bytes bytes;
    HandshakeMessageKind kind;
  } cases[] = {
      {"Status with flag", {0x88, 0x10, 0x08, 0x01}, HandshakeMessageKind::Status},
      {"Status without flag", {0x88, 0x10, 0x07}, HandshakeMessageKind::Status},
      {"Status of 2 bytes", {0x88, 0x10}, HandshakeMessageKind::Malformed},
      {"control byte alone", {0x88}, HandshakeMessageKind::Malformed},
      {"Settings", {0x88, 0x13, 1, 1, 2, 2, 0, 1, 0}, HandshakeMessageKind::Settings},
      {"Settings of 8 bytes", {0x88, 0x13, 1, 1, 2, 2, 0, 1}, HandshakeMessageKind::Malformed},
      {"other control code", {0x88, 0x42}, HandshakeMessageKind::OtherControl},
      {"Start echoed back", {0x88, 0x11}, HandshakeMessageKind::OtherControl},
      {"media header", {0x09, 0, 0, 0, 0, 0, 0, 0, 0}, HandshakeMessageKind::Other},
      {"empty", {}, HandshakeMessageKind::Malformed},
      {"start information of 1 byte", {0x12}, HandshakeMessageKind::StartInformation},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const HandshakeMessage m = ReadHandshakeMessage(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(m.kind, c.kind);
    // startAccepted stays false in every case here, including the one-byte start information.
    EXPECT_FALSE(m.startAccepted);
  }
  const Bytes status = {0x88, 0x10, 0x07, 0x05};
  const HandshakeMessage s = ReadHandshakeMessage(status.data(), status.size());
  // The version is byte 2 and the flag is byte 3.
  EXPECT_EQ(s.version, 7);
  EXPECT_EQ(s.flag, 5);
  const Bytes settings = {0x88, 0x13, 1, 0, 3, 2, 2, 1, 0};
  const HandshakeMessage t = ReadHandshakeMessage(settings.data(), settings.size());
  // Serializing the parsed settings reproduces payload bytes 2..8, so the reader takes them in
  // ToBytes' order.
  EXPECT_EQ(Hex(Bytes(settings.begin() + 2, settings.end())), [&] {
    uint8_t out[7];
    t.settings.ToBytes(out);
    return Hex(Bytes(out, out + 7));
  }());
}

// The handshake keeps one 285-byte buffer and copies each message to its
// start; a short message must not be completed from the previous one.
TEST(Handshake, ShortMessagesAreNotReadFromStaleBytes) {
  uint8_t buffer[285] = {};
  const uint8_t settings[9] = {0x88, 0x13, 0x09, 0x01, 0x04, 0x03, 0x02, 0x01, 0x02};
  std::memcpy(buffer, settings, sizeof settings);
  // The buffer now holds the nine Settings bytes. Each later read passes a shorter length over the
  // same buffer, so only that length can decide the result.
  ASSERT_EQ(ReadHandshakeMessage(buffer, 9).kind, HandshakeMessageKind::Settings);

  const uint8_t shortStatus[2] = {0x88, 0x10};  // byte 2 still holds 0x09 from the Settings
  std::memcpy(buffer, shortStatus, sizeof shortStatus);
  EXPECT_EQ(ReadHandshakeMessage(buffer, 2).kind, HandshakeMessageKind::Malformed);

  const uint8_t shortSettings[5] = {0x88, 0x13, 0x00, 0x00, 0x00};  // bytes 5..8 stale
  std::memcpy(buffer, shortSettings, sizeof shortSettings);
  EXPECT_EQ(ReadHandshakeMessage(buffer, 5).kind, HandshakeMessageKind::Malformed);

  // A start information cut short after a full one arrived earlier.
  const Bytes full = StartBytes(640, 480);
  std::memcpy(buffer, full.data(), full.size());
  // A full 285-byte read of valid 640×480 fields is accepted.
  EXPECT_TRUE(ReadHandshakeMessage(buffer, 285).startAccepted);
  // Reading only 100 bytes of the same buffer is rejected, although bytes 100..284 still hold the
  // earlier valid record.
  EXPECT_FALSE(ReadHandshakeMessage(buffer, 100).startAccepted);
}

TEST(Handshake, UsbFrameChecks) {
  const Bytes start = StartBytes(640, 480);
  // The lambda builds a frame of four big-endian words (version, type, tag 1234, declared length)
  // followed by the body. The declared length is set independently of the body so mismatches can
  // be built.
  auto frame = [](uint32_t version, uint32_t type, uint32_t length, const Bytes& body) {
    Bytes f(16);
    const uint32_t words[4] = {version, type, 1234, length};
    for (int w = 0; w < 4; ++w)
      for (int i = 0; i < 4; ++i) f[4 * w + i] = static_cast<uint8_t>(words[w] >> (24 - 8 * i));
    Append(f, body);
    return f;
  };
  const Bytes status = {0x88, 0x10, 0x08, 0x00};
  // A frame is valid only with version 1, type 0x12 or 0x58, a non-zero declared length, and more
  // than the 16 header bytes received. An invalid frame reports 0 declared and 0 copied. Otherwise
  // copied = min(declared, received − 16, 285): 400 declared with 301 received copies 285, and 285
  // declared with 116 received copies 100.
  const struct {
    const char* what;
    Bytes frame;
    size_t received;
    bool valid;
    uint32_t declared;
    size_t copied;
  } cases[] = {
      {"Status", frame(1, 0x58, 4, status), 20, true, 4, 4},
      {"start information, type 0x12", frame(1, 0x12, 285, start), 301, true, 285, 285},
      {"start information, type 0x58", frame(1, 0x58, 285, start), 301, true, 285, 285},
      {"declares 400, 301 arrived", frame(1, 0x12, 400, start), 301, true, 400, 285},
      {"declares 285, 116 arrived", frame(1, 0x12, 285, start), 116, true, 285, 100},
      {"declares 3, 4 arrived", frame(1, 0x58, 3, status), 20, true, 3, 3},
      {"header alone", frame(1, 0x58, 4, status), 16, false, 0, 0},
      {"nothing", frame(1, 0x58, 4, status), 0, false, 0, 0},
      {"version 2", frame(2, 0x58, 4, status), 20, false, 0, 0},
      {"version 0", frame(0, 0x58, 4, status), 20, false, 0, 0},
      {"type 0x13", frame(1, 0x13, 4, status), 20, false, 0, 0},
      {"length 0", frame(1, 0x58, 0, status), 20, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t message[285];
    // Filling with 0xEE shows any write past `copied` in the byte just after it.
    std::memset(message, 0xEE, sizeof message);
    const UsbHandshakeReceive r = ReadUsbHandshakeFrame(c.frame.data(), c.received, message, sizeof message);
    EXPECT_EQ(r.valid, c.valid);
    EXPECT_EQ(r.declared, c.declared);
    EXPECT_EQ(r.copied, c.copied);
    if (r.copied) {
      // The copied bytes match the body that starts right after the 16-byte header.
      EXPECT_EQ(std::memcmp(message, c.frame.data() + 16, r.copied), 0);
    }
    if (r.copied < sizeof message) {
      EXPECT_EQ(message[r.copied], 0xEE);
    }
  }
  // What arrived decides acceptance, not what the header declared.
  uint8_t message[285];
  const Bytes partial = frame(1, 0x12, 285, start);
  // Receiving 200 bytes copies 200 − 16 = 184, short of the 285 needed to accept the record.
  const UsbHandshakeReceive r = ReadUsbHandshakeFrame(partial.data(), 200, message, sizeof message);
  EXPECT_FALSE(ReadHandshakeMessage(message, r.copied).startAccepted);
}

// The header is four big-endian 32-bit words, so tag 0x01020304 is written as 01 02 03 04, and
// reading it back gives the same values.
TEST(UsbFraming, HeaderRoundTripIsBigEndian) {
  UsbFrameHeader h;
  h.version = 1;
  h.type = 0x58;
  h.tag = 0x01020304;
  h.length = 0xA0B0C0D0;
  uint8_t out[16];
  WriteUsbFrameHeader(h, out);
  EXPECT_EQ(Hex(Bytes(out, out + 16)), "00 00 00 01 00 00 00 58 01 02 03 04 A0 B0 C0 D0");
  const UsbFrameHeader back = ReadUsbFrameHeader(out);
  EXPECT_EQ(back.tag, h.tag);
  EXPECT_EQ(back.length, h.length);
}

// --- Media phase -----------------------------------------------------------------------

TEST(MediaPhase, HeaderFields) {
  // The nine-byte media header is a type byte, a little-endian timestamp at 1..4 and a
  // little-endian length at 5..8: 78 56 34 12 gives 0x12345678, and 10 00 00 00 gives 16.
  const uint8_t video[9] = {0x09, 0x78, 0x56, 0x34, 0x12, 0x10, 0x00, 0x00, 0x00};
  MediaMessageHeader h = ReadMediaMessageHeader(video);
  EXPECT_EQ(h.type, 9);
  EXPECT_EQ(h.timestamp, 0x12345678u);
  EXPECT_EQ(h.length, 16);
  // The length is signed, so FE FF FF FF reads as -2, while the timestamp's FF FF FF FF stays
  // unsigned.
  const uint8_t negative[9] = {0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF};
  h = ReadMediaMessageHeader(negative);
  EXPECT_EQ(h.timestamp, 0xFFFFFFFFu);
  EXPECT_EQ(h.length, -2);
}

// Bytes 1..4 are read as a little-endian word: 11 01 00 00 gives 0x111, whose low byte 0x11 is the
// code and next byte 0x01 the argument. In the last case 14 00 00 01 gives 0x01000014, and the 9s
// in bytes 5..8 do not appear in the word.
TEST(MediaPhase, PhoneCommandWords) {
  const struct {
    Bytes unit;
    uint32_t word;
    uint8_t code, argument;
  } cases[] = {
      {{0x88, 0x11, 0x01, 0, 0, 0, 0, 0, 0}, 0x111, 0x11, 1},  // Record, start
      {{0x88, 0x11, 0x00, 0, 0, 0, 0, 0, 0}, 0x11, 0x11, 0},   // Record, stop
      {{0x88, 0x12, 0x00, 0, 0, 0, 0, 0, 0}, 0x12, 0x12, 0},   // Snapshot
      {{0x88, 0x14, 0x00, 0, 0, 0, 0, 0, 0}, 0x14, 0x14, 0},   // Bye
      {{0x88, 0x14, 0x00, 0x00, 0x01, 9, 9, 9, 9}, 0x01000014, 0x14, 0},  // padding not read
  };
  for (const auto& c : cases) {
    const uint32_t word = ReadPhoneCommandWord(c.unit.data());
    EXPECT_EQ(word, c.word);
    EXPECT_EQ(PhoneCommandCodeOf(word), c.code);
    EXPECT_EQ(PhoneCommandArgumentOf(word), c.argument);
  }
}

TEST(MediaPhase, BufferSizeAndPayloadFitCannotWrap) {
  // The size is width × height × 3: 3840 × 2160 × 3 = 24883200 and 640 × 480 × 3 = 921600. For 1×1
  // the product is 3, yet the result is kUsbMediaUnitHeaderSize, so the size is raised to at least
  // the header size. Out-of-range or overflowing dimensions give 0.
  EXPECT_EQ(MediaBufferSize(3840, 2160), 24883200u);
  EXPECT_EQ(MediaBufferSize(640, 480), 921600u);
  EXPECT_EQ(MediaBufferSize(1, 1), kUsbMediaUnitHeaderSize);  // the headers always fit
  EXPECT_EQ(MediaBufferSize(0, 480), 0u);
  EXPECT_EQ(MediaBufferSize(3841, 2160), 0u);
  EXPECT_EQ(MediaBufferSize(INT32_MAX, INT32_MAX), 0u);

  // A payload fits only when its length is non-negative and header + length ≤ buffer, with the sum
  // never wrapping. At 9 + (big − 9) = big it fits; one byte more does not. A buffer smaller than
  // the header fails even for length 1.
  const size_t big = 24883200;
  const struct {
    int32_t length;
    size_t header, buffer;
    bool fits;
  } cases[] = {
      {0, 9, big, true},
      {static_cast<int32_t>(big - 9), 9, big, true},
      {static_cast<int32_t>(big - 8), 9, big, false},
      {static_cast<int32_t>(big - 25), 25, big, true},
      {static_cast<int32_t>(big - 24), 25, big, false},
      {-1, 9, big, false},
      {INT32_MIN, 9, big, false},
      {INT32_MAX, 9, big, false},          // 9 + length would wrap a 32-bit int
      {INT32_MAX - 8, 9, big, false},
      {1, 25, 3, false},                   // buffer smaller than the headers
      {0, 25, 25, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + " behind " + std::to_string(c.header) + " in " +
                 std::to_string(c.buffer));
    EXPECT_EQ(MediaPayloadFits(c.length, c.header, c.buffer), c.fits);
  }
}

// The payload is laid out as: frame byte 0x17, packet type 0, composition time 00 00 00 at 2..4,
// fixed bytes at 5..10, and the SPS length as big-endian 16 bits at 11..12. The SPS, a 0x01 byte,
// the PPS length and the PPS follow. The lengths are set independently of the data so they can
// claim more than is present.
Bytes SequenceHeader(uint16_t spsLength, const Bytes& sps, uint16_t ppsLength, const Bytes& pps) {
  Bytes p = {0x17, 0x00, 0x00, 0x00, 0x00, 0x01, 0x4D, 0x40, 0x1F, 0xFF, 0xE1};
  p.push_back(static_cast<uint8_t>(spsLength >> 8));
  p.push_back(static_cast<uint8_t>(spsLength));
  Append(p, sps);
  p.push_back(0x01);
  p.push_back(static_cast<uint8_t>(ppsLength >> 8));
  p.push_back(static_cast<uint8_t>(ppsLength));
  Append(p, pps);
  return p;
}

// The payload is laid out as: frame byte, packet type 1, composition time zero at 2..4, N as
// big-endian 32 bits at 5..8, and the data from byte 9. N need not match the data's length.
Bytes CodedData(uint8_t frame, uint32_t n, const Bytes& data) {
  Bytes p = {frame, 0x01, 0x00, 0x00, 0x00, static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
             static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
  Append(p, data);
  return p;
}

// The good header is 11 + 2 + 4 + 1 + 2 + 2 = 22 bytes. Cutting it to 17 ends it right after the
// SPS, before the 0x01 byte. Coded data reports N as its size, so N = 2 over six bytes gives 2,
// while N = 7 exceeds the six bytes present. Changing 0x27's packet type to 0 still reads as coded
// data.
TEST(MediaPhase, VideoPayloads) {
  const Bytes sps = {0x67, 0x4D, 0x40, 0x1F};
  const Bytes pps = {0x68, 0xEE};
  const Bytes nal = {0, 0, 0, 2, 0x65, 0x88};
  const Bytes goodHeader = SequenceHeader(4, sps, 2, pps);
  Bytes cutHeader = goodHeader;
  cutHeader.pop_back();
  const struct {
    const char* what;
    Bytes payload;
    bool ok, sequenceHeader, keyframe;
    size_t a, b;  // SPS and PPS sizes, or the data size
  } cases[] = {
      {"sequence header", goodHeader, true, true, true, 4, 2},
      {"empty SPS and PPS", SequenceHeader(0, {}, 0, {}), true, true, true, 0, 0},
      {"PPS one byte short", cutHeader, false, false, false, 0, 0},
      {"SPS length past the end", SequenceHeader(0xFFFF, sps, 2, pps), false, false, false, 0, 0},
      {"PPS length past the end", SequenceHeader(4, sps, 0xFFFF, pps), false, false, false, 0, 0},
      {"no PPS count", Bytes(goodHeader.begin(), goodHeader.begin() + 17), false, false, false, 0, 0},
      {"key frame", CodedData(0x17, 6, nal), true, false, true, 6, 0},
      {"inter frame", CodedData(0x27, 6, nal), true, false, false, 6, 0},
      {"N = 0", CodedData(0x27, 0, {}), true, false, false, 0, 0},
      {"N shorter than the data", CodedData(0x27, 2, nal), true, false, false, 2, 0},
      {"N one past the end", CodedData(0x27, 7, nal), false, false, false, 0, 0},
      {"N = 0xFFFFFFFF (9 + N wraps)", CodedData(0x27, 0xFFFFFFFF, nal), false, false, false, 0, 0},
      {"N = 0xFFFFFFF8", CodedData(0x17, 0xFFFFFFF8u, nal), false, false, false, 0, 0},
      {"8 bytes", Bytes{0x27, 0x01, 0, 0, 0, 0, 0, 0}, false, false, false, 0, 0},
      {"inter frame with packet type 0", [&] {
         Bytes b = CodedData(0x27, 6, nal);
         b[1] = 0;
         return b;
       }(),
       true, false, false, 6, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VideoPayload v;
    ASSERT_EQ(ReadVideoPayload(c.payload.data(), c.payload.size(), &v), c.ok);
    // On failure nothing is checked in v, since the outputs are not compared for rejected
    // payloads.
    if (!c.ok) continue;
    EXPECT_EQ(v.sequenceHeader, c.sequenceHeader);
    EXPECT_EQ(v.keyframe, c.keyframe);
    if (c.sequenceHeader) {
      EXPECT_EQ(v.spsSize, c.a);
      EXPECT_EQ(v.ppsSize, c.b);
      EXPECT_EQ(Bytes(v.sps, v.sps + v.spsSize), Bytes(sps.begin(), sps.begin() + c.a));
      EXPECT_EQ(Bytes(v.pps, v.pps + v.ppsSize), Bytes(pps.begin(), pps.begin() + c.b));
    } else {
      EXPECT_EQ(v.dataSize, c.a);
      // The data points into the caller's payload at offset 9; the bytes are not copied.
      EXPECT_EQ(v.data, c.payload.data() + 9);
    }
  }
}

// Payload bytes 2..4: the picture's composition time, signed 24-bit
// big-endian milliseconds, read for coded data and sequence headers alike.
TEST(MediaPhase, CompositionTimeIsSigned24BitBigEndian) {
  const Bytes nal = {0, 0, 0, 2, 0x65, 0x88};
  const struct {
    uint8_t b2, b3, b4;
    int32_t ms;
  } cases[] = {
      {0x00, 0x00, 0x00, 0},        {0x00, 0x00, 0x43, 67},         {0x00, 0x01, 0x0A, 266},
      {0x7F, 0xFF, 0xFF, 8388607},  {0xFF, 0xFF, 0xDE, -34},        {0x80, 0x00, 0x00, -8388608},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    for (bool header : {false, true}) {
      // The one-byte SPS and PPS keep the header valid while bytes 2..4 are overwritten in both
      // payload forms.
      Bytes p = header ? SequenceHeader(1, {0x67}, 1, {0x68}) : CodedData(0x27, 6, nal);
      p[2] = c.b2;
      p[3] = c.b3;
      p[4] = c.b4;
      VideoPayload v;
      ASSERT_TRUE(ReadVideoPayload(p.data(), p.size(), &v));
      EXPECT_EQ(v.sequenceHeader, header);
      EXPECT_EQ(v.compositionMs, c.ms);
    }
  }
}

TEST(MediaPhase, AudioPayloads) {
  // Audio data starts after two leading bytes, so dataSize is size − 2: five bytes give 3, two
  // bytes give 0, and fewer than two fail.
  const Bytes payload = {0xAF, 0x01, 0x21, 0x10, 0x04};
  AudioPayload a;
  ASSERT_TRUE(ReadAudioPayload(payload.data(), payload.size(), &a));
  EXPECT_EQ(a.dataSize, 3u);
  EXPECT_EQ(a.data, payload.data() + 2);
  ASSERT_TRUE(ReadAudioPayload(payload.data(), 2, &a));
  EXPECT_EQ(a.dataSize, 0u);
  EXPECT_FALSE(ReadAudioPayload(payload.data(), 1, &a));
  EXPECT_FALSE(ReadAudioPayload(payload.data(), 0, &a));
}

// The whole media message as the link hands it on: the header's type and
// time, the payload view of exactly `length` bytes, and the payload read once.
TEST(MediaPhase, MediaMessagesAreReadOnce) {
  const Bytes sps = {0x67, 0x4D, 0x40, 0x1F};
  const Bytes pps = {0x68, 0xEE};
  const Bytes nal = {0, 0, 0, 2, 0x65, 0x88};
  const Bytes audio = {0xAF, 0x01, 0x21, 0x10};
  // INT32_MIN marks cases whose header length is the payload's own size, which is substituted at
  // the header setup below.
  constexpr int32_t kWhole = INT32_MIN;
  const struct {
    const char* what;
    uint8_t type;
    Bytes payload;
    int32_t length;  // the header's; kWhole: the payload's size
    bool wellFormed, sequenceHeader, keyframe;
    size_t dataSize;  // coded data or AAC data
  } cases[] = {
      {"sequence header", 9, SequenceHeader(4, sps, 2, pps), kWhole, true, true, true, 0},
      {"key frame", 9, CodedData(0x17, 6, nal), kWhole, true, false, true, 6},
      {"inter frame", 9, CodedData(0x27, 6, nal), kWhole, true, false, false, 6},
      {"coded data cut by the header's length", 9, CodedData(0x27, 6, nal), 10, false, false, false, 0},
      {"video of length 0", 9, {}, 0, false, false, false, 0},
      {"audio", 8, audio, kWhole, true, false, false, 2},
      {"audio without data", 8, Bytes(audio.begin(), audio.begin() + 2), kWhole, true, false, false, 0},
      {"audio of one byte", 8, Bytes(audio.begin(), audio.begin() + 1), kWhole, false, false, false, 0},
      {"negative length", 8, audio, -5, false, false, false, 0},
      {"another type", 0x42, audio, kWhole, false, false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MediaMessageHeader h;
    h.type = c.type;
    h.timestamp = 0xFEDCBA98u;
    h.length = c.length == kWhole ? static_cast<int32_t>(c.payload.size()) : c.length;
    // The message is dispatched on the header type: 9 is read as video, 8 as audio, and any other
    // type is not well formed. The type, timestamp and payload pointer pass through even when the
    // payload is rejected.
    const MediaMessage m = ReadMediaMessage(h, c.payload.data());
    EXPECT_EQ(static_cast<uint8_t>(m.type), c.type);
    EXPECT_EQ(m.timestamp, 0xFEDCBA98u);
    EXPECT_EQ(m.payload, c.payload.data());
    // A zero or negative header length gives a payload size of 0, which is why the video of length
    // 0 and the negative-length audio are not well formed.
    EXPECT_EQ(m.payloadSize, h.length > 0 ? static_cast<size_t>(h.length) : 0u);
    EXPECT_EQ(m.wellFormed, c.wellFormed);
    // Length 10 ends coded data one byte into its six data bytes (9 + 6 = 15), so N no longer fits
    // and only the header fields are checked.
    if (!c.wellFormed) continue;
    if (c.type == 9) {
      EXPECT_EQ(m.video.sequenceHeader, c.sequenceHeader);
      EXPECT_EQ(m.video.keyframe, c.keyframe);
      if (c.sequenceHeader) {
        EXPECT_EQ(Bytes(m.video.sps, m.video.sps + m.video.spsSize), sps);
        EXPECT_EQ(Bytes(m.video.pps, m.video.pps + m.video.ppsSize), pps);
      } else {
        EXPECT_EQ(m.video.dataSize, c.dataSize);
        EXPECT_EQ(m.video.data, c.payload.data() + 9);
      }
    } else {
      EXPECT_EQ(m.audio.dataSize, c.dataSize);
      // As with ReadAudioPayload, the data is a view at offset 2 of the payload, and dataSize is
      // the header length minus 2.
      EXPECT_EQ(m.audio.data, c.payload.data() + 2);
    }
  }
}

}  // namespace
