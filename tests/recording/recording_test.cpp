// The MP4 recording state fed with the test clips' packets the way the live
// source filter's pins offer them (parameter sets behind a start code, access
// units length-prefixed, the AAC configuration first). What can be seen from
// inside is checked here (refusals, captured configuration, sample counts,
// file names); every file a case leaves in TAVRO_RECORDING_DIR comes with
// its expectations (NAME.mp4 and NAME.json) for check-recordings.py, which
// reads it with Debian's ffprobe and ffmpeg after this program has ended.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "client/media/recording_state.h"
#include "tests/appcore/test_paths.h"
#include "tests/media/clip.h"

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

std::string Utf8(const std::wstring& s) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, s.c_str(), int(s.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.c_str(), int(s.size()), &out[0], n, nullptr, nullptr);
  return out;
}

// What check-recordings.py is to find in a file.
struct Expect {
  int width = 0, height = 0, fps = 0;  // width 0: no video track
  int64_t videoFrames = 0;
  int keyframes = 0;
  int sampleRate = 0, channels = 0;    // 0: no audio track
  int64_t audioFrames = 0;

  Expect& Tracks(int w, int h, int framesPerSecond, int rate = 0, int ch = 0) {
    width = w;
    height = h;
    fps = framesPerSecond;
    sampleRate = rate;
    channels = ch;
    return *this;
  }
  // One more picture in the video track.
  void Picture(bool keyframe) {
    ++videoFrames;
    if (keyframe) ++keyframes;
  }
};

// Writes NAME.json beside the recording at path (the same name, .json).
void WriteExpectations(const std::wstring& path, const Expect& e) {
  std::wstring json = path.substr(0, path.size() - 4) + L".json";
  FILE* f = _wfopen(json.c_str(), L"wb");
  ASSERT_NE(f, nullptr);
  fprintf(f,
          "{\"file\": \"%s\", \"width\": %d, \"height\": %d, \"fps\": %d, \"videoFrames\": %lld, "
          "\"keyframes\": %d, \"sampleRate\": %d, \"channels\": %d, \"audioFrames\": %lld}\n",
          Utf8(path.substr(path.find_last_of(L'\\') + 1)).c_str(), e.width, e.height, e.fps,
          static_cast<long long>(e.videoFrames), e.keyframes, e.sampleRate, e.channels,
          static_cast<long long>(e.audioFrames));
  fclose(f);
}

MediaFormat Format(int width, int height, int fps, int rate, int channels) {
  MediaFormat f;
  f.width = width;
  f.height = height;
  f.framesPerSecond = fps;
  f.audioSampleRate = rate;
  f.audioChannels = channels;
  return f;
}

// A clip packet as the pin holds it: SPS and PPS behind 00 00 00 01.
std::vector<uint8_t> PinBytes(const ClipPacket& p) {
  const size_t lead = p.startCodeLength == 4 ? 4 : 0;
  std::vector<uint8_t> b(lead + p.data.size(), 0);
  if (lead) b[3] = 1;
  if (!p.data.empty()) memcpy(b.data() + lead, p.data.data(), p.data.size());
  return b;
}

void Offer(RecordingState& r, const ClipPacket& p) {
  const std::vector<uint8_t> b = PinBytes(p);
  if (p.video) {
    r.RecordVideoPacket(b.data(), int(b.size()));
  } else {
    r.RecordAudioPacket(b.data(), int(b.size()));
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
// at the next keyframe and the audio track with it.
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
      expect_.videoFrames = expect_.audioFrames = 0;
      expect_.keyframes = 0;
    }
    return ok;
  }
  void Stop() {
    r_.StopRecord();
    counting_ = false;
  }
  Expect& expect() { return expect_; }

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
    } else if (!p.video && !p.audioConfig && (videoStarted_ || expect_.width == 0)) {
      ++expect_.audioFrames;
    }
  }

  RecordingState& r_;
  const Clip& clip_;
  const bool hasVideo_;
  size_t next_ = 0;
  int units_ = 0;
  bool counting_ = false;
  bool videoStarted_ = false;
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
    EXPECT_EQ(counters.audioSamples, e.audioFrames);
    EXPECT_GT(e.audioFrames, 0);
  } else {
    e.audioFrames = 0;
    EXPECT_EQ(counters.audioSamples, 0);
    EXPECT_EQ(counters.aacConfigCount, 0) << "a muted connection keeps no audio";
  }
  WriteExpectations(path, e);
}

