// FLV reader of the phone simulator: splits an FLV file into its tags and
// tells what the clip is (picture size, frame rate, audio format), from the
// onMetaData script tag and the AAC audio specific configuration.
//
// Plain C++ with no platform header (it reads files given on a command line
// and is built natively for fuzzing too); a damaged file gives an error,
// never a read past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum FlvTagType : uint8_t {
  kFlvAudio = 8,
  kFlvVideo = 9,
  kFlvScript = 18,
};

struct FlvTag {
  uint8_t type = 0;        // FlvTagType
  uint32_t timestamp = 0;  // ms, with the extended high byte
  std::vector<uint8_t> body;

  bool IsAvc() const;                  // video tag of codec 7 (H.264)
  bool IsAvcSequenceHeader() const;    // key frame, AVC packet type 0
  bool IsAvcCodedData() const;         // AVC packet type 1
  bool IsAac() const;                  // audio tag of sound format 10 (AAC)
  bool IsAacConfig() const;            // AAC packet type 0
};

struct FlvClipInfo {
  int width = 0;              // onMetaData width
  int height = 0;             // onMetaData height
  double frameRate = 0;       // onMetaData framerate
  int audioSampleRate = 0;    // from the AAC configuration, else onMetaData
  int audioChannels = 0;      // from the AAC configuration, else onMetaData stereo
  bool hasVideo = false;      // an AVC sequence header was seen
  bool hasAudio = false;      // an AAC configuration was seen
  // How long one play of the clip lasts: from its first coded picture to
  // one frame interval past its last; without pictures, the last media
  // timestamp plus one frame interval.
  uint32_t durationMs = 0;
};

struct FlvClip {
  std::vector<FlvTag> tags;  // in file order, script tags included
  FlvClipInfo info;
};

// Parses a whole FLV file held in memory. A truncated last tag or a damaged
// header is an error; `error` says what and where.
bool ParseFlv(const uint8_t* data, size_t size, FlvClip* clip, std::string* error);
bool LoadFlvFile(const std::string& path, FlvClip* clip, std::string* error);

// Sample rate and channel count of an AAC audio specific configuration.
bool ReadAacConfig(const uint8_t* config, size_t size, int* sampleRate, int* channels);
