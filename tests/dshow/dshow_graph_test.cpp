// The DirectShow base layer against Wine's filter graph manager, sample
// grabber and null renderer: media types, the worker thread, aggregation,
// connection and allocator negotiation, state changes, sample times, stopping
// a blocked worker, flushing, the renderer's pause/end-of-stream/lock rules,
// and the filter library's class factory and unload count.
#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "tests/dshow/graph_helpers.h"
#include "tests/dshow/test_filters.h"

namespace {

// The bound of a wait for something the graph's threads bring about: wide,
// as a loaded machine or the emulator may run them late.
constexpr DWORD kWaitMs = 30000;

// Each test runs in the multithreaded apartment. SetUp records CBaseObject::ObjectsActive, and
// TearDown checks the count is back to it, so any filter, pin or enumerator a test leaks fails
// that test.
class DShowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    baseline = CBaseObject::ObjectsActive();
  }
  void TearDown() override {
    // Every filter, pin and enumerator of the test is gone with its graph.
    EXPECT_EQ(baseline, CBaseObject::ObjectsActive());
    CoUninitialize();
  }
  LONG baseline = 0;
};

// A test source created in-process; the filter keeps the pointer alive.
ComPtr<IBaseFilter> MakeSource(CTestStream::Mode mode, CTestSource** raw) {
  // The filter is built without an outer unknown. NonDelegatingQueryInterface adds the reference
  // the ComPtr holds, and the raw pointer returned through `raw` is usable only while that filter
  // lives.
  HRESULT hr = S_OK;
  auto* source = new CTestSource(nullptr, &hr, mode);
  EXPECT_EQ(S_OK, hr);
  ComPtr<IBaseFilter> filter;
  source->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(filter.GetAddressOf()));
  *raw = source;
  return filter;
}

// Same as MakeSource, for the test renderer.
ComPtr<IBaseFilter> MakeRenderer(CTestRenderer** raw) {
  HRESULT hr = S_OK;
  auto* renderer = new CTestRenderer(nullptr, &hr);
  EXPECT_EQ(S_OK, hr);
  ComPtr<IBaseFilter> filter;
  renderer->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(filter.GetAddressOf()));
  *raw = renderer;
  return filter;
}

// Any state other than Stopped or Paused goes to Run.
HRESULT GoTo(TestGraph& g, FILTER_STATE s) {
  switch (s) {
    case State_Stopped: return g.Stop();
    case State_Paused: return g.Pause();
    default: return g.Run();
  }
}

const char* StateName(FILTER_STATE s) {
  return s == State_Stopped ? "Stopped" : s == State_Paused ? "Paused" : "Running";
}

// --- Media types -------------------------------------------------------------

struct BitmapCase {
  LONG width, height;
  WORD bits;
  DWORD compression;
  DWORD sizeImage;
  DWORD expectedSize;
  GUID expectedSubtype;
};

TEST(MediaTypeTest, BitmapSizeAndSubtype) {
  // Worked sizes: 641 pixels at 24 bits is 1923 bytes per row, padded to 1924, times 480 rows. A
  // 3x2 image at 8 bits has 3-byte rows padded to 4, so 8 bytes. At 16 bits, BI_RGB gives RGB555
  // and BI_BITFIELDS gives RGB565. The FOURCC cases take biSizeImage as given.
  const BitmapCase cases[] = {
      {641, 480, 24, BI_RGB, 0, 1924 * 480, MEDIASUBTYPE_RGB24},  // rows padded to 4 bytes
      {640, -480, 32, BI_RGB, 0, 640 * 4 * 480, MEDIASUBTYPE_RGB32},  // top-down counts |height|
      {3, 2, 8, BI_RGB, 0, 8, MEDIASUBTYPE_RGB8},
      {64, 48, 16, BI_RGB, 0, 64 * 2 * 48, MEDIASUBTYPE_RGB555},
      {64, 48, 16, BI_BITFIELDS, 0, 64 * 2 * 48, MEDIASUBTYPE_RGB565},
      {64, 48, 12, MAKEFOURCC('N', 'V', '1', '2'), 4608, 4608, MEDIASUBTYPE_NV12},  // FOURCC: biSizeImage
      {64, 48, 16, MAKEFOURCC('Y', 'U', 'Y', '2'), 6144, 6144, MEDIASUBTYPE_YUY2},
  };
  for (const auto& c : cases) {
    BITMAPINFOHEADER h{};
    h.biSize = sizeof(h);
    h.biWidth = c.width;
    h.biHeight = c.height;
    h.biBitCount = c.bits;
    h.biCompression = c.compression;
    h.biSizeImage = c.sizeImage;
    EXPECT_EQ(c.expectedSize, GetBitmapSize(&h)) << c.width << "x" << c.height << "x" << c.bits;
    EXPECT_TRUE(GetBitmapSubtype(&h) == c.expectedSubtype) << c.width << "x" << c.height << "x" << c.bits;
  }
}

