/*
 * Implements the camera test helpers: a sample-grabber callback that stores each sample's bytes
 * and times under a mutex and wakes waiters, a graph wiring a camera through that grabber into a
 * null renderer, access to the "Settings" value under HKEY_CURRENT_USER, and process, path and
 * probe-file utilities. CameraGraph owns one reference to its FrameCollector and hands it to the
 * grabber as callback; its destructor stops the graph and clears the callback before dropping that
 * reference. ConnectCamera creates the graph and control, so it must precede Run, Pause or Stop.
 * RunProcess captures output through an inheritable temporary file, read back and deleted once the
 * child ends.
 */
#include "tests/camera/camera_test_util.h"

#include <cstdio>
#include <cstdlib>

#include "tests/harness/process_start.h"

// --- FrameCollector ------------------------------------------------------------

STDMETHODIMP FrameCollector::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // Both interfaces answer with the same pointer, so the object keeps one COM identity.
  if (riid == IID_IUnknown || riid == IID_ISampleGrabberCB) {
    *ppv = static_cast<ISampleGrabberCB*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// Interlocked because the grabber may add and release references from its streaming thread while
// the test thread holds its own.
STDMETHODIMP_(ULONG) FrameCollector::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&ref_)); }

STDMETHODIMP_(ULONG) FrameCollector::Release() {
  const LONG ref = InterlockedDecrement(&ref_);
  // ref_ starts at 1, the creator's reference, so the object lives until that and every grabber
  // reference are released.
  if (ref == 0) delete this;
  return static_cast<ULONG>(ref);
}

// Runs on the streaming thread once per sample; the bytes are copied so the frame outlives the
// sample.
STDMETHODIMP FrameCollector::SampleCB(double, IMediaSample* sample) {
  GrabbedFrame f;
  f.arrivedMs = NowMs();
  BYTE* p = nullptr;
  const long n = sample->GetActualDataLength();
  // A failed GetPointer or a zero length leaves data empty but still records the frame.
  if (SUCCEEDED(sample->GetPointer(&p)) && p && n > 0) f.data.assign(p, p + n);
  // The HRESULT is kept so tests can tell samples without times from timed ones.
  f.timeResult = sample->GetTime(&f.start, &f.stop);
  size_t index;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Taken under the lock, so it is this sample's 0-based position even with concurrent
    // callbacks.
    index = frames_.size();
    frames_.push_back(std::move(f));
  }
  cond_.notify_all();
  // The stall comes after the lock is released and waiters are woken, so WaitForCount and Frames
  // keep working while the stream is held; the default SIZE_MAX matches no index.
  if (index == stallIndex_) Sleep(stallMs_);
  return S_OK;
}

bool FrameCollector::WaitForCount(size_t n, DWORD timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate absorbs spurious wakeups; false means fewer than n frames after the timeout,
  // e.g. n = 3 with two frames arrived.
  return cond_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return frames_.size() >= n; });
}

std::vector<GrabbedFrame> FrameCollector::Frames() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A copy, so the caller can read it while the callback keeps appending.
  return frames_;
}

// --- CameraGraph -----------------------------------------------------------------

ComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION dir) {
  ComPtr<IEnumPins> pins;
  if (!filter || FAILED(filter->EnumPins(&pins))) return nullptr;
  ComPtr<IPin> pin;
  // ReleaseAndGetAddressOf drops the previous pin before each Next; pins come in enumeration
  // order.
  while (pins->Next(1, pin.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
    PIN_DIRECTION d;
    if (SUCCEEDED(pin->QueryDirection(&d)) && d == dir) return pin;
  }
  return nullptr;
}

CameraGraph::CameraGraph() : collector(new FrameCollector) {}

CameraGraph::~CameraGraph() {
  // Stopping first ends the stream, then the cleared callback lets the grabber drop its reference
  // before the collector's own is released last.
  if (control) control->Stop();
  if (grabber) grabber->SetCallback(nullptr, 0);
  control.Reset();
  grabber.Reset();
  grabberFilter.Reset();
  nullRenderer.Reset();
  graph.Reset();
  collector->Release();
}

HRESULT CameraGraph::Build(IBaseFilter* camera, const GUID& subtype, const AM_MEDIA_TYPE* type) {
  const HRESULT hr = ConnectCamera(camera, subtype, type);
  if (FAILED(hr)) return hr;
  return graph->ConnectDirect(FirstPin(grabberFilter.Get(), PINDIR_OUTPUT).Get(),
                              FirstPin(nullRenderer.Get(), PINDIR_INPUT).Get(), nullptr);
}

HRESULT CameraGraph::ConnectCamera(IBaseFilter* camera, const GUID& subtype, const AM_MEDIA_TYPE* type) {
  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&graph));
  if (FAILED(hr)) return hr;
  if (FAILED(hr = graph.As(&control))) return hr;
  if (FAILED(hr = CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&grabberFilter))))
    return hr;
  if (FAILED(hr = grabberFilter.As(&grabber))) return hr;
  if (FAILED(hr = CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&nullRenderer))))
    return hr;
  // Only major type and subtype are set, so the grabber accepts any format of that subtype; the
  // exact format comes from `type` in ConnectDirect, or from the pins' negotiation when null.
  AM_MEDIA_TYPE want{};
  want.majortype = MEDIATYPE_Video;
  want.subtype = subtype;
  grabber->SetMediaType(&want);
  grabber->SetBufferSamples(FALSE);
  grabber->SetCallback(collector, 0);
  if (FAILED(hr = graph->AddFilter(camera, L"Camera"))) return hr;
  if (FAILED(hr = graph->AddFilter(grabberFilter.Get(), L"Grabber"))) return hr;
  if (FAILED(hr = graph->AddFilter(nullRenderer.Get(), L"Null renderer"))) return hr;
  return graph->ConnectDirect(FirstPin(camera, PINDIR_OUTPUT).Get(),
                              FirstPin(grabberFilter.Get(), PINDIR_INPUT).Get(), type);
}

int64_t NowMs() {
  LARGE_INTEGER f, c;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  // Multiplying before dividing keeps millisecond precision: frequency 10,000,000 and counter
  // 25,000,000 give 2500.
  return c.QuadPart * 1000 / f.QuadPart;
}

CaptureEnvironment UniqueCaptureEnvironment() {
  static int serial = 0;
  // Process id plus a per-process counter keeps names apart between processes and calls: process
  // 4242's second call gives "4242_2".
  const std::wstring suffix = std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(++serial);
  CaptureEnvironment env;
  env.names.mapping = L"TavroCameraTestMem_" + suffix;
  env.names.mutex = L"TavroCameraTestMutex_" + suffix;
  env.names.openEvent = L"TavroCameraTestEvent_" + suffix;
  env.names.clientMutex = L"TavroCameraTestClient_" + suffix;
  env.registryKey = L"Software\\Vendrix\\TavroTest\\Camera_" + suffix;
  env.clientPath = L"C:\\no such folder\\Tavro.exe";
  return env;
}

// --- Registry ----------------------------------------------------------------------

void WriteSettingsValue(const std::wstring& key, const std::vector<uint8_t>& bytes) {
  HKEY h = nullptr;
  // Creates the key or opens an existing one; on failure nothing is written.
  if (RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr) !=
      ERROR_SUCCESS) {
    return;
  }
  RegSetValueExW(h, L"Settings", 0, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size()));
  RegCloseKey(h);
}

std::vector<uint8_t> ReadSettingsValue(const std::wstring& key) {
  // A value larger than 256 bytes, or not of binary type, makes RegGetValueW fail, so the result
  // is empty.
  std::vector<uint8_t> bytes(256);
  DWORD size = static_cast<DWORD>(bytes.size());
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), L"Settings", RRF_RT_REG_BINARY, nullptr, bytes.data(), &size) !=
      ERROR_SUCCESS) {
    return {};
  }
  // size now holds the stored length.
  bytes.resize(size);
  return bytes;
}

