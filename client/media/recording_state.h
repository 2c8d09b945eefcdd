// The media renderer's recording state: it captures the codec configuration
// of each phone connection from the packets the live source filter's pins
// offer it (the PacketRecorder they call before decoding), and, while a
// recording runs, writes those packets unchanged into an MP4 file (Mp4Sink).
//
//   ResetCapture              the start of a connection: forget the previous
//                             connection's SPS, PPS and AAC configuration
//   StartRecord / StopRecord  the user-interface thread; the end of a
//                             connection closes a running recording too
//   RecordVideoPacket,        the two pins' threads, every packet as queued
//   RecordAudioPacket
//
// One lock (the recording lock) serialises all of them and is held for one
// capture or one sample write, so a sample is never written while the file
// is created or closed. The recording flag is atomic: it is set once the
// file has its tracks and header, and cleared before the file is closed.
//
// What a file holds: the video track starts on the first IDR picture after
// the start (audio is held back until then, so both tracks start together);
// a parameter set that arrives later goes into the track in front of the next
// picture, as a length-prefixed NAL unit; a damaged access unit is left out
// together with the pictures up to the next IDR picture.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "client/link/protocol.h"
#include "client/media/mp4_sink.h"
#include "client/media/pin_sinks.h"

class RecordingState : public PacketRecorder {
public:
  // Numbered names tried when the asked-for file exists: "name (2).mp4" ...
  static constexpr int kMaxNameNumber = 99;

  RecordingState() = default;
  // Closes a running recording.
  ~RecordingState() override;
  RecordingState(const RecordingState&) = delete;
  RecordingState& operator=(const RecordingState&) = delete;

  // The start of a phone connection, before its pins run: forgets the
  // configuration captured so far and takes the connection's format (picture
  // size, frame rate, audio rate and channels) and whether its audio is muted.
  void ResetCapture(const MediaFormat& format, bool mute);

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

  // PacketRecorder: the pins' threads, with each packet exactly as queued.
  void RecordVideoPacket(const uint8_t* data, int size) override;
  void RecordAudioPacket(const uint8_t* data, int size) override;

  struct Counters {
    int parameterSetCount = 0;  // parameter sets captured since ResetCapture (0..2)
    int aacConfigCount = 0;     // 1 once the connection's first audio packet was taken
    int64_t videoSamples = 0;   // samples in the current (or last) file
    int64_t audioSamples = 0;
    int64_t videoLeftOut = 0;   // pictures not written: before the first IDR, damaged, after damage
  };
  Counters GetCounters();

private:
  bool CreateNumberedFile(const std::wstring& path);
  void CloseLocked();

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

  // The running file.
  bool waitingForIdr_ = false;
  std::vector<uint8_t> fileSps_, filePps_;        // the sets the file's decoder holds at its end
  std::vector<uint8_t> pendingSps_, pendingPps_;  // to go in front of the next picture
  std::vector<uint8_t> scratch_;
  int64_t videoLeftOut_ = 0;
};
