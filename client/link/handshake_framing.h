// Where one handshake message ends in the phone's byte stream. TCP delivers
// the phone's messages in pieces, or several in one piece (a Status and a
// Settings often arrive together), so the Wi-Fi handshake reads message by
// message: first the type byte, for a control message its code, then the
// rest of a message whose size is known from them.
//
//   0x12            start information, 285 bytes
//   0x88 0x10       Status: 0x88 0x10 version flag, 4 bytes
//   0x88 0x13       Settings: 0x88 0x13 and seven bytes, 9 bytes
//   0x88 other      a control message of unknown size: ignored
//   any other byte  unknown: ignored
//
// A message of unknown size is taken together with whatever bytes have
// already arrived behind it, as one received piece.
//
// Plain C++ without platform headers.
#pragma once

#include <cstddef>
#include <cstdint>

struct HandshakeFrame {
  enum Kind {
    NeedMore,  // `size` bytes are needed before the size can be told
    Known,     // the message has `size` bytes
    Unknown,   // a message of unknown size
  };
  Kind kind = Unknown;
  size_t size = 0;
};

// `have` >= 1 bytes of the message's start.
HandshakeFrame HandshakeMessageFrame(const uint8_t* head, size_t have);
