/*
 * Parses an AudioSpecificConfig with an MSB-first bit reader: object type, sampling rate, channel
 * configuration, an optional explicit SBR/PS extension, then the GASpecificConfig flags. Every
 * read is bounds-checked, and the caller's config is written only after the whole walk succeeds.
 */
#include "client/media/aac_config.h"

namespace {

const int kSampleRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};

class BitReader {
public:
  BitReader(const uint8_t* data, size_t size) : data_(data), bits_(size * 8) {}
  // Reads n (<= 24) bits; false when they are not all inside the block.
  bool Read(int n, int* value) {
    if (pos_ + n > bits_) return false;
    int v = 0;
    // Bit pos_ lives in byte pos_ >> 3, counted from the high bit; the first 5 bits of 0x12 give
    // 00010 = 2.
    for (int i = 0; i < n; ++i, ++pos_) v = (v << 1) | ((data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1);
    *value = v;
    return true;
  }

private:
  const uint8_t* data_;
  size_t bits_;
  size_t pos_ = 0;
};

bool ReadObjectType(BitReader& r, int* type) {
  if (!r.Read(5, type)) return false;
  if (*type == 31) {
    int ext;
    if (!r.Read(6, &ext)) return false;
    *type = 32 + ext;
  }
  return true;
}

bool ReadRate(BitReader& r, int* rate) {
  int index;
  if (!r.Read(4, &index)) return false;
  // Index 15 carries the rate itself in 24 bits; indexes 13 and 14 have no table entry and fail.
  if (index == 15) return r.Read(24, rate) && *rate > 0;
  if (index >= 13) return false;
  *rate = kSampleRates[index];
  return true;
}

bool IsCoreType(int type) { return type >= 1 && type <= 4; }

}  // namespace

bool ParseAudioSpecificConfig(const uint8_t* data, size_t size, AacConfig* config) {
  if (!data || size < 2 || size > 16 || !config) return false;
  BitReader r(data, size);
  AacConfig c;
  int type;
  // Worked bytes 12 10: type 2, rate index 4 (44100), channels 2, then three zero flags use
  // exactly the 16 bits.
  if (!ReadObjectType(r, &type) || !ReadRate(r, &c.sampleRate) || !r.Read(4, &c.channelConfig)) return false;
  if (c.channelConfig > 7) return false;
  if (type == 5 || type == 29) {
    c.sbr = true;
    c.ps = type == 29;
    if (!ReadRate(r, &c.extSampleRate) || !ReadObjectType(r, &type)) return false;
  }
  if (!IsCoreType(type)) return false;
  // GASpecificConfig: frameLengthFlag, dependsOnCoreCoder, extensionFlag.
  int frameLength, dependsOnCore, extension;
  if (!r.Read(1, &frameLength) || !r.Read(1, &dependsOnCore)) return false;
  // The 14-bit core coder delay is read only to move past it.
  if (dependsOnCore) {
    int delay;
    if (!r.Read(14, &delay)) return false;
  }
  if (!r.Read(1, &extension)) return false;
  c.objectType = type;
  *config = c;
  return true;
}
