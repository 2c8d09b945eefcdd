/*
 * Bilinear row kernels built in two steps. ColumnFilter::Build works out, for each output byte,
 * two source byte offsets and a 7-bit horizontal weight, and on x86 also packs them into Pair
 * tables of shuffle masks and weights, one Pair per 16 output bytes. Run and FilterYuy2Row then
 * either walk those tables with SSSE3 or AVX2, chosen on each call from libyuv's CPU flags, or
 * fall back to ByteAt, which does the same integer steps one byte at a time. Build must succeed
 * before any run; afterwards the filter is only read, so one built filter serves any number of
 * rows. SplitYuy2Row and Rgb24ToRgb32Row stand apart from the filter.
 */
#include "filters/source/scale_kernels.h"

#include <libyuv.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Defined only when the compiler reports __x86_64__ or __i386__; otherwise every SIMD block drops
// out and only the scalar loops are compiled.
#define TAVRO_X86 1
// Entry points realign the stack for their vector spills: 32-bit Windows
// keeps it 4-byte aligned. Helpers are inlined into them.
#if defined(__i386__)
#define TAVRO_SIMD(isa) __attribute__((target(isa), force_align_arg_pointer))
#else
#define TAVRO_SIMD(isa) __attribute__((target(isa)))
#endif
// Helpers carry the same target as the entry points that call them, so they may use its intrinsics
// and be inlined there.
#define TAVRO_SIMD_INLINE(isa) __attribute__((target(isa), always_inline)) inline
#endif

namespace {

constexpr int kMaxElements = 1 << 16;
// Sums are biased by -128 x 128; the result adds it back with the rounding.
constexpr int kBias = 128 * 128 + 64;

// Asked on each call rather than cached, so a change to libyuv's CPU flags takes effect at the
// next row.
bool HasSsse3() { return libyuv::TestCpuFlag(libyuv::kCpuHasSSSE3) != 0; }
bool HasAvx2() { return libyuv::TestCpuFlag(libyuv::kCpuHasAVX2) != 0; }

}  // namespace

