// The camera's pure parts: the stored settings record (decoding sanitises
// whatever is stored), the type tables and the order the pin offers them in,
// the rules for proposed types (the format block is checked before it is
// read), the time stamps of paced samples, and the probe's pictures.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <vector>

#include "filters/source/capture_formats.h"
#include "filters/source/source_settings.h"
#include "tools/probe/probe_image.h"

namespace {

std::vector<uint8_t> Record(int32_t w, int32_t h, int32_t interval, int32_t color, int32_t reserved, int32_t scale,
                            uint8_t launch, uint8_t fixed) {
  KestraSourceSettings s;
  s.width = w;
  s.height = h;
  s.frameInterval = interval;
  s.colorFormat = color;
  s.reserved = reserved;
  s.scaleMode = scale;
  s.launchClient = launch;
  s.fixedRate = fixed;
  std::vector<uint8_t> bytes(kSourceSettingsBytes);
  EncodeSourceSettings(s, bytes.data());
  return bytes;
}

void ExpectSettings(const KestraSourceSettings& s, int32_t w, int32_t h, int32_t interval, int32_t color,
                    int32_t scale, uint8_t launch, uint8_t fixed) {
  EXPECT_EQ(w, s.width);
  EXPECT_EQ(h, s.height);
  EXPECT_EQ(interval, s.frameInterval);
  EXPECT_EQ(color, s.colorFormat);
  EXPECT_EQ(scale, s.scaleMode);
  EXPECT_EQ(launch, s.launchClient);
  EXPECT_EQ(fixed, s.fixedRate);
}

// The whole encoded record is compared byte for byte with the expected table, so any change to the
// encoder's field order, field widths or byte order fails here.
TEST(SettingsRecord, StoredLayoutIsLittleEndianAndTwentyEightBytes) {
  const std::vector<uint8_t> bytes = Record(640, 480, 400000, 1, 0, 0, 1, 1);
  const uint8_t expected[28] = {0x80, 0x02, 0, 0, 0xE0, 0x01, 0, 0, 0x80, 0x1A, 0x06, 0, 1, 0,
                                0,    0,    0, 0, 0,    0,    0, 0, 0,    0,    1,    1, 0, 0};
  // The size is asserted first so that memcmp never reads past the end of a shorter vector.
  ASSERT_EQ(28u, bytes.size());
  EXPECT_EQ(0, std::memcmp(expected, bytes.data(), 28));
}

// The "nothing stored" row gives the decoder's defaults: 640 x 480, interval 400000, colour format
// 1, scale mode 0, and both flags 1. Other rows show that each field is judged on its own. For
// example, 641 x 481 keeps the height and rounds the width down to 640, while width 1 rounds down
// to 0 and so brings back the default size. The limits are 4096 x 2160 and an interval of
// 640000000.
TEST(SettingsRecord, DecodingKeepsGoodValuesAndReplacesBadOnes) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int32_t w, h, interval, color, scale;
    uint8_t launch, fixed;
  };
  // The record is cut to 8 bytes, so only the width and height fields are present. The "only the
  // size" row expects those two to be kept and every later field to take its default.
  std::vector<uint8_t> eight = Record(1280, 720, 0, 0, 0, 0, 0, 0);
  eight.resize(8);
  // Cut to 10 bytes, only 2 bytes of the interval field survive. Read on their own, those bytes
  // would give 65535, which is in range. The expected 400000 therefore shows that a partial field
  // is never read.
  std::vector<uint8_t> ten = Record(1280, 720, 0x7FFFFFFF, 0, 0, 0, 0, 0);
  ten.resize(10);
  // The record is padded to 40 bytes with 0xFF. Every field keeps its encoded value, which shows
  // that nothing past the record's length is read.
  std::vector<uint8_t> longer = Record(1920, 1080, 333667, 3, 0, 1, 0, 1);
  longer.resize(40, 0xFF);
  const Case cases[] = {
      {"nothing stored", {}, 640, 480, 400000, 1, 0, 1, 1},
      {"a good record", Record(1280, 720, 333667, 0, 0, 2, 0, 0), 1280, 720, 333667, 0, 2, 0, 0},
      {"the largest frame", Record(4096, 2160, 640000000, 3, 0, 1, 1, 1), 4096, 2160, 640000000, 3, 1, 1, 1},
      {"the smallest frame", Record(2, 1, 1, 2, 0, 0, 1, 1), 2, 1, 1, 2, 0, 1, 1},
      {"only the size", eight, 1280, 720, 400000, 1, 0, 1, 1},
      {"a field cut short keeps its default", ten, 1280, 720, 400000, 1, 0, 1, 1},
      {"bytes past the record ignored", longer, 1920, 1080, 333667, 3, 1, 0, 1},
      {"zero size", Record(0, 0, 400000, 1, 0, 0, 1, 1), 640, 480, 400000, 1, 0, 1, 1},
      {"negative size", Record(-640, -480, 400000, 1, 0, 0, 1, 1), 640, 480, 400000, 1, 0, 1, 1},
      {"too large", Record(4097, 2161, 400000, 1, 0, 0, 1, 1), 640, 480, 400000, 1, 0, 1, 1},
      {"huge", Record(INT_MAX, INT_MIN, 400000, 1, 0, 0, 1, 1), 640, 480, 400000, 1, 0, 1, 1},
      {"odd width rounded down", Record(641, 481, 400000, 3, 0, 0, 1, 1), 640, 481, 400000, 3, 0, 1, 1},
      {"width 1", Record(1, 480, 400000, 1, 0, 0, 1, 1), 640, 480, 400000, 1, 0, 1, 1},
      {"no frame interval", Record(640, 480, 0, 1, 0, 0, 1, 1), 640, 480, 400000, 1, 0, 1, 1},
      {"negative interval", Record(640, 480, -400000, 1, 0, 0, 1, 1), 640, 480, 400000, 1, 0, 1, 1},
      {"interval too long", Record(640, 480, 640000001, 1, 0, 0, 1, 1), 640, 480, 400000, 1, 0, 1, 1},
      {"unknown colour format", Record(640, 480, 400000, 4, 0, 0, 1, 1), 640, 480, 400000, 1, 0, 1, 1},
      {"negative colour format", Record(640, 480, 400000, -1, 0, 0, 1, 1), 640, 480, 400000, 1, 0, 1, 1},
      {"unknown scale mode", Record(640, 480, 400000, 2, 0, 3, 1, 1), 640, 480, 400000, 2, 0, 1, 1},
      {"flags other than 0 and 1", Record(640, 480, 400000, 1, 0, 0, 7, 255), 640, 480, 400000, 1, 0, 1, 1},
      {"flags off", Record(640, 480, 400000, 1, 0, 0, 0, 0), 640, 480, 400000, 1, 0, 0, 0},
  };
  // For the empty case, data() may be null with a size of 0, so the decoder must accept a null
  // pointer when the length is zero.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectSettings(DecodeSourceSettings(c.bytes.data(), c.bytes.size()), c.w, c.h, c.interval, c.color, c.scale,
                   c.launch, c.fixed);
  }
}

