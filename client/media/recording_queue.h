// The packets of a running recording on their way from the phone's serving
// thread to the recording's writer thread. The serving thread never waits
// on the file: Push only appends, and the queue is bounded (by default four
// seconds of packets, by their arrival, or 32 MB). When the disk does not
// keep up and the queue is full, the pictures are left out up to the next
// key picture that finds room again, and the sound of that same span with
// them; the writer then sees a gap in the phone's times (the picture before
// it stays on screen, the sound is silent) and the file stays decodable.
// What was left out is counted.
//
// Plain C++ with no platform header: builds natively too.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

struct RecordingPacket {
  bool picture = false;     // else a frame of sound
  bool key = false;         // a picture that starts a group (IDR)
  int timestampMs = 0;      // the phone's time
  int compositionMs = 0;    // a picture's composition time
  int64_t arrivalMs = 0;    // when it arrived, on this computer's clock
  std::vector<uint8_t> data;
};

class RecordingQueue {
public:
  static constexpr int64_t kMaxSpanMs = 4000;
  static constexpr size_t kMaxBytes = size_t(32) << 20;

  explicit RecordingQueue(int64_t maxSpanMs = kMaxSpanMs, size_t maxBytes = kMaxBytes)
      : maxSpanMs_(maxSpanMs), maxBytes_(maxBytes) {}
  RecordingQueue(const RecordingQueue&) = delete;
  RecordingQueue& operator=(const RecordingQueue&) = delete;

  // The serving thread: queues the packet, or leaves it out (false) while
  // the queue is full or pictures are left out up to the next key picture.
  // Never waits for the writer.
  bool Push(RecordingPacket packet);
  // The writer thread: waits for the next packet. False once the queue is
  // closed and everything queued before was taken.
  bool Pop(RecordingPacket* packet);
  // No more packets: the writer takes what is queued, then Pop says false.
  void Close();

  struct LeftOut {
    int64_t pictures = 0;
    int64_t soundFrames = 0;
    int64_t times = 0;  // how often the queue filled up
  };
  LeftOut GetLeftOut() const;

private:
  bool FullFor(const RecordingPacket& packet) const;

  const int64_t maxSpanMs_;
  const size_t maxBytes_;
  mutable std::mutex lock_;
  std::condition_variable ready_;
  std::deque<RecordingPacket> packets_;
  size_t bytes_ = 0;
  bool closed_ = false;
  bool skipping_ = false;  // leaving out up to the next key picture
  LeftOut leftOut_;
};