bool ColumnFilter::Build(int inCount, int outCount, int channels, size_t readable, int elementStride,
                         int channelStride) {
  if (elementStride == 0) elementStride = channels;
  // Channels and strides are capped so that an element's bytes fit the 16-byte windows and the
  // uint8 shuffle indices of the Pair tables.
  if (inCount <= 0 || outCount <= 0 || inCount > kMaxElements || outCount > kMaxElements || channels < 1 ||
      channels > 4 || channelStride < 1 || channelStride > 4 || elementStride < (channels - 1) * channelStride + 1 ||
      elementStride > 16) {
    return false;
  }
  // Offset of the last byte any output can read. For example, YUY2 chroma 1920 pixels wide is 960
  // elements of stride 4, 2 channels 2 apart: 959 x 4 + 2 = 3838, so readable must be at least
  // 3839.
  const size_t lastByte = static_cast<size_t>(inCount - 1) * elementStride + (channels - 1) * channelStride;
  if (readable <= lastByte) return false;
  // Members change only after every check has passed, so a failed Build leaves the previous filter
  // usable.
  inCount_ = inCount;
  outCount_ = outCount;
  channels_ = channels;
  elementStride_ = elementStride;
  channelStride_ = channelStride;
  readable_ = readable;
  outBytes_ = outCount * channels;

  // 16.16 positions: (j + 0.5) x step - 0.5.
  const int64_t step = (static_cast<int64_t>(inCount) << 16) / outCount;
  // Worked example, 1920 -> 1280: step = 98304 (1.5), start = 16384 (0.25); output 0 mixes inputs
  // 0 and 1 with h 32, output 1 lies at 114688, so inputs 1 and 2 with h 96.
  const int64_t start = step / 2 - 32768;
  // Output bytes rounded up to whole Pairs of 16: 1280 bytes give 80 pairs, 1281 give 81, padded
  // to 1296.
  const int pairs = (outBytes_ + 2 * kGroup - 1) / (2 * kGroup);
  const int padded = pairs * 2 * kGroup;
  groups_ = static_cast<size_t>(pairs) * 2;
  first_.assign(padded, 0);
  second_.assign(padded, 0);
  fraction_.assign(padded, 0);
  for (int j = 0; j < outCount; ++j) {
    int64_t pos = start + step * j;
    // Upscaling makes the first positions negative (640 -> 1280 starts at -16384), and they are
    // held at the first element.
    if (pos < 0) pos = 0;
    int index = static_cast<int>(pos >> 16);
    // h is the top 7 bits of the 16-bit fractional part.
    int h = static_cast<int>((pos >> 9) & 127);
    // At or beyond the last element there is no right neighbour, so it is taken whole, and no
    // offset passes lastByte.
    if (index >= inCount - 1) {
      index = inCount - 1;
      h = 0;
    }
    // With h 0 the second tap repeats the first, so it reads no further byte, and its weight is 0
    // in any case.
    const int next = h ? index + 1 : index;
    for (int c = 0; c < channels; ++c) {
      const int k = j * channels + c;
      first_[k] = index * elementStride + c * channelStride;
      second_[k] = next * elementStride + c * channelStride;
      fraction_[k] = static_cast<uint8_t>(h);
    }
  }
  // Padding repeats the last byte; it lands in the written slack.
  for (int k = outBytes_; k < padded; ++k) first_[k] = second_[k] = first_[outBytes_ - 1];

  // Windows: each group of eight output bytes reads 16 (or 32) source bytes
  // from its base, kept inside `readable`.
  path_ = Path::Scalar;
  // Cleared so that a rebuild which stays scalar keeps no table from an earlier build.
  pairs_.clear();
#if defined(TAVRO_X86)
  // The widest group decides for the whole row: a span of up to 16 bytes is one load, up to 32 two
  // loads, wider (window 33) stays scalar. A 2:1 luma downscale puts outputs 0..7 on bytes 0..15,
  // a span of 16; 3:1 needs 32.
  int window = 16;
  for (int g = 0; g < padded / kGroup; ++g) {
    const int lo = *std::min_element(first_.begin() + g * kGroup, first_.begin() + (g + 1) * kGroup);
    const int hi = *std::max_element(second_.begin() + g * kGroup, second_.begin() + (g + 1) * kGroup);
    if (hi - lo + 1 > 32) window = 33;
    if (hi - lo + 1 > 16) window = std::max(window, 32);
  }
  // A whole window must fit in readable, or the base could not be pulled back far enough below.
  if (window <= 32 && readable >= static_cast<size_t>(window)) {
    path_ = window == 16 ? Path::Window16 : Path::Window32;
    pairs_.assign(pairs, Pair{});
    for (int g = 0; g < padded / kGroup; ++g) {
      Pair& p = pairs_[g / 2];
      // Even groups fill bytes 0..15 of each table array and odd groups bytes 16..31, which the
      // AVX2 code uses as its two lanes.
      const int half = (g % 2) * 16;
      const int lo = *std::min_element(first_.begin() + g * kGroup, first_.begin() + (g + 1) * kGroup);
      // The base is pulled back so base + window never passes readable; because every offset is
      // below readable, each index relative to the base stays below window.
      const int base = static_cast<int>(std::min<size_t>(static_cast<size_t>(lo), readable - window));
      p.base[g % 2] = base;
      for (int i = 0; i < kGroup; ++i) {
        const int k = g * kGroup + i;
        const int a = first_[k] - base, b = second_[k] - base;
        // pshufb writes 0 for an index with 0x80 set, so each byte comes from exactly one half and
        // the two shuffles are ORed.
        p.shuffleLow[half + 2 * i] = static_cast<uint8_t>(a < 16 ? a : 0x80);
        p.shuffleLow[half + 2 * i + 1] = static_cast<uint8_t>(b < 16 ? b : 0x80);
        p.shuffleHigh[half + 2 * i] = static_cast<uint8_t>(a >= 16 ? a - 16 : 0x80);
        p.shuffleHigh[half + 2 * i + 1] = static_cast<uint8_t>(b >= 16 ? b - 16 : 0x80);
        // The weights sum to 128; with pixels made x - 128, pmaddubsw gives at most 128 x 128 =
        // 16384 in size, so it never saturates.
        p.weights[half + 2 * i] = static_cast<uint8_t>(128 - fraction_[k]);
        p.weights[half + 2 * i + 1] = fraction_[k];
      }
    }
  }
#endif
  return true;
}

