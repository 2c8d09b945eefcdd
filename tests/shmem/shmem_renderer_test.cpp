// The shared-memory renderer "Tavro Video Renderer": its media types, the
// frames it takes through IKestraRenderer (byte arrays and raw pointers) and
// through a real filter graph, and the checks on what callers hand it.
#include <gtest/gtest.h>

#include <windows.h>
#include <wrl/client.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "filters/source/capture_context.h"
#include "filters/source/kestra_renderer.h"

using Microsoft::WRL::ComPtr;

namespace {

// Each test gets its own shared-object names and registry key, built from the process id and a
// counter, so tests in one run or in parallel runs never meet in the same mapping, mutexes or
// settings.
class RendererTest : public ::testing::Test {
protected:
  void SetUp() override {
    static int serial = 0;
    // The counter is static, so it keeps rising across tests in one process: process 1234's third
    // test gets the suffix "1234-3".
    suffix_ = std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++serial);
    names_.mapping = L"TavroTestMem-" + suffix_;
    names_.mutex = L"Global\\TavroTestMutex-" + suffix_;
    names_.openEvent = L"Global\\TavroTestOpen-" + suffix_;
    names_.clientMutex = L"Global\\TavroTestClient-" + suffix_;
    key_ = L"Software\\Vendrix\\TavroTest\\" + suffix_;
  }
  // This removes the key and everything the renderer stored under it; the result is ignored, so a
  // key that was never created does no harm.
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str()); }

  // A renderer object with this test's names, one reference held.
  ComPtr<IBaseFilter> NewRenderer(CKestraRenderer** raw = nullptr) {
    HRESULT hr = S_OK;
    // The constructor reports through hr. EXPECT is used rather than ASSERT because gtest's ASSERT
    // macros only compile in functions that return void.
    auto* r = new CKestraRenderer(nullptr, &hr, names_, key_.c_str());
    EXPECT_EQ(hr, S_OK);
    ComPtr<IBaseFilter> filter;
    // The query adds the one reference that the returned ComPtr holds. The pointer handed back
    // through raw holds none, so it is only usable while that ComPtr lives.
    r->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(filter.GetAddressOf()));
    if (raw) *raw = r;
    return filter;
  }
  // This goes through the filter's public QueryInterface. On failure it records the error but
  // still returns an empty pointer, and calls made through that pointer would then crash the test.
  static ComPtr<IKestraRenderer> Sink(IBaseFilter* filter) {
    ComPtr<IKestraRenderer> sink;
    EXPECT_EQ(filter->QueryInterface(IID_IKestraRenderer, reinterpret_cast<void**>(sink.GetAddressOf())), S_OK);
    return sink;
  }

  std::wstring suffix_, key_;
  SharedObjectNames names_;
};

// A byte array VARIANT that owns its array.
struct ByteArray {
  // This builds a one-dimensional, zero-based VT_UI1 SafeArray of n bytes, each set to fill. The
  // VariantClear in the destructor destroys the array.
  explicit ByteArray(size_t n, uint8_t fill = 0) {
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(n));
    uint8_t* p = nullptr;
    SafeArrayAccessData(v.parray, reinterpret_cast<void**>(&p));
    std::memset(p, fill, n);
    SafeArrayUnaccessData(v.parray);
  }
  ~ByteArray() { VariantClear(&v); }
  VARIANT v;
};