void DeleteSettingsValue(const std::wstring& key) {
  RegDeleteKeyValueW(HKEY_CURRENT_USER, key.c_str(), L"Settings");
}

void DeleteRegistryKey(const std::wstring& key) {
  // The tree call clears subkeys and values, then the key itself is removed; errors such as a
  // missing key are ignored.
  RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
  RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
}

std::vector<uint8_t> SettingsBytes(const KestraSourceSettings& s) {
  std::vector<uint8_t> bytes(kSourceSettingsBytes);
  EncodeSourceSettings(s, bytes.data());
  return bytes;
}

// --- Processes and paths --------------------------------------------------------------

std::wstring ProgramDir() {
  wchar_t path[MAX_PATH];
  const DWORD len = GetModuleFileNameW(nullptr, path, MAX_PATH);
  // Cut after the last separator: "C:\t\camera_tests.exe" becomes "C:\t\".
  std::wstring dir(path, len);
  const size_t slash = dir.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : dir.substr(0, slash + 1);
}

std::wstring WinePathFromEnv(const char* variable) {
  const char* value = getenv(variable);
  // Unset or empty gives an empty path without a trailing backslash.
  if (!value || !*value) return std::wstring();
  std::wstring path = L"Z:";
  // Slashes become backslashes and Z: is prefixed: "/opt/tavro" becomes "Z:\opt\tavro\".
  for (const char* p = value; *p; ++p) path += *p == '/' ? L'\\' : static_cast<wchar_t>(*p);
  if (path.back() != L'\\') path += L'\\';
  return path;
}

namespace {

HANDLE Start(const std::wstring& commandLine, HANDLE output) {
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  // With an output handle, stdout and stderr share it and handles are inherited; without one the
  // child gets neither.
  if (output) {
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = output;
    si.hStdError = output;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  }
  PROCESS_INFORMATION pi{};
  if (!harness::CreateProcessPatiently(nullptr, commandLine, output ? TRUE : FALSE, &si, &pi)) return nullptr;
  // Only the process handle is needed for waiting and the exit code.
  CloseHandle(pi.hThread);
  return pi.hProcess;
}

}  // namespace

HANDLE StartProcess(const std::wstring& commandLine) { return Start(commandLine, nullptr); }

DWORD RunProcess(const std::wstring& commandLine, DWORD timeoutMs, std::string* output) {
  std::wstring outPath;
  HANDLE out = nullptr;
  if (output) {
    wchar_t dir[MAX_PATH], file[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    GetTempFileNameW(dir, L"cam", 0, file);
    outPath = file;
    // Inheritable, so the child can write to it through its standard handles.
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    out = CreateFileW(file, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, CREATE_ALWAYS, 0, nullptr);
  }
  HANDLE process = Start(commandLine, out);
  // Stays 0xFFFFFFFF when the process did not start.
  DWORD code = 0xFFFFFFFF;
  if (process) {
    if (WaitForSingleObject(process, timeoutMs) == WAIT_OBJECT_0) {
      GetExitCodeProcess(process, &code);
    } else {
      // On a time-out the child is ended and given up to 5 s to exit before 0xFFFFFFFE is
      // reported.
      TerminateProcess(process, 0xFFFFFFFE);
      WaitForSingleObject(process, 5000);
      code = 0xFFFFFFFE;
    }
    CloseHandle(process);
  }
  if (out) {
    CloseHandle(out);
    // Cleared even when the file cannot be reopened, so stale output never carries over.
    output->clear();
    if (FILE* in = _wfopen(outPath.c_str(), L"rb")) {
      char buffer[4096];
      size_t n;
      while ((n = fread(buffer, 1, sizeof(buffer), in)) > 0) output->append(buffer, n);
      fclose(in);
    }
    DeleteFileW(outPath.c_str());
  }
  return code;
}

std::wstring FreshFolder(const std::wstring& name) {
  wchar_t dir[MAX_PATH];
  GetTempPathW(MAX_PATH, dir);
  // The process id keeps runs apart, e.g. "probe_4242".
  std::wstring folder = std::wstring(dir) + name + L"_" + std::to_wstring(GetCurrentProcessId());
  // Remove what an earlier run left.
  WIN32_FIND_DATAW fd;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &fd);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      // Only files at the top level are removed; CreateDirectoryW then fails harmlessly when the
      // folder remains.
      if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW((folder + L"\\" + fd.cFileName).c_str());
    } while (FindNextFileW(find, &fd));
    FindClose(find);
  }
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

