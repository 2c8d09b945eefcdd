// Conversion and scaling of tiny frames: every source and target format and
// row order against a BT.601 (video range) reference, within +-2; scaling
// margins and crops; nothing written past the destination. The scaler's row
// kernels: their SIMD paths against the plain one, reading and writing
// nothing outside their rows.
#include <gtest/gtest.h>

#include <libyuv/cpu_id.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "filters/source/frame_convert.h"
#include "filters/source/frame_scale.h"
#include "filters/source/scale_kernels.h"
#include "tests/harness/fenced_memory.h"

namespace {

// Pixel colour in the order the bytes lie in memory: blue, green, red.
struct Rgb {
  int b, g, r;
};
struct Yuv {
  int y, u, v;
};

int Clamp(double v) { return static_cast<int>(std::lround(std::min(255.0, std::max(0.0, v)))); }

// BT.601 video range. White (255, 255, 255) gives Y = 16 + 219 = 235 and U = V = 128, because the
// chroma coefficients of each row sum to zero.
Yuv ToYuv(const Rgb& p) {
  return {Clamp(16 + (65.481 * p.r + 128.553 * p.g + 24.966 * p.b) / 255),
          Clamp(128 + (-37.797 * p.r - 74.203 * p.g + 112.0 * p.b) / 255),
          Clamp(128 + (112.0 * p.r - 93.786 * p.g - 18.214 * p.b) / 255)};
}

// The inverse of ToYuv. Example: Y 235 with U = V = 128 gives 1.164383 x 219, about 255, on all
// three channels, which is white.
Rgb ToRgb(const Yuv& p) {
  const double y = 1.164383 * (p.y - 16), u = p.u - 128, v = p.v - 128;
  return {Clamp(y + 2.017232 * u), Clamp(y - 0.391762 * u - 0.812968 * v), Clamp(y + 1.596027 * v)};
}

// A picture in one of the camera's layouts. Pixels are kept top-down; the
// layout decides the bytes.
enum class Layout { NV12, YUY2, RGB24Up, RGB24Down, RGB32Up, RGB32Down };

// Used in the traces and, through the suite's name lambda, in the test names.
const char* Name(Layout l) {
  switch (l) {
    case Layout::NV12: return "NV12";
    case Layout::YUY2: return "YUY2";
    case Layout::RGB24Up: return "RGB24 bottom-up";
    case Layout::RGB24Down: return "RGB24 top-down";
    case Layout::RGB32Up: return "RGB32 bottom-up";
    case Layout::RGB32Down: return "RGB32 top-down";
  }
  return "?";
}
// Bits per pixel. NV12 counts as 12, which is how the helpers here tell it apart from the other
// layouts.
int Bits(Layout l) {
  switch (l) {
    case Layout::NV12: return 12;
    case Layout::YUY2: return 16;
    case Layout::RGB24Up:
    case Layout::RGB24Down: return 24;
    default: return 32;
  }
}
// The YUV layouts always run top-down; only the RGB layouts come in both row orders.
bool TopDown(Layout l) { return l == Layout::NV12 || l == Layout::YUY2 || l == Layout::RGB24Down || l == Layout::RGB32Down; }
bool IsRgb(Layout l) { return Bits(l) >= 24; }
// Bytes in one row, taken from FrameRowBytes so that the test strides match the converter's.
size_t Row(Layout l, int w) { return static_cast<size_t>(FrameRowBytes(Bits(l), w)); }

// Expected colour of each pixel, as RGB (for RGB targets) or YUV (for YUV targets).
struct Picture {
  int w, h;
  std::vector<Rgb> rgb;  // RGB sources
  std::vector<Yuv> yuv;  // YUV sources: per pixel Y with its pair's (or block's) chroma
};

// The buffer starts as 0xEE, so any byte not written shows up. NV12 gets half a frame more for its
// chroma rows.
std::vector<uint8_t> Serialize(const Picture& p, Layout l) {
  const size_t row = Row(l, p.w);
  std::vector<uint8_t> out(Bits(l) == 12 ? row * p.h * 3 / 2 : row * p.h, 0xEE);
  for (int y = 0; y < p.h; ++y) {
    // Bottom-up layouts store the last picture row first.
    const int memRow = TopDown(l) ? y : p.h - 1 - y;
    for (int x = 0; x < p.w; ++x) {
      const size_t i = static_cast<size_t>(y) * p.w + x;
      if (IsRgb(l)) {
        uint8_t* px = out.data() + memRow * row + x * (Bits(l) / 8);
        px[0] = static_cast<uint8_t>(p.rgb[i].b);
        px[1] = static_cast<uint8_t>(p.rgb[i].g);
        px[2] = static_cast<uint8_t>(p.rgb[i].r);
        // A marker in the fourth byte, which a 32-bit to 32-bit conversion is expected to keep.
        if (Bits(l) == 32) px[3] = 0x5A;
      } else if (l == Layout::YUY2) {
        uint8_t* px = out.data() + memRow * row + x * 2;
        px[0] = static_cast<uint8_t>(p.yuv[i].y);
        // YUY2 stores Y0 U Y1 V: each pixel keeps its own Y, even pixels carry U, and odd pixels
        // carry V.
        px[1] = static_cast<uint8_t>(x % 2 == 0 ? p.yuv[i].u : p.yuv[i].v);
      } else {  // NV12
        out[memRow * row + x] = static_cast<uint8_t>(p.yuv[i].y);
        // Chroma starts after the w x h luma bytes, with one interleaved U V row for every two
        // picture rows. All four pixels of a block write the same pair, since MakePicture gives
        // the block one chroma.
        uint8_t* uv = out.data() + static_cast<size_t>(p.w) * p.h + (y / 2) * row + (x / 2) * 2;
        uv[0] = static_cast<uint8_t>(p.yuv[i].u);
        uv[1] = static_cast<uint8_t>(p.yuv[i].v);
      }
    }
  }
  return out;
}

// The same seed always gives the same picture. YUV values stay in video range, so the reference
// conversion does not clip them.
Picture MakePicture(Layout source, int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  Picture p{w, h, {}, {}};
  if (IsRgb(source)) {
    std::uniform_int_distribution<int> c(0, 255);
    for (int i = 0; i < w * h; ++i) p.rgb.push_back({c(rng), c(rng), c(rng)});
  } else {
    std::uniform_int_distribution<int> ly(16, 235), ch(16, 240);
    p.yuv.resize(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) p.yuv[y * w + x].y = ly(rng);
    }
    // Chroma shared by a pair (YUY2) or a 2 x 2 block (NV12).
    const int bh = source == Layout::NV12 ? 2 : 1;
    for (int y = 0; y < h; y += bh) {
      // Steps in whole pairs, so the width must be even, and the height even for NV12. The table
      // test skips odd widths for YUV sources.
      for (int x = 0; x < w; x += 2) {
        const int u = ch(rng), v = ch(rng);
        for (int dy = 0; dy < bh; ++dy) {
          for (int dx = 0; dx < 2; ++dx) {
            p.yuv[(y + dy) * w + x + dx].u = u;
            p.yuv[(y + dy) * w + x + dx].v = v;
          }
        }
      }
    }
  }
  return p;
}