TEST_F(RendererTest, ArraysAreStoredWithTheirFormatAndSize) {
  auto filter = NewRenderer();
  auto sink = Sink(filter.Get());
  SharedFrameMemory raw(names_.mapping);
  volatile SharedFrameHeader* h = raw.header();
  uint8_t* px = raw.pixels();

  // 641 x 480 RGB24: rows of 1,924 bytes (1,923 rounded up), 923,520 in all.
  std::memset(px, 0xEE, 923520 + 16);
  // The 0xEE bytes written past the frame act as a sentinel. px[923519], the frame's last byte,
  // must hold the data, and px[923520] must still hold 0xEE, which shows exactly 923,520 bytes
  // were copied.
  ByteArray rgb24(923520, 0x42);
  ASSERT_EQ(sink->PutFrameRGB24(rgb24.v, 641, 480), S_OK);
  // The format field holds bits per pixel: 24 here, then 32, 16 and 12 in the cases below.
  EXPECT_EQ(h->format, 24u);
  EXPECT_EQ(h->width, 641);
  EXPECT_EQ(h->height, 480);
  EXPECT_EQ(h->frameCounter, 1u);
  EXPECT_EQ(px[923519], 0x42);
  EXPECT_EQ(px[923520], 0xEE);

  // The cases call member-function pointers, so each Put method goes through the same checks.
  // RGB32 uses height -4 and still expects 128 bytes; NV12's 48 bytes are 32 of luma plus 16 of
  // chroma.
  const struct {
    HRESULT (STDMETHODCALLTYPE IKestraRenderer::*put)(VARIANT, int, int);
    uint32_t format;
    int w, h;
    size_t bytes;
  } cases[] = {
      {&IKestraRenderer::PutFrameRGB32, 32, 8, -4, 8 * 4 * 4},
      {&IKestraRenderer::PutFrameYUY2, 16, 8, 4, 8 * 2 * 4},
      {&IKestraRenderer::PutFrameNV12, 12, 8, 4, 8 * 4 * 3 / 2},
  };
  // The count continues from the RGB24 frame's 1, so one renderer counts its frames across all
  // formats: 2, 3, 4.
  uint32_t counter = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    // 256 sentinel bytes are enough, because the largest case writes 128 bytes and then checks
    // px[128].
    std::memset(px, 0xEE, 256);
    ByteArray data(c.bytes, 0x55);
    ASSERT_EQ((sink.Get()->*c.put)(data.v, c.w, c.h), S_OK);
    EXPECT_EQ(h->format, c.format);
    EXPECT_EQ(h->width, c.w);
    EXPECT_EQ(h->height, c.h);
    EXPECT_EQ(h->frameCounter, ++counter);
    EXPECT_EQ(px[c.bytes - 1], 0x55);
    EXPECT_EQ(px[c.bytes], 0xEE);
  }

  // A two-dimensional array counts all its bytes.
  SAFEARRAYBOUND bounds[2] = {{4, 0}, {8, 0}};
  VARIANT two;
  VariantInit(&two);
  two.vt = VT_ARRAY | VT_UI1;
  // SafeArrayCreate zero-fills its data. A 4 x 8 array is 32 bytes, which equals one RGB32 4 x 2
  // frame (4*4*2). So px[31] == 0 shows bytes from both dimensions were copied, and px[32] stays
  // at the sentinel.
  two.parray = SafeArrayCreate(VT_UI1, 2, bounds);
  std::memset(px, 0xEE, 64);
  ASSERT_EQ(sink->PutFrameRGB32(two, 4, 2), S_OK);
  EXPECT_EQ(px[31], 0);
  EXPECT_EQ(px[32], 0xEE);
  // This array is not wrapped in a ByteArray, so it is freed here by hand.
  VariantClear(&two);

  // An array shorter than the frame fills the frame's start only.
  std::memset(px, 0xEE, 64);
  // A 10-byte array goes into a 64-byte frame (4*4*4). The call still succeeds: bytes 0 to 9 are
  // copied and byte 10 onward keeps 0xEE.
  ByteArray shortData(10, 0x66);
  ASSERT_EQ(sink->PutFrameRGB32(shortData.v, 4, 4), S_OK);
  EXPECT_EQ(px[9], 0x66);
  EXPECT_EQ(px[10], 0xEE);
}