TEST(MediaTypeTest, CopiesOwnTheirFormatAndCompareByContent) {
  CMediaType a;
  MakeTestMediaType(&a);
  CMediaType b(a);
  // The copy has its own format buffer (a different pointer) yet compares equal by content.
  // Changing the width in the copy, or only its format type, makes the two unequal.
  ASSERT_NE(a.Format(), b.Format());
  EXPECT_TRUE(a == b);
  reinterpret_cast<VIDEOINFOHEADER*>(b.Format())->bmiHeader.biWidth = 65;
  EXPECT_TRUE(a != b);
  b = a;
  EXPECT_TRUE(a == b);
  b.SetFormatType(&FORMAT_VideoInfo2);
  EXPECT_TRUE(a != b);

  // Through bare AM_MEDIA_TYPEs and back.
  AM_MEDIA_TYPE* bare = CreateMediaType(&a);
  ASSERT_NE(nullptr, bare);
  EXPECT_NE(a.pbFormat, bare->pbFormat);
  // The CMediaType copies out of the bare type, so deleting `bare` afterwards leaves `c` intact.
  CMediaType c(*bare);
  DeleteMediaType(bare);
  EXPECT_TRUE(a == c);

  // Partial matching: GUID_NULL fields match anything.
  CMediaType partial(&MEDIATYPE_Video);
  EXPECT_TRUE(partial.IsPartiallySpecified());
  EXPECT_TRUE(a.MatchesPartial(&partial));
  partial.SetSubtype(&MEDIASUBTYPE_RGB24);
  EXPECT_FALSE(a.MatchesPartial(&partial));

  // Sample sizes and format buffer growth.
  c.SetSampleSize(0);
  // A sample size of 0 marks the type as variable-sized.
  EXPECT_FALSE(c.IsFixedSize());
  EXPECT_EQ(0u, c.GetSampleSize());
  // Growing the format buffer keeps its old bytes, so the width is still kTestWidth and
  // FormatLength reports the new size.
  BYTE* grown = c.ReallocFormatBuffer(sizeof(VIDEOINFOHEADER) + 16);
  ASSERT_NE(nullptr, grown);
  EXPECT_EQ(kTestWidth, reinterpret_cast<VIDEOINFOHEADER*>(grown)->bmiHeader.biWidth);
  EXPECT_EQ(sizeof(VIDEOINFOHEADER) + 16, c.FormatLength());
}

// --- Worker thread -----------------------------------------------------------

// A worker that, like a pin thread blocked on its packet queue, does not look
// at commands until something wakes it; the hook is what wakes it.
class GatedWorker : public CAMThread {
 public:
  // The worker waits only on `woken`, which only the hook sets, with a 30 s bound counted as a
  // failure. If it is woken with no command pending, it loops. The reply is the command plus 100,
  // so the caller can see which command was answered, and command 0 ends the thread.
  DWORD ThreadProc() override {
    for (;;) {
      if (WaitForSingleObject(woken, 30000) != WAIT_OBJECT_0) {
        failures++;
        return 1;
      }
      DWORD cmd = 0;
      if (!CheckRequest(&cmd))
        continue;
      // A command stays pending until it is answered.
      if (!CheckRequest(nullptr))
        failures++;
      Reply(cmd + 100);
      if (cmd == 0)
        return 0;
    }
  }
  void OnThreadCommand(DWORD cmd) override {
    hookCalls++;
    lastCmd = cmd;
    // Records whether, when the hook runs, the request event is already signalled and carries this
    // command, i.e. the command was posted before the hook.
    sawSignalled = WaitForSingleObject(GetRequestHandle(), 0) == WAIT_OBJECT_0 && GetRequestParam() == cmd;
    woken.Set();
  }
  ~GatedWorker() override = default;

  CAMEvent woken;
  std::atomic<int> hookCalls{0};
  std::atomic<int> failures{0};
  DWORD lastCmd = 0;
  bool sawSignalled = false;
};

TEST(WorkerThreadTest, HookRunsAfterTheCommandIsSignalledAndWakesTheWorker) {
  GatedWorker w;
  // Without a worker, CallWorker returns E_FAIL cast to DWORD and never calls the hook.
  EXPECT_EQ(static_cast<DWORD>(E_FAIL), w.CallWorker(7));
  EXPECT_EQ(0, w.hookCalls) << "no worker: the hook must not run";

  ASSERT_TRUE(w.Create());
  // A second Create fails while the first thread exists.
  EXPECT_FALSE(w.Create()) << "one worker at a time";
  EXPECT_EQ(107u, w.CallWorker(7));
  EXPECT_EQ(1, w.hookCalls);
  EXPECT_EQ(7u, w.lastCmd);
  EXPECT_TRUE(w.sawSignalled);
  EXPECT_EQ(105u, w.CallWorker(5));
  // Command 0 gets reply 100 and ends the thread, so Close joins it and ThreadExists turns false.
  EXPECT_EQ(100u, w.CallWorker(0));
  w.Close();
  EXPECT_FALSE(w.ThreadExists());
  EXPECT_EQ(0, w.failures);
}

