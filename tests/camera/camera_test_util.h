// Helpers of the camera tests: a graph from a camera into Wine's sample
// grabber and null renderer with a collector that keeps every sample's bytes
// and times, the settings record in the registry, child processes, and the
// frames the camera probe saves.
#pragma once

#include <windows.h>
#include <dshow.h>
#include <wrl/client.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "filters/source/capture_context.h"
#include "filters/source/source_settings.h"
#include "platform/dshow/qedit_decls.h"
#include "tools/probe/probe_image.h"

using Microsoft::WRL::ComPtr;

struct GrabbedFrame {
  std::vector<uint8_t> data;
  HRESULT timeResult = E_FAIL;  // of IMediaSample::GetTime
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  int64_t arrivedMs = 0;  // on the performance counter
};

class FrameCollector : public ISampleGrabberCB {
 public:
  virtual ~FrameCollector() = default;
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP SampleCB(double, IMediaSample* sample) override;
  STDMETHODIMP BufferCB(double, BYTE*, LONG) override { return E_NOTIMPL; }

  // The callback of sample `index` (0-based) holds the stream for `ms`.
  void StallAt(size_t index, DWORD ms) {
    stallIndex_ = index;
    stallMs_ = ms;
  }
  bool WaitForCount(size_t n, DWORD timeoutMs);
  std::vector<GrabbedFrame> Frames();

 private:
  volatile LONG ref_ = 1;
  std::mutex mutex_;
  std::condition_variable cond_;
  std::vector<GrabbedFrame> frames_;
  size_t stallIndex_ = SIZE_MAX;
  DWORD stallMs_ = 0;
};

// camera -> sample grabber (requiring `subtype`) -> null renderer, connected
// directly (with `type` when given).
class CameraGraph {
 public:
  CameraGraph();
  ~CameraGraph();
  HRESULT Build(IBaseFilter* camera, const GUID& subtype, const AM_MEDIA_TYPE* type = nullptr);
  // The first half of Build: camera -> grabber only.
  HRESULT ConnectCamera(IBaseFilter* camera, const GUID& subtype, const AM_MEDIA_TYPE* type = nullptr);
  HRESULT Run() { return control->Run(); }
  HRESULT Pause() { return control->Pause(); }
  HRESULT Stop() { return control->Stop(); }

  ComPtr<IGraphBuilder> graph;
  ComPtr<IMediaControl> control;
  ComPtr<IBaseFilter> grabberFilter;
  ComPtr<ISampleGrabber> grabber;
  ComPtr<IBaseFilter> nullRenderer;
  FrameCollector* collector;
};

ComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION dir);

// Milliseconds on the performance counter.
int64_t NowMs();

// A capture environment of its own (shared-object names, registry key, a
// client path that does not exist), unique on this machine.
CaptureEnvironment UniqueCaptureEnvironment();

// --- Registry ---------------------------------------------------------------
void WriteSettingsValue(const std::wstring& key, const std::vector<uint8_t>& bytes);
// The stored "Settings" bytes; empty when missing.
std::vector<uint8_t> ReadSettingsValue(const std::wstring& key);
void DeleteSettingsValue(const std::wstring& key);
void DeleteRegistryKey(const std::wstring& key);
std::vector<uint8_t> SettingsBytes(const KestraSourceSettings& s);

// --- Processes and paths --------------------------------------------------------
// Folder of the running test program, with a trailing backslash.
std::wstring ProgramDir();
// A Linux path from the environment as a Wine path (Z:\...), with a trailing backslash.
std::wstring WinePathFromEnv(const char* variable);
// Runs a command line; its exit code (0xFFFFFFFF when it could not start,
// 0xFFFFFFFE on a time-out, when it is ended). Its output goes to `output`
// when given.
DWORD RunProcess(const std::wstring& commandLine, DWORD timeoutMs, std::string* output = nullptr);
// Starts a command line; the process handle (null on failure).
HANDLE StartProcess(const std::wstring& commandLine);
// A new empty folder under the temporary folder.
std::wstring FreshFolder(const std::wstring& name);
// The text in double quotes, as one argument of a command line.
std::wstring Quote(const std::wstring& s);

// --- The camera library and its client side ------------------------------------------
// This architecture's KestraSource.ax in the program folder under test.
std::wstring LibraryPath();
// regsvr32 with `args`; its exit code.
DWORD Regsvr32(const std::wstring& args);

// A writer process (camera_writer) pushing the quadrant picture of
// camera_pattern.h through the shared-memory renderer every 40 ms, as the
// client does; stopped by the destructor.
class CameraWriter {
 public:
  CameraWriter(int width, int height);
  ~CameraWriter();
  CameraWriter(const CameraWriter&) = delete;
  CameraWriter& operator=(const CameraWriter&) = delete;
  bool ready = false;  // the first frame is written

 private:
  HANDLE ready_, stop_, process_;
};

// --- Probe output ------------------------------------------------------------------
struct ProbeFrameTimes {
  bool timed = false, hasStop = false;
  long long start = 0, stop = 0;
  unsigned bytes = 0;
};
// The lines of frames.txt (after its header line).
std::vector<ProbeFrameTimes> ReadProbeTimes(const std::wstring& folder);
// Frame `index` of the probe's raw files as top-down blue-green-red pixels.
bool ReadProbeFrame(const std::wstring& folder, int index, ProbeFormat format, int width, int height,
                    std::vector<uint8_t>* bgr);
