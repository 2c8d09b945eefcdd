// The shared frame memory between processes: a writer process and a reader
// (the capture pin's frame source), the frame counter rule, the mutex
// time-outs, hostile headers, a mapping made too small by someone else,
// screen-capture commands, a camera's start and stop, snapshots, and the
// start of the client. Every test uses names of its own.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "filters/source/capture_context.h"
#include "filters/source/frame_writer.h"
#include "filters/source/placeholder.h"
#include "shared/camera_state.h"
#include "tests/harness/process_start.h"
#include "tests/harness/wait.h"

namespace {

std::wstring ExeFolder() {
  wchar_t buf[MAX_PATH];
  GetModuleFileNameW(nullptr, buf, MAX_PATH);
  std::wstring p(buf);
  return p.substr(0, p.find_last_of(L'\\'));
}

// A process of shmem_peer.exe; waits for it on destruction.
class Peer {
public:
  explicit Peer(const std::wstring& args, const std::wstring& exe = ExeFolder() + L"\\shmem_peer.exe") {
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    ok_ = harness::CreateProcessPatiently(exe.c_str(), L"\"" + exe + L"\" " + args, FALSE, &si, &pi_);
    if (!ok_) error_ = GetLastError();
  }
  ~Peer() {
    if (ok_) {
      Wait();
      CloseHandle(pi_.hThread);
      CloseHandle(pi_.hProcess);
    }
  }
  bool started() const { return ok_; }
  DWORD error() const { return error_; }
  DWORD Wait(DWORD ms = 60000) {
    if (!ok_) return 999;
    if (WaitForSingleObject(pi_.hProcess, ms) != WAIT_OBJECT_0) {
      TerminateProcess(pi_.hProcess, 998);
      WaitForSingleObject(pi_.hProcess, INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(pi_.hProcess, &code);
    return code;
  }

private:
  PROCESS_INFORMATION pi_{};
  bool ok_ = false;
  DWORD error_ = 0;
};

struct Event {
  explicit Event(const std::wstring& name) : name(name), h(CreateEventW(nullptr, FALSE, FALSE, name.c_str())) {}
  ~Event() { CloseHandle(h); }
  std::wstring name;
  HANDLE h;
};

BITMAPINFOHEADER Output(int width, int height, int bits) {
  BITMAPINFOHEADER h{};
  h.biSize = sizeof(h);
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = static_cast<WORD>(bits);
  h.biSizeImage = static_cast<DWORD>(FrameRowBytes(bits, width) * (height < 0 ? -height : height));
  return h;
}

size_t OutputSize(const BITMAPINFOHEADER& h) { return h.biSizeImage; }

bool AllBytes(const std::vector<uint8_t>& v, uint8_t b) {
  for (uint8_t x : v) {
    if (x != b) return false;
  }
  return true;
}

// Grey noise of the placeholder (r = g = b, 64 +- 25), at any output size.
bool LooksLikePlaceholder(const std::vector<uint8_t>& rgb24, int width, int rows) {
  const size_t row = FrameRowBytes(24, width);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = rgb24.data() + y * row + x * 3;
      if (p[0] != p[1] || p[1] != p[2] || p[0] < 38 || p[0] > 90) return false;
    }
  }
  return true;
}

class Exchange : public ::testing::Test {
protected:
  void SetUp() override {
    static int serial = 0;
    suffix_ = std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++serial);
    env_.names.mapping = L"TavroTestMem-" + suffix_;
    env_.names.mutex = L"Global\\TavroTestMutex-" + suffix_;
    env_.names.openEvent = L"Global\\TavroTestOpen-" + suffix_;
    env_.names.clientMutex = L"Global\\TavroTestClient-" + suffix_;
    env_.registryKey = L"Software\\Vendrix\\TavroTest\\" + suffix_;
    env_.useStoredSettings = false;
    env_.settings.launchClient = 0;
    env_.settings.fixedRate = 1;
  }
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, env_.registryKey.c_str()); }

  std::wstring Name(const wchar_t* what) { return std::wstring(L"Global\\TavroTest") + what + L"-" + suffix_; }

  std::wstring suffix_;
  CaptureEnvironment env_;
};

// --- Writer and reader in two processes -------------------------------------

