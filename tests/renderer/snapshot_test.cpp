// Snapshot pictures: every pixel type the renderer takes, bottom-up and
// top-down, comes out of the JPEG writer upright with its colours in place;
// files are never overwritten and failures come back as results.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "filters/renderer/jpeg_writer.h"
#include "filters/renderer/snapshot_image.h"
#include "tests/renderer/renderer_test_support.h"

namespace {

// One row of the round-trip table: a negative height means top-down rows, and stride is the stored
// byte length of each row, which may exceed the pixel bytes.
struct SnapCase {
  const char* what;
  int32_t type, width, height, stride;
  bool bottomUp;
};

// RGB24 at width 64 needs 192 bytes a row, so the 63-wide case leaves 3 padding bytes; RGB32 needs
// 256 and 272 adds 16; YUY2 needs 128; NV12 stride 80 pads both luma and chroma rows by 16.
const SnapCase kSnaps[] = {
    {"rgb24 bottom-up", KestraPixelRGB24, 64, 48, 192, true},
    {"rgb24 top-down", KestraPixelRGB24, 64, -48, 192, false},
    {"rgb24 odd width, padded rows", KestraPixelRGB24, 63, 48, 192, true},
    {"rgb32 bottom-up", KestraPixelRGB32, 64, 48, 256, true},
    {"rgb32 top-down, wide stride", KestraPixelRGB32, 64, -48, 272, false},
    {"yuy2", KestraPixelYUY2, 64, 48, 128, false},
    {"nv12", KestraPixelNV12, 64, 48, 64, false},
    {"nv12 wide stride", KestraPixelNV12, 64, 48, 80, false},
};

// com_ is a member, so COM is initialised before SetUp creates the factory and uninitialised only
// after TearDown has released it.
class SnapshotTest : public ::testing::Test {
protected:
  rtest::ComScope com_;
  IWICImagingFactory* factory_ = nullptr;
  void SetUp() override {
    ASSERT_HRESULT_SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                              IID_IWICImagingFactory, reinterpret_cast<void**>(&factory_)));
  }
  void TearDown() override {
    if (factory_) factory_->Release();
  }
};

// Each case is built, converted, written, decoded back and checked for size and colours; a
// vertically flipped picture or swapped red and blue fails the quadrant check.
TEST_F(SnapshotTest, UprightWithColoursInPlace) {
  rtest::ScratchDir dir;
  for (const SnapCase& c : kSnaps) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> frame = rtest::QuadrantFrame(c.type, c.width, c.height, c.stride, c.bottomUp);
    SnapshotImage image;
    ASSERT_TRUE(MakeSnapshotImage(frame.data(), c.type, c.width, c.height, c.stride, c.bottomUp, &image));
    // Widens the ASCII description byte by byte, giving each case its own file name.
    std::wstring path = dir.File(std::wstring(c.what, c.what + strlen(c.what)) + L".jpg");
    std::wstring written;
    ASSERT_HRESULT_SUCCEEDED(WriteJpegFile(factory_, path, image, &written));
    // The folder is fresh, so the writer must keep the requested name.
    EXPECT_EQ(written, path);
    GUID container{};
    rtest::Decoded decoded = rtest::DecodeImageFile(path, &container);
    ASSERT_HRESULT_SUCCEEDED(decoded.hr);
    EXPECT_TRUE(IsEqualGUID(container, GUID_ContainerFormatJpeg));
    EXPECT_EQ(decoded.width, uint32_t(c.width));
    // The decoded picture has the frame's row count whether the frame was top-down or bottom-up.
    EXPECT_EQ(decoded.height, uint32_t(c.height < 0 ? -c.height : c.height));
    EXPECT_TRUE(rtest::HasQuadrants(decoded));
  }
}