class SilentWorker : public CAMThread {
 public:
  // The worker takes the request and ends without Reply. The test requires CallWorker then to
  // return E_FAIL instead of blocking.
  DWORD ThreadProc() override {
    GetRequest();
    return 0;  // ends without replying
  }
};

TEST(WorkerThreadTest, CallerIsNotLeftWaitingForAWorkerThatEnded) {
  SilentWorker w;
  ASSERT_TRUE(w.Create());
  EXPECT_EQ(static_cast<DWORD>(E_FAIL), w.CallWorker(1));
  w.Close();
}

// --- Aggregation ---------------------------------------------------------------

class Outer : public IUnknown {
 public:
  // Outer lives on the stack and counts references without deleting itself. Every interface except
  // IUnknown comes from the inner object, whose interfaces count their references on the outer.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return inner->QueryInterface(riid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++ref; }
  STDMETHODIMP_(ULONG) Release() override { return --ref; }
  ULONG ref = 1;
  IUnknown* inner = nullptr;  // the inner object's non-delegating unknown
};

TEST_F(DShowTest, AggregatedFilterDelegatesToItsOuterUnknown) {
  LONG before = CBaseObject::ObjectsActive();
  Outer outer;
  HRESULT hr = S_OK;
  auto* source = new CTestSource(&outer, &hr, CTestStream::Mode::Queue);
  ASSERT_EQ(S_OK, hr);
  // The non-delegating IUnknown is counted on the inner object itself, not on `outer`, and is the
  // inner's only reference.
  ASSERT_EQ(S_OK, source->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<void**>(&outer.inner)));

  IBaseFilter* filter = nullptr;
  ASSERT_EQ(S_OK, outer.QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter)));
  // The count starts at 1; the filter adds 1 to reach 2, and the pin adds a third.
  EXPECT_EQ(2u, outer.ref) << "the inner interface's reference is the outer's";
  IUnknown* identity = nullptr;
  ASSERT_EQ(S_OK, filter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)));
  EXPECT_EQ(static_cast<IUnknown*>(&outer), identity);
  identity->Release();
  // The pin's references are the filter's, and so the outer's.
  ComPtr<IPin> pin = FindPin(filter, PINDIR_OUTPUT);
  ASSERT_TRUE(pin);
  EXPECT_EQ(3u, outer.ref);
  pin.Reset();
  filter->Release();
  EXPECT_EQ(1u, outer.ref);

  // This drops the inner object's only own reference, so it is destroyed and the active object
  // count returns to `before`.
  outer.inner->Release();  // destroys the inner object
  EXPECT_EQ(before, CBaseObject::ObjectsActive());
}

// --- Connection ------------------------------------------------------------------

TEST_F(DShowTest, ConnectsToTheGrabberAndNegotiatesTheAllocator) {
  CTestSource* source = nullptr;
  ComPtr<IBaseFilter> filter = MakeSource(CTestStream::Mode::Queue, &source);
  TestGraph g;
  ASSERT_EQ(S_OK, g.Create());
  ASSERT_EQ(S_OK, g.AddSourceToGrabber(filter.Get()));

  ComPtr<IPin> out = FindPin(filter.Get(), PINDIR_OUTPUT);
  AM_MEDIA_TYPE mt;
  ASSERT_EQ(S_OK, out->ConnectionMediaType(&mt));
  CMediaType expected;
  MakeTestMediaType(&expected);
  EXPECT_TRUE(CMediaType(mt) == expected);
  FreeMediaType(mt);

  ALLOCATOR_PROPERTIES granted = source->Stream()->GrantedProperties();
  // The negotiated allocator must provide at least three buffers, each large enough for a whole
  // frame.
  EXPECT_GE(granted.cBuffers, 3);
  EXPECT_GE(granted.cbBuffer, kTestFrameBytes);
  ASSERT_NE(nullptr, source->Stream()->Allocator());

  // Pin information and the single offered type.
  PIN_INFO info;
  ASSERT_EQ(S_OK, out->QueryPinInfo(&info));
  EXPECT_STREQ(L"Out", info.achName);
  EXPECT_EQ(PINDIR_OUTPUT, info.dir);
  EXPECT_TRUE(IsEqualObject(info.pFilter, filter.Get()));
  info.pFilter->Release();
  ComPtr<IPin> found;
  EXPECT_EQ(S_OK, filter->FindPin(L"Out", &found));
  EXPECT_EQ(VFW_E_NOT_FOUND, filter->FindPin(L"In", &found));
  ComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(S_OK, out->EnumMediaTypes(&types));
  AM_MEDIA_TYPE* offered[2] = {};
  ULONG fetched = 0;
  // Asking for two types when only one is offered gives S_FALSE with one fetched.
  EXPECT_EQ(S_FALSE, types->Next(2, offered, &fetched));
  ASSERT_EQ(1u, fetched);
  EXPECT_TRUE(CMediaType(*offered[0]) == expected);
  DeleteMediaType(offered[0]);

  // The filter is named by the graph.
  FILTER_INFO finfo;
  // The name "Source" is the one the graph was given for this filter. QueryFilterInfo adds a
  // reference to pGraph, which is released here.
  ASSERT_EQ(S_OK, filter->QueryFilterInfo(&finfo));
  EXPECT_STREQ(L"Source", finfo.achName);
  EXPECT_NE(nullptr, finfo.pGraph);
  if (finfo.pGraph)
    finfo.pGraph->Release();
}

