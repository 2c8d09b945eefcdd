// The Wi-Fi handshake over one connection's byte stream: messages are cut
// from the stream as the Wi-Fi server cuts them (type byte, control code,
// then the rest of a message of known size; a message of unknown size goes
// with what is queued behind it) into the handshake's one 285-byte buffer,
// and each is read as the client reads it, until a start information ends
// the handshake or the stream ends.
#include "client/link/handshake_framing.h"
#include "client/link/protocol.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// The Wi-Fi server's receive of one handshake message; 0 when the stream ends.
size_t ReceiveMessage(ByteStream& in, uint8_t* buffer, size_t capacity) {
  size_t have = 0;
  HandshakeFrame frame;
  frame.kind = HandshakeFrame::NeedMore;
  frame.size = 1;
  while (frame.kind == HandshakeFrame::NeedMore) {
    FUZZ_CHECK(frame.size > have);
    if (frame.size > capacity || !in.Receive(buffer + have, frame.size - have)) return 0;
    have = frame.size;
    frame = HandshakeMessageFrame(buffer, have);
  }
  if (frame.kind == HandshakeFrame::Known) {
    FUZZ_CHECK(frame.size >= have);
    if (frame.size > capacity || !in.Receive(buffer + have, frame.size - have)) return 0;
    return frame.size;
  }
  // What is queued: up to a length the stream itself chooses.
  const size_t queued = in.Byte();
  return have + in.ReceiveSome(buffer + have, std::min(queued, capacity - have));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteStream in(data, size);
  uint8_t buffer[kStartInformationSize] = {};
  for (;;) {
    const size_t n = ReceiveMessage(in, buffer, sizeof buffer);
    if (n == 0) return 0;
    FUZZ_CHECK(n <= sizeof buffer);
    const HandshakeMessage m = ReadHandshakeMessage(buffer, n);
    switch (m.kind) {
      case HandshakeMessageKind::Status: {
        const StatusDecision d = DecideOnStatus(m.version);
        FUZZ_CHECK(d.protocolError == (m.version != kProtocolVersion));
        break;
      }
      case HandshakeMessageKind::StartInformation: {
        if (!m.startAccepted) return 0;
        FUZZ_CHECK(IsStartInformationAccepted(m.start));
        FUZZ_CHECK(m.start.deviceName[kDeviceNameUnits] == 0);
        const size_t bufferSize = MediaBufferSize(m.start.width, m.start.height);
        FUZZ_CHECK(bufferSize >= kUsbMediaUnitHeaderSize);
        FUZZ_CHECK(bufferSize <= size_t(kMaxVideoWidth) * kMaxVideoHeight * 3 + kUsbMediaUnitHeaderSize);
        return 0;
      }
      default:
        break;
    }
  }
}
