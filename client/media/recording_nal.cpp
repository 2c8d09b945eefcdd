/*
 * Parses H.264 bytes from the phone without trusting them. ScanAccessUnit walks 4-byte
 * length-prefixed NAL units, and AppendLengthPrefixed writes that same framing.
 * BuildAvcDecoderConfig packs an SPS and a PPS into the avcC layout. ReadSpsPictureSize reads SPS
 * fields up to frame cropping through a BitReader over the payload with emulation-prevention bytes
 * removed. Past the end the reader returns zero bits and sets a flag, so the SPS parser can check
 * Failed() once before it uses the sizes.
 */
#include "client/media/recording_nal.h"

namespace {

// Reads a big-endian 32-bit value from four bytes that the caller has shown to be present.
uint32_t Be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Reads the RBSP of a NAL unit (emulation-prevention bytes removed) bit by
// bit; reading past the end sets a flag instead of touching memory.
class BitReader {
public:
  // After two zero bytes a 03 is dropped and the count restarts, so 00 00 03 01 yields 00 00 01
  // and 00 00 03 00 00 03 loses both 03 bytes.
  BitReader(const uint8_t* data, size_t size) {
    rbsp_.reserve(size);
    int zeros = 0;
    for (size_t i = 0; i < size; ++i) {
      if (zeros >= 2 && data[i] == 3) {
        zeros = 0;
        continue;
      }
      zeros = data[i] == 0 ? zeros + 1 : 0;
      rbsp_.push_back(data[i]);
    }
  }

  bool Failed() const { return failed_; }

  uint32_t Bit() {
    if (pos_ >= rbsp_.size() * 8) {
      failed_ = true;
      return 0;
    }
    // Reads most significant bit first.
    const uint32_t b = (rbsp_[pos_ / 8] >> (7 - pos_ % 8)) & 1;
    ++pos_;
    return b;
  }

  // Bits(0) returns 0; n stays at most 32 for the value to fit.
  uint32_t Bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | Bit();
    return v;
  }

  // Exp-Golomb; anything longer than 32 bits is a damaged stream.
  uint32_t Ue() {
    // For the bits 00111 there are two leading zeros, then Bits(2) = 3, so the result is (4 - 1) +
    // 3 = 6.
    int zeros = 0;
    while (Bit() == 0) {
      // Past the end Bit() keeps returning 0, so the failed_ check is what ends the loop. The cap
      // of 31 keeps the shift and the sum within uint32_t.
      if (failed_ || ++zeros > 31) {
        failed_ = true;
        return 0;
      }
    }
    return (uint32_t(1) << zeros) - 1 + Bits(zeros);
  }

  int32_t Se() {
    const uint32_t k = Ue();
    // Maps k = 1, 2, 3, 4 to 1, -1, 2, -2. Even the largest k that Ue can return yields a result
    // that fits int32_t.
    return (k & 1) ? int32_t((k + 1) / 2) : -int32_t(k / 2);
  }

private:
  std::vector<uint8_t> rbsp_;
  size_t pos_ = 0;
  bool failed_ = false;
};

// False when a delta lies outside -128..127: a damaged stream (and the sum
// below could overflow).
bool SkipScalingList(BitReader& r, int size) {
  // Follows the scaling_list syntax only to move the reader past it; the values are discarded.
  int last = 8;
  int next = 8;
  for (int j = 0; j < size && !r.Failed(); ++j) {
    if (next != 0) {
      const int32_t delta = r.Se();
      if (delta < -128 || delta > 127) return false;
      // Adding 256 keeps the value non-negative: last 8 with delta -10 gives 254.
      next = (last + delta + 256) % 256;
    }
    last = next == 0 ? last : next;
  }
  return true;
}

}  // namespace

int ParameterSetType(const uint8_t* nal, size_t size) {
  // The type is the low five bits of the header byte; size < 2 rejects a header with no payload.
  if (!nal || size < 2) return 0;
  const int type = nal[0] & 0x1F;
  return type == kNalSps || type == kNalPps ? type : 0;
}

AccessUnitScan ScanAccessUnit(const uint8_t* data, size_t size) {
  AccessUnitScan scan;
  if (!data) return scan;
  size_t offset = 0;
  // offset never exceeds size, because each step adds at most the bytes left, so size - offset
  // cannot wrap around.
  while (size - offset >= 4) {
    const uint32_t length = Be32(data + offset);
    offset += 4;
    // A zero length is refused, so data[offset] below lies inside the packet. On failure the scan
    // returns with wellFormed false and units counted so far.
    if (length == 0 || length > size - offset) return scan;
    const int type = data[offset] & 0x1F;
    if (type == kNalIdrSlice) scan.idr = true;
    if (type == kNalSps) {
      scan.spsOffset = offset;
      scan.spsSize = length;
    } else if (type == kNalPps) {
      scan.ppsOffset = offset;
      scan.ppsSize = length;
    }
    ++scan.units;
    offset += length;
  }
  // One unit of length 6 in 10 bytes ends with offset == 10; two stray trailing bytes stop the
  // loop with offset != size.
  scan.wellFormed = offset == size && scan.units > 0;
  return scan;
}