TEST_F(DShowTest, RefusedConnectionLeavesBothPinsFree) {
  CTestSource* source = nullptr;
  ComPtr<IBaseFilter> filter = MakeSource(CTestStream::Mode::Queue, &source);
  TestGraph g;
  ASSERT_EQ(S_OK, g.Create());
  // The grabber wants RGB24; the source offers only RGB32.
  EXPECT_TRUE(FAILED(g.AddSourceToGrabber(filter.Get(), MEDIASUBTYPE_RGB24)));
  ComPtr<IPin> out = FindPin(filter.Get(), PINDIR_OUTPUT);
  ComPtr<IPin> peer;
  EXPECT_EQ(VFW_E_NOT_CONNECTED, out->ConnectedTo(&peer));
  // A refused connection must not leave an allocator behind on the source.
  EXPECT_EQ(nullptr, source->Stream()->Allocator());
  ComPtr<IPin> in = FindPin(g.grabberFilter.Get(), PINDIR_INPUT);
  EXPECT_EQ(VFW_E_NOT_CONNECTED, in->ConnectedTo(&peer));
  // The same pins connect once the grabber accepts the type.
  AM_MEDIA_TYPE any{};
  any.majortype = MEDIATYPE_Video;
  any.subtype = MEDIASUBTYPE_RGB32;
  // Once the grabber asks for RGB32, which the source offers, ConnectDirect succeeds with no type
  // given.
  g.grabber->SetMediaType(&any);
  EXPECT_EQ(S_OK, g.graph->ConnectDirect(out.Get(), in.Get(), nullptr));
}

// --- State changes -------------------------------------------------------------

struct TransitionCase {
  FILTER_STATE from;
  FILTER_STATE to;
};

TEST_F(DShowTest, EveryStateChangeOfAStreamingSource) {
  // All nine from/to pairs. Each case builds a fresh source and graph so that no state carries
  // over between cases.
  const TransitionCase cases[] = {
      {State_Stopped, State_Stopped}, {State_Stopped, State_Paused}, {State_Stopped, State_Running},
      {State_Paused, State_Stopped},  {State_Paused, State_Paused},  {State_Paused, State_Running},
      {State_Running, State_Stopped}, {State_Running, State_Paused}, {State_Running, State_Running},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(StateName(c.from)) + " -> " + StateName(c.to));
    CTestSource* source = nullptr;
    ComPtr<IBaseFilter> filter = MakeSource(CTestStream::Mode::Generate, &source);
    TestGraph g;
    ASSERT_EQ(S_OK, g.Create());
    ASSERT_EQ(S_OK, g.AddSourceToGrabber(filter.Get()));
    // After each step the graph must report that exact state with S_OK rather than an intermediate
    // result, and the streaming thread must exist exactly when the graph is not stopped.
    for (FILTER_STATE s : {c.from, c.to}) {
      ASSERT_TRUE(SUCCEEDED(GoTo(g, s)));
      HRESULT hr = E_FAIL;
      EXPECT_EQ(s, g.State(kWaitMs, &hr));
      EXPECT_EQ(S_OK, hr);
      EXPECT_EQ(s != State_Stopped, source->Stream()->HasThread());
    }
    // Samples flow while running; while paused the null renderer holds one
    // and blocks the stream; while stopped nothing moves.
    size_t before = g.callback->Samples().size();
    if (c.to == State_Running) {
      EXPECT_TRUE(g.callback->WaitForCount(before + 3, kWaitMs));
    } else {
      Sleep(250);
      // Over 250 ms, at most two more samples may arrive while paused and none while stopped.
      EXPECT_LE(g.callback->Samples().size(), before + (c.to == State_Paused ? 2 : 0));
    }
    ASSERT_TRUE(SUCCEEDED(g.Stop()));
    EXPECT_FALSE(source->Stream()->HasThread());
  }
}

