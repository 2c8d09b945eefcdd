#include "client/media/media_packet.h"

#include <cstring>
#include <new>
#include <vector>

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

namespace {

// The NAL type of a parameter set (7 SPS, 8 PPS), 0 for any other packet.
// Parameter sets travel one per packet, behind a start code.
uint8_t ParameterSetType(const MediaPacket& p) {
  if (p.startCodeLength != 4 || p.size <= 4 || !p.data) return 0;
  const uint8_t type = p.data[4] & 0x1f;
  return type == 7 || type == 8 ? type : 0;
}

}  // namespace

void PacketQueue::DropFrontKeepingParameterSetsLocked(std::vector<std::unique_ptr<MediaPacket>>& kept) {
  std::unique_ptr<MediaPacket> front = std::move(packets_.front());
  packets_.pop_front();
  bytes_ -= Cost(*front);
  const uint8_t type = ParameterSetType(*front);
  if (!type) return;
  // The newest set of each kind is what the decoder needs.
  for (auto it = kept.begin(); it != kept.end(); ++it) {
    if (ParameterSetType(**it) == type) {
      kept.erase(it);
      break;
    }
  }
  kept.push_back(std::move(front));
}

void PacketQueue::Push(std::unique_ptr<MediaPacket> packet) {
  if (!packet) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (packet->IsEmpty()) {
      ClearLocked();
    } else {
      // A keyframe-aware queue drops whole runs of pictures, but never the
      // parameter sets among them: the decoder gets them nowhere else, and
      // without them no later picture of the connection could be decoded.
      std::vector<std::unique_ptr<MediaPacket>> kept;
      auto dropRun = [&] {
        while (!packets_.empty() && !packets_.front()->keyframe) DropFrontKeepingParameterSetsLocked(kept);
      };
      if (packets_.size() >= static_cast<size_t>(limit_ > 0 ? limit_ : 0)) {
        if (keyframeAware_) {
          dropRun();
        } else if (!packets_.empty()) {
          DropFrontLocked();
        }
      }
      const size_t cost = Cost(*packet);
      while (!packets_.empty() && bytes_ + cost > maxBytes_) {
        if (keyframeAware_) {
          DropFrontKeepingParameterSetsLocked(kept);
          dropRun();
        } else {
          DropFrontLocked();
        }
      }
      for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
        bytes_ += Cost(**it);
        packets_.push_front(std::move(*it));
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
