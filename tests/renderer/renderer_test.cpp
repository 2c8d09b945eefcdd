// TavroRenderer against stand-in driver cameras: device selection, frames
// byte for byte on the driver's side (through ITavroRenderer and through
// samples in a filter graph), snapshots, the guards of names and texts, the
// pass-through of the driver's answers, and device switches racing pushes.
#include <gtest/gtest.h>

#include <dshow.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "filters/renderer/frame_geometry.h"
#include "tests/renderer/frame_source.h"
#include "tests/renderer/renderer_fixture.h"

namespace {

using fakecam::Kind;
using rtest::Com;

// The bytes the driver must receive for a frame: header, then the pixels.
std::vector<uint8_t> Expected(int32_t type, int32_t w, int32_t h, int32_t stride, const uint8_t* pixels) {
  // The test expects every geometry it passes to be accepted; len comes out 0 for the closing
  // frame.
  uint32_t len = 0;
  EXPECT_TRUE(KestraFramePixelBytes(type, w, h, stride, &len));
  // Four int32 fields in this order make the 16 header bytes that the frameBytes checks count (len
  // + 16).
  KestraFrameHeader header = {type, w, h, stride};
  std::vector<uint8_t> bytes(sizeof header + len);
  std::memcpy(bytes.data(), &header, sizeof header);
  // A zero length copies nothing, so pixels may be null for the closing frame.
  if (len) std::memcpy(bytes.data() + sizeof header, pixels, len);
  return bytes;
}

// --- Device selection ---------------------------------------------------------------

struct CameraDef {
  uint32_t number;
  const wchar_t* name;
  Kind kind;
};

// Device lists the selection runs against.
const std::vector<CameraDef> kNoCamera = {};
// Selection ordinals count only KindDriver entries; here camera number 1 is ordinal 0.
const std::vector<CameraDef> kOneCamera = {{1, L"Vendrix Tavro", fakecam::KindDriver}};
const std::vector<CameraDef> kTwoCameras = {{1, L"Vendrix Tavro #1", fakecam::KindDriver},
                                            {2, L"Vendrix Tavro #2", fakecam::KindDriver}};
// Driver cameras among other devices: ordinals count driver cameras only.
const std::vector<CameraDef> kMixed = {
    {1, L"Webcam", fakecam::KindPlain},           {2, L"Vendrix Tavro #1", fakecam::KindDriver},
    {3, L"Capture card", fakecam::KindForeignKs}, {4, L"Odd", fakecam::KindNoSetBit},
    {5, L"Broken", fakecam::KindBroken},          {6, L"Vendrix Tavro #2", fakecam::KindDriver},
    {7, L"Vendrix Tavro #2", fakecam::KindDriver},
};

// One selection call: an Index step uses only index, and a Name step uses only name.
struct Step {
  enum { Index, Name } how;
  int index;
  const wchar_t* name;
};
Step ByIndex(int i) { return {Step::Index, i, nullptr}; }
Step ByName(const wchar_t* n) { return {Step::Name, 0, n}; }

struct SelectionCase {
  const char* what;
  const std::vector<CameraDef>* devices;
  std::vector<Step> steps;
  int selected;  // camera number, -1: none
};

// Each row starts from a fresh renderer, so selected is the outcome of construction followed by
// the steps in order; rows without steps test construction alone. Example with kMixed: driver
// ordinals 0, 1 and 2 are cameras 2, 6 and 7, so ByIndex(2) picks 7, and ByIndex(3), past the end,
// leaves 7.
const SelectionCase kSelection[] = {
    {"no camera: nothing selected", &kNoCamera, {}, -1},
    {"no camera: index 0 finds nothing", &kNoCamera, {ByIndex(0)}, -1},
    {"construction takes the first", &kOneCamera, {}, 1},
    {"index 1 with one camera keeps it", &kOneCamera, {ByIndex(1)}, 1},
    {"index 0", &kTwoCameras, {ByIndex(0)}, 1},
    {"index 1 picks the second", &kTwoCameras, {ByIndex(1)}, 2},
    {"index 2 keeps the earlier pick", &kTwoCameras, {ByIndex(1), ByIndex(2)}, 2},
    {"negative index keeps the earlier pick", &kTwoCameras, {ByIndex(1), ByIndex(-1)}, 2},
    {"INT_MAX keeps the earlier pick", &kTwoCameras, {ByIndex(1), ByIndex(INT_MAX)}, 2},
    {"name", &kTwoCameras, {ByName(L"Vendrix Tavro #2")}, 2},
    {"empty name: the first", &kTwoCameras, {ByIndex(1), ByName(L"")}, 1},
    {"null name: the first", &kTwoCameras, {ByIndex(1), ByName(nullptr)}, 1},
    {"name compared case-sensitively", &kTwoCameras, {ByName(L"vendrix tavro #2")}, 1},
    {"name compared whole", &kTwoCameras, {ByName(L"Vendrix Tavro #")}, 1},
    {"longer name does not match", &kTwoCameras, {ByName(L"Vendrix Tavro #2 ")}, 1},
    {"mixed: construction skips non-driver devices", &kMixed, {}, 2},
    {"mixed: index 1 is the second driver camera", &kMixed, {ByIndex(1)}, 6},
    {"mixed: index 2 is the third driver camera", &kMixed, {ByIndex(2)}, 7},
    {"mixed: index 3 keeps", &kMixed, {ByIndex(2), ByIndex(3)}, 7},
    {"mixed: name of a plain camera keeps", &kMixed, {ByIndex(1), ByName(L"Webcam")}, 6},
    {"mixed: name of a foreign camera keeps", &kMixed, {ByIndex(1), ByName(L"Capture card")}, 6},
    {"mixed: name shared by two: the first", &kMixed, {ByIndex(2), ByName(L"Vendrix Tavro #2")}, 6},
};

class SelectionTest : public rtest::CameraTest {};

TEST_F(SelectionTest, Table) {
  for (const SelectionCase& c : kSelection) {
    SCOPED_TRACE(c.what);
    // Cameras are cleared for every row because the fixture installs and removes them only once
    // per test.
    fakecam::RemoveAllCameras();
    for (const CameraDef& d : *c.devices) Install(d.number, d.name, d.kind);
    Com<ITavroRenderer> renderer = rtest::MakeRenderer();
    ASSERT_TRUE(renderer);
    for (const Step& s : c.steps) {
      // Every selection call must return S_OK, even when it finds nothing; only the held device
      // shows the outcome.
      EXPECT_EQ(s.how == Step::Index ? renderer->SelectDeviceByIndex(s.index) : renderer->SelectDeviceByName(s.name),
                S_OK);
    }
    EXPECT_EQ(rtest::SelectedCamera(renderer.get()), c.selected);
  }
}

// --- Frames through ITavroRenderer -------------------------------------------------

class FrameTest : public rtest::CameraTest {
protected:
  void SetUp() override {
    CameraTest::SetUp();
    cam_ = &Install(1, L"Vendrix Tavro");
    renderer_ = rtest::MakeRenderer();
    ASSERT_TRUE(renderer_);
    // The renderer must pick the only driver camera on construction, so every frame test talks to
    // cam_.
    ASSERT_EQ(rtest::SelectedCamera(renderer_.get()), 1);
  }
  // Points into the fixture's installed cameras and is valid for the test's lifetime.
  fakecam::Camera* cam_ = nullptr;
  Com<ITavroRenderer> renderer_;
};

struct PayloadCase {
  int32_t type, width, height, stride;
};

// Strides include padding (641 pixels at 3 bytes are 1923, padded to 1924; a 2-pixel row gets 64),
// and negative heights mark top-down frames; the byte count always comes from
// KestraFramePixelBytes.
const PayloadCase kPayloads[] = {
    {KestraPixelRGB24, 640, 480, 1920},  {KestraPixelRGB24, 641, 3, 1924},  {KestraPixelRGB24, 5, -4, 16},
    {KestraPixelRGB24, 2, 2, 64},        {KestraPixelRGB32, 640, 480, 2560}, {KestraPixelRGB32, 3, -5, 12},
    {KestraPixelRGB32, 1, 1, 4},         {KestraPixelRGB24, 1920, 1080, 5760},
};

TEST_F(FrameTest, PushedFramesArriveByteForByte) {
  // sets counts the frames sent so far and also seeds the pattern, so consecutive frames differ.
  uint32_t sets = 0;
  for (const PayloadCase& c : kPayloads) {
    SCOPED_TRACE(testing::Message() << c.type << " " << c.width << "x" << c.height << " stride " << c.stride);
    uint32_t len = 0;
    ASSERT_TRUE(KestraFramePixelBytes(c.type, c.width, c.height, c.stride, &len));
    std::vector<uint8_t> pixels = rtest::PatternBytes(len, sets);
    HRESULT hr = c.type == KestraPixelRGB24
                     ? renderer_->PushFrameRGB24(pixels.data(), c.width, c.height, c.stride)
                     : renderer_->PushFrameRGB32(pixels.data(), c.width, c.height, c.stride);
    EXPECT_EQ(hr, S_OK);
    fakecam::FakeCamState st = cam_->Read();
    // Each push must be exactly one set on the driver, with no bytes in the property's instance
    // part and exactly 16 header bytes plus the pixels in the data.
    EXPECT_EQ(st.frameSets, ++sets);
    EXPECT_EQ(st.badFrames, 0u);
    EXPECT_EQ(st.frameInstanceBytes, 0u);
    EXPECT_EQ(st.frameBytes, len + 16);
    EXPECT_TRUE(cam_->LastFrame() == Expected(c.type, c.width, c.height, c.stride, pixels.data()));
  }
}

TEST_F(FrameTest, ClosingFrameIsAnAllZeroHeader) {
  // Null pixels with all sizes zero is the closing frame: it is accepted and sent as a 16-byte
  // all-zero header.
  EXPECT_EQ(renderer_->PushFrameRGB24(nullptr, 0, 0, 0), S_OK);
  fakecam::FakeCamState st = cam_->Read();
  EXPECT_EQ(st.closeFrames, 1u);
  EXPECT_EQ(cam_->LastFrame(), std::vector<uint8_t>(16, 0));
}

TEST_F(FrameTest, BadSizesAreRefusedBeforeTheDriverSeesThem) {
  std::vector<uint8_t> pixels(64);
  // Each row must be refused with its own HRESULT. The last two multiply stride by height to 65536
  // × 65536 and 32768 × 131072, both 2^32, which does not fit in 32 bits.
  struct {
    const char* what;
    const uint8_t* pixels;
    int w, h, stride;
    HRESULT hr;
  } cases[] = {
      {"null pixels with sizes", nullptr, 4, 4, 12, E_POINTER},
      {"negative width", pixels.data(), -4, 4, 12, E_INVALIDARG},
      {"negative stride", pixels.data(), 4, 4, -12, E_INVALIDARG},
      {"zero stride with sizes", pixels.data(), 4, 4, 0, E_INVALIDARG},
      {"zero height", pixels.data(), 4, 0, 12, E_INVALIDARG},
      {"stride shorter than the row", pixels.data(), 4, 4, 11, E_INVALIDARG},
      {"height INT_MIN", pixels.data(), 4, INT_MIN, 12, E_INVALIDARG},
      {"stride x height past 2 GB", pixels.data(), 1, 65536, 65536, E_INVALIDARG},
      {"stride x height wrapping 32 bits", pixels.data(), 1, 131072, 32768, E_INVALIDARG},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(renderer_->PushFrameRGB24(c.pixels, c.w, c.h, c.stride), c.hr) << c.what;
  }
  // No refused call may reach the driver, so the set count stays 0.
  EXPECT_EQ(cam_->Read().frameSets, 0u);
}

TEST_F(FrameTest, DriverAnswerIsPassedOnAndTheBufferIsReused) {
  // Forcing the frame property's result shows the renderer returns the driver's HRESULT unchanged.
  cam_->ForceResult(KSPROPERTY_KESTRA_FRAME, E_ACCESSDENIED);
  std::vector<uint8_t> pixels = rtest::PatternBytes(48, 1);
  EXPECT_EQ(renderer_->PushFrameRGB24(pixels.data(), 4, 4, 12), E_ACCESSDENIED);
  // A result of 0 restores normal answers for the rest of the test.
  cam_->ForceResult(KSPROPERTY_KESTRA_FRAME, 0);
  // A large frame, then a small one: the small one is sent at its own length.
  std::vector<uint8_t> large = rtest::PatternBytes(1920 * 8, 2);
  EXPECT_EQ(renderer_->PushFrameRGB24(large.data(), 640, 8, 1920), S_OK);
  EXPECT_EQ(renderer_->PushFrameRGB24(pixels.data(), 4, 4, 12), S_OK);
  // 16 header bytes plus 4 rows of 12 make 64; the earlier 640x8 frame (16 + 15360 bytes) must not
  // inflate the length.
  EXPECT_EQ(cam_->Read().frameBytes, 16u + 48u);
  EXPECT_TRUE(cam_->LastFrame() == Expected(KestraPixelRGB24, 4, 4, 12, pixels.data()));
}

// --- Frames as samples in a filter graph -----------------------------------------------

struct GraphRun {
  // E_FAIL and false stand for steps never reached, because RunGraph returns at the first failure.
  HRESULT connect = E_FAIL;
  HRESULT run = E_FAIL;
  bool completed = false;
  std::vector<LONG_PTR> snapshotResults;  // param1 of each EC_TAVRO_SNAPSHOT
};

// Source -> renderer, run until the end of the stream.
GraphRun RunGraph(IBaseFilter* source, ITavroRenderer* renderer) {
  GraphRun result;
  Com<IGraphBuilder> graph;
  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.outVoid())))
    return result;
  Com<IBaseFilter> sink;
  renderer->QueryInterface(IID_IBaseFilter, sink.outVoid());
  graph->AddFilter(source, L"Source");
  graph->AddFilter(sink.get(), L"Tavro Renderer");
  Com<IEnumPins> pins;
  Com<IPin> out, in;
  // Each filter has one pin, and the first one enumerated is used; pins.out() releases the
  // previous enumerator before it is reused.
  source->EnumPins(pins.out());
  pins->Next(1, out.out(), nullptr);
  sink->EnumPins(pins.out());
  pins->Next(1, in.out(), nullptr);
  // With a null type, the pins negotiate from the source's offered type, and this is where the
  // renderer's input accepts or refuses it.
  result.connect = graph->ConnectDirect(out.get(), in.get(), nullptr);
  if (FAILED(result.connect)) return result;
  Com<IMediaControl> control;
  Com<IMediaEventEx> events;
  graph->QueryInterface(IID_IMediaControl, control.outVoid());
  graph->QueryInterface(IID_IMediaEventEx, events.outVoid());
  result.run = control->Run();
  if (FAILED(result.run)) return result;
  // Up to 100 rounds, each ending in a 100 ms GetEvent timeout, bound the wait to about ten
  // seconds without progress; every event taken is freed.
  for (int i = 0; i < 100 && !result.completed; ++i) {
    long code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    while (events->GetEvent(&code, &p1, &p2, 100) == S_OK) {
      if (code == EC_TAVRO_SNAPSHOT) result.snapshotResults.push_back(p1);
      if (code == EC_COMPLETE) result.completed = true;
      events->FreeEventParams(code, p1, p2);
    }
  }
  // Stopping comes before the final drain, so snapshot results posted during shutdown are still
  // counted.
  control->Stop();
  // Events sent while stopping.
  long code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
    if (code == EC_TAVRO_SNAPSHOT) result.snapshotResults.push_back(p1);
    events->FreeEventParams(code, p1, p2);
  }
  // Removing both filters lets the same renderer join a fresh graph in the next table row.
  graph->RemoveFilter(source);
  graph->RemoveFilter(sink.get());
  return result;
}

