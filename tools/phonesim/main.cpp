// phonesim: plays a phone app against the desktop client, for tests and
// demos: over Wi-Fi it connects to the client's TCP server; as an iPhone on
// the cable (--listen) it listens on the app's port and plays each
// connection that usbmuxd relays to it, with USB framing. See kUsage.
#include <windows.h>

#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/phonesim/phone_listener.h"
#include "tools/phonesim/phone_sim.h"
#include "tools/phonesim/tcp_transport.h"

namespace {

// Printed in full for --help and after any bad option.
const char kUsage[] =
    "usage: phonesim --clip FILE [options]\n"
    "Connects to the client over TCP and plays a phone: Status, optional Settings,\n"
    "waits for Start, sends the start information and streams the clip's tags.\n"
    "  --host HOST              client address (127.0.0.1)\n"
    "  --port N                 client port (5895)\n"
    "  --connect-timeout-ms MS  keep trying to connect this long (5000); with --listen,\n"
    "                           wait this long for each connection (-1: no limit)\n"
    "  --listen PORT            be an iPhone on the cable: listen on 127.0.0.1:PORT (the\n"
    "                           app's port, reached through usbmuxd) and play each\n"
    "                           connection with USB framing (implies --usb-framing)\n"
    "  --connections N          with --listen: connections to play, 0 = until stopped (1)\n"
    "  --clip FILE              FLV clip, H.264 + AAC\n"
    "  --info                   print what the clip holds and exit\n"
    "  --protocol N             protocol version sent in Status (8)\n"
    "  --status-flag N          flag byte of Status (0)\n"
    "  --settings a,b,c,d,e,f,g send these phone settings after Status\n"
    "  --name TEXT              device name (\"Tavro Test Phone\")\n"
    "  --width N --height N --fps N --sample-rate N --channels N\n"
    "  --reserved1 N --reserved2 N\n"
    "                           start information fields (default: from the clip)\n"
    "  --no-audio               announce no audio and send no audio tags\n"
    "  --fast                   stream as fast as possible (default: the clip's pace)\n"
    "  --loop N                 play the clip N times, 0 = until stopped (1)\n"
    "  --clock-base MS          add MS to every timestamp (0)\n"
    "  --command NAME[:ARG]@MS  send a phone command MS after the start information:\n"
    "                           record:1, record:0, snapshot, bye, or a code 0xNN;\n"
    "                           may be repeated\n"
    "  --record FILE            write each message received from the client as a line\n"
    "                           (\"FocusPoint 88 17 7F FF\"); - for stdout\n"
    "  --hold-ms MS             keep the connection this long after the stream\n"
    "                           (-1: until the client closes it); default 0, and -1\n"
    "                           for the faults silent and stall\n"
    "  --start-timeout-ms MS    wait this long for Start (10000)\n"
    "  --handshake-gap-ms MS    pause between Status and Settings (50)\n"
    "  --usb-framing            put every message behind the 16-byte USB frame header\n"
    "  --fault KIND[@N]         misbehave: silent, short-status, short-start, stall@N,\n"
    "                           truncate@N, length-over@N, length-huge@N,\n"
    "                           length-negative@N, length-zero@N, byte-writes\n"
    "                           (N: whole media messages sent before the fault)\n"
    "  --quiet                  no progress lines on stderr\n"
    "Exit code: 0 streamed or said bye, 1 usage or clip error, 2 cannot connect,\n"
    "3 no Start from the client, 4 connection lost.\n";

// Set only while a run or the listening loop is active, so that the console control handler, which
// runs on its own thread, can reach the live objects. Both are cleared before those objects are
// destroyed.
std::atomic<PhoneSim*> g_sim{nullptr};
std::atomic<PhoneListener*> g_listener{nullptr};

// Cancels the listener before stopping the run, so the accept loop also ends. Returning TRUE marks
// the event as handled, which keeps the process alive so main can close the record file and print
// the totals.
BOOL WINAPI OnConsoleCtrl(DWORD) {
  if (PhoneListener* l = g_listener.load()) l->Cancel();
  if (PhoneSim* sim = g_sim.load()) sim->Stop();
  return TRUE;
}

// The first call measures the size, terminator included, because the length is -1. The string gets
// n-1 characters, and the second call fills them. Empty or failed input gives an empty string.
std::string ToUtf8(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
  return out;
}

// Same two-call pattern as ToUtf8, in the other direction.
std::wstring ToWide(const std::string& text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring out(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &out[0], n);
  return out;
}

// Base 0 accepts decimal, 0x hex and leading-zero octal, so "0x1F" gives 31 while "08" fails at
// the '8'. Any trailing character rejects the value; callers check the ranges.
bool ParseInt(const std::string& s, long long* v) {
  if (s.empty()) return false;
  char* end = nullptr;
  *v = std::strtoll(s.c_str(), &end, 0);
  return end && *end == '\0';
}

// Splits at the last '@' for the time in milliseconds, then at ':' for the argument.
// "record:1@2500" gives Record, argument 1, at 2500 ms. "0x20@100" gives code 0x20 with argument
// 0.
bool ParseCommand(const std::string& text, ScheduledCommand* c) {
  const size_t at = text.rfind('@');
  if (at == std::string::npos) return false;
  long long ms;
  if (!ParseInt(text.substr(at + 1), &ms) || ms < 0) return false;
  c->atMs = static_cast<uint32_t>(ms);
  std::string name = text.substr(0, at);
  long long arg = 0;
  const size_t colon = name.find(':');
  if (colon != std::string::npos) {
    if (!ParseInt(name.substr(colon + 1), &arg) || arg < 0 || arg > 255) return false;
    name = name.substr(0, colon);
  }
  c->argument = static_cast<uint8_t>(arg);
  long long code;
  if (name == "record") {
    c->code = static_cast<uint8_t>(PhoneCommandCode::Record);
  } else if (name == "snapshot") {
    c->code = static_cast<uint8_t>(PhoneCommandCode::Snapshot);
  } else if (name == "bye") {
    c->code = static_cast<uint8_t>(PhoneCommandCode::Bye);
  } else if (ParseInt(name, &code) && code >= 0 && code <= 255) {
    c->code = static_cast<uint8_t>(code);
  } else {
    return false;
  }
  return true;
}

// Without '@', faultAt keeps its default. "stall@3" sets Stall after 3 whole media messages. An
// unknown name fails.
bool ParseFault(const std::string& text, PhoneSimOptions* o) {
  std::string name = text;
  const size_t at = text.find('@');
  if (at != std::string::npos) {
    long long n;
    if (!ParseInt(text.substr(at + 1), &n) || n < 0 || n > 1000000000) return false;
    o->faultAt = static_cast<int>(n);
    name = text.substr(0, at);
  }
  static const struct {
    const char* name;
    PhoneFault fault;
  } kFaults[] = {
      {"silent", PhoneFault::Silent},          {"short-status", PhoneFault::ShortStatus},
      {"short-start", PhoneFault::ShortStart}, {"stall", PhoneFault::Stall},
      {"truncate", PhoneFault::Truncate},      {"length-over", PhoneFault::LengthOver},
      {"length-huge", PhoneFault::LengthHuge}, {"length-negative", PhoneFault::LengthNegative},
      {"length-zero", PhoneFault::LengthZero}, {"byte-writes", PhoneFault::ByteWrites},
  };
  for (const auto& f : kFaults) {
    if (name == f.name) {
      o->fault = f.fault;
      return true;
    }
  }
  return false;
}

// The loop runs while pos <= size, so an empty field, including one after a trailing comma,
// reaches ParseInt and is refused. The count check comes before each write so bytes cannot
// overflow. Exactly kPhoneSettingsSize values are required.
bool ParseSettings(const std::string& text, PhoneSettings* s) {
  uint8_t bytes[kPhoneSettingsSize];
  size_t count = 0;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t comma = text.find(',', pos);
    if (comma == std::string::npos) comma = text.size();
    long long v;
    if (count >= kPhoneSettingsSize || !ParseInt(text.substr(pos, comma - pos), &v) || v < 0 || v > 255) return false;
    bytes[count++] = static_cast<uint8_t>(v);
    pos = comma + 1;
  }
  if (count != kPhoneSettingsSize) return false;
  *s = PhoneSettings::FromBytes(bytes);
  return true;
}