// Converts like the capture pin: NV12 first to YUY2, then to the target.
bool Convert(const std::vector<uint8_t>& src, Layout from, int w, int h, std::vector<uint8_t>* dst, Layout to,
             size_t dstSize) {
  // Converts the way the capture pin does, so the reference check covers the same two-step path.
  FrameConverter conv;
  const uint8_t* data = src.data();
  int bits = Bits(from);
  std::vector<uint8_t> yuy2;
  // NV12 is first expanded to a full w x h YUY2 frame, which then goes through the converter as a
  // 16-bit source.
  if (from == Layout::NV12) {
    yuy2.resize(static_cast<size_t>(w) * h * 2);
    if (!conv.NV12ToYUY2(src.data(), w, h, yuy2.data())) return false;
    data = yuy2.data();
    bits = 16;
  }
  // A negative height marks a top-down RGB source; YUV sources always pass a positive height.
  const int srcHeight = (IsRgb(from) && TopDown(from)) ? -h : h;
  // A negative stride marks a top-down RGB target. Example: RGB32 top-down at width 6 gives a
  // stride of -24.
  const int stride = static_cast<int>(Row(to, w)) * ((IsRgb(to) && TopDown(to)) ? -1 : 1);
  return conv.Convert(data, w, srcHeight, bits, dst->data(), dstSize, Bits(to), stride);
}

struct Pair {
  Layout from, to;
};

class ConvertTable : public ::testing::TestWithParam<Pair> {};