TEST_F(RendererTest, BadArgumentsWriteNothing) {
  auto filter = NewRenderer();
  auto sink = Sink(filter.Get());
  SharedFrameMemory raw(names_.mapping);
  volatile SharedFrameHeader* h = raw.header();
  ByteArray ok(64 * 4, 1);
  ASSERT_EQ(sink->PutFrameRGB32(ok.v, 8, 8), S_OK);
  // This snapshot is taken after one good frame. Every rejected call below must leave the header
  // byte for byte as it is here.
  const SharedFrameHeader before = CopySharedHeader(h);

  VARIANT text;
  VariantInit(&text);
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString(L"not pixels");
  EXPECT_EQ(sink->PutFrameRGB24(text, 4, 4), E_INVALIDARG);
  EXPECT_EQ(sink->PutFrameRGB24(ok.v, -4, 4), E_INVALIDARG);
  // 8192 x 8192 RGB32 would need 268,435,456 bytes, and the renderer refuses it.
  EXPECT_EQ(sink->PutFrameRGB32(ok.v, 8192, 8192), E_INVALIDARG);
  EXPECT_EQ(sink->PutFrameYUY2(ok.v, 7, 4), E_INVALIDARG);   // half a pixel pair
  EXPECT_EQ(sink->PutFrameNV12(ok.v, 8, 3), E_INVALIDARG);   // half a chroma row
  // INT_MIN has no positive int counterpart, so this height must be rejected rather than have its
  // sign flipped.
  EXPECT_EQ(sink->PutFrameRGB24(ok.v, 4, INT_MIN), E_INVALIDARG);
  std::vector<uint8_t> pixels(64);
  // PutFrame takes a raw pointer and a row stride in bytes. Four 24-bit pixels need 12 bytes, so a
  // stride of 11 is refused, and so are negative strides and widths.
  EXPECT_EQ(sink->PutFrame(nullptr, 4, 4, 12), E_POINTER);
  EXPECT_EQ(sink->PutFrame(pixels.data(), 4, 4, 11), E_INVALIDARG);  // rows shorter than their pixels
  EXPECT_EQ(sink->PutFrame(pixels.data(), 4, 4, -12), E_INVALIDARG);
  EXPECT_EQ(sink->PutFrame(pixels.data(), -4, 4, 12), E_INVALIDARG);
  // const_cast drops volatile so memcmp can compare the whole header with the snapshot.
  EXPECT_EQ(0, std::memcmp(&before, const_cast<SharedFrameHeader*>(h), sizeof(before)));

  // Width or height 0 is no signal, whatever the data.
  EXPECT_EQ(sink->PutFrameRGB24(text, 0, 480), S_OK);
  EXPECT_EQ(h->format, 0u);
  EXPECT_EQ(h->frameCounter, before.frameCounter);
  // A real frame is written again so the next check shows that the null-pointer, height-0 call
  // also resets the format to 0.
  ASSERT_EQ(sink->PutFrameRGB32(ok.v, 8, 8), S_OK);
  EXPECT_EQ(sink->PutFrame(nullptr, 640, 0, 0), S_OK);
  EXPECT_EQ(h->format, 0u);
  // Clearing the variant frees its BSTR.
  VariantClear(&text);
}

TEST_F(RendererTest, PutFrameRepacksRowsAndCountsPerObject) {
  auto first = NewRenderer();
  auto sink = Sink(first.Get());
  SharedFrameMemory raw(names_.mapping);
  volatile SharedFrameHeader* h = raw.header();
  // 5 pixels of 24 bits in rows 15 bytes apart (no padding) land in rows of 16.
  std::vector<uint8_t> pixels(15 * 3);
  // The bytes hold 1 to 45, all distinct, so a row copied to the wrong place or shifted would be
  // noticed.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i + 1);
  ASSERT_EQ(sink->PutFrame(pixels.data(), 5, 3, 15), S_OK);
  // Two writes from one renderer give frameCounter 2.
  ASSERT_EQ(sink->PutFrame(pixels.data(), 5, 3, 15), S_OK);
  EXPECT_EQ(h->frameCounter, 2u);
  const uint8_t* px = raw.pixels();
  for (int r = 0; r < 3; ++r) {
    // Output row r starts at r*16 and source row r at r*15. The sixteenth byte of each output row
    // is padding and must read zero.
    EXPECT_EQ(0, std::memcmp(px + r * 16, pixels.data() + r * 15, 15)) << r;
    EXPECT_EQ(px[r * 16 + 15], 0) << r;
  }
  // A second renderer starts its own count at 1.
  auto second = NewRenderer();
  ASSERT_EQ(Sink(second.Get())->PutFrame(pixels.data(), 5, 3, 15), S_OK);
  EXPECT_EQ(h->frameCounter, 1u);

  // While a camera captures the screen the renderer writes nothing.
  h->captureActive = static_cast<uint32_t>(CaptureCommand::SC);
  // The first renderer still returns S_OK, but while CaptureCommand::SC is set the count stays at
  // the second renderer's 1.
  EXPECT_EQ(sink->PutFrame(pixels.data(), 5, 3, 15), S_OK);
  EXPECT_EQ(h->frameCounter, 1u);
  h->captureActive = 0;
}

