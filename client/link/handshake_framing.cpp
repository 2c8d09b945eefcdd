/*
 * Tells, from the first one or two bytes of a handshake message, whether its size is known, needs
 * more bytes, or cannot be told.
 */
#include "client/link/handshake_framing.h"

#include "client/link/protocol.h"

HandshakeFrame HandshakeMessageFrame(const uint8_t* head, size_t have) {
  HandshakeFrame f;
  if (head == nullptr || have == 0) {
    f.kind = HandshakeFrame::NeedMore;
    // With no bytes, one is asked for, since the type byte decides everything else.
    f.size = 1;
    return f;
  }
  if (head[0] == kStartInformationType) {
    f.kind = HandshakeFrame::Known;
    f.size = kStartInformationSize;
    return f;
  }
  // Any other type stays Unknown with size 0, and so does an unrecognised control code below.
  if (head[0] != kControlMessageType) return f;
  if (have < 2) {
    f.kind = HandshakeFrame::NeedMore;
    f.size = 2;
    return f;
  }
  switch (static_cast<ControlCode>(head[1])) {
    case ControlCode::Status:
      f.kind = HandshakeFrame::Known;
      f.size = 4;
      break;
    case ControlCode::Settings:
      f.kind = HandshakeFrame::Known;
      f.size = 2 + kPhoneSettingsSize;
      break;
    default:
      break;
  }
  return f;
}
