/*
 * Builds the byte messages a simulated phone sends and splits the client's byte stream into
 * messages. Each builder returns fresh Bytes laid out with the protocol constants. Media messages
 * are made from FLV tags, and coded video gets a block length added. ClientMessageReader buffers
 * the bytes it is fed, and Next hands out one whole message per call, keeping an incomplete tail
 * for later Feed calls.
 */
#include "tools/phonesim/phone_messages.h"

#include <algorithm>
#include <cstdio>

#include "shared/byte_order.h"

Bytes MakeStatusMessage(uint8_t version, uint8_t flag) {
  return {kControlMessageType, static_cast<uint8_t>(ControlCode::Status), version, flag};
}

Bytes MakePhoneSettingsMessage(const PhoneSettings& settings) {
  Bytes m(2 + kPhoneSettingsSize);
  m[0] = kControlMessageType;
  m[1] = static_cast<uint8_t>(ControlCode::Settings);
  settings.ToBytes(m.data() + 2);
  return m;
}

Bytes MakeStartInformationMessage(const StartFields& f) {
  // The record is zero-filled, so bytes no field writes stay zero, including a short name's
  // terminator.
  Bytes m(kStartInformationSize, 0);
  m[0] = kStartInformationType;
  StoreLe32(&m[1], static_cast<uint32_t>(f.width));
  StoreLe32(&m[5], static_cast<uint32_t>(f.height));
  StoreLe32(&m[9], static_cast<uint32_t>(f.framesPerSecond));
  StoreLe32(&m[13], static_cast<uint32_t>(f.reserved1));
  StoreLe32(&m[17], static_cast<uint32_t>(f.audioSampleRate));
  StoreLe32(&m[21], f.audioChannels);
  StoreLe32(&m[25], static_cast<uint32_t>(f.reserved2));
  // Each UTF-16 unit becomes two little-endian bytes. The copy stops at kDeviceNameUnits, so a
  // long name is cut and never runs past the record.
  for (size_t i = 0; i < f.deviceName.size() && i < kDeviceNameUnits; ++i)
    StoreLe16(&m[kDeviceNameOffset + 2 * i], static_cast<uint16_t>(f.deviceName[i]));
  return m;
}

bool IsStreamedTag(const FlvTag& tag) {
  if (tag.type == kFlvVideo) return tag.IsAvcSequenceHeader() || tag.IsAvcCodedData();
  if (tag.type == kFlvAudio) return tag.IsAac() && tag.body.size() >= 2;
  return false;
}

bool ChangesParameterSets(const FlvClip& clip) {
  int headers = 0;
  for (const FlvTag& tag : clip.tags) {
    if (tag.IsAvcSequenceHeader() && ++headers > 1) return true;
    if (!tag.IsAvcCodedData()) continue;
    // The picture's NAL units, each behind its 4-byte length, from offset 5.
    for (size_t at = 5; tag.body.size() >= at + 5;) {
      const uint32_t length = LoadBe32(&tag.body[at]);
      // A NAL unit's type is the low five bits of the byte after its length, and 7 is a sequence
      // parameter set. The loop condition keeps that byte inside the body, and a length running
      // past the body ends the walk.
      if ((tag.body[at + 4] & 0x1F) == 7) return true;
      if (length > tag.body.size() - at - 4) break;
      at += 4 + length;
    }
  }
  return false;
}

Bytes MakeMediaMessage(const FlvTag& tag, uint32_t timestamp) {
  Bytes payload;
  if (tag.IsAvcCodedData()) {
    // Keeps the 5-byte AVC header, then inserts N, the length of the rest, big-endian. Example: a
    // 105-byte body gives N = 100 and a 109-byte payload, so the message is 118 bytes and its
    // length field says 109.
    const size_t n = tag.body.size() - 5;
    payload.reserve(tag.body.size() + 4);
    payload.insert(payload.end(), tag.body.begin(), tag.body.begin() + 5);
    payload.resize(9);
    StoreBe32(&payload[5], static_cast<uint32_t>(n));
    payload.insert(payload.end(), tag.body.begin() + 5, tag.body.end());
  } else {
    payload = tag.body;
  }
  Bytes m(kMediaMessageHeaderSize + payload.size());
  m[0] = tag.type;
  StoreLe32(&m[1], timestamp);
  StoreLe32(&m[5], static_cast<uint32_t>(payload.size()));
  std::copy(payload.begin(), payload.end(), m.begin() + kMediaMessageHeaderSize);
  return m;
}

