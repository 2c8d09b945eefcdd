// Mp4Sink: one MP4 file written with libavformat's MP4 muxer, from H.264 and
// AAC data as the phone sends it (no decoding, no re-encoding).
//
// The file: ftyp and iods boxes, movie time scale 90000; an H.264 track ('avc1' with an 'avcC'
// built from the given SPS and PPS, 4-byte NAL lengths) with time scale
// 90000; an AAC track with the sample rate as time scale, 1024 ticks a
// sample and the AAC configuration as its decoder configuration. Video
// samples are marked sync when they hold an IDR picture, audio samples
// always.
//
// The caller times the pictures (RecordingTimeline): each comes in decoding
// order with its decoding and presentation times and its duration, in
// 1/90000 s. A sample lasts until the next one's decoding time; the last
// one's duration ends the track. Presentation times that differ from the
// decoding times give the file a 'ctts' box; a first picture decoded before
// time 0 (its decoding time negative, its presentation time 0) gives an
// edit list that starts the track at 0. Sound frames come one after the
// other, each at its index times 1024 ticks.
//
// The bytes go to the file through a seam (FileOutput): WriteFile, unless a
// test puts a slow disk in its place.
//
// Calling order: Create, AddVideoTrack and/or AddAudioTrack, Begin, the
// writes, Close (or Discard). One thread at a time; the caller locks.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "client/media/recording_timeline.h"

struct AVFormatContext;
struct AVIOContext;
struct AVPacket;
struct AVStream;

class Mp4Sink : public TimedSampleSink {
public:
  // Writes all `size` bytes at the file's position; false when it fails.
  using FileOutput = std::function<bool(HANDLE file, const uint8_t* data, DWORD size)>;

  static constexpr int kMovieTimeScale = 90000;
  static constexpr int kVideoTimeScale = 90000;
  static constexpr int kAudioSampleDuration = 1024;

  // output: where the bytes go (empty: WriteFile).
  explicit Mp4Sink(FileOutput output = FileOutput());
  // Closes a file that is still open.
  ~Mp4Sink() override;
  Mp4Sink(const Mp4Sink&) = delete;
  Mp4Sink& operator=(const Mp4Sink&) = delete;

  // Creates a new file at path (any UTF-16 path); an
  // existing file is never replaced. False when the file cannot be created;
  // *error then holds the system error (ERROR_FILE_EXISTS for an existing
  // file).
  bool Create(const std::wstring& path, DWORD* error = nullptr);
  // The H.264 track, announced at `fps` pictures a second. False for a
  // frame rate below 1 or above 90000, a size outside 1..65535, or
  // parameter sets that make no 'avcC'.
  bool AddVideoTrack(unsigned fps, int width, int height, const std::vector<uint8_t>& sps,
                     const std::vector<uint8_t>& pps);
  // The AAC track. False for a rate outside 1..192000, no channels, or an
  // empty configuration.
  bool AddAudioTrack(int sampleRate, int channels, const std::vector<uint8_t>& aacConfig);
  // Writes the file header. False when no track was added or the muxer
  // refuses the tracks.
  bool Begin();
  // One sample each (TimedSampleSink). False when the file is not begun,
  // has no such track, the sample is empty or larger than 2 GB, or the
  // write failed.
  bool WritePicture(const uint8_t* data, size_t size, bool key, int64_t dts, int64_t pts,
                    int64_t duration) override;
  bool WriteSound(const uint8_t* data, size_t size, int64_t index) override;
  // Writes the index and closes the file; true when the file is complete.
  bool Close();
  // Closes and deletes the file (a start that failed half-way).
  void Discard();

  bool IsOpen() const { return file_ != INVALID_HANDLE_VALUE; }
  // Samples written to the current (or the last) file.
  int64_t VideoSamples() const { return videoSamples_; }
  int64_t AudioSamples() const { return audioSamples_; }

private:
  bool WriteSample(AVStream* stream, int64_t dts, int64_t pts, int64_t duration, int timeScale, const uint8_t* data,
                   size_t size, bool sync);
  void Release();
  static int WriteCallback(void* opaque, uint8_t* buffer, int size);
  static int64_t SeekCallback(void* opaque, int64_t offset, int whence);

  FileOutput output_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  std::wstring path_;
  AVFormatContext* context_ = nullptr;
  AVIOContext* io_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVStream* video_ = nullptr;
  AVStream* audio_ = nullptr;
  bool begun_ = false;
  int audioTimeScale_ = 0;
  int64_t videoSamples_ = 0;
  int64_t audioSamples_ = 0;
};
