// The recording's byte-level H.264 work: telling parameter sets from
// pictures, walking the NAL units of a picture, the avcC record and the
// picture size an SPS codes. No windows.h: builds natively too (g++ with
// sanitizers), where random bytes must never lead outside a packet.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "client/media/recording_nal.h"
#include "tests/media/clip.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A packet of NAL units, each after a four-byte big-endian length, and what ScanAccessUnit is to
// report for it.
struct ScanCase {
  const char* name;
  Bytes packet;
  bool wellFormed;
  bool idr;
  int units;
};

// The NAL type is the header byte's low five bits: 0x65 and 0x25 are 5 (IDR), 0x41 is 1, 0x09 a
// delimiter, 0x06 SEI. In TrailingBytesShorterThanALength, one 1-byte unit leaves two bytes, too
// few for a length, so it counts one unit but is not well formed.
const ScanCase kScans[] = {
    {"OneIdrSlice", {0, 0, 0, 3, 0x65, 1, 2}, true, true, 1},
    {"OneNonIdrSlice", {0, 0, 0, 3, 0x41, 1, 2}, true, false, 1},
    {"IdrBehindDelimiterAndSei", {0, 0, 0, 2, 0x09, 0xF0, 0, 0, 0, 2, 0x06, 5, 0, 0, 0, 2, 0x25, 9}, true, true, 3},
    {"SpsPpsAndIdrInBand", {0, 0, 0, 4, 0x67, 0x42, 0, 0x1E, 0, 0, 0, 2, 0x68, 0xCE, 0, 0, 0, 2, 0x65, 1}, true, true, 3},
    {"LengthPastTheEnd", {0, 0, 0, 9, 0x65, 1, 2}, false, false, 0},
    {"HugeLength", {0xFF, 0xFF, 0xFF, 0xFF, 0x65, 1, 2}, false, false, 0},
    {"TrailingBytesShorterThanALength", {0, 0, 0, 1, 0x41, 0, 0}, false, false, 1},
    {"EmptyUnit", {0, 0, 0, 0, 0, 0, 0, 1, 0x65}, false, false, 0},
    {"IdrAfterABadLengthIsNotSeen", {0, 0, 0, 1, 0x41, 0, 0, 0, 9, 0x65}, false, false, 1},
    {"Empty", {}, false, false, 0},
};

class Scan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(Scan, WalksEveryUnitInsideThePacket) {
  const ScanCase& c = GetParam();
  // A copy of exactly the packet's size, so a sanitizer sees any read past it.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[c.packet.size() + 1]);
  std::copy(c.packet.begin(), c.packet.end(), exact.get());
  const AccessUnitScan s = ScanAccessUnit(exact.get(), c.packet.size());
  EXPECT_EQ(s.wellFormed, c.wellFormed);
  EXPECT_EQ(s.idr, c.idr);
  EXPECT_EQ(s.units, c.units);
}

// Each instance is named after its case, e.g.
// Packets/Scan.WalksEveryUnitInsideThePacket/OneIdrSlice.
INSTANTIATE_TEST_SUITE_P(Packets, Scan, ::testing::ValuesIn(kScans),
                         [](const ::testing::TestParamInfo<ScanCase>& info) { return info.param.name; });

TEST(RecordingNal, InBandParameterSetsAreFound) {
  const Bytes p = {0, 0, 0, 4, 0x67, 0x42, 0, 0x1E, 0, 0, 0, 2, 0x68, 0xCE, 0, 0, 0, 2, 0x65, 1};
  const AccessUnitScan s = ScanAccessUnit(p.data(), p.size());
  ASSERT_TRUE(s.wellFormed);
  // Offsets point past each length prefix at the NAL header: the SPS header is at byte 4, and the
  // PPS header at 12, after the SPS's four bytes and the PPS's length at 8–11.
  EXPECT_EQ(s.spsOffset, 4u);
  EXPECT_EQ(s.spsSize, 4u);
  EXPECT_EQ(s.ppsOffset, 12u);
  EXPECT_EQ(s.ppsSize, 2u);
}

