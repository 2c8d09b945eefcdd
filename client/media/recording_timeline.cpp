#include "client/media/recording_timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Milliseconds from the phone's `from` to `to` (its clock may wrap).
int StepMs(int from, int to) { return static_cast<int>(uint32_t(to) - uint32_t(from)); }

// Pictures over which the phone's steady rate is judged, and the fewest that
// tell one.
constexpr size_t kRecentPictures = 9;
constexpr size_t kFewestForARate = 5;
constexpr int64_t kHighestRate = 240;

}  // namespace

// --- pictures ---------------------------------------------------------------

PictureClock::PictureClock(int announcedFps)
    : nominalTicks_(announcedFps >= 1 && announcedFps <= kHighestRate ? kRecordingTicksPerSecond / announcedFps
                                                                      : 0) {}

int64_t PictureClock::SteadyTicks() const {
  if (recent_.size() < kFewestForARate) return 0;
  const int64_t span = recent_.back() - recent_.front();
  if (span <= 0) return 0;
  const int64_t rate = std::llround(double(recent_.size() - 1) * kRecordingTicksPerSecond / double(span));
  return rate >= 1 && rate <= kHighestRate ? kRecordingTicksPerSecond / rate : 0;
}

int64_t PictureClock::Composition(int compositionMs, int64_t interval) const {
  const int64_t ticks = int64_t(std::clamp(compositionMs, 0, kMaxCompositionMs)) * kRecordingTicksPerMs;
  if (interval <= 0) return ticks;
  const int64_t whole = (ticks + interval / 2) / interval * interval;
  return std::llabs(whole - ticks) <= kSnapTicks ? whole : ticks;
}

PictureClock::Sample PictureClock::Place(int timestampMs, int compositionMs, int64_t arrivalMs) {
  Sample s;
  if (!started_) {
    // The first picture is shown at time 0.
    started_ = true;
    const int64_t composition = Composition(compositionMs, nominalTicks_);
    // The phone's time of the first picture shown, as it stamped it.
    originMs_ = static_cast<int>(uint32_t(timestampMs) + uint32_t(std::clamp(compositionMs, 0, kMaxCompositionMs)));
    lastStampMs_ = timestampMs;
    lastArrivalMs_ = arrivalMs;
    phoneTicks_ = -composition;
    s.dts = -composition;
    s.pts = 0;
    s.duration = nominalTicks_ > 0 ? nominalTicks_ : kRecordingTicksPerSecond / 30;
    lastDts_ = s.dts;
    lastDuration_ = s.duration;
    recent_.assign(1, phoneTicks_);
    return s;
  }
  const int step = StepMs(lastStampMs_, timestampMs);
  const int64_t waited = arrivalMs - lastArrivalMs_;
  lastStampMs_ = timestampMs;
  lastArrivalMs_ = arrivalMs;
  int64_t dts;
  int64_t interval = nominalTicks_;  // the interval the picture keeps to, if any
  if (step <= 0 || (step > kMaxStepMs && waited * 2 < step)) {
    // The phone's clock jumped: one interval on, and its stamps count from here.
    ++jumps_;
    const int64_t steady = SteadyTicks();
    dts = lastDts_ + (steady > 0 ? steady : nominalTicks_ > 0 ? nominalTicks_ : lastDuration_);
    phoneTicks_ = dts;
    recent_.clear();
  } else {
    phoneTicks_ += int64_t(step) * kRecordingTicksPerMs;
    dts = phoneTicks_;
    for (const int64_t candidate : {nominalTicks_, SteadyTicks()}) {
      if (candidate > 0 && std::llabs(lastDts_ + candidate - phoneTicks_) <= kSnapTicks) {
        dts = lastDts_ + candidate;
        interval = candidate;
        break;
      }
    }
  }
  recent_.push_back(phoneTicks_);
  if (recent_.size() > kRecentPictures) recent_.pop_front();
  if (dts <= lastDts_) dts = lastDts_ + 1;
  s.dts = dts;
  s.pts = dts + Composition(compositionMs, interval);
  s.duration = dts - lastDts_;
  lastDts_ = dts;
  lastDuration_ = s.duration;
  return s;
}