uint8_t ColumnFilter::ByteAt(const uint8_t* above, const uint8_t* below, int fraction, int k) const {
  const int h = fraction_[k];
  const auto sum = [&](const uint8_t* row) { return (128 - h) * (row[first_[k]] - 128) + h * (row[second_[k]] - 128); };
  int32_t s = sum(above);
  if (fraction > 0) {
    // fraction << 7 is at most 32640, inside int16, the multiplier pmulhrsw takes; adding 16384
    // and shifting by 15 is its rounding.
    const int32_t d = sum(below) - s;
    s += (d * (fraction << 7) + 16384) >> 15;  // arithmetic shift, as pmulhrsw rounds
  }
  // Worked example: a constant 255 gives s = 127 x 128 = 16256, and (16256 + 16448) >> 7 = 255; a
  // constant 0 gives (-16384 + 16448) >> 7 = 0.
  return static_cast<uint8_t>((s + kBias) >> 7);
}

bool ColumnFilter::Simd() const {
#if defined(TAVRO_X86)
  // Needs a windowed table and SSSE3; the callers check AVX2 separately and use SSSE3 without it.
  return path_ != Path::Scalar && HasSsse3();
#else
  return false;
#endif
}

#if defined(TAVRO_X86)
namespace {

// The SIMD paths compute what ByteAt computes: pixels made signed (x - 128)
// so that pmaddubsw can take the unsigned weights, the vertical step with
// pmulhrsw, then the bias and the shift. A table entry (ColumnFilter::Pair)
// makes two groups of eight output bytes; their 16-bit results are packed
// with their neighbours' (the next entry's, or the chroma's) and stored.

// One group's sums for one row (SSSE3).
TAVRO_SIMD_INLINE("ssse3")
__m128i GroupSsse3(const uint8_t* row, const uint8_t* t, int g, bool wide) {
  int32_t base;
  // The table starts with base[2], then shuffleLow at 16, shuffleHigh at 48, weights at 80; g
  // selects its base and its 16-byte half of each array.
  std::memcpy(&base, t + 4 * g, sizeof base);
  const int off = g * 16;
  __m128i x = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + base)),
                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + 16 + off)));
  if (wide) {
    x = _mm_or_si128(x, _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + base + 16)),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + 48 + off))));
  }
  // XOR with 0x80 turns each unsigned pixel into x - 128, the signed operand pmaddubsw takes.
  return _mm_maddubs_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t + 80 + off)),
                           _mm_xor_si128(x, _mm_set1_epi8(static_cast<char>(0x80))));
}

// One group's output words (0..255) for the two rows.
template <bool kTwoRows>
TAVRO_SIMD_INLINE("ssse3")
__m128i WordsSsse3(const uint8_t* above, const uint8_t* below, const uint8_t* t, int g, bool wide, __m128i mix) {
  __m128i s = GroupSsse3(above, t, g, wide);
  // mix is fraction << 7, so mulhrs adds (below - above) x fraction / 256, rounded as in ByteAt.
  if (kTwoRows) s = _mm_add_epi16(s, _mm_mulhrs_epi16(_mm_sub_epi16(GroupSsse3(below, t, g, wide), s), mix));
  // A logical shift is enough: s + kBias lies between 64 and 32704, never negative.
  return _mm_srli_epi16(_mm_add_epi16(s, _mm_set1_epi16(kBias)), 7);
}

// Both groups' sums for one row (AVX2): each 128-bit lane reads its own
// window (broadcast loads and a blend, which keeps the shuffle unit free).
TAVRO_SIMD_INLINE("avx2")
__m256i WindowAvx2(const uint8_t* row, const int32_t* base, int offset) {
  const auto* a = reinterpret_cast<const __m128i*>(row + base[0] + offset);
  const auto* b = reinterpret_cast<const __m128i*>(row + base[1] + offset);
  // Mask 0xF0 takes the upper four dwords from the second window, so lane 1 holds group 1's
  // window.
  return _mm256_blend_epi32(_mm256_broadcastsi128_si256(_mm_loadu_si128(a)),
                            _mm256_broadcastsi128_si256(_mm_loadu_si128(b)), 0xF0);
}

