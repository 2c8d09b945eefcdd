// Packets on their way from the phone link to a pin's streaming thread.
//
// MediaPacket: one heap packet (owned bytes, size, time in ms, start-code
// length, keyframe flag). A packet of size 0 is an "empty" packet: it carries
// nothing and only wakes a waiting pin thread.
//
// PacketQueue: the bounded per-pin queue. The producer (the serving thread)
// never waits; the pin thread blocks in Pop until a packet arrives. Bounds:
//   - a packet limit: a plain queue drops its oldest packet when full; a
//     keyframe-aware queue drops packets from its front until a keyframe is
//     first (nothing when the front is a keyframe already);
//   - a hard cap on queued bytes (beyond it only the kept parameter sets
//     below), whatever the front holds, so a stalled
//     consumer cannot grow a queue without bound. A keyframe-aware queue that
//     has to drop for the cap also drops the non-key run that follows, so the
//     next packet taken starts a picture group again.
//   Parameter sets (SPS/PPS behind a start code) are never dropped by a
//   keyframe-aware queue: the newest of each kind stays in front of what is
//   left, since no picture of the connection decodes without them.
// No windows.h here: this is plain C++ and builds natively too.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

struct MediaPacket {
  std::unique_ptr<uint8_t[]> data;  // none for an empty packet
  int32_t size = 0;                 // 0 marks an empty packet
  int32_t timestampMs = 0;
  int32_t startCodeLength = 0;  // 4: begins with 00 00 00 01; 0: 4-byte length-prefixed NAL units
  uint8_t keyframe = 0;

  bool IsEmpty() const { return size == 0; }
};

// A packet holding startCodeLength (0 or 4) start-code bytes followed by the
// len bytes of data. len == 0 gives an empty packet; a negative len, or a
// packet that cannot be allocated, gives null.
std::unique_ptr<MediaPacket> MakeMediaPacket(const uint8_t* data, int len, int timestampMs, int startCodeLength,
                                             bool keyframe);

class PacketQueue {
public:
  // Bytes a packet is charged against the byte cap besides its data.
  static constexpr size_t kPacketOverhead = 64;

  PacketQueue(int limit, bool keyframeAware, size_t maxBytes);
  ~PacketQueue();
  PacketQueue(const PacketQueue&) = delete;
  PacketQueue& operator=(const PacketQueue&) = delete;

  // Appends a packet (null is ignored) and wakes every waiter. An empty
  // packet first deletes everything queued.
  void Push(std::unique_ptr<MediaPacket> packet);
  // Waits, without a time-out, until a packet is queued and takes the front one.
  std::unique_ptr<MediaPacket> Pop();
  // Deletes every queued packet.
  void Clear();

  size_t Count() const;
  size_t Bytes() const;  // data bytes plus kPacketOverhead per packet
  int Limit() const { return limit_; }
  size_t MaxBytes() const { return maxBytes_; }

private:
  static size_t Cost(const MediaPacket& p) { return static_cast<size_t>(p.size) + kPacketOverhead; }
  void DropFrontLocked();
  void DropFrontKeepingParameterSetsLocked(std::vector<std::unique_ptr<MediaPacket>>& kept);
  void ClearLocked();

  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::unique_ptr<MediaPacket>> packets_;
  size_t bytes_ = 0;
  const int limit_;
  const bool keyframeAware_;
  const size_t maxBytes_;
};
