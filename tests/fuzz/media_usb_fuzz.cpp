// The USB media phase over one connection's byte stream. The stream's first
// two bytes stand for the picture size the start information announced
// (1..128 each), which sizes the receive buffer exactly; then units as the
// USB connection reads them: the 16-byte frame header and the 9-byte media
// header whole, a phone command with no payload (Bye ends the loop), or
// audio and video with exactly `length` (> 0) payload bytes, which must fit
// the buffer behind both headers. Each message is read once and handed to
// the media side (media_consumer.h).
#include "client/link/protocol.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/media_consumer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteStream in(data, size);
  ReceiveBuffer receive(in);
  uint8_t* const buffer = receive.bytes.get();
  uint8_t* const message = buffer + kUsbFrameHeaderSize;
  MediaConsumer consumer;
  while (in.Receive(buffer, kUsbMediaUnitHeaderSize)) {
    if (message[0] == kControlMessageType) {
      const uint32_t word = ReadPhoneCommandWord(message);
      if (PhoneCommandCodeOf(word) == static_cast<uint8_t>(PhoneCommandCode::Bye)) break;
      continue;
    }
    const MediaMessageHeader header = ReadMediaMessageHeader(message);
    if (header.length <= 0 || !consumer.ReceivePayload(in, header, receive, kUsbMediaUnitHeaderSize)) break;
  }
  return 0;
}
