/*
 * Splits an FLV file held in memory into tags and works out what the clip holds. ParseFlv walks
 * the buffer one tag at a time and copies each body into an FlvTag. It hands each script tag to
 * the Amf0 reader to get the onMetaData values, and reads the first AAC configuration with
 * ReadAacConfig. Once the walk ends it builds the clip info: picture size and frame rate come only
 * from the metadata, while the audio format comes from the AAC configuration and falls back to the
 * metadata. LoadFlvFile reads the whole file into memory and then calls ParseFlv. Every read is
 * checked against the bytes that remain.
 */
#include "tools/phonesim/flv_reader.h"

#include <cstdio>
#include <cstring>

#include "shared/byte_order.h"

bool FlvTag::IsAvc() const { return type == kFlvVideo && !body.empty() && (body[0] & 0x0F) == 7; }
bool FlvTag::IsAvcSequenceHeader() const { return IsAvc() && body.size() >= 2 && (body[0] >> 4) == 1 && body[1] == 0; }
// Requires the five-byte video header: codec byte, packet type and a three-byte composition time.
bool FlvTag::IsAvcCodedData() const { return IsAvc() && body.size() >= 5 && body[1] == 1; }
bool FlvTag::IsAac() const { return type == kFlvAudio && !body.empty() && (body[0] >> 4) == 10; }
bool FlvTag::IsAacConfig() const { return IsAac() && body.size() >= 2 && body[1] == 0; }

// Reads the fields from the most significant bit first. Fails without writing the outputs when the
// bytes run out or a field is out of range.
bool ReadAacConfig(const uint8_t* config, size_t size, int* sampleRate, int* channels) {
  static const int kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                 22050, 16000, 12000, 11025, 8000,  7350};
  if (size < 2) return false;
  // 5 bits object type (31: 6 more bits), 4 bits frequency index (15: 24-bit
  // explicit rate), 4 bits channel configuration.
  uint64_t bits = 0;
  size_t nbits = 0;
  size_t pos = 0;
  // Loads whole bytes into `bits` until n unread bits are held, then takes the top n of them. Bits
  // already taken are masked off, or shifted out of the 64-bit value. Example with bytes 12 10:
  // take(5) gives 2, take(4) gives 4 (44100 Hz), and the next take(4) gives 2 channels.
  auto take = [&](size_t n, uint32_t* v) {
    while (nbits < n) {
      if (pos >= size) return false;
      bits = (bits << 8) | config[pos++];
      nbits += 8;
    }
    *v = static_cast<uint32_t>((bits >> (nbits - n)) & ((1u << n) - 1));
    nbits -= n;
    return true;
  };
  uint32_t objectType = 0, index = 0, rate = 0, channelConfig = 0;
  if (!take(5, &objectType)) return false;
  if (objectType == 31 && !take(6, &objectType)) return false;
  if (!take(4, &index)) return false;
  if (index == 15) {
    if (!take(24, &rate)) return false;
  } else if (index < 13) {
    rate = static_cast<uint32_t>(kRates[index]);
  } else {
    return false;
  }
  if (!take(4, &channelConfig)) return false;
  // An explicit rate of zero is refused, and so is channel configuration 0, which gives no count.
  // Configuration 7 is reported as 8 channels.
  if (rate == 0 || channelConfig == 0 || channelConfig > 7) return false;
  *sampleRate = static_cast<int>(rate);
  *channels = channelConfig == 7 ? 8 : static_cast<int>(channelConfig);
  return true;
}

namespace {

// A tiny AMF0 reader for the onMetaData tag: top-level numbers and booleans
// are collected, everything else is skipped with bounds and depth checks.
class Amf0 {
public:
  // p_ is the read cursor and end_ its bound; every read checks Left() before it moves p_.
  Amf0(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}

  // Expects the typed string "onMetaData", then an object or an ECMA array. Both are read as
  // properties up to the end marker.
  bool ReadMetaData(FlvClipInfo* info) {
    std::string name;
    if (!ReadTypedString(&name) || name != "onMetaData") return false;
    if (Left() < 1) return false;
    const uint8_t type = *p_++;
    if (type == 0x08) {
      if (Left() < 4) return false;
      p_ += 4;  // approximate count; the end marker ends the list
    } else if (type != 0x03) {
      return false;
    }
    return ReadProperties(0, info);
  }

private:
  size_t Left() const { return static_cast<size_t>(end_ - p_); }