// Every source and target pair, at widths 6, 5 and 2, with four rows each.
TEST_P(ConvertTable, MatchesReferenceWithinTwo) {
  const Pair pc = GetParam();
  // Width 5 exercises an odd last pixel, and only RGB sources use it.
  for (int w : {6, 5, 2}) {
    const int h = 4;
    if ((pc.from == Layout::NV12 || pc.from == Layout::YUY2) && (w % 2)) continue;  // sources are whole pairs
    SCOPED_TRACE(std::string(Name(pc.from)) + " -> " + Name(pc.to) + " width " + std::to_string(w));
    // Seeded per width, so each width gets a different but repeatable picture.
    const Picture pic = MakePicture(pc.from, w, h, 1234u + w);
    const std::vector<uint8_t> src = Serialize(pic, pc.from);
    const size_t row = Row(pc.to, w), size = row * h;
    // The converter is told the exact frame size, and the 64 bytes after it must keep 0xCD.
    std::vector<uint8_t> dst(size + 64, 0xCD);  // a canary after the frame
    ASSERT_TRUE(Convert(src, pc.from, w, h, &dst, pc.to, size));
    for (size_t i = size; i < dst.size(); ++i) ASSERT_EQ(dst[i], 0xCD) << "written past the frame at " << i;

    // No tolerance for a pair of equal bit depth, for any RGB-to-RGB pair, or for NV12 to YUY2;
    // every other pair may be off by 2.
    const bool exact = Bits(pc.from) == Bits(pc.to) || (IsRgb(pc.from) && IsRgb(pc.to)) ||
                       (pc.from == Layout::NV12 && pc.to == Layout::YUY2);
    const int tol = exact ? 0 : 2;
    for (int y = 0; y < h; ++y) {
      // The target row order decides where picture row y lies in memory.
      const int memRow = TopDown(pc.to) ? y : h - 1 - y;
      for (int x = 0; x < w; ++x) {
        const size_t i = static_cast<size_t>(y) * w + x;
        SCOPED_TRACE("pixel " + std::to_string(x) + "," + std::to_string(y));
        if (IsRgb(pc.to)) {
          // RGB targets from YUV sources are checked against the BT.601 inverse.
          const Rgb want = IsRgb(pc.from) ? pic.rgb[i] : ToRgb(pic.yuv[i]);
          const uint8_t* px = dst.data() + memRow * row + x * (Bits(pc.to) / 8);
          EXPECT_NEAR(px[0], want.b, tol);
          EXPECT_NEAR(px[1], want.g, tol);
          EXPECT_NEAR(px[2], want.r, tol);
          if (Bits(pc.to) == 32) {
            // The fourth byte: kept, 0 from RGB24, 255 from YUV.
            const int alpha = Bits(pc.from) == 32 ? 0x5A : Bits(pc.from) == 24 ? 0 : 255;
            EXPECT_EQ(px[3], alpha);
          }
        } else {
          const uint8_t* px = dst.data() + memRow * row + x * 2;
          Yuv want;
          if (IsRgb(pc.from)) {
            // Chroma of a pair from the mean of its two pixels (a last odd
            // pixel alone).
            const size_t first = i - (x % 2);
            // At an odd last pixel, such as x = 4 when w = 5, the pair has no second pixel, so the
            // first pixel is used twice.
            const size_t second = (x - x % 2 + 1 < w) ? first + 1 : first;
            const Rgb a = pic.rgb[first], b = pic.rgb[second];
            // The mean is an integer division and truncates before the reference conversion.
            const Yuv chroma = ToYuv({(a.b + b.b) / 2, (a.g + b.g) / 2, (a.r + b.r) / 2});
            want = {ToYuv(pic.rgb[i]).y, chroma.u, chroma.v};
          } else {
            want = pic.yuv[i];
          }
          EXPECT_NEAR(px[0], want.y, tol);
          EXPECT_NEAR(px[1], x % 2 == 0 ? want.u : want.v, tol);
        }
      }
    }
  }
}

// Six sources times five targets gives 30 pairs. NV12 appears only as a source.
std::vector<Pair> AllPairs() {
  const Layout sources[] = {Layout::NV12,    Layout::YUY2,      Layout::RGB24Up,
                            Layout::RGB24Down, Layout::RGB32Up, Layout::RGB32Down};
  const Layout targets[] = {Layout::YUY2, Layout::RGB24Up, Layout::RGB24Down, Layout::RGB32Up, Layout::RGB32Down};
  std::vector<Pair> out;
  for (Layout s : sources) {
    for (Layout t : targets) out.push_back({s, t});
  }
  return out;
}

// Characters other than letters and digits become underscores, because test names allow nothing
// else. Example: RGB24 bottom-up to YUY2 becomes RGB24_bottom_up_to_YUY2.
INSTANTIATE_TEST_SUITE_P(AllFormats, ConvertTable, ::testing::ValuesIn(AllPairs()),
                         [](const ::testing::TestParamInfo<Pair>& info) {
                           std::string n = std::string(Name(info.param.from)) + "_to_" + Name(info.param.to);
                           std::replace_if(n.begin(), n.end(), [](char c) { return !std::isalnum(c); }, '_');
                           return n;
                         });

// Each refused call must leave the destination untouched, as the final loop checks.
TEST(Convert, RefusesWhatItCannotDo) {
  FrameConverter conv;
  std::vector<uint8_t> src(64 * 64 * 4, 1), dst(64 * 64 * 4, 0xCD);
  EXPECT_FALSE(conv.Convert(src.data(), 8, 8, 12, dst.data(), dst.size(), 24, 0));   // NV12 is not an output pair
  // Eight bits is not a target the converter accepts.
  EXPECT_FALSE(conv.Convert(src.data(), 8, 8, 24, dst.data(), dst.size(), 8, 0));
  // One byte short of the 8 x 8 x 4 = 256 bytes an RGB32 frame needs.
  EXPECT_FALSE(conv.Convert(src.data(), 8, 8, 24, dst.data(), 8 * 8 * 4 - 1, 32, 0));  // destination too small
  EXPECT_FALSE(conv.Convert(src.data(), 8, 8, 24, dst.data(), dst.size(), 32, 16));   // stride below a row
  // A zero width is refused.
  EXPECT_FALSE(conv.Convert(src.data(), 0, 8, 24, dst.data(), dst.size(), 32, 0));
  // INT_MIN cannot be negated as an int, so the magnitude of this height cannot be taken.
  EXPECT_FALSE(conv.Convert(src.data(), 8, INT_MIN, 24, dst.data(), dst.size(), 32, 0));
  for (uint8_t b : dst) ASSERT_EQ(b, 0xCD);
}