// The writer process writes through the renderer's IKestraRenderer; the
// reader (variable rate: only new frames count) takes each frame once.
// Frame i has every byte i, so the same-format output must hold exactly that.
TEST_F(Exchange, FramesFromAnotherProcessFollowTheCounterRule) {
  env_.settings.fixedRate = 0;
  CKestraCaptureContext reader(env_);
  ASSERT_TRUE(reader.mapped());
  uint32_t format = kFormatRGB32;
  BITMAPINFOHEADER out = Output(16, 8, 32);
  reader.SetOutputFormat(out);
  std::vector<uint8_t> sample(OutputSize(out));

  Event ready(Name(L"Ready")), ack(Name(L"Ack"));
  auto run = [&](int count, const std::vector<int>& expectNew) {
    Peer writer(L"write " + env_.names.mapping + L" " + env_.names.mutex + L" " + std::to_wstring(count) + L" " +
                std::to_wstring(format) + L" 16 8 " + ready.name + L" " + ack.name + L" " + env_.registryKey);
    ASSERT_TRUE(writer.started()) << "error " << writer.error();
    for (int i = 1; i <= count; ++i) {
      SCOPED_TRACE(i);
      ASSERT_EQ(WaitForSingleObject(ready.h, 60000), WAIT_OBJECT_0);
      std::fill(sample.begin(), sample.end(), 0xAB);
      const bool fresh = expectNew[i - 1] != 0;
      EXPECT_EQ(reader.ReadFrame(sample.data(), sample.size()), fresh);
      EXPECT_TRUE(AllBytes(sample, fresh ? static_cast<uint8_t>(i) : 0xAB));
      // Read again before the next frame: nothing new, sample untouched.
      std::fill(sample.begin(), sample.end(), 0xCD);
      EXPECT_FALSE(reader.ReadFrame(sample.data(), sample.size()));
      EXPECT_TRUE(AllBytes(sample, 0xCD));
      SetEvent(ack.h);
    }
    EXPECT_EQ(writer.Wait(), 0u);
  };
  run(5, {1, 1, 1, 1, 1});
  // A new writer counts from 1 again: its first frame is lost, then all arrive.
  run(3, {0, 1, 1});
  // RGB24 through PutFrame (rows padded to four bytes: 16 x 3 = 48, no padding).
  format = kFormatRGB24;
  out = Output(16, 8, 24);
  reader.SetOutputFormat(out);
  sample.assign(OutputSize(out), 0);
  run(2, {0, 1});
  format = kFormatYUY2;
  out = Output(16, 8, 16);
  reader.SetOutputFormat(out);
  sample.assign(OutputSize(out), 0);
  run(2, {0, 1});
}

TEST_F(Exchange, BusyMutexLeavesTheSampleUntouchedButDelivered) {
  SharedFrameWriter writer(env_.names);
  CKestraCaptureContext reader(env_);
  const BITMAPINFOHEADER out = Output(8, 8, 24);
  reader.SetOutputFormat(out);
  std::vector<uint8_t> frame(FrameRowBytes(24, 8) * 8, 0x11);
  ASSERT_EQ(writer.WriteFrame(kFormatRGB24, 8, 8, frame.data(), frame.size(), 0), SharedFrameWriter::kWritten);

  // Held for 3 s: room for a busy machine to come late to the mutex. The
  // untouched sample shows the reader gave up; the time, after how long.
  Event held(Name(L"Held"));
  Peer holder(L"hold " + env_.names.mutex + L" 3000 " + held.name);
  ASSERT_EQ(WaitForSingleObject(held.h, 60000), WAIT_OBJECT_0);
  std::vector<uint8_t> sample(OutputSize(out), 0xAB);
  const ULONGLONG t0 = GetTickCount64();
  EXPECT_TRUE(reader.ReadFrame(sample.data(), sample.size()));  // delivered...
  const ULONGLONG waited = GetTickCount64() - t0;
  EXPECT_TRUE(AllBytes(sample, 0xAB));                          // ...as it was
  EXPECT_GE(waited, 900u);
  EXPECT_LT(waited, 2500u);
  EXPECT_EQ(holder.Wait(), 0u);

  EXPECT_TRUE(reader.ReadFrame(sample.data(), sample.size()));
  EXPECT_TRUE(AllBytes(sample, 0x11));
}

TEST_F(Exchange, BusyMutexDropsTheWritersFrame) {
  SharedFrameWriter writer(env_.names);
  Event held(Name(L"Held"));
  Peer holder(L"hold " + env_.names.mutex + L" 3000 " + held.name);
  ASSERT_EQ(WaitForSingleObject(held.h, 60000), WAIT_OBJECT_0);
  std::vector<uint8_t> frame(FrameRowBytes(24, 8) * 8, 0x22);
  EXPECT_EQ(writer.WriteFrame(kFormatRGB24, 8, 8, frame.data(), frame.size(), 0), SharedFrameWriter::kDropped);
  EXPECT_EQ(writer.frameCount(), 0u);
  EXPECT_EQ(writer.header()->format, 0u);
  EXPECT_EQ(holder.Wait(), 0u);
}

TEST_F(Exchange, AbandonedMutexCountsAsObtained) {
  SharedFrameWriter writer(env_.names);
  Event held(Name(L"Held"));
  Peer quitter(L"abandon " + env_.names.mutex + L" " + held.name);
  ASSERT_EQ(WaitForSingleObject(held.h, 60000), WAIT_OBJECT_0);
  quitter.Wait();
  std::vector<uint8_t> frame(FrameRowBytes(24, 8) * 8, 0x33);
  EXPECT_EQ(writer.WriteFrame(kFormatRGB24, 8, 8, frame.data(), frame.size(), 0), SharedFrameWriter::kWritten);
}

// --- Hostile headers ---------------------------------------------------------

struct HostileCase {
  const char* name;
  uint32_t format;
  int32_t width, height;
  bool valid;  // a control: a frame the reader must take
};

