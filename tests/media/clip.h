// Test clips of tests/data as the phone link hands them to the media
// pipeline: an FLV file read tag by tag and split the way the media centre
// splits it (an AVC sequence header becomes an SPS and a PPS packet, each to
// get a start code; coded video becomes one AVCC packet; an audio tag becomes
// its payload after the 2-byte AAC header, the configuration first).
// No windows.h: builds natively too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ClipPacket {
  bool video = false;
  bool audioConfig = false;  // the AAC sequence header
  std::vector<uint8_t> data;
  int timestampMs = 0;
  int startCodeLength = 0;  // 4 for SPS and PPS
  bool keyframe = false;
  int compositionMs = 0;    // a picture's composition time (the tag's bytes 2..4)
};

struct Clip {
  std::vector<ClipPacket> packets;
  std::vector<const ClipPacket*> Video() const;
  std::vector<const ClipPacket*> Audio() const;  // raw frames only, no configuration
  const ClipPacket* AudioConfig() const;
  int VideoFrames() const;  // coded pictures (not SPS/PPS)
};

// Path of a file in tests/data, usable by fopen in this process.
std::string TestDataPath(const std::string& name);

// False when the file cannot be read or is not an FLV file.
bool ReadFlvClip(const std::string& path, Clip* clip);

// Reads a clip of tests/data; a missing clip ends the test program, since
// every test that asks for one would fail on it.
Clip LoadClip(const char* name);