// Three writes to one path must give three distinct files: the first keeps the name, and later
// ones get " (2)" and " (3)" inserted before the extension.
TEST_F(SnapshotTest, SecondPictureAtTheSamePathGoesBesideTheFirst) {
  rtest::ScratchDir dir;
  std::vector<uint8_t> frame = rtest::QuadrantFrame(KestraPixelRGB24, 32, 32, 96, true);
  SnapshotImage image;
  ASSERT_TRUE(MakeSnapshotImage(frame.data(), KestraPixelRGB24, 32, 32, 96, true, &image));
  const std::wstring path = dir.File(L"2024-05-06 070809.jpg");
  std::wstring first, second, third;
  ASSERT_HRESULT_SUCCEEDED(WriteJpegFile(factory_, path, image, &first));
  ASSERT_HRESULT_SUCCEEDED(WriteJpegFile(factory_, path, image, &second));
  ASSERT_HRESULT_SUCCEEDED(WriteJpegFile(factory_, path, image, &third));
  EXPECT_EQ(first, path);
  EXPECT_EQ(second, dir.File(L"2024-05-06 070809 (2).jpg"));
  EXPECT_EQ(third, dir.File(L"2024-05-06 070809 (3).jpg"));
  // Exactly three files shows that nothing was overwritten.
  EXPECT_EQ(dir.Files().size(), 3u);
  // Each copy must still decode as the full picture.
  for (const auto& p : {first, second, third}) EXPECT_TRUE(rtest::HasQuadrants(rtest::DecodeImageFile(p)));
}

// A second raw write to an existing name goes beside it, and the first file keeps its content;
// nullptr for the written name is accepted.
TEST_F(SnapshotTest, ExistingFileIsNotReplaced) {
  rtest::ScratchDir dir;
  const std::wstring path = dir.File(L"keep.jpg");
  ASSERT_HRESULT_SUCCEEDED(WriteNewFile(path, "not a picture", nullptr));
  std::wstring written;
  ASSERT_HRESULT_SUCCEEDED(WriteNewFile(path, "second", &written));
  EXPECT_EQ(written, dir.File(L"keep (2).jpg"));
  std::ifstream in(path.c_str(), std::ios::binary);
  std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "not a picture");
}

// Each failure must come back as an HRESULT and leave no file, which the empty listing at the end
// checks.
TEST_F(SnapshotTest, FailuresAreReportedAndLeaveNoFile) {
  rtest::ScratchDir dir;
  std::vector<uint8_t> frame = rtest::QuadrantFrame(KestraPixelRGB24, 16, 16, 48, true);
  SnapshotImage image;
  ASSERT_TRUE(MakeSnapshotImage(frame.data(), KestraPixelRGB24, 16, 16, 48, true, &image));
  // A folder that does not exist.
  EXPECT_HRESULT_FAILED(WriteJpegFile(factory_, dir.File(L"missing\\snap.jpg"), image, nullptr));
  // An empty picture.
  EXPECT_EQ(WriteJpegFile(factory_, dir.File(L"empty.jpg"), SnapshotImage(), nullptr), E_INVALIDARG);
  // A null factory is reported as E_POINTER.
  EXPECT_EQ(WriteJpegFile(nullptr, dir.File(L"nofactory.jpg"), image, nullptr), E_POINTER);
  EXPECT_TRUE(dir.Files().empty());
}

// An encoder frame that settles on a pixel format of its own choosing and
// keeps the rows it is handed, in the format it agreed to.
class SettlingFrame : public IWICBitmapFrameEncode {
public:
  // settle_ is the format this frame answers with, whatever it is asked for.
  explicit SettlingFrame(const GUID& settle) : settle_(settle) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IWICBitmapFrameEncode) {
      *ppv = this;
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Constant counts and no deletion: the object lives on the test's stack and must outlive the
  // call that uses it.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP Initialize(IPropertyBag2*) override { return S_OK; }
  STDMETHODIMP SetSize(UINT, UINT) override { return S_OK; }
  STDMETHODIMP SetResolution(double, double) override { return S_OK; }
  // Records the requested format in asked, then overwrites it with settle_, as an encoder may
  // answer with a different format.
  STDMETHODIMP SetPixelFormat(WICPixelFormatGUID* format) override {
    asked = *format;
    *format = settle_;
    return S_OK;
  }
  STDMETHODIMP SetColorContexts(UINT, IWICColorContext**) override { return E_NOTIMPL; }
  STDMETHODIMP SetPalette(IWICPalette*) override { return E_NOTIMPL; }
  STDMETHODIMP SetThumbnail(IWICBitmapSource*) override { return E_NOTIMPL; }
  STDMETHODIMP WritePixels(UINT lines, UINT stride, UINT size, BYTE* pixels) override {
    // Refuses a buffer shorter than lines*stride; otherwise keeps exactly lines*stride bytes,
    // marked as settle_.
    if (size < lines * stride) return E_INVALIDARG;
    writtenFormat = settle_;
    rows.assign(pixels, pixels + size_t(lines) * stride);
    return S_OK;
  }
  // Takes rows pulled from a source, reading its format and copying at 3 bytes a pixel, which fits
  // the 24-bit formats used here.
  STDMETHODIMP WriteSource(IWICBitmapSource* source, WICRect*) override {
    UINT w = 0, h = 0;
    source->GetPixelFormat(&writtenFormat);
    source->GetSize(&w, &h);
    rows.assign(size_t(w) * h * 3, 0);
    return source->CopyPixels(nullptr, w * 3, UINT(rows.size()), rows.data());
  }
  STDMETHODIMP Commit() override { return S_OK; }
  STDMETHODIMP GetMetadataQueryWriter(IWICMetadataQueryWriter**) override { return E_NOTIMPL; }

  GUID asked = GUID_NULL;
  GUID writtenFormat = GUID_NULL;
  std::vector<uint8_t> rows;

private:
  GUID settle_;
};

