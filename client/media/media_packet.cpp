#include "client/media/media_packet.h"

#include <cstring>
#include <new>

std::unique_ptr<MediaPacket> MakeMediaPacket(const uint8_t* data, int len, int timestampMs, int startCodeLength,
                                             bool keyframe) {
  if (len < 0) return nullptr;
  auto packet = std::make_unique<MediaPacket>();
  if (len == 0) return packet;  // empty: wakes the pin thread, nothing else
  if (!data) return nullptr;
  const int prefix = startCodeLength == 4 ? 4 : 0;
  if (len > INT32_MAX - prefix) return nullptr;
  const int total = len + prefix;
  packet->data.reset(new (std::nothrow) uint8_t[total]);
  if (!packet->data) return nullptr;
  if (prefix) {
    static const uint8_t kStartCode[4] = {0, 0, 0, 1};
    memcpy(packet->data.get(), kStartCode, 4);
  }
  memcpy(packet->data.get() + prefix, data, len);
  packet->size = total;
  packet->timestampMs = timestampMs;
  packet->startCodeLength = prefix;
  packet->keyframe = keyframe ? 1 : 0;
  return packet;
}

PacketQueue::PacketQueue(int limit, bool keyframeAware, size_t maxBytes)
    : limit_(limit), keyframeAware_(keyframeAware), maxBytes_(maxBytes) {}

PacketQueue::~PacketQueue() { ClearLocked(); }

void PacketQueue::DropFrontLocked() {
  bytes_ -= Cost(*packets_.front());
  packets_.pop_front();
}

void PacketQueue::ClearLocked() {
  packets_.clear();
  bytes_ = 0;
}

void PacketQueue::Push(std::unique_ptr<MediaPacket> packet) {
  if (!packet) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (packet->IsEmpty()) {
      ClearLocked();
    } else {
      if (packets_.size() >= static_cast<size_t>(limit_ > 0 ? limit_ : 0)) {
        if (keyframeAware_) {
          while (!packets_.empty() && !packets_.front()->keyframe) DropFrontLocked();
        } else if (!packets_.empty()) {
          DropFrontLocked();
        }
      }
      const size_t cost = Cost(*packet);
      while (!packets_.empty() && bytes_ + cost > maxBytes_) {
        DropFrontLocked();
        if (keyframeAware_) {
          while (!packets_.empty() && !packets_.front()->keyframe) DropFrontLocked();
        }
      }
    }
    bytes_ += Cost(*packet);
    packets_.push_back(std::move(packet));
  }
  ready_.notify_all();
}

std::unique_ptr<MediaPacket> PacketQueue::Pop() {
  std::unique_lock<std::mutex> lock(mutex_);
  ready_.wait(lock, [this] { return !packets_.empty(); });
  std::unique_ptr<MediaPacket> packet = std::move(packets_.front());
  packets_.pop_front();
  bytes_ -= Cost(*packet);
  return packet;
}

void PacketQueue::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  ClearLocked();
}

size_t PacketQueue::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return packets_.size();
}

size_t PacketQueue::Bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytes_;
}