struct SampleCase {
  const char* what;
  GUID subtype;
  int32_t type, width, height;
  bool videoInfo2;
  int32_t stride;  // what the connection implies
};

// stride is what the renderer must derive. RGB rows are padded to 4 bytes (5 × 3 = 15 → 16, 6 × 3
// = 18 → 20), YUY2 uses 2 bytes per pixel (10 → 20), and NV12 uses the width itself (640, 6).
const SampleCase kSamples[] = {
    {"rgb24", MEDIASUBTYPE_RGB24, KestraPixelRGB24, 64, 48, false, 192},
    {"rgb24 odd width: rows padded", MEDIASUBTYPE_RGB24, KestraPixelRGB24, 5, 3, false, 16},
    {"rgb24 top-down (videoinfo2)", MEDIASUBTYPE_RGB24, KestraPixelRGB24, 6, -4, true, 20},
    {"rgb32", MEDIASUBTYPE_RGB32, KestraPixelRGB32, 7, 5, false, 28},
    {"yuy2", MEDIASUBTYPE_YUY2, KestraPixelYUY2, 10, 4, false, 20},
    {"yuy2 (videoinfo2)", MEDIASUBTYPE_YUY2, KestraPixelYUY2, 640, 480, true, 1280},
    {"nv12", MEDIASUBTYPE_NV12, KestraPixelNV12, 640, 480, false, 640},
    {"nv12 small", MEDIASUBTYPE_NV12, KestraPixelNV12, 6, 4, false, 6},
};

