// The USB handshake over one connection's byte stream: each message behind
// the 16-byte frame header, taken as the USB connection takes it (header,
// then the message's bytes up to the buffer, the rest of a long message read
// and dropped), checked by the frame reader and read as the client reads it,
// until a start information ends the handshake or the stream ends.
#include "client/link/protocol.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// The USB connection's bound on one handshake message.
constexpr uint32_t kMaxHandshakeMessage = 64 * 1024;

// One framed message; 0 ends the handshake.
size_t ReceiveMessage(ByteStream& in, uint8_t* buffer, size_t capacity) {
  uint8_t frame[kUsbFrameHeaderSize + kStartInformationSize];
  if (!in.Receive(frame, kUsbFrameHeaderSize)) return 0;
  const UsbFrameHeader h = ReadUsbFrameHeader(frame);
  if (h.length == 0 || h.length > kMaxHandshakeMessage) return 0;
  const size_t kept = std::min<size_t>({h.length, capacity, kStartInformationSize});
  if (!in.Receive(frame + kUsbFrameHeaderSize, kept)) return 0;
  const UsbHandshakeReceive r = ReadUsbHandshakeFrame(frame, kUsbFrameHeaderSize + kept, buffer, std::min(capacity, kept));
  if (!r.valid) return 0;
  FUZZ_CHECK(r.declared == h.length && r.copied <= kept && r.copied <= capacity);
  for (size_t left = h.length - kept; left > 0;) {
    uint8_t drain[512];
    const size_t n = std::min(left, sizeof drain);
    if (!in.Receive(drain, n)) return 0;
    left -= n;
  }
  return r.copied;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The frame reader on its own, on exactly what arrived.
  uint8_t message[kStartInformationSize];
  const UsbHandshakeReceive direct = ReadUsbHandshakeFrame(data, size, message, sizeof message);
  if (direct.valid) {
    FUZZ_CHECK(size > kUsbFrameHeaderSize && direct.copied <= size - kUsbFrameHeaderSize);
    FUZZ_CHECK(direct.copied <= direct.declared && direct.copied <= sizeof message);
  }

  ByteStream in(data, size);
  uint8_t buffer[kStartInformationSize] = {};
  for (;;) {
    const size_t n = ReceiveMessage(in, buffer, sizeof buffer);
    if (n == 0) return 0;
    const HandshakeMessage m = ReadHandshakeMessage(buffer, n);
    if (m.kind == HandshakeMessageKind::StartInformation) {
      if (m.startAccepted) {
        FUZZ_CHECK(IsStartInformationAccepted(m.start) && m.start.deviceName[kDeviceNameUnits] == 0);
        FUZZ_CHECK(MediaBufferSize(m.start.width, m.start.height) >= kUsbMediaUnitHeaderSize);
      }
      return 0;
    }
  }
}