TAVRO_SIMD_INLINE("avx2")
__m256i GroupsAvx2(const uint8_t* row, const uint8_t* t, const int32_t* base, bool wide) {
  __m256i x =
      _mm256_shuffle_epi8(WindowAvx2(row, base, 0), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + 16)));
  if (wide) {
    x = _mm256_or_si256(x, _mm256_shuffle_epi8(WindowAvx2(row, base, 16),
                                               _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + 48))));
  }
  return _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + 80)),
                              _mm256_xor_si256(x, _mm256_set1_epi8(static_cast<char>(0x80))));
}

// The output words of both groups, one per lane.
template <bool kTwoRows>
TAVRO_SIMD_INLINE("avx2")
__m256i WordsAvx2(const uint8_t* above, const uint8_t* below, const uint8_t* t, bool wide, __m256i mix) {
  int32_t base[2];
  std::memcpy(base, t, sizeof base);
  __m256i s = GroupsAvx2(above, t, base, wide);
  if (kTwoRows) {
    s = _mm256_add_epi16(s, _mm256_mulhrs_epi16(_mm256_sub_epi16(GroupsAvx2(below, t, base, wide), s), mix));
  }
  return _mm256_srli_epi16(_mm256_add_epi16(s, _mm256_set1_epi16(kBias)), 7);
}

template <bool kTwoRows>
TAVRO_SIMD("ssse3")
void RunSsse3(const uint8_t* above, const uint8_t* below, const uint8_t* table, size_t pairs, size_t pairBytes,
              bool wide, int fraction, uint8_t* out) {
  const __m128i mix = _mm_set1_epi16(static_cast<int16_t>(fraction << 7));
  for (size_t p = 0; p < pairs; ++p, table += pairBytes, out += 16) {
    const __m128i w0 = WordsSsse3<kTwoRows>(above, below, table, 0, wide, mix);
    const __m128i w1 = WordsSsse3<kTwoRows>(above, below, table, 1, wide, mix);
    // Words are 0..255, so packus never clips; group 0 then group 1 give the Pair's 16 output
    // bytes.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(w0, w1));
  }
}

template <bool kTwoRows>
TAVRO_SIMD("avx2")
void RunAvx2(const uint8_t* above, const uint8_t* below, const uint8_t* table, size_t pairs, size_t pairBytes,
             bool wide, int fraction, uint8_t* out) {
  const __m256i mix = _mm256_set1_epi16(static_cast<int16_t>(fraction << 7));
  size_t p = 0;
  // Two Pairs per step, 32 output bytes.
  for (; p + 2 <= pairs; p += 2, table += 2 * pairBytes, out += 32) {
    const __m256i a = WordsAvx2<kTwoRows>(above, below, table, wide, mix);
    const __m256i b = WordsAvx2<kTwoRows>(above, below, table + pairBytes, wide, mix);
    // Lanes [a0 b0 | a1 b1] become a0 a1 b0 b1.
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes);
  }
  if (p < pairs) {
    const __m256i a = WordsAvx2<kTwoRows>(above, below, table, wide, mix);
    // An odd last Pair is packed with itself; 0x08 takes qwords 0 and 2, its two groups, into the
    // low half, and only those 16 bytes are stored.
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, a), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
  }
}

struct Yuy2Rows {
  const uint8_t *lumaAbove, *lumaBelow, *chromaAbove, *chromaBelow;
  const uint8_t *lumaTable, *chromaTable;
  size_t pairs, pairBytes;
  bool lumaWide, chromaWide;
};

// Within each 16 bytes, eight luma bytes then eight chroma bytes become
// Y C Y C ...: YUY2 as stored.
#define TAVRO_INTERLEAVE 0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15

template <bool kTwoLuma, bool kTwoChroma>
TAVRO_SIMD("ssse3")
void Yuy2Ssse3(const Yuy2Rows& r, int fraction, uint8_t* out) {
  const __m128i mix = _mm_set1_epi16(static_cast<int16_t>(fraction << 7));
  const __m128i interleave = _mm_setr_epi8(TAVRO_INTERLEAVE);
  const Yuy2Rows k = r;  // locals: the stores below cannot change them
  const uint8_t* lt = k.lumaTable;
  const uint8_t* ct = k.chromaTable;
  // Each Pair of luma and chroma tables yields 16 Y and 16 chroma bytes, 16 pixels, 32 bytes of
  // YUY2.
  for (size_t p = 0; p < k.pairs; ++p, out += 32, lt += k.pairBytes, ct += k.pairBytes) {
    for (int g = 0; g < 2; ++g) {
      const __m128i y = WordsSsse3<kTwoLuma>(k.lumaAbove, k.lumaBelow, lt, g, k.lumaWide, mix);
      const __m128i c = WordsSsse3<kTwoChroma>(k.chromaAbove, k.chromaBelow, ct, g, k.chromaWide, mix);
      // packus gives eight Y bytes then eight chroma bytes; the interleave makes eight pixels as Y
      // C Y C.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * g), _mm_shuffle_epi8(_mm_packus_epi16(y, c), interleave));
    }
  }
}

