// Where a recording puts the phone's pictures and sound (RecordingTimeline
// and its two clocks) and the queue between the serving thread and the
// recording's writer. Phones are made up here as their stamps: whole
// milliseconds of a clock that runs at its own rate, with the arrival of
// each packet on this computer's clock. No windows.h: builds natively too
// (g++ with sanitizers).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/media/recording_queue.h"
#include "client/media/recording_timeline.h"

namespace {

constexpr int64_t kTicks = kRecordingTicksPerMs;

// A picture as the phone sends it: its stamp (ms), composition time, and
// when it arrives here.
struct Sent {
  int stampMs;
  int compositionMs;
  int64_t arrivalMs;
};

// `count` pictures at `fps` from phone time `fromMs` (exact time, rounded
// to whole ms as a phone's stamps are), arriving as they are stamped.
std::vector<Sent> Steady(double fps, int count, double fromMs = 0) {
  std::vector<Sent> out;
  for (int i = 0; i < count; ++i) {
    const double t = fromMs + i * 1000.0 / fps;
    out.push_back({static_cast<int>(std::lround(t)), 0, std::llround(t)});
  }
  return out;
}

void Append(std::vector<Sent>* to, const std::vector<Sent>& more) { to->insert(to->end(), more.begin(), more.end()); }

std::vector<PictureClock::Sample> PlaceAll(PictureClock& clock, const std::vector<Sent>& sent) {
  std::vector<PictureClock::Sample> out;
  for (const Sent& s : sent) out.push_back(clock.Place(s.stampMs, s.compositionMs, s.arrivalMs));
  return out;
}

// --- pictures ---------------------------------------------------------------

struct RateCase {
  const char* name;
  int announced;
  double real;
  int64_t interval;  // the sample duration the file is to hold
  int warmUp;        // pictures before the phone's own rate is clear
};

class PhoneRate : public ::testing::TestWithParam<RateCase> {};

// A phone at a steady rate, whatever it announced: every sample lasts one
// whole interval of that rate, and no picture strays more than a
// millisecond from the phone's clock (so the sound, placed by the same
// clock, stays with it).
TEST_P(PhoneRate, GivesOneSteadyIntervalWithinAMillisecondOfThePhonesClock) {
  const RateCase& c = GetParam();
  PictureClock clock(c.announced);
  const std::vector<Sent> sent = Steady(c.real, 600, 17);
  const std::vector<PictureClock::Sample> placed = PlaceAll(clock, sent);
  int odd = 0;
  for (size_t i = 1; i < placed.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_GT(placed[i].dts, placed[i - 1].dts);
    EXPECT_EQ(placed[i].duration, placed[i].dts - placed[i - 1].dts);
    EXPECT_LE(std::llabs(placed[i].dts - int64_t(sent[i].stampMs - sent[0].stampMs) * kTicks), kTicks);
    if (int(i) > c.warmUp && placed[i].duration != c.interval) ++odd;
  }
  // A phone whose rate is no whole number snaps back now and then.
  EXPECT_LE(odd, c.real == std::floor(c.real) ? 0 : 60) << c.name;
  EXPECT_EQ(placed[0].pts, 0);
  EXPECT_EQ(clock.Jumps(), 0);
}

const RateCase kRates[] = {
    {"Announced30", 30, 30, 3000, 0},
    {"Announced25", 25, 25, 3600, 0},
    {"Announced60", 60, 60, 1500, 0},
    {"Sends24Announces30", 30, 24, 3750, 5},
    {"Sends15Announces30", 30, 15, 6000, 5},
    {"Sends2997Announces30", 30, 29.97, 3000, 0},
};
INSTANTIATE_TEST_SUITE_P(Phones, PhoneRate, ::testing::ValuesIn(kRates),
                         [](const ::testing::TestParamInfo<RateCase>& info) { return info.param.name; });

// A phone that lowers its rate and raises it again: the samples follow it.
TEST(PictureClock, FollowsARateThatChangesOnTheWay) {
  PictureClock clock(30);
  std::vector<Sent> sent = Steady(30, 90);
  Append(&sent, Steady(15, 45, 3000));
  Append(&sent, Steady(30, 90, 6000));
  const std::vector<PictureClock::Sample> placed = PlaceAll(clock, sent);
  for (size_t i = 1; i < placed.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_GT(placed[i].dts, placed[i - 1].dts);
    EXPECT_LE(std::llabs(placed[i].dts - int64_t(sent[i].stampMs) * kTicks), kTicks);
    const bool steady = std::llabs(placed[i].duration - 3000) <= kTicks || std::llabs(placed[i].duration - 6000) <= kTicks;
    EXPECT_TRUE(steady) << placed[i].duration;
  }
  EXPECT_EQ(placed[100].duration, 6000);
  EXPECT_EQ(placed.back().duration, 3000);
}

// A picture that stalls (late by its stamp and by its arrival) keeps its
// time: the picture before it lasts the whole stall.
TEST(PictureClock, APictureThatStallsKeepsItsTime) {
  PictureClock clock(30);
  std::vector<Sent> sent = Steady(30, 30);
  Append(&sent, Steady(30, 30, 3000));  // nothing from 1 s to 3 s
  const std::vector<PictureClock::Sample> placed = PlaceAll(clock, sent);
  EXPECT_EQ(placed[30].dts, 3000 * kTicks);
  EXPECT_EQ(placed[30].duration, 3000 * kTicks - placed[29].dts);
  EXPECT_EQ(placed[31].duration, 3000);
  EXPECT_EQ(clock.Jumps(), 0);
}

struct JumpCase {
  const char* name;
  int64_t stepMs;     // from the last stamp to the next, as sent (wrapping at 32 bits)
  bool jump;          // taken as a jump of the phone's clock
};

class ClockJump : public ::testing::TestWithParam<JumpCase> {};

// A jump of the phone's clock neither freezes the picture nor sends the
// decoding times back: the picture goes one interval on and the later ones
// follow from it. A step across the 32-bit clock's wrap is no jump.
TEST_P(ClockJump, KeepsDecodingTimesRisingOneIntervalApart) {
  const JumpCase& c = GetParam();
  PictureClock clock(30);
  const uint32_t base = 0xFFFFFC00u;  // the clock wraps 1024 ms in
  std::vector<Sent> sent;
  for (int i = 0; i < 60; ++i) {
    const int64_t t = std::llround(i * 1000.0 / 30) + (i >= 30 ? c.stepMs - 33 : 0);
    sent.push_back({static_cast<int>(uint32_t(base + uint32_t(int32_t(t)))), 0, std::llround(i * 1000.0 / 30)});
  }
  const std::vector<PictureClock::Sample> placed = PlaceAll(clock, sent);
  for (size_t i = 1; i < placed.size(); ++i) ASSERT_GT(placed[i].dts, placed[i - 1].dts) << i;
  EXPECT_EQ(clock.Jumps(), c.jump ? 1 : 0);
  if (c.jump) {
    EXPECT_EQ(placed[30].duration, 3000);
    EXPECT_EQ(placed[31].duration, 3000);
  }
}

const JumpCase kJumps[] = {
    {"AheadAnHour", 3600 * 1000, true},
    {"BackAMinute", -60 * 1000, true},
    {"BackFiveMs", -5, true},
    {"SameStamp", 0, true},
    {"AheadWithinASecond", 500, false},
    {"AcrossTheWrap", 33, false},
};
INSTANTIATE_TEST_SUITE_P(Steps, ClockJump, ::testing::ValuesIn(kJumps),
                         [](const ::testing::TestParamInfo<JumpCase>& info) { return info.param.name; });

// Reordered pictures: the first one shown is at 0, and composition times
// rounded to whole ms (66, 67) give whole intervals.
TEST(PictureClock, ReorderedPicturesStartAtZeroWithWholeIntervals) {
  PictureClock clock(30);
  // I P B B P B B ... in decoding order; the phone's stamps and composition
  // times rounded to ms.
  std::vector<Sent> sent;
  const int order[] = {0, 3, 1, 2, 6, 4, 5, 9, 7, 8};
  for (int i = 0; i < 10; ++i) {
    const double dts = (i - 2) * 1000.0 / 30;
    const double pts = order[i] * 1000.0 / 30;
    const int stamp = static_cast<int>(std::lround(dts)) + 100;
    sent.push_back({stamp, static_cast<int>(std::lround(pts)) + 100 - stamp, std::llround(dts)});
  }
  const std::vector<PictureClock::Sample> placed = PlaceAll(clock, sent);
  EXPECT_EQ(placed[0].pts, 0);
  EXPECT_EQ(clock.OriginMs(), sent[0].stampMs + sent[0].compositionMs);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(placed[i].pts, order[i] * 3000) << i;
}

// --- one file ---------------------------------------------------------------

// What the timeline wrote.
struct Written : TimedSampleSink {
  struct Picture {
    int64_t dts, pts, duration;
  };
  bool WritePicture(const uint8_t*, size_t, bool, int64_t dts, int64_t pts, int64_t duration) override {
    pictures.push_back({dts, pts, duration});
    return true;
  }
  bool WriteSound(const uint8_t* data, size_t size, int64_t index) override {
    EXPECT_EQ(index, static_cast<int64_t>(sound.size()));
    sound.push_back(std::string(data, data + size));
    return true;
  }
  int64_t VideoEnd() const {
    int64_t end = 0;
    for (const Picture& p : pictures) end = std::max(end, p.pts + p.duration);
    return end;
  }
  std::vector<Picture> pictures;
  std::vector<std::string> sound;  // "silent" or the frame's stamp
};

std::vector<uint8_t> Frame(int stampMs) {
  const std::string s = std::to_string(stampMs);
  return std::vector<uint8_t>(s.begin(), s.end());
}

RecordingTimeline::Tracks BothTracks(int rate = 48000) {
  RecordingTimeline::Tracks t;
  t.video = true;
  t.announcedFps = 30;
  t.audio = true;
  t.audioRate = rate;
  const std::string silent = "silent";
  t.silentFrame.assign(silent.begin(), silent.end());
  return t;
}

// A phone streaming `seconds` of pictures at 30 fps (composition
// `compositionMs`) and sound frames at `rate`, its pictures travelling
// `latencyMs` behind their sound; sound from `soundGap` [from, to) ms is not
// sent. Packets are fed in arrival order.
struct Phone {
  double seconds = 3;
  int compositionMs = 0;
  int latencyMs = 0;
  int rate = 48000;
  int gapFromMs = 0, gapToMs = 0;
  int pictureStallFromMs = -1;  // no pictures from here on (sound goes on)

