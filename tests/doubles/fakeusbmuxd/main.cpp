// fake_usbmuxd: the fake usbmuxd as a program, for the end-to-end tests and
// for the native reference tools (inetcat, iproxy) to talk to.
//
//   fake_usbmuxd --port N [--device HANDLE:PRODUCT:UDID:PHONEPORT]...
//                [--control PORT] [--hold-connects]
//
// Each --device is attached at start; its device port 5895 is served by the
// phone app listening on 127.0.0.1:PHONEPORT (phonesim --listen). With
// --control the program takes line commands on that TCP port of 127.0.0.1:
//   attach HANDLE PRODUCT UDID PHONEPORT | detach HANDLE | quit
// each answered "ok" or "error". It prints "listening on 127.0.0.1:N" and
// runs until "quit" or Ctrl+C.
#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/doubles/fakeusbmuxd/fake_usbmuxd.h"

namespace {

// Set by Ctrl+C, by the quit command, or when the control port cannot be opened. main and
// ControlLoop poll it.
std::atomic<bool> g_quit{false};

// The system calls this on a separate thread. Returning TRUE marks the event handled, so the
// process keeps running until main's loop sees g_quit and calls Stop.
BOOL WINAPI OnConsoleCtrl(DWORD) {
  g_quit = true;
  return TRUE;
}

// Base 0 lets strtoull take decimal, 0x hex and leading-zero octal, e.g. "0x10" gives 16. Trailing
// text and values above `max` are rejected.
bool ParseNumber(const std::string& s, unsigned long long max, unsigned long long* v) {
  if (s.empty()) return false;
  char* end = nullptr;
  *v = std::strtoull(s.c_str(), &end, 0);
  return end && *end == '\0' && *v <= max;
}

bool MakeDevice(const std::string& handle, const std::string& product, const std::string& udid,
                const std::string& phonePort, FakeDevice* d) {
  unsigned long long h, p, port;
  // Handle 0 is refused because the relay bookkeeping uses 0 for "none". The UDID must be 1 to 64
  // characters long.
  if (!ParseNumber(handle, 0xFFFFFFFFu, &h) || h == 0 || !ParseNumber(product, 0xFFFFFFFFu, &p) ||
      !ParseNumber(phonePort, 65535, &port) || udid.empty() || udid.size() > 64)
    return false;
  d->handle = static_cast<uint32_t>(h);
  d->productId = static_cast<uint32_t>(p);
  d->udid = udid;
  d->ports.clear();
  // A phone port of 0 maps nothing, so a Connect to that device is answered ConnectionRefused.
  if (port) d->ports[5895] = static_cast<uint16_t>(port);
  return true;
}

// "HANDLE:PRODUCT:UDID:PHONEPORT"
bool ParseDevice(const std::string& text, FakeDevice* d) {
  // Exactly four ':'-separated parts are required, so a UDID containing ':' is refused. For
  // example, "1:4776:abc:9000" gives handle 1, product 4776, UDID abc and phone port 9000.
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, ':')) parts.push_back(part);
  return parts.size() == 4 && MakeDevice(parts[0], parts[1], parts[2], parts[3], d);
}

std::string Execute(FakeUsbmuxd& fake, const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  if (verb == "attach") {
    std::string h, p, u, port;
    FakeDevice d;
    if (!(in >> h >> p >> u >> port) || !MakeDevice(h, p, u, port, &d)) return "error";
    fake.Attach(d);
    return "ok";
  }
  if (verb == "detach") {
    std::string h;
    unsigned long long v;
    if (!(in >> h) || !ParseNumber(h, 0xFFFFFFFFu, &v)) return "error";
    // Detaching an unknown handle still answers "ok", because Detach simply ignores it.
    fake.Detach(static_cast<uint32_t>(v));
    return "ok";
  }
  if (verb == "quit") {
    g_quit = true;
    return "ok";
  }
  return "error";
}

// Serves control connections one at a time until quit.
void ControlLoop(FakeUsbmuxd& fake, uint16_t port) {
  SOCKET l = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  // On failure g_quit is set, so main goes straight on to Stop and exits with 0.
  if (bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(l, 4) != 0) {
    std::fprintf(stderr, "fake_usbmuxd: cannot listen for control on %u\n", port);
    closesocket(l);
    g_quit = true;
    return;
  }
  while (!g_quit) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(l, &set);
    timeval tv = {0, 100 * 1000};
    // Polls every 100 ms so a quit from Ctrl+C is noticed without a connection.
    if (select(0, &set, nullptr, nullptr, &tv) != 1) continue;
    SOCKET c = accept(l, nullptr, nullptr);
    if (c == INVALID_SOCKET) continue;
    std::string pending;
    char buf[256];
    // Lines may arrive split across recv calls, so bytes collect in `pending` and only complete
    // lines are executed.
    for (int n; !g_quit && (n = recv(c, buf, sizeof buf, 0)) > 0;) {
      pending.append(buf, static_cast<size_t>(n));
      // More than 4096 buffered bytes ends the connection, and the check runs before any line in
      // that buffer is handled.
      if (pending.size() > 4096) break;
      for (size_t eol; (eol = pending.find('\n')) != std::string::npos;) {
        std::string line = pending.substr(0, eol);
        pending.erase(0, eol + 1);
        // A trailing CR is removed so CRLF clients work.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string reply = Execute(fake, line) + "\n";
        std::fprintf(stderr, "fake_usbmuxd: %s: %s", line.c_str(), reply.c_str());
        send(c, reply.data(), static_cast<int>(reply.size()), 0);
      }
    }
    closesocket(c);
  }
  closesocket(l);
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults: port 27015 and no control port (0).
  unsigned long long port = 27015, control = 0;
  FakeUsbmuxd fake;
  std::vector<FakeDevice> devices;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    bool ok = true;
    if (a == "--port" && hasValue) {
      ok = ParseNumber(argv[++i], 65535, &port);
    } else if (a == "--control" && hasValue) {
      ok = ParseNumber(argv[++i], 65535, &control) && control != 0;
    } else if (a == "--device" && hasValue) {
      FakeDevice d;
      ok = ParseDevice(argv[++i], &d);
      devices.push_back(d);
    } else if (a == "--hold-connects") {
      fake.SetHoldConnects(true);
    } else {
      ok = false;
    }
    if (!ok) {
      std::fprintf(stderr,
                   "usage: fake_usbmuxd --port N [--device HANDLE:PRODUCT:UDID:PHONEPORT]... "
                   "[--control PORT] [--hold-connects]\n");
      return 1;
    }
  }
  // The devices are attached before Start, so the first Listen already gets them as its initial
  // Attached messages.
  for (const FakeDevice& d : devices) fake.Attach(d);
  if (!fake.Start(static_cast<uint16_t>(port))) {
    std::fprintf(stderr, "fake_usbmuxd: cannot listen on 127.0.0.1:%llu\n", port);
    return 2;
  }
  std::printf("listening on %s\n", fake.Address().c_str());
  std::fflush(stdout);
  // The handler is installed only after the "listening" line has been printed and flushed.
  SetConsoleCtrlHandler(OnConsoleCtrl, TRUE);
  if (control) {
    ControlLoop(fake, static_cast<uint16_t>(control));
  } else {
    while (!g_quit) Sleep(100);
  }
  fake.Stop();
  return 0;
}