// --- Probe output ------------------------------------------------------------------------

std::vector<ProbeFrameTimes> ReadProbeTimes(const std::wstring& folder) {
  std::vector<ProbeFrameTimes> times;
  FILE* f = _wfopen((folder + L"\\frames.txt").c_str(), L"r");
  if (!f) return times;
  char line[256];
  while (fgets(line, sizeof(line), f)) {
    if (line[0] == '#') continue;
    unsigned index = 0, bytes = 0;
    char start[32], stop[32];
    // Lines that do not hold four fields are skipped; "-" marks a missing time, so "3 400000 -
    // 1234" is timed without a stop.
    if (sscanf(line, "%u %31s %31s %u", &index, start, stop, &bytes) != 4) continue;
    ProbeFrameTimes t;
    t.timed = start[0] != '-';
    t.hasStop = stop[0] != '-';
    t.start = t.timed ? atoll(start) : 0;
    t.stop = t.hasStop ? atoll(stop) : 0;
    t.bytes = bytes;
    times.push_back(t);
  }
  fclose(f);
  return times;
}

bool ReadProbeFrame(const std::wstring& folder, int index, ProbeFormat format, int width, int height,
                    std::vector<uint8_t>* bgr) {
  wchar_t name[64];
  // Three-digit zero padding: index 7 opens "\frame_007.raw".
  swprintf(name, 64, L"\\frame_%03d.raw", index);
  FILE* f = _wfopen((folder + name).c_str(), L"rb");
  if (!f) return false;
  std::vector<uint8_t> data;
  uint8_t buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) data.insert(data.end(), buffer, buffer + n);
  fclose(f);
  // A missing file returns false before any conversion.
  return FrameToTopDownBgr(data.data(), data.size(), format, width, height, bgr);
}

std::wstring Quote(const std::wstring& s) { return L"\"" + s + L"\""; }

// --- The camera library and its client side ----------------------------------------------

std::wstring LibraryPath() { return WinePathFromEnv("TAVRO_DIST_DIR") + L"KestraSource.ax"; }

DWORD Regsvr32(const std::wstring& args) { return RunProcess(L"regsvr32.exe " + args, 60000); }

CameraWriter::CameraWriter(int width, int height) {
  // The event names carry the process id so camera_writer can open the same events by name.
  const std::wstring suffix = std::to_wstring(GetCurrentProcessId());
  const std::wstring readyName = L"TavroCameraWriterReady_" + suffix, stopName = L"TavroCameraWriterStop_" + suffix;
  // Manual reset: once set, the event stays signaled for every later wait.
  ready_ = CreateEventW(nullptr, TRUE, FALSE, readyName.c_str());
  stop_ = CreateEventW(nullptr, TRUE, FALSE, stopName.c_str());
  process_ = StartProcess(Quote(ProgramDir() + L"camera_writer.exe") + L" " + readyName + L" " + stopName + L" " +
                          std::to_wstring(width) + L" " + std::to_wstring(height));
  HANDLE both[2] = {ready_, process_};
  // ready is true only when the ready event wins; a writer that exits first, or 30 s without a
  // signal, leaves it false.
  ready = process_ && WaitForMultipleObjects(2, both, FALSE, 30000) == WAIT_OBJECT_0;
}

CameraWriter::~CameraWriter() {
  SetEvent(stop_);
  if (process_) {
    // The writer gets 10 s to exit after the stop event before it is terminated.
    if (WaitForSingleObject(process_, 10000) != WAIT_OBJECT_0) TerminateProcess(process_, 1);
    CloseHandle(process_);
  }
  CloseHandle(ready_);
  CloseHandle(stop_);
}