  void Feed(RecordingTimeline& t) const {
    const double frameMs = 1024 * 1000.0 / rate;
    double picture = 0, sound = 0;
    const double end = seconds * 1000;
    while (picture < end || sound < end) {
      const double pictureArrives = picture + latencyMs;
      if (picture < end && (sound >= end || pictureArrives <= sound)) {
        const int stamp = static_cast<int>(std::lround(picture)) + 40;
        if (pictureStallFromMs < 0 || picture < pictureStallFromMs) {
          t.Picture({1}, true, stamp, compositionMs, std::llround(pictureArrives));
        }
        picture += 1000.0 / 30;
      } else {
        const int stamp = static_cast<int>(std::lround(sound));
        if (!(stamp >= gapFromMs && stamp < gapToMs)) t.Sound(Frame(stamp), stamp, std::llround(sound));
        sound += frameMs;
      }
    }
  }
};

// Every frame of the phone's sound sits where its stamp puts it, from the
// first picture shown (its stamp plus its composition time).
void ExpectSoundAtItsTime(const Written& w, int originMs, double frameMs) {
  for (size_t i = 0; i < w.sound.size(); ++i) {
    if (w.sound[i] == "silent") continue;
    const double at = (std::stoi(w.sound[i]) - originMs) / frameMs;
    EXPECT_LT(std::fabs(at - double(i)), SoundClock::kSlack + 0.01) << "frame " << i << " stamped " << w.sound[i];
  }
}

struct FileCase {
  const char* name;
  Phone phone;
};

class TimelineFile : public ::testing::TestWithParam<FileCase> {};

// Whatever the phone does, the sound stays at its time and both tracks end
// together (within half a frame).
TEST_P(TimelineFile, SoundStaysAtItsTimeAndBothTracksEndTogether) {
  const FileCase& c = GetParam();
  Written w;
  RecordingTimeline t(BothTracks(c.phone.rate), &w);
  c.phone.Feed(t);
  t.Finish();
  const double frameMs = 1024 * 1000.0 / c.phone.rate;
  ASSERT_FALSE(w.pictures.empty());
  EXPECT_EQ(w.pictures[0].pts, 0);
  ExpectSoundAtItsTime(w, 40 + c.phone.compositionMs, frameMs);
  const double videoEndMs = double(w.VideoEnd()) / kTicks;
  EXPECT_LE(std::fabs(w.sound.size() * frameMs - videoEndMs), frameMs / 2 + 0.01) << videoEndMs;
  const RecordingTimeline::Counts n = t.GetCounts();
  EXPECT_EQ(n.pictures, static_cast<int64_t>(w.pictures.size()));
  EXPECT_EQ(n.soundFrames, static_cast<int64_t>(w.sound.size()));
  EXPECT_EQ(n.clockJumps, 0);
}

const FileCase kFiles[] = {
    {"Together", {}},
    {"PicturesLate", {3, 0, 200}},
    {"Reordered", {3, 67, 100}},
    {"Mono44k", {3, 0, 120, 44100}},
    {"SoundGap", {3, 0, 0, 48000, 1000, 1500}},
    // The last picture stays on screen for the sound that went on.
    {"PictureStallsToTheEnd", {4, 0, 0, 48000, 0, 0, 2000}},
};
INSTANTIATE_TEST_SUITE_P(Phones, TimelineFile, ::testing::ValuesIn(kFiles),
                         [](const ::testing::TestParamInfo<FileCase>& info) { return info.param.name; });

TEST(RecordingTimeline, AGapInTheSoundBecomesSilenceInItsPlace) {
  Written w;
  RecordingTimeline t(BothTracks(), &w);
  Phone p;
  p.gapFromMs = 1000;
  p.gapToMs = 1500;
  p.Feed(t);
  t.Finish();
  // Half a second of 21.3 ms frames, between the sound before and after.
  size_t first = 0;
  while (first < w.sound.size() && w.sound[first] != "silent") ++first;
  size_t end = first;
  while (end < w.sound.size() && w.sound[end] == "silent") ++end;
  ASSERT_LT(end, w.sound.size());
  EXPECT_EQ(std::stoi(w.sound[first - 1]), 981);
  EXPECT_EQ(end - first, 24u);
  EXPECT_EQ(std::stoi(w.sound[end]), 1515);
}

// Sound that arrives ahead of the first picture waits for it; what lies
// before the picture is left out, the rest keeps its place.
TEST(RecordingTimeline, SoundFromBeforeTheFirstPictureIsLeftOut) {
  Written w;
  RecordingTimeline t(BothTracks(), &w);
  for (int i = 0; i < 40; ++i) t.Sound(Frame(i * 21), i * 21, i * 21);  // 0..819 ms
  t.Picture({1}, true, 500, 0, 820);
  for (int i = 1; i < 30; ++i) t.Picture({1}, false, 500 + i * 33, 0, 820 + i * 33);
  t.Finish();
  ASSERT_FALSE(w.sound.empty());
  EXPECT_EQ(w.sound[0], "504");  // the first frame of the picture's time
  EXPECT_EQ(t.GetCounts().soundLeftOut, 24);
}

// Sound whose stamps never move on (a stuck clock) waits for no picture
// without end: what waits stays bounded, before the first picture and after.
TEST(RecordingTimeline, SoundOfAStuckClockWaitsBoundedBeforeAndAfterThePicture) {
  Written w;
  RecordingTimeline t(BothTracks(), &w);
  for (int i = 0; i < 5000; ++i) t.Sound(Frame(0), 0, i);
  EXPECT_GE(t.GetCounts().soundLeftOut, 5000 - int64_t(RecordingTimeline::kMaxWaitingSound));
  t.Picture({1}, true, 0, 0, 5000);
  for (int i = 0; i < 5000; ++i) t.Sound(Frame(5), 5, 5000 + i);
  const RecordingTimeline::Counts n = t.GetCounts();
  // Each frame went somewhere: written or left out, bar the few waiting.
  EXPECT_GE(n.soundFrames - n.silentFrames + n.soundLeftOut, 10000 - int64_t(RecordingTimeline::kMaxWaitingSound) - 1);
  t.Finish();
}

// A phone whose sound stamps jitter around the half of a frame from the
// picture's time: the sound still goes on frame after frame, with no
// silence put in and no frame left out.
TEST(RecordingTimeline, StampsRoundedAtHalfAFrameGiveNeitherSilenceNorLoss) {
  Written w;
  RecordingTimeline t(BothTracks(48000), &w);
  const double frameMs = 1024 * 1000.0 / 48000;
  for (int i = 0; i < 90; ++i) t.Picture({1}, i % 30 == 0, i * 33, 0, i * 33);
  for (int i = 0; i < 150; ++i) {
    const double exact = (i + 0.5) * frameMs;
    const int stamp = static_cast<int>(std::lround(exact + (i % 2 ? 0.49 : -0.49)));
    t.Sound(Frame(stamp), stamp, stamp);
  }
  t.Finish();
  EXPECT_EQ(t.GetCounts().silentFrames, 0);
  // Frame after frame up to the pictures' end (89 * 33 + 33 ms).
  ASSERT_EQ(w.sound.size(), 139u);
  for (size_t i = 0; i < w.sound.size(); ++i) {
    EXPECT_NEAR(std::stoi(w.sound[i]), (i + 0.5) * frameMs, 1.0) << i;
  }
}

// A frame whose stamp overlaps the sound written is left out; a jump of the
// phone's clock in the sound goes on at the track's end.
TEST(RecordingTimeline, OverlappingSoundIsLeftOutAndAJumpGoesOnAtTheEnd) {
  Written w;
  RecordingTimeline t(BothTracks(48000), &w);
  for (int i = 0; i < 150; ++i) t.Picture({1}, i % 30 == 0, i * 33, 0, i * 33);
  const double frameMs = 1024 * 1000.0 / 48000;
  for (int i = 0; i < 50; ++i) {
    const int stamp = static_cast<int>(std::lround(i * frameMs));
    t.Sound(Frame(stamp), stamp, stamp);
  }
  const int again = static_cast<int>(std::lround(47 * frameMs));
  t.Sound(Frame(again), again, 1050);  // a repeat of an earlier frame
  for (int i = 0; i < 40; ++i) {
    const int stamp = 900000 + i * 21;  // the phone's clock jumped 15 minutes
    t.Sound(Frame(stamp), stamp, 1071 + i * 21);
  }
  t.Finish();
  const RecordingTimeline::Counts n = t.GetCounts();
  EXPECT_EQ(n.clockJumps, 1);
  ASSERT_GT(w.sound.size(), 51u);
  EXPECT_EQ(w.sound[50], "900000");
  EXPECT_GE(n.soundLeftOut, 1);
}

// --- the queue to the writer ---------------------------------------------------

RecordingPacket Packet(bool picture, bool key, int64_t arrivalMs, size_t bytes = 100) {
  RecordingPacket p;
  p.picture = picture;
  p.key = key;
  p.timestampMs = static_cast<int>(arrivalMs);
  p.arrivalMs = arrivalMs;
  p.data.assign(bytes, 0);
  return p;
}

// A writer that does not keep up: once the queue holds its span, pictures
// and sound are left out until a key picture finds room again; what went
// in comes out in order, and the close lets the writer take all of it.
TEST(RecordingQueue, LeavesOutUpToTheNextKeyPictureThatFindsRoom) {
  RecordingQueue q(1000, 1 << 20);
  int64_t now = 0;
  int queued = 0;
  for (; now < 1500; now += 33) queued += q.Push(Packet(true, now % 990 == 0, now));
  EXPECT_EQ(queued, 31);  // up to 1 s after the first
  RecordingQueue::LeftOut out = q.GetLeftOut();
  EXPECT_EQ(out.times, 1);
  EXPECT_EQ(out.pictures, 15);
  EXPECT_FALSE(q.Push(Packet(false, false, now)));
  // The writer takes everything: room again, but only a key picture ends the gap.
  RecordingPacket p;
  for (int i = 0; i < queued; ++i) ASSERT_TRUE(q.Pop(&p));
  EXPECT_FALSE(q.Push(Packet(true, false, now + 33)));
  EXPECT_FALSE(q.Push(Packet(false, false, now + 40)));
  EXPECT_TRUE(q.Push(Packet(true, true, now + 66)));
  EXPECT_TRUE(q.Push(Packet(false, false, now + 70)));
  out = q.GetLeftOut();
  EXPECT_EQ(out.pictures, 16);
  EXPECT_EQ(out.soundFrames, 2);
  q.Close();
  EXPECT_FALSE(q.Push(Packet(true, true, now + 99)));
  ASSERT_TRUE(q.Pop(&p));
  EXPECT_TRUE(p.key);
  ASSERT_TRUE(q.Pop(&p));
  EXPECT_FALSE(p.picture);
  EXPECT_FALSE(q.Pop(&p));
}

TEST(RecordingQueue, IsBoundedByBytesToo) {
  RecordingQueue q(1000000, 1000);
  EXPECT_TRUE(q.Push(Packet(true, true, 0, 600)));
  EXPECT_FALSE(q.Push(Packet(true, false, 1, 600)));
  EXPECT_EQ(q.GetLeftOut().pictures, 1);
}

}  // namespace