TEST_F(DShowTest, StreamingRestartsAfterEachStop) {
  CTestSource* source = nullptr;
  ComPtr<IBaseFilter> filter = MakeSource(CTestStream::Mode::Generate, &source);
  TestGraph g;
  ASSERT_EQ(S_OK, g.Create());
  ASSERT_EQ(S_OK, g.AddSourceToGrabber(filter.Get()));
  // Three rounds on the same graph. Within a round, Pause and Run continue the numbering, since
  // every value is checked against its index. Each Stop restarts the numbering at 0 on the next
  // Run.
  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE(round);
    g.callback->Clear();
    ASSERT_TRUE(SUCCEEDED(g.Run()));
    ASSERT_TRUE(g.callback->WaitForCount(5, kWaitMs));
    ASSERT_TRUE(SUCCEEDED(g.Pause()));
    ASSERT_TRUE(SUCCEEDED(g.Run()));
    ASSERT_EQ(S_OK, g.Stop());
    // Each run starts a new thread, whose frames start again at time 0 and
    // follow each other without gaps.
    std::vector<GrabbedSample> got = g.callback->Samples();
    ASSERT_GE(got.size(), 5u);
    for (size_t i = 0; i < got.size(); i++) {
      EXPECT_TRUE(got[i].timed);
      EXPECT_EQ(static_cast<uint32_t>(i), got[i].value);
      // For example, sample i=2 starts at 2*kGenerateInterval and stops at 3*kGenerateInterval.
      EXPECT_EQ(static_cast<REFERENCE_TIME>(i) * kGenerateInterval, got[i].start);
      EXPECT_EQ(got[i].start + kGenerateInterval, got[i].stop);
    }
  }
}

// --- Samples and their times ----------------------------------------------------

TEST_F(DShowTest, QueuedSamplesArriveWithTheirTimes) {
  CTestSource* source = nullptr;
  ComPtr<IBaseFilter> filter = MakeSource(CTestStream::Mode::Queue, &source);
  TestGraph g;
  ASSERT_EQ(S_OK, g.Create());
  ASSERT_EQ(S_OK, g.AddSourceToGrabber(filter.Get()));
  CTestStream* stream = source->Stream();
  ASSERT_TRUE(SUCCEEDED(g.Run()));
  // REFERENCE_TIME counts 100 ns units, so 10000 is 1 ms. Frame i spans i*20 ms to i*20+15 ms,
  // e.g. i=2 gives 400000 to 550000.
  const REFERENCE_TIME ms = 10000;
  for (uint32_t i = 0; i < 5; i++)
    stream->PushFrame(100 + i, i * 20 * ms, i * 20 * ms + 15 * ms);
  stream->PushUntimedFrame(200);
  ASSERT_TRUE(g.callback->WaitForCount(6, kWaitMs));
  std::vector<GrabbedSample> got = g.callback->Samples();
  for (uint32_t i = 0; i < 5; i++) {
    EXPECT_EQ(100 + i, got[i].value);
    EXPECT_TRUE(got[i].timed);
    EXPECT_EQ(i * 20 * ms, got[i].start);
    EXPECT_EQ(i * 20 * ms + 15 * ms, got[i].stop);
    EXPECT_EQ(kTestFrameBytes, got[i].length);
  }
  EXPECT_EQ(200u, got[5].value);
  // The untimed frame arrives last and is flagged as untimed.
  EXPECT_FALSE(got[5].timed);
}

// --- Stopping a blocked worker ----------------------------------------------------

TEST_F(DShowTest, StopWakesAWorkerBlockedOnItsQueue) {
  CTestSource* source = nullptr;
  ComPtr<IBaseFilter> filter = MakeSource(CTestStream::Mode::Queue, &source);
  TestGraph g;
  ASSERT_EQ(S_OK, g.Create());
  ASSERT_EQ(S_OK, g.AddSourceToGrabber(filter.Get()));
  CTestStream* stream = source->Stream();
  stream->PushUntimedFrame(1);
  ASSERT_TRUE(SUCCEEDED(g.Run()));
  ASSERT_TRUE(g.callback->WaitForCount(1, kWaitMs));
  // After consuming frame 1 the worker must be waiting on its empty queue before Stop is tried.
  ASSERT_TRUE(stream->WaitBlockedOnQueue(kWaitMs)) << "the worker does not wait on its empty queue";

  DWORD t0 = timeGetTime();
  EXPECT_EQ(S_OK, g.Stop());
  DWORD took = timeGetTime() - t0;
  // Stop must end within 2 s even though no frame will ever come, which needs the stop command to
  // wake the worker.
  EXPECT_LT(took, 2000u);
  EXPECT_FALSE(stream->HasThread());
  std::vector<DWORD> cmds = stream->CommandsSeen();
  // Run from stopped goes through Init and Pause first, and the thread ends with Stop followed by
  // Exit.
  ASSERT_GE(cmds.size(), 4u);
  EXPECT_EQ(static_cast<DWORD>(CSourceStream::CMD_INIT), cmds[0]);
  EXPECT_EQ(static_cast<DWORD>(CSourceStream::CMD_PAUSE), cmds[1]);
  EXPECT_EQ(static_cast<DWORD>(CSourceStream::CMD_STOP), cmds[cmds.size() - 2]);
  EXPECT_EQ(static_cast<DWORD>(CSourceStream::CMD_EXIT), cmds[cmds.size() - 1]);
}