TEST_F(Exchange, HostileHeadersShowNoSignalAndNeverCrash) {
  SharedFrameMemory raw(env_.names.mapping);
  ASSERT_TRUE(raw.mapped());
  CKestraCaptureContext reader(env_);
  const HostileCase cases[] = {
      {"no signal with huge sizes", 0, 8192, 8192, false},
      {"8192 x 8192 RGB32", 32, 8192, 8192, false},
      {"8192 x 8192 RGB24 top-down", 24, 8192, -8192, false},
      {"width 4097", 32, 4097, 1, false},
      {"height 2161", 32, 4096, 2161, false},
      {"height INT_MIN", 24, 640, INT_MIN, false},
      {"height INT_MAX", 24, 640, INT_MAX, false},
      {"width INT_MAX", 24, INT_MAX, 2, false},
      {"negative width", 24, -640, 480, false},
      {"width 0", 24, 0, 480, false},
      {"height 0", 32, 640, 0, false},
      {"YUY2 odd width", 16, 641, 480, false},
      {"NV12 odd width", 12, 641, 480, false},
      {"NV12 odd height", 12, 640, 481, false},
      {"format 7", 7, 640, 480, false},
      {"format all ones", 0xFFFFFFFFu, 640, 480, false},
      {"largest RGB32 (control)", 32, 4096, -2160, true},
      {"largest NV12 (control)", 12, 4096, 2160, true},
  };
  const struct {
    int w, h, bits;
  } outputs[] = {{32, 18, 24}, {33, -17, 24}, {32, 18, 16}, {16, 9, 32}};
  uint32_t counter = 0;
  for (const auto& o : outputs) {
    const BITMAPINFOHEADER out = Output(o.w, o.h, o.bits);
    reader.SetOutputFormat(out);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", output " + std::to_string(o.w) + "x" + std::to_string(o.h) + "x" +
                   std::to_string(o.bits));
      volatile SharedFrameHeader* h = raw.header();
      h->format = c.format;
      h->width = c.width;
      h->height = c.height;
      h->frameCounter = ++counter;
      std::memset(raw.pixels(), 0xFF, 4096 * 2160 * 4);  // white where a frame would be
      std::vector<uint8_t> sample(OutputSize(out) + 64, 0xAB);
      ASSERT_TRUE(reader.ReadFrame(sample.data(), OutputSize(out)));
      for (size_t i = OutputSize(out); i < sample.size(); ++i) ASSERT_EQ(sample[i], 0xAB);
      sample.resize(OutputSize(out));
      if (o.bits == 24) {
        EXPECT_EQ(LooksLikePlaceholder(sample, o.w, o.h < 0 ? -o.h : o.h), !c.valid);
      } else {
        EXPECT_NE(AllBytes(sample, 0xAB), true);  // something was delivered
      }
      if (c.valid && c.format == 32 && o.bits == 32) {
        EXPECT_TRUE(AllBytes(sample, 0xFF));
      }
      // A header the reader refuses is left as it was (only "no signal"
      // gets the placeholder's size).
      if (!c.valid && c.format != 0) {
        EXPECT_EQ(h->format, c.format);
        EXPECT_EQ(h->width, c.width);
        EXPECT_EQ(h->height, c.height);
      }
    }
  }
}

TEST_F(Exchange, HostileCommandsAndWindowAreHarmless) {
  SharedFrameMemory raw(env_.names.mapping);
  CKestraCaptureContext reader(env_);
  reader.SetOutputFormat(Output(32, 18, 24));
  volatile SharedFrameHeader* h = raw.header();
  h->captureRect.x = INT_MAX;
  h->captureRect.y = INT_MIN;
  h->captureRect.width = INT_MAX;
  h->captureRect.height = INT_MAX;
  h->command = static_cast<uint32_t>(CaptureCommand::SCF);
  h->notifyWindow = 0xDEADBEEF;
  const uint32_t counter = h->frameCounter;
  std::vector<uint8_t> sample(FrameRowBytes(24, 32) * 18);
  EXPECT_TRUE(reader.ReadFrame(sample.data(), sample.size()));
  EXPECT_EQ(h->frameCounter, counter);  // nothing captured from a nonsense rectangle
  h->command = 0x12345678;              // unknown commands are ignored and cleared
  EXPECT_TRUE(reader.ReadFrame(sample.data(), sample.size()));
  EXPECT_EQ(h->command, 0u);
  reader.StopScreenCapture();
  EXPECT_TRUE(reader.ReadFrame(sample.data(), sample.size()));
  env_.settings.launchClient = 1;
  CKestraCaptureContext camera(env_);
  HANDLE clientRuns = CreateMutexW(nullptr, FALSE, env_.names.clientMutex.c_str());
  camera.Start();  // posts to no window
  camera.Stop();
  CloseHandle(clientRuns);
}