class SampleTest : public FrameTest {};

TEST_F(SampleTest, SamplesArriveByteForByteAndShortOnesAreDropped) {
  for (const SampleCase& c : kSamples) {
    SCOPED_TRACE(c.what);
    // The camera is shared across rows, so its counters and last frame are cleared for each row.
    cam_->Reset();
    uint32_t len = 0;
    ASSERT_TRUE(KestraFramePixelBytes(c.type, c.width, c.height, c.stride, &len));
    std::vector<uint8_t> first = rtest::PatternBytes(len, 1);
    // One byte short of a full frame; the renderer must drop it rather than send a partial frame.
    std::vector<uint8_t> shortOne = rtest::PatternBytes(len - 1, 2);
    std::vector<uint8_t> last = rtest::PatternBytes(len + 5, 3);  // longer than the frame
    Com<IBaseFilter> source(rtest::FrameSource::Create(rtest::VideoType(c.subtype, c.width, c.height, c.videoInfo2),
                                                       {first, shortOne, last, {}}));
    ASSERT_TRUE(source);
    GraphRun run = RunGraph(source.get(), renderer_.get());
    ASSERT_HRESULT_SUCCEEDED(run.connect);
    ASSERT_HRESULT_SUCCEEDED(run.run);
    EXPECT_TRUE(run.completed);
    fakecam::FakeCamState st = cam_->Read();
    EXPECT_EQ(st.frameSets, 2u) << "the short and the empty sample are dropped";
    EXPECT_EQ(st.badFrames, 0u);
    // Only the first len bytes of the longer sample are sent, which is exactly what Expected
    // copies from last.
    EXPECT_TRUE(cam_->LastFrame() == Expected(c.type, c.width, c.height, c.stride, last.data()));
  }
}