// The test creates the named mapping first at only 4,096 bytes, so the renderer finds a section
// too small for its frames. Every call then answers E_UNEXPECTED, even the 0 x 0 call, which
// otherwise returns S_OK. This shows the memory check comes before the size checks.
TEST_F(RendererTest, WithoutSharedMemoryEveryCallAnswersUnexpected) {
  HANDLE small = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, names_.mapping.c_str());
  ASSERT_NE(small, nullptr);
  auto filter = NewRenderer();
  auto sink = Sink(filter.Get());
  ByteArray data(64, 1);
  std::vector<uint8_t> pixels(64);
  EXPECT_EQ(sink->PutFrameRGB24(data.v, 4, 4), E_UNEXPECTED);
  EXPECT_EQ(sink->PutFrameRGB32(data.v, 0, 0), E_UNEXPECTED);
  EXPECT_EQ(sink->PutFrameYUY2(data.v, 4, 4), E_UNEXPECTED);
  EXPECT_EQ(sink->PutFrameNV12(data.v, 4, 4), E_UNEXPECTED);
  EXPECT_EQ(sink->PutFrame(pixels.data(), 4, 4, 12), E_UNEXPECTED);
  // The renderer is released while the test's handle to the small mapping is still open.
  filter.Reset();
  CloseHandle(small);
}

// --- Media types ---------------------------------------------------------------

CMediaType VideoType(const GUID& subtype, const GUID& formatType, ULONG formatBytes, int w = 64, int h = 48,
                     int bits = 24) {
  // This builds a video type with a format block of formatBytes. The bitmap header is filled only
  // if the block holds a VIDEOINFOHEADER. The VIDEOINFOHEADER2 position is used only for
  // VideoInfo2 blocks big enough for it, so a short VideoInfo2 block gets its header at the
  // VIDEOINFOHEADER offset.
  CMediaType mt;
  mt.InitMediaType();
  mt.SetType(&MEDIATYPE_Video);
  mt.SetSubtype(&subtype);
  mt.SetFormatType(&formatType);
  BYTE* block = mt.AllocFormatBuffer(formatBytes);
  if (block && formatBytes >= sizeof(VIDEOINFOHEADER)) {
    BITMAPINFOHEADER* bih = formatType == FORMAT_VideoInfo2 && formatBytes >= sizeof(VIDEOINFOHEADER2)
                                ? &reinterpret_cast<VIDEOINFOHEADER2*>(block)->bmiHeader
                                : &reinterpret_cast<VIDEOINFOHEADER*>(block)->bmiHeader;
    bih->biSize = sizeof(*bih);
    bih->biWidth = w;
    bih->biHeight = h;
    bih->biBitCount = static_cast<WORD>(bits);
  }
  return mt;
}

// Each type must get the same answer from CheckMediaType and SetMediaType. In this table only
// RGB24 and RGB32 with VideoInfo and YUY2 and NV12 with VideoInfo2 are accepted; wrong subtypes,
// format types and block sizes are refused.
TEST_F(RendererTest, MediaTypes) {
  CKestraRenderer* r = nullptr;
  auto filter = NewRenderer(&r);
  const struct {
    const char* name;
    CMediaType mt;
    HRESULT result;
  } cases[] = {
      {"RGB24 VideoInfo", VideoType(MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER)), S_OK},
      {"RGB32 VideoInfo", VideoType(MEDIASUBTYPE_RGB32, FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER)), S_OK},
      {"YUY2 VideoInfo2", VideoType(MEDIASUBTYPE_YUY2, FORMAT_VideoInfo2, sizeof(VIDEOINFOHEADER2)), S_OK},
      {"NV12 VideoInfo2", VideoType(MEDIASUBTYPE_NV12, FORMAT_VideoInfo2, sizeof(VIDEOINFOHEADER2)), S_OK},
      {"MJPG", VideoType(MEDIASUBTYPE_MJPG, FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER)), E_INVALIDARG},
      {"RGB24 MPEG format", VideoType(MEDIASUBTYPE_RGB24, FORMAT_MPEGVideo, sizeof(VIDEOINFOHEADER)), E_INVALIDARG},
      {"format block too short", VideoType(MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, 40), E_INVALIDARG},
      {"VideoInfo2 block of a VideoInfo", VideoType(MEDIASUBTYPE_NV12, FORMAT_VideoInfo2, sizeof(VIDEOINFOHEADER)),
       E_INVALIDARG},
      {"no format block", VideoType(MEDIASUBTYPE_RGB32, FORMAT_VideoInfo, 0), E_INVALIDARG},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(r->CheckMediaType(&c.mt), c.result) << c.name;
    EXPECT_EQ(r->SetMediaType(&c.mt), c.result) << c.name;
  }
  CMediaType audio = VideoType(MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER));
  // The same valid video format with an audio major type is refused.
  audio.SetType(&MEDIATYPE_Audio);
  EXPECT_EQ(r->CheckMediaType(&audio), E_INVALIDARG);
  EXPECT_EQ(r->CheckMediaType(nullptr), E_POINTER);
  EXPECT_EQ(r->DoRenderSample(nullptr), E_POINTER);
}