  // The length is a big-endian 16-bit count with no terminator.
  bool ReadShortString(std::string* s) {
    if (Left() < 2) return false;
    const size_t n = LoadBe16(p_);
    p_ += 2;
    if (Left() < n) return false;
    s->assign(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return true;
  }

  bool ReadTypedString(std::string* s) {
    if (Left() < 1 || *p_ != 0x02) return false;
    ++p_;
    return ReadShortString(s);
  }

  // Properties until the end marker 00 00 09 (or the end of the data).
  bool ReadProperties(int depth, FlvClipInfo* info) {
    // Reaching the end of the data without the end marker still counts as success, so a metadata
    // tag cut short keeps what was read.
    while (Left() > 0) {
      if (Left() >= 3 && p_[0] == 0 && p_[1] == 0 && p_[2] == 9) {
        p_ += 3;
        return true;
      }
      std::string key;
      if (!ReadShortString(&key)) return false;
      double number = 0;
      int kind = 0;
      // Only properties at depth 0 reach Use; nested objects and arrays are read with info null,
      // only so that they can be skipped.
      if (!ReadValue(depth, &number, &kind)) return false;
      if (depth == 0 && info != nullptr) Use(key, number, kind, info);
    }
    return true;
  }

  // kind: 1 number, 2 boolean, 0 anything else.
  bool ReadValue(int depth, double* number, int* kind) {
    // The depth limit bounds the recursion through nested objects and arrays, so a deeply nested
    // tag fails instead of using up the stack.
    if (depth > 16 || Left() < 1) return false;
    const uint8_t type = *p_++;
    *kind = 0;
    switch (type) {
      case 0x00: {  // number
        if (Left() < 8) return false;
        // The double is stored big-endian; it is built as two 32-bit halves and copied bit for bit
        // into the double.
        const uint64_t bits = (uint64_t(LoadBe32(p_)) << 32) | LoadBe32(p_ + 4);
        std::memcpy(number, &bits, sizeof *number);
        p_ += 8;
        *kind = 1;
        return true;
      }
      case 0x01:  // boolean
        if (Left() < 1) return false;
        *number = *p_++ ? 1 : 0;
        *kind = 2;
        return true;
      case 0x02: {
        std::string s;
        return ReadShortString(&s);
      }
      case 0x03:  // object
        return ReadProperties(depth + 1, nullptr);
      case 0x05:  // null
      case 0x06:  // undefined
        return true;
      case 0x08:  // ECMA array
        if (Left() < 4) return false;
        p_ += 4;
        return ReadProperties(depth + 1, nullptr);
      case 0x0A: {  // strict array
        if (Left() < 4) return false;
        const uint32_t count = LoadBe32(p_);
        p_ += 4;
        // The count may be as large as 2^32-1, but each element takes at least one byte. The loop
        // therefore fails once the data runs out.
        for (uint32_t i = 0; i < count; ++i) {
          double n;
          int k;
          if (!ReadValue(depth + 1, &n, &k)) return false;
        }
        return true;
      }
      case 0x0B:  // date
        // A date is an 8-byte number followed by a 2-byte time zone.
        if (Left() < 10) return false;
        p_ += 10;
        return true;
      case 0x0C: {  // long string
        if (Left() < 4) return false;
        const uint32_t n = LoadBe32(p_);
        p_ += 4;
        if (Left() < n) return false;
        p_ += n;
        return true;
      }
      default:
        return false;
    }
  }

  // Negative values, NaN (every comparison is false) and values of a million or more all become 0.
  static int ToInt(double v) { return v >= 0 && v < 1e6 ? static_cast<int>(v) : 0; }

  // A key that appears more than once takes its last value.
  static void Use(const std::string& key, double v, int kind, FlvClipInfo* info) {
    if (kind == 1 && key == "width") info->width = ToInt(v);
    if (kind == 1 && key == "height") info->height = ToInt(v);
    // From one frame in 1000 s (the longest frame interval the duration can
    // hold) to 1000 per second; a denormal rate would make the interval infinite.
    if (kind == 1 && key == "framerate" && v >= 0.001 && v < 1000) info->frameRate = v;
    if (kind == 1 && key == "audiosamplerate") info->audioSampleRate = ToInt(v);
    if (kind == 2 && key == "stereo") info->audioChannels = v != 0 ? 2 : 1;
  }

  const uint8_t* p_;
  const uint8_t* end_;
};

// Always returns false, so callers can write `return Fail(...)`. The message gets the byte offset
// appended, for example "truncated tag body at byte 1234".
bool Fail(std::string* error, const std::string& text, size_t offset) {
  if (error) *error = text + " at byte " + std::to_string(offset);
  return false;
}

}  // namespace

// Clears the clip first, so a failed parse leaves an empty clip rather than the old one.
bool ParseFlv(const uint8_t* data, size_t size, FlvClip* clip, std::string* error) {
  *clip = FlvClip();
  if (size < 13 || data[0] != 'F' || data[1] != 'L' || data[2] != 'V') return Fail(error, "not an FLV file", 0);
  // The header size is stored at bytes 5 to 8. It must cover at least the 9-byte header and leave
  // room for PreviousTagSize0.
  const uint32_t headerSize = LoadBe32(data + 5);
  if (headerSize < 9 || headerSize > size - 4) return Fail(error, "bad FLV header size", 5);
  size_t pos = headerSize + 4;  // behind the header and PreviousTagSize0
  FlvClipInfo metadata;
  bool aacRead = false;
  uint32_t lastTimestamp = 0;
  bool pictures = false;
  uint32_t firstPicture = 0, lastPicture = 0;
  while (pos < size) {
    // Every tag starts with an 11-byte header: type, 24-bit body size, 24-bit timestamp, extended
    // timestamp byte and stream id.
    if (size - pos < 11) return Fail(error, "truncated tag header", pos);
    const uint8_t* h = data + pos;
    if (h[0] & 0x20) return Fail(error, "encrypted tag", pos);
    FlvTag tag;
    tag.type = h[0] & 0x1F;
    const size_t bodySize = (size_t(h[1]) << 16) | (size_t(h[2]) << 8) | h[3];
    // h[7] is the extended byte and becomes the top 8 bits above the 24-bit timestamp.
    tag.timestamp = (uint32_t(h[7]) << 24) | (uint32_t(h[4]) << 16) | (uint32_t(h[5]) << 8) | h[6];
    // Written as a subtraction from what remains so the sum cannot overflow; pos + 11 <= size is
    // known from the check above.
    if (size - pos - 11 < bodySize) return Fail(error, "truncated tag body", pos);
    tag.body.assign(h + 11, h + 11 + bodySize);
    pos += 11 + bodySize;
    // The PreviousTagSize behind the body; a file may end without the last one.
    if (size - pos >= 4) {
      pos += 4;
    } else {
      pos = size;
    }
    if (tag.type == kFlvScript) {
      Amf0 amf(tag.body.data(), tag.body.size());
      FlvClipInfo found;
      // Metadata is replaced only when a whole onMetaData tag reads without error; a later valid
      // one overrides an earlier one.
      if (amf.ReadMetaData(&found)) metadata = found;
    } else if (tag.type == kFlvVideo || tag.type == kFlvAudio) {
      if (tag.IsAvcSequenceHeader()) clip->info.hasVideo = true;
      if (tag.IsAacConfig()) {
        clip->info.hasAudio = true;
        int rate = 0, channels = 0;
        // Only the first AAC configuration that reads is used; later ones still set hasAudio.
        if (!aacRead && ReadAacConfig(tag.body.data() + 2, tag.body.size() - 2, &rate, &channels)) {
          clip->info.audioSampleRate = rate;
          clip->info.audioChannels = channels;
          aacRead = true;
        }
      }
      // Only audio and video tags count toward the last timestamp; script tags do not.
      if (tag.timestamp > lastTimestamp) lastTimestamp = tag.timestamp;
      if (tag.type == kFlvVideo && tag.IsAvcCodedData()) {
        // Coded pictures are tracked by their smallest and largest timestamp, not by their order
        // in the file.
        if (!pictures || tag.timestamp < firstPicture) firstPicture = tag.timestamp;
        if (!pictures || tag.timestamp > lastPicture) lastPicture = tag.timestamp;
        pictures = true;
      }
    }
    clip->tags.push_back(std::move(tag));
  }
  FlvClipInfo& info = clip->info;
  info.width = metadata.width;
  info.height = metadata.height;
  info.frameRate = metadata.frameRate;
  if (!aacRead) {
    info.audioSampleRate = metadata.audioSampleRate;
    info.audioChannels = metadata.audioChannels;
  }
  // The interval is rounded to the nearest millisecond: 30 fps gives 33 and 25 fps gives 40;
  // without a frame rate it is 33. With pictures from 0 to 9967 ms at 30 fps, the duration is 9967
  // - 0 + 33 = 10000.
  const uint32_t frameMs = info.frameRate > 0 ? static_cast<uint32_t>(1000.0 / info.frameRate + 0.5) : 33;
  // A play of a clip with pictures lasts from its first picture to one
  // interval past its last, so that looped plays follow on evenly (the
  // encoder's sound often starts a little before the first picture).
  info.durationMs = pictures ? lastPicture - firstPicture + frameMs : lastTimestamp + frameMs;
  return true;
}

// Reads the whole file in 64 KiB chunks before parsing, so memory use grows with the file size.
bool LoadFlvFile(const std::string& path, FlvClip* clip, std::string* error) {
  *clip = FlvClip();
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    if (error) *error = "cannot open " + path;
    return false;
  }
  std::vector<uint8_t> data;
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) data.insert(data.end(), chunk, chunk + n);
  // A read error is told apart from end of file; if one happened, the partial data is not parsed.
  const bool readError = std::ferror(f) != 0;
  std::fclose(f);
  if (readError) {
    if (error) *error = "cannot read " + path;
    return false;
  }
  // ParseFlv's message gets the path put in front of it, for example "clip.flv: truncated tag
  // header at byte 40".
  if (!ParseFlv(data.data(), data.size(), clip, error)) {
    if (error) *error = path + ": " + *error;
    return false;
  }
  return true;
}