bool BuildAvcDecoderConfig(const std::vector<uint8_t>& sps, const std::vector<uint8_t>& pps,
                           std::vector<uint8_t>* record) {
  // Bytes 1..3 of the SPS are copied into the record; the lengths are written as 16-bit fields
  // below.
  if (sps.size() < 4 || pps.empty() || sps.size() > 0xFFFF || pps.size() > 0xFFFF) return false;
  if ((sps[0] & 0x1F) != kNalSps || (pps[0] & 0x1F) != kNalPps) return false;
  record->clear();
  record->push_back(1);       // configurationVersion
  record->push_back(sps[1]);  // AVCProfileIndication
  record->push_back(sps[2]);  // profile_compatibility
  record->push_back(sps[3]);  // AVCLevelIndication
  record->push_back(0xFF);    // 6 reserved bits, lengthSizeMinusOne = 3
  record->push_back(0xE1);    // 3 reserved bits, one SPS
  record->push_back(uint8_t(sps.size() >> 8));
  record->push_back(uint8_t(sps.size()));
  record->insert(record->end(), sps.begin(), sps.end());
  record->push_back(1);  // one PPS
  record->push_back(uint8_t(pps.size() >> 8));
  record->push_back(uint8_t(pps.size()));
  record->insert(record->end(), pps.begin(), pps.end());
  return true;
}

void AppendLengthPrefixed(const std::vector<uint8_t>& nal, std::vector<uint8_t>* out) {
  const uint32_t n = static_cast<uint32_t>(nal.size());
  const uint8_t length[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
  out->insert(out->end(), length, length + 4);
  out->insert(out->end(), nal.begin(), nal.end());
}

bool ReadSpsPictureSize(const uint8_t* sps, size_t size, int* width, int* height) {
  if (!sps || size < 4 || (sps[0] & 0x1F) != kNalSps) return false;
  // The NAL header byte is skipped.
  BitReader r(sps + 1, size - 1);
  const uint32_t profile = r.Bits(8);
  r.Bits(16);  // constraint flags, level
  r.Ue();      // seq_parameter_set_id
  uint32_t chromaFormat = 1;
  bool separatePlanes = false;
  // Only these profile_idc values carry the chroma format, bit depths and scaling matrices.
  if (profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44 || profile == 83 ||
      profile == 86 || profile == 118 || profile == 128 || profile == 138 || profile == 139 || profile == 134 ||
      profile == 135) {
    chromaFormat = r.Ue();
    if (chromaFormat > 3) return false;
    if (chromaFormat == 3) separatePlanes = r.Bit() != 0;
    r.Ue();   // bit_depth_luma_minus8
    r.Ue();   // bit_depth_chroma_minus8
    r.Bit();  // qpprime_y_zero_transform_bypass_flag
    if (r.Bit()) {  // seq_scaling_matrix_present_flag
      // 4:4:4 has 12 lists, the other formats 8; the first six are 4x4 (16 entries) and the rest
      // 8x8 (64).
      const int lists = chromaFormat == 3 ? 12 : 8;
      for (int i = 0; i < lists && !r.Failed(); ++i) {
        if (r.Bit() && !SkipScalingList(r, i < 6 ? 16 : 64)) return false;
      }
    }
  }
  r.Ue();  // log2_max_frame_num_minus4
  const uint32_t pocType = r.Ue();
  if (pocType == 0) {
    r.Ue();  // log2_max_pic_order_cnt_lsb_minus4
  } else if (pocType == 1) {
    r.Bit();
    r.Se();
    r.Se();
    const uint32_t cycle = r.Ue();
    // Anything above 255 cycles is refused as damaged.
    if (cycle > 255) return false;
    for (uint32_t i = 0; i < cycle && !r.Failed(); ++i) r.Se();
  } else if (pocType != 2) {
    return false;
  }
  r.Ue();   // max_num_ref_frames
  r.Bit();  // gaps_in_frame_num_value_allowed_flag
  const uint32_t widthMbs = r.Ue() + 1;
  const uint32_t heightMapUnits = r.Ue() + 1;
  const uint32_t frameMbsOnly = r.Bit();
  if (!frameMbsOnly) r.Bit();  // mb_adaptive_frame_field_flag
  r.Bit();                     // direct_8x8_inference_flag
  uint32_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
  if (r.Bit()) {
    cropLeft = r.Ue();
    cropRight = r.Ue();
    cropTop = r.Ue();
    cropBottom = r.Ue();
  }
  // Reads past the end have produced zeros, so failure is checked here before the sizes are used.
  // The caps of 1024 keep the products small.
  if (r.Failed() || widthMbs > 1024 || heightMapUnits > 1024) return false;
  const int64_t codedWidth = int64_t(widthMbs) * 16;
  // With frame_mbs_only_flag 0 the map units are field pairs, so the height doubles.
  const int64_t codedHeight = int64_t(heightMapUnits) * 16 * (2 - frameMbsOnly);
  // Crop units: 4:2:0 halves both directions, 4:2:2 only the width.
  const int64_t unitX = (chromaFormat == 1 || chromaFormat == 2) && !separatePlanes ? 2 : 1;
  // For 1920x1080 4:2:0 progressive: 120 and 68 units give 1920x1088, and a crop_bottom of 4 at
  // unitY 2 gives 1088 - 8 = 1080.
  const int64_t unitY = (chromaFormat == 1 && !separatePlanes ? 2 : 1) * (2 - frameMbsOnly);
  const int64_t w = codedWidth - unitX * (int64_t(cropLeft) + cropRight);
  const int64_t h = codedHeight - unitY * (int64_t(cropTop) + cropBottom);
  if (w <= 0 || h <= 0) return false;
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return true;
}
