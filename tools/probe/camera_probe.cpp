// camera_probe: a small DirectShow camera application. It does what a camera
// application does: lists the video input devices, opens one by its friendly
// name (default "Tavro"), asks the capture pin for a size and format through
// IAMStreamConfig, runs the graph into the sample grabber and the null
// renderer, and saves the frames it gets as BMP files (and, with --raw, the
// sample bytes as they arrived) with their sample times in frames.txt.
// For long runs it keeps only the first frames (--keep), and for the latency
// tool it logs every sample's arrival time and the picture index the latency
// clip carries (--index-log), tells when the first sample came (--ready-event)
// and ends when told (--stop-event).
//
//   camera_probe [--device NAME] [--list] [--format rgb24|rgb32|yuy2]
//                [--width W --height H] [--frames N] [--keep N] [--out DIR] [--raw]
//                [--timeout MS] [--min-run MS] [--index-log FILE]
//                [--ready-event NAME] [--stop-event NAME]
//
// Exit codes: 0 done, 1 bad usage, 2 no such device, 3 the format was
// refused, 4 the graph could not be built or run, 5 too few frames in time.
#include <windows.h>
#include <dshow.h>
#include <wrl/client.h>

#include <cstdio>
#include <cwchar>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dshow/qedit_decls.h"
#include "tools/probe/probe_image.h"
#include "tools/probe/probe_index.h"
#include "tools/support/tool_support.h"

using Microsoft::WRL::ComPtr;

namespace {

// Parsed command line. ParseOptions resolves keep to a count between 0 and frames, and it accepts
// width and height only as a pair.
struct Options {
  std::wstring device = L"Tavro";
  bool list = false;
  ProbeFormat format = ProbeFormat::kRGB24;
  int width = 0;   // 0: the pin's current size
  int height = 0;
  int frames = 10;
  int keep = -1;  // frames whose bytes are kept and saved; -1: all of them
  std::wstring out = L".";
  bool raw = false;
  DWORD timeoutMs = 15000;
  DWORD minRunMs = 0;
  std::wstring indexLog;
  std::wstring readyEvent;
  std::wstring stopEvent;
};

// One sample's arrival on the SharedClockUs clock and the picture index read from its bytes, or -1
// when the sample had no readable bytes.
struct Arrival {
  int64_t us;
  int index;
};

// A kept sample: its bytes and its DirectShow times. timed means GetTime succeeded, and hasStop
// means it returned S_OK, so the stop time is valid as well as the start time.
struct Frame {
  std::vector<uint8_t> data;
  bool timed = false;
  bool hasStop = false;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
};

const char* FormatName(ProbeFormat f) {
  return f == ProbeFormat::kRGB24 ? "RGB24" : f == ProbeFormat::kRGB32 ? "RGB32" : "YUY2";
}

const GUID& SubtypeOf(ProbeFormat f) {
  return f == ProbeFormat::kRGB24 ? MEDIASUBTYPE_RGB24 : f == ProbeFormat::kRGB32 ? MEDIASUBTYPE_RGB32
                                                                                  : MEDIASUBTYPE_YUY2;
}

// Frees a media type that DirectShow allocated with CoTaskMemFree, as GetStreamCaps and GetFormat
// return them: first the format block and the pUnk reference, then the structure itself.
void FreeType(AM_MEDIA_TYPE* mt) {
  if (!mt) return;
  if (mt->cbFormat && mt->pbFormat) CoTaskMemFree(mt->pbFormat);
  if (mt->pUnk) mt->pUnk->Release();
  CoTaskMemFree(mt);
}

// Collects what the sample grabber hands over, on the streaming thread.
class Collector : public ISampleGrabberCB {
 public:
  // done_ is a manual-reset event, so it stays signalled once wanted samples have arrived, and
  // Run's later wait still sees it.
  Collector(size_t wanted, size_t keep, HANDLE ready)
      : wanted_(wanted), keep_(keep), ready_(ready), done_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Collector() { CloseHandle(done_); }

