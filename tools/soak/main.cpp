// soak_memory: memory over time. The client (Tavro.exe) serves a simulated
// phone streaming a 1080p30 clip over and over while a camera application
// (the camera probe) reads the camera "Tavro"; every interval the client's
// and the camera application's private bytes, working set, handles,
// threads and GDI objects are printed. At the end, each figure's growth from
// the end of the warm-up to the largest later value; flat means at most 5%.
//
//   soak_memory --client FILE | --attach   [--minutes 10] [--interval 10]
//               [--warmup 2] [--clip FILE] [--probe FILE] [--port N]
//               [--format yuy2|rgb24|rgb32] [--width W --height H]
//
// --client starts that program (with "/silent") and ends it afterwards;
// --attach measures a Tavro.exe that is running already. KestraSource.ax of
// this architecture must be registered: "bash scripts/bench.sh soak" does
// all of it. It measures and prints; it asserts nothing.
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/phonesim/phone_sim.h"
#include "tools/phonesim/tcp_transport.h"
#include "tools/soak/process_counters.h"
#include "tools/support/camera_settings.h"
#include "tools/support/tool_support.h"

namespace {

struct Options {
  std::string client;
  bool attach = false;
  double minutes = 10;
  int intervalS = 10;
  double warmupMinutes = 2;
  std::string clip;
  std::string probe;
  uint16_t port = kPhonePort;
  std::string format = "yuy2";
  int width = 1280, height = 720;
};

struct Watched {
  std::string name;
  HANDLE process = nullptr;
  DWORD id = 0;
  std::vector<ProcessCounters> samples;
};

bool Launch(const std::string& commandLine, PROCESS_INFORMATION* pi) {
  std::vector<char> line(commandLine.begin(), commandLine.end());
  line.push_back(0);
  STARTUPINFOA si{};
  si.cb = sizeof(si);
  return CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, pi) != FALSE;
}

DWORD FindProcess(const wchar_t* exe) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W p{};
  p.dwSize = sizeof(p);
  DWORD id = 0;
  for (BOOL more = Process32FirstW(snapshot, &p); more && !id; more = Process32NextW(snapshot, &p)) {
    if (_wcsicmp(p.szExeFile, exe) == 0) id = p.th32ProcessID;
  }
  CloseHandle(snapshot);
  return id;
}

double Mb(uint64_t bytes) { return bytes / (1024.0 * 1024.0); }

// Growth from the first sample at or after `from` to the largest later one.
void PrintGrowth(const Watched& w, size_t from) {
  if (from >= w.samples.size()) {
    printf("%s: no samples after the warm-up\n", w.name.c_str());
    return;
  }
  const ProcessCounters& base = w.samples[from];
  ProcessCounters top = base;
  for (size_t i = from; i < w.samples.size(); ++i) {
    const ProcessCounters& s = w.samples[i];
    top.privateBytes = std::max(top.privateBytes, s.privateBytes);
    top.workingSet = std::max(top.workingSet, s.workingSet);
    top.handles = std::max(top.handles, s.handles);
    top.threads = std::max(top.threads, s.threads);
    top.gdiObjects = std::max(top.gdiObjects, s.gdiObjects);
  }
  const auto growth = [](double a, double b) { return a > 0 ? (b - a) / a * 100 : 0.0; };
  const auto line = [&](const char* what, double a, double b, const char* unit) {
    const double g = growth(a, b);
    printf("  %-14s %10.1f -> %10.1f %-3s %+6.1f%%  %s\n", what, a, b, unit, g,
           a == 0 && b == 0 ? "(not reported)" : g <= 5.0 ? "flat" : "GROWS");
  };
  printf("%s, after the warm-up:\n", w.name.c_str());
  line("private bytes", Mb(base.privateBytes), Mb(top.privateBytes), "MB");
  line("working set", Mb(base.workingSet), Mb(top.workingSet), "MB");
  line("handles", base.handles, top.handles, "");
  line("threads", base.threads, top.threads, "");
  line("GDI objects", base.gdiObjects, top.gdiObjects, "");
}