TEST(Convert, PaddedDestinationRowsKeepTheirPadding) {
  // A destination stride wider than a row: rows land |stride| apart.
  FrameConverter conv;
  // A 3-pixel RGB32 row is 12 bytes, so with a stride of 32 the second row starts at byte 32 and
  // bytes 12..31 keep 0xCD.
  const int w = 3, h = 2, stride = 32;
  std::vector<uint8_t> src(FrameRowBytes(32, w) * h);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> dst(stride * h, 0xCD);
  ASSERT_TRUE(conv.Convert(src.data(), w, -h, 32, dst.data(), dst.size(), 32, -stride));  // both top-down
  EXPECT_EQ(0, std::memcmp(dst.data(), src.data(), 12));
  EXPECT_EQ(0, std::memcmp(dst.data() + stride, src.data() + 12, 12));
  EXPECT_EQ(dst[12], 0xCD);
}

// --- Scaling ---------------------------------------------------------------

std::vector<uint8_t> Solid(int bits, int w, int h, const uint8_t* px) {
  // Fills the frame with one colour. The buffer starts as zeros, which is where any row padding
  // stays.
  const size_t row = FrameRowBytes(bits, w);
  std::vector<uint8_t> out(row * h, 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (bits == 16) {
        // For 16 bits, px holds two pixels' bytes (Y U Y V): even pixels copy the first two bytes
        // and odd pixels the last two.
        std::memcpy(out.data() + y * row + x * 2, px + (x % 2) * 2, 2);
      } else {
        std::memcpy(out.data() + y * row + x * (bits / 8), px, bits / 8);
      }
    }
  }
  return out;
}

// Mode 0 fits. 64 x 36 into 32 x 24 scales by the smaller ratio, 0.5, which makes 32 x 18 and
// leaves 3 black rows above and below.
TEST(Scale, FitLeavesBlackRowsAtTopAndBottom) {
  const uint8_t white[4] = {255, 255, 255, 255};
  for (int bits : {24, 32}) {
    SCOPED_TRACE(bits);
    FrameScaler scaler;
    const auto src = Solid(bits, 64, 36, white);
    // Passes the same inputs for RGB24 and for RGB32.
    ASSERT_TRUE(scaler.Scale(src.data(), 64, 36, bits, 32, 24, 0));
    const size_t row = FrameRowBytes(bits, 32);
    for (int y = 0; y < 24; ++y) {
      const bool margin = y < 3 || y >= 21;  // (24 - 36 x 0.5) / 2 = 3 rows
      for (int x = 0; x < 32; ++x) {
        EXPECT_EQ(scaler.data()[y * row + x * (bits / 8)], margin ? 0 : 255) << x << "," << y;
      }
    }
  }
}

TEST(Scale, FitLeavesBlackYuy2ColumnsLeftAndRight) {
  // Margins must be video-range black in YUY2: Y 16 with U and V at 128.
  const uint8_t red[4] = {82, 90, 82, 240};  // Y U Y V
  FrameScaler scaler;
  const auto src = Solid(16, 36, 64, red);
  ASSERT_TRUE(scaler.Scale(src.data(), 36, 64, 16, 32, 24, 0));
  // 36 x 64 into 32 x 24: scaled by 0.375, trunc((32 - 13.5) / 2) = 9, made even: 8.
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 32; ++x) {
      const uint8_t* px = scaler.data() + y * 64 + x * 2;
      const bool margin = x < 8 || x >= 24;
      EXPECT_EQ(px[0], margin ? 16 : 82) << x << "," << y;
      EXPECT_EQ(px[1], margin ? 128 : (x % 2 ? 240 : 90)) << x << "," << y;
    }
  }
}

// Mode 1 fills. It scales by the larger ratio, 32/36, so 36 source columns are needed, and they
// are centred at (64 - 36) / 2 = 14.
TEST(Scale, FillCropsTheSides) {
  // 64 x 36 filling 32 x 32 uses source columns 14..49: mark the rest red.
  const size_t row = FrameRowBytes(32, 64);
  std::vector<uint8_t> src(row * 36);
  for (int y = 0; y < 36; ++y) {
    for (int x = 0; x < 64; ++x) {
      uint8_t* px = src.data() + y * row + x * 4;
      const bool kept = x >= 14 && x < 50;
      px[0] = 0;
      px[1] = kept ? 200 : 0;
      px[2] = kept ? 0 : 200;
      px[3] = 255;
    }
  }
  FrameScaler scaler;
  // Any red in the output would have come from a column outside 14..49.
  ASSERT_TRUE(scaler.Scale(src.data(), 64, 36, 32, 32, 32, 1));
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const uint8_t* px = scaler.data() + y * 128 + x * 4;
      EXPECT_EQ(px[2], 0) << "red from a cropped column at " << x << "," << y;
      EXPECT_NEAR(px[1], 200, 3);  // bilinear rounding
    }
  }
}

