/*
 * Reads FLV test files into a Clip: a list of ClipPackets that plays the part of the phone's
 * media. An H.264 sequence header is split into separate SPS and PPS packets carrying a 4-byte
 * start code, pictures keep their AVCC block with keyframe flag and composition time, and audio
 * tags are kept with their AAC configuration marked. The Clip accessors filter that single list.
 * TestDataPath finds files under TAVRO_SOURCE_DIR, and LoadClip ends the program when a file
 * cannot be read.
 */
#include "tests/media/clip.h"

#include <cstdio>
#include <cstdlib>

#include "shared/byte_order.h"

namespace {
// Big-endian value of `n` bytes; for example 01 02 03 with n = 3 gives 0x010203.
uint32_t Be(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}
}  // namespace

// Includes the SPS and PPS packets as well as pictures.
std::vector<const ClipPacket*> Clip::Video() const {
  std::vector<const ClipPacket*> v;
  for (const auto& p : packets)
    if (p.video) v.push_back(&p);
  return v;
}

// Leaves out the AAC configuration packet, which AudioConfig returns instead.
std::vector<const ClipPacket*> Clip::Audio() const {
  std::vector<const ClipPacket*> v;
  for (const auto& p : packets)
    if (!p.video && !p.audioConfig) v.push_back(&p);
  return v;
}

const ClipPacket* Clip::AudioConfig() const {
  for (const auto& p : packets)
    if (p.audioConfig) return &p;
  return nullptr;
}

// Counts only pictures: parameter sets carry a start code length of 4 and are skipped.
int Clip::VideoFrames() const {
  int n = 0;
  for (const auto& p : packets)
    if (p.video && p.startCodeLength == 0) ++n;
  return n;
}

std::string TestDataPath(const std::string& name) {
  const char* root = getenv("TAVRO_SOURCE_DIR");
  std::string path = std::string(root ? root : ".") + "/tests/data/" + name;
#ifdef _WIN32
  if (!path.empty() && path[0] == '/') path = "Z:" + path;  // Wine maps the Linux root to Z:
  for (char& c : path)
    if (c == '/') c = '\\';
#endif
  return path;
}

bool ReadFlvClip(const std::string& path, Clip* clip) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  std::vector<uint8_t> d;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) d.insert(d.end(), buf, buf + n);
  fclose(f);
  // The 9-byte file header plus the first 4-byte previous-tag size make 13 bytes minimum.
  if (d.size() < 13 || d[0] != 'F' || d[1] != 'L' || d[2] != 'V') return false;
  // Bytes 5 to 8 give the header length; the extra 4 skip the first previous-tag size.
  size_t off = Be(&d[5], 4) + 4;
  clip->packets.clear();
  bool sequenceHeaderSeen = false;
  // Each tag header is 11 bytes: type, 3-byte data size, 3-byte timestamp and one extension byte.
  while (off + 11 <= d.size()) {
    const uint8_t type = d[off];
    const uint32_t size = Be(&d[off + 1], 3);
    // The extension byte supplies the top 8 bits of the timestamp.
    const int ts = static_cast<int>(Be(&d[off + 4], 3) | (uint32_t(d[off + 7]) << 24));
    // A truncated last tag ends the walk, and the tags read so far are still returned.
    if (off + 11 + size > d.size()) break;
    const uint8_t* p = &d[off + 11];
    if (type == 9 && size >= 9) {
      // 0x17 with packet type 0 is a keyframe AVC sequence header. The SPS length sits at p+11
      // with the SPS at p+13; after the SPS come one count byte and the PPS length.
      if (p[0] == 0x17 && p[1] == 0) {
        const uint32_t s = Be(p + 11, 2);
        const uint32_t pp = Be(p + 14 + s, 2);
        // Fields in order: video, audio configuration, bytes, time, start code length, keyframe.
        ClipPacket sps{true, false, std::vector<uint8_t>(p + 13, p + 13 + s), ts, 4, false};
        ClipPacket pps{true, false, std::vector<uint8_t>(p + 16 + s, p + 16 + s + pp), ts, 4, false};
        clip->packets.push_back(sps);
        clip->packets.push_back(pps);
        sequenceHeaderSeen = true;
      } else if (sequenceHeaderSeen && p[1] == 1) {
        // A file's tag holds the AVCC block from offset 5; the phone puts the
        // block's length there first, and the media centre hands on the block.
        ClipPacket picture{true, false, std::vector<uint8_t>(p + 5, p + size), ts, 0, p[0] == 0x17};
        // Signed 24-bit composition time offset stored after the packet type.
        picture.compositionMs = LoadBeI24(p + 2);
        clip->packets.push_back(picture);
      }
    } else if (type == 8 && size >= 2) {
      // An AAC packet type of 0 marks the configuration; the payload starts after the two header
      // bytes.
      clip->packets.push_back({false, p[1] == 0, std::vector<uint8_t>(p + 2, p + size), ts, 0, false});
    }
    // Skips the tag's data and the 4-byte previous-tag size that follows it.
    off += 11 + size + 4;
  }
  return true;
}

Clip LoadClip(const char* name) {
  Clip clip;
  if (!ReadFlvClip(TestDataPath(name), &clip)) {
    fprintf(stderr, "cannot read %s (is TAVRO_SOURCE_DIR set?)\n", TestDataPath(name).c_str());
    // Ends the program with status 2, as there is no clip for the tests to use.
    exit(2);
  }
  return clip;
}
