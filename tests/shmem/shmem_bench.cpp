// Benchmark (prints, asserts nothing): the camera's per-frame work — read
// from the shared memory under the mutex, scale, convert into the sample —
// against one memcpy of the input frame, in the same run, one thread.
//
//   shmem_bench [frames]
#include <windows.h>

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

void Run(const Case& c, int frames, const CaptureEnvironment& env) {
  SharedFrameWriter writer(env.names);
  CKestraCaptureContext reader(env);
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
  double best = 1e9, bestCopy = 1e9, total = 0, totalCopy = 0;
  for (int i = 0; i < frames; ++i) {
    double t0 = Now();
    reader.ReadFrame(sample.data(), sample.size());
    double t1 = Now();
    std::memcpy(copy.data(), frame.data(), frame.size());
    double t2 = Now();
    best = std::min(best, t1 - t0);
    bestCopy = std::min(bestCopy, t2 - t1);
    total += t1 - t0;
    totalCopy += t2 - t1;
  }
  const double mean = total / frames * 1000, meanCopy = totalCopy / frames * 1000;
  std::printf("%-40s read+scale+convert %7.3f ms (best %7.3f)  memcpy of input (%zu bytes) %6.3f ms (best %6.3f)"
              "  ratio %5.1f (best %5.1f)\n",
              c.name, mean, best * 1000, frame.size(), meanCopy, bestCopy * 1000, mean / meanCopy, best / bestCopy);
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
  CaptureEnvironment env;
  const std::wstring suffix = std::to_wstring(GetCurrentProcessId());
  env.names.mapping = L"TavroBenchMem-" + suffix;
  env.names.mutex = L"Global\\TavroBenchMutex-" + suffix;
  env.names.openEvent = L"Global\\TavroBenchOpen-" + suffix;
  env.useStoredSettings = false;
  env.settings.fixedRate = 1;  // every read takes the frame
  env.settings.scaleMode = 0;

  std::printf("%d frames per case, one thread\n", frames);
  const Case cases[] = {
      {"1080p NV12 -> 1280x720 YUY2", kFormatNV12, 1920, 1080, 1280, 720, 16},
      {"1080p RGB24 -> 1080p RGB32", kFormatRGB24, 1920, 1080, 1920, 1080, 32},
      {"1080p RGB24 -> 640x480 RGB24 (defaults)", kFormatRGB24, 1920, 1080, 640, 480, 24},
      {"1080p NV12 -> 1080p YUY2 (no resize)", kFormatNV12, 1920, 1080, 1920, 1080, 16},
      {"1080p YUY2 -> 1280x720 YUY2", kFormatYUY2, 1920, 1080, 1280, 720, 16},
  };
  for (const Case& c : cases) Run(c, frames, env);
  return 0;
}
