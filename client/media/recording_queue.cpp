/*
 * A bounded queue between the pushing serving thread and one popping writer, guarded by lock_,
 * with ready_ waking the writer. Once the queue fills, skipping_ makes Push drop every packet,
 * sound included, until a key picture arrives that fits.
 */
#include "client/media/recording_queue.h"

#include <utility>

bool RecordingQueue::FullFor(const RecordingPacket& packet) const {
  // An empty queue always accepts, even a packet larger than maxBytes_. The time span is measured
  // from the oldest queued arrival.
  if (packets_.empty()) return false;
  return bytes_ + packet.data.size() > maxBytes_ || packet.arrivalMs - packets_.front().arrivalMs > maxSpanMs_;
}

bool RecordingQueue::Push(RecordingPacket packet) {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (closed_) return false;
    const bool full = FullFor(packet);
    if (skipping_ && packet.picture && packet.key && !full) skipping_ = false;
    if (!skipping_ && full) {
      skipping_ = true;
      ++leftOut_.times;
    }
    if (skipping_) {
      ++(packet.picture ? leftOut_.pictures : leftOut_.soundFrames);
      return false;
    }
    bytes_ += packet.data.size();
    packets_.push_back(std::move(packet));
  }
  ready_.notify_one();
  return true;
}

bool RecordingQueue::Pop(RecordingPacket* packet) {
  std::unique_lock<std::mutex> g(lock_);
  // Pop keeps draining after Close until the queue is empty.
  ready_.wait(g, [this] { return closed_ || !packets_.empty(); });
  if (packets_.empty()) return false;
  *packet = std::move(packets_.front());
  packets_.pop_front();
  bytes_ -= packet->data.size();
  return true;
}

void RecordingQueue::Close() {
  {
    std::lock_guard<std::mutex> g(lock_);
    closed_ = true;
  }
  ready_.notify_all();
}

RecordingQueue::LeftOut RecordingQueue::GetLeftOut() const {
  std::lock_guard<std::mutex> g(lock_);
  return leftOut_;
}