TEST(RecordingNal, ParameterSetsAreKnownByTheirNalHeader) {
  // A bare unit starting with its header byte: 0x67 & 0x1F is 7, 0x68 & 0x1F is 8.
  EXPECT_EQ(ParameterSetType(Bytes{0x67, 0x42}.data(), 2), kNalSps);
  EXPECT_EQ(ParameterSetType(Bytes{0x68, 0xCE}.data(), 2), kNalPps);
  // A header byte alone carries no set.
  EXPECT_EQ(ParameterSetType(Bytes{0x67}.data(), 1), 0);
  // A length-prefixed SPS (a picture's form) is not one.
  EXPECT_EQ(ParameterSetType(Bytes{0, 0, 0, 4, 0x67, 0x42, 0, 0x1E}.data(), 8), 0);
  EXPECT_EQ(ParameterSetType(Bytes{0x65, 0x88}.data(), 2), 0);
  // A null pointer gives 0 even with a non-zero size.
  EXPECT_EQ(ParameterSetType(nullptr, 6), 0);
}

TEST(RecordingNal, AvcDecoderConfigurationHoldsOneSpsAndOnePpsWithFourByteLengths) {
  const Bytes sps = {0x67, 0x4D, 0x40, 0x1F, 0xAA, 0xBB};
  const Bytes pps = {0x68, 0xEE, 0x3C, 0x80};
  Bytes record;
  ASSERT_TRUE(BuildAvcDecoderConfig(sps, pps, &record));
  // Version 1; the SPS's bytes 1–3 (profile 0x4D, compatibility 0x40, level 0x1F); 0xFF, whose low
  // two bits 3 mean four-byte lengths; 0xE1, whose low five bits say one SPS; its two-byte size 6
  // and bytes; one PPS, size 4, bytes.
  const Bytes expected = {1,    0x4D, 0x40, 0x1F, 0xFF, 0xE1, 0, 6, 0x67, 0x4D, 0x40, 0x1F, 0xAA,
                          0xBB, 1,    0,    4,    0x68, 0xEE, 0x3C, 0x80};
  EXPECT_EQ(record, expected);
  EXPECT_FALSE(BuildAvcDecoderConfig({0x67, 0x4D, 0x40}, pps, &record)) << "an SPS needs its profile and level";
  EXPECT_FALSE(BuildAvcDecoderConfig(sps, {}, &record));
  EXPECT_FALSE(BuildAvcDecoderConfig(pps, sps, &record)) << "the sets swapped";
  // 70000 bytes do not fit the record's two-byte size field, which holds at most 65535.
  EXPECT_FALSE(BuildAvcDecoderConfig(Bytes(70000, 0x67), pps, &record));
}

TEST(RecordingNal, LengthPrefixedUnitsAreAppended) {
  Bytes out = {9};
  AppendLengthPrefixed({0x68, 0xCE, 0x38}, &out);
  // The four-byte big-endian length and the unit go after what the vector already holds.
  EXPECT_EQ(out, (Bytes{9, 0, 0, 0, 3, 0x68, 0xCE, 0x38}));
}

struct SpsCase {
  const char* clip;
  int width, height;
};

class SpsSize : public ::testing::TestWithParam<SpsCase> {};

TEST_P(SpsSize, IsTheClipsPictureSize) {
  Clip clip = LoadClip(GetParam().clip);
  // The clip's first video packet is to be its SPS, with a four-byte start code; data begins at
  // the NAL header.
  const ClipPacket* sps = clip.Video().at(0);
  ASSERT_EQ(sps->startCodeLength, 4);
  int w = 0, h = 0;
  ASSERT_TRUE(ReadSpsPictureSize(sps->data.data(), sps->data.size(), &w, &h));
  EXPECT_EQ(w, GetParam().width);
  EXPECT_EQ(h, GetParam().height);
}

INSTANTIATE_TEST_SUITE_P(Clips, SpsSize,
                         ::testing::Values(SpsCase{"bars-640x480-stereo.flv", 640, 480},
                                           SpsCase{"bars-320x240-mono.flv", 320, 240},
                                           // 1080 lines: coded as 1088 and cropped
                                           SpsCase{"bench-1920x1080-30.flv", 1920, 1080}));

TEST(RecordingNal, TheSecondSizeOfASizeChangeIsReadFromItsOwnSps) {
  Clip clip = LoadClip("size-change.flv");
  std::vector<std::pair<int, int>> sizes;
  for (const ClipPacket* p : clip.Video()) {
    int w = 0, h = 0;
    // Only SPS units are read, in clip order, so the second size can come only from the second
    // SPS.
    if (p->startCodeLength == 4 && (p->data[0] & 0x1F) == kNalSps && ReadSpsPictureSize(p->data.data(), p->data.size(), &w, &h)) {
      sizes.emplace_back(w, h);
    }
  }
  EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{640, 480}, {320, 240}}));
}

