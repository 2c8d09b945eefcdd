// What tests/recording/check-recordings.py is to find in a recording a test
// left: NAME.json beside NAME.mp4, read after the test program has ended
// with Debian's ffprobe and ffmpeg. Shared by every test that leaves
// recordings (the recording state, the media road, the running Tavro.exe).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RecordingExpect {
  int width = 0, height = 0, fps = 0;  // width 0: no video track; -1: one of any size
  int64_t videoFrames = 0;             // -1: not known
  int keyframes = 0;                   // -1: not known
  int sampleRate = 0, channels = 0;    // 0: no audio track
  int64_t audioFrames = 0;             // -1: not known
  // 1: the pictures carry composition offsets (the file has a 'ctts' box);
  // 0: they carry none (no 'ctts'); -1: not checked.
  int reordered = 0;
  // The pictures carry their index in pixels: they come out one after the other.
  bool indexed = false;
  // Seconds of the audio track that are silent (-1: none to check); the
  // sound is heard around them.
  double silentFrom = -1, silentTo = -1;
  // Both tracks cover the same span. Not so for packets fed faster than a
  // phone sends them, whose picture and sound times run apart (a picture
  // that stalls has its sound written all the same).
  bool sameSpan = true;
  // The video sample durations allowed (all but the last sample's), in
  // 1/90000 s, and how far one may be from them; none given: one picture of
  // the announced rate, exactly.
  std::vector<int> intervals;
  int intervalSlack = 0;
  // The composition offset of each video sample in decoding order, in
  // 1/90000 s, as the file is to hold them (none given: not checked).
  std::vector<int> compositions;
  // The file records this sync clip of tests/data (make-sync-clips.sh): its
  // tones are checked against its white pictures, and the picture track's
  // span against the phone's.
  std::string syncClip;

  RecordingExpect& Tracks(int w, int h, int framesPerSecond, int rate = 0, int ch = 0) {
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

// Writes NAME.json beside the recording at `path` (a path ending in ".mp4").
// False when it cannot be written.
bool WriteRecordingExpectations(const std::wstring& path, const RecordingExpect& e);