TEST_F(Exchange, MappingMadeTooSmallBySomeoneElseIsNotUsed) {
  HANDLE small = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                                    env_.names.mapping.c_str());
  ASSERT_NE(small, nullptr);
  CKestraCaptureContext reader(env_);
  SharedFrameWriter writer(env_.names);
  EXPECT_FALSE(reader.mapped());
  EXPECT_FALSE(writer.mapped());
  reader.SetOutputFormat(Output(8, 8, 24));
  std::vector<uint8_t> sample(FrameRowBytes(24, 8) * 8, 0xAB);
  EXPECT_TRUE(reader.ReadFrame(sample.data(), sample.size()));
  EXPECT_TRUE(AllBytes(sample, 0xAB));
  std::vector<uint8_t> frame(sample.size(), 1);
  EXPECT_EQ(writer.WriteFrame(kFormatRGB24, 8, 8, frame.data(), frame.size(), 0), SharedFrameWriter::kUnmapped);
  EXPECT_FALSE(reader.IsInUse());
  reader.Start();
  reader.Stop();
  CloseHandle(small);
}

// --- The writer checks its callers ------------------------------------------

TEST_F(Exchange, WriterRepacksRowsAndRefusesBadSizes) {
  SharedFrameWriter writer(env_.names);
  ASSERT_TRUE(writer.mapped());
  volatile SharedFrameHeader* h = writer.header();
  // RGB24, 5 pixels wide: rows of 15 bytes given 20 apart land 16 apart,
  // the padding byte cleared.
  std::vector<uint8_t> src(20 * 3);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i + 1);
  std::memset(const_cast<SharedFrameHeader*>(writer.header()) + 1, 0x77, 64);
  ASSERT_EQ(writer.WriteFrame(kFormatRGB24, 5, 3, src.data(), src.size(), 20), SharedFrameWriter::kWritten);
  const uint8_t* px = reinterpret_cast<const uint8_t*>(const_cast<SharedFrameHeader*>(h) + 1);
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(0, std::memcmp(px + r * 16, src.data() + r * 20, 15)) << r;
    EXPECT_EQ(px[r * 16 + 15], 0) << r;
  }
  EXPECT_EQ(h->format, 24u);
  EXPECT_EQ(h->frameCounter, 1u);

  const SharedFrameHeader before = CopySharedHeader(h);
  std::vector<uint8_t> big(64 * 64 * 4);
  EXPECT_EQ(writer.WriteFrame(kFormatRGB24, 5, 3, src.data(), src.size(), 14), SharedFrameWriter::kInvalid);
  EXPECT_EQ(writer.WriteFrame(kFormatRGB32, 8192, 8192, big.data(), big.size(), 0), SharedFrameWriter::kInvalid);
  EXPECT_EQ(writer.WriteFrame(kFormatRGB24, -5, 3, src.data(), src.size(), 0), SharedFrameWriter::kInvalid);
  EXPECT_EQ(writer.WriteFrame(kFormatRGB24, 5, INT_MIN, src.data(), src.size(), 0), SharedFrameWriter::kInvalid);
  EXPECT_EQ(writer.WriteFrame(kFormatYUY2, 5, 3, src.data(), src.size(), 0), SharedFrameWriter::kInvalid);
  EXPECT_EQ(writer.WriteFrame(kFormatRGB24, 5, 3, nullptr, 0, 0), SharedFrameWriter::kInvalid);
  EXPECT_EQ(writer.WriteFrame(9, 5, 3, src.data(), src.size(), 0), SharedFrameWriter::kInvalid);
  EXPECT_EQ(0, std::memcmp(&before, const_cast<SharedFrameHeader*>(h), sizeof(before)));

  // Width or height 0: no signal.
  EXPECT_EQ(writer.WriteFrame(kFormatRGB24, 0, 3, nullptr, 0, 0), SharedFrameWriter::kWritten);
  EXPECT_EQ(h->format, 0u);

  // A second writer counts from 1 again.
  SharedFrameWriter second(env_.names);
  EXPECT_EQ(second.WriteFrame(kFormatRGB32, 2, 2, big.data(), 16, 0), SharedFrameWriter::kWritten);
  EXPECT_EQ(h->frameCounter, 1u);
  EXPECT_EQ(writer.WriteFrame(kFormatRGB32, 2, 2, big.data(), 16, 0), SharedFrameWriter::kWritten);
  EXPECT_EQ(h->frameCounter, 2u);
}

// --- Scaling and conversion end to end --------------------------------------