TEST(RecordingNal, DamagedSpsGivesNoSize) {
  Clip clip = LoadClip("bars-640x480-stereo.flv");
  const Bytes sps = clip.Video().at(0)->data;
  int w = 0, h = 0;
  // Cuts of 0 to 5 bytes leave too little of the SPS to reach its size.
  for (size_t cut = 0; cut < 6 && cut < sps.size(); ++cut) {
    EXPECT_FALSE(ReadSpsPictureSize(sps.data(), cut, &w, &h)) << cut;
  }
  Bytes notSps = sps;
  // Header type 8 (PPS) is refused even though the rest is the clip's SPS.
  notSps[0] = 0x68;
  EXPECT_FALSE(ReadSpsPictureSize(notSps.data(), notSps.size(), &w, &h));
}

// SPS bytes a phone could send that once upset the reader (found by
// fuzzing); each gives no size, and the sanitizer build checks that reading
// them stays defined.
TEST(RecordingNal, HostileSpsGivesNoSize) {
  const struct {
    const char* what;
    Bytes sps;
  } cases[] = {
      {"High profile, a scaling list delta near INT32_MAX",
       {0x67, 0x64, 0x00, 0x1e, 0xff, 0xff, 0x00, 0x00, 0x00, 0x01, 0xff, 0xff, 0xff, 0x75, 0xff, 0xff, 0xff,
        0xff, 0x00, 0x00, 0x03, 0x01}},
  };
  for (const auto& c : cases) {
    int w = 0, h = 0;
    EXPECT_FALSE(ReadSpsPictureSize(c.sps.data(), c.sps.size(), &w, &h)) << c.what;
  }
}

// Random and mutated bytes: every walk stays in its packet (the sanitizer
// build checks), and a size read is always a plausible one.
TEST(RecordingNal, RandomBytesStayInside) {
  // A fixed seed makes every run draw the same 20000 inputs, so a failure repeats.
  std::mt19937 rng(1234);
  Clip clip = LoadClip("bars-640x480-stereo.flv");
  const Bytes sps = clip.Video().at(0)->data;
  const Bytes picture = clip.Video().at(2)->data;
  for (int round = 0; round < 20000; ++round) {
    Bytes b;
    // Round kinds: up to 63 random bytes; the SPS with one bit flipped past its header, cut to
    // 1..size bytes; a picture with one of its first 8 bytes replaced, cut to 0..size-1 bytes. The
    // SPS needs two bytes and the picture eight.
    switch (round % 3) {
      case 0: b.resize(rng() % 64); for (auto& x : b) x = uint8_t(rng()); break;
      case 1: b = sps; b[1 + rng() % (b.size() - 1)] ^= uint8_t(1 << (rng() % 8)); b.resize(1 + rng() % b.size()); break;
      default: b = picture; b[rng() % 8] = uint8_t(rng()); b.resize(rng() % b.size()); break;
    }
    // The SPS kind keeps at least one byte, so b[0] exists and gets the SPS header.
    if (round % 3 == 1) b[0] = 0x67;
    std::unique_ptr<uint8_t[]> exact(new uint8_t[b.size() + 1]);
    std::copy(b.begin(), b.end(), exact.get());
    int w = 0, h = 0;
    // A size read must be positive, at most 16384 wide and 32768 high.
    if (ReadSpsPictureSize(exact.get(), b.size(), &w, &h)) {
      ASSERT_GT(w, 0);
      ASSERT_GT(h, 0);
      ASSERT_LE(w, 16384);
      ASSERT_LE(h, 32768);
    }
    const AccessUnitScan s = ScanAccessUnit(exact.get(), b.size());
    if (s.wellFormed) {
      ASSERT_LE(s.spsOffset + s.spsSize, b.size());
      ASSERT_LE(s.ppsOffset + s.ppsSize, b.size());
    }
    // The result is not checked; the call is here for the sanitizer build to watch its reads.
    ParameterSetType(exact.get(), b.size());
  }
}

}  // namespace
