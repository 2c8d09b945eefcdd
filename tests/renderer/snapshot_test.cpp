// Snapshot pictures: every pixel type the renderer takes, bottom-up and
// top-down, comes out of the JPEG writer upright with its colours in place;
// files are never overwritten and failures come back as results.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "filters/renderer/jpeg_writer.h"
#include "filters/renderer/snapshot_image.h"
#include "tests/renderer/test_support.h"

namespace {

struct SnapCase {
  const char* what;
  int32_t type, width, height, stride;
  bool bottomUp;
};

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

TEST_F(SnapshotTest, UprightWithColoursInPlace) {
  rtest::ScratchDir dir;
  for (const SnapCase& c : kSnaps) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> frame = rtest::QuadrantFrame(c.type, c.width, c.height, c.stride, c.bottomUp);
    SnapshotImage image;
    ASSERT_TRUE(MakeSnapshotImage(frame.data(), c.type, c.width, c.height, c.stride, c.bottomUp, &image));
    std::wstring path = dir.File(std::wstring(c.what, c.what + strlen(c.what)) + L".jpg");
    std::wstring written;
    ASSERT_HRESULT_SUCCEEDED(WriteJpegFile(factory_, path, image, &written));
    EXPECT_EQ(written, path);
    GUID container{};
    rtest::Decoded decoded = rtest::DecodeImageFile(path, &container);
    ASSERT_HRESULT_SUCCEEDED(decoded.hr);
    EXPECT_TRUE(IsEqualGUID(container, GUID_ContainerFormatJpeg));
    EXPECT_EQ(decoded.width, uint32_t(c.width));
    EXPECT_EQ(decoded.height, uint32_t(c.height < 0 ? -c.height : c.height));
    EXPECT_TRUE(rtest::HasQuadrants(decoded));
  }
}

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
  EXPECT_EQ(dir.Files().size(), 3u);
  for (const auto& p : {first, second, third}) EXPECT_TRUE(rtest::HasQuadrants(rtest::DecodeImageFile(p)));
}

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

TEST_F(SnapshotTest, FailuresAreReportedAndLeaveNoFile) {
  rtest::ScratchDir dir;
  std::vector<uint8_t> frame = rtest::QuadrantFrame(KestraPixelRGB24, 16, 16, 48, true);
  SnapshotImage image;
  ASSERT_TRUE(MakeSnapshotImage(frame.data(), KestraPixelRGB24, 16, 16, 48, true, &image));
  // A folder that does not exist.
  EXPECT_HRESULT_FAILED(WriteJpegFile(factory_, dir.File(L"missing\\snap.jpg"), image, nullptr));
  // An empty picture.
  EXPECT_EQ(WriteJpegFile(factory_, dir.File(L"empty.jpg"), SnapshotImage(), nullptr), E_INVALIDARG);
  EXPECT_EQ(WriteJpegFile(nullptr, dir.File(L"nofactory.jpg"), image, nullptr), E_POINTER);
  EXPECT_TRUE(dir.Files().empty());
}

TEST(SnapshotImageTest, RefusesFramesItCannotRead) {
  std::vector<uint8_t> frame(64 * 64 * 4);
  SnapshotImage image;
  EXPECT_FALSE(MakeSnapshotImage(nullptr, KestraPixelRGB24, 4, 4, 12, true, &image));
  EXPECT_FALSE(MakeSnapshotImage(frame.data(), 9, 4, 4, 16, true, &image));
  EXPECT_FALSE(MakeSnapshotImage(frame.data(), KestraPixelRGB24, 0, 0, 0, true, &image));
  EXPECT_FALSE(MakeSnapshotImage(frame.data(), KestraPixelRGB32, 4, 4, 15, true, &image));
}

}  // namespace