TEST_F(Exchange, FrameIsFittedAndConvertedIntoTheSample) {
  SharedFrameWriter writer(env_.names);
  CKestraCaptureContext reader(env_);
  // 1280 x 720 white into 640 x 480: scaled by 0.5, 60 black rows at top and bottom.
  std::vector<uint8_t> white(1280 * 720 * 4, 0xFF);
  ASSERT_EQ(writer.WriteFrame(kFormatRGB32, 1280, 720, white.data(), white.size(), 0), SharedFrameWriter::kWritten);
  const BITMAPINFOHEADER out = Output(640, 480, 24);
  reader.SetOutputFormat(out);
  std::vector<uint8_t> sample(OutputSize(out));
  ASSERT_TRUE(reader.ReadFrame(sample.data(), sample.size()));
  for (int y = 0; y < 480; ++y) {
    const uint8_t expect = (y < 60 || y >= 420) ? 0 : 0xFF;
    ASSERT_EQ(sample[y * 1920 + 320 * 3], expect) << y;
  }

  // Rows 0..7 valued by row, RGB24 bottom-up: a bottom-up RGB32 output keeps
  // the order, a top-down one reverses it; no resizing at the same size.
  std::vector<uint8_t> rows(FrameRowBytes(24, 4) * 8);
  for (int y = 0; y < 8; ++y) std::memset(rows.data() + y * 12, y * 10, 12);
  ASSERT_EQ(writer.WriteFrame(kFormatRGB24, 4, 8, rows.data(), rows.size(), 0), SharedFrameWriter::kWritten);
  for (int sign : {1, -1}) {
    reader.SetOutputFormat(Output(4, 8 * sign, 32));
    std::vector<uint8_t> s(4 * 4 * 8);
    ASSERT_TRUE(reader.ReadFrame(s.data(), s.size()));
    for (int y = 0; y < 8; ++y) {
      EXPECT_EQ(s[y * 16], (sign > 0 ? y : 7 - y) * 10) << "row " << y << " sign " << sign;
      EXPECT_EQ(s[y * 16 + 3], 0);
    }
  }

  // NV12 grey into YUY2 at another size.
  std::vector<uint8_t> nv12(64 * 36 * 3 / 2, 128);
  std::memset(nv12.data(), 100, 64 * 36);
  ASSERT_EQ(writer.WriteFrame(kFormatNV12, 64, 36, nv12.data(), nv12.size(), 0), SharedFrameWriter::kWritten);
  reader.SetOutputFormat(Output(32, 18, 16));
  std::vector<uint8_t> yuy2(32 * 18 * 2);
  ASSERT_TRUE(reader.ReadFrame(yuy2.data(), yuy2.size()));
  for (size_t i = 0; i < yuy2.size(); i += 2) {
    ASSERT_NEAR(yuy2[i], 100, 2) << i;
    ASSERT_NEAR(yuy2[i + 1], 128, 2) << i;
  }
}