template <bool kTwoLuma, bool kTwoChroma>
TAVRO_SIMD("avx2")
void Yuy2Avx2(const Yuy2Rows& r, int fraction, uint8_t* out) {
  const __m256i mix = _mm256_set1_epi16(static_cast<int16_t>(fraction << 7));
  const __m256i interleave = _mm256_setr_epi8(TAVRO_INTERLEAVE, TAVRO_INTERLEAVE);
  const Yuy2Rows k = r;
  const uint8_t* lt = k.lumaTable;
  const uint8_t* ct = k.chromaTable;
  for (size_t p = 0; p < k.pairs; ++p, out += 32, lt += k.pairBytes, ct += k.pairBytes) {
    const __m256i y = WordsAvx2<kTwoLuma>(k.lumaAbove, k.lumaBelow, lt, k.lumaWide, mix);
    const __m256i c = WordsAvx2<kTwoChroma>(k.chromaAbove, k.chromaBelow, ct, k.chromaWide, mix);
    // Lane 0: pixels 0..7, lane 1: pixels 8..15.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_shuffle_epi8(_mm256_packus_epi16(y, c), interleave));
  }
}

#undef TAVRO_INTERLEAVE

TAVRO_SIMD("ssse3")
void Rgb24ToRgb32Ssse3(const uint8_t* src, uint8_t* dst, int blocks) {
  // 16 pixels (48 bytes in, 64 out) per step; the fourth byte from 0x80: 0.
  const __m128i shuffle = _mm_setr_epi8(0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11, -128);
  // The whole 16-pixel blocks go through this loop; the caller handles the remaining pixels.
  for (int i = 0; i < blocks; ++i, src += 48, dst += 64) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_shuffle_epi8(a, shuffle));
    // Pixel 4 begins at byte 12, so bytes 12..27 of a:b are aligned to put it first; the shuffle
    // uses only the first 12 bytes.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), _mm_shuffle_epi8(_mm_alignr_epi8(b, a, 12), shuffle));
    // Pixel 8 begins at byte 24: bytes 24..39 of b:c.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 32), _mm_shuffle_epi8(_mm_alignr_epi8(c, b, 8), shuffle));
    // Pixel 12 begins at byte 36: c shifted down by 4.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 48), _mm_shuffle_epi8(_mm_srli_si128(c, 4), shuffle));
  }
}

}  // namespace
#endif

void ColumnFilter::Run(const uint8_t* above, const uint8_t* below, int fraction, uint8_t* out) const {
  fraction = std::max(0, std::min(fraction, 255));
  // At fraction 0 the one-row variants never read below, so a below of any value is harmless.
  if (fraction == 0) below = above;
#if defined(TAVRO_X86)
  static_assert(offsetof(Pair, shuffleLow) == 16 && offsetof(Pair, shuffleHigh) == 48 && offsetof(Pair, weights) == 80,
                "the SIMD paths read the table at these offsets");
  // Writes WrittenBytes() bytes on the SIMD paths, OutBytes() on the scalar path.
  if (Simd()) {
    const auto* table = reinterpret_cast<const uint8_t*>(pairs_.data());
    const bool wide = path_ == Path::Window32;
    if (HasAvx2()) {
      fraction ? RunAvx2<true>(above, below, table, pairs_.size(), sizeof(Pair), wide, fraction, out)
               : RunAvx2<false>(above, below, table, pairs_.size(), sizeof(Pair), wide, fraction, out);
    } else {
      fraction ? RunSsse3<true>(above, below, table, pairs_.size(), sizeof(Pair), wide, fraction, out)
               : RunSsse3<false>(above, below, table, pairs_.size(), sizeof(Pair), wide, fraction, out);
    }
    return;
  }
#endif
  for (int k = 0; k < outBytes_; ++k) out[k] = ByteAt(above, below, fraction, k);
}

