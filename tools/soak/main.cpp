// soak_memory: the soak of the client. Tavro.exe serves round after round
// of simulated phones, over Wi-Fi and over USB (a fake usbmuxd, whose
// address the client gets in its environment) in turn: a few hostile phones
// first, then a good phone that streams a clip with commands and leaves at
// the end of its round (a Bye, a dropped connection, a detached device).
// Meanwhile a camera application (the camera probe) reads the camera
// "Tavro" and logs the picture index of the clip (tests/data/latency-*.flv)
// in every frame. Every interval the client's and the camera application's
// private bytes, working set, handles, threads and GDI objects are printed.
//
// At the end it prints a summary and checks: the client ran all along and
// closes when told; every good phone was served and its picture reached the
// camera; the camera application got frames all along (no gap over 5 s);
// and after the warm-up the client's figures stay flat (the largest of the
// last third of the samples at most --bound percent over the largest of the
// first third; judged on private bytes, handles, threads and GDI objects
// when there are at least 18 samples after warm-up). The handles Wine
// keeps for good (kWineLeftovers) are counted apart, each against what a
// phone may leave of it.
//
//   soak_memory --client FILE | --attach   [--minutes 30] [--interval 10]
//               [--warmup 3] [--round 30] [--hostile 3] [--no-usb] [--no-good] [--handles]
//               [--bound 5] [--register] [--clip FILE] [--probe FILE]
//               [--port N] [--format yuy2|rgb24|rgb32] [--width W --height H]
//
// --handles adds, at each sample, how Tavro.exe's handles changed by type and
// named object since the last sample; --no-good plays hostile phones only.
// --client starts that program (with "/silent") and ends it afterwards;
// --attach measures a Tavro.exe that is running already (no USB phones: its
// environment is its own). --register registers the camera and renderer
// libraries next to the client for the run. Exit code: 0 every check
// passed, 3 a check failed, 1 usage, 2 the run could not be set up.
// "bash scripts/bench.sh soak" runs it end to end.
#include <winsock2.h>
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

#include "tools/soak/handle_census.h"
#include "tools/soak/process_counters.h"
#include "tools/soak/soak_phones.h"
#include "tools/support/camera_settings.h"
#include "tools/support/tool_support.h"

namespace {

struct Options {
  std::string client;
  bool attach = false;
  double minutes = 30;
  int intervalS = 10;
  double warmupMinutes = 3;
  int roundS = 30;
  int hostile = 3;
  bool usb = true;
  double bound = 5;
  bool reg = false;
  bool good = true;      // a good phone ends each round
  bool handles = false;  // a census of Tavro.exe's handles by type at each sample
  std::string clip;
  std::string probe;
  uint16_t port = 5895;
  std::string format = "yuy2";
  int width = 1280, height = 720;
};

constexpr int64_t kLongestGapUs = 5000000;
// Samples after the warm-up that growth is judged on: fewer say nothing.
constexpr size_t kJudgedSamples = 18;

struct Watched {
  std::string name;
  HANDLE process = nullptr;
  DWORD id = 0;
  std::vector<ProcessCounters> samples;
  // The client's only, at each sample: its handles of each kind that Wine
  // keeps (kWineLeftovers), and the phones played so far.
  std::vector<std::vector<int>> wine;
  std::vector<int> phones, goodPhones;
};

// Handles that Wine 8.0 keeps in Tavro.exe and never gives back, counted
// apart: the rest of the handles are judged as the other figures are, these
// may grow by so many a phone (or a good phone) played and no more.
struct WineLeftover {
  const char* label;
  const char* type;  // a handle type of the census
  const char* name;  // a named object's "Type name", or null: the whole type
  int perPhone;
  int perGoodPhone;
};
const WineLeftover kWineLeftovers[] = {
    // Its filter graph makes a completion event for every graph and never
    // closes it; a connection builds a video and an audio graph.
    {"events", "Event", nullptr, 2, 0},
    // Looking a class up in the 32-bit registry view opens the
    // "Wow6432Node" key and never closes it. A good phone's snapshot and
    // recording each reveal their file in Explorer; a reveal that finds no
    // running Explorer serving the shell windows class looks it up so and
    // keeps up to two such keys.
    {"Wow6432Node keys", "Key", "Key \\REGISTRY\\Machine\\Software\\Classes\\Wow6432Node", 0, 4},
};
constexpr size_t kWineKinds = sizeof kWineLeftovers / sizeof kWineLeftovers[0];

int LeftoverCount(const HandleCensus& c, const WineLeftover& l) {
  return l.name ? CensusCount(c.byTypeName, l.name) : CensusCount(c.byType, l.type);
}

bool Launch(const std::string& commandLine, PROCESS_INFORMATION* pi) {
  std::vector<char> line(commandLine.begin(), commandLine.end());
  line.push_back(0);
  STARTUPINFOA si{};
  si.cb = sizeof(si);
  return CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, pi) != FALSE;
}