TEST_F(Exchange, ResizesAndNv12GoStraightIntoTheSampleInTheirRowOrder) {
  SharedFrameWriter writer(env_.names);
  env_.settings.scaleMode = 2;  // stretch: every row of the output is picture
  CKestraCaptureContext reader(env_);
  // RGB of 16 rows, bottom-up, memory row m valued m x 16: resized to 8 rows
  // of the same format, the top of the picture (the large values) stays at
  // the top of either output row order.
  for (int bits : {24, 32}) {
    const size_t srcRow = FrameRowBytes(bits, 6);
    std::vector<uint8_t> rows(srcRow * 16);
    for (int m = 0; m < 16; ++m) std::memset(rows.data() + m * srcRow, m * 16, srcRow);
    ASSERT_EQ(writer.WriteFrame(bits, 6, 16, rows.data(), rows.size(), 0), SharedFrameWriter::kWritten);
    for (int sign : {1, -1}) {
      SCOPED_TRACE(std::to_string(bits) + " bits, output height " + std::to_string(8 * sign));
      const BITMAPINFOHEADER out = Output(3, 8 * sign, bits);
      reader.SetOutputFormat(out);
      std::vector<uint8_t> sample(OutputSize(out) + 16, 0xCD);
      ASSERT_TRUE(reader.ReadFrame(sample.data(), OutputSize(out)));
      const size_t row = FrameRowBytes(bits, 3);
      for (int y = 1; y < 8; ++y) {
        const int up = sample[y * row], down = sample[(y - 1) * row];
        if (sign > 0) {
          EXPECT_GT(up, down) << "bottom-up output, memory row " << y;
        } else {
          EXPECT_LT(up, down) << "top-down output, memory row " << y;
        }
      }
      EXPECT_LT(sample[sign > 0 ? 0 : 7 * row], 48) << "the bottom of the picture";
      for (size_t i = OutputSize(out); i < sample.size(); ++i) ASSERT_EQ(sample[i], 0xCD) << "past the sample";
    }
  }

  // NV12 at the output size: the YUY2 the converter makes, straight in.
  std::vector<uint8_t> nv12(32 * 18 * 3 / 2);
  for (size_t i = 0; i < nv12.size(); ++i) nv12[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(writer.WriteFrame(kFormatNV12, 32, 18, nv12.data(), nv12.size(), 0), SharedFrameWriter::kWritten);
  reader.SetOutputFormat(Output(32, 18, 16));
  std::vector<uint8_t> yuy2(32 * 18 * 2), expect(yuy2.size());
  ASSERT_TRUE(reader.ReadFrame(yuy2.data(), yuy2.size()));
  FrameConverter conv;
  ASSERT_TRUE(conv.NV12ToYUY2(nv12.data(), 32, 18, expect.data()));
  EXPECT_EQ(yuy2, expect);
  // A sample too small for the frame is left as it was.
  std::vector<uint8_t> small(yuy2.size() - 2, 0xAB);
  ASSERT_TRUE(reader.ReadFrame(small.data(), small.size()));
  EXPECT_TRUE(AllBytes(small, 0xAB));
}

TEST_F(Exchange, PlaceholderBeforeTheClientSendsAnything) {
  CKestraCaptureContext reader(env_);
  const BITMAPINFOHEADER out = Output(640, 480, 24);
  reader.SetOutputFormat(out);
  std::vector<uint8_t> sample(OutputSize(out));
  ASSERT_TRUE(reader.ReadFrame(sample.data(), sample.size()));
  // The 320 x 180 placeholder fitted into 640 x 480: 60 black rows, grey noise between.
  EXPECT_EQ(sample[10 * 1920], 0);
  const uint8_t mid = sample[240 * 1920 + 300];
  EXPECT_GE(mid, 38);
  EXPECT_LE(mid, 90);
  SharedFrameMemory raw(env_.names.mapping);
  EXPECT_EQ(raw.header()->format, 0u);  // still no signal
  EXPECT_EQ(raw.header()->width, kPlaceholderWidth);
  EXPECT_EQ(raw.header()->height, kPlaceholderHeight);
}

TEST_F(Exchange, PlaceholderPausesWithoutHoldingTheMutex) {
  env_.settings.fixedRate = 0;  // the placeholder is paced at 40 ms a frame
  CKestraCaptureContext reader(env_);
  reader.SetOutputFormat(Output(32, 18, 24));
  SharedMutex mutex(env_.names.mutex);
  std::atomic<bool> done{false};
  std::thread streaming([&] {
    std::vector<uint8_t> sample(FrameRowBytes(24, 32) * 18);
    const ULONGLONG t0 = GetTickCount64();
    for (int i = 0; i < 10; ++i) reader.ReadFrame(sample.data(), sample.size());
    EXPECT_GE(GetTickCount64() - t0, 350u);  // paced
    done = true;
  });
  int obtained = 0, tries = 0;
  while (!done) {
    if (mutex.Lock(5)) {
      ++obtained;
      mutex.Unlock();
    }
    ++tries;
    Sleep(3);
  }
  streaming.join();
  ASSERT_GT(tries, 20);
  // Held only for the copy, the mutex is nearly always free.
  EXPECT_GT(obtained * 10, tries * 8) << obtained << " of " << tries;
}

// --- Screen capture commands ------------------------------------------------

TEST_F(Exchange, ScreenCaptureCommandsReachTheNextReader) {
  SharedFrameWriter writer(env_.names);
  CKestraCaptureContext app(env_), camera(env_);  // as if in two processes
  camera.SetOutputFormat(Output(64, 48, 24));
  volatile SharedFrameHeader* h = writer.header();
  std::vector<uint8_t> sample(FrameRowBytes(24, 64) * 48);

  app.StartScreenCaptureRect(0, 0, 64, 48);
  EXPECT_TRUE(app.IsScreenCapturing());
  EXPECT_EQ(h->command, static_cast<uint32_t>(CaptureCommand::SCF));
  const uint32_t before = h->frameCounter;
  ASSERT_TRUE(camera.ReadFrame(sample.data(), sample.size()));
  EXPECT_TRUE(camera.IsScreenCapturing());
  EXPECT_EQ(h->command, 0u);
  EXPECT_EQ(h->state, static_cast<uint32_t>(SharedState::RUN));
  EXPECT_EQ(h->captureActive, static_cast<uint32_t>(CaptureCommand::SC));
  EXPECT_EQ(h->format, 24u);
  EXPECT_EQ(h->width, 64);
  EXPECT_EQ(h->height, 48);
  EXPECT_EQ(h->frameCounter, before + 1);

  // The screen owns the frame: graph frames are not written meanwhile.
  std::vector<uint8_t> frame(FrameRowBytes(24, 8) * 8, 0x44);
  EXPECT_EQ(writer.WriteFrame(kFormatRGB24, 8, 8, frame.data(), frame.size(), 0), SharedFrameWriter::kDropped);
  EXPECT_EQ(writer.WriteNoSignal(), SharedFrameWriter::kDropped);
  EXPECT_EQ(h->format, 24u);

  // A pending stop from one application is carried out by the next reader.
  app.StopScreenCapture();
  EXPECT_FALSE(app.IsScreenCapturing());
  EXPECT_EQ(h->command, static_cast<uint32_t>(CaptureCommand::SCST));
  ASSERT_TRUE(camera.ReadFrame(sample.data(), sample.size()));
  EXPECT_FALSE(camera.IsScreenCapturing());
  EXPECT_EQ(h->captureActive, 0u);
  EXPECT_EQ(writer.WriteFrame(kFormatRGB24, 8, 8, frame.data(), frame.size(), 0), SharedFrameWriter::kWritten);
}

// --- Start and stop ----------------------------------------------------------

std::wstring ReadUsingApp(const std::wstring& key) {
  wchar_t buf[300] = {};
  DWORD size = sizeof(buf) - sizeof(wchar_t), type = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), L"UsingApp", RRF_RT_REG_SZ | RRF_NOEXPAND, &type, buf, &size) !=
      ERROR_SUCCESS) {
    return L"<missing>";
  }
  return buf;
}