TEST_F(SampleTest, TypesThatCannotBeSentAreRefused) {
  struct {
    const char* what;
    CMediaType type;
  } cases[] = {
      {"mjpg", rtest::VideoType(MEDIASUBTYPE_MJPG, 64, 48)},
      {"zero width", rtest::VideoType(MEDIASUBTYPE_RGB24, 0, 48)},
      {"negative width", rtest::VideoType(MEDIASUBTYPE_RGB24, -64, 48)},
      {"frame past 2 GB", rtest::VideoType(MEDIASUBTYPE_RGB32, 40000, 40000)},
      {"yuy2 odd width", rtest::VideoType(MEDIASUBTYPE_YUY2, 5, 4)},
  };
  Com<IBaseFilter> sink;
  renderer_->QueryInterface(IID_IBaseFilter, sink.outVoid());
  Com<IEnumPins> pins;
  Com<IPin> in;
  sink->EnumPins(pins.out());
  pins->Next(1, in.out(), nullptr);
  // Anything other than S_OK counts as a refusal, including S_FALSE. YUY2 needs an even width, and
  // 40000 × 40000 × 4 bytes is about 6.4 GB.
  for (auto& c : cases) EXPECT_NE(in->QueryAccept(&c.type), S_OK) << c.what;
  // A format block too short for its format type.
  CMediaType truncated = rtest::VideoType(MEDIASUBTYPE_RGB24, 64, 48, true);
  // The block keeps the VIDEOINFOHEADER2 format type but has only a VIDEOINFOHEADER's size.
  truncated.ReallocFormatBuffer(sizeof(VIDEOINFOHEADER));
  EXPECT_NE(in->QueryAccept(&truncated), S_OK);
  CMediaType good = rtest::VideoType(MEDIASUBTYPE_RGB24, 64, 48);
  // The same type with a full block is accepted, which shows the refusals above come from their
  // faults and not from the pin.
  EXPECT_EQ(in->QueryAccept(&good), S_OK);
}

