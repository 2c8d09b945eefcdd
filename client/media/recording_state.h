// The media renderer's recording state: it captures the codec configuration
// of each phone connection from the packets the media centre pushes, and,
// while a recording runs, writes those packets unchanged into an MP4 file
// (Mp4Sink). It takes them as they are pushed, before the live source
// filter's queues, so the file gets everything the phone sent, whatever
// the live pictures and sound drop to keep their delay short.
//
//   ResetCapture              the start of a connection: forget the previous
//                             connection's SPS, PPS and AAC configuration
//   EndConnection             the end of a connection: close a running
//                             recording; no recording starts until the next
//                             connection has its own configuration
//   StartRecord / StopRecord  the user-interface thread; the end of a
//                             connection closes a running recording too
//   RecordParameterSet,       the serving thread, every packet as the media
//   RecordPicture,            centre pushes it (times in ms from the
//   RecordAudioPacket         connection's first media packet, one clock
//                             for both kinds)
//
// One lock (the recording lock) serialises all of them and is held for one
// capture or one packet's writes, so a sample is never written while the
// file is created or closed. The recording flag is atomic: it is set once
// the file has its tracks and header, and cleared before the file is closed.
//
// What a file holds: the video track starts on the first IDR picture after
// the start; a parameter set that arrives later goes into the track in front
// of the next picture, as a length-prefixed NAL unit; a damaged access unit
// is left out together with the pictures up to the next IDR picture. Pictures
// keep the phone's composition times (see Mp4Sink).
//
// The sound is placed by the phone's clock against the picture: the audio
// track starts where the first picture is shown (sound from before it is
// left out; sound that arrived ahead of that picture waits for it, the last
// second of it), a gap in the phone's sound becomes silence (silent AAC
// frames) instead of pulling the rest of the sound early, and a frame of
// sound is written once the pictures written reach its middle: until then
// it waits, at most a second (a phone whose picture stalls has its sound
// written all the same). When the file is closed, sound still waiting is
// past the last picture and is left out, and sound that ends before the
// last picture is made up with silence, so both tracks cover the same span
// (within half an AAC frame). A file without pictures (audio only) gets its
// sound as it comes, gaps of up to 10 s filled with silence.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "client/link/protocol.h"
#include "client/media/aac_config.h"
#include "client/media/mp4_sink.h"

class RecordingState {
public:
  // Numbered names tried when the asked-for file exists: "name (2).mp4" ...
  static constexpr int kMaxNameNumber = 99;
  // Composition times outside 0..this are taken as the nearest bound.
  static constexpr int kMaxCompositionMs = 1000;
  // How long sound waits for its pictures (before the first picture: how
  // much of it is kept).
  static constexpr int kMaxAudioWaitMs = 1000;
  // The longest gap in the sound of an audio-only file that is filled with
  // silence; a longer one is a jump of the phone's clock and closed up.
  static constexpr int kMaxAudioOnlyGapMs = 10000;

  RecordingState() = default;
  // Closes a running recording.
  ~RecordingState();
  RecordingState(const RecordingState&) = delete;
  RecordingState& operator=(const RecordingState&) = delete;

  // The start of a phone connection, before its pins run: forgets the
  // configuration captured so far and takes the connection's format (picture
  // size, frame rate, audio rate and channels) and whether its audio is muted.
  // A recording never spans two connections: one still running is closed.
  void ResetCapture(const MediaFormat& format, bool mute);
  // The end of a connection: closes a running recording and forgets the
  // connection's configuration, so that a start between connections is
  // refused.
  void EndConnection();

  // Starts a recording into path. True when a recording runs afterwards
  // (at once when one runs already). Refused (false, no file) while the
  // connection has video but its SPS and PPS have not both arrived, or its
  // frame rate is below 1; while it has only audio and no AAC configuration
  // has arrived; or when the file cannot be created. A file of that name is
  // never replaced: the first free numbered name beside it is used
  // (FilePath tells which).
  bool StartRecord(const std::wstring& path);
  // Closes a running recording; nothing otherwise. A recording that got no
  // sample (stopped before its first keyframe) leaves no file.
  void StopRecord();

  bool IsRecording() const { return recording_; }
  // The file of the running recording, or of the last one.
  std::wstring FilePath();
  // Whether the last recording left a complete file when it was closed.
  bool LastCloseComplete();

  // The serving thread, with each packet as the media centre pushes it.
  // A parameter set: one SPS or PPS NAL unit (header byte first).
  void RecordParameterSet(const uint8_t* nal, int size);
  // One picture: an access unit of length-prefixed NAL units, its time and
  // the phone's composition time.
  void RecordPicture(const uint8_t* data, int size, int timestampMs, int compositionMs);
  // One AAC packet (the connection's first is its configuration).
  void RecordAudioPacket(const uint8_t* data, int size, int timestampMs);

  struct Counters {
    int parameterSetCount = 0;  // parameter sets captured since ResetCapture (0..2)
    int aacConfigCount = 0;     // 1 once the connection's first audio packet was taken
    int64_t videoSamples = 0;   // samples in the current (or last) file
    int64_t audioSamples = 0;   // the phone's AAC frames and the silent ones
    int64_t silentFrames = 0;   // silent AAC frames in the current (or last) file
    int64_t audioLeftOut = 0;   // AAC frames not written: before the first picture, past the last
    int64_t videoLeftOut = 0;   // pictures not written: before the first IDR, damaged, after damage
  };
  Counters GetCounters();

private:
  struct WaitingAudio {
    std::vector<uint8_t> data;
    int timestampMs = 0;
  };

  bool CreateNumberedFile(const std::wstring& path);
  void CloseLocked();
  void ForgetCaptureLocked();
  // Writes the waiting sound that the pictures written so far cover; at the
  // close, all of it that lies within them, and the rest is left out.
  void WriteWaitingAudioLocked(bool closing);
  // Silent frames up to `frames` in the audio track (none without a silent
  // frame for the configuration).
  void WriteSilenceLocked(int64_t frames);
  // Milliseconds from the phone's `from` to `to` (its clock may wrap).
  static int ElapsedMs(int from, int to) { return static_cast<int>(uint32_t(to) - uint32_t(from)); }

  std::mutex recordingLock_;
  std::atomic<bool> recording_{false};
  Mp4Sink sink_;
  std::wstring filePath_;
  bool lastCloseComplete_ = false;

  // Capture of the current connection.
  MediaFormat format_{};
  bool mute_ = false;
  int parameterSetCount_ = 0;
  int aacConfigCount_ = 0;
  std::vector<uint8_t> sps_, pps_;  // the parameter sets in use now (NAL header byte first)
  std::vector<uint8_t> aacConfig_;  // the connection's AAC configuration; empty when it read as none
  AacConfig aacFields_;             // what it reads as (all zero while aacConfig_ is empty)

  // The running file.
  bool waitingForIdr_ = false;
  std::vector<uint8_t> fileSps_, filePps_;        // the sets the file's decoder holds at its end
  std::vector<uint8_t> pendingSps_, pendingPps_;  // to go in front of the next picture
  std::vector<uint8_t> scratch_;
  int64_t videoLeftOut_ = 0;
  // Its sound: the phone's time of the audio track's start (for a file with
  // pictures, where its first picture is shown), the sound waiting to be
  // written, and the silent frame of the connection's configuration.
  bool audioAnchored_ = false;
  int audioStartMs_ = 0;
  std::deque<WaitingAudio> waitingAudio_;
  std::vector<uint8_t> silentFrame_;
  int64_t silentFrames_ = 0;
  int64_t audioLeftOut_ = 0;
};
