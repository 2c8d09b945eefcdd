// The H.264 byte work of the MP4 recording, on video packets as the media
// centre hands them on: a parameter set (SPS or PPS) as one NAL unit, or one
// access unit whose NAL units each follow a 4-byte big-endian length (AVCC).
// Also the 'avcC' record an MP4 track carries and the picture size coded in
// an SPS.
//
// The bytes come from the phone: every walk stays inside its packet. No
// windows.h here: builds natively too (sanitizer tests).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr int kNalIdrSlice = 5;
constexpr int kNalSps = 7;
constexpr int kNalPps = 8;

// 7 or 8 when the NAL unit is an SPS or a PPS (at least one byte after its
// header), else 0.
int ParameterSetType(const uint8_t* nal, size_t size);

struct AccessUnitScan {
  bool wellFormed = false;  // the length fields tile the packet exactly, no unit empty
  bool idr = false;         // one of the units is an IDR slice
  int units = 0;            // units walked (up to the first bad length)
  // The last SPS and PPS carried in the unit itself (size 0: none).
  size_t spsOffset = 0, spsSize = 0;
  size_t ppsOffset = 0, ppsSize = 0;
};

// Walks every NAL unit of an AVCC access unit.
AccessUnitScan ScanAccessUnit(const uint8_t* data, size_t size);

// The AVCDecoderConfigurationRecord of an MP4 'avc1' track: version 1,
// profile, compatibility and level from SPS bytes 1 to 3, 4-byte NAL lengths,
// one SPS and one PPS (each a NAL unit from its header byte on). False when
// the SPS is not an SPS of at least 4 bytes, the PPS not a PPS, or either
// longer than 65535 bytes.
bool BuildAvcDecoderConfig(const std::vector<uint8_t>& sps, const std::vector<uint8_t>& pps,
                           std::vector<uint8_t>* record);

// Appends nal behind its 4-byte big-endian length.
void AppendLengthPrefixed(const std::vector<uint8_t>& nal, std::vector<uint8_t>* out);

// The displayed picture size an SPS codes (frame cropping applied). False
// when the SPS cannot be read or codes no sensible size.
bool ReadSpsPictureSize(const uint8_t* sps, size_t size, int* width, int* height);