const ClipCase kClipCases[] = {
    {"stereo-whole", "bars-640x480-stereo.flv", Format(640, 480, 30, 44100, 2), false, 0, -1, 640, 480},
    // Started inside a picture group: the file begins at the next keyframe (picture 30).
    {"started-mid-group", "bars-640x480-stereo.flv", Format(640, 480, 30, 44100, 2), false, 10, -1, 640, 480},
    // The phone leaves mid-group: the close at the end of the connection completes the file.
    {"cut-by-phone-leaving", "bars-640x480-stereo.flv", Format(640, 480, 30, 44100, 2), false, 0, 47, 640, 480},
    {"mono-48k-25fps", "bars-320x240-mono.flv", Format(320, 240, 25, 48000, 1), false, 0, -1, 320, 240},
    {"muted", "bars-640x480-stereo.flv", Format(640, 480, 30, 44100, 2), true, 0, -1, 640, 480},
    {"audio-only", "media-mono.flv", Format(0, 0, 0, 48000, 1), false, 0, -1, 0, 0},
    // A new sequence header at picture 30 (320x240): into the track in front of the next picture.
    {"across-size-change", "size-change.flv", Format(640, 480, 30, 44100, 2), false, 0, -1, 640, 480},
    // Started after the change: the track carries the parameter sets in use now.
    {"after-size-change", "size-change.flv", Format(640, 480, 30, 44100, 2), false, 30, -1, 320, 240},
    // The second size's parameter sets come inside its first keyframe.
    {"across-in-band-size-change", "media-sizechange.flv", Format(640, 480, 30, 0, 0), false, 0, -1, 640, 480},
};

INSTANTIATE_TEST_SUITE_P(Clips, ClipRecording, ::testing::ValuesIn(kClipCases),
                         [](const ::testing::TestParamInfo<ClipCase>& info) {
                           std::string n = info.param.name;
                           for (char& ch : n)
                             if (ch == '-') ch = '_';
                           return n;
                         });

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
  WriteExpectations(path, feed.expect().Tracks(320, 240, 25, 48000, 1));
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
  Expect e1 = feed.expect().Tracks(640, 480, 30, 44100, 2);
  const int64_t firstSize = FileSize(path);
  ASSERT_GT(firstSize, 0);

  ASSERT_TRUE(feed.Start(path));
  EXPECT_EQ(r.FilePath(), second) << "the first file is not replaced";
  feed.ToEnd();
  feed.Stop();
  EXPECT_EQ(FileSize(path), firstSize);
  WriteExpectations(path, e1);
  WriteExpectations(second, feed.expect().Tracks(640, 480, 30, 44100, 2));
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
    r.RecordVideoPacket(b.data(), int(b.size()));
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
    r.RecordVideoPacket(b.data(), int(b.size()));
    if (!skipping) e.Picture(p.keyframe);
  }
  r.StopRecord();
  EXPECT_EQ(r.GetCounters().videoSamples, e.videoFrames);
  EXPECT_EQ(e.videoFrames, 20);
  EXPECT_EQ(r.GetCounters().videoLeftOut, 90 - e.videoFrames);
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
  WriteExpectations(path, e.Tracks(320, 240, 30));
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
    Sleep(400);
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
    // file cleanly and check its tracks only.
    Expect e;
    e.Tracks(640, 480, 30, 44100, 2);
    e.videoFrames = -1;
    e.audioFrames = -1;
    e.keyframes = -1;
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