  // Logs every sample's arrival and picture index, in the connected format.
  void LogIndexes(ProbeFormat format, int width, int height) {
    // Takes the lock because the streaming thread may already be calling SampleCB.
    std::lock_guard<std::mutex> lock(mutex_);
    logIndexes_ = true;
    format_ = format;
    width_ = width;
    height_ = height;
    // Reserves for up to wanted_ arrivals, capped at 100000 entries; more arrivals still grow the
    // vector.
    arrivals_.reserve(wanted_ < 100000 ? wanted_ : 100000);
  }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ISampleGrabberCB) {
      *ppv = static_cast<ISampleGrabberCB*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }   // lives on the stack of main
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  STDMETHODIMP SampleCB(double, IMediaSample* sample) override {
    // The arrival time is read before taking the lock, so waiting for the lock does not delay the
    // timestamp.
    const int64_t arrived = SharedClockUs();
    std::lock_guard<std::mutex> lock(mutex_);
    // The ready event is signalled on the very first sample only.
    if (received_++ == 0 && ready_) SetEvent(ready_);
    BYTE* p = nullptr;
    const long n = sample->GetActualDataLength();
    // Bytes are used only when the pointer is obtained and the length is positive; otherwise the
    // frame is kept empty and the index logged as -1.
    const bool bytes = SUCCEEDED(sample->GetPointer(&p)) && p && n > 0;
    if (logIndexes_) {
      arrivals_.push_back({arrived, bytes ? ReadPictureIndex(p, static_cast<size_t>(n), format_, width_, height_) : -1});
    }
    // Keeps at most keep_ frames, and only from the first wanted_ samples. Later samples are still
    // counted and logged.
    if (frames_.size() < keep_ && received_ <= wanted_) {
      Frame f;
      if (bytes) f.data.assign(p, p + n);
      const HRESULT hr = sample->GetTime(&f.start, &f.stop);
      f.timed = SUCCEEDED(hr);
      f.hasStop = hr == S_OK;
      frames_.push_back(std::move(f));
    }
    // Signalled exactly once, when the count reaches wanted_; samples after that keep the count
    // rising past it.
    if (received_ == wanted_) SetEvent(done_);
    return S_OK;
  }
  // Only SampleCB is used, because Run registers the callback with mode 0.
  STDMETHODIMP BufferCB(double, BYTE*, long) override { return E_NOTIMPL; }

  HANDLE done() const { return done_; }
  // Moving the vector out leaves frames_ empty for any later call.
  std::vector<Frame> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(frames_);
  }
  std::vector<Arrival> TakeArrivals() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(arrivals_);
  }
  size_t received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

 private:
  const size_t wanted_;
  const size_t keep_;
  const HANDLE ready_;
  HANDLE done_;
  std::mutex mutex_;
  std::vector<Frame> frames_;
  size_t received_ = 0;
  bool logIndexes_ = false;
  ProbeFormat format_ = ProbeFormat::kRGB24;
  int width_ = 0, height_ = 0;
  std::vector<Arrival> arrivals_;
};

// Reads the options one by one. An unknown option, or one whose value is missing, makes the whole
// parse fail, because the failed next() falls through to the final else.
bool ParseOptions(int argc, wchar_t** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::wstring a = argv[i];
    // Takes the following argument as the option's value and advances i past it.
    auto next = [&](std::wstring* v) {
      if (i + 1 >= argc) return false;
      *v = argv[++i];
      return true;
    };
    std::wstring v;
    if (a == L"--list") {
      o->list = true;
    } else if (a == L"--raw") {
      o->raw = true;
    } else if (a == L"--device" && next(&v)) {
      o->device = v;
    } else if (a == L"--out" && next(&v)) {
      o->out = v;
    } else if (a == L"--format" && next(&v)) {
      if (v == L"rgb24") o->format = ProbeFormat::kRGB24;
      else if (v == L"rgb32") o->format = ProbeFormat::kRGB32;
      else if (v == L"yuy2") o->format = ProbeFormat::kYUY2;
      else return false;
    } else if (a == L"--width" && next(&v)) {
      // _wtoi gives 0 for text that is not a number, and that 0 then fails the final checks for
      // --frames or for half of a size.
      o->width = _wtoi(v.c_str());
    } else if (a == L"--height" && next(&v)) {
      o->height = _wtoi(v.c_str());
    } else if (a == L"--frames" && next(&v)) {
      o->frames = _wtoi(v.c_str());
    } else if (a == L"--keep" && next(&v)) {
      o->keep = _wtoi(v.c_str());
    } else if (a == L"--index-log" && next(&v)) {
      o->indexLog = v;
    } else if (a == L"--ready-event" && next(&v)) {
      o->readyEvent = v;
    } else if (a == L"--stop-event" && next(&v)) {
      o->stopEvent = v;
    } else if (a == L"--timeout" && next(&v)) {
      o->timeoutMs = static_cast<DWORD>(_wtoi(v.c_str()));
    } else if (a == L"--min-run" && next(&v)) {
      o->minRunMs = static_cast<DWORD>(_wtoi(v.c_str()));
    } else {
      return false;
    }
  }
  // Example: --frames 10 --keep 25 gives keep 10, and an absent --keep (-1) also gives 10.
  if (o->keep < 0 || o->keep > o->frames) o->keep = o->frames;
  // frames must be positive; width and height must both be zero or both be positive.
  return o->frames > 0 && (o->width == 0) == (o->height == 0) && o->width >= 0 && o->height >= 0;
}