// Bytes 26 and 27 are not set by any named field of Record, so they are written by hand. Decoding
// and then encoding again must reproduce all 28 bytes, so the decoded struct has to carry these
// bytes and the reserved value through unchanged. The other values are in range, so nothing is
// replaced.
TEST(SettingsRecord, ReservedBytesSurviveARoundTrip) {
  std::vector<uint8_t> bytes = Record(960, 540, 666666, 2, 0x12345678, 1, 0, 1);
  bytes[26] = 0xAB;
  bytes[27] = 0xCD;
  const KestraSourceSettings s = DecodeSourceSettings(bytes.data(), bytes.size());
  std::vector<uint8_t> again(kSourceSettingsBytes);
  EncodeSourceSettings(s, again.data());
  EXPECT_EQ(bytes, again);
}

// --- Type tables -----------------------------------------------------------------

std::vector<uint8_t> VideoInfoBlock(int32_t w, int32_t h, uint16_t bits, uint32_t sizeImage, size_t bytes = 88) {
  // Builds a zeroed block laid out as a VIDEOINFOHEADER, 88 bytes by default. Its bitmap header
  // starts at offset 48: biSize 40 goes there, the width at 52, the height at 56, the bit count at
  // 62 and the image size at 68.
  std::vector<uint8_t> b(bytes, 0);
  // A field is written only if all four of its bytes fit inside the block. Every field ends by
  // offset 72, so the 87-byte block is still filled completely and is refused only for its length.
  auto put32 = [&](size_t at, uint32_t v) {
    if (at + 4 <= b.size()) std::memcpy(&b[at], &v, 4);
  };
  put32(48, 40);
  put32(52, static_cast<uint32_t>(w));
  put32(56, static_cast<uint32_t>(h));
  // biBitCount is 16 bits wide and follows biPlanes, which stays 0.
  if (62 + 2 <= b.size()) std::memcpy(&b[62], &bits, 2);
  put32(68, sizeImage);
  return b;
}