TEST_F(DShowTest, WithoutTheWakeStopWaitsForTheBlockedWorker) {
  CTestSource* source = nullptr;
  ComPtr<IBaseFilter> filter = MakeSource(CTestStream::Mode::Queue, &source);
  TestGraph g;
  ASSERT_EQ(S_OK, g.Create());
  ASSERT_EQ(S_OK, g.AddSourceToGrabber(filter.Get()));
  CTestStream* stream = source->Stream();
  stream->PushUntimedFrame(1);
  ASSERT_TRUE(SUCCEEDED(g.Run()));
  ASSERT_TRUE(g.callback->WaitForCount(1, kWaitMs));
  ASSERT_TRUE(stream->WaitBlockedOnQueue(kWaitMs)) << "the worker does not wait on its empty queue";
  // With the wake disabled, Stop blocks. It therefore runs on its own thread with its own COM
  // initialization, and the main thread watches whether it returns.
  stream->SetWakeOnCommand(false);

  CAMEvent stopped(TRUE);
  std::thread stopper([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    g.Stop();
    stopped.Set();
    CoUninitialize();
  });
  // The command is there, but nothing makes the worker look at it.
  EXPECT_FALSE(stopped.Wait(500));
  // A new frame wakes the worker, which then finds the stop command and lets Stop return.
  stream->PushUntimedFrame(2);
  EXPECT_TRUE(stopped.Wait(30000));
  stopper.join();
  EXPECT_FALSE(stream->HasThread());
}

// --- Flushing ----------------------------------------------------------------------

TEST_F(DShowTest, StreamGoesOnAfterAFlushThroughGrabberAndNullRenderer) {
  CTestSource* source = nullptr;
  ComPtr<IBaseFilter> filter = MakeSource(CTestStream::Mode::Queue, &source);
  TestGraph g;
  ASSERT_EQ(S_OK, g.Create());
  ASSERT_EQ(S_OK, g.AddSourceToGrabber(filter.Get()));
  CTestStream* stream = source->Stream();
  ASSERT_TRUE(SUCCEEDED(g.Run()));
  for (uint32_t i = 1; i <= 3; i++)
    stream->PushUntimedFrame(i);
  ASSERT_TRUE(g.callback->WaitForCount(3, kWaitMs));
  EXPECT_EQ(S_OK, stream->Flush());
  for (uint32_t i = 4; i <= 6; i++)
    stream->PushUntimedFrame(i);
  ASSERT_TRUE(g.callback->WaitForCount(6, kWaitMs));
  // After the flush, frames keep flowing; the last one received is frame 6.
  EXPECT_EQ(6u, g.callback->Samples().back().value);
}

// --- Renderer ----------------------------------------------------------------------

class RendererTest : public DShowTest {
 protected:
  void SetUp() override {
    DShowTest::SetUp();
    sourceFilter = MakeSource(CTestStream::Mode::Queue, &source);
    rendererFilter = MakeRenderer(&renderer);
    ASSERT_EQ(S_OK, g.Create());
    // Here the source connects straight to the test renderer instead of the grabber.
    ASSERT_EQ(S_OK, g.AddSourceToRenderer(sourceFilter.Get(), rendererFilter.Get()));
    stream = source->Stream();
  }
  void TearDown() override {
    // The graph is released before the filters, and only then does the base TearDown check the
    // object count.
    g.Release();
    rendererFilter.Reset();
    sourceFilter.Reset();
    DShowTest::TearDown();
  }
  // Waits until the renderer has rendered n samples.
  bool WaitRendered(size_t n, DWORD timeoutMs) {
    // Polls every 5 ms. The unsigned tick difference stays correct across a tick-count wrap.
    DWORD t0 = GetTickCount();
    while (renderer->Rendered().size() < n) {
      if (GetTickCount() - t0 > timeoutMs)
        return false;
      Sleep(5);
    }
    return true;
  }
  // Asks the renderer itself rather than the graph.
  FILTER_STATE RendererState(DWORD timeoutMs, HRESULT* phr) {
    FILTER_STATE s = State_Stopped;
    *phr = rendererFilter->GetState(timeoutMs, &s);
    return s;
  }

  TestGraph g;
  CTestSource* source = nullptr;
  CTestRenderer* renderer = nullptr;
  ComPtr<IBaseFilter> sourceFilter;
  ComPtr<IBaseFilter> rendererFilter;
  CTestStream* stream = nullptr;
};