// The device's filter, by friendly name; lists every name when `print`.
ComPtr<IBaseFilter> FindDevice(const std::wstring& name, bool print) {
  ComPtr<ICreateDevEnum> devEnum;
  if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&devEnum))))
    return nullptr;
  ComPtr<IEnumMoniker> monikers;
  if (devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0) != S_OK) return nullptr;
  ComPtr<IMoniker> moniker;
  ComPtr<IBaseFilter> found;
  // Keeps enumerating after a match so that --list prints every name. The first device whose
  // friendly name matches exactly is the one bound.
  while (monikers->Next(1, moniker.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
    ComPtr<IPropertyBag> bag;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_PPV_ARGS(&bag)))) continue;
    VARIANT v;
    VariantInit(&v);
    if (SUCCEEDED(bag->Read(L"FriendlyName", &v, nullptr)) && v.vt == VT_BSTR) {
      if (print) wprintf(L"device: %ls\n", v.bstrVal);
      if (!found && name == v.bstrVal) moniker->BindToObject(nullptr, nullptr, IID_PPV_ARGS(&found));
    }
    VariantClear(&v);
  }
  return found;
}

ComPtr<IPin> FindPin(IBaseFilter* filter, PIN_DIRECTION wanted) {
  ComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(&pins))) return nullptr;
  ComPtr<IPin> pin;
  // Returns the first pin in enumeration order with the wanted direction.
  while (pins->Next(1, pin.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
    PIN_DIRECTION dir;
    if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == wanted) return pin;
  }
  return nullptr;
}

// The capture pin: an output pin of category PIN_CATEGORY_CAPTURE, else the
// first output pin.
ComPtr<IPin> FindCapturePin(IBaseFilter* filter) {
  ComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(&pins))) return nullptr;
  ComPtr<IPin> pin;
  while (pins->Next(1, pin.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
    ComPtr<IKsPropertySet> ks;
    GUID category = GUID_NULL;
    DWORD got = 0;
    // The pin category is read through IKsPropertySet; a pin without it, or with another category,
    // is skipped.
    if (SUCCEEDED(pin.As(&ks)) &&
        SUCCEEDED(ks->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, sizeof(category), &got)) &&
        category == PIN_CATEGORY_CAPTURE) {
      return pin;
    }
  }
  return FindPin(filter, PINDIR_OUTPUT);
}