std::vector<WPARAM> CameraStates(HWND window) {
  std::vector<WPARAM> states;
  MSG msg;
  while (PeekMessageW(&msg, window, WM_CAMERA_STATE, WM_CAMERA_STATE, PM_REMOVE)) states.push_back(msg.wParam);
  return states;
}

TEST_F(Exchange, StartAndStopCountTellTheClientAndRecordTheApp) {
  HWND window = CreateWindowExW(0, L"STATIC", L"client", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  HANDLE clientRuns = CreateMutexW(nullptr, FALSE, env_.names.clientMutex.c_str());
  env_.settings.launchClient = 1;
  CKestraCaptureContext camera(env_), other(env_);
  camera.SetNotifyWindow(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window)));
  HANDLE open = OpenEventW(SYNCHRONIZE, FALSE, env_.names.openEvent.c_str());
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(WaitForSingleObject(open, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_FALSE(other.IsInUse());

  camera.Start();
  EXPECT_EQ(WaitForSingleObject(open, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(other.IsInUse());
  SharedFrameMemory raw(env_.names.mapping);
  EXPECT_EQ(raw.header()->runningCount, 1);
  EXPECT_EQ(raw.header()->state, static_cast<uint32_t>(SharedState::RUN));
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  EXPECT_EQ(ReadUsingApp(env_.registryKey), self);
  EXPECT_EQ(CameraStates(window), std::vector<WPARAM>{1});

  camera.Stop();
  EXPECT_FALSE(other.IsInUse());
  EXPECT_EQ(raw.header()->runningCount, 0);
  EXPECT_EQ(raw.header()->state, static_cast<uint32_t>(SharedState::STOP));
  EXPECT_EQ(ReadUsingApp(env_.registryKey), L"");
  EXPECT_EQ(CameraStates(window), std::vector<WPARAM>{0});

  // With launchClient 0 the start is not announced; the stop is.
  env_.settings.launchClient = 0;
  CKestraCaptureContext quiet(env_);
  quiet.Start();
  EXPECT_TRUE(CameraStates(window).empty());
  quiet.Stop();
  EXPECT_EQ(CameraStates(window), std::vector<WPARAM>{0});

  CloseHandle(open);
  CloseHandle(clientRuns);
  DestroyWindow(window);
}

// The started client's marker once it has written all four lines; empty
// when it has not within 30 s (a loaded machine starts a process slowly).
std::wstring ReadMarker(const std::wstring& path) {
  std::wstring text;
  const bool written = harness::WaitUntil(
      [&] {
        text.clear();
        FILE* f = _wfopen(path.c_str(), L"r, ccs=UTF-8");
        if (!f) return false;
        wchar_t buf[512];
        while (fgetws(buf, 512, f)) text += buf;
        fclose(f);
        return std::count(text.begin(), text.end(), L'\n') >= 4;
      },
      30000, 50);
  return written ? text : L"";
}

TEST_F(Exchange, StartsTheClientByItsFullPathWhenItIsNotRunning) {
  // A program folder whose name a shell would take apart.
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring folder = std::wstring(temp) + L"Tavro & Co (" + suffix_ + L") %PATH%";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  const std::wstring client = folder + L"\\Tavro.exe";
  ASSERT_TRUE(CopyFileW((ExeFolder() + L"\\shmem_peer.exe").c_str(), client.c_str(), FALSE));
  const std::wstring marker = folder + L"\\started.txt";

  env_.settings.launchClient = 1;
  env_.clientPath = client;
  {
    // The client runs: not started.
    HANDLE clientRuns = CreateMutexW(nullptr, FALSE, env_.names.clientMutex.c_str());
    CKestraCaptureContext camera(env_);
    camera.Start();
    camera.Stop();
    Sleep(500);
    EXPECT_EQ(GetFileAttributesW(marker.c_str()), INVALID_FILE_ATTRIBUTES);
    CloseHandle(clientRuns);
  }
  {
    CKestraCaptureContext camera(env_);
    camera.Start();
    const std::wstring text = ReadMarker(marker);
    camera.Stop();
    EXPECT_EQ(text, L"2\n/silent\n" + folder + L"\n" + client + L"\n");
  }
  DeleteFileW(marker.c_str());
  {
    // launchClient 0: not started either.
    env_.settings.launchClient = 0;
    CKestraCaptureContext camera(env_);
    camera.Start();
    camera.Stop();
    Sleep(500);
    EXPECT_EQ(GetFileAttributesW(marker.c_str()), INVALID_FILE_ATTRIBUTES);
  }
  DeleteFileW(client.c_str());
  RemoveDirectoryW(folder.c_str());
}

// --- Snapshots ---------------------------------------------------------------

struct Bmp {
  int width = 0, height = 0;
  std::vector<uint8_t> bytes;
  // Pixel (x, y) from the top, as blue, green, red.
  const uint8_t* At(int x, int y) const {
    const uint32_t offset = *reinterpret_cast<const uint32_t*>(bytes.data() + 10);
    const int32_t storedHeight = *reinterpret_cast<const int32_t*>(bytes.data() + 22);
    const int stride = (width * 3 + 3) & ~3;
    const int row = storedHeight > 0 ? height - 1 - y : y;
    return bytes.data() + offset + row * stride + x * 3;
  }
};

bool LoadBmp(const std::wstring& path, Bmp* bmp) {
  std::ifstream f(path.c_str(), std::ios::binary);
  if (!f) return false;
  bmp->bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  if (bmp->bytes.size() < 54 || bmp->bytes[0] != 'B' || bmp->bytes[1] != 'M') return false;
  bmp->width = *reinterpret_cast<const int32_t*>(bmp->bytes.data() + 18);
  const int32_t h = *reinterpret_cast<const int32_t*>(bmp->bytes.data() + 22);
  bmp->height = h < 0 ? -h : h;
  return *reinterpret_cast<const uint16_t*>(bmp->bytes.data() + 28) == 24;
}

TEST_F(Exchange, SnapshotsSaveTheCurrentFrameUpright) {
  SharedFrameWriter writer(env_.names);
  CKestraCaptureContext camera(env_);
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring base = std::wstring(temp) + L"tavro-snap-" + suffix_;

  // RGB24 bottom-up: the first rows in memory are the bottom (blue), the last the top (red).
  const size_t row = FrameRowBytes(24, 16);
  std::vector<uint8_t> frame(row * 8);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 16; ++x) {
      uint8_t* p = frame.data() + y * row + x * 3;
      p[0] = y < 4 ? 255 : 0;
      p[2] = y < 4 ? 0 : 255;
      p[1] = 0;
    }
  }
  ASSERT_EQ(writer.WriteFrame(kFormatRGB24, 16, 8, frame.data(), frame.size(), 0), SharedFrameWriter::kWritten);
  ASSERT_TRUE(camera.SaveSnapshot((base + L".bmp").c_str()));
  Bmp bmp;
  ASSERT_TRUE(LoadBmp(base + L".bmp", &bmp));
  EXPECT_EQ(bmp.width, 16);
  EXPECT_EQ(bmp.height, 8);
  EXPECT_EQ(bmp.At(0, 0)[2], 255);  // top: red
  EXPECT_EQ(bmp.At(0, 7)[0], 255);  // bottom: blue

  // JPEG as the client asks for it.
  ASSERT_TRUE(camera.SaveSnapshot((base + L".jpg").c_str()));
  std::ifstream jpg((base + L".jpg").c_str(), std::ios::binary);
  unsigned char magic[3] = {};
  jpg.read(reinterpret_cast<char*>(magic), 3);
  jpg.close();
  EXPECT_EQ(magic[0], 0xFF);
  EXPECT_EQ(magic[1], 0xD8);

  // NV12 is saved through YUY2.
  std::vector<uint8_t> nv12(16 * 8 * 3 / 2, 128);
  std::memset(nv12.data(), 235, 16 * 8);
  ASSERT_EQ(writer.WriteFrame(kFormatNV12, 16, 8, nv12.data(), nv12.size(), 0), SharedFrameWriter::kWritten);
  ASSERT_TRUE(camera.SaveSnapshot((base + L"-nv12.bmp").c_str()));
  ASSERT_TRUE(LoadBmp(base + L"-nv12.bmp", &bmp));
  EXPECT_NEAR(bmp.At(3, 3)[1], 255, 2);

  // No signal: the placeholder that a reader left.
  writer.WriteNoSignal();
  camera.SetOutputFormat(Output(32, 18, 24));
  std::vector<uint8_t> sample(FrameRowBytes(24, 32) * 18);
  camera.ReadFrame(sample.data(), sample.size());
  ASSERT_TRUE(camera.SaveSnapshot((base + L"-idle.bmp").c_str()));
  ASSERT_TRUE(LoadBmp(base + L"-idle.bmp", &bmp));
  EXPECT_EQ(bmp.width, 320);
  EXPECT_EQ(bmp.height, 180);

  // Nothing for a header that is not a frame, or a type we cannot write.
  SharedFrameMemory raw(env_.names.mapping);
  raw.header()->format = 32;
  raw.header()->width = 8192;
  raw.header()->height = 8192;
  EXPECT_FALSE(camera.SaveSnapshot((base + L"-bad.bmp").c_str()));
  EXPECT_EQ(GetFileAttributesW((base + L"-bad.bmp").c_str()), INVALID_FILE_ATTRIBUTES);
  ASSERT_EQ(writer.WriteFrame(kFormatRGB24, 16, 8, frame.data(), frame.size(), 0), SharedFrameWriter::kWritten);
  EXPECT_FALSE(camera.SaveSnapshot((base + L".xyz").c_str()));

  for (const wchar_t* s : {L".bmp", L".jpg", L"-nv12.bmp", L"-idle.bmp"}) DeleteFileW((base + s).c_str());
}

}  // namespace