TEST_F(RendererTest, PauseCompletesOnTheFirstSampleWhichRendersOnRun) {
  ASSERT_TRUE(SUCCEEDED(g.Pause()));
  HRESULT hr = S_OK;
  // Before any sample, the renderer and the graph both report Paused as intermediate when asked
  // with no wait.
  EXPECT_EQ(State_Paused, RendererState(0, &hr));
  EXPECT_EQ(VFW_S_STATE_INTERMEDIATE, hr);
  g.State(0, &hr);
  EXPECT_EQ(VFW_S_STATE_INTERMEDIATE, hr);

  stream->PushUntimedFrame(42);
  // The first sample completes the pause, and the renderer sees exactly one first sample.
  EXPECT_EQ(State_Paused, g.State(kWaitMs, &hr));
  EXPECT_EQ(S_OK, hr);
  EXPECT_EQ(1, renderer->FirstSamplesSeen());
  Sleep(100);
  EXPECT_TRUE(renderer->Rendered().empty()) << "a paused renderer holds its sample";

  ASSERT_TRUE(SUCCEEDED(g.Run()));
  ASSERT_TRUE(WaitRendered(1, kWaitMs));
  EXPECT_EQ(42u, renderer->Rendered()[0].value);
  // Stop releases everything; pausing again waits for a new sample.
  EXPECT_TRUE(SUCCEEDED(g.Stop()));
  ASSERT_TRUE(SUCCEEDED(g.Pause()));
  RendererState(0, &hr);
  EXPECT_EQ(VFW_S_STATE_INTERMEDIATE, hr);
  stream->PushUntimedFrame(43);
  RendererState(kWaitMs, &hr);
  EXPECT_EQ(S_OK, hr);
}

TEST_F(RendererTest, FlushReleasesTheHeldSampleAndPauseWaitsForANewOne) {
  ASSERT_TRUE(SUCCEEDED(g.Pause()));
  stream->PushUntimedFrame(1);
  HRESULT hr = S_OK;
  RendererState(kWaitMs, &hr);
  ASSERT_EQ(S_OK, hr);

  // The source thread is blocked in Receive holding frame 1; the flush
  // must release it.
  EXPECT_EQ(S_OK, stream->Flush());
  // The flush drops the held sample, so the pause is intermediate again until a new sample comes.
  RendererState(0, &hr);
  EXPECT_EQ(VFW_S_STATE_INTERMEDIATE, hr);
  stream->PushUntimedFrame(2);
  RendererState(kWaitMs, &hr);
  EXPECT_EQ(S_OK, hr);

  ASSERT_TRUE(SUCCEEDED(g.Run()));
  ASSERT_TRUE(WaitRendered(1, kWaitMs));
  Sleep(100);
  std::vector<RenderedFrame> got = renderer->Rendered();
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(2u, got[0].value) << "the flushed sample must not be rendered";
}

TEST_F(RendererTest, EndOfStreamIsReportedAsCompleteAfterTheLastSample) {
  stream->PushUntimedFrame(1);
  ASSERT_TRUE(SUCCEEDED(g.Run()));
  stream->PushUntimedFrame(2);
  stream->PushUntimedFrame(3);
  stream->PushEndOfStream();
  LONG_PTR result = -1;
  // Frame 1, pushed before Run, is rendered too. EC_COMPLETE, with S_OK as its parameter, comes
  // only after all three frames.
  ASSERT_TRUE(g.WaitForEvent(EC_COMPLETE, kWaitMs, &result));
  EXPECT_EQ(S_OK, static_cast<HRESULT>(result));
  std::vector<RenderedFrame> got = renderer->Rendered();
  ASSERT_EQ(3u, got.size());
  EXPECT_EQ(3u, got[2].value);
  // A new stream after Stop reports its own end.
  ASSERT_TRUE(SUCCEEDED(g.Stop()));
  stream->PushUntimedFrame(4);
  ASSERT_TRUE(SUCCEEDED(g.Run()));
  stream->PushEndOfStream();
  EXPECT_TRUE(g.WaitForEvent(EC_COMPLETE, kWaitMs));
}

TEST_F(RendererTest, EndOfStreamWhilePausedCompletesThePauseAndReportsOnRun) {
  ASSERT_TRUE(SUCCEEDED(g.Pause()));
  stream->PushEndOfStream();
  HRESULT hr = S_OK;
  RendererState(kWaitMs, &hr);
  EXPECT_EQ(S_OK, hr) << "no data will come: the pause is complete";
  // While paused no EC_COMPLETE is sent within 300 ms; it is sent once the graph runs.
  EXPECT_FALSE(g.WaitForEvent(EC_COMPLETE, 300));
  ASSERT_TRUE(SUCCEEDED(g.Run()));
  EXPECT_TRUE(g.WaitForEvent(EC_COMPLETE, kWaitMs));
}

TEST_F(RendererTest, SamplesAreRenderedUnderTheRendererLock) {
  // The test renderer then records, for each frame, whether its lock was held while rendering.
  renderer->SetProbeLock(true);
  stream->PushUntimedFrame(1);
  ASSERT_TRUE(SUCCEEDED(g.Run()));
  stream->PushUntimedFrame(2);
  stream->PushUntimedFrame(3);
  ASSERT_TRUE(WaitRendered(3, kWaitMs));
  for (const RenderedFrame& r : renderer->Rendered())
    EXPECT_TRUE(r.lockHeld) << "frame " << r.value;
}