// Chooses the wanted format among the pin's capabilities, at the wanted size.
HRESULT ConfigurePin(IPin* pin, const Options& o) {
  ComPtr<IAMStreamConfig> config;
  HRESULT hr = pin->QueryInterface(IID_PPV_ARGS(&config));
  if (FAILED(hr)) return hr;
  int count = 0, size = 0;
  hr = config->GetNumberOfCapabilities(&count, &size);
  if (FAILED(hr) || size != sizeof(VIDEO_STREAM_CONFIG_CAPS)) return E_FAIL;
  // The pin announces one capability but answers for every type it offers.
  for (int i = 0;; ++i) {
    AM_MEDIA_TYPE* mt = nullptr;
    VIDEO_STREAM_CONFIG_CAPS caps;
    hr = config->GetStreamCaps(i, &mt, reinterpret_cast<BYTE*>(&caps));
    if (hr != S_OK || !mt) return VFW_E_NO_ACCEPTABLE_TYPES;
    // A type qualifies only with the wanted subtype and a VIDEOINFOHEADER format block large
    // enough to edit.
    if (mt->subtype == SubtypeOf(o.format) && mt->formattype == FORMAT_VideoInfo &&
        mt->cbFormat >= sizeof(VIDEOINFOHEADER)) {
      auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat);
      // With no size asked for, the matching type is set as the pin offers it. Otherwise the
      // width, height, image size, source and target rectangles and sample size are all rewritten
      // to the asked size.
      if (o.width > 0) {
        BITMAPINFOHEADER& b = vih->bmiHeader;
        b.biWidth = o.width;
        b.biHeight = o.height;
        b.biSizeImage = static_cast<DWORD>(ProbeRowBytes(o.format, o.width) * o.height);
        SetRect(&vih->rcSource, 0, 0, o.width, o.height);
        SetRect(&vih->rcTarget, 0, 0, o.width, o.height);
        mt->lSampleSize = b.biSizeImage;
      }
      hr = config->SetFormat(mt);
      // Each type from GetStreamCaps is freed whether or not it matched.
      FreeType(mt);
      return hr;
    }
    FreeType(mt);
  }
}

bool WriteFile(const std::wstring& path, const void* data, size_t size) {
  FILE* f = _wfopen(path.c_str(), L"wb");
  if (!f) return false;
  const bool ok = fwrite(data, 1, size, f) == size;
  // Succeeds only when every byte was written and the close succeeded, since buffered data is
  // flushed on close.
  return fclose(f) == 0 && ok;
}