// Mode 2 stretches each axis on its own.
TEST(Scale, StretchAndEqualSizes) {
  const uint8_t grey[4] = {100, 100, 100, 255};
  FrameScaler scaler;
  const auto src = Solid(24, 10, 10, grey);
  // Equal sizes are refused rather than copied.
  EXPECT_FALSE(scaler.Scale(src.data(), 10, 10, 24, 10, 10, 2));  // equal sizes: not resized
  ASSERT_TRUE(scaler.Scale(src.data(), 10, 10, 24, 7, 3, 2));
  for (int y = 0; y < 3; ++y) {
    // Rows are 24 bytes apart but hold 21 bytes of pixels, so only those 21 bytes are checked.
    for (int x = 0; x < 7 * 3; ++x) EXPECT_NEAR(scaler.data()[y * 24 + x], 100, 2);
  }
}

TEST(Scale, MarginsStayBlackWhenTheFormatChangesAtTheSameSize) {
  // RGB frames leave zeros in the margins; a YUY2 frame of the same size
  // must not show them as green.
  const uint8_t white[4] = {255, 255, 255, 255};
  const uint8_t grey[4] = {128, 128, 128, 128};
  FrameScaler scaler;
  const auto rgb = Solid(32, 64, 36, white);
  // The RGB frame leaves zeros in the 3 margin rows at this output size.
  ASSERT_TRUE(scaler.Scale(rgb.data(), 64, 36, 32, 32, 24, 0));
  const auto yuy2 = Solid(16, 64, 36, grey);
  ASSERT_TRUE(scaler.Scale(yuy2.data(), 64, 36, 16, 32, 24, 0));
  // The first pixel lies in the top margin, so after the YUY2 frame it must read Y 16 and U 128.
  EXPECT_EQ(scaler.data()[0], 16);
  EXPECT_EQ(scaler.data()[1], 128);
}

// A 5-pixel YUY2 row is 10 bytes, and its last pixel sits at byte 8 with its Y and a U but no V.
TEST(Scale, OddYuy2OutputWidth) {
  const uint8_t px[4] = {60, 100, 70, 150};
  FrameScaler scaler;
  const auto src = Solid(16, 8, 8, px);
  ASSERT_TRUE(scaler.Scale(src.data(), 8, 8, 16, 5, 4, 2));
  ASSERT_EQ(scaler.size(), 5u * 2 * 4);
  for (int y = 0; y < 4; ++y) {
    const uint8_t* last = scaler.data() + y * 10 + 8;  // the odd last pixel: Y and U
    // Near 65, the mean of the two Y values 60 and 70; the U must be exact.
    EXPECT_NEAR(last[0], 65, 6);
    EXPECT_EQ(last[1], 100);
  }
}

TEST(Scale, NV12ScalesAsItsYuy2Would) {
  // Straight from NV12 or through a full-size YUY2 frame: the same bytes,
  // in every mode (fill crops an odd number of rows here).
  const int w = 64, h = 38;
  std::vector<uint8_t> nv12(w * h * 3 / 2);
  std::mt19937 rng(7);
  for (auto& b : nv12) b = static_cast<uint8_t>(16 + rng() % 220);
  FrameConverter conv;
  std::vector<uint8_t> yuy2(w * h * 2);
  ASSERT_TRUE(conv.NV12ToYUY2(nv12.data(), w, h, yuy2.data()));
  for (int mode : {0, 1, 2}) {
    // Three output sizes in all three modes, covering a smaller frame, a narrower one, and a wider
    // but shorter one.
    for (auto size : {std::make_pair(32, 24), std::make_pair(30, 32), std::make_pair(100, 20)}) {
      SCOPED_TRACE(std::to_string(mode) + " " + std::to_string(size.first) + "x" + std::to_string(size.second));
      FrameScaler direct, viaYuy2;
      ASSERT_TRUE(direct.ScaleNV12(nv12.data(), w, h, size.first, size.second, mode));
      ASSERT_TRUE(viaYuy2.Scale(yuy2.data(), w, h, 16, size.first, size.second, mode));
      ASSERT_EQ(direct.size(), viaYuy2.size());
      EXPECT_EQ(0, std::memcmp(direct.data(), viaYuy2.data(), direct.size()));
    }
  }
  FrameScaler s;
  // Odd heights cannot form whole NV12 chroma rows, so they are refused.
  EXPECT_FALSE(s.ScaleNV12(nv12.data(), w, h - 1, 32, 24, 0));  // odd height
  // As with Scale, equal sizes are refused.
  EXPECT_FALSE(s.ScaleNV12(nv12.data(), w, h, w, h, 0));        // same size
}

TEST(Scale, RefusesBadInput) {
  FrameScaler scaler;
  std::vector<uint8_t> src(64 * 64 * 4);
  // Seven pixels would split a YUY2 pair.
  EXPECT_FALSE(scaler.Scale(src.data(), 7, 8, 16, 4, 4, 0));   // half a YUY2 pair
  // Scale takes no 12-bit input; NV12 has its own entry point.
  EXPECT_FALSE(scaler.Scale(src.data(), 8, 8, 12, 4, 4, 0));   // not a scalable format
  EXPECT_FALSE(scaler.Scale(nullptr, 8, 8, 24, 4, 4, 0));
  EXPECT_FALSE(scaler.Scale(src.data(), 8, 8, 24, 0, 4, 0));
}