// Every property an acceptable type needs is set here, so each test can clear exactly one of them.
// The format field points into `block`, so the block must outlive the returned value.
ProposedType Proposed(VideoKind kind, const std::vector<uint8_t>& block) {
  ProposedType t;
  t.video = true;
  t.subtype = kind;
  t.fixedSize = true;
  t.videoInfo = true;
  t.format = block.data();
  t.formatBytes = block.size();
  return t;
}

// Picture bytes are whole rows padded to a multiple of 4 bytes, times the height. For RGB24 at 640
// x 480 that is 640 x 3 x 480 = 921600. For 641 wide, a row is 1923 bytes, padded to 1924, and
// 1924 x 480 = 923520. RGB32 uses 4 bytes per pixel and YUY2 uses 2.
TEST(TypeTables, EntriesHaveTheTableSizesAndPictureBytes) {
  const int32_t widths[8] = {640, 320, 640, 640, 720, 960, 1280, 1920};
  const int32_t heights[8] = {480, 240, 360, 480, 480, 540, 720, 1080};
  // The loop starts at 1 because entry 0 holds the camera's current size rather than a fixed table
  // size, so widths[0] and heights[0] are never compared.
  for (int i = 1; i < kTableEntries; ++i) {
    EXPECT_EQ(widths[i], kTableSizes[i].width);
    EXPECT_EQ(heights[i], kTableSizes[i].height);
  }
  EXPECT_EQ(921600u, MakeEntry(VideoKind::kRGB24, 640, 480, 400000).sizeImage);
  EXPECT_EQ(1228800u, MakeEntry(VideoKind::kRGB32, 640, 480, 400000).sizeImage);
  EXPECT_EQ(614400u, MakeEntry(VideoKind::kYUY2, 640, 480, 400000).sizeImage);
  EXPECT_EQ(923520u, MakeEntry(VideoKind::kRGB24, 641, 480, 400000).sizeImage);  // rows of 1,924 bytes
  EXPECT_EQ(16, MakeEntry(VideoKind::kYUY2, 2, 2, 1).bitCount);
}

// A single colour format (1 to 3) gives positions 0 to 7 as entries 0 to 7 of its kind. Format 0
// gives 24 positions: RGB24, RGB32, YUY2 in media-type order, but YUY2 first in stream-caps order,
// with entry = position % 8. A negative position is kInvalidArg even for the unknown format 4, so
// the position is checked before the format.
TEST(TypeTables, PositionsMapToTablesInEachOrder) {
  struct Case {
    int colorFormat, position;
    TypeOrder order;
    SlotStatus status;
    VideoKind kind;
    int entry;
  };
  const TypeOrder M = TypeOrder::kMediaTypes, C = TypeOrder::kStreamCaps;
  const VideoKind R24 = VideoKind::kRGB24, R32 = VideoKind::kRGB32, Y = VideoKind::kYUY2, X = VideoKind::kOther;
  const Case cases[] = {
      {1, 0, M, SlotStatus::kOk, R24, 0},        {1, 7, M, SlotStatus::kOk, R24, 7},
      {1, 8, M, SlotStatus::kNoMore, X, 0},      {1, -1, M, SlotStatus::kInvalidArg, X, 0},
      {2, 0, M, SlotStatus::kOk, R32, 0},        {2, 8, M, SlotStatus::kNoMore, X, 0},
      {3, 5, C, SlotStatus::kOk, Y, 5},          {3, 8, C, SlotStatus::kNoMore, X, 0},
      {0, 0, M, SlotStatus::kOk, R24, 0},        {0, 7, M, SlotStatus::kOk, R24, 7},
      {0, 8, M, SlotStatus::kOk, R32, 0},        {0, 16, M, SlotStatus::kOk, Y, 0},
      {0, 23, M, SlotStatus::kOk, Y, 7},         {0, 24, M, SlotStatus::kNoMore, X, 0},
      {0, 0, C, SlotStatus::kOk, Y, 0},          {0, 8, C, SlotStatus::kOk, R24, 0},
      {0, 16, C, SlotStatus::kOk, R32, 0},       {0, 23, C, SlotStatus::kOk, R32, 7},
      {0, 24, C, SlotStatus::kNoMore, X, 0},     {4, 0, M, SlotStatus::kUnexpected, X, 0},
      {-1, 0, C, SlotStatus::kUnexpected, X, 0}, {4, -1, M, SlotStatus::kInvalidArg, X, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "colour format " << c.colorFormat << " position " << c.position
                                    << (c.order == M ? " media types" : " stream caps"));
    const TableSlot slot = SlotAt(c.colorFormat, c.position, c.order);
    // The statuses are compared as ints so that a failure prints plain numbers.
    EXPECT_EQ(static_cast<int>(c.status), static_cast<int>(slot.status));
    // The kind and entry are checked only for kOk, because the rows give placeholder values for
    // the other statuses.
    if (c.status == SlotStatus::kOk) {
      EXPECT_EQ(static_cast<int>(c.kind), static_cast<int>(slot.kind));
      EXPECT_EQ(c.entry, slot.entry);
    }
  }
  // SlotCount gives 24 for format 0, 8 for a single format, and 0 for a format it does not know.
  EXPECT_EQ(24, SlotCount(0));
  EXPECT_EQ(8, SlotCount(2));
  EXPECT_EQ(0, SlotCount(9));
}

