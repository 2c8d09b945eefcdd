// The MP4 recording state fed with the test clips' packets the way the media
// centre pushes them (parameter sets as NAL units, access units
// length-prefixed with their composition times, the AAC configuration first,
// times from the first packet). What can be seen from inside is checked here
// (refusals, captured configuration, sample counts, where the sound goes,
// file names); every file a case leaves in TAVRO_RECORDING_DIR comes with
// its expectations (NAME.mp4 and NAME.json) for check-recordings.py, which
// reads it with Debian's ffprobe and ffmpeg after this program has ended.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "client/media/recording_state.h"
#include "tests/appcore/test_paths.h"
#include "tests/media/clip.h"
#include "tests/recording/expectations.h"

namespace {

std::wstring OutDir() { return WinePathFromEnv("TAVRO_RECORDING_DIR"); }

std::wstring OutPath(const std::wstring& name) { return OutDir() + L"\\" + name; }

bool FileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

int CountFiles(const std::wstring& folder) {
  int n = 0;
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return 0;
  do {
    if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ++n;
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  return n;
}

int64_t FileSize(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA a;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &a)) return -1;
  return (int64_t(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
}

// What check-recordings.py is to find in a file.
struct Expect : RecordingExpect {
  Expect& Tracks(int w, int h, int framesPerSecond, int rate = 0, int ch = 0) {
    RecordingExpect::Tracks(w, h, framesPerSecond, rate, ch);
    return *this;
  }
  // The audio track as the recording state wrote it (the phone's frames and
  // the silent ones).
  Expect& Sound(const RecordingState::Counters& c) {
    audioFrames = c.audioSamples;
    return *this;
  }
};

void WriteExpectations(const std::wstring& path, const Expect& e) { ASSERT_TRUE(WriteRecordingExpectations(path, e)); }

MediaFormat Format(int width, int height, int fps, int rate, int channels) {
  MediaFormat f;
  f.width = width;
  f.height = height;
  f.framesPerSecond = fps;
  f.audioSampleRate = rate;
  f.audioChannels = channels;
  return f;
}

// A clip packet as the media centre pushes it, `shiftMs` later than the clip has it.
void Offer(RecordingState& r, const ClipPacket& p, int shiftMs = 0) {
  const int size = static_cast<int>(p.data.size());
  if (!p.video) {
    r.RecordAudioPacket(p.data.data(), size, p.timestampMs + shiftMs);
  } else if (p.startCodeLength == 4) {
    r.RecordParameterSet(p.data.data(), size);
  } else {
    r.RecordPicture(p.data.data(), size, p.timestampMs + shiftMs, p.compositionMs);
  }
}

bool IsPicture(const ClipPacket& p) { return p.video && p.startCodeLength == 0; }

// Offers pictures video[from...] to a running recording, counting them.
void OfferPictures(RecordingState& r, const std::vector<const ClipPacket*>& video, size_t from, Expect* e) {
  for (size_t i = from; i < video.size(); ++i) {
    Offer(r, *video[i]);
    e->Picture(video[i]->keyframe);
  }
}

// Feeds a clip's packets to a recorder and keeps count of what a file
// started at some point must hold: after StartRecord the video track begins
// at the next keyframe; the sound offered while the recording runs is
// counted.
class Feeder {
public:
  Feeder(RecordingState& r, const Clip& clip) : r_(r), clip_(clip), hasVideo_(clip.VideoFrames() > 0) {}

  // Offers packets up to (not including) the n-th picture of the clip (of
  // a clip without video: its n-th audio frame).
  void UpToPicture(int n) {
    while (next_ < clip_.packets.size()) {
      const ClipPacket& p = clip_.packets[next_];
      if (IsUnit(p) && units_ >= n) return;
      OfferOne();
    }
  }
  void ToEnd() { UpToPicture(1 << 30); }

  bool Start(const std::wstring& path) {
    const bool ok = r_.StartRecord(path);
    if (ok) {
      counting_ = true;
      videoStarted_ = false;
      expect_.videoFrames = 0;
      expect_.keyframes = 0;
      audioOffered_ = 0;
    }
    return ok;
  }
  void Stop() {
    r_.StopRecord();
    counting_ = false;
  }
  Expect& expect() { return expect_; }
  // AAC frames of the phone offered while the recording ran.
  int64_t AudioOffered() const { return audioOffered_; }

private:
  bool IsUnit(const ClipPacket& p) const { return hasVideo_ ? IsPicture(p) : !p.video && !p.audioConfig; }

  void OfferOne() {
    const ClipPacket& p = clip_.packets[next_++];
    Offer(r_, p);
    if (IsUnit(p)) ++units_;
    if (!counting_) return;
    if (IsPicture(p)) {
      if (!videoStarted_ && !p.keyframe) return;
      videoStarted_ = true;
      expect_.Picture(p.keyframe);
    } else if (!p.video && !p.audioConfig) {
      ++audioOffered_;
    }
  }

  RecordingState& r_;
  const Clip& clip_;
  const bool hasVideo_;
  size_t next_ = 0;
  int units_ = 0;
  bool counting_ = false;
  bool videoStarted_ = false;
  int64_t audioOffered_ = 0;
  Expect expect_;
};

// --- files read by ffprobe ---------------------------------------------------

struct ClipCase {
  const char* name;        // also the file name
  const char* clip;
  MediaFormat format;
  bool mute;
  int startAtPicture;      // StartRecord before this picture
  int stopAtPicture;       // StopRecord before this one (-1: at the end)
  int width, height;       // the track's picture size
  bool bPictures;          // the clip's pictures are reordered and carry their index
};

class ClipRecording : public ::testing::TestWithParam<ClipCase> {};

TEST_P(ClipRecording, HoldsWhatWasSentFromTheFirstKeyframeOn) {
  const ClipCase& c = GetParam();
  Clip clip = LoadClip(c.clip);
  RecordingState r;
  r.ResetCapture(c.format, c.mute);
  Feeder feed(r, clip);
  feed.expect().width = c.format.width > 0 ? c.width : 0;
  feed.UpToPicture(c.startAtPicture);
  const std::wstring path = OutPath(std::wstring(c.name, c.name + strlen(c.name)) + L".mp4");
  ASSERT_TRUE(feed.Start(path));
  EXPECT_TRUE(r.IsRecording());
  EXPECT_EQ(r.FilePath(), path);
  if (c.stopAtPicture < 0) {
    feed.ToEnd();
  } else {
    feed.UpToPicture(c.stopAtPicture);
  }
  feed.Stop();  // also what the end of a connection does
  EXPECT_FALSE(r.IsRecording());
  EXPECT_TRUE(r.LastCloseComplete());

  Expect e = feed.expect();
  e.reordered = c.bPictures;
  e.indexed = c.bPictures;
  const RecordingState::Counters counters = r.GetCounters();
  if (c.format.width > 0) {
    e.height = c.height;
    e.fps = c.format.framesPerSecond;
    EXPECT_EQ(counters.videoSamples, e.videoFrames);
    EXPECT_GT(e.videoFrames, 0);
  } else {
    e.videoFrames = 0;
    EXPECT_EQ(counters.videoSamples, 0);
  }
  if (c.format.audioSampleRate > 0 && !c.mute) {
    e.sampleRate = c.format.audioSampleRate;
    e.channels = c.format.audioChannels;
    // Every frame of the phone's sound is in the file or counted out
    // (before the first picture, past the last); silence fills the rest.
    EXPECT_GT(counters.audioSamples - counters.silentFrames, 0);
    EXPECT_EQ(counters.audioSamples - counters.silentFrames + counters.audioLeftOut, feed.AudioOffered());
    e.audioFrames = counters.audioSamples;
  } else {
    e.audioFrames = 0;
    EXPECT_EQ(counters.audioSamples, 0);
    EXPECT_EQ(counters.aacConfigCount, 0) << "a muted connection keeps no audio";
  }
  WriteExpectations(path, e);
}

const MediaFormat kStereo = Format(640, 480, 30, 44100, 2);
const MediaFormat kReordered = Format(1366, 768, 30, 48000, 1);

const ClipCase kClipCases[] = {
    {"stereo-whole", "bars-640x480-stereo.flv", kStereo, false, 0, -1, 640, 480, false},
    // Started inside a picture group: the file begins at the next keyframe (picture 30).
    {"started-mid-group", "bars-640x480-stereo.flv", kStereo, false, 10, -1, 640, 480, false},
    // The phone leaves mid-group: the close at the end of the connection completes the file.
    {"cut-by-phone-leaving", "bars-640x480-stereo.flv", kStereo, false, 0, 47, 640, 480, false},
    {"mono-48k-25fps", "bars-320x240-mono.flv", Format(320, 240, 25, 48000, 1), false, 0, -1, 320, 240, false},
    {"muted", "bars-640x480-stereo.flv", kStereo, true, 0, -1, 640, 480, false},
    {"audio-only", "media-mono.flv", Format(0, 0, 0, 48000, 1), false, 0, -1, 0, 0, false},
    // A new sequence header at picture 30 (320x240): into the track in front of the next picture.
    {"across-size-change", "size-change.flv", kStereo, false, 0, -1, 640, 480, false},
    // Started after the change: the track carries the parameter sets in use now.
    {"after-size-change", "size-change.flv", kStereo, false, 30, -1, 320, 240, false},
    // The second size's parameter sets come inside its first keyframe.
    {"across-in-band-size-change", "media-sizechange.flv", Format(640, 480, 30, 0, 0), false, 0, -1, 640, 480,
     false},
    // B-pictures in decoding order, with their composition times.
    {"reordered-whole", "bframes-1366x768-mono.flv", kReordered, false, 0, -1, 1366, 768, true},
    {"reordered-started-mid-group", "bframes-1366x768-mono.flv", kReordered, false, 10, -1, 1366, 768, true},
    // Cut between a P-picture and the B-pictures shown before it.
    {"reordered-cut-mid-group", "bframes-1366x768-mono.flv", kReordered, false, 0, 45, 1366, 768, true},
};

INSTANTIATE_TEST_SUITE_P(Clips, ClipRecording, ::testing::ValuesIn(kClipCases),
                         [](const ::testing::TestParamInfo<ClipCase>& info) {
                           std::string n = info.param.name;
                           for (char& ch : n)
                             if (ch == '-') ch = '_';
                           return n;
                         });

// Composition times are the phone's: one that would show a picture before
// its decoding time (negative), or absurdly late, is bounded to 0..1 s, and
// every picture still goes into the file. The offsets are read back from
// the file: the first second's pictures (some of them negative, down to the
// 24-bit field's least) are shown when decoded, the later ones (the field's
// most) one second after.
TEST(Recording, CompositionTimesOutOfRangeAreBoundedAndNoPictureIsLost) {
  const Clip clip = LoadClip("bars-640x480-stereo.flv");
  RecordingState r;
  r.ResetCapture(Format(640, 480, 30, 0, 0), false);
  const std::wstring path = OutPath(L"composition-out-of-range.mp4");
  int pictures = 0;
  Expect e;
  for (const ClipPacket& p : clip.packets) {
    if (!p.video) continue;
    if (!IsPicture(p)) {
      Offer(r, p);
      continue;
    }
    if (pictures == 0) {
      ASSERT_TRUE(r.StartRecord(path));
    }
    const int early[3] = {-100, 0, -8388608};
    const bool late = pictures >= 30;
    r.RecordPicture(p.data.data(), int(p.data.size()), p.timestampMs, late ? 8388607 : early[pictures % 3]);
    e.compositions.push_back(late ? 90000 : 0);
    e.Picture(p.keyframe);
    ++pictures;
  }
  r.StopRecord();
  EXPECT_TRUE(r.LastCloseComplete());
  EXPECT_EQ(r.GetCounters().videoSamples, pictures);
  e.reordered = 1;
  WriteExpectations(path, e.Tracks(640, 480, 30));
}

// --- where the sound goes ----------------------------------------------------

// The clip's packets in the order a phone sends them when its pictures
// travel `latencyMs` behind their sound (its encoder takes that long), with
// the sound of [gapFromMs, gapToMs) missing. The configuration (parameter
// sets, AAC configuration) comes first, as it does from a phone.
std::vector<const ClipPacket*> Sent(const Clip& clip, int latencyMs, int gapFromMs = 0, int gapToMs = 0) {
  std::vector<std::pair<int, const ClipPacket*>> timed;
  for (const ClipPacket& p : clip.packets) {
    const bool sound = !p.video && !p.audioConfig;
    if (sound && p.timestampMs >= gapFromMs && p.timestampMs < gapToMs) continue;
    timed.emplace_back(IsPicture(p) ? p.timestampMs + latencyMs : sound ? p.timestampMs : INT32_MIN, &p);
  }
  std::stable_sort(timed.begin(), timed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<const ClipPacket*> out;
  for (const auto& t : timed) out.push_back(t.second);
  return out;
}

// Records the packets whole into NAME.mp4; the expectations say what the
// file holds (the sound as the recording state counts it).
RecordingState::Counters RecordWhole(const std::vector<const ClipPacket*>& packets, const MediaFormat& format,
                                     const std::wstring& name, Expect* e) {
  RecordingState r;
  r.ResetCapture(format, false);
  const std::wstring path = OutPath(name);
  size_t i = 0;
  for (; i < packets.size() && !IsPicture(*packets[i]) && (packets[i]->video || packets[i]->audioConfig); ++i) {
    Offer(r, *packets[i]);
  }
  EXPECT_TRUE(r.StartRecord(path));
  for (; i < packets.size(); ++i) {
    Offer(r, *packets[i]);
    if (IsPicture(*packets[i])) e->Picture(packets[i]->keyframe);
  }
  r.StopRecord();
  e->Sound(r.GetCounters());
  return r.GetCounters();
}

// The file's sound is the same whether the pictures travel with their sound
// or a good while behind it: sound that arrives ahead of its pictures waits
// for them, sound from before the first picture is left out.
TEST(RecordingSound, DoesNotDependOnHowLateThePicturesTravel) {
  const struct {
    const char* clip;
    MediaFormat format;
    const wchar_t* name;
  } cases[] = {{"bars-640x480-stereo.flv", kStereo, L"latency-%d.mp4"},
               {"bframes-1366x768-mono.flv", kReordered, L"latency-reordered-%d.mp4"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clip);
    const Clip clip = LoadClip(c.clip);
    RecordingState::Counters counts[2];
    const int latencies[2] = {0, 200};
    for (int k = 0; k < 2; ++k) {
      wchar_t name[64];
      swprintf(name, 64, c.name, latencies[k]);
      Expect e;
      counts[k] = RecordWhole(Sent(clip, latencies[k]), c.format, name, &e);
      e.Tracks(c.format.width, c.format.height, 30, c.format.audioSampleRate, c.format.audioChannels);
      e.keyframes = -1;
      e.reordered = e.indexed = c.format.width == 1366;
      WriteExpectations(OutPath(name), e);
    }
    EXPECT_GT(counts[0].audioSamples, 0);
    EXPECT_EQ(counts[1].audioSamples, counts[0].audioSamples);
    EXPECT_EQ(counts[1].silentFrames, counts[0].silentFrames);
    EXPECT_EQ(counts[1].audioLeftOut, counts[0].audioLeftOut);
  }
}

// A gap in the phone's sound becomes silence where it was, so that the
// sound after it stays with its pictures.
TEST(RecordingSound, AGapBecomesSilenceInItsPlace) {
  const Clip clip = LoadClip("bars-640x480-stereo.flv");
  Expect e;
  const RecordingState::Counters c =
      RecordWhole(Sent(clip, 0, 1000, 1500), kStereo, L"sound-with-a-gap.mp4", &e);
  // Half a second of 1024-sample frames at 44.1 kHz.
  EXPECT_GE(c.silentFrames, 20);
  EXPECT_LE(c.silentFrames, 23);
  e.Tracks(640, 480, 30, 44100, 2);
  e.keyframes = -1;
  e.silentFrom = 1.05;
  e.silentTo = 1.45;
  WriteExpectations(OutPath(L"sound-with-a-gap.mp4"), e);
}

// The clip's sound ends 0.33 s before its picture: silence makes up the
// rest, so that the sound is as long as the picture.
TEST(RecordingSound, SoundThatEndsBeforeThePictureIsMadeUpWithSilence) {
  const Clip clip = LoadClip("media-bars.flv");
  const std::vector<const ClipPacket*> audio = clip.Audio();
  ASSERT_LT(audio.back()->timestampMs, 1700);
  Expect e;
  const RecordingState::Counters c = RecordWhole(Sent(clip, 0), kStereo, L"sound-shorter-than-picture.mp4", &e);
  EXPECT_GE(c.silentFrames, 13);
  e.Tracks(640, 480, 30, 44100, 2);
  e.keyframes = -1;
  e.silentFrom = (audio.back()->timestampMs + 23) / 1000.0 + 0.05;
  e.silentTo = 1.95;
  WriteExpectations(OutPath(L"sound-shorter-than-picture.mp4"), e);
}

// Pictures that stop coming do not hold the sound back for more than a
// second: it is written all the same, and the last picture stays on screen
// for it, so that both tracks end together.
TEST(RecordingSound, APictureThatStallsHoldsTheSoundAtMostASecond) {
  const Clip clip = LoadClip("bars-640x480-stereo.flv");
  RecordingState r;
  r.ResetCapture(kStereo, false);
  const std::wstring path = OutPath(L"stalled-picture.mp4");
  int pictures = 0;
  for (const ClipPacket& p : clip.packets) {
    if (IsPicture(p)) {
      if (pictures == 0) {
        ASSERT_TRUE(r.StartRecord(path));
      }
      if (++pictures > 30) continue;  // the picture stalls after one second
    }
    Offer(r, p);
  }
  r.StopRecord();
  EXPECT_TRUE(r.LastCloseComplete());
  const RecordingState::Counters c = r.GetCounters();
  EXPECT_EQ(c.videoSamples, 30);
  // About two seconds of sound came after the last picture; all but the
  // last second of it is written.
  const double soundMs = c.audioSamples * 1024 * 1000.0 / 44100;
  EXPECT_GT(soundMs, 1000 + 900);
  EXPECT_LT(soundMs, 1000 + 1100);
  Expect e;
  e.Tracks(640, 480, 30, 44100, 2).Sound(c);
  e.videoFrames = -1;  // 30, as counted above, the last one lasting a second longer
  e.keyframes = 1;
  WriteExpectations(path, e);
}

// A file without pictures gets its sound as it comes; a gap of up to ten
// seconds becomes silence, a longer one is a jump of the phone's clock and
// is closed up.
TEST(RecordingSound, AudioOnlyGapsBecomeSilenceAndClockJumpsCloseUp) {
  const Clip clip = LoadClip("media-mono.flv");
  const struct {
    int shiftMs;
    int64_t silent;  // frames of 1024 samples at 48 kHz
    const wchar_t* name;
  } cases[] = {{300, 14, L"audio-only-gap.mp4"}, {60000, 0, L"audio-only-clock-jump.mp4"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shiftMs);
    RecordingState r;
    r.ResetCapture(Format(0, 0, 0, 48000, 1), false);
    Offer(r, *clip.AudioConfig());
    const std::wstring path = OutPath(c.name);
    ASSERT_TRUE(r.StartRecord(path));
    Expect e;
    for (const ClipPacket* p : clip.Audio()) Offer(r, *p, p->timestampMs >= 500 ? c.shiftMs : 0);
    r.StopRecord();
    const RecordingState::Counters counts = r.GetCounters();
    EXPECT_EQ(counts.silentFrames, c.silent);
    EXPECT_EQ(counts.audioSamples - counts.silentFrames, static_cast<int64_t>(clip.Audio().size()));
    e.Tracks(0, 0, 0, 48000, 1).Sound(counts);
    if (c.silent > 0) {
      e.silentFrom = 0.55;
      e.silentTo = 0.75;
    }
    WriteExpectations(path, e);
  }
}

TEST(Recording, PathOutsideTheBasicPlaneIsWrittenUnderItsExactName) {
  Clip clip = LoadClip("bars-320x240-mono.flv");
  RecordingState r;
  r.ResetCapture(Format(320, 240, 25, 48000, 1), false);
  Feeder feed(r, clip);
  feed.expect().width = 320;
  feed.UpToPicture(0);
  // A camera emoji and a CJK extension-B character (surrogate pairs), and an accented letter.
  const std::wstring path = OutPath(L"caf\u00e9 \U0001F3A5 \U00020000 clip.mp4");
  ASSERT_TRUE(feed.Start(path));
  feed.ToEnd();
  feed.Stop();
  ASSERT_TRUE(FileExists(path));
  WriteExpectations(path, feed.expect().Tracks(320, 240, 25, 48000, 1).Sound(r.GetCounters()));
}

TEST(Recording, TwoRecordingsWithinOneSecondLeaveTwoFiles) {
  Clip clip = LoadClip("bars-640x480-stereo.flv");
  RecordingState r;
  r.ResetCapture(Format(640, 480, 30, 44100, 2), false);
  Feeder feed(r, clip);
  feed.expect().width = 640;
  feed.UpToPicture(0);
  // The name the application makes from the local time, twice in one second.
  const std::wstring path = OutPath(L"2026-12-14 135231.mp4");
  const std::wstring second = OutPath(L"2026-12-14 135231 (2).mp4");
  ASSERT_TRUE(feed.Start(path));
  feed.UpToPicture(40);
  feed.Stop();
  Expect e1 = feed.expect().Tracks(640, 480, 30, 44100, 2).Sound(r.GetCounters());
  const int64_t firstSize = FileSize(path);
  ASSERT_GT(firstSize, 0);

  ASSERT_TRUE(feed.Start(path));
  EXPECT_EQ(r.FilePath(), second) << "the first file is not replaced";
  feed.ToEnd();
  feed.Stop();
  EXPECT_EQ(FileSize(path), firstSize);
  WriteExpectations(path, e1);
  WriteExpectations(second, feed.expect().Tracks(640, 480, 30, 44100, 2).Sound(r.GetCounters()));
}

// The sync flag comes from any NAL unit of a picture, not just the first:
// pictures that begin with an access unit delimiter still start the file
// and are marked as sync samples.
TEST(Recording, KeyframesBehindOtherNalUnitsAreSyncSamples) {
  Clip clip = LoadClip("bars-640x480-stereo.flv");
  RecordingState r;
  r.ResetCapture(Format(640, 480, 30, 0, 0), false);
  const std::wstring path = OutPath(L"delimited-pictures.mp4");
  bool started = false;
  Expect e;
  for (const ClipPacket& p : clip.packets) {
    if (!p.video) continue;
    if (!IsPicture(p)) {
      Offer(r, p);
      continue;
    }
    if (!started) {
      ASSERT_TRUE(r.StartRecord(path));
      started = true;
    }
    // 00 00 00 02 09 F0: an access unit delimiter in front.
    std::vector<uint8_t> b = {0, 0, 0, 2, 0x09, 0xF0};
    b.insert(b.end(), p.data.begin(), p.data.end());
    r.RecordPicture(b.data(), int(b.size()), p.timestampMs, p.compositionMs);
    e.Picture(p.keyframe);
  }
  r.StopRecord();
  EXPECT_EQ(r.GetCounters().videoSamples, e.videoFrames) << "the first picture is a keyframe behind a delimiter";
  WriteExpectations(path, e.Tracks(640, 480, 30));
}

// Damaged pictures from the phone never reach the file: one is left out with
// the pictures that depend on it, up to the next keyframe.
TEST(Recording, DamagedPicturesAreLeftOutUpToTheNextKeyframe) {
  Clip clip = LoadClip("bars-640x480-stereo.flv");
  RecordingState r;
  r.ResetCapture(Format(640, 480, 30, 0, 0), false);
  const std::wstring path = OutPath(L"damaged-pictures.mp4");
  Expect e;
  int picture = 0;
  bool skipping = false;
  for (const ClipPacket& p : clip.packets) {
    if (!p.video) continue;
    if (!IsPicture(p)) {
      Offer(r, p);
      if (p.startCodeLength == 4 && !r.IsRecording() && r.GetCounters().parameterSetCount == 2) {
        ASSERT_TRUE(r.StartRecord(path));
      }
      continue;
    }
    std::vector<uint8_t> b = p.data;
    if (p.keyframe) skipping = false;
    switch (picture++) {
      case 5: b[0] = 0xFF; skipping = true; break;                // a length far past the end
      case 35: b.resize(b.size() - 1); skipping = true; break;    // cut short
      case 50: b[0] = b[1] = b[2] = b[3] = 0; skipping = true; break;  // an empty unit
      case 70: b.resize(3); skipping = true; break;               // shorter than a length field
      default: break;
    }
    r.RecordPicture(b.data(), int(b.size()), p.timestampMs, p.compositionMs);
    if (!skipping) e.Picture(p.keyframe);
  }
  r.StopRecord();
  EXPECT_EQ(r.GetCounters().videoSamples, e.videoFrames);
  EXPECT_EQ(e.videoFrames, 20);
  EXPECT_EQ(r.GetCounters().videoLeftOut, 90 - e.videoFrames);
  // The picture before each span left out stays on screen for it (26 pictures).
  e.intervals = {3000, 26 * 3000};
  WriteExpectations(path, e.Tracks(640, 480, 30));
}

// --- refusals and the captured configuration --------------------------------

TEST(Recording, StartIsRefusedWithoutAFileUntilTheConnectionHasItsParameterSets) {
  Clip clip = LoadClip("bars-640x480-stereo.flv");
  RecordingState r;
  r.ResetCapture(Format(640, 480, 30, 44100, 2), false);
  const std::wstring path = OutPath(L"refused-early.mp4");
  EXPECT_FALSE(r.StartRecord(path));
  const std::vector<const ClipPacket*> video = clip.Video();
  Offer(r, *video[0]);  // the SPS
  EXPECT_EQ(r.GetCounters().parameterSetCount, 1);
  EXPECT_FALSE(r.StartRecord(path));
  EXPECT_FALSE(FileExists(path));
  Offer(r, *video[1]);  // the PPS
  EXPECT_EQ(r.GetCounters().parameterSetCount, 2);
  ASSERT_TRUE(r.StartRecord(path));
  EXPECT_TRUE(FileExists(path));
  r.StopRecord();
  DeleteFileW(path.c_str());
}

struct RefusalCase {
  const char* name;
  MediaFormat format;
  bool feedVideoHeader;
  bool feedAudioConfig;
  const wchar_t* path;  // below the output folder
};

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, CreatesNoFile) {
  const RefusalCase& c = GetParam();
  Clip clip = LoadClip("bars-640x480-stereo.flv");
  RecordingState r;
  r.ResetCapture(c.format, false);
  for (const ClipPacket& p : clip.packets) {
    if ((p.video && !IsPicture(p) && c.feedVideoHeader) || (p.audioConfig && c.feedAudioConfig)) Offer(r, p);
  }
  const std::wstring path = OutPath(c.path);
  const int files = CountFiles(OutDir());
  EXPECT_FALSE(r.StartRecord(path));
  EXPECT_FALSE(r.IsRecording());
  EXPECT_EQ(CountFiles(OutDir()), files);
}

const RefusalCase kRefusals[] = {
    {"FrameRateZero", Format(640, 480, 0, 44100, 2), true, true, L"fps0.mp4"},
    {"FrameRateNegative", Format(640, 480, -5, 44100, 2), true, true, L"fps-negative.mp4"},
    {"AudioOnlyBeforeItsConfiguration", Format(0, 0, 0, 44100, 2), true, false, L"no-aac.mp4"},
    {"NeitherTrackPossible", Format(0, 0, 30, 0, 0), true, true, L"nothing.mp4"},
    // The file is created, then its video track is refused: the file goes again.
    {"VideoTrackRefused", Format(640, 480, 100000, 44100, 2), true, true, L"track-refused.mp4"},
    {"FolderMissing", Format(640, 480, 30, 44100, 2), true, true, L"no such folder\\x.mp4"},
    {"NameIsAFolder", Format(640, 480, 30, 44100, 2), true, true, L""},
};

INSTANTIATE_TEST_SUITE_P(Cases, Refusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST(Recording, StartWhileRecordingAnswersTrueAndStartsNoSecondFile) {
  Clip clip = LoadClip("bars-640x480-stereo.flv");
  RecordingState r;
  r.ResetCapture(Format(640, 480, 30, 44100, 2), false);
  Feeder feed(r, clip);
  feed.UpToPicture(0);
  const std::wstring path = OutPath(L"started-twice.mp4");
  ASSERT_TRUE(r.StartRecord(path));
  EXPECT_TRUE(r.StartRecord(OutPath(L"started-twice-other.mp4")));
  EXPECT_EQ(r.FilePath(), path);
  EXPECT_FALSE(FileExists(OutPath(L"started-twice-other.mp4")));
  r.StopRecord();
  r.StopRecord();  // nothing to close
  DeleteFileW(path.c_str());
}

// Every connection records with its own configuration: after ResetCapture
// the previous connection's SPS, PPS and AAC configuration are gone.
TEST(Recording, ANewConnectionNeverRecordsWithTheLastOnesConfiguration) {
  Clip stereo = LoadClip("bars-640x480-stereo.flv");
  RecordingState r;
  r.ResetCapture(Format(640, 480, 30, 44100, 2), false);
  Feeder first(r, stereo);
  first.UpToPicture(3);
  EXPECT_EQ(r.GetCounters().parameterSetCount, 2);
  EXPECT_EQ(r.GetCounters().aacConfigCount, 1);

  r.ResetCapture(Format(640, 480, 30, 44100, 2), false);
  EXPECT_EQ(r.GetCounters().parameterSetCount, 0);
  EXPECT_EQ(r.GetCounters().aacConfigCount, 0);
  const std::wstring path = OutPath(L"second-connection-video-only.mp4");
  EXPECT_FALSE(r.StartRecord(path)) << "the last connection's SPS and PPS are not used";
  // This connection's parameter sets arrive, its audio configuration not yet:
  // the file gets the video track only.
  const std::vector<const ClipPacket*> video = stereo.Video();
  Offer(r, *video[0]);
  Offer(r, *video[1]);
  ASSERT_TRUE(r.StartRecord(path));
  Expect e;
  OfferPictures(r, video, 2, &e);
  r.StopRecord();
  WriteExpectations(path, e.Tracks(640, 480, 30));
}

// A recording never spans two connections: the end of one closes its file
// and refuses a start until the next connection has its own parameter sets;
// a connection that starts while a recording runs (no end was seen) closes
// that recording first.
TEST(Recording, ARecordingNeverSpansTwoConnections) {
  Clip stereo = LoadClip("bars-640x480-stereo.flv");
  RecordingState r;
  r.ResetCapture(Format(640, 480, 30, 44100, 2), false);
  Feeder first(r, stereo);
  first.expect().width = 640;
  first.UpToPicture(0);
  const std::wstring ended = OutPath(L"ended-with-its-connection.mp4");
  ASSERT_TRUE(first.Start(ended));
  first.UpToPicture(31);
  r.EndConnection();
  EXPECT_FALSE(r.IsRecording());
  EXPECT_TRUE(r.LastCloseComplete());
  WriteExpectations(ended, first.expect().Tracks(640, 480, 30, 44100, 2).Sound(r.GetCounters()));
  const int files = CountFiles(OutDir());
  EXPECT_FALSE(r.StartRecord(OutPath(L"between-connections.mp4"))) << "no connection, no recording";
  EXPECT_EQ(CountFiles(OutDir()), files);

  r.ResetCapture(Format(640, 480, 30, 44100, 2), false);
  Feeder second(r, stereo);
  second.expect().width = 640;
  second.UpToPicture(0);
  const std::wstring cut = OutPath(L"cut-by-the-next-connection.mp4");
  ASSERT_TRUE(second.Start(cut));
  second.UpToPicture(31);
  r.ResetCapture(Format(320, 240, 25, 48000, 1), false);
  EXPECT_FALSE(r.IsRecording());
  EXPECT_TRUE(r.LastCloseComplete());
  EXPECT_EQ(r.GetCounters().parameterSetCount, 0);
  WriteExpectations(cut, second.expect().Tracks(640, 480, 30, 44100, 2).Sound(r.GetCounters()));
}

// The first packet of a connection's audio is its configuration only when it
// reads as one; a raw frame in its place gives the file no audio track
// rather than a track whose configuration is garbage.
TEST(Recording, AFirstAudioPacketThatIsNoConfigurationGivesNoAudioTrack) {
  Clip clip = LoadClip("bars-640x480-stereo.flv");
  RecordingState r;
  r.ResetCapture(Format(640, 480, 30, 44100, 2), false);
  const std::vector<const ClipPacket*> audio = clip.Audio();
  Offer(r, *audio[0]);  // a raw AAC frame where the configuration belongs
  EXPECT_EQ(r.GetCounters().aacConfigCount, 1);
  const std::vector<const ClipPacket*> video = clip.Video();
  Offer(r, *video[0]);
  Offer(r, *video[1]);
  const std::wstring path = OutPath(L"garbage-aac-config.mp4");
  ASSERT_TRUE(r.StartRecord(path));
  Expect e;
  OfferPictures(r, video, 2, &e);
  for (size_t i = 1; i < audio.size(); ++i) Offer(r, *audio[i]);
  EXPECT_EQ(r.GetCounters().audioSamples, 0);
  r.StopRecord();
  WriteExpectations(path, e.Tracks(640, 480, 30));
}

TEST(Recording, AnSpsTwiceBeforeAnyPpsCountsTwiceAndTheSecondWins) {
  Clip small = LoadClip("bars-320x240-mono.flv");
  Clip large = LoadClip("bars-640x480-stereo.flv");
  RecordingState r;
  r.ResetCapture(Format(640, 480, 30, 0, 0), false);
  Offer(r, *large.Video()[0]);
  Offer(r, *small.Video()[0]);
  EXPECT_EQ(r.GetCounters().parameterSetCount, 2);
  // No PPS yet: nothing to build the track with.
  const std::wstring path = OutPath(L"sps-twice.mp4");
  EXPECT_FALSE(r.StartRecord(path));
  EXPECT_FALSE(FileExists(path));
  // The PPS that follows completes the pair: the track takes the second SPS.
  Offer(r, *small.Video()[1]);
  ASSERT_TRUE(r.StartRecord(path));
  Expect e;
  OfferPictures(r, small.Video(), 2, &e);
  r.StopRecord();
  // The phone sends 25 pictures a second (30 announced): the file has 25.
  WriteExpectations(path, e.Tracks(320, 240, 25));
}

TEST(Recording, ARecordingStoppedBeforeItsFirstPictureLeavesNoFile) {
  Clip clip = LoadClip("bars-640x480-stereo.flv");
  RecordingState r;
  r.ResetCapture(Format(640, 480, 30, 44100, 2), false);
  Feeder feed(r, clip);
  feed.UpToPicture(5);
  const std::wstring path = OutPath(L"stopped-early.mp4");
  ASSERT_TRUE(feed.Start(path));
  feed.UpToPicture(20);  // no keyframe among them
  EXPECT_EQ(r.GetCounters().videoSamples, 0);
  feed.Stop();
  EXPECT_FALSE(r.LastCloseComplete());
  EXPECT_FALSE(FileExists(path));
}

// --- threads -----------------------------------------------------------------

// The two pins' threads offer packets while the user starts and stops
// recordings: every file is complete, and each start in the same second
// gets a file of its own.
TEST(Recording, StartsAndStopsWhileBothPinsFeedLeaveCompleteFiles) {
  Clip clip = LoadClip("bars-640x480-stereo.flv");
  RecordingState r;
  r.ResetCapture(Format(640, 480, 30, 44100, 2), false);
  const std::vector<const ClipPacket*> video = clip.Video();
  const std::vector<const ClipPacket*> audio = clip.Audio();
  Offer(r, *video[0]);
  Offer(r, *video[1]);
  Offer(r, *clip.AudioConfig());
  std::atomic<bool> stop{false};
  std::thread videoPin([&] {
    while (!stop) {
      for (size_t i = 2; i < video.size() && !stop; ++i) {
        Offer(r, *video[i]);
        Sleep(2);
      }
    }
  });
  std::thread audioPin([&] {
    while (!stop) {
      for (size_t i = 0; i < audio.size() && !stop; ++i) {
        Offer(r, *audio[i]);
        Sleep(3);
      }
    }
  });
  const std::wstring path = OutPath(L"busy.mp4");
  std::vector<std::wstring> files;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(r.StartRecord(path));
    files.push_back(r.FilePath());
    // Until the file has its first picture (a file without one is not
    // kept), however slowly a loaded machine runs the pin threads.
    for (int waited = 0; r.GetCounters().videoSamples == 0 && waited < 30000; waited += 10) Sleep(10);
    Sleep(200);
    r.StopRecord();
    EXPECT_TRUE(r.LastCloseComplete());
  }
  stop = true;
  videoPin.join();
  audioPin.join();
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0], path);
  EXPECT_EQ(files[3], OutPath(L"busy (4).mp4"));
  for (const std::wstring& f : files) {
    // Counts are not known from outside; -1 tells the checker to read the
    // file cleanly and check its tracks only. The pins loop the clip at
    // their own speeds, its times jumping back on each turn: the spans of
    // the two tracks depend on how the threads were scheduled.
    Expect e;
    e.Tracks(640, 480, 30, 44100, 2);
    e.videoFrames = -1;
    e.audioFrames = -1;
    e.keyframes = -1;
    e.sameSpan = false;
    WriteExpectations(f, e);
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (OutDir().empty()) {
    fprintf(stderr, "TAVRO_RECORDING_DIR is not set\n");
    return 2;
  }
  // The checker reads what this run leaves, nothing older.
  CreateDirectoryW(OutDir().c_str(), nullptr);
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((OutDir() + L"\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW(OutPath(fd.cFileName).c_str());
    } while (FindNextFileW(h, &fd));
    FindClose(h);
  }
  return RUN_ALL_TESTS();
}