TEST_F(RendererTest, TimedSampleWaitsForItsTimeOnTheClock) {
  stream->PushUntimedFrame(1);
  ASSERT_TRUE(SUCCEEDED(g.Run()));
  ASSERT_TRUE(WaitRendered(1, kWaitMs));
  REFERENCE_TIME now = 0;
  ASSERT_EQ(S_OK, renderer->StreamTime(&now));
  DWORD pushed = timeGetTime();
  // The frame is stamped 5,000,000 units (500 ms) ahead. The bounds accept rendering from 400 ms
  // to under 2 s after the push, allowing for clock granularity.
  stream->PushFrame(2, now + 5000000, now + 5100000);  // half a second ahead
  ASSERT_TRUE(WaitRendered(2, kWaitMs));
  RenderedFrame r = renderer->Rendered()[1];
  EXPECT_EQ(2u, r.value);
  EXPECT_GE(r.renderTick - pushed, 400u);
  EXPECT_LT(r.renderTick - pushed, 2000u);
}

TEST_F(RendererTest, StopFromPausedWithAHeldSampleReturnsPromptly) {
  ASSERT_TRUE(SUCCEEDED(g.Pause()));
  stream->PushUntimedFrame(1);
  HRESULT hr = S_OK;
  RendererState(kWaitMs, &hr);
  ASSERT_EQ(S_OK, hr);
  DWORD t0 = timeGetTime();
  // Stopping from paused with a held sample must return within 2 s, end the thread, and render
  // nothing.
  EXPECT_EQ(S_OK, g.Stop());
  EXPECT_LT(timeGetTime() - t0, 2000u);
  EXPECT_FALSE(stream->HasThread());
  EXPECT_TRUE(renderer->Rendered().empty());
}

// --- The filter library: factory and unloading ---------------------------------------

using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using CanUnloadNowFn = HRESULT(STDAPICALLTYPE*)();

TEST_F(DShowTest, LibraryCanUnloadOnceTheGraphIsReleased) {
  // Loads the test filter library from the program's directory and resolves its COM server
  // exports.
  std::wstring path = ProgramDir() + L"dshow_test_filters.ax";
  HMODULE lib = LoadLibraryW(path.c_str());
  ASSERT_NE(nullptr, lib);
  auto getClassObject =
      reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void*>(GetProcAddress(lib, "DllGetClassObject")));
  auto canUnloadNow = reinterpret_cast<CanUnloadNowFn>(reinterpret_cast<void*>(GetProcAddress(lib, "DllCanUnloadNow")));
  ASSERT_NE(nullptr, getClassObject);
  ASSERT_NE(nullptr, canUnloadNow);
  EXPECT_NE(nullptr, GetProcAddress(lib, "DllRegisterServer"));
  EXPECT_NE(nullptr, GetProcAddress(lib, "DllUnregisterServer"));
  // A freshly loaded library with nothing alive can unload.
  EXPECT_EQ(S_OK, canUnloadNow());

  ComPtr<IClassFactory> factory;
  // The filter graph class is not served by this library.
  EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, getClassObject(CLSID_FilterGraph, IID_PPV_ARGS(&factory)));
  ASSERT_EQ(S_OK, getClassObject(CLSID_TavroTestSource, IID_PPV_ARGS(&factory)));
  EXPECT_EQ(S_FALSE, canUnloadNow()) << "a factory is alive";

  // A locked server stays loaded without objects.
  factory->LockServer(TRUE);
  factory.Reset();
  EXPECT_EQ(S_FALSE, canUnloadNow());
  ASSERT_EQ(S_OK, getClassObject(CLSID_TavroTestSource, IID_PPV_ARGS(&factory)));
  factory->LockServer(FALSE);

  // Aggregation asks for IUnknown only.
  Outer outer;
  ComPtr<IBaseFilter> filter;
  // With an outer unknown only IID_IUnknown may be asked for, so IBaseFilter is refused. An
  // interface the filter lacks gives E_NOINTERFACE.
  EXPECT_EQ(CLASS_E_NOAGGREGATION, factory->CreateInstance(&outer, IID_IBaseFilter,
                                                           reinterpret_cast<void**>(filter.GetAddressOf())));
  EXPECT_EQ(E_NOINTERFACE, factory->CreateInstance(nullptr, IID_IClassFactory,
                                                   reinterpret_cast<void**>(filter.GetAddressOf())));
  ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(filter.GetAddressOf())));
  factory.Reset();

  {
    TestGraph g;
    ASSERT_EQ(S_OK, g.Create());
    ASSERT_EQ(S_OK, g.AddSourceToGrabber(filter.Get()));
    // From here on the graph holds the only reference to the filter.
    filter.Reset();
    ASSERT_TRUE(SUCCEEDED(g.Run()));
    EXPECT_TRUE(g.callback->WaitForCount(5, kWaitMs));
    EXPECT_EQ(S_OK, g.Stop());
    EXPECT_EQ(S_FALSE, canUnloadNow()) << "the graph holds the filter";
  }
  // The graph, and with it the filter, is gone at the end of the block, so the library can unload.
  EXPECT_EQ(S_OK, canUnloadNow());
  FreeLibrary(lib);
}

}  // namespace
