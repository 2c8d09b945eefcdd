// Where each picture and each AAC frame of the phone goes in a recording, on
// one clock: the phone's own time stamps (whole milliseconds on the
// connection's clock, which may wrap). The file's time 0 is where its first
// picture is shown, the phone time of the first recorded picture plus its
// composition time (the origin); both tracks count from it.
//
// Pictures (PictureClock), in 1/90000 s:
//   - A picture's decoding time is its phone time from the origin, its
//     presentation time adds its composition time (bounded to 0..1 s; like
//     the stamps, within a millisecond of whole frame intervals it is
//     taken as those).
//   - The stamps are whole milliseconds, so a steady phone's gaps jitter
//     (33, 34, 33 ms). A picture that lands within a millisecond of its
//     stamp one frame interval after the previous one goes there: the
//     interval of the announced rate, else that of the whole rate the phone
//     kept over its last pictures. A phone at 30 fps gives 3000 every time,
//     one at 24 fps 3750, and the sum never strays more than a millisecond
//     from the phone's clock.
//   - A sample lasts until the next one starts; the last one as long as the
//     one before it (see RecordingTimeline for the end of a file).
//   - Jumps of the phone's clock: a stamp that does not increase, that goes
//     back more than a second, or that goes ahead more than a second while
//     less than half that time passed on this computer since the previous
//     picture arrived (a clock reset, not a stall), puts its picture one
//     sample duration after the previous one, and the later stamps count
//     from there: decoding times always increase and no picture freezes for
//     the jump. A picture that really stalled (late by its stamp and by its
//     arrival) keeps its time: the one before stays on screen as long as the
//     phone showed it.
//
// Sound (SoundClock), in AAC frames of the track:
//   - Each frame goes where its phone time from the origin puts it. Within
//     three quarters of a frame of the track's end it goes at the end (the
//     stamps' rounding is no gap); a gap becomes that many silent frames; a
//     frame that would overlap the track by more is left out.
//   - The same jumps: a frame more than a second behind the track's end, or
//     more than a second ahead while less than half that time passed since
//     the previous frame arrived, goes at the end and the later stamps count
//     from there.
//
// RecordingTimeline joins the two for one file: the sound waits until the
// pictures received reach it (so a file's two tracks end together), at most
// a second of phone time (and a few hundred frames, whatever the stamps
// say); sound from before the first picture is left out.
//
// Plain C++ with no platform header: builds natively too (sanitizer tests).
// One thread at a time (the recording's writer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

constexpr int64_t kRecordingTicksPerSecond = 90000;
constexpr int64_t kRecordingTicksPerMs = kRecordingTicksPerSecond / 1000;

class PictureClock {
public:
  // Composition times outside 0..this are taken as the nearest bound.
  static constexpr int kMaxCompositionMs = 1000;
  // A step of the stamps beyond this either way may be a jump of the clock.
  static constexpr int kMaxStepMs = 1000;
  // How far a picture may move from its stamp to keep a steady duration.
  static constexpr int64_t kSnapTicks = kRecordingTicksPerMs;

  struct Sample {
    int64_t dts = 0;       // decoding time, 1/90000 s from the origin
    int64_t pts = 0;       // presentation time
    int64_t duration = 0;  // until this picture's decoding time from the previous one's (the first: one
                           // announced interval): what the picture lasts if no other follows
  };

  // announcedFps: the rate of the connection's start information (below 1:
  // none).
  explicit PictureClock(int announcedFps);

  // The next picture in decoding order; the first one sets the origin.
  // arrivalMs: when it arrived, on this computer's clock.
  Sample Place(int timestampMs, int compositionMs, int64_t arrivalMs);

  bool Started() const { return started_; }
  // The phone time shown at file time 0 (once started).
  int OriginMs() const { return originMs_; }
  // How many pictures were taken as a jump of the phone's clock.
  int64_t Jumps() const { return jumps_; }

private:
  // The interval of the whole rate kept over the last pictures (0: none).
  int64_t SteadyTicks() const;
  // A composition time in ticks, bounded; within a millisecond of a whole
  // number of `interval`s it is that many (the stamps' rounding taken out).
  int64_t Composition(int compositionMs, int64_t interval) const;

  int64_t nominalTicks_;
  bool started_ = false;
  int originMs_ = 0;
  int lastStampMs_ = 0;
  int64_t lastArrivalMs_ = 0;
  int64_t phoneTicks_ = 0;  // the last picture's stamp as a decoding time, jumps taken out
  int64_t lastDts_ = 0;
  int64_t lastDuration_ = 0;
  int64_t jumps_ = 0;
  std::deque<int64_t> recent_;  // the last pictures' phoneTicks_
};

class SoundClock {
public:
  static constexpr int kMaxStepMs = PictureClock::kMaxStepMs;
  // How far from the track's end (in frames) a frame still goes at the end.
  static constexpr double kSlack = 0.75;

  // frameMs: one AAC frame of the track (1024 samples at its rate).
  explicit SoundClock(double frameMs) : frameMs_(frameMs) {}

