// The phone's side of the phone protocol, for the simulator: the messages a
// phone sends (Status, Settings, start information, media messages made from
// FLV tags, phone commands) and the splitting of what the client sends back
// into its messages, bare (Wi-Fi) or behind the USB frame header.
//
// Plain C++ with no platform header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "client/link/protocol.h"
#include "tools/phonesim/flv_reader.h"

using Bytes = std::vector<uint8_t>;

// 0x88 0x10 version flag.
Bytes MakeStatusMessage(uint8_t version, uint8_t flag);
// 0x88 0x13 and the seven settings bytes.
Bytes MakePhoneSettingsMessage(const PhoneSettings& settings);

// The 285-byte start information. The name is written as UTF-16LE from byte
// 29: a name of up to 127 units gets its terminator; a longer one fills the
// record's 128 units and has none (what a misbehaving phone would send).
struct StartFields : MediaFormat {
  std::u16string deviceName;
};
Bytes MakeStartInformationMessage(const StartFields& fields);

// Whether an FLV tag is sent to the client: AVC sequence headers and coded
// data, and AAC tags. Script tags and other AVC packets (end of sequence)
// are not.
bool IsStreamedTag(const FlvTag& tag);

// Whether the clip's picture changes on the way: it has more than one AVC
// sequence header, or a picture carries its own SPS.
bool ChangesParameterSets(const FlvClip& clip);

// The media message for a streamed tag: the 9-byte header (type, timestamp,
// length) and the payload. Audio and sequence headers carry the tag body as
// it is; coded data gets the phone's 4-byte big-endian block length N after
// the 5-byte AVC header.
Bytes MakeMediaMessage(const FlvTag& tag, uint32_t timestamp);

// A phone command unit: 0x88, code, argument, six zero bytes.
Bytes MakePhoneCommand(uint8_t code, uint8_t argument);

// UTF-8 to UTF-16 (invalid sequences become U+FFFD).
std::u16string Utf8ToUtf16(const std::string& text);

// --- What the client sends --------------------------------------------------

struct ClientMessage {
  Bytes bytes;        // the message (without the USB frame header)
  bool framed = false;
  uint32_t tag = 0;   // the frame header's tag when framed
};

// "Start", "Settings", "Bye", "ZoomIn", "ZoomOut", "FocusPoint",
// "Control-0xNN" for another control code, "Unknown" otherwise.
std::string ClientMessageName(const ClientMessage& message);
// One line: the name, the bytes in hexadecimal and, when framed, "tag=N":
// "FocusPoint 88 17 7F FF tag=8817".
std::string DescribeClientMessage(const ClientMessage& message);

// Splits the byte stream from the client into messages. Bare: a control
// message's size follows from its code (Settings 9, FocusPoint 4, other
// codes 2); a byte that does not start a control message is a one-byte
// "Unknown" message. Framed: each message is behind a UsbFrameHeader; a frame
// longer than 64 KiB breaks the stream (nothing more is split).
class ClientMessageReader {
public:
  explicit ClientMessageReader(bool usbFraming) : usbFraming_(usbFraming) {}
  void Feed(const uint8_t* data, size_t size);
  bool Next(ClientMessage* message);
  bool Broken() const { return broken_; }

private:
  bool usbFraming_;
  bool broken_ = false;
  Bytes pending_;
  size_t readAt_ = 0;  // bytes of pending_ already split off
};