// --- sound ------------------------------------------------------------------

void SoundClock::Start(int originMs, int64_t originArrivalMs) {
  started_ = true;
  originMs_ = originMs;
  lastArrivalMs_ = originArrivalMs;
}

int64_t SoundClock::PhoneMs(int timestampMs) const {
  return any_ ? lastPhoneMs_ + StepMs(lastStampMs_, timestampMs) : StepMs(originMs_, timestampMs);
}

SoundClock::Placement SoundClock::Decide(int timestampMs, int64_t arrivalMs, int64_t written, bool first,
                                         bool canFillGaps) const {
  Placement p;
  if (!started_ || frameMs_ <= 0) return p;
  const double at = (double(PhoneMs(timestampMs)) + offsetMs_) / frameMs_;
  const double ahead = at - double(written);
  // Before the first picture: not in the file.
  if (first && ahead < -0.5) return p;
  const double maxStep = kMaxStepMs / frameMs_;
  const double waited = double(arrivalMs - lastArrivalMs_);
  p.keep = true;
  p.slot = written;
  if (ahead < -maxStep || (ahead > maxStep && waited * 2 < ahead * frameMs_)) {
    p.jump = true;  // the phone's clock jumped
  } else if (ahead <= -kSlack) {
    p.keep = false;  // it would overlap what the track holds
  } else if (ahead >= kSlack) {
    if (canFillGaps) {
      p.silentBefore = std::llround(ahead);
      p.slot = written + p.silentBefore;
    } else {
      p.jump = true;  // no silence to fill the gap with: the sound closes up
    }
  }
  return p;
}

void SoundClock::Commit(int timestampMs, int64_t arrivalMs, int64_t written, const Placement& placement) {
  const int64_t phone = PhoneMs(timestampMs);
  if (placement.jump) {
    offsetMs_ = double(written) * frameMs_ - double(phone);
    ++jumps_;
  }
  any_ = true;
  lastStampMs_ = timestampMs;
  lastPhoneMs_ = phone;
  lastArrivalMs_ = arrivalMs;
}

// --- one file ---------------------------------------------------------------

RecordingTimeline::RecordingTimeline(Tracks tracks, TimedSampleSink* sink)
    : tracks_(std::move(tracks)),
      sink_(sink),
      pictures_(tracks_.announcedFps),
      sound_(tracks_.audio && tracks_.audioRate > 0 ? 1024.0 * 1000.0 / tracks_.audioRate : 0) {}

void RecordingTimeline::Picture(std::vector<uint8_t> sample, bool key, int timestampMs, int compositionMs,
                                int64_t arrivalMs) {
  if (finished_ || !tracks_.video) return;
  const bool first = !pictures_.Started();
  const PictureClock::Sample s = pictures_.Place(timestampMs, compositionMs, arrivalMs);
  // The picture held back lasts until this one starts.
  if (holding_) WritePicture(held_, s.dts - held_.sample.dts);
  held_.data = std::move(sample);
  held_.key = key;
  held_.sample = s;
  holding_ = true;
  videoEnd_ = std::max(videoEnd_, s.pts + s.duration);
  if (!tracks_.audio) return;
  if (first) sound_.Start(pictures_.OriginMs(), arrivalMs);
  WriteHeldSound(false);
}

void RecordingTimeline::Sound(std::vector<uint8_t> frame, int timestampMs, int64_t arrivalMs) {
  if (finished_ || !tracks_.audio) return;
  // A file without pictures starts with its first sound.
  if (!tracks_.video && !sound_.Started()) sound_.Start(timestampMs, arrivalMs);
  waiting_.push_back({std::move(frame), timestampMs, arrivalMs});
  WriteHeldSound(false);
}