// --- In a filter graph ---------------------------------------------------------

constexpr int kW = 160, kH = 120;
// 160 * 3 = 480 bytes per row, already a multiple of 4, so a frame is 57,600 bytes with no row
// padding.
constexpr long kFrameBytes = kW * 3 * kH;

// A push source of RGB24 160 x 120 frames, untimed; every byte of frame n is n.
class PatternStream : public CSourceStream {
public:
  PatternStream(HRESULT* phr, CSource* filter) : CSourceStream(NAME("Pattern"), phr, filter, L"Out") {}
  HRESULT GetMediaType(CMediaType* pmt) override {
    *pmt = VideoType(MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER), kW, kH, 24);
    reinterpret_cast<VIDEOINFOHEADER*>(pmt->Format())->bmiHeader.biSizeImage = kFrameBytes;
    pmt->SetSampleSize(kFrameBytes);
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override {
    // The allocator gets two buffers, each holding one whole frame.
    return SetBufferSize(alloc, props, 2, kFrameBytes);
  }
  HRESULT FillBuffer(IMediaSample* sample) override {
    // This sleep paces the push thread to at most one frame every 5 ms.
    Sleep(5);
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    // count_ rises before the fill, so the first frame is all 1s. The cast wraps the value after
    // 255.
    std::memset(p, static_cast<uint8_t>(++count_), kFrameBytes);
    sample->SetActualDataLength(kFrameBytes);
    // With no timestamps, the renderer has no presentation time to wait for.
    sample->SetTime(nullptr, nullptr);
    return S_OK;
  }

private:
  int count_ = 0;
};

class PatternSource : public CSource {
public:
  explicit PatternSource(HRESULT* phr) : CSource(NAME("Pattern source"), nullptr, GUID_NULL, phr) {
    new PatternStream(phr, this);  // the pin adds itself; CSource deletes it
  }
};

// COM must already be initialized when this runs; RendererGraphTest's SetUp does that before the
// test body. control is queried only if the graph was created.
struct Graph {
  Graph() {
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                     reinterpret_cast<void**>(graph.GetAddressOf()));
    if (graph) graph.As(&control);
  }
  ComPtr<IGraphBuilder> graph;
  ComPtr<IMediaControl> control;
};

// Neither call is checked. A filter with no pins gives back an empty pointer.
ComPtr<IPin> FirstPin(IBaseFilter* filter) {
  ComPtr<IEnumPins> pins;
  ComPtr<IPin> pin;
  filter->EnumPins(pins.GetAddressOf());
  pins->Next(1, pin.GetAddressOf(), nullptr);
  return pin;
}

// Objects local to a test body are released when the body ends, before TearDown calls
// CoUninitialize.
class RendererGraphTest : public RendererTest {
protected:
  void SetUp() override {
    RendererTest::SetUp();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  }
  void TearDown() override {
    CoUninitialize();
    RendererTest::TearDown();
  }
};

// No mutex named names_.clientMutex exists here, so the direct connection must fail.
TEST_F(RendererGraphTest, ConnectsOnlyWhileTheClientRuns) {
  Graph g;
  ASSERT_TRUE(g.graph);
  HRESULT hr = S_OK;
  ComPtr<IBaseFilter> source;
  (new PatternSource(&hr))->NonDelegatingQueryInterface(IID_IBaseFilter,
                                                        reinterpret_cast<void**>(source.GetAddressOf()));
  auto renderer = NewRenderer();
  ASSERT_EQ(g.graph->AddFilter(source.Get(), L"Pattern"), S_OK);
  ASSERT_EQ(g.graph->AddFilter(renderer.Get(), L"Tavro Video Renderer"), S_OK);
  EXPECT_TRUE(FAILED(g.graph->ConnectDirect(FirstPin(source.Get()).Get(), FirstPin(renderer.Get()).Get(), nullptr)));
  g.graph->RemoveFilter(source.Get());
  g.graph->RemoveFilter(renderer.Get());
}