int Run(const Options& o) {
  // With --list the names are printed during the search; the run then ends with 0 if the named
  // device was found and with 2 otherwise.
  ComPtr<IBaseFilter> camera = FindDevice(o.device, o.list);
  if (!camera) {
    fwprintf(stderr, L"camera_probe: no video input device named \"%ls\"\n", o.device.c_str());
    return 2;
  }
  if (o.list) return 0;

  ComPtr<IGraphBuilder> graph;
  ComPtr<IBaseFilter> grabberFilter, nullRenderer;
  ComPtr<ISampleGrabber> grabber;
  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&graph))) ||
      FAILED(CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&grabberFilter))) ||
      FAILED(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&nullRenderer))) ||
      FAILED(grabberFilter.As(&grabber))) {
    fwprintf(stderr, L"camera_probe: the DirectShow filters are missing\n");
    return 4;
  }
  if (FAILED(graph->AddFilter(camera.Get(), o.device.c_str())) ||
      FAILED(graph->AddFilter(grabberFilter.Get(), L"Sample Grabber")) ||
      FAILED(graph->AddFilter(nullRenderer.Get(), L"Null Renderer"))) {
    return 4;
  }
  ComPtr<IPin> capture = FindCapturePin(camera.Get());
  if (!capture) return 4;

  HRESULT hr = ConfigurePin(capture.Get(), o);
  if (FAILED(hr)) {
    fwprintf(stderr, L"camera_probe: %hs %dx%d refused (0x%08lx)\n", FormatName(o.format), o.width, o.height,
             static_cast<unsigned long>(hr));
    return 3;
  }

  // Only the major type and subtype are set, so the grabber accepts any size in the chosen format.
  AM_MEDIA_TYPE want{};
  want.majortype = MEDIATYPE_Video;
  want.subtype = SubtypeOf(o.format);
  grabber->SetMediaType(&want);
  // No copy is buffered and the grabber does not stop after one sample; every sample goes to the
  // callback.
  grabber->SetBufferSamples(FALSE);
  grabber->SetOneShot(FALSE);
  // Named events of the program that started this one: opened, or made.
  const auto event = [](const std::wstring& name) {
    // CreateEventW with a name opens the event if it already exists and creates it otherwise; both
    // events are manual-reset.
    return name.empty() ? nullptr : CreateEventW(nullptr, TRUE, FALSE, name.c_str());
  };
  const HANDLE ready = event(o.readyEvent);
  const HANDLE stop = event(o.stopEvent);
  Collector collector(static_cast<size_t>(o.frames), static_cast<size_t>(o.keep), ready);
  // Mode 0 routes samples to SampleCB. The collector must outlive the running graph, and the
  // callback is cleared after Stop.
  grabber->SetCallback(&collector, 0);

  ComPtr<IPin> grabberIn = FindPin(grabberFilter.Get(), PINDIR_INPUT);
  ComPtr<IPin> grabberOut = FindPin(grabberFilter.Get(), PINDIR_OUTPUT);
  ComPtr<IPin> nullIn = FindPin(nullRenderer.Get(), PINDIR_INPUT);
  if (!grabberIn || !grabberOut || !nullIn) return 4;
  // Directly: no converter may come between the camera and the grabber. The
  // pin's own types first, as most applications connect; then the format
  // just set, for a size the pin does not list.
  hr = graph->ConnectDirect(capture.Get(), grabberIn.Get(), nullptr);
  if (FAILED(hr)) {
    ComPtr<IAMStreamConfig> config;
    AM_MEDIA_TYPE* set = nullptr;
    if (SUCCEEDED(capture.As(&config)) && SUCCEEDED(config->GetFormat(&set)) && set) {
      // The second attempt proposes exactly the type ConfigurePin set, for a size that is not
      // among the pin's listed types.
      hr = graph->ConnectDirect(capture.Get(), grabberIn.Get(), set);
      FreeType(set);
    }
  }
  if (FAILED(hr)) {
    fwprintf(stderr, L"camera_probe: the camera does not connect in %hs (0x%08lx)\n", FormatName(o.format),
             static_cast<unsigned long>(hr));
    return 3;
  }
  hr = graph->ConnectDirect(grabberOut.Get(), nullIn.Get(), nullptr);
  if (FAILED(hr)) return 4;

  AM_MEDIA_TYPE connected{};
  if (FAILED(capture->ConnectionMediaType(&connected)) || connected.formattype != FORMAT_VideoInfo ||
      connected.cbFormat < sizeof(VIDEOINFOHEADER) || connected.subtype != SubtypeOf(o.format)) {
    fwprintf(stderr, L"camera_probe: unexpected connection type\n");
    return 4;
  }
  // The header and frame interval are copied out before the format block is freed, which happens
  // on the next line.
  const BITMAPINFOHEADER bih = reinterpret_cast<VIDEOINFOHEADER*>(connected.pbFormat)->bmiHeader;
  const REFERENCE_TIME interval = reinterpret_cast<VIDEOINFOHEADER*>(connected.pbFormat)->AvgTimePerFrame;
  // connected lives on the stack, so only its format block and pUnk are released, not the
  // structure, unlike FreeType.
  CoTaskMemFree(connected.pbFormat);
  if (connected.pUnk) connected.pUnk->Release();
  wprintf(L"negotiated: %hs %ldx%ld interval %lld\n", FormatName(o.format), static_cast<long>(bih.biWidth),
          static_cast<long>(bih.biHeight), static_cast<long long>(interval));
  fflush(stdout);
  // Index reading needs the negotiated size, so logging is switched on only once the connection is
  // known and before the graph runs.
  if (!o.indexLog.empty()) collector.LogIndexes(o.format, bih.biWidth, bih.biHeight);

  ComPtr<IMediaControl> control;
  if (FAILED(graph.As(&control))) return 4;
  const DWORD started = GetTickCount();
  hr = control->Run();
  if (FAILED(hr)) {
    fwprintf(stderr, L"camera_probe: the graph does not run (0x%08lx)\n", static_cast<unsigned long>(hr));
    return 4;
  }
  // Without a stop event only done is waited on. A signalled stop event also counts as enough,
  // however few frames arrived.
  const HANDLE ends[2] = {collector.done(), stop};
  const DWORD waited = WaitForMultipleObjects(stop ? 2 : 1, ends, FALSE, o.timeoutMs);
  const bool enough = waited == WAIT_OBJECT_0 || waited == WAIT_OBJECT_0 + 1;
  // Unsigned DWORD subtraction gives the right duration even if the tick count wraps during the
  // run.
  const DWORD ran = GetTickCount() - started;
  // Keeps the graph running for at least minRunMs, even after enough frames or a stop request.
  if (ran < o.minRunMs) Sleep(o.minRunMs - ran);
  control->Stop();
  grabber->SetCallback(nullptr, 0);
  if (ready) CloseHandle(ready);
  if (stop) CloseHandle(stop);
  if (!o.indexLog.empty()) {
    std::string log;
    char entry[48];
    // Each log line is the arrival time in microseconds and the picture index, separated by a
    // space.
    for (const Arrival& a : collector.TakeArrivals()) {
      snprintf(entry, sizeof(entry), "%lld %d\n", static_cast<long long>(a.us), a.index);
      log += entry;
    }
    if (!WriteFile(o.indexLog, log.data(), log.size())) {
      fwprintf(stderr, L"camera_probe: cannot write %ls\n", o.indexLog.c_str());
      return 4;
    }
  }

  // Frames are saved even after a time-out; the exit code 5 comes only after they are written.
  std::vector<Frame> frames = collector.Take();
  // The result is ignored, so an existing directory is fine; a failure shows up when frames.txt
  // cannot be written.
  CreateDirectoryW(o.out.c_str(), nullptr);
  std::string text;
  char line[160];
  snprintf(line, sizeof(line), "# %s %ldx%ld received %u\n", FormatName(o.format), static_cast<long>(bih.biWidth),
           static_cast<long>(bih.biHeight), static_cast<unsigned>(collector.received()));
  text += line;
  for (size_t i = 0; i < frames.size(); ++i) {
    const Frame& f = frames[i];
    // Line format is index, start, stop, then byte count, with a dash standing for each time the
    // sample did not carry.
    if (f.timed && f.hasStop) {
      snprintf(line, sizeof(line), "%u %lld %lld %u\n", static_cast<unsigned>(i), static_cast<long long>(f.start),
               static_cast<long long>(f.stop), static_cast<unsigned>(f.data.size()));
    } else if (f.timed) {
      snprintf(line, sizeof(line), "%u %lld - %u\n", static_cast<unsigned>(i), static_cast<long long>(f.start),
               static_cast<unsigned>(f.data.size()));
    } else {
      snprintf(line, sizeof(line), "%u - - %u\n", static_cast<unsigned>(i), static_cast<unsigned>(f.data.size()));
    }
    text += line;
    wchar_t name[64];
    swprintf(name, 64, L"\\frame_%03u", static_cast<unsigned>(i));
    const std::wstring base = o.out + name;
    // The raw bytes are written as they arrived, even when conversion to BMP below fails.
    if (o.raw) WriteFile(base + L".raw", f.data.data(), f.data.size());
    std::vector<uint8_t> bgr;
    if (FrameToTopDownBgr(f.data.data(), f.data.size(), o.format, bih.biWidth, bih.biHeight, &bgr)) {
      // A negative biHeight marks a top-down picture, so its magnitude is the row count.
      const int rows = bih.biHeight < 0 ? -bih.biHeight : bih.biHeight;
      const std::vector<uint8_t> bmp = EncodeBmp24(bgr, bih.biWidth, rows);
      WriteFile(base + L".bmp", bmp.data(), bmp.size());
    }
  }
  if (!WriteFile(o.out + L"\\frames.txt", text.data(), text.size())) {
    fwprintf(stderr, L"camera_probe: cannot write to %ls\n", o.out.c_str());
    return 4;
  }
  wprintf(L"frames: %u saved in %ls\n", static_cast<unsigned>(frames.size()), o.out.c_str());
  if (!enough) {
    fwprintf(stderr, L"camera_probe: %u of %d frames within %lu ms\n", static_cast<unsigned>(collector.received()),
             o.frames, static_cast<unsigned long>(o.timeoutMs));
    return 5;
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    fwprintf(stderr,
             L"usage: camera_probe [--device NAME] [--list] [--format rgb24|rgb32|yuy2] [--width W --height H]\n"
             L"                    [--frames N] [--keep N] [--out DIR] [--raw] [--timeout MS] [--min-run MS]\n"
             L"                    [--index-log FILE] [--ready-event NAME] [--stop-event NAME]\n");
    return 1;
  }
  // COM is initialised for the whole run; the sample grabber calls back on its own streaming
  // thread.
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 4;
  const int code = Run(options);
  CoUninitialize();
  return code;
}
