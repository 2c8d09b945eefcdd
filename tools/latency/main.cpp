// latency: how long a picture takes from the phone to a camera application.
//
// Per picture, the time from the phone simulator sending its media message
// to the client (Tavro.exe, listening on its phone port) to a camera
// application in another process (the camera probe, tools/probe) receiving
// that picture from the camera "Tavro". Both ends read the machine's
// performance counter, one clock for both processes. The clip
// (tests/data/latency-1920x1080-30.flv) carries each picture's index in its
// pixels, which the probe reads from every sample it gets.
//
// Run once per camera mode: variable rate (a sample as soon as a new frame is
// there) and paced (a sample every frame interval, 30 per second here); the
// camera's stored settings are set for the run and put back afterwards.
// Prints, per mode, how many pictures were shown and the median, 95th
// percentile and largest delay, the first second left out (start-up), and
// the same split in two at the shared frame memory (frame_watch.h): the
// client's part (phone to shared memory) and the camera's part (shared
// memory to the camera application).
//
//   latency [--clip FILE] [--host H] [--port N] [--modes variable,paced]
//           [--width W --height H] [--format yuy2|rgb24|rgb32] [--loops N]
//           [--probe FILE] [--keep-logs DIR] [--record on]
//
// With --record on, the phone presses its record button as it starts
// streaming and again at its end: the delays while the client records.
//
// Needs the client running and serving phones, and KestraSource.ax (of this
// architecture) registered. "bash scripts/bench.sh latency" does all of that.
// It measures and prints; it asserts nothing.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/latency/frame_watch.h"
#include "tools/latency/latency_stats.h"
#include "tools/phonesim/phone_sim.h"
#include "tools/phonesim/tcp_transport.h"
#include "tools/support/camera_settings.h"
#include "tools/support/tool_support.h"

namespace {

struct Options {
  std::string clip;
  std::string host = "127.0.0.1";
  uint16_t port = kPhonePort;
  std::vector<std::string> modes = {"variable", "paced"};
  int width = 1920, height = 1080;
  std::string format = "yuy2";
  int loops = 2;
  std::string probe;  // default: camera_probe.exe next to this program
  std::string keepLogs;
  bool record = false;  // the phone records its stream in the client
};

// The phone's connection, noting when each picture's media message starts
// to go out. The simulator sends every message in one call.
class StampingTransport : public PhoneTransport {
public:
  explicit StampingTransport(std::unique_ptr<TcpTransport> inner) : inner_(std::move(inner)) {}
  bool Send(const uint8_t* data, size_t size) override {
    // A video message of coded data: type 9, and AVC packet type 1 in the
    // payload's second byte.
    if (size > kMediaMessageHeaderSize + 1 && data[0] == static_cast<uint8_t>(MediaMessageType::Video) &&
        data[kMediaMessageHeaderSize + 1] == 1) {
      sent_.push_back(SharedClockUs());
    }
    return inner_->Send(data, size);
  }
  long Receive(uint8_t* data, size_t size, int timeoutMs) override { return inner_->Receive(data, size, timeoutMs); }
  void ShutdownSend() override { inner_->ShutdownSend(); }
  void Cancel() override { inner_->Cancel(); }
  const std::vector<int64_t>& sent() const { return sent_; }

private:
  std::unique_ptr<TcpTransport> inner_;
  std::vector<int64_t> sent_;
};

class Process {
public:
  bool Start(const std::string& commandLine) {
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back(0);
    STARTUPINFOA si{};
    si.cb = sizeof(si);
    return CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi_) != FALSE;
  }
  DWORD Wait(DWORD ms) {
    if (!pi_.hProcess) return 999;
    if (WaitForSingleObject(pi_.hProcess, ms) != WAIT_OBJECT_0) TerminateProcess(pi_.hProcess, 998);
    WaitForSingleObject(pi_.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi_.hProcess, &code);
    return code;
  }
  ~Process() {
    if (!pi_.hProcess) return;
    Wait(5000);
    CloseHandle(pi_.hThread);
    CloseHandle(pi_.hProcess);
  }

private:
  PROCESS_INFORMATION pi_{};
};

