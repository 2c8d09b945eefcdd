// Benchmark (prints, asserts nothing): the camera's per-frame work — read
// from the shared memory under the mutex, scale, convert into the sample —
// against one memcpy of the input frame, in the same run, one thread.
//
//   shmem_bench [frames per round] [rounds]
//
// Reads and memcpys of the input are timed one by one, in turn, so that
// both see the same machine; frames x rounds of each. The ratio is the
// fastest read against the fastest memcpy (what each costs when nothing
// else takes the processor or the memory bus: on a busy machine the
// fastest of many is the stable figure), the median ratio beside it. The
// named mutex's lock and release (one pair per read, a round trip to the
// Wine server each under Wine) are timed on their own in the same way and
// shown as their share of the ratio; the last figure is the ratio less that
// share: the copy, scale and conversion alone.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "filters/source/capture_context.h"
#include "filters/source/frame_writer.h"

namespace {

double Now() {
  static LARGE_INTEGER freq = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) / freq.QuadPart;
}

struct Case {
  const char* name;
  uint32_t format;
  int width, height;
  int outWidth, outHeight, outBits;
};

double Fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

double Median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

void Run(const Case& c, int frames, int rounds, const CaptureEnvironment& env) {
  SharedFrameWriter writer(env.names);
  CKestraCaptureContext reader(env);
  SharedMutex mutex(env.names.mutex);
  FrameLayout f;
  if (!writer.mapped() || !reader.mapped() || !ValidateFrame(c.format, c.width, c.height, kSharedPixelAreaSize, &f)) {
    std::printf("%s: set-up failed\n", c.name);
    return;
  }
  std::vector<uint8_t> frame(static_cast<size_t>(f.frameBytes));
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>((i * 7) ^ (i >> 11));
  writer.WriteFrame(c.format, c.width, c.height, frame.data(), frame.size(), 0);

  BITMAPINFOHEADER out{};
  out.biSize = sizeof(out);
  out.biWidth = c.outWidth;
  out.biHeight = c.outHeight;
  out.biPlanes = 1;
  out.biBitCount = static_cast<WORD>(c.outBits);
  out.biSizeImage = static_cast<DWORD>(FrameRowBytes(c.outBits, c.outWidth) * c.outHeight);
  reader.SetOutputFormat(out);
  std::vector<uint8_t> sample(out.biSizeImage);
  std::vector<uint8_t> copy(frame.size());

  for (int i = 0; i < 5; ++i) {  // warm up both
    reader.ReadFrame(sample.data(), sample.size());
    std::memcpy(copy.data(), frame.data(), frame.size());
  }
  std::vector<double> read, copied, locked;  // ms per frame
  for (int r = 0; r < rounds; ++r) {
    for (int i = 0; i < frames; ++i) {
      const double t0 = Now();
      reader.ReadFrame(sample.data(), sample.size());
      const double t1 = Now();
      std::memcpy(copy.data(), frame.data(), frame.size());
      const double t2 = Now();
      mutex.Lock(1000);
      mutex.Unlock();
      const double t3 = Now();
      read.push_back((t1 - t0) * 1000);
      copied.push_back((t2 - t1) * 1000);
      locked.push_back((t3 - t2) * 1000);
    }
  }
  const double readMin = Fastest(read), copyMin = Fastest(copied), lockMin = Fastest(locked);
  std::printf("%-40s read+scale+convert %6.3f ms  memcpy of input (%8zu bytes) %6.3f ms  ratio %5.2f (median %5.2f)"
              "  of which named mutex %5.2f  less the mutex %5.2f\n",
              c.name, readMin, frame.size(), copyMin, readMin / copyMin, Median(read) / Median(copied),
              lockMin / copyMin, (readMin - lockMin) / copyMin);
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  CaptureEnvironment env;
  const std::wstring suffix = std::to_wstring(GetCurrentProcessId());
  env.names.mapping = L"TavroBenchMem-" + suffix;
  env.names.mutex = L"Global\\TavroBenchMutex-" + suffix;
  env.names.openEvent = L"Global\\TavroBenchOpen-" + suffix;
  env.useStoredSettings = false;
  env.settings.fixedRate = 1;  // every read takes the frame
  env.settings.scaleMode = 0;

  std::printf("%d x %d reads and memcpys per case, one thread; fastest read against fastest memcpy of the input\n",
              frames, rounds);
  const Case cases[] = {
      {"1080p NV12 -> 1280x720 YUY2", kFormatNV12, 1920, 1080, 1280, 720, 16},
      {"1080p NV12 -> 1080p YUY2 (no resize)", kFormatNV12, 1920, 1080, 1920, 1080, 16},
      {"1080p YUY2 -> 1280x720 YUY2", kFormatYUY2, 1920, 1080, 1280, 720, 16},
      {"1080p RGB24 -> 1080p RGB32", kFormatRGB24, 1920, 1080, 1920, 1080, 32},
      {"1080p RGB24 -> 640x480 RGB24 (defaults)", kFormatRGB24, 1920, 1080, 640, 480, 24},
  };
  for (const Case& c : cases) Run(c, frames, rounds, env);
  return 0;
}