Bytes MakePhoneCommand(uint8_t code, uint8_t argument) {
  Bytes m(kMediaMessageHeaderSize, 0);
  m[0] = kControlMessageType;
  m[1] = code;
  m[2] = argument;
  return m;
}

std::u16string Utf8ToUtf16(const std::string& text) {
  std::u16string out;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    uint32_t cp = 0xFFFD;
    size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
    }
    if (len > 1) {
      bool ok = i + len <= n;
      // The mask 0x7F >> len keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for
      // three and 0x07 for four. If the sequence would run past the end, ok is already false and
      // no byte beyond the end is read.
      uint32_t v = c & (0x7F >> len);
      for (size_t k = 1; ok && k < len; ++k) {
        if ((s[i + k] & 0xC0) != 0x80) ok = false;
        v = (v << 6) | (s[i + k] & 0x3F);
      }
      // kMin rejects overlong forms, and the range checks reject values above U+10FFFF and
      // surrogates. On failure only the lead byte becomes U+FFFD, and decoding resumes at the next
      // byte. Example: C3 A9 gives 0x03 << 6 | 0x29 = 0xE9.
      static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
      if (ok && v >= kMin[len] && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF)) {
        cp = v;
      } else {
        len = 1;
      }
    }
    // Code points beyond U+FFFF become a surrogate pair. Example: U+1F600 gives 0xF600, then
    // 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

// --- What the client sends ------------------------------------------------------

std::string ClientMessageName(const ClientMessage& message) {
  const Bytes& b = message.bytes;
  if (b.size() < 2 || b[0] != kControlMessageType) return "Unknown";
  switch (static_cast<ControlCode>(b[1])) {
    case ControlCode::Start: return "Start";
    case ControlCode::Settings: return "Settings";
    case ControlCode::Bye: return "Bye";
    case ControlCode::ZoomIn: return "ZoomIn";
    case ControlCode::ZoomOut: return "ZoomOut";
    case ControlCode::FocusPoint: return "FocusPoint";
    default: {
      char name[32];
      std::snprintf(name, sizeof name, "Control-0x%02X", b[1]);
      return name;
    }
  }
}

std::string DescribeClientMessage(const ClientMessage& message) {
  std::string line = ClientMessageName(message);
  // Four chars hold a space, two hex digits and the terminator.
  char hex[4];
  for (uint8_t byte : message.bytes) {
    std::snprintf(hex, sizeof hex, " %02X", byte);
    line += hex;
  }
  if (message.framed) line += " tag=" + std::to_string(message.tag);
  return line;
}

void ClientMessageReader::Feed(const uint8_t* data, size_t size) {
  // Once the reader is broken, all further input is ignored.
  if (broken_ || size == 0) return;
  // Drop what was already split off before growing the buffer.
  if (readAt_ > 0) {
    pending_.erase(pending_.begin(), pending_.begin() + readAt_);
    readAt_ = 0;
  }
  pending_.insert(pending_.end(), data, data + size);
}

bool ClientMessageReader::Next(ClientMessage* message) {
  // Nothing is consumed when the buffered bytes do not yet make a whole message, so a message
  // split across reads comes out after a later Feed.
  const size_t available = pending_.size() - readAt_;
  if (broken_ || available == 0) return false;
  const uint8_t* p = pending_.data() + readAt_;
  size_t headerSize = 0;
  size_t size = 0;
  uint32_t tag = 0;
  if (usbFraming_) {
    if (available < kUsbFrameHeaderSize) return false;
    const UsbFrameHeader h = ReadUsbFrameHeader(p);
    if (h.length > 65536) {
      // An over-long frame discards everything buffered and leaves every later Feed and Next with
      // no effect.
      broken_ = true;
      pending_.clear();
      readAt_ = 0;
      return false;
    }
    headerSize = kUsbFrameHeaderSize;
    size = h.length;
    tag = h.tag;
  } else if (p[0] != kControlMessageType) {
    size = 1;
  } else {
    if (available < 2) return false;
    switch (static_cast<ControlCode>(p[1])) {
      case ControlCode::Settings: size = 2 + kPhoneSettingsSize; break;
      case ControlCode::FocusPoint: size = 4; break;
      default: size = 2; break;
    }
  }
  // Example: a bare Settings message needs 2 + kPhoneSettingsSize bytes. With fewer bytes
  // buffered, Next returns false and keeps them.
  if (available - headerSize < size) return false;
  message->framed = usbFraming_;
  message->tag = tag;
  message->bytes.assign(p + headerSize, p + headerSize + size);
  readAt_ += headerSize + size;
  return true;
}