void RecordingTimeline::WriteHeldSound(bool finishing) {
  if (!sound_.Started()) {
    // Until the first picture: the last second of sound, some of which may
    // belong after it (pictures travel behind their sound).
    while (waiting_.size() > kMaxWaitingSound ||
           (waiting_.size() > 1 && StepMs(waiting_.front().timestampMs, waiting_.back().timestampMs) > kMaxSoundWaitMs)) {
      waiting_.pop_front();
      ++counts_.soundLeftOut;
    }
    return;
  }
  while (!waiting_.empty()) {
    const HeldSound& a = waiting_.front();
    const SoundClock::Placement p =
        sound_.Decide(a.timestampMs, a.arrivalMs, counts_.soundFrames, !soundKept_, !tracks_.silentFrame.empty());
    if (p.keep && tracks_.video &&
        (double(p.slot) + 0.5) * sound_.FrameMs() * kRecordingTicksPerMs > double(videoEnd_)) {
      // The pictures received do not reach the middle of this frame yet.
      if (finishing) break;  // past the last picture
      // Wait for them, at most a second: a picture that stalls does not hold the sound.
      if (waiting_.size() <= kMaxWaitingSound && StepMs(a.timestampMs, waiting_.back().timestampMs) <= kMaxSoundWaitMs) {
        return;
      }
    }
    sound_.Commit(a.timestampMs, a.arrivalMs, counts_.soundFrames, p);
    if (p.keep) {
      WriteSilence(p.silentBefore);
      sink_->WriteSound(a.data.data(), a.data.size(), counts_.soundFrames);
      ++counts_.soundFrames;
      soundKept_ = true;
    } else {
      ++counts_.soundLeftOut;
    }
    waiting_.pop_front();
  }
  if (finishing) {
    counts_.soundLeftOut += static_cast<int64_t>(waiting_.size());
    waiting_.clear();
  }
}

void RecordingTimeline::WriteSilence(int64_t frames) {
  if (tracks_.silentFrame.empty()) return;
  for (int64_t i = 0; i < frames; ++i) {
    sink_->WriteSound(tracks_.silentFrame.data(), tracks_.silentFrame.size(), counts_.soundFrames);
    ++counts_.soundFrames;
    ++counts_.silentFrames;
  }
}

void RecordingTimeline::WritePicture(const HeldPicture& p, int64_t duration) {
  sink_->WritePicture(p.data.data(), p.data.size(), p.key, p.sample.dts, p.sample.pts, duration);
  videoEnd_ = std::max(videoEnd_, p.sample.pts + duration);
  ++counts_.pictures;
}

void RecordingTimeline::Finish() {
  if (finished_) return;
  finished_ = true;
  if (!tracks_.video) {
    if (sound_.Started()) WriteHeldSound(true);
  } else if (holding_) {
    // The last picture is shown until the track's end: the end of the last
    // picture shown (with reordered pictures, the last one decoded is not
    // the last one shown).
    if (tracks_.audio) {
      WriteHeldSound(true);
      const double frameMs = sound_.FrameMs();
      const double endMs = double(videoEnd_) / kRecordingTicksPerMs;
      if (SoundEndMs() > endMs + frameMs / 2) {
        // The pictures stalled while the sound went on: the last one stays.
        videoEnd_ = std::llround(SoundEndMs() * kRecordingTicksPerMs);
      } else {
        WriteSilence(std::llround(endMs / frameMs) - counts_.soundFrames);
      }
    }
    WritePicture(held_, videoEnd_ - held_.sample.pts);
    holding_ = false;
  }
  counts_.soundLeftOut += static_cast<int64_t>(waiting_.size());
  waiting_.clear();
}

RecordingTimeline::Counts RecordingTimeline::GetCounts() const {
  Counts c = counts_;
  c.clockJumps = pictures_.Jumps() + sound_.Jumps();
  return c;
}