// --- Row kernels and the scaler's paths ----------------------------------

// The instruction sets the kernels may use: all this machine has, SSSE3
// without AVX2, and none.
struct CpuPath {
  // -1 leaves every instruction set the machine has. kCpuInitialized alone leaves none, which is
  // the plain path.
  const char* name;
  int flags;
};
const CpuPath kCpuPaths[] = {
    {"all", -1},
    {"ssse3", libyuv::kCpuInitialized | libyuv::kCpuHasX86 | libyuv::kCpuHasSSE2 | libyuv::kCpuHasSSSE3},
    {"plain", libyuv::kCpuInitialized},
};

class OnCpuPath {
public:
  // Masks libyuv's instruction sets for one scope, and restores all of them on destruction, even
  // when an ASSERT leaves the scope early.
  explicit OnCpuPath(int flags) { libyuv::MaskCpuFlags(flags); }
  ~OnCpuPath() { libyuv::MaskCpuFlags(-1); }
};

// The same seed always gives the same bytes.
void Random(uint8_t* p, size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(rng());
}

struct FilterCase {
  const char* name;
  // in and out are element counts; channels are bytes per element; elementStride is the byte
  // distance between elements, and channelStride the distance between channels of one element.
  // Example: YUY2 chroma elements lie 4 bytes apart, with U and V 2 apart.
  int in, out, channels, elementStride, channelStride;
};

TEST(ScaleKernels, EveryPathGivesThePlainBytesAndStaysInItsRows) {
  const FilterCase cases[] = {
      {"luma 1920 -> 1280", 1920, 1280, 1, 1, 1},
      {"luma 64 -> 37", 64, 37, 1, 1, 1},
      {"luma 17 -> 64 (up)", 17, 64, 1, 1, 1},
      {"chroma pairs 960 -> 640", 960, 640, 2, 2, 1},
      {"chroma pairs 33 -> 5", 33, 5, 2, 2, 1},
      {"yuy2 luma 100 -> 61", 100, 61, 1, 2, 1},
      {"yuy2 chroma 50 -> 31", 50, 31, 2, 4, 2},
      {"rgb24 1920 -> 640", 1920, 640, 3, 3, 1},
      {"rgb24 333 -> 500 (up)", 333, 500, 3, 3, 1},
      {"rgb24 400 -> 13 (too far apart for windows)", 400, 13, 3, 3, 1},
      {"rgb32 1280 -> 640", 1280, 640, 4, 4, 1},
      {"rgb32 3 -> 2 (row shorter than a window)", 3, 2, 4, 4, 1},
      {"one element", 1, 9, 3, 3, 1},
  };
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows exactly as long as the filter may read, each against a fence.
    const size_t readable = static_cast<size_t>(c.in - 1) * c.elementStride + (c.channels - 1) * c.channelStride + 1;
    // Per this file's own comments, each row ends at a fence, so any read past readable bytes
    // fails the test.
    FencedMemory above(readable), below(readable), flat(readable);
    ASSERT_TRUE(above.ok() && below.ok() && flat.ok());
    Random(above.data(), readable, c.in);
    Random(below.data(), readable, c.out);
    std::memset(flat.data(), 77, readable);
    std::vector<uint8_t> plain;
    for (const CpuPath& path : kCpuPaths) {
      SCOPED_TRACE(path.name);
      OnCpuPath cpu(path.flags);
      ColumnFilter f;
      // Build is told how many bytes are readable, so it knows how far it may read.
      ASSERT_TRUE(f.Build(c.in, c.out, c.channels, readable, c.elementStride, c.channelStride));
      // Only out x channels bytes are meaningful output.
      ASSERT_EQ(f.OutBytes(), c.out * c.channels);
      // The output buffer is sized to what Run may write, which can exceed OutBytes. Only OutBytes
      // are compared.
      FencedMemory out(static_cast<size_t>(f.WrittenBytes()));
      std::vector<uint8_t> got;
      // The fraction weights the above row against the below row. Two rows of 77 must give 77 at
      // every weight.
      for (int fraction : {0, 1, 77, 128, 255}) {
        f.Run(above.data(), below.data(), fraction, out.data());
        got.insert(got.end(), out.data(), out.data() + f.OutBytes());
        f.Run(flat.data(), flat.data(), fraction, out.data());
        for (int k = 0; k < f.OutBytes(); ++k) ASSERT_EQ(out.data()[k], 77) << "a flat row stays flat, byte " << k;
      }
      // The plain bytes are built once per case, on the first path ("all"). The inner guard's
      // restore to -1 therefore matches that path's own mask.
      if (plain.empty()) {
        OnCpuPath none(libyuv::kCpuInitialized);
        ColumnFilter p;
        ASSERT_TRUE(p.Build(c.in, c.out, c.channels, readable, c.elementStride, c.channelStride));
        std::vector<uint8_t> row(static_cast<size_t>(p.WrittenBytes()));
        for (int fraction : {0, 1, 77, 128, 255}) {
          p.Run(above.data(), below.data(), fraction, row.data());
          plain.insert(plain.end(), row.begin(), row.begin() + p.OutBytes());
        }
      }
      // Each instruction-set path must give exactly the plain path's bytes.
      EXPECT_EQ(got, plain);
    }
  }
}

