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

#include "client/link/protocol.h"
#include "client/media/media_packet.h"

class MediaConsumer {
public:
  // `payloadSize` bytes at `payload` are the message's payload as received.
  void Take(const MediaMessage& message, const uint8_t* payload, size_t payloadSize);

private:
  void PushVideo(const uint8_t* data, size_t size, uint32_t time, int startCodeLength, bool keyframe);
  void Process(PacketQueue& queue, bool video);

  // The pins' bounds, small so that dropping is reached.
  PacketQueue video_{6, true, 256 * 1024};
  PacketQueue audio_{8, false, 64 * 1024};
  bool sequenceHeaderSeen_ = false;
  bool audioConfigurationSeen_ = false;
};
