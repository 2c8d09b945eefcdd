// The Wi-Fi media phase over one connection's byte stream. The stream's
// first two bytes stand for the picture size the start information
// announced (1..128 each), which sizes the receive buffer exactly; then
// units as the Wi-Fi server reads them: a 9-byte header, a phone command
// with no payload, or audio and video with exactly `length` payload bytes,
// which must fit the buffer. Each message is read once and handed to the
// media side (media_consumer.h).
#include <memory>

#include "client/link/protocol.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/media_consumer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteStream in(data, size);
  const int32_t width = 1 + in.Byte() % 128;
  const int32_t height = 1 + in.Byte() % 128;
  const size_t bufferSize = MediaBufferSize(width, height);
  FUZZ_CHECK(bufferSize >= kUsbMediaUnitHeaderSize);
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[bufferSize]);
  MediaConsumer consumer;
  while (in.Receive(buffer.get(), kMediaMessageHeaderSize)) {
    if (buffer[0] == kControlMessageType) {
      const uint32_t word = ReadPhoneCommandWord(buffer.get());
      FUZZ_CHECK(PhoneCommandCodeOf(word) == buffer[1] && PhoneCommandArgumentOf(word) == buffer[2]);
      continue;
    }
    const MediaMessageHeader header = ReadMediaMessageHeader(buffer.get());
    if (!MediaPayloadFits(header.length, kMediaMessageHeaderSize, bufferSize)) break;
    const size_t length = static_cast<size_t>(header.length);
    FUZZ_CHECK(kMediaMessageHeaderSize + length <= bufferSize);
    if (!in.Receive(buffer.get() + kMediaMessageHeaderSize, length)) break;
    const MediaMessage m = ReadMediaMessage(header, buffer.get() + kMediaMessageHeaderSize);
    consumer.Take(m, buffer.get() + kMediaMessageHeaderSize, length);
  }
  return 0;
}