bool Parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--attach") {
      o->attach = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    const std::string v = argv[++i];
    if (a == "--client") o->client = v;
    else if (a == "--minutes") o->minutes = atof(v.c_str());
    else if (a == "--interval") o->intervalS = atoi(v.c_str());
    else if (a == "--warmup") o->warmupMinutes = atof(v.c_str());
    else if (a == "--clip") o->clip = v;
    else if (a == "--probe") o->probe = v;
    else if (a == "--port") o->port = static_cast<uint16_t>(atoi(v.c_str()));
    else if (a == "--format") o->format = v;
    else if (a == "--width") o->width = atoi(v.c_str());
    else if (a == "--height") o->height = atoi(v.c_str());
    else return false;
  }
  return (o->attach != !o->client.empty()) && o->minutes > 0 && o->intervalS > 0 && o->warmupMinutes < o->minutes;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!Parse(argc, argv, &o)) {
    fprintf(stderr,
            "usage: soak_memory --client FILE | --attach [--minutes 10] [--interval 10] [--warmup 2] [--clip FILE]\n"
            "                   [--probe FILE] [--port N] [--format yuy2|rgb24|rgb32] [--width W --height H]\n");
    return 1;
  }
  if (o.clip.empty()) o.clip = TestDataPath("bench-1920x1080-30.flv");
  FlvClip clip;
  std::string error;
  if (!LoadFlvFile(o.clip, &clip, &error)) {
    fprintf(stderr, "soak_memory: %s: %s\n", o.clip.c_str(), error.c_str());
    return 1;
  }

  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 2;
  // Every format offered, whatever the camera was left with.
  CameraSettingsForRun settings;
  if (!settings.Set(KestraSettingColorFormat, KestraColorAll)) {
    fprintf(stderr, "soak_memory: the camera \"Tavro\" is not registered (KestraSource.ax)\n");
    return 2;
  }
  Watched client, camera;
  client.name = "Tavro.exe";
  camera.name = "camera application";
  PROCESS_INFORMATION clientPi{}, probePi{};
  if (!o.client.empty()) {
    if (!Launch("\"" + o.client + "\" /silent", &clientPi)) {
      fprintf(stderr, "soak_memory: cannot start %s\n", o.client.c_str());
      return 2;
    }
    client.process = clientPi.hProcess;
    client.id = clientPi.dwProcessId;
  } else {
    client.id = FindProcess(L"Tavro.exe");
    client.process = client.id ? OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, client.id) : nullptr;
    if (!client.process) {
      fprintf(stderr, "soak_memory: no Tavro.exe is running\n");
      return 2;
    }
  }

  // The phone: the clip over and over, at its own pace, until stopped.
  PhoneSimOptions phoneOptions;
  phoneOptions.loops = 0;
  phoneOptions.realTime = true;
  PhoneSim phone(phoneOptions, &clip);
  PhoneSimResult phoneResult = PhoneSimResult::Stopped;
  std::thread phoneThread([&] {
    std::string why;
    // A client started just now may take a while (a busy machine, its first
    // start in a Wine prefix) before it listens.
    auto tcp = TcpTransport::Connect("127.0.0.1", o.port, 120000, &why);
    if (!tcp) {
      fprintf(stderr, "soak_memory: cannot reach the client: %s\n", why.c_str());
      phoneResult = PhoneSimResult::ConnectionLost;
      return;
    }
    phoneResult = phone.Run(*tcp);
  });

  // The camera application, for the whole run and a minute more.
  const std::string stopName = "TavroSoakStop-" + std::to_string(GetCurrentProcessId());
  HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, stopName.c_str());
  const std::string folder = TempFolder("tavro-soak");
  std::ostringstream probe;
  probe << '"' << (o.probe.empty() ? ProgramFolder() + "\\camera_probe.exe" : o.probe) << "\" --format " << o.format
        << " --width " << o.width << " --height " << o.height << " --frames 2000000000 --keep 1 --timeout "
        << static_cast<long>((o.minutes * 60 + 60) * 1000) << " --stop-event " << stopName << " --out \"" << folder
        << '"';
  if (!Launch(probe.str(), &probePi)) {
    fprintf(stderr, "soak_memory: cannot start the camera probe\n");
  } else {
    camera.process = probePi.hProcess;
    camera.id = probePi.dwProcessId;
  }

  printf("%.1f minutes, a sample every %d s; the phone plays %s (%dx%d) over and over; the camera is read as %s "
         "%dx%d\n", o.minutes, o.intervalS, o.clip.c_str(), clip.info.width, clip.info.height, o.format.c_str(),
         o.width, o.height);
  printf("%6s  %-52s  %-52s\n", "s", "Tavro.exe: private MB, working set MB, handles, threads, GDI",
         "camera application: the same");
  const ULONGLONG start = GetTickCount64();
  const int samples = static_cast<int>(o.minutes * 60 / o.intervalS);
  for (int i = 1; i <= samples; ++i) {
    const ULONGLONG due = start + static_cast<ULONGLONG>(i) * o.intervalS * 1000;
    const ULONGLONG now = GetTickCount64();
    if (due > now) Sleep(static_cast<DWORD>(due - now));
    char columns[2][80] = {"(ended)", "(ended)"};
    Watched* watched[2] = {&client, &camera};
    for (int k = 0; k < 2; ++k) {
      ProcessCounters c;
      if (watched[k]->process && ReadProcessCounters(watched[k]->process, watched[k]->id, &c)) {
        watched[k]->samples.push_back(c);
        snprintf(columns[k], sizeof(columns[k]), "%8.1f %8.1f %6u %4u %5u", Mb(c.privateBytes), Mb(c.workingSet),
                 c.handles, c.threads, c.gdiObjects);
      }
    }
    printf("%6d  %-52s  %-52s\n", i * o.intervalS, columns[0], columns[1]);
    fflush(stdout);
  }

  phone.Stop();
  phoneThread.join();
  SetEvent(stop);
  if (camera.process) WaitForSingleObject(camera.process, 30000);
  const PhoneSimStats stats = phone.Stats();
  std::ifstream framesTxt(folder + "\\frames.txt");
  std::string header;
  std::getline(framesTxt, header);
  printf("phone: %d video and %d audio messages sent (%s); camera: %s\n", stats.videoSent, stats.audioSent,
         PhoneSimResultName(phoneResult), header.empty() ? "no frames.txt" : header.c_str());
  const size_t afterWarmup = static_cast<size_t>(o.warmupMinutes * 60 / o.intervalS);
  PrintGrowth(client, afterWarmup > 0 ? afterWarmup - 1 : 0);
  PrintGrowth(camera, afterWarmup > 0 ? afterWarmup - 1 : 0);

  if (clientPi.hProcess) {
    TerminateProcess(clientPi.hProcess, 0);
    WaitForSingleObject(clientPi.hProcess, 10000);
    CloseHandle(clientPi.hThread);
    CloseHandle(clientPi.hProcess);
  } else if (client.process) {
    CloseHandle(client.process);
  }
  if (probePi.hProcess) {
    TerminateProcess(probePi.hProcess, 0);
    CloseHandle(probePi.hThread);
    CloseHandle(probePi.hProcess);
  }
  CloseHandle(stop);
  // Figures of a client that served no phone say nothing about a stream.
  if (stats.videoSent < 30 * o.intervalS) {
    fprintf(stderr, "soak_memory: the phone's stream did not run (%d video messages sent): no figures of a stream\n",
            stats.videoSent);
    return 3;
  }
  return 0;
}