TEST(ProposedTypes, AcceptedAndRefusedTypes) {
  struct Case {
    const char* name;
    int colorFormat;
    VideoKind kind;
    std::vector<uint8_t> block;
    bool accepted;
  };
  const VideoKind R24 = VideoKind::kRGB24, R32 = VideoKind::kRGB32, Y = VideoKind::kYUY2;
  // A type is accepted only if its kind is offered by the colour format and its bit count matches
  // the kind. The image size must equal the padded row bytes times the absolute height exactly.
  // The width must be 1 to 4096 and the height 1 to 2160 in absolute value. The 4097-wide case has
  // a correct size (a 12291-byte row padded to 12292, times 480), so it is refused for its width
  // alone. The same holds for 2161 rows, where 1920 x 2161 is the correct size.
  const Case cases[] = {
      {"RGB24 while RGB24 is offered", 1, R24, VideoInfoBlock(640, 480, 24, 921600), true},
      {"RGB24 with every format", 0, R24, VideoInfoBlock(640, 480, 24, 921600), true},
      {"RGB24 top-down", 1, R24, VideoInfoBlock(640, -480, 24, 921600), true},
      {"RGB24 with padded rows", 1, R24, VideoInfoBlock(641, 480, 24, 923520), true},
      {"RGB24 while only RGB32 is offered", 2, R24, VideoInfoBlock(640, 480, 24, 921600), false},
      {"RGB24 4097 wide", 1, R24, VideoInfoBlock(4097, 480, 24, 4097 * 3 * 480 + 480 * 1), false},
      {"RGB24 picture bytes one short", 1, R24, VideoInfoBlock(640, 480, 24, 921599), false},
      {"RGB24 picture bytes one over", 1, R24, VideoInfoBlock(640, 480, 24, 921601), false},
      {"RGB24 with 32 bits", 1, R24, VideoInfoBlock(640, 480, 32, 1228800), false},
      {"RGB32", 2, R32, VideoInfoBlock(1280, 720, 32, 3686400), true},
      {"RGB32 while only RGB24 is offered", 1, R32, VideoInfoBlock(1280, 720, 32, 3686400), false},
      {"YUY2", 3, Y, VideoInfoBlock(640, 480, 16, 614400), true},
      {"YUY2 with every format", 0, Y, VideoInfoBlock(4096, 2160, 16, 4096 * 2160 * 2), true},
      {"YUY2 with 24 bits", 3, Y, VideoInfoBlock(640, 480, 24, 921600), false},
      {"YUY2 odd width", 3, Y, VideoInfoBlock(641, 480, 16, 641 * 2 * 480), false},
      {"no rows", 1, R24, VideoInfoBlock(640, 0, 24, 0), false},
      {"2161 rows", 1, R24, VideoInfoBlock(640, 2161, 24, 1920 * 2161), false},
      {"most negative height", 1, R24, VideoInfoBlock(640, INT_MIN, 24, 0), false},
      {"zero width", 1, R24, VideoInfoBlock(0, 480, 24, 0), false},
      {"negative width", 1, R24, VideoInfoBlock(-640, 480, 24, 921600), false},
      {"format block of 87 bytes", 1, R24, VideoInfoBlock(640, 480, 24, 921600, 87), false},
      {"no format block", 1, R24, {}, false},
      {"unknown colour format", 7, R24, VideoInfoBlock(640, 480, 24, 921600), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case builds its proposed type from the case's own block, which lives for the whole loop
    // iteration.
    EXPECT_EQ(c.accepted, AcceptsProposedType(Proposed(c.kind, c.block), c.colorFormat));
  }
}

TEST(ProposedTypes, EverythingButAVideoInfoBlockOfFixedSizeVideoIsRefused) {
  const std::vector<uint8_t> block = VideoInfoBlock(640, 480, 24, 921600);
  ProposedType t = Proposed(VideoKind::kRGB24, block);
  ASSERT_TRUE(AcceptsProposedType(t, 1));
  // Each copy starts from the accepted type and clears a single property, so each refusal comes
  // from that property alone.
  ProposedType other = t;
  other.video = false;
  EXPECT_FALSE(AcceptsProposedType(other, 1));
  other = t;
  other.fixedSize = false;
  EXPECT_FALSE(AcceptsProposedType(other, 1));
  other = t;
  other.videoInfo = false;  // e.g. VIDEOINFOHEADER2, whose bitmap header is elsewhere
  EXPECT_FALSE(AcceptsProposedType(other, 1));
  other = t;
  other.subtype = VideoKind::kOther;
  // Colour format 0 offers every kind, so this refusal comes from the subtype itself and not from
  // a format that is not offered.
  EXPECT_FALSE(AcceptsProposedType(other, 0));
  other = t;
  other.format = nullptr;  // a length without a block is never read
  EXPECT_FALSE(AcceptsProposedType(other, 1));
}

TEST(ProposedTypes, AnyStoredRecordLeavesTheCurrentTypeAcceptable) {
  // Whatever bytes are stored, entry 0 of the colour format's table (the type
  // the camera connects at) passes the pin's own check.
  std::mt19937 random(1234);
  // There are 20000 records of 0 to 39 random bytes. The fixed seed makes any failure repeatable.
  for (int i = 0; i < 20000; ++i) {
    std::vector<uint8_t> bytes(random() % 40);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    // In every third record of at least 16 bytes, the colour format field (bytes 12 to 15) is set
    // to a value from 0 to 4. A random 32-bit value would almost never be a valid format, so this
    // makes the known formats, and the first unknown one, common.
    if (i % 3 == 0 && bytes.size() >= 16) bytes[12] = static_cast<uint8_t>(random() % 5), bytes[13] = 0, bytes[14] = 0, bytes[15] = 0;
    const KestraSourceSettings s = DecodeSourceSettings(bytes.data(), bytes.size());
    const VideoKind kind = PreferredKind(s.colorFormat);
    const VideoEntry e = MakeEntry(kind, s.width, s.height, s.frameInterval);
    // The entry built from the decoded settings must pass the pin's own check. This ties
    // MakeEntry's sizes and bit counts to AcceptsProposedType's rules for every record the decoder
    // can produce.
    const std::vector<uint8_t> block = VideoInfoBlock(e.width, e.height, e.bitCount, e.sizeImage);
    ASSERT_TRUE(AcceptsProposedType(Proposed(kind, block), s.colorFormat))
        << s.width << "x" << s.height << " colour format " << s.colorFormat;
    ASSERT_GT(s.frameInterval, 0);
    // Each kind has kTableEntries slots and format 0 offers three kinds, so this also requires the
    // decoded colour format to be one of 0 to 3; SlotCount returns 0 for unknown values.
    ASSERT_EQ(kTableEntries, SlotCount(s.colorFormat) / (s.colorFormat == 0 ? 3 : 1));
  }
}

// --- Pacing ------------------------------------------------------------------------

TEST(Pacing, SamplesRunFromTheLastStopAndCatchUpAfterAStall) {
  struct Case {
    const char* name;
    int64_t lastStop, interval, now;
    int64_t start, stop;
    bool wait;
  };
  // Times are in units of 10,000,000 per second. While the sample's stop time is not yet past
  // (800000 is still "exactly due"), the stop is lastStop + interval and the caller waits. Once
  // `now` is past it, the stop stretches to `now` and there is no wait. The last row, 50 days, is
  // 4.32e9 ms, more than 2^32 ms.
  const Case cases[] = {
      {"first sample", 0, 400000, 0, 0, 400000, true},
      {"keeping up", 400000, 400000, 350000, 400000, 800000, true},
      {"exactly due", 400000, 400000, 800000, 400000, 800000, true},
      {"after a stall of one second", 400000, 400000, 10400000, 400000, 10400000, false},
      {"29.97 frames per second", 333667, 333667, 0, 333667, 667334, true},
      {"past the 32-bit millisecond range", 50LL * 24 * 3600 * 10000000, 400000, 50LL * 24 * 3600 * 10000000,
       50LL * 24 * 3600 * 10000000, 50LL * 24 * 3600 * 10000000 + 400000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PacedSample s = NextPacedSample(c.lastStop, c.interval, c.now);
    EXPECT_EQ(c.start, s.start);
    EXPECT_EQ(c.stop, s.stop);
    EXPECT_EQ(c.wait, s.wait);
  }
}

TEST(Pacing, FramesNotDroppedFollowTheInterval) {
  // The expected counts match a whole-number division of the interval by 400000: 800000 gives 2
  // and 333667 gives 0.
  EXPECT_EQ(1, FramesNotDropped(400000));
  EXPECT_EQ(0, FramesNotDropped(333667));
  EXPECT_EQ(1, FramesNotDropped(666666));
  EXPECT_EQ(2, FramesNotDropped(800000));
}

// --- The probe's pictures --------------------------------------------------------------

TEST(ProbeImage, FramesBecomeUprightPixels) {
  // RGB24, 2 x 2, bottom-up, rows padded to 8 bytes: bottom row first.
  const uint8_t rgb24[16] = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
  // The same output vector is reused across the calls below.
  std::vector<uint8_t> out;
  // Each 6-byte row is padded to 8 bytes. The output reverses the rows and drops the padding,
  // giving 12 bytes.
  ASSERT_TRUE(FrameToTopDownBgr(rgb24, sizeof(rgb24), ProbeFormat::kRGB24, 2, 2, &out));
  EXPECT_EQ((std::vector<uint8_t>{7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6}), out);
  // Two rows need 16 bytes, including the last row's padding, so 15 bytes are refused.
  EXPECT_FALSE(FrameToTopDownBgr(rgb24, 15, ProbeFormat::kRGB24, 2, 2, &out));

  // RGB32 top-down (negative height): rows stay, the fourth byte goes.
  const uint8_t rgb32[8] = {1, 2, 3, 99, 4, 5, 6, 99};
  ASSERT_TRUE(FrameToTopDownBgr(rgb32, sizeof(rgb32), ProbeFormat::kRGB32, 1, -2, &out));
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4, 5, 6}), out);

  // YUY2: video-range white and black, and a saturated red pair.
  const uint8_t yuy2[8] = {235, 128, 16, 128, 81, 90, 81, 240};
  // Four pixels of YUY2 take 8 bytes, two pixels per 4 bytes, so the output has 12 bytes.
  ASSERT_TRUE(FrameToTopDownBgr(yuy2, sizeof(yuy2), ProbeFormat::kYUY2, 4, 1, &out));
  EXPECT_EQ((std::vector<uint8_t>{255, 255, 255, 0, 0, 0}), std::vector<uint8_t>(out.begin(), out.begin() + 6));
  // The red pair is checked with a tolerance of 2 to allow for rounding in the colour conversion.
  EXPECT_LE(out[6], 2);     // blue
  EXPECT_LE(out[7], 2);     // green
  EXPECT_GE(out[8], 253);   // red
}

TEST(ProbeImage, BmpHeaderAndBottomUpRows) {
  const std::vector<uint8_t> topDown = {1, 2, 3, 4, 5, 6};  // 1 x 2
  const std::vector<uint8_t> bmp = EncodeBmp24(topDown, 1, 2);
  // The output is a 54-byte header (14-byte file header plus 40-byte info header) followed by two
  // rows. Each row is 3 pixel bytes padded to 4.
  ASSERT_EQ(54u + 8u, bmp.size());
  EXPECT_EQ('B', bmp[0]);
  EXPECT_EQ('M', bmp[1]);
  // Offset 28 is biBitCount: 14 bytes of file header plus 14 into the info header.
  EXPECT_EQ(24, bmp[28]);
  // BMP rows are stored bottom-up, so the second input row {4, 5, 6} comes first, each row
  // followed by one padding byte.
  EXPECT_EQ((std::vector<uint8_t>{4, 5, 6, 0, 1, 2, 3, 0}), std::vector<uint8_t>(bmp.begin() + 54, bmp.end()));
}

}  // namespace
