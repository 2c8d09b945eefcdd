/*
 * Turns the pin's three type tables into plain values and checks proposed types against them.
 * SlotAt maps a position of the pin's list to a table and an entry, and MakeEntry fills in that
 * entry's sizes and byte count. AcceptsProposedType reads a proposed format block only through
 * ReadVideoInfoBitmap, then compares its sizes, byte count and bit count with what ImageBytes and
 * BitCountOf give. NextPacedSample and FramesNotDropped derive sample times and the not-dropped
 * count from the frame interval.
 */
#include "filters/source/capture_formats.h"

#include "shared/byte_order.h"

// The capture pin reads only indices 1..7 by position; index 0 holds the 640 x 480 used before any
// settings are known.
const FrameSize kTableSizes[kTableEntries] = {
    {640, 480}, {320, 240}, {640, 360}, {640, 480}, {720, 480}, {960, 540}, {1280, 720}, {1920, 1080},
};

namespace {

// Any width or height beyond these bounds makes ImageBytes return 0, which AcceptsProposedType
// treats as a refusal.
constexpr int64_t kMaxWidth = 4096;
constexpr int64_t kMaxHeight = 2160;

}  // namespace

uint16_t BitCountOf(VideoKind kind) {
  switch (kind) {
    case VideoKind::kRGB24: return kFormatRGB24;
    case VideoKind::kRGB32: return kFormatRGB32;
    case VideoKind::kYUY2: return kFormatYUY2;
    // kOther gets 0, and ImageBytes refuses a bit count of 0, so no proposed header can match it.
    default: return 0;
  }
}

uint32_t ImageBytes(int64_t width, int64_t height, int bitCount) {
  // Taking the absolute row count measures top-down (negative height) pictures like bottom-up
  // ones; the 64-bit parameters keep the negation of the most negative 32-bit height from
  // overflowing.
  const int64_t rows = height < 0 ? -height : height;
  if (width < 1 || width > kMaxWidth || rows < 1 || rows > kMaxHeight || bitCount <= 0 || bitCount > 32) return 0;
  // Example: width 641 at 24 bits is 15384 bits a row, rounded up to 481 32-bit words or 1924
  // bytes; times 480 rows gives 923,520. The largest case, 4096 x 2160 at 32 bits, still fits in
  // 32 bits.
  return static_cast<uint32_t>(BitmapRowBytes(bitCount, width) * static_cast<uint64_t>(rows));
}

VideoEntry MakeEntry(VideoKind kind, int32_t width, int32_t height, int64_t frameInterval) {
  VideoEntry e;
  e.kind = kind;
  e.width = width;
  e.height = height;
  e.bitCount = BitCountOf(kind);
  // YUY2 is announced as width x height x 2, which equals the rounded rows
  // for the even widths the camera uses.
  e.sizeImage = kind == VideoKind::kYUY2 ? static_cast<uint32_t>(static_cast<int64_t>(width) * height * 2)
                                         : ImageBytes(width, height, e.bitCount);
  e.frameInterval = frameInterval;
  return e;
}

int SlotCount(int colorFormat) {
  // Colour format 0 offers all three tables, 24 positions; formats 1..3 each offer one table.
  if (colorFormat == 0) return 3 * kTableEntries;
  if (colorFormat >= 1 && colorFormat <= 3) return kTableEntries;
  return 0;
}

TableSlot SlotAt(int colorFormat, int position, TypeOrder order) {
  TableSlot slot;
  // The position is checked before the colour format, so a negative position with an unknown
  // colour format still gives kInvalidArg.
  if (position < 0) {
    slot.status = SlotStatus::kInvalidArg;
    return slot;
  }
  if (colorFormat < 0 || colorFormat > 3) {
    slot.status = SlotStatus::kUnexpected;
    return slot;
  }
  if (position >= SlotCount(colorFormat)) {
    slot.status = SlotStatus::kNoMore;
    return slot;
  }
  slot.status = SlotStatus::kOk;
  // Example with colour format 0: position 10 is table 1, entry 2 (640 x 360); that is RGB32 in
  // kMediaTypes order and RGB24 in kStreamCaps order.
  slot.entry = position % kTableEntries;
  if (colorFormat != 0) {
    slot.kind = PreferredKind(colorFormat);
    return slot;
  }
  // Every format: three tables one after the other, in the order's sequence.
  const int table = position / kTableEntries;
  if (order == TypeOrder::kMediaTypes) {
    slot.kind = table == 0 ? VideoKind::kRGB24 : table == 1 ? VideoKind::kRGB32 : VideoKind::kYUY2;
  } else {
    slot.kind = table == 0 ? VideoKind::kYUY2 : table == 1 ? VideoKind::kRGB24 : VideoKind::kRGB32;
  }
  return slot;
}

VideoKind PreferredKind(int colorFormat) {
  if (colorFormat == 2) return VideoKind::kRGB32;
  if (colorFormat == 3) return VideoKind::kYUY2;
  return VideoKind::kRGB24;
}

bool ColorFormatOffers(int colorFormat, VideoKind kind) {
  switch (kind) {
    case VideoKind::kRGB24: return colorFormat == 0 || colorFormat == 1;
    case VideoKind::kRGB32: return colorFormat == 0 || colorFormat == 2;
    case VideoKind::kYUY2: return colorFormat == 0 || colorFormat == 3;
    default: return false;
  }
}

bool ReadVideoInfoBitmap(const uint8_t* format, size_t formatBytes, ProposedBitmap* out) {
  if (!format || formatBytes < kVideoInfoBytes || !out) return false;
  // The length check above keeps all four reads, which end at offset 72, inside the 88-byte block.
  const uint8_t* bih = format + kVideoInfoBitmapOffset;
  // BITMAPINFOHEADER: biSize, biWidth, biHeight, biPlanes (16), biBitCount (16),
  // biCompression, biSizeImage, ...
  out->width = LoadLeI32(bih + 4);
  out->height = LoadLeI32(bih + 8);
  out->bitCount = LoadLe16(bih + 14);
  out->sizeImage = LoadLe32(bih + 20);
  return true;
}

bool AcceptsProposedType(const ProposedType& type, int colorFormat) {
  if (!type.video || !type.fixedSize || !type.videoInfo) return false;
  ProposedBitmap bmp;
  if (!ReadVideoInfoBitmap(type.format, type.formatBytes, &bmp)) return false;
  const uint32_t bytes = ImageBytes(bmp.width, bmp.height, bmp.bitCount);
  // biSizeImage must equal the computed picture size exactly; a zero or padded size is refused.
  if (bytes == 0 || bmp.sizeImage != bytes) return false;
  // The header's bit count must match the subtype, so an RGB32 subtype with a 24-bit header fails.
  if (type.subtype == VideoKind::kOther || bmp.bitCount != BitCountOf(type.subtype)) return false;
  return ColorFormatOffers(colorFormat, type.subtype);
}

PacedSample NextPacedSample(int64_t lastStop, int64_t frameInterval, int64_t now) {
  PacedSample s;
  s.start = lastStop;
  s.stop = lastStop + frameInterval;
  // Example: last stop 1,000,000, interval 400,000, now 1,500,000: the stop 1,400,000 has already
  // passed, so the sample ends at 1,500,000 and goes out without waiting.
  if (s.stop < now) {
    s.stop = now;
    s.wait = false;
  } else {
    s.wait = true;
  }
  return s;
}

// Integer division: the default 400,000 gives 1, and any interval below 400,000 gives 0.
int32_t FramesNotDropped(int64_t frameInterval) { return static_cast<int32_t>(frameInterval / 400000); }
