// What the client does with a media message once the link has read it, on
// the parts that build natively: the checks of the parsed message, the
// packets and queues of the video and audio pins (MakeMediaPacket,
// PacketQueue), the length-prefix rewrite of coded video (annexb) and the
// reading of the AAC configuration that opens the audio stream. The order
// follows the media center and the pins: parameter sets behind a start code,
// coded pictures only after a sequence header, the first audio packet tried
// as the configuration.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "client/link/protocol.h"
#include "client/media/media_packet.h"
#include "tests/fuzz/fuzz_support.h"

// The receive buffer of a connection whose start information announced the
// picture size that the stream's first two bytes stand for (1..128 each):
// exactly MediaBufferSize bytes, so that a write past it is caught.
struct ReceiveBuffer {
  explicit ReceiveBuffer(ByteStream& in);
  size_t size = 0;
  std::unique_ptr<uint8_t[]> bytes;
};

class MediaConsumer {
public:
  // `payloadSize` bytes at `payload` are the message's payload as received.
  void Take(const MediaMessage& message, const uint8_t* payload, size_t payloadSize);
  // The payload behind a media header that ends `headerBytes` into the
  // receive buffer: refused when it does not fit behind it, else received
  // whole, read once and taken. False ends the connection's loop.
  bool ReceivePayload(ByteStream& in, const MediaMessageHeader& header, const ReceiveBuffer& buffer,
                      size_t headerBytes);

private:
  void PushVideo(const uint8_t* data, size_t size, uint32_t time, int startCodeLength, bool keyframe);
  void Process(PacketQueue& queue, bool video);

  // The pins' bounds, small so that dropping is reached.
  PacketQueue video_{6, true, 256 * 1024};
  PacketQueue audio_{8, false, 64 * 1024};
  bool sequenceHeaderSeen_ = false;
  bool audioConfigurationSeen_ = false;
};