std::vector<CameraArrival> ReadArrivals(const std::string& path) {
  std::vector<CameraArrival> out;
  std::ifstream in(path);
  long long us;
  int index;
  while (in >> us >> index) out.push_back({us, index});
  return out;
}

void PrintStage(const char* name, const LatencyFigures& f) {
  printf("  %-40s %4d pictures; median %6.1f ms, 95th percentile %6.1f ms, max %6.1f ms\n", name, f.shown,
         f.medianMs, f.p95Ms, f.maxMs);
}

// The delays split at the shared frame memory: phone to the frame written
// (the client), and from there to the camera application.
void PrintStages(const std::vector<int64_t>& sent, int clipPictures, const std::vector<CameraArrival>& written,
                 const std::vector<double>& total, int warmup) {
  const std::vector<double> client = PictureDelays(sent, clipPictures, written, nullptr);
  std::vector<double> camera(total.size(), -1.0);
  for (size_t n = 0; n < total.size() && n < client.size(); ++n) {
    if (total[n] >= 0 && client[n] >= 0) camera[n] = total[n] - client[n];
  }
  PrintStage("client: phone -> shared memory", Summarize(client, warmup, 0));
  PrintStage("camera: shared memory -> application", Summarize(camera, warmup, 0));
}

// One run: the camera in `mode`, the clip played to the client.
bool RunMode(const Options& o, const FlvClip& clip, int clipPictures, const std::string& mode) {
  const bool paced = mode == "paced";
  const int fps = clip.info.frameRate > 0 ? static_cast<int>(clip.info.frameRate + 0.5) : 30;
  CameraSettingsForRun camera;
  if (!camera.Set(KestraSettingColorFormat, KestraColorAll) || !camera.Set(KestraSettingFixedRate, paced ? 1 : 0) ||
      !camera.Set(KestraSettingFrameInterval, 10000000 / fps)) {
    fprintf(stderr, "latency: the camera \"Tavro\" is not registered (KestraSource.ax)\n");
    return false;
  }
  const std::string tag = std::to_string(GetCurrentProcessId()) + "-" + mode;
  const std::string folder = o.keepLogs.empty() ? TempFolder("tavro-latency") : o.keepLogs;
  CreateDirectoryA(folder.c_str(), nullptr);
  const std::string log = folder + "\\arrivals-" + mode + ".txt";
  const std::string readyName = "TavroLatencyReady-" + tag, stopName = "TavroLatencyStop-" + tag;
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, readyName.c_str());
  HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, stopName.c_str());
  const double seconds = clip.info.durationMs / 1000.0 * o.loops;
  bool ok = false;
  {
    Process probe;
    const std::string probePath = o.probe.empty() ? ProgramFolder() + "\\camera_probe.exe" : o.probe;
    std::ostringstream cmd;
    cmd << '"' << probePath << "\" --format " << o.format << " --width " << o.width << " --height " << o.height
        << " --frames 1000000 --keep 1 --timeout " << static_cast<long>((seconds + 60) * 1000) << " --out \""
        << folder << "\" --index-log \"" << log << "\" --ready-event " << readyName << " --stop-event " << stopName;
    if (!probe.Start(cmd.str())) {
      fprintf(stderr, "latency: cannot start %s\n", probePath.c_str());
    } else if (WaitForSingleObject(ready, 30000) != WAIT_OBJECT_0) {
      fprintf(stderr, "latency: the camera application got no picture within 30 s\n");
      SetEvent(stop);
    } else {
      std::string error;
      auto tcp = TcpTransport::Connect(o.host, o.port, 60000, &error);
      if (!tcp) {
        fprintf(stderr, "latency: cannot reach the client at %s:%u: %s\n", o.host.c_str(), o.port, error.c_str());
        SetEvent(stop);
      } else {
        StampingTransport transport(std::move(tcp));
        PhoneSimOptions phone;
        phone.realTime = true;
        phone.loops = o.loops;
        phone.holdMs = 1000;  // the last pictures reach the camera meanwhile
        if (o.record) {
          const uint8_t record = static_cast<uint8_t>(PhoneCommandCode::Record);
          phone.commands = {{record, 1, 500}, {record, 0, static_cast<uint32_t>(seconds * 1000) - 500}};
        }
        PhoneSim sim(phone, &clip);
        FrameWatch watch;
        const bool watching = watch.Start();
        const PhoneSimResult result = sim.Run(transport);
        const std::vector<CameraArrival> written = watch.Stop();
        SetEvent(stop);
        const DWORD code = probe.Wait(30000);
        if (result != PhoneSimResult::Finished) {
          fprintf(stderr, "latency: the phone's run ended: %s\n", PhoneSimResultName(result));
        } else if (code != 0) {
          fprintf(stderr, "latency: the camera application ended with %lu\n", static_cast<unsigned long>(code));
        } else {
          int samples = 0;
          const std::vector<double> delays =
              PictureDelays(transport.sent(), clipPictures, ReadArrivals(log), &samples);
          const LatencyFigures f = Summarize(delays, fps, samples);
          printf("%-13s %4d pictures sent, %4d shown (%d samples showed one); delay median %6.1f ms, "
                 "95th percentile %6.1f ms, max %6.1f ms, mean %6.1f ms\n",
                 paced ? "paced" : "variable-rate", f.sent, f.shown, f.samples, f.medianMs, f.p95Ms, f.maxMs,
                 f.meanMs);
          ok = f.shown > 0;
          if (watching) PrintStages(transport.sent(), clipPictures, written, delays, fps);
        }
      }
    }
  }
  CloseHandle(ready);
  CloseHandle(stop);
  return ok;
}

