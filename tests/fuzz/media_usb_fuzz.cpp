// The USB media phase over one connection's byte stream. The stream's first
// two bytes stand for the picture size the start information announced
// (1..128 each), which sizes the receive buffer exactly; then units as the
// USB connection reads them: the 16-byte frame header and the 9-byte media
// header whole, a phone command with no payload (Bye ends the loop), or
// audio and video with exactly `length` (> 0) payload bytes, which must fit
// the buffer behind both headers. Each message is read once and handed to
// the media side (media_consumer.h).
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
  uint8_t* const message = buffer.get() + kUsbFrameHeaderSize;
  MediaConsumer consumer;
  while (in.Receive(buffer.get(), kUsbMediaUnitHeaderSize)) {
    if (message[0] == kControlMessageType) {
      const uint32_t word = ReadPhoneCommandWord(message);
      if (PhoneCommandCodeOf(word) == static_cast<uint8_t>(PhoneCommandCode::Bye)) break;
      continue;
    }
    const MediaMessageHeader header = ReadMediaMessageHeader(message);
    if (header.length <= 0 || !MediaPayloadFits(header.length, kUsbMediaUnitHeaderSize, bufferSize)) break;
    const size_t length = static_cast<size_t>(header.length);
    FUZZ_CHECK(kUsbMediaUnitHeaderSize + length <= bufferSize);
    if (!in.Receive(buffer.get() + kUsbMediaUnitHeaderSize, length)) break;
    const MediaMessage m = ReadMediaMessage(header, buffer.get() + kUsbMediaUnitHeaderSize);
    consumer.Take(m, buffer.get() + kUsbMediaUnitHeaderSize, length);
  }
  return 0;
}