TEST_F(SampleTest, SnapshotFromASampleIsReportedToTheGraph) {
  rtest::ScratchDir dir;
  std::vector<uint8_t> frame = rtest::QuadrantFrame(KestraPixelRGB24, 64, 48, 192, true);
  for (bool good : {true, false}) {
    SCOPED_TRACE(good ? "writable" : "missing folder");
    const std::wstring path = good ? dir.File(L"sample.jpg") : dir.File(L"missing\\sample.jpg");
    // The snapshot is armed before the graph runs; the first sample consumes it, and the write's
    // HRESULT arrives as param1 of one event.
    ASSERT_EQ(renderer_->SaveSnapshot(path.c_str()), S_OK);
    Com<IBaseFilter> source(
        rtest::FrameSource::Create(rtest::VideoType(MEDIASUBTYPE_RGB24, 64, 48), {frame, frame}));
    GraphRun run = RunGraph(source.get(), renderer_.get());
    // Exactly one event per armed snapshot, even though two samples pass.
    ASSERT_EQ(run.snapshotResults.size(), 1u);
    if (good) {
      EXPECT_EQ(HRESULT(run.snapshotResults[0]), S_OK);
      EXPECT_TRUE(rtest::HasQuadrants(rtest::DecodeImageFile(path)));
    } else {
      EXPECT_TRUE(FAILED(HRESULT(run.snapshotResults[0])));
    }
    // The camera is not reset between passes, so the count is cumulative: 2 after the first pass,
    // 4 after the second.
    EXPECT_EQ(cam_->Read().frameSets, good ? 2u : 4u) << "frames go on whatever the snapshot does";
  }
  // The failed write leaves no file behind, so only the first picture exists.
  EXPECT_EQ(dir.Files(), std::vector<std::wstring>{L"sample.jpg"});
}

// --- Snapshots through ITavroRenderer ---------------------------------------------------

class SnapshotPushTest : public FrameTest {};

TEST_F(SnapshotPushTest, NextFrameIsWrittenOnceAndUpright) {
  rtest::ScratchDir dir;
  const std::wstring path = dir.File(L"2024-01-02 030405.jpg");
  ASSERT_EQ(renderer_->SaveSnapshot(path.c_str()), S_OK);
  std::vector<uint8_t> quadrants = rtest::QuadrantFrame(KestraPixelRGB24, 64, 48, 192, true);
  // A uniform frame pushed after the snapshot frame; had it been written instead, the quadrant
  // check would fail.
  std::vector<uint8_t> grey(192 * 48, 0x80);
  EXPECT_EQ(renderer_->PushFrameRGB24(quadrants.data(), 64, 48, 192), S_OK);
  EXPECT_EQ(renderer_->PushFrameRGB24(grey.data(), 64, 48, 192), S_OK);
  EXPECT_EQ(dir.Files(), std::vector<std::wstring>{L"2024-01-02 030405.jpg"});
  rtest::Decoded image = rtest::DecodeImageFile(path);
  EXPECT_EQ(image.width, 64u);
  EXPECT_EQ(image.height, 48u);
  // The frame was built bottom-up, so finding the quadrants in their places shows the writer
  // turned it upright.
  EXPECT_TRUE(rtest::HasQuadrants(image));
}

TEST_F(SnapshotPushTest, TwoSnapshotsInTheSameSecondKeepBothPictures) {
  rtest::ScratchDir dir;
  const std::wstring path = dir.File(L"2024-01-02 030405.jpg");
  std::vector<uint8_t> bottomUp = rtest::QuadrantFrame(KestraPixelRGB32, 64, 48, 256, true);
  std::vector<uint8_t> topDown = rtest::QuadrantFrame(KestraPixelRGB32, 64, 48, 256, false);
  ASSERT_EQ(renderer_->SaveSnapshot(path.c_str()), S_OK);
  EXPECT_EQ(renderer_->PushFrameRGB32(bottomUp.data(), 64, 48, 256), S_OK);
  ASSERT_EQ(renderer_->SaveSnapshot(path.c_str()), S_OK);
  // The negative height pushes the top-down copy; both pictures must decode with their quadrants
  // upright.
  EXPECT_EQ(renderer_->PushFrameRGB32(topDown.data(), 64, -48, 256), S_OK);
  // The second write to a name that already exists gets " (2)" before the extension instead of
  // overwriting the first.
  EXPECT_EQ(dir.Files(), (std::vector<std::wstring>{L"2024-01-02 030405 (2).jpg", L"2024-01-02 030405.jpg"}));
  EXPECT_TRUE(rtest::HasQuadrants(rtest::DecodeImageFile(path)));
  EXPECT_TRUE(rtest::HasQuadrants(rtest::DecodeImageFile(dir.File(L"2024-01-02 030405 (2).jpg"))));
}