// The image is 4 by 2, top-down, stride 12 and pure red, so the first three bytes received show
// the channel order.
TEST_F(SnapshotTest, RowsFollowTheFormatTheEncoderSettlesOn) {
  // A red picture, so the order of the first three bytes tells the format.
  std::vector<uint8_t> red(4 * 3 * 2);
  // Every third byte from offset 2 is set, giving B, G, R = 0, 0, 255 per pixel.
  for (size_t i = 0; i < red.size(); i += 3) red[i + 2] = 0xFF;  // B, G, R
  SnapshotImage image;
  ASSERT_TRUE(MakeSnapshotImage(red.data(), KestraPixelRGB24, 4, -2, 12, false, &image));

  // An encoder that accepts BGR must receive the rows unchanged, blue byte first.
  SettlingFrame bgr(GUID_WICPixelFormat24bppBGR);
  ASSERT_HRESULT_SUCCEEDED(WriteFramePixels(factory_, &bgr, image));
  EXPECT_TRUE(IsEqualGUID(bgr.asked, GUID_WICPixelFormat24bppBGR)) << "asks for the rows' own format";
  ASSERT_GE(bgr.rows.size(), 3u);
  EXPECT_EQ((std::vector<uint8_t>(bgr.rows.begin(), bgr.rows.begin() + 3)), (std::vector<uint8_t>{0, 0, 0xFF}));

  // An encoder that answers with RGB must receive red first, so the rows have to be converted
  // rather than passed through as BGR.
  SettlingFrame rgb(GUID_WICPixelFormat24bppRGB);
  ASSERT_HRESULT_SUCCEEDED(WriteFramePixels(factory_, &rgb, image));
  EXPECT_TRUE(IsEqualGUID(rgb.writtenFormat, GUID_WICPixelFormat24bppRGB));
  ASSERT_GE(rgb.rows.size(), 3u);
  EXPECT_EQ((std::vector<uint8_t>(rgb.rows.begin(), rgb.rows.begin() + 3)), (std::vector<uint8_t>{0xFF, 0, 0}))
      << "red must stay red when the encoder wants RGB";

  // A GUID that matches neither 24-bit format.
  const GUID kUnknown = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
  SettlingFrame odd(kUnknown);
  // When the encoder settles on a format the writer cannot produce, the call must fail without
  // handing over any rows.
  EXPECT_EQ(WriteFramePixels(factory_, &odd, image), WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT);
  EXPECT_TRUE(odd.rows.empty()) << "rows handed over in a format nobody agreed to";
}

// No image is made from a null frame, a type number the function refuses, a zero size, or a stride
// shorter than one row of pixels.
TEST(SnapshotImageTest, RefusesFramesItCannotRead) {
  std::vector<uint8_t> frame(64 * 64 * 4);
  SnapshotImage image;
  EXPECT_FALSE(MakeSnapshotImage(nullptr, KestraPixelRGB24, 4, 4, 12, true, &image));
  EXPECT_FALSE(MakeSnapshotImage(frame.data(), 9, 4, 4, 16, true, &image));
  EXPECT_FALSE(MakeSnapshotImage(frame.data(), KestraPixelRGB24, 0, 0, 0, true, &image));
  // RGB32 at width 4 needs 16 bytes a row, so stride 15 is one short.
  EXPECT_FALSE(MakeSnapshotImage(frame.data(), KestraPixelRGB32, 4, 4, 15, true, &image));
}

}  // namespace
