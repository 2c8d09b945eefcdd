// The Wi-Fi media phase over one connection's byte stream. The stream's
// first two bytes stand for the picture size the start information
// announced (1..128 each), which sizes the receive buffer exactly; then
// units as the Wi-Fi server reads them: a 9-byte header, a phone command
// with no payload, or audio and video with exactly `length` payload bytes,
// which must fit the buffer. Each message is read once and handed to the
// media side (media_consumer.h).
#include "client/link/protocol.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/media_consumer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteStream in(data, size);
  ReceiveBuffer receive(in);
  uint8_t* const buffer = receive.bytes.get();
  MediaConsumer consumer;
  while (in.Receive(buffer, kMediaMessageHeaderSize)) {
    if (buffer[0] == kControlMessageType) {
      const uint32_t word = ReadPhoneCommandWord(buffer);
      FUZZ_CHECK(PhoneCommandCodeOf(word) == buffer[1] && PhoneCommandArgumentOf(word) == buffer[2]);
      continue;
    }
    const MediaMessageHeader header = ReadMediaMessageHeader(buffer);
    if (!consumer.ReceivePayload(in, header, receive, kMediaMessageHeaderSize)) break;
  }
  return 0;
}