TEST_F(SnapshotPushTest, ArmingRules) {
  rtest::ScratchDir dir;
  std::vector<uint8_t> frame = rtest::QuadrantFrame(KestraPixelRGB24, 16, 16, 48, true);
  // A null path is refused outright, unlike an empty one.
  EXPECT_EQ(renderer_->SaveSnapshot(nullptr), E_FAIL);
  // An empty path arms nothing.
  EXPECT_EQ(renderer_->SaveSnapshot(L""), S_OK);
  EXPECT_EQ(renderer_->PushFrameRGB24(frame.data(), 16, 16, 48), S_OK);
  EXPECT_TRUE(dir.Files().empty());
  // Armed, then emptied before the frame: the frame writes nothing.
  EXPECT_EQ(renderer_->SaveSnapshot(dir.File(L"a.jpg").c_str()), S_OK);
  EXPECT_EQ(renderer_->SaveSnapshot(L""), S_OK);
  EXPECT_EQ(renderer_->PushFrameRGB24(frame.data(), 16, 16, 48), S_OK);
  EXPECT_TRUE(dir.Files().empty());
  // The closing frame (stride 0) does not consume an armed snapshot.
  EXPECT_EQ(renderer_->SaveSnapshot(dir.File(L"b.jpg").c_str()), S_OK);
  EXPECT_EQ(renderer_->PushFrameRGB24(nullptr, 0, 0, 0), S_OK);
  EXPECT_TRUE(dir.Files().empty());
  EXPECT_EQ(renderer_->PushFrameRGB24(frame.data(), 16, 16, 48), S_OK);
  // The next real frame consumes the snapshot that is still armed.
  EXPECT_EQ(dir.Files(), std::vector<std::wstring>{L"b.jpg"});
}

TEST_F(SnapshotPushTest, FailedSnapshotIsReportedAndTheFrameStillGoes) {
  rtest::ScratchDir dir;
  std::vector<uint8_t> frame = rtest::QuadrantFrame(KestraPixelRGB24, 16, 16, 48, true);
  ASSERT_EQ(renderer_->SaveSnapshot(dir.File(L"missing\\x.jpg").c_str()), S_OK);
  // Called the way a push does, to see the result it reports.
  EXPECT_TRUE(FAILED(rtest::Impl(renderer_.get())->SaveJpeg(frame.data(), 16, 16, 48, KestraPixelRGB24, true)));
  ASSERT_EQ(renderer_->SaveSnapshot(dir.File(L"missing\\y.jpg").c_str()), S_OK);
  EXPECT_EQ(renderer_->PushFrameRGB24(frame.data(), 16, 16, 48), S_OK);
  // The frame reaches the driver even though the armed write fails.
  EXPECT_EQ(cam_->Read().frameSets, 1u);
  // Disarmed by the failure: once the folder exists, the next frame still writes nothing.
  ASSERT_TRUE(CreateDirectoryW(dir.File(L"missing").c_str(), nullptr));
  EXPECT_EQ(renderer_->PushFrameRGB24(frame.data(), 16, 16, 48), S_OK);
  EXPECT_EQ(GetFileAttributesW(dir.File(L"missing\\y.jpg").c_str()), INVALID_FILE_ATTRIBUTES);
  // Removes the folder again so it does not outlast the scratch directory's own cleanup.
  RemoveDirectoryW(dir.File(L"missing").c_str());
}

// --- Names, texts and the other properties ------------------------------------------------

class PropertyTest : public rtest::CameraTest {};

TEST_F(PropertyTest, NamesAtTheirLimits) {
  fakecam::CameraSetup spec;
  spec.number = 7;
  spec.devicePath = L"\\\\?\\ROOT#IMAGE#0042#{65E8773D-8F56-11D0-A3B9-00A0C9223196}\\GLOBAL";
  fakecam::Camera& cam = Install(spec);
  Com<ITavroRenderer> renderer = rtest::MakeRenderer();
  // The deviceNumber of 42 expected in the records below is what the renderer must take from this
  // device path.
  ASSERT_EQ(rtest::SelectedCamera(renderer.get()), 7);

  const std::wstring longest(kKestraNameMaxChars, L'n');
  // The limit is inclusive: longest is accepted, and one more character is refused.
  const std::wstring tooLong = longest + L"n", muchLonger(5000, L'n');
  struct {
    const char* what;
    const wchar_t* name;
    HRESULT hr;
  } cases[] = {
      {"null", nullptr, E_FAIL},
      {"empty", L"", E_FAIL},
      {"one character", L"x", S_OK},
      {"199 characters", longest.c_str(), S_OK},
      {"200 characters", tooLong.c_str(), E_FAIL},
      {"much longer", muchLonger.c_str(), E_FAIL},
  };
  uint32_t sets = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(renderer->SetDisplayName(c.name), c.hr);
    fakecam::FakeCamState st = cam.Read();
    if (FAILED(c.hr)) {
      EXPECT_EQ(st.nameSets, sets);
      continue;
    }
    EXPECT_EQ(st.nameSets, ++sets);
    // Both the instance and the data part of the property carry the whole 512-byte record.
    EXPECT_EQ(st.nameInstanceBytes, 512u);
    EXPECT_EQ(st.nameDataBytes, 512u);
    KestraNameRecord want;
    std::memset(&want, 0, sizeof want);
    // Copying wcslen × 2 bytes copies the UTF-16 name without its terminator; the memset provides
    // the zeros after it.
    std::memcpy(want.name, c.name, wcslen(c.name) * 2);
    want.deviceNumber = 42;
    EXPECT_EQ(std::memcmp(st.nameData, &want, 512), 0);
    EXPECT_EQ(std::memcmp(st.nameInstance, &want, 512), 0);
  }
}