bool Parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return false;
    const std::string v = argv[++i];
    if (a == "--clip") {
      o->clip = v;
    } else if (a == "--host") {
      o->host = v;
    } else if (a == "--port") {
      o->port = static_cast<uint16_t>(atoi(v.c_str()));
    } else if (a == "--modes") {
      o->modes.clear();
      std::stringstream s(v);
      for (std::string m; std::getline(s, m, ',');) {
        if (m != "variable" && m != "paced") return false;
        o->modes.push_back(m);
      }
    } else if (a == "--width") {
      o->width = atoi(v.c_str());
    } else if (a == "--height") {
      o->height = atoi(v.c_str());
    } else if (a == "--format") {
      if (v != "yuy2" && v != "rgb24" && v != "rgb32") return false;
      o->format = v;
    } else if (a == "--loops") {
      o->loops = atoi(v.c_str());
    } else if (a == "--probe") {
      o->probe = v;
    } else if (a == "--keep-logs") {
      o->keepLogs = v;
    } else if (a == "--record") {
      if (v != "on" && v != "off") return false;
      o->record = v == "on";
    } else {
      return false;
    }
  }
  return o->width > 0 && o->height > 0 && o->loops > 0 && !o->modes.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!Parse(argc, argv, &o)) {
    fprintf(stderr,
            "usage: latency [--clip FILE] [--host H] [--port N] [--modes variable,paced] [--width W --height H]\n"
            "               [--format yuy2|rgb24|rgb32] [--loops N] [--probe FILE] [--keep-logs DIR]\n"
            "               [--record on]\n");
    return 1;
  }
  if (o.clip.empty()) o.clip = TestDataPath("latency-1920x1080-30.flv");
  FlvClip clip;
  std::string error;
  if (!LoadFlvFile(o.clip, &clip, &error)) {
    fprintf(stderr, "latency: %s: %s\n", o.clip.c_str(), error.c_str());
    return 1;
  }
  int pictures = 0;
  for (const FlvTag& t : clip.tags) pictures += t.IsAvcCodedData() ? 1 : 0;
  printf("clip %s: %dx%d, %d pictures, played %d times; camera %s %dx%d; the first second is left out\n",
         o.clip.c_str(), clip.info.width, clip.info.height, pictures, o.loops, o.format.c_str(), o.width, o.height);
  fflush(stdout);
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 2;
  int failed = 0;
  for (const std::string& mode : o.modes) failed += RunMode(o, clip, pictures, mode) ? 0 : 1;
  CoUninitialize();
  return failed ? 2 : 0;
}