TEST(ScaleKernels, Yuy2RowsInterleaveLumaAndChroma) {
  for (int width : {1, 5, 16, 33, 640}) {
    SCOPED_TRACE(width);
    // Two bytes more than twice the width, so the source width is not tied to the output width.
    const int in = 2 * width + 2;  // any source width
    FencedMemory la(in), lb(in), ca(in), cb(in);
    Random(la.data(), in, 1);
    Random(lb.data(), in, 2);
    Random(ca.data(), in, 3);
    Random(cb.data(), in, 4);
    std::vector<uint8_t> want;
    for (const CpuPath& path : kCpuPaths) {
      SCOPED_TRACE(path.name);
      OnCpuPath cpu(path.flags);
      ColumnFilter luma, chroma;
      ASSERT_TRUE(luma.Build(in, width, 1, in));
      // Chroma works in U V pairs, one pair for every two output pixels. Width 5 gives 3 pairs, 6
      // bytes, of which the first 5 are interleaved.
      ASSERT_TRUE(chroma.Build(in / 2, (width + 1) / 2, 2, in));
      // The YUY2 row against the two filters run apart.
      std::vector<uint8_t> y(luma.WrittenBytes()), c(chroma.WrittenBytes());
      luma.Run(la.data(), lb.data(), 100, y.data());
      chroma.Run(ca.data(), cb.data(), 100, c.data());
      std::vector<uint8_t> expect(2 * width);
      for (int i = 0; i < width; ++i) {
        expect[2 * i] = y[i];
        expect[2 * i + 1] = c[i];
      }
      FencedMemory out(static_cast<size_t>(Yuy2WrittenBytes(width)));
      // The combined row must match the two filters run apart and then interleaved by hand.
      FilterYuy2Row(luma, chroma, la.data(), lb.data(), ca.data(), cb.data(), 100, out.data(), width);
      EXPECT_EQ(std::vector<uint8_t>(out.data(), out.data() + 2 * width), expect);
      // The first path's row becomes the one every later path must match.
      if (want.empty()) want = expect;
      EXPECT_EQ(expect, want) << "the same bytes on every path";
    }
  }
}

// A frame of `bits` (12: NV12) in memory that ends at a fence.
struct Frame {
  // The seed depends on the size, so frames of different sizes get different bytes.
  Frame(int bits, int w, int h) : bits(bits), w(w), h(h), bytes(Bytes(bits, w, h)), data(bytes) {
    Random(data.data(), bytes, static_cast<unsigned>(w * 131 + h));
  }
  // NV12 takes w x h x 3/2 bytes, for example 66 x 42 gives 4158; other formats take whole rows
  // times h.
  static size_t Bytes(int bits, int w, int h) {
    return bits == 12 ? static_cast<size_t>(w) * h * 3 / 2 : static_cast<size_t>(FrameRowBytes(bits, w)) * h;
  }
  int bits, w, h;
  size_t bytes;
  FencedMemory data;
};

// Picks the NV12 entry point for 12 bits and the general Scale for everything else.
bool ScaleAny(FrameScaler& s, const Frame& f, int w, int h, int mode) {
  return f.bits == 12 ? s.ScaleNV12(f.data.data(), f.w, f.h, w, h, mode)
                      : s.Scale(f.data.data(), f.w, f.h, f.bits, w, h, mode);
}

