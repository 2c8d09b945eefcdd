// The capture pin's formats, as plain values: the three type tables (RGB24,
// RGB32, YUY2; eight sizes each), the order in which the pin offers them, the
// rules for a type an application proposes, the stream capabilities it
// announces, and the time stamps of paced samples.
//
// A proposed type is outside input (any application builds it): its format
// block is read only through ReadVideoInfoBitmap, which checks that the block
// is there and long enough first.
//
//   TableSlot slot = SlotAt(colorFormat, position, TypeOrder::kMediaTypes);
//   if (slot.status == SlotStatus::kOk) VideoEntry e = TableEntry(slot.kind, slot.entry, entry0, interval0);
//
// Pure C++ (no windows.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared/pixel_format.h"

// The camera's three type tables, in table order; the pixel format each one
// delivers is BitCountOf(kind), a FrameFormat (shared/pixel_format.h).
enum class VideoKind { kRGB24 = 0, kRGB32 = 1, kYUY2 = 2, kOther = 3 };

constexpr int kTableEntries = 8;
// Bytes of the VIDEOINFOHEADER format block; its bitmap header starts at 48.
constexpr size_t kVideoInfoBytes = 88;
constexpr size_t kVideoInfoBitmapOffset = 48;
constexpr int64_t kDefaultFrameInterval = 400000;

struct FrameSize {
  int32_t width;
  int32_t height;
};
// Sizes of entries 1..7 (entry 0 is the stored settings' size; 640 x 480
// before any settings are known).
extern const FrameSize kTableSizes[kTableEntries];

// One entry of a table: what goes into its VIDEOINFOHEADER.
struct VideoEntry {
  VideoKind kind = VideoKind::kRGB24;
  int32_t width = 0;
  int32_t height = 0;  // positive: bottom-up
  uint16_t bitCount = 0;
  uint32_t sizeImage = 0;
  int64_t frameInterval = kDefaultFrameInterval;
};

uint16_t BitCountOf(VideoKind kind);
// Bytes of a picture: rows of width x bits rounded up to 32 bits, times |height|;
// 0 when the sizes are out of range (widths 1..4096, |height| 1..2160).
uint32_t ImageBytes(int64_t width, int64_t height, int bitCount);
VideoEntry MakeEntry(VideoKind kind, int32_t width, int32_t height, int64_t frameInterval);

// Where a position of the pin's list lands in the tables.
enum class TypeOrder {
  kMediaTypes,  // colour format 0: RGB24, RGB32, YUY2
  kStreamCaps,  // colour format 0: YUY2, RGB24, RGB32
};
enum class SlotStatus { kOk, kInvalidArg, kNoMore, kUnexpected };
struct TableSlot {
  SlotStatus status = SlotStatus::kUnexpected;
  VideoKind kind = VideoKind::kOther;
  int entry = 0;
};
// Positions below 0: kInvalidArg; colour formats outside 0..3: kUnexpected;
// past the list (8 entries, 24 with colour format 0): kNoMore.
TableSlot SlotAt(int colorFormat, int position, TypeOrder order);
// 8, or 24 for colour format 0; 0 for an unknown colour format.
int SlotCount(int colorFormat);
// The table a colour format's current type comes from: RGB32 for 2, YUY2 for
// 3, otherwise RGB24.
VideoKind PreferredKind(int colorFormat);
// Whether a colour format offers this kind.
bool ColorFormatOffers(int colorFormat, VideoKind kind);

// The bitmap header fields of a VIDEOINFOHEADER format block.
struct ProposedBitmap {
  int32_t width = 0;
  int32_t height = 0;
  uint16_t bitCount = 0;
  uint32_t sizeImage = 0;
};
// False (nothing read) when `format` is null or shorter than 88 bytes.
bool ReadVideoInfoBitmap(const uint8_t* format, size_t formatBytes, ProposedBitmap* out);

struct ProposedType {
  bool video = false;        // major type video
  VideoKind subtype = VideoKind::kOther;
  bool fixedSize = false;    // fixed-size samples
  bool videoInfo = false;    // format type FORMAT_VideoInfo
  const uint8_t* format = nullptr;
  size_t formatBytes = 0;
};
// Accepted only when: video, fixed-size samples, a VIDEOINFOHEADER block of
// at least 88 bytes, width 1..4096, |height| 1..2160, biSizeImage equal to
// the picture's bytes, the bit count of the subtype (RGB24 24, RGB32 32,
// YUY2 16), and a subtype the colour format offers.
bool AcceptsProposedType(const ProposedType& type, int colorFormat);

// Stream capabilities announced for every type.
struct StreamCapsValues {
  static constexpr int32_t kInputWidth = 640, kInputHeight = 480;
  static constexpr int32_t kMinWidth = 320, kMinHeight = 240;
  static constexpr int32_t kMaxWidth = 4096, kMaxHeight = 2160;
  static constexpr int32_t kGranularityX = 8, kGranularityY = 1;
  static constexpr int64_t kMinFrameInterval = 0;
  static constexpr int64_t kMaxFrameInterval = 640000000;
  static constexpr int32_t kMinBitsPerSecond = 0;
  static constexpr int32_t kMaxBitsPerSecond = 2075131904;
};

// Time stamps of a paced sample (100 ns units of stream time): it runs from
// the previous sample's stop for one frame interval; when the stream has
// fallen behind (that stop lies before `now`) it ends now instead, and goes
// out at once. Otherwise it goes out when the stream time reaches its stop.
struct PacedSample {
  int64_t start = 0;
  int64_t stop = 0;
  bool wait = false;  // wait until stream time `stop`
};
PacedSample NextPacedSample(int64_t lastStop, int64_t frameInterval, int64_t now);

// IAMDroppedFrames::GetNumNotDropped: frameInterval / 400000.
int32_t FramesNotDropped(int64_t frameInterval);