  // The phone time of file time 0 and when its picture arrived; before it
  // no frame is placed.
  void Start(int originMs, int64_t originArrivalMs);
  bool Started() const { return started_; }

  struct Placement {
    bool keep = false;          // false: left out
    bool jump = false;          // the phone's clock jumped: the frame goes at the track's end
    int64_t silentBefore = 0;   // silent frames that go first
    int64_t slot = 0;           // the frame's place in the track, when kept
  };
  // Where the next frame (in arrival order) would go, with `written` frames
  // in the track; nothing changes until Commit. `first`: nothing was kept
  // yet, and a frame more than half a frame before the origin is left out.
  // Without `canFillGaps` (no silent frame to fill them with) a gap closes
  // up: the frame goes at the end as after a jump.
  Placement Decide(int timestampMs, int64_t arrivalMs, int64_t written, bool first, bool canFillGaps) const;
  // Takes that decision for the frame (every frame Decide saw, kept or not,
  // in order).
  void Commit(int timestampMs, int64_t arrivalMs, int64_t written, const Placement& placement);

  double FrameMs() const { return frameMs_; }
  int64_t Jumps() const { return jumps_; }

private:
  // The frame's phone time from the origin, in ms, jumps taken out.
  int64_t PhoneMs(int timestampMs) const;

  double frameMs_;
  bool started_ = false;
  int originMs_ = 0;
  bool any_ = false;          // a frame was committed
  int lastStampMs_ = 0;
  int64_t lastPhoneMs_ = 0;   // PhoneMs of the last committed frame
  int64_t lastArrivalMs_ = 0;
  double offsetMs_ = 0;       // what the jumps moved the stamps by
  int64_t jumps_ = 0;
};

// The samples of one file, as the clocks place them.
class TimedSampleSink {
public:
  virtual ~TimedSampleSink() = default;
  // Times in 1/90000 s. False: the write failed (the recording goes on).
  virtual bool WritePicture(const uint8_t* data, size_t size, bool key, int64_t dts, int64_t pts,
                            int64_t duration) = 0;
  // Frame `index` of the audio track (1024 samples from index * 1024 on);
  // the frames come in order, one after the other.
  virtual bool WriteSound(const uint8_t* data, size_t size, int64_t index) = 0;
};

class RecordingTimeline {
public:
  // How long sound waits for its pictures, in phone time (before the first
  // picture: how much of it is kept).
  static constexpr int kMaxSoundWaitMs = 1000;
  // The most frames that wait, whatever their stamps say (a second of the
  // highest rate, with room).
  static constexpr size_t kMaxWaitingSound = 256;

  struct Tracks {
    bool video = false;
    int announcedFps = 0;
    bool audio = false;
    int audioRate = 0;                 // the audio track's time scale (1024 ticks a frame)
    std::vector<uint8_t> silentFrame;  // empty: none for this configuration (gaps close up)
  };
  RecordingTimeline(Tracks tracks, TimedSampleSink* sink);
  RecordingTimeline(const RecordingTimeline&) = delete;
  RecordingTimeline& operator=(const RecordingTimeline&) = delete;

  // A picture in decoding order (the first one a key picture), and a frame
  // of sound, as they came from the phone.
  void Picture(std::vector<uint8_t> sample, bool key, int timestampMs, int compositionMs, int64_t arrivalMs);
  void Sound(std::vector<uint8_t> frame, int timestampMs, int64_t arrivalMs);
  // The end of the file: the last picture lasts as long as the one before it
  // (or until the last picture shown ends), the sound waiting within that
  // span is written, the rest left out, and silence makes the sound as long
  // as the picture; sound written past the last picture (it stalled) makes
  // the last picture last that long. Nothing is written after it.
  void Finish();

  struct Counts {
    int64_t pictures = 0;      // written
    int64_t soundFrames = 0;   // written: the phone's and the silent ones
    int64_t silentFrames = 0;  // of which silent
    int64_t soundLeftOut = 0;  // before the first picture, overlapping, past the last picture
    int64_t clockJumps = 0;    // stamps taken as a jump of the phone's clock
  };
  Counts GetCounts() const;

private:
  struct HeldSound {
    std::vector<uint8_t> data;
    int timestampMs = 0;
    int64_t arrivalMs = 0;
  };
  struct HeldPicture {
    std::vector<uint8_t> data;
    bool key = false;
    PictureClock::Sample sample;
  };

  // Writes the sound the pictures reach; at the end, what lies within them.
  void WriteHeldSound(bool finishing);
  void WriteSilence(int64_t frames);
  void WritePicture(const HeldPicture& p, int64_t duration);
  double SoundEndMs() const { return double(counts_.soundFrames) * sound_.FrameMs(); }

  Tracks tracks_;
  TimedSampleSink* sink_;
  PictureClock pictures_;
  SoundClock sound_;
  bool finished_ = false;

  bool holding_ = false;   // a picture waits for the next one (or the end)
  HeldPicture held_;
  int64_t videoEnd_ = 0;   // the latest end of a picture shown (the held one too), 1/90000 s

  std::deque<HeldSound> waiting_;
  bool soundKept_ = false;
  Counts counts_;  // but the clock jumps, which the clocks count
};