TEST(Scale, StraightIntoTheSampleGivesTheBufferedBytes) {
  // Straight into a destination that ends at a fence, in both row orders,
  // against the scaler's own buffer, on every instruction set.
  struct Sizes {
    int bits, w, h, outW, outH;
  };
  const Sizes sizes[] = {
      {12, 1920, 1080, 1280, 720}, {12, 66, 42, 40, 30}, {12, 64, 38, 33, 17}, {16, 1920, 1080, 1280, 720},
      {16, 66, 42, 41, 31},        {24, 1920, 1080, 640, 480}, {24, 321, 181, 77, 55}, {32, 37, 61, 400, 300},
  };
  for (const Sizes& z : sizes) {
    const Frame frame(z.bits, z.w, z.h);
    // NV12 is scaled out to YUY2, so its output rows are 16-bit.
    const int outBits = z.bits == 12 ? 16 : z.bits;
    const size_t row = static_cast<size_t>(FrameRowBytes(outBits, z.outW));
    for (int mode : {0, 1, 2}) {
      SCOPED_TRACE(std::to_string(z.bits) + " bits " + std::to_string(z.w) + "x" + std::to_string(z.h) + " -> " +
                   std::to_string(z.outW) + "x" + std::to_string(z.outH) + " mode " + std::to_string(mode));
      std::vector<uint8_t> reference;
      for (const CpuPath& path : kCpuPaths) {
        SCOPED_TRACE(path.name);
        OnCpuPath cpu(path.flags);
        FrameScaler buffered;
        ASSERT_TRUE(ScaleAny(buffered, frame, z.outW, z.outH, mode));
        const std::vector<uint8_t> got(buffered.data(), buffered.data() + buffered.size());
        if (reference.empty()) reference = got;
        ASSERT_EQ(got, reference) << "the same bytes on every path";
        for (bool reversed : {false, true}) {
          if (reversed && outBits == 16) continue;  // YUY2 rows always run top-down
          FencedMemory sample(row * z.outH);
          std::memset(sample.data(), 0xCD, sample.size());
          // Top-down target: rows step forward from the start of the sample, with the sample's end
          // as the limit.
          RowTarget target{sample.data(), static_cast<ptrdiff_t>(row), sample.end()};
          if (reversed) {
            // Reversed target: the top row sits at the last row of memory and the step is
            // negative.
            target = RowTarget{sample.data() + row * (z.outH - 1), -static_cast<ptrdiff_t>(row), sample.end()};
          }
          FrameScaler direct;
          ASSERT_TRUE(frame.bits == 12
                          ? direct.ScaleNV12Into(frame.data.data(), z.w, z.h, z.outW, z.outH, mode, target)
                          : direct.ScaleInto(frame.data.data(), z.w, z.h, z.bits, z.outW, z.outH, mode, target));
          for (int y = 0; y < z.outH; ++y) {
            // Row y of the direct output is found through the target's own top and step.
            const uint8_t* r = target.top + y * target.step;
            ASSERT_EQ(0, std::memcmp(r, got.data() + y * row, row)) << "row " << y << (reversed ? " reversed" : "");
          }
        }
      }
    }
  }
}

TEST(Scale, Nv12AndItsYuy2AgreeAtOddCropsAndSizes) {
  // Fill crops of odd row counts start the picture on the second row of a
  // chroma pair; odd output widths end on half a pair.
  struct Sizes {
    int w, h, outW, outH, mode;
  };
  // The cases include 2 x 2 up to 7 x 5, the smallest NV12 frame there can be, and 1920 x 1080
  // down to 1280 x 720.
  const Sizes sizes[] = {{66, 42, 40, 30, 1}, {64, 38, 33, 17, 1}, {100, 20, 31, 9, 0}, {20, 100, 9, 31, 1},
                         {64, 36, 65, 37, 2}, {2, 2, 7, 5, 2},     {1920, 1080, 1280, 720, 0}};
  for (const Sizes& z : sizes) {
    SCOPED_TRACE(std::to_string(z.w) + "x" + std::to_string(z.h) + " -> " + std::to_string(z.outW) + "x" +
                 std::to_string(z.outH) + " mode " + std::to_string(z.mode));
    const Frame nv12(12, z.w, z.h);
    std::vector<uint8_t> yuy2(static_cast<size_t>(z.w) * z.h * 2);
    FrameConverter conv;
    ASSERT_TRUE(conv.NV12ToYUY2(nv12.data.data(), z.w, z.h, yuy2.data()));
    FrameScaler direct, viaYuy2;
    ASSERT_TRUE(direct.ScaleNV12(nv12.data.data(), z.w, z.h, z.outW, z.outH, z.mode));
    ASSERT_TRUE(viaYuy2.Scale(yuy2.data(), z.w, z.h, 16, z.outW, z.outH, z.mode));
    ASSERT_EQ(direct.size(), viaYuy2.size());
    EXPECT_EQ(0, std::memcmp(direct.data(), viaYuy2.data(), direct.size()));
  }
}

TEST(Convert, Nv12ToYuy2PairsEachChromaRowWithItsTwoLumaRows) {
  const int w = 6, h = 4;
  std::vector<uint8_t> nv12(w * h * 3 / 2);
  for (size_t i = 0; i < nv12.size(); ++i) nv12[i] = static_cast<uint8_t>(i);
  // Eight canary bytes after the YUY2 frame.
  std::vector<uint8_t> yuy2(w * h * 2 + 8, 0xCD);
  FrameConverter conv;
  ASSERT_TRUE(conv.NV12ToYUY2(nv12.data(), w, h, yuy2.data()));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      EXPECT_EQ(yuy2[y * w * 2 + x * 2], nv12[y * w + x]);
      // Each chroma row is w bytes of U V pairs. Byte x of row y / 2 is U for even x and V for odd
      // x, matching the YUY2 layout.
      EXPECT_EQ(yuy2[y * w * 2 + x * 2 + 1], nv12[w * h + (y / 2) * w + x]);  // U V of its pair
    }
  }
  for (size_t i = w * h * 2; i < yuy2.size(); ++i) EXPECT_EQ(yuy2[i], 0xCD);
  // An odd height is refused.
  EXPECT_FALSE(conv.NV12ToYUY2(nv12.data(), w, h - 1, yuy2.data()));
}

}  // namespace
