/*
 * Implements the media side that both media targets share. ReceiveBuffer sizes a heap array from
 * the stream's first two bytes. ReceivePayload checks that a payload fits behind its header,
 * receives it into that array, parses it once and passes it to Take. Take checks that every parsed
 * pointer stays inside the payload, then sends video to PushVideo and audio to the audio queue.
 * Process pops one packet at a time from either queue. Two flags carry state between calls:
 * sequenceHeaderSeen_ holds back coded pictures until parameter sets have arrived, and
 * audioConfigurationSeen_ limits the AAC configuration attempt to the first audio packet.
 */
#include "tests/fuzz/media_consumer.h"

#include "client/media/aac_config.h"
#include "client/media/annexb.h"
#include "tests/fuzz/fuzz_support.h"

// Maps each byte b to 1 + b % 128: 0 gives 1, 127 gives 128, 200 gives 73; a stream that is
// already empty gives 0 and so 1. The array has no slack beyond size.
ReceiveBuffer::ReceiveBuffer(ByteStream& in) {
  const int32_t width = 1 + in.Byte() % 128;
  const int32_t height = 1 + in.Byte() % 128;
  size = MediaBufferSize(width, height);
  FUZZ_CHECK(size >= kUsbMediaUnitHeaderSize);
  bytes.reset(new uint8_t[size]);
}

void MediaConsumer::Take(const MediaMessage& message, const uint8_t* payload, size_t payloadSize) {
  // The parsed message points into the payload and nowhere else.
  FUZZ_CHECK(message.payload == payload && message.payloadSize == payloadSize);
  if (!message.wellFormed) return;
  if (message.type == MediaMessageType::Video) {
    const VideoPayload& v = message.video;
    FUZZ_CHECK(Inside(v.sps, v.spsSize, payload, payloadSize));
    FUZZ_CHECK(Inside(v.pps, v.ppsSize, payload, payloadSize));
    FUZZ_CHECK(Inside(v.data, v.dataSize, payload, payloadSize));
    if (v.sequenceHeader) {
      // Parameter sets go in with a 4-byte start code, so each packet is four bytes longer than
      // the set, which PushVideo checks.
      if (v.spsSize) PushVideo(v.sps, v.spsSize, message.timestamp, 4, false);
      if (v.ppsSize) PushVideo(v.pps, v.ppsSize, message.timestamp, 4, false);
      sequenceHeaderSeen_ = true;
    } else if (sequenceHeaderSeen_ && v.dataSize) {
      PushVideo(v.data, v.dataSize, message.timestamp, 0, v.keyframe);
    }
  } else if (message.type == MediaMessageType::Audio) {
    const AudioPayload& a = message.audio;
    FUZZ_CHECK(Inside(a.data, a.dataSize, payload, payloadSize));
    if (!a.dataSize) return;
    audio_.Push(MakeMediaPacket(a.data, static_cast<int>(a.dataSize), static_cast<int>(message.timestamp), 0, false));
    Process(audio_, false);
  }
}

bool MediaConsumer::ReceivePayload(ByteStream& in, const MediaMessageHeader& header, const ReceiveBuffer& buffer,
                                   size_t headerBytes) {
  // The fit is checked before the length is cast or any byte is received, so a refused header
  // consumes no payload.
  if (!MediaPayloadFits(header.length, headerBytes, buffer.size)) return false;
  const size_t length = static_cast<size_t>(header.length);
  FUZZ_CHECK(headerBytes + length <= buffer.size);
  uint8_t* const payload = buffer.bytes.get() + headerBytes;
  if (!in.Receive(payload, length)) return false;
  Take(ReadMediaMessage(header, payload), payload, length);
  return true;
}

void MediaConsumer::PushVideo(const uint8_t* data, size_t size, uint32_t time, int startCodeLength, bool keyframe) {
  std::unique_ptr<MediaPacket> p =
      MakeMediaPacket(data, static_cast<int>(size), static_cast<int>(time), startCodeLength, keyframe);
  FUZZ_CHECK(p && size_t(p->size) == size + size_t(startCodeLength));
  video_.Push(std::move(p));
  // Every other packet stays queued a while, so the queue's bounds are met.
  if (time & 1) Process(video_, true);
}

void MediaConsumer::Process(PacketQueue& queue, bool video) {
  if (queue.Count() == 0) return;
  // The byte cap holds, unless one packet alone is larger.
  FUZZ_CHECK(queue.Bytes() <= queue.MaxBytes() || queue.Count() == 1);
  std::unique_ptr<MediaPacket> p = queue.Pop();
  if (!p || p->IsEmpty()) return;
  if (video) {
    // Only length-prefixed packets are rewritten; parameter sets already begin with a start code.
    if (p->startCodeLength == 0) RewriteLengthPrefixes(p->data.get(), static_cast<size_t>(p->size));
  } else if (!audioConfigurationSeen_) {
    // The flag is set before parsing, so only the first non-empty audio packet is ever tried as a
    // configuration, even when that parse fails.
    audioConfigurationSeen_ = true;
    AacConfig config;
    if (ParseAudioSpecificConfig(p->data.get(), static_cast<size_t>(p->size), &config)) {
      FUZZ_CHECK(config.sampleRate > 0 && config.channelConfig >= 0 && config.channelConfig <= 7);
      FUZZ_CHECK(config.objectType >= 1 && config.objectType <= 4);
    }
  }
}