// Runs a command to its end; its exit code, or -1.
int RunToEnd(const std::string& commandLine) {
  PROCESS_INFORMATION pi{};
  if (!Launch(commandLine, &pi)) return -1;
  WaitForSingleObject(pi.hProcess, 60000);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<int>(code);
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

bool Alive(HANDLE process) { return process && WaitForSingleObject(process, 0) == WAIT_TIMEOUT; }

double Mb(uint64_t bytes) { return bytes / (1024.0 * 1024.0); }

// The largest of each figure over samples [from, to).
ProcessCounters Largest(const std::vector<ProcessCounters>& s, size_t from, size_t to) {
  ProcessCounters top;
  for (size_t i = from; i < to && i < s.size(); ++i) {
    top.privateBytes = std::max(top.privateBytes, s[i].privateBytes);
    top.workingSet = std::max(top.workingSet, s[i].workingSet);
    top.handles = std::max(top.handles, s[i].handles);
    top.threads = std::max(top.threads, s[i].threads);
    top.gdiObjects = std::max(top.gdiObjects, s[i].gdiObjects);
  }
  return top;
}

// Prints the growth of each figure after the warm-up (largest of the last
// third against the largest of the first third); false when one of the
// judged figures grows past the bound. Counts may move by two either way
// (a connection's thread, a socket) without growing.
bool PrintGrowth(const Watched& w, size_t warmup, double bound, bool judge) {
  if (w.samples.size() < warmup + 3) {
    printf("%s: too few samples after the warm-up\n", w.name.c_str());
    return !judge;
  }
  const size_t n = w.samples.size() - warmup;
  const size_t third = n / 3;
  const ProcessCounters a = Largest(w.samples, warmup, warmup + third);
  const ProcessCounters b = Largest(w.samples, w.samples.size() - third, w.samples.size());
  const bool judged = judge && n >= kJudgedSamples;
  bool flat = true;
  // The working set is shown, not judged: the system trims and grows it
  // at will.
  const auto line = [&](const char* what, double x, double y, const char* unit, double slack, bool judgeThis = true) {
    const double g = x > 0 ? (y - x) / x * 100 : 0.0;
    const bool grows = g > bound && y - x > slack;
    const char* verdict = x == 0 && y == 0 ? "(not reported)" : !judged || !judgeThis ? "" : grows ? "GROWS" : "flat";
    if (judged && judgeThis && grows && !(x == 0 && y == 0)) flat = false;
    printf("  %-14s %10.1f -> %10.1f %-3s %+6.1f%%  %s\n", what, x, y, unit, g, verdict);
  };
  printf("%s, largest of the first third after the warm-up -> largest of the last third%s:\n", w.name.c_str(),
         judged ? "" : (judge ? " (too short to judge)" : " (not judged)"));
  line("private bytes", Mb(a.privateBytes), Mb(b.privateBytes), "MB", 0);
  line("working set", Mb(a.workingSet), Mb(b.workingSet), "MB", 0, false);
  if (w.wine.size() == w.samples.size() && !w.samples.empty()) {
    // The handles but Wine's leftovers, judged as the rest; each leftover
    // against its allowance for the phones played from the first window's
    // start to the last window's end.
    const auto ours = [&](size_t i) {
      double n = w.samples[i].handles;
      for (int k : w.wine[i]) n -= k;
      return n;
    };
    double x = 0, y = 0;
    std::vector<double> wx(kWineKinds, 0), wy(kWineKinds, 0);
    for (size_t i = warmup; i < warmup + third; ++i) {
      x = std::max(x, ours(i));
      for (size_t k = 0; k < kWineKinds; ++k) wx[k] = std::max(wx[k], static_cast<double>(w.wine[i][k]));
    }
    for (size_t i = w.samples.size() - third; i < w.samples.size(); ++i) {
      y = std::max(y, ours(i));
      for (size_t k = 0; k < kWineKinds; ++k) wy[k] = std::max(wy[k], static_cast<double>(w.wine[i][k]));
    }
    line("handles", a.handles, b.handles, "", 2, false);
    line(" but Wine's", x, y, "", 2);
    const int phones = w.phones.back() - w.phones[warmup];
    const int good = w.goodPhones.back() - w.goodPhones[warmup];
    for (size_t k = 0; k < kWineKinds; ++k) {
      const WineLeftover& l = kWineLeftovers[k];
      const double allowed = 2.0 + l.perPhone * phones + l.perGoodPhone * good;
      const bool grows = wy[k] - wx[k] > allowed;
      if (judged && grows) flat = false;
      printf("   %-18s %6.0f -> %6.0f %+5.0f for %d phones (%d good), at most %.0f%s\n", l.label, wx[k], wy[k],
             wy[k] - wx[k], phones, good, allowed, !judged ? "" : grows ? "  GROWS" : "  within");
    }
  } else {
    line("handles", a.handles, b.handles, "", 2);
  }
  line("threads", a.threads, b.threads, "", 2);
  line("GDI objects", a.gdiObjects, b.gdiObjects, "", 2);
  return flat;
}

struct Arrival {
  int64_t us;
  int index;
};

std::vector<Arrival> ReadIndexLog(const std::string& path) {
  std::vector<Arrival> out;
  std::ifstream f(path);
  Arrival a;
  while (f >> a.us >> a.index) out.push_back(a);
  return out;
}

bool Parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--attach") { o->attach = true; continue; }
    if (a == "--no-usb") { o->usb = false; continue; }
    if (a == "--no-good") { o->good = false; continue; }
    if (a == "--handles") { o->handles = true; continue; }
    if (a == "--register") { o->reg = true; continue; }
    if (i + 1 >= argc) return false;
    const std::string v = argv[++i];
    if (a == "--client") o->client = v;
    else if (a == "--minutes") o->minutes = atof(v.c_str());
    else if (a == "--interval") o->intervalS = atoi(v.c_str());
    else if (a == "--warmup") o->warmupMinutes = atof(v.c_str());
    else if (a == "--round") o->roundS = atoi(v.c_str());
    else if (a == "--hostile") o->hostile = atoi(v.c_str());
    else if (a == "--bound") o->bound = atof(v.c_str());
    else if (a == "--clip") o->clip = v;
    else if (a == "--probe") o->probe = v;
    else if (a == "--port") o->port = static_cast<uint16_t>(atoi(v.c_str()));
    else if (a == "--format") o->format = v;
    else if (a == "--width") o->width = atoi(v.c_str());
    else if (a == "--height") o->height = atoi(v.c_str());
    else return false;
  }
  if (o->attach) o->usb = false;
  // A Unix path (a test's) as Wine's programs see it.
  if (!o->client.empty() && o->client[0] == '/') {
    std::replace(o->client.begin(), o->client.end(), '/', '\\');
    o->client = "Z:" + o->client;
  }
  return (o->attach != !o->client.empty()) && o->minutes > 0 && o->intervalS > 0 && o->warmupMinutes < o->minutes &&
         o->roundS >= 15 && o->hostile >= 0 && (!o->reg || !o->client.empty());
}