TEST_F(PropertyTest, DeviceNumberFollowsTheSelectedDevice) {
  Install(3, L"Vendrix Tavro #1");
  fakecam::CameraSetup noPath;
  noPath.number = 4;
  noPath.friendlyName = L"Vendrix Tavro #2";
  noPath.devicePath = fakecam::kNoDevicePath;
  Install(noPath);
  Com<ITavroRenderer> renderer = rtest::MakeRenderer();
  // Construction picks the first driver camera, number 3, and DeviceNumber reports 3 for it.
  EXPECT_EQ(rtest::Impl(renderer.get())->DeviceNumber(), 3u);
  // A device without a path keeps the number known so far.
  renderer->SelectDeviceByIndex(1);
  EXPECT_EQ(rtest::SelectedCamera(renderer.get()), 4);
  EXPECT_EQ(rtest::Impl(renderer.get())->DeviceNumber(), 3u);
  ASSERT_EQ(renderer->SetDisplayName(L"Vendrix Tavro #2"), S_OK);
  KestraNameRecord sent;
  // The record goes to camera 4, the selected one, yet still carries 3.
  std::memcpy(&sent, Cam(4).Read().nameData, sizeof sent);
  EXPECT_EQ(sent.deviceNumber, 3u);
}

TEST_F(PropertyTest, TextsAtTheirLimits) {
  fakecam::Camera& cam = Install(1, L"Vendrix Tavro");
  Com<ITavroRenderer> renderer = rtest::MakeRenderer();
  const std::wstring longest(kKestraTextMaxChars, L't');
  const std::wstring tooLong = longest + L"t";
  struct {
    const char* what;
    const wchar_t* text;
    HRESULT hr;
  } cases[] = {
      {"null", nullptr, E_FAIL},
      {"empty", L"", E_FAIL},
      {"one character", L"x", S_OK},
      {"255 characters", longest.c_str(), S_OK},
      {"256 characters", tooLong.c_str(), E_FAIL},
  };
  uint32_t sets = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(renderer->SetText(c.text), c.hr);
    fakecam::FakeCamState st = cam.Read();
    if (FAILED(c.hr)) {
      EXPECT_EQ(st.textSets, sets);
      continue;
    }
    EXPECT_EQ(st.textSets, ++sets);
    // As with names, the full 512-byte record fills both parts, zero-padded after the text.
    EXPECT_EQ(st.textInstanceBytes, 512u);
    EXPECT_EQ(st.textDataBytes, 512u);
    KestraTextRecord want;
    std::memset(&want, 0, sizeof want);
    std::memcpy(want.text, c.text, wcslen(c.text) * 2);
    EXPECT_EQ(std::memcmp(st.textData, &want, 512), 0);
    EXPECT_EQ(std::memcmp(st.textInstance, &want, 512), 0);
  }
}

TEST_F(PropertyTest, FormatModeAndInUse) {
  fakecam::Camera& cam = Install(1, L"Vendrix Tavro");
  Com<ITavroRenderer> renderer = rtest::MakeRenderer();

  EXPECT_EQ(renderer->SetFormat(1280, 720, -1), S_OK);
  fakecam::FakeCamState st = cam.Read();
  EXPECT_EQ(st.format.width, 1280);
  EXPECT_EQ(st.format.height, 720);
  // A rate of -1 frames per second passes to the driver unchanged.
  EXPECT_EQ(st.format.framesPerSecond, -1);
  int w = 1, h = 1, fps = 1;
  EXPECT_EQ(renderer->GetFormat(&w, &h, &fps), S_OK);
  EXPECT_EQ(w, 1280);
  EXPECT_EQ(h, 720);
  EXPECT_EQ(fps, -1);
  // Null out-pointers are allowed, and only the ones given are written.
  EXPECT_EQ(renderer->GetFormat(nullptr, &h, nullptr), S_OK);

  for (unsigned mode : {2u, 0u}) {
    EXPECT_EQ(renderer->SetMode(mode), S_OK);
    int got = -1;
    EXPECT_EQ(renderer->GetMode(&got), S_OK);
    EXPECT_EQ(got, int(mode));
  }
  const uint32_t modeSets = cam.Read().modeSets;
  // Mode 3 and the largest unsigned value are refused inside the renderer.
  EXPECT_EQ(renderer->SetMode(3), E_FAIL);
  EXPECT_EQ(renderer->SetMode(0xFFFFFFFFu), E_FAIL);
  EXPECT_EQ(cam.Read().modeSets, modeSets) << "refused modes never reach the driver";

  // With the in-use value at zero, IsInUse answers S_FALSE, while GetInUse returns S_OK and does
  // not write value.
  cam.SetInUse(0);
  EXPECT_EQ(renderer->IsInUse(), S_FALSE);
  int value = 77;
  EXPECT_EQ(renderer->GetInUse(&value), S_OK) << "the Get call's result";
  EXPECT_EQ(value, 77) << "left as the caller set it";
  cam.SetInUse(5);
  EXPECT_EQ(renderer->IsInUse(), S_OK);
  EXPECT_EQ(renderer->GetInUse(&value), S_OK);
  EXPECT_EQ(value, 5);
  // A null pointer is accepted here as well.
  EXPECT_EQ(renderer->GetInUse(nullptr), S_OK);
}

