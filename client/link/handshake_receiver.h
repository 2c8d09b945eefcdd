// How the start-information handshake receives the phone's messages on one
// transport. The handshake itself (what each message means, the answers,
// the accepted start information) is the client's and the same on every
// transport (`KestraClientImpl::RetriveStartInformation`); each connection
// (the Wi-Fi server, the USB connection) only says how one message arrives.
#pragma once

#include <cstddef>
#include <cstdint>

class HandshakeReceiver {
public:
  virtual ~HandshakeReceiver() = default;

  // The transport's name in the log: "NET" or "USB".
  virtual const char* Via() const = 0;
  // Receives the next whole message of the handshake to the start of
  // `buffer` (at most `capacity` bytes) and returns its size; 0 when the
  // connection ended, failed or ran out of time.
  virtual size_t ReceiveHandshakeMessage(uint8_t* buffer, size_t capacity) = 0;
};
