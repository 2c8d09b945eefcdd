// The media renderer's recording state: it captures the codec configuration
// of each phone connection from the packets the media centre pushes, and,
// while a recording runs, writes those packets unchanged into an MP4 file
// (Mp4Sink). It takes them as they are pushed, before the live source
// filter's queues, so the file gets everything the phone sent, whatever
// the live pictures and sound drop to keep their delay short.
//
// Threads:
//   ResetCapture              the serving thread, at the start of a
//                             connection: forget the previous connection's
//                             SPS, PPS and AAC configuration
//   EndConnection             the serving thread, at the end of a connection:
//                             close a running recording; no recording starts
//                             until the next connection has its own
//                             configuration
//   StartRecord / StopRecord  the user-interface thread
//   RecordParameterSet,       the serving thread, every packet as the media
//   RecordPicture,            centre pushes it (times in ms from the
//   RecordAudioPacket         connection's first media packet, one clock
//                             for both kinds)
//   the writer                a thread of each recording's own, from its
//                             start to its close: it times the packets
//                             (RecordingTimeline) and writes the file
//
// The serving thread never waits on the file: it only captures and queues
// (RecordingQueue, bounded; a disk that does not keep up has pictures left
// out up to the next key picture, and the sound of that span, counted and
// logged at the close). StartRecord creates the file and writes its header
// on the calling thread; StopRecord and the end of a connection hand the
// end to the writer and return once the file is closed (the packets queued
// before are in it). Locks: the control lock serialises starts and closes;
// the recording lock guards the capture and is held by the serving thread
// for one packet, by the others only for a moment, never while the file is
// written. The recording flag is atomic: set once the file has its tracks
// and header, cleared before the close is handed over.
//
// What a file holds: the video track starts on the first IDR picture after
// the start; a parameter set that arrives later goes into the track in front
// of the next picture, as a length-prefixed NAL unit; a damaged access unit
// is left out together with the pictures up to the next IDR picture. The
// pictures and the sound are timed by the phone's stamps on one clock, and
// both tracks end together (see recording_timeline.h).
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/link/protocol.h"
#include "client/media/aac_config.h"
#include "client/media/mp4_sink.h"
#include "client/media/recording_queue.h"
#include "client/media/recording_timeline.h"

// What tests put in place of the machine's parts.
struct RecordingSeams {
  // This computer's clock in ms (when each packet arrived); empty: the
  // system's tick count.
  std::function<int64_t()> clockMs;
  // Where the file's bytes go; empty: the file itself.
  Mp4Sink::FileOutput fileOutput;
  // The queue's bounds between the serving thread and the writer.
  int64_t queueSpanMs = RecordingQueue::kMaxSpanMs;
  size_t queueBytes = RecordingQueue::kMaxBytes;
};

class RecordingState {
public:
  // Numbered names tried when the asked-for file exists: "name (2).mp4" ...
  static constexpr int kMaxNameNumber = 99;

  using Seams = RecordingSeams;

  explicit RecordingState(Seams seams = Seams());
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
  // Closes a running recording, once the packets queued so far are in it;
  // nothing otherwise. A recording that got no sample (stopped before its
  // first keyframe) leaves no file.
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
    // AAC frames not written: before the first picture, overlapping, past
    // the last picture, left out while the disk fell behind.
    int64_t audioLeftOut = 0;
    // Pictures not written: before the first IDR, damaged, after damage,
    // left out while the disk fell behind.
    int64_t videoLeftOut = 0;
    // Of those, left out because the disk did not keep up.
    int64_t picturesBehindDisk = 0;
    int64_t soundBehindDisk = 0;
    int64_t clockJumps = 0;  // stamps taken as a jump of the phone's clock
  };
  Counters GetCounters();

private:
  // One running file: its sink, timeline and writer thread.
  struct Writer;

  int64_t NowMs() const;
  bool CreateNumberedFile(Mp4Sink& sink, const std::wstring& path, std::wstring* created);
  // Hands the end to the writer and waits until the file is closed (the
  // control lock held).
  void CloseRecording();
  void ForgetCaptureLocked();
  // Queues a packet of the running file (recording lock held).
  bool QueueLocked(RecordingPacket packet);
  // The counters of a file from what its writer wrote and its queue left
  // out (recording lock held).
  Counters FileCountersLocked(const RecordingTimeline::Counts& written, const RecordingQueue::LeftOut& behind) const;

  const Seams seams_;
  std::mutex controlLock_;  // starts and closes, one at a time
  std::mutex recordingLock_;
  std::atomic<bool> recording_{false};
  std::unique_ptr<Writer> writer_;  // the running file (control lock)
  std::wstring filePath_;           // recording lock
  bool lastCloseComplete_ = false;  // recording lock

  // Capture of the current connection (recording lock).
  MediaFormat format_{};
  bool mute_ = false;
  int parameterSetCount_ = 0;
  int aacConfigCount_ = 0;
  std::vector<uint8_t> sps_, pps_;  // the parameter sets in use now (NAL header byte first)
  std::vector<uint8_t> aacConfig_;  // the connection's AAC configuration; empty when it read as none
  AacConfig aacFields_;             // what it reads as (all zero while aacConfig_ is empty)

  // The running file, as the serving thread feeds it (recording lock).
  RecordingQueue* queue_ = nullptr;  // the writer's, while recording
  bool hasVideo_ = false, hasAudio_ = false;
  bool waitingForIdr_ = false;
  std::vector<uint8_t> fileSps_, filePps_;        // the sets the file's decoder holds at its end
  std::vector<uint8_t> pendingSps_, pendingPps_;  // to go in front of the next picture
  int64_t videoLeftOut_ = 0;                      // before the first IDR, damaged, after damage

  // What the last file's writer counted once it closed (recording lock).
  Counters closed_;
};