std::string Folder(const std::string& file) { return file.substr(0, file.find_last_of("\\/")); }

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!Parse(argc, argv, &o)) {
    fprintf(stderr,
            "usage: soak_memory --client FILE | --attach [--minutes 30] [--interval 10] [--warmup 3] [--round 30]\n"
            "                   [--hostile 3] [--no-usb] [--no-good] [--handles] [--bound 5] [--register] [--clip FILE] [--probe FILE]\n"
            "                   [--port N] [--format yuy2|rgb24|rgb32] [--width W --height H]\n");
    return 1;
  }
  setvbuf(stdout, nullptr, _IONBF, 0);
  if (o.clip.empty()) o.clip = TestDataPath("latency-1920x1080-30.flv");
  FlvClip clip;
  std::string error;
  if (!LoadFlvFile(o.clip, &clip, &error)) {
    fprintf(stderr, "soak_memory: %s: %s\n", o.clip.c_str(), error.c_str());
    return 1;
  }
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 2;
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 2;
  const char* const kLibraries[] = {"KestraRender.ax", "KestraSource.ax"};
  if (o.reg) {
    for (const char* lib : kLibraries) {
      if (RunToEnd("regsvr32.exe /s \"" + Folder(o.client) + "\\" + lib + "\"") != 0) {
        fprintf(stderr, "soak_memory: cannot register %s\n", lib);
        return 2;
      }
    }
  }
  int status = 0;
  {
    // Every format offered, whatever the camera was left with.
    CameraSettingsForRun settings;
    if (!settings.Set(KestraSettingColorFormat, KestraColorAll)) {
      fprintf(stderr, "soak_memory: the camera \"Tavro\" is not registered (KestraSource.ax)\n");
      return 2;
    }
    SoakPhonesOptions phoneOptions;
    phoneOptions.wifiPort = o.port;
    phoneOptions.roundMs = o.roundS * 1000;
    phoneOptions.hostilePerRound = o.hostile;
    phoneOptions.usb = o.usb;
    phoneOptions.goodPhone = o.good;
    SoakPhones phones(phoneOptions, &clip);
    if (o.usb && phones.UsbmuxdAddress().empty()) {
      fprintf(stderr, "soak_memory: the fake usbmuxd cannot listen\n");
      return 2;
    }

    Watched client, camera;
    client.name = "Tavro.exe";
    camera.name = "camera application";
    PROCESS_INFORMATION clientPi{}, probePi{};
    if (!o.client.empty()) {
      if (o.usb) SetEnvironmentVariableA("USBMUXD_SOCKET_ADDRESS", phones.UsbmuxdAddress().c_str());
      if (!Launch("\"" + o.client + "\" /silent", &clientPi)) {
        fprintf(stderr, "soak_memory: cannot start %s\n", o.client.c_str());
        return 2;
      }
      SetEnvironmentVariableA("USBMUXD_SOCKET_ADDRESS", nullptr);
      client.process = clientPi.hProcess;
      client.id = clientPi.dwProcessId;
    } else {
      client.id = FindProcess(L"Tavro.exe");
      client.process =
          client.id ? OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, client.id) : nullptr;
      if (!client.process) {
        fprintf(stderr, "soak_memory: no Tavro.exe is running\n");
        return 2;
      }
    }

    // The camera application, for the whole run and a minute more.
    const std::string stopName = "TavroSoakStop-" + std::to_string(GetCurrentProcessId());
    HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, stopName.c_str());
    const std::string folder = TempFolder("tavro-soak");
    const std::string indexLog = folder + "\\arrivals.txt";
    std::ostringstream probe;
    probe << '"' << (o.probe.empty() ? ProgramFolder() + "\\camera_probe.exe" : o.probe) << "\" --format "
          << o.format << " --width " << o.width << " --height " << o.height
          << " --frames 2000000000 --keep 1 --timeout " << static_cast<long>((o.minutes * 60 + 60) * 1000)
          << " --stop-event " << stopName << " --index-log \"" << indexLog << "\" --out \"" << folder << '"';
    if (!Launch(probe.str(), &probePi)) {
      fprintf(stderr, "soak_memory: cannot start the camera probe\n");
    } else {
      camera.process = probePi.hProcess;
      camera.id = probePi.dwProcessId;
    }

    printf("%.1f minutes, a sample every %d s; rounds of %d s: %d hostile phones, then a good one playing %s "
           "(%dx%d), over Wi-Fi%s in turn; the camera is read as %s %dx%d\n",
           o.minutes, o.intervalS, o.roundS, o.hostile, o.clip.c_str(), clip.info.width, clip.info.height,
           o.usb ? " and USB" : " only", o.format.c_str(), o.width, o.height);
    printf("%6s  %-44s  %-44s\n", "s", "Tavro.exe: private MB, working MB, handles, threads, GDI",
           "camera application: the same");
    const int64_t startUs = SharedClockUs();
    const int64_t endUs = startUs + static_cast<int64_t>(o.minutes * 60e6);
    std::thread phoneThread([&] { phones.Run(endUs); });

    HandleCensus firstCensus, lastCensus;
    const ULONGLONG start = GetTickCount64();
    const int samples = static_cast<int>(o.minutes * 60 / o.intervalS);
    bool clientLost = false;
    for (int i = 1; i <= samples && !clientLost; ++i) {
      const ULONGLONG due = start + static_cast<ULONGLONG>(i) * o.intervalS * 1000;
      const ULONGLONG now = GetTickCount64();
      if (due > now) Sleep(static_cast<DWORD>(due - now));
      char columns[2][80] = {"(ended)", "(ended)"};
      Watched* watched[2] = {&client, &camera};
      for (int k = 0; k < 2; ++k) {
        ProcessCounters c;
        if (Alive(watched[k]->process) && ReadProcessCounters(watched[k]->process, watched[k]->id, &c)) {
          watched[k]->samples.push_back(c);
          snprintf(columns[k], sizeof(columns[k]), "%8.1f %8.1f %6u %4u %5u", Mb(c.privateBytes), Mb(c.workingSet),
                   c.handles, c.threads, c.gdiObjects);
        }
      }
      const SoakPhonesSummary so = phones.Summary();
      printf("%6d  %-44s  %-44s  round %d\n", i * o.intervalS, columns[0], columns[1], so.rounds);
      HandleCensus census;
      const bool counted = Alive(client.process) && TakeHandleCensus(client.id, &census);
      if (counted && client.samples.size() == client.wine.size() + 1) {
        std::vector<int> kept;
        for (const WineLeftover& l : kWineLeftovers) kept.push_back(LeftoverCount(census, l));
        client.wine.push_back(kept);
        client.phones.push_back(so.hostile + static_cast<int>(so.good.size()));
        client.goodPhones.push_back(static_cast<int>(so.good.size()));
      }
      if (o.handles && counted) {
        if (!firstCensus.total) firstCensus = census;
        else printf("%s", HandleCensusGrowth(lastCensus, census).c_str());
        lastCensus = census;
      }
      clientLost = !Alive(client.process);
    }
    phones.Stop();
    phoneThread.join();
    if (o.handles && firstCensus.total) {
      printf("Tavro.exe's handles by type, first sample -> last (%d -> %d):\n%s", firstCensus.total,
             lastCensus.total, HandleCensusGrowth(firstCensus, lastCensus).c_str());
    }
    const bool probeRan = Alive(camera.process);
    SetEvent(stop);
    if (camera.process) WaitForSingleObject(camera.process, 60000);
    const SoakPhonesSummary so = phones.Summary();

    // The checks.
    std::vector<std::string> failures;
    const auto fail = [&](const std::string& what) { failures.push_back(what); };
    DWORD clientCode = STILL_ACTIVE;
    if (!Alive(client.process)) {
      GetExitCodeProcess(client.process, &clientCode);
      fail("Tavro.exe ended during the soak (exit code " + std::to_string(clientCode) + ")");
    }

    const std::vector<Arrival> arrivals = ReadIndexLog(indexLog);
    int64_t longestGap = 0, gapAtUs = 0;
    int pictures = 0;
    for (size_t i = 1; i < arrivals.size(); ++i) {
      if (arrivals[i].us - arrivals[i - 1].us > longestGap) {
        longestGap = arrivals[i].us - arrivals[i - 1].us;
        gapAtUs = arrivals[i - 1].us;
      }
    }
    for (const Arrival& a : arrivals) pictures += a.index >= 0;
    if (!probeRan) fail("the camera application ended before the soak did");
    if (arrivals.empty()) {
      fail("the camera application logged no frames");
    } else {
      const int64_t tail = endUs - arrivals.back().us;
      if (tail > longestGap) {
        longestGap = tail;
        gapAtUs = arrivals.back().us;
      }
      if (longestGap > kLongestGapUs) {
        fail("the camera application got no frame for " + std::to_string(longestGap / 1000) + " ms from " +
             std::to_string((gapAtUs - startUs) / 1000000) + " s");
      }
    }

    int served = 0, servedUsb = 0, pictureBack = 0;
    for (const GoodPhoneRecord& g : so.good) {
      const std::string who = std::string(g.usb ? "USB" : "Wi-Fi") + " phone of round " + std::to_string(g.round + 1);
      if (!g.problem.empty()) {
        fail(who + ": " + g.problem);
        continue;
      }
      const bool cut = g.ending == "the soak's end";
      if (!g.served || (cut && g.streamToUs - g.streamFromUs < 5000000)) continue;  // too little to judge
      ++served;
      servedUsb += g.usb;
      // Its picture, moving: at least two of the clip's pictures while it
      // streamed.
      int seen = 0, last = -1;
      for (const Arrival& a : arrivals) {
        if (a.index < 0 || a.us < g.streamFromUs || a.us > g.streamToUs + 1000000 || a.index == last) continue;
        ++seen;
        last = a.index;
      }
      if (seen >= 2) {
        ++pictureBack;
      } else {
        fail(who + " (" + std::to_string(g.videoSent) + " video messages, left by " + g.ending +
             "): its picture never reached the camera");
      }
    }
    if (so.good.empty()) fail("no good phone was played");

    printf("\nphones: %d rounds; %d hostile phones (%d over USB); %d of %d good phones served (%d over USB), the "
           "picture back in the camera for %d\n",
           so.rounds, so.hostile, so.hostileUsb, served, static_cast<int>(so.good.size()), servedUsb, pictureBack);
    printf("camera application: %d frames, %d with the phone's picture, longest gap %lld ms\n",
           static_cast<int>(arrivals.size()), pictures, static_cast<long long>(longestGap / 1000));
    const size_t warmup = static_cast<size_t>(o.warmupMinutes * 60 / o.intervalS);
    if (!PrintGrowth(client, warmup, o.bound, true)) fail("Tavro.exe's figures grow after the warm-up");
    PrintGrowth(camera, warmup, o.bound, false);

    if (clientPi.hProcess) {
      // As the tray's confirmed Exit does; a client that does not close is
      // a fault of its own.
      if (Alive(clientPi.hProcess)) {
        if (HWND w = FindWindowW(L"TavroMainFrame", nullptr)) PostMessageW(w, WM_CLOSE, 1, 0);
        if (WaitForSingleObject(clientPi.hProcess, 60000) != WAIT_OBJECT_0) {
          fail("Tavro.exe did not close when told at the end");
          TerminateProcess(clientPi.hProcess, 99);
          WaitForSingleObject(clientPi.hProcess, 10000);
        }
      }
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

    if (failures.empty()) {
      printf("soak: every check passed\n");
    } else {
      for (const std::string& f : failures) printf("soak: FAILED: %s\n", f.c_str());
      status = 3;
    }
  }
  if (o.reg) {
    for (const char* lib : kLibraries) RunToEnd("regsvr32.exe /u /s \"" + Folder(o.client) + "\\" + lib + "\"");
  }
  return status;
}