void FilterYuy2Row(const ColumnFilter& luma, const ColumnFilter& chroma, const uint8_t* lumaAbove,
                   const uint8_t* lumaBelow, const uint8_t* chromaAbove, const uint8_t* chromaBelow, int fraction,
                   uint8_t* yuy2, int width) {
  fraction = std::max(0, std::min(fraction, 255));
  if (fraction == 0) {
    lumaBelow = lumaAbove;
    chromaBelow = chromaAbove;
  }
#if defined(TAVRO_X86)
  // The SIMD path consumes one luma Pair and one chroma Pair per 16 pixels, so both tables must
  // have exactly that many Pairs; any other shape goes byte by byte.
  if (luma.Simd() && chroma.Simd() && luma.pairs_.size() == chroma.pairs_.size() &&
      luma.pairs_.size() == static_cast<size_t>((width + 15) / 16)) {
    using Pair = ColumnFilter::Pair;
    const Yuy2Rows r{lumaAbove,
                     lumaBelow,
                     chromaAbove,
                     chromaBelow,
                     reinterpret_cast<const uint8_t*>(luma.pairs_.data()),
                     reinterpret_cast<const uint8_t*>(chroma.pairs_.data()),
                     luma.pairs_.size(),
                     sizeof(Pair),
                     luma.path_ == ColumnFilter::Path::Window32,
                     chroma.path_ == ColumnFilter::Path::Window32};
    // The vertical step only where the two rows differ: none at fraction
    // 0, none for the chroma of NV12 rows that share a chroma row.
    const bool twoLuma = fraction > 0 && lumaBelow != lumaAbove;
    const bool twoChroma = fraction > 0 && chromaBelow != chromaAbove;
    if (HasAvx2()) {
      if (twoLuma) {
        twoChroma ? Yuy2Avx2<true, true>(r, fraction, yuy2) : Yuy2Avx2<true, false>(r, fraction, yuy2);
      } else {
        twoChroma ? Yuy2Avx2<false, true>(r, fraction, yuy2) : Yuy2Avx2<false, false>(r, fraction, yuy2);
      }
    } else if (twoLuma) {
      twoChroma ? Yuy2Ssse3<true, true>(r, fraction, yuy2) : Yuy2Ssse3<true, false>(r, fraction, yuy2);
    } else {
      twoChroma ? Yuy2Ssse3<false, true>(r, fraction, yuy2) : Yuy2Ssse3<false, false>(r, fraction, yuy2);
    }
    return;
  }
#endif
  // Capped by each filter's OutBytes so ByteAt never reads past the tables of a filter built for
  // fewer bytes than width.
  const int lumaBytes = std::min(width, luma.OutBytes());
  const int chromaBytes = std::min(width, chroma.OutBytes());
  for (int i = 0; i < lumaBytes; ++i) yuy2[2 * i] = luma.ByteAt(lumaAbove, lumaBelow, fraction, i);
  // Chroma bytes go to the odd positions, after their pixel's Y.
  for (int i = 0; i < chromaBytes; ++i) yuy2[2 * i + 1] = chroma.ByteAt(chromaAbove, chromaBelow, fraction, i);
}

void SplitYuy2Row(const uint8_t* yuy2, uint8_t* luma, uint8_t* chroma, int width) {
  // The row is treated as width byte pairs: even bytes go to luma, odd bytes to chroma. With
  // height 1 the strides are never used.
  libyuv::SplitUVPlane(yuy2, 0, luma, 0, chroma, 0, width, 1);
}

void Rgb24ToRgb32Row(const uint8_t* rgb24, uint8_t* rgb32, int width) {
  int done = 0;
#if defined(TAVRO_X86)
  if (HasSsse3() && width >= 16) {
    Rgb24ToRgb32Ssse3(rgb24, rgb32, width / 16);
    // The scalar loop below converts only the pixels left after whole blocks of 16.
    done = width / 16 * 16;
  }
#endif
  for (int x = done; x < width; ++x) {
    rgb32[x * 4] = rgb24[x * 3];
    rgb32[x * 4 + 1] = rgb24[x * 3 + 1];
    rgb32[x * 4 + 2] = rgb24[x * 3 + 2];
    rgb32[x * 4 + 3] = 0;
  }
}