TEST_F(RendererGraphTest, FramesOfARunningGraphReachTheCamera) {
  // Creating names_.clientMutex before connecting lets the connection succeed. The handle stays
  // open until the end of the test.
  HANDLE clientRuns = CreateMutexW(nullptr, FALSE, names_.clientMutex.c_str());
  Graph g;
  ASSERT_TRUE(g.graph);
  HRESULT hr = S_OK;
  ComPtr<IBaseFilter> source;
  (new PatternSource(&hr))->NonDelegatingQueryInterface(IID_IBaseFilter,
                                                        reinterpret_cast<void**>(source.GetAddressOf()));
  CKestraRenderer* raw = nullptr;
  auto renderer = NewRenderer(&raw);
  ASSERT_EQ(g.graph->AddFilter(source.Get(), L"Pattern"), S_OK);
  ASSERT_EQ(g.graph->AddFilter(renderer.Get(), L"Tavro Video Renderer"), S_OK);
  ASSERT_EQ(g.graph->ConnectDirect(FirstPin(source.Get()).Get(), FirstPin(renderer.Get()).Get(), nullptr), S_OK);
  // connectionHeader holds the bitmap header of the accepted type, which is the source's 160 x
  // 120.
  EXPECT_EQ(raw->connectionHeader().biWidth, kW);
  EXPECT_EQ(raw->connectionHeader().biHeight, kH);

  // The capture context uses the same names and registry key as the renderer, ignores stored
  // settings and launches no client.
  CaptureEnvironment env;
  env.names = names_;
  env.registryKey = key_;
  env.useStoredSettings = false;
  env.settings.launchClient = 0;
  env.settings.fixedRate = 0;
  CKestraCaptureContext camera(env);
  BITMAPINFOHEADER out{};
  out.biWidth = kW * 2;
  out.biHeight = -kH * 2;  // top-down RGB32 at twice the size
  out.biBitCount = 32;
  camera.SetOutputFormat(out);
  // The buffer holds 320 * 4 * 240 = 307,200 bytes of RGB32.
  std::vector<uint8_t> sample(kW * 2 * 4 * kH * 2);

  ASSERT_TRUE(SUCCEEDED(g.control->Run()));  // S_FALSE until the renderer has its first sample
  SharedFrameMemory view(names_.mapping);
  volatile SharedFrameHeader* h = view.header();
  int taken = 0;
  // Generous bounds: a loaded machine may run the graph's thread late.
  const DWORD deadline = GetTickCount() + 30000;
  // The unsigned subtraction cast to LONG stays correct when GetTickCount wraps around.
  while (taken < 5 && static_cast<LONG>(deadline - GetTickCount()) > 0) {
    if (camera.ReadFrame(sample.data(), sample.size())) {
      ++taken;
      // One frame value across the whole picture (scaled from a uniform frame).
      EXPECT_EQ(sample[0], sample[sample.size() - 2]);
      EXPECT_EQ(sample[3], 0);
    }
    Sleep(5);
  }
  EXPECT_EQ(taken, 5);
  // The header describes the source's frames (24 bits, 160 x 120), not the camera's 320 x 240
  // RGB32 output.
  EXPECT_EQ(h->format, 24u);
  EXPECT_EQ(h->width, kW);
  EXPECT_EQ(h->height, kH);
  // The camera may read a frame twice; the graph goes on writing new ones.
  while (h->frameCounter < 5u && static_cast<LONG>(deadline - GetTickCount()) > 0) Sleep(5);
  EXPECT_GE(h->frameCounter, 5u);

  // While a camera captures the screen, graph frames are not written.
  h->captureActive = static_cast<uint32_t>(CaptureCommand::SC);
  // The first 50 ms let any write already under way finish before frozen is read. At one frame per
  // 5 ms or slower, the 100 ms after the flag is cleared leave room for new frames.
  Sleep(50);
  const uint32_t frozen = h->frameCounter;
  Sleep(100);
  EXPECT_EQ(h->frameCounter, frozen);
  h->captureActive = 0;
  Sleep(100);
  EXPECT_GT(h->frameCounter, frozen);

  // The graph is stopped before its filters are removed, and the client mutex is closed last.
  ASSERT_TRUE(SUCCEEDED(g.control->Stop()));
  g.graph->RemoveFilter(source.Get());
  g.graph->RemoveFilter(renderer.Get());
  CloseHandle(clientRuns);
}

}  // namespace