TEST_F(PropertyTest, DriverFailuresComeBackAsTheyAre) {
  fakecam::Camera& cam = Install(1, L"Vendrix Tavro");
  Com<ITavroRenderer> renderer = rtest::MakeRenderer();
  // A Win32-derived code that cannot be confused with the renderer's own E_FAIL.
  const HRESULT kRefused = HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
  for (uint32_t id : {KSPROPERTY_KESTRA_FORMAT, KSPROPERTY_KESTRA_MODE, KSPROPERTY_KESTRA_NAME,
                      KSPROPERTY_KESTRA_TEXT, KSPROPERTY_KESTRA_INUSE})
    cam.ForceResult(id, kRefused);
  cam.SetInUse(1);
  EXPECT_EQ(renderer->SetFormat(640, 480, -1), kRefused);
  // Outputs start at 9 to show which ones are cleared: failed GetFormat and GetMode zero theirs,
  // while a failed GetInUse leaves value alone.
  int w = 9, h = 9, fps = 9, mode = 9, value = 9;
  EXPECT_EQ(renderer->GetFormat(&w, &h, &fps), kRefused);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(fps, 0);
  EXPECT_EQ(renderer->SetMode(1), kRefused);
  EXPECT_EQ(renderer->GetMode(&mode), kRefused);
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(renderer->SetDisplayName(L"x"), kRefused);
  EXPECT_EQ(renderer->SetText(L"x"), kRefused);
  // IsInUse folds the driver's failure into S_FALSE instead of passing the error on.
  EXPECT_EQ(renderer->IsInUse(), S_FALSE);
  EXPECT_EQ(renderer->GetInUse(&value), kRefused);
  EXPECT_EQ(value, 9);
}

TEST_F(PropertyTest, WithoutACameraEverythingAnswersNoDevice) {
  Com<ITavroRenderer> renderer = rtest::MakeRenderer();
  ASSERT_TRUE(renderer);
  Com<IUnknown> device;
  // With no driver camera installed, construction selects nothing, so every device call has no
  // target.
  EXPECT_EQ(renderer->GetDevice(device.out()), E_FAIL);
  EXPECT_EQ(renderer->IsInUse(), S_FALSE);
  int value = 3;
  EXPECT_EQ(renderer->GetInUse(&value), S_FALSE);
  EXPECT_EQ(value, 3);
  std::vector<uint8_t> frame(48);
  EXPECT_EQ(renderer->PushFrameRGB24(frame.data(), 4, 4, 12), E_FAIL);
  EXPECT_EQ(renderer->PushFrameRGB32(nullptr, 0, 0, 0), E_FAIL);
  EXPECT_EQ(renderer->SetFormat(640, 480, -1), E_FAIL);
  int w = 5, h = 5, fps = 5, mode = 5;
  EXPECT_EQ(renderer->GetFormat(&w, &h, &fps), E_FAIL);
  // All three outputs are zeroed, so their sum must be 0.
  EXPECT_EQ(w + h + fps, 0);
  EXPECT_EQ(renderer->SetMode(0), E_FAIL);
  EXPECT_EQ(renderer->GetMode(&mode), E_FAIL);
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(renderer->SetDisplayName(L"x"), E_FAIL);
  EXPECT_EQ(renderer->SetText(L"x"), E_FAIL);
  // Selection still reports S_OK when there is nothing to find.
  EXPECT_EQ(renderer->SelectDeviceByIndex(0), S_OK);
  EXPECT_EQ(renderer->SelectDeviceByName(L"x"), S_OK);
}

// --- Switching devices while frames are pushed ---------------------------------------------

TEST_F(PropertyTest, SwitchingDevicesWhilePushingLosesNoFrameAndNoDevice) {
  fakecam::Camera& first = Install(1, L"Vendrix Tavro #1");
  fakecam::Camera& second = Install(2, L"Vendrix Tavro #2");
  Com<ITavroRenderer> renderer = rtest::MakeRenderer();
  ASSERT_TRUE(renderer);
  constexpr int kPushes = 3000;
  std::atomic<bool> pushing{true};
  std::atomic<int> failures{0};
  std::atomic<int> switches{0};
  // The switcher alternates between index 0 and index 1 as fast as it can, in its own COM scope,
  // while this thread pushes frames.
  std::thread switcher([&] {
    rtest::ComScope com;
    // pushing is checked on every pass; switches counts only completed calls.
    for (int i = 0; pushing; ++i) {
      renderer->SelectDeviceByIndex(i & 1);
      ++switches;
    }
  });
  std::vector<uint8_t> pixels = rtest::PatternBytes(192 * 48, 9);
  // At least kPushes frames, and on until the switcher has chosen the
  // first camera, the second and the first again (a busy machine walks the
  // devices slowly).
  int pushes = 0;
  const ULONGLONG until = GetTickCount64() + 20000;
  // If 3000 pushes finish before the third switch, pushing continues until that switch or the
  // 20-second limit, whichever comes first.
  while (pushes < kPushes || (switches < 3 && GetTickCount64() < until)) {
    if (renderer->PushFrameRGB24(pixels.data(), 64, 48, 192) != S_OK) failures++;
    ++pushes;
  }
  pushing = false;
  switcher.join();
  EXPECT_EQ(failures, 0);
  fakecam::FakeCamState a = first.Read(), b = second.Read();
  // Every push must land on exactly one camera, so the sum equals pushes: no frame is lost or sent
  // twice across a switch.
  EXPECT_EQ(a.frameSets + b.frameSets, uint32_t(pushes));
  EXPECT_GT(a.frameSets, 0u);
  EXPECT_GT(b.frameSets, 0u) << "the switcher never got through";
  // No frame may arrive malformed on either camera.
  EXPECT_EQ(a.badFrames + b.badFrames, 0u);
}

}  // namespace
