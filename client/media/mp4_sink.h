// Mp4Sink: one MP4 file written with libavformat's MP4 muxer, from H.264 and
// AAC data as the phone sends it (no decoding, no re-encoding).
//
// The file: ftyp and iods boxes, movie time scale 90000; an H.264 track ('avc1' with an 'avcC'
// built from the given SPS and PPS, 4-byte NAL lengths) with time scale
// 90000 and a fixed sample duration of 90000 / fps ticks; an AAC track with
// the sample rate as time scale, 1024 ticks a sample and the AAC
// configuration as its decoder configuration. Samples are written in
// arrival order, each with its track's fixed duration; video samples are
// marked sync when they hold an IDR picture, audio samples always.
//
// Pictures of an encoder that reorders them arrive in decoding order, each
// with its composition offset (how long after its decoding time it is
// shown): the file gets the offsets (a 'ctts' box), and the decoding times
// move back by the first picture's offset, so that the first picture is
// shown at time 0, where the sound starts. Pictures without offsets give a
// file without 'ctts', exactly as before.
//
// Calling order: Create, AddVideoTrack and/or AddAudioTrack, Begin, the
// writes, Close (or Discard). One thread at a time; the caller locks.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVIOContext;
struct AVPacket;
struct AVStream;

class Mp4Sink {
public:
  static constexpr int kMovieTimeScale = 90000;
  static constexpr int kVideoTimeScale = 90000;
  static constexpr int kAudioSampleDuration = 1024;

  Mp4Sink();
  // Closes a file that is still open.
  virtual ~Mp4Sink();
  Mp4Sink(const Mp4Sink&) = delete;
  Mp4Sink& operator=(const Mp4Sink&) = delete;

  // Creates a new file at path (any UTF-16 path); an
  // existing file is never replaced. False when the file cannot be created;
  // *error then holds the system error (ERROR_FILE_EXISTS for an existing
  // file).
  bool Create(const std::wstring& path, DWORD* error = nullptr);
  // The H.264 track. False for a frame rate below 1 or above 90000, a size
  // outside 1..65535, or parameter sets that make no 'avcC'.
  bool AddVideoTrack(unsigned fps, int width, int height, const std::vector<uint8_t>& sps,
                     const std::vector<uint8_t>& pps);
  // The AAC track. False for a rate outside 1..192000, no channels, or an
  // empty configuration.
  bool AddAudioTrack(int sampleRate, int channels, const std::vector<uint8_t>& aacConfig);
  // Writes the file header. False when no track was added or the muxer
  // refuses the tracks.
  bool Begin();
  // One sample each. False when the file is not begun, has no such track,
  // or the write failed. compositionTicks: the picture's composition offset
  // in 1/90000 s (negative offsets count as 0).
  bool WriteVideo(const uint8_t* data, int size, bool sync, int64_t compositionTicks = 0);
  bool WriteAudio(const uint8_t* data, int size);
  // Writes the index and closes the file; true when the file is complete.
  bool Close();
  // Closes and deletes the file (a start that failed half-way).
  void Discard();

  bool IsOpen() const { return file_ != INVALID_HANDLE_VALUE; }
  bool IsBegun() const { return begun_; }
  bool HasVideo() const { return video_ != nullptr; }
  bool HasAudio() const { return audio_ != nullptr; }
  // Samples written to the current (or the last) file.
  int64_t VideoSamples() const { return videoSamples_; }
  int64_t AudioSamples() const { return audioSamples_; }
  int fps() const { return fps_; }
  // Where the video track of the current file ends, from its start, in
  // milliseconds: the end of the last picture shown.
  double VideoEndMs() const;
  // The duration of one audio sample (an AAC frame), in milliseconds.
  double AudioFrameMs() const;

private:
  bool WriteSample(AVStream* stream, int64_t dts, int64_t composition, int64_t duration, int timeScale,
                   const uint8_t* data, int size, bool sync);
  void Release();
  static int WriteCallback(void* opaque, uint8_t* buffer, int size);
  static int64_t SeekCallback(void* opaque, int64_t offset, int whence);

  HANDLE file_ = INVALID_HANDLE_VALUE;
  std::wstring path_;
  AVFormatContext* context_ = nullptr;
  AVIOContext* io_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVStream* video_ = nullptr;
  AVStream* audio_ = nullptr;
  bool begun_ = false;
  int fps_ = 0;
  int videoDuration_ = 0;  // ticks of 1/90000 s
  int64_t videoShift_ = 0;  // the first picture's composition offset: decoding times start at minus it
  int64_t videoEnd_ = 0;    // the latest end of a picture shown, in 1/90000 s
  int audioTimeScale_ = 0;
  int64_t videoSamples_ = 0;
  int64_t audioSamples_ = 0;
};