// Counts tags by type; sequence headers are counted among the video tags too.
void PrintClipInfo(const FlvClip& clip) {
  int video = 0, audio = 0, script = 0, sequenceHeaders = 0;
  for (const FlvTag& t : clip.tags) {
    if (t.type == kFlvVideo) ++video;
    if (t.type == kFlvAudio) ++audio;
    if (t.type == kFlvScript) ++script;
    if (t.IsAvcSequenceHeader()) ++sequenceHeaders;
  }
  std::printf("%dx%d, %.3g fps, audio %d Hz x %d, %u ms; tags: %d video (%d sequence headers), %d audio, %d script\n",
              clip.info.width, clip.info.height, clip.info.frameRate, clip.info.audioSampleRate,
              clip.info.audioChannels, clip.info.durationMs, video, sequenceHeaders, audio, script);
}

}  // namespace

// Takes the arguments as UTF-16 from the command line and converts them to UTF-8, so that text
// outside the ANSI code page keeps its characters.
int main() {
  int argc = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(ToUtf8(wargv[i]));
  LocalFree(wargv);

  PhoneSimOptions o;
  std::string host = "127.0.0.1", clipPath, recordPath;
  // Defaults; listenPort -1 means connect over TCP rather than listen.
  long long port = kPhonePort, connectTimeoutMs = 5000, listenPort = -1, connections = 1;
  bool info = false, quiet = false, holdGiven = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Each option takes its value by moving i forward; an option at the end with no value fails.
    auto value = [&](std::string* v) {
      if (i + 1 >= args.size()) return false;
      *v = args[++i];
      return true;
    };
    auto number = [&](long long* v) {
      std::string s;
      return value(&s) && ParseInt(s, v);
    };
    // Refuses values outside the 32-bit range rather than cutting them down.
    auto int32 = [&](int32_t* v) {
      long long n;
      if (!number(&n) || n < INT32_MIN || n > INT32_MAX) return false;
      *v = static_cast<int32_t>(n);
      return true;
    };
    long long n = 0;
    std::string s;
    bool ok = true;
    // Options can come in any order; a repeated one takes its last value. --listen also turns on
    // USB framing, and --settings marks the settings to be sent.
    if (a == "--host") ok = value(&host);
    else if (a == "--port") ok = number(&port) && port > 0 && port < 65536;
    else if (a == "--connect-timeout-ms") ok = number(&connectTimeoutMs) && connectTimeoutMs >= -1 && connectTimeoutMs <= INT32_MAX;
    else if (a == "--listen") { ok = number(&listenPort) && listenPort >= 0 && listenPort < 65536; o.usbFraming = true; }
    else if (a == "--connections") ok = number(&connections) && connections >= 0 && connections <= INT32_MAX;
    else if (a == "--clip") ok = value(&clipPath);
    else if (a == "--info") info = true;
    else if (a == "--protocol") { ok = number(&n) && n >= 0 && n <= 255; o.protocolVersion = static_cast<int>(n); }
    else if (a == "--status-flag") { ok = number(&n) && n >= 0 && n <= 255; o.statusFlag = static_cast<uint8_t>(n); }
    else if (a == "--settings") { ok = value(&s) && ParseSettings(s, &o.settings); o.sendSettings = true; }
    else if (a == "--name") { ok = value(&s); o.deviceName = Utf8ToUtf16(s); }
    else if (a == "--width") ok = int32(&o.width);
    else if (a == "--height") ok = int32(&o.height);
    else if (a == "--fps") ok = int32(&o.framesPerSecond);
    else if (a == "--sample-rate") ok = int32(&o.audioSampleRate);
    else if (a == "--channels") ok = int32(&o.audioChannels);
    else if (a == "--reserved1") ok = int32(&o.reserved1);
    else if (a == "--reserved2") ok = int32(&o.reserved2);
    else if (a == "--no-audio") o.noAudio = true;
    else if (a == "--fast") o.realTime = false;
    else if (a == "--loop") { ok = number(&n) && n >= 0 && n <= INT32_MAX; o.loops = static_cast<int>(n); }
    else if (a == "--clock-base") { ok = number(&n) && n >= 0 && n <= UINT32_MAX; o.clockBase = static_cast<uint32_t>(n); }
    else if (a == "--command") {
      // Each --command adds one more scheduled command, so several can be given.
      ScheduledCommand c;
      ok = value(&s) && ParseCommand(s, &c);
      o.commands.push_back(c);
    }
    else if (a == "--record") ok = value(&recordPath);
    else if (a == "--hold-ms") { ok = number(&n) && n >= -1 && n <= INT32_MAX; o.holdMs = static_cast<int>(n); holdGiven = true; }
    else if (a == "--start-timeout-ms") { ok = number(&n) && n >= 0 && n <= INT32_MAX; o.startTimeoutMs = static_cast<int>(n); }
    else if (a == "--handshake-gap-ms") { ok = number(&n) && n >= 0 && n <= INT32_MAX; o.handshakeGapMs = static_cast<int>(n); }
    else if (a == "--usb-framing") o.usbFraming = true;
    else if (a == "--fault") ok = value(&s) && ParseFault(s, &o);
    else if (a == "--quiet") quiet = true;
    else if (a == "--help" || a == "-h") { std::fputs(kUsage, stdout); return 0; }
    else ok = false;
    if (!ok) {
      std::fprintf(stderr, "phonesim: bad option or value: %s\n%s", a.c_str(), kUsage);
      return 1;
    }
  }
  // Silent and stall default to holding the connection until the client closes it, unless
  // --hold-ms was given, even as 0.
  if (!holdGiven && (o.fault == PhoneFault::Silent || o.fault == PhoneFault::Stall)) o.holdMs = -1;

  FlvClip clip;
  // The clip is required even for --info, and it is loaded before any connection is made.
  if (clipPath.empty()) {
    std::fprintf(stderr, "phonesim: --clip is required\n%s", kUsage);
    return 1;
  }
  std::string error;
  if (!LoadFlvFile(clipPath, &clip, &error)) {
    std::fprintf(stderr, "phonesim: %s\n", error.c_str());
    return 1;
  }
  if (info) {
    PrintClipInfo(clip);
    return 0;
  }

  // "-" writes the record to stdout, which is never closed.
  FILE* record = nullptr;
  if (recordPath == "-") {
    record = stdout;
  } else if (!recordPath.empty()) {
    record = _wfopen(ToWide(recordPath).c_str(), L"w");
    if (!record) {
      std::fprintf(stderr, "phonesim: cannot write %s\n", recordPath.c_str());
      return 1;
    }
  }

  // Captures the record file and quiet by value; each line is flushed at once so it is not lost if
  // the process is stopped.
  auto describe = [record, quiet](const ClientMessage& m) {
    const std::string line = DescribeClientMessage(m);
    if (record) {
      std::fprintf(record, "%s\n", line.c_str());
      std::fflush(record);
    }
    if (!quiet) std::fprintf(stderr, "phonesim: received %s\n", line.c_str());
  };
  // A new PhoneSim is made for each connection. g_sim points to it only during Run, and the stats
  // are copied out before it is destroyed.
  auto play = [&](PhoneTransport& transport, PhoneSimStats* stats) {
    PhoneSim sim(o, &clip);
    sim.SetControlSink(describe);
    g_sim = &sim;
    const PhoneSimResult result = sim.Run(transport);
    g_sim = nullptr;
    *stats = sim.Stats();
    return result;
  };

  // Stays Stopped if listening ends with no connection; that maps to exit code 0.
  PhoneSimResult result = PhoneSimResult::Stopped;
  PhoneSimStats stats;
  // Installed before listening or connecting, so Ctrl+C can cancel an accept or a connect in
  // progress.
  SetConsoleCtrlHandler(OnConsoleCtrl, TRUE);
  if (listenPort >= 0) {
    PhoneListener listener(static_cast<uint16_t>(listenPort));
    if (!listener.Listening()) {
      std::fprintf(stderr, "phonesim: cannot listen on 127.0.0.1:%lld\n", listenPort);
      if (record && record != stdout) std::fclose(record);
      return 2;
    }
    g_listener = &listener;
    if (!quiet) std::fprintf(stderr, "phonesim: listening on 127.0.0.1:%u\n", listener.Port());
    // With --connections 0 it serves until stopped. If no connection arrives before the first
    // timeout, the result is NoStart (exit 3); a timeout after that keeps the last result. A run
    // that ends Stopped ends the loop.
    for (long long served = 0; connections == 0 || served < connections; ++served) {
      auto transport = listener.Accept(static_cast<int>(connectTimeoutMs));
      if (!transport) {
        if (served == 0) result = PhoneSimResult::NoStart;
        break;
      }
      if (!quiet) std::fprintf(stderr, "phonesim: connection %lld\n", served + 1);
      result = play(*transport, &stats);
      if (!quiet) std::fprintf(stderr, "phonesim: connection %lld: %s\n", served + 1, PhoneSimResultName(result));
      if (result == PhoneSimResult::Stopped) break;
    }
    g_listener = nullptr;
  } else {
    // Keeps retrying for connectTimeoutMs; a failure leaves its text in error.
    auto transport = TcpTransport::Connect(host, static_cast<uint16_t>(port), static_cast<int>(connectTimeoutMs), &error);
    if (!transport) {
      std::fprintf(stderr, "phonesim: %s\n", error.c_str());
      if (record && record != stdout) std::fclose(record);
      return 2;
    }
    if (!quiet) std::fprintf(stderr, "phonesim: connected to %s:%lld\n", host.c_str(), port);
    result = play(*transport, &stats);
  }
  SetConsoleCtrlHandler(OnConsoleCtrl, FALSE);
  if (record && record != stdout) std::fclose(record);

  if (!quiet)
    std::fprintf(stderr, "phonesim: %s; sent %d video, %d audio, %d commands, %llu bytes\n",
                 PhoneSimResultName(result), stats.videoSent, stats.audioSent, stats.commandsSent,
                 static_cast<unsigned long long>(stats.bytesSent));
  // Every other result, Stopped included, exits with 0.
  switch (result) {
    case PhoneSimResult::NoStart: return 3;
    case PhoneSimResult::ConnectionLost: return 4;
    default: return 0;
  }
}
