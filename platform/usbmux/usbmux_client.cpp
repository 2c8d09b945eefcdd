#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include "platform/usbmux/usbmux_client.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr char kDefaultAddress[] = "127.0.0.1:27015";
constexpr char kAddressVariable[] = "USBMUXD_SOCKET_ADDRESS";
// Every wait is cut into slices this long, so that a close, a cancel flag
// or the end of a subscription is noticed soon.
constexpr int kSliceMs = 50;
// Answers of the service, and the rest of a packet once it has begun.
constexpr int kAnswerTimeoutMs = 5000;
// Reaching the service (a TCP connect on this computer).
constexpr int kReachTimeoutMs = 2000;
// The monitor thread's pause before it tries the service again.
constexpr int kRetryMs = 1000;

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Windows Sockets, started once for the process.
bool SocketsReady() {
  static const bool ready = [] {
    WSADATA wsa;
    return WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
  }();
  return ready;
}

std::string ProgramName() {
  char path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string p(path, n < MAX_PATH ? n : 0);
  const size_t slash = p.find_last_of("\\/");
  if (slash != std::string::npos) p = p.substr(slash + 1);
  const size_t dot = p.rfind('.');
  if (dot != std::string::npos && dot > 0) p = p.substr(0, dot);
  return p.empty() ? "Tavro" : p;
}

// "host:port" of the service.
bool ServiceAddress(std::string* host, std::string* port) {
  char value[256] = {};
  const DWORD n = GetEnvironmentVariableA(kAddressVariable, value, sizeof value);
  std::string address = (n > 0 && n < sizeof value) ? std::string(value, n) : std::string(kDefaultAddress);
  const size_t colon = address.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 >= address.size()) return false;
  *host = address.substr(0, colon);
  *port = address.substr(colon + 1);
  return port->find_first_not_of("0123456789") == std::string::npos && port->size() <= 5;
}

// One TCP connection to the service. Shared by the callers that use it; the
// socket is closed when the last of them lets go, so a close from one
// thread (Close) never frees a socket that another thread is still using.
class MuxSocket {
public:
  explicit MuxSocket(SOCKET s) : s_(s) {}
  ~MuxSocket() { closesocket(s_); }
  MuxSocket(const MuxSocket&) = delete;
  MuxSocket& operator=(const MuxSocket&) = delete;

  // Makes every pending and later call fail with kUsbmuxErrClosed.
  void Close() {
    closed_ = true;
    shutdown(s_, SD_BOTH);
  }
  bool Closed() const { return closed_; }

  // Waits until the socket is readable (true) or writable; false with
  // `*error` on time-out (timeoutMs < 0: none), close or cancel.
  bool Wait(bool forWrite, int timeoutMs, const std::atomic<bool>* cancel, int* error) {
    const int64_t end = timeoutMs < 0 ? 0 : NowMs() + timeoutMs;
    for (;;) {
      if (closed_) {
        *error = kUsbmuxErrClosed;
        return false;
      }
      if (cancel && cancel->load()) {
        *error = kUsbmuxErrCancelled;
        return false;
      }
      int slice = kSliceMs;
      if (timeoutMs >= 0) {
        const int64_t left = end - NowMs();
        if (left <= 0) {
          *error = kUsbmuxErrTimedOut;
          return false;
        }
        slice = static_cast<int>(std::min<int64_t>(left, kSliceMs));
      }
      fd_set set, failed;
      FD_ZERO(&set);
      FD_SET(s_, &set);
      FD_ZERO(&failed);
      FD_SET(s_, &failed);
      timeval tv = {0, slice * 1000};
      // A connect that fails is reported among the exceptions, not as writable.
      const int r = forWrite ? select(0, nullptr, &set, &failed, &tv) : select(0, &set, nullptr, nullptr, &tv);
      if (r > 0) return true;
      if (r < 0) {
        *error = closed_ ? kUsbmuxErrClosed : kUsbmuxErrFailed;
        return false;
      }
    }
  }

  // One receive of at most `size` bytes: the count, or a negative error.
  int RecvSome(uint8_t* data, size_t size, int timeoutMs, const std::atomic<bool>* cancel) {
    for (;;) {
      int error = 0;
      if (!Wait(false, timeoutMs, cancel, &error)) return error;
      const int n = recv(s_, reinterpret_cast<char*>(data), static_cast<int>(std::min<size_t>(size, 1 << 30)), 0);
      if (n > 0) return n;
      if (n == 0 || closed_) return kUsbmuxErrClosed;
      if (WSAGetLastError() != WSAEWOULDBLOCK) return kUsbmuxErrClosed;
    }
  }

  // Exactly `size` bytes: the first within `firstTimeoutMs` (< 0: no
  // limit), the rest within kAnswerTimeoutMs. 0 or a negative error.
  int RecvExact(uint8_t* data, size_t size, int firstTimeoutMs, const std::atomic<bool>* cancel) {
    size_t have = 0;
    while (have < size) {
      const int n = RecvSome(data + have, size - have, have == 0 ? firstTimeoutMs : kAnswerTimeoutMs, cancel);
      if (n < 0) return n;
      have += static_cast<size_t>(n);
    }
    return 0;
  }

  // All `size` bytes; `*sent` counts those that went out.
  int SendAll(const uint8_t* data, size_t size, uint32_t* sent, const std::atomic<bool>* cancel) {
    std::lock_guard<std::mutex> g(sendLock_);  // one message at a time, never interleaved
    size_t done = 0;
    int result = 0;
    int64_t end = NowMs() + kUsbmuxSendTimeoutMs;
    while (done < size) {
      const int n = send(s_, reinterpret_cast<const char*>(data + done),
                         static_cast<int>(std::min<size_t>(size - done, 1 << 20)), 0);
      if (n > 0) {
        done += static_cast<size_t>(n);
        end = NowMs() + kUsbmuxSendTimeoutMs;  // the time-out counts from the last progress
        continue;
      }
      if (closed_ || (n < 0 && WSAGetLastError() != WSAEWOULDBLOCK)) {
        result = kUsbmuxErrClosed;
        break;
      }
      int error = 0;
      const int left = static_cast<int>(end - NowMs());
      if (left <= 0 || !Wait(true, left, cancel, &error)) {
        result = error ? error : kUsbmuxErrTimedOut;
        break;
      }
    }
    if (sent) *sent = static_cast<uint32_t>(done);
    return result;
  }

private:
  SOCKET s_;
  std::atomic<bool> closed_{false};
  std::mutex sendLock_;
};

// A non-blocking TCP connection to the service, or a negative error.
int ReachService(std::shared_ptr<MuxSocket>* out, const std::atomic<bool>* cancel) {
  if (!SocketsReady()) return kUsbmuxErrFailed;
  std::string host, port;
  if (!ServiceAddress(&host, &port)) return kUsbmuxErrNoDaemon;
  addrinfo hints = {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found) return kUsbmuxErrNoDaemon;
  SOCKET s = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
  if (s == INVALID_SOCKET) {
    freeaddrinfo(found);
    return kUsbmuxErrFailed;
  }
  auto sock = std::make_shared<MuxSocket>(s);
  u_long nonBlocking = 1;
  ioctlsocket(s, FIONBIO, &nonBlocking);
  BOOL noDelay = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
  const int r = connect(s, found->ai_addr, static_cast<int>(found->ai_addrlen));
  freeaddrinfo(found);
  if (r != 0) {
    const int e = WSAGetLastError();
    if (e != WSAEWOULDBLOCK && e != WSAEINPROGRESS) return kUsbmuxErrNoDaemon;
    int error = 0;
    if (!sock->Wait(true, kReachTimeoutMs, cancel, &error))
      return error == kUsbmuxErrCancelled ? error : kUsbmuxErrNoDaemon;
    int soError = 0;
    int len = sizeof soError;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &len) != 0 || soError != 0)
      return kUsbmuxErrNoDaemon;
  }
  *out = std::move(sock);
  return 0;
}

// Reads one packet of the service and what it says. `firstTimeoutMs` bounds
// the wait for its first byte (< 0: none).
int ReadAnswer(MuxSocket& s, int firstTimeoutMs, const std::atomic<bool>* cancel, UsbmuxAnswer* answer) {
  uint8_t head[kUsbmuxHeaderSize];
  int r = s.RecvExact(head, sizeof head, firstTimeoutMs, cancel);
  if (r < 0) return r;
  const UsbmuxHeader h = ReadUsbmuxHeader(head);
  if (!IsUsbmuxHeaderAcceptable(h)) return kUsbmuxErrProtocol;
  std::vector<uint8_t> payload(h.length - kUsbmuxHeaderSize);
  if (!payload.empty()) {
    r = s.RecvExact(payload.data(), payload.size(), kAnswerTimeoutMs, cancel);
    if (r < 0) return r;
  }
  *answer = ReadUsbmuxAnswer(payload.data(), payload.size());
  return answer->kind == UsbmuxAnswer::Malformed ? kUsbmuxErrProtocol : 0;
}

std::atomic<uint32_t> g_tag{1};

uint32_t NextTag() { return g_tag.fetch_add(1); }

// Sends a request and reads the answer to it.
int Ask(MuxSocket& s, const std::vector<uint8_t>& request, const std::atomic<bool>* cancel, int timeoutMs,
        UsbmuxAnswer* answer) {
  if (request.empty()) return kUsbmuxErrFailed;
  uint32_t sent = 0;
  int r = s.SendAll(request.data(), request.size(), &sent, cancel);
  if (r < 0) return r == kUsbmuxErrCancelled ? r : kUsbmuxErrNoDaemon;
  return ReadAnswer(s, timeoutMs, cancel, answer);
}

int ResultError(uint32_t number) {
  switch (static_cast<UsbmuxResult>(number)) {
    case UsbmuxResult::Ok: return 0;
    case UsbmuxResult::BadDevice: return kUsbmuxErrNoDevice;
    case UsbmuxResult::ConnectionRefused: return kUsbmuxErrRefused;
    default: return kUsbmuxErrProtocol;
  }
}

// --- connections ---------------------------------------------------------------

std::mutex g_connectionsLock;
std::map<int, std::shared_ptr<MuxSocket>> g_connections;
int g_nextConnection = 1;

std::shared_ptr<MuxSocket> FindConnection(int connection) {
  std::lock_guard<std::mutex> g(g_connectionsLock);
  auto it = g_connections.find(connection);
  return it == g_connections.end() ? nullptr : it->second;
}

// --- subscriptions ---------------------------------------------------------------

struct Subscription {
  UsbmuxEventCallback callback = nullptr;
  void* userData = nullptr;
  std::thread thread;
  std::atomic<bool> stop{false};
  std::atomic<bool> listening{false};
  std::mutex lock;  // guards `current`, and the wake-up below
  std::condition_variable wake;
  std::shared_ptr<MuxSocket> current;
  std::map<uint32_t, UsbmuxDevice> devices;  // by handle, monitor thread only

  void Emit(int type, const UsbmuxDevice& device) {
    if (stop) return;  // nobody listens any more
    UsbmuxEvent e;
    e.event = type;
    e.device = device;
    callback(&e, userData);
  }

  void Pause(int ms) {
    std::unique_lock<std::mutex> g(lock);
    wake.wait_for(g, std::chrono::milliseconds(ms), [this] { return stop.load(); });
  }

  // One Listen connection, served until it ends.
  void ListenOnce() {
    std::shared_ptr<MuxSocket> s;
    if (ReachService(&s, &stop) < 0) return;
    {
      std::lock_guard<std::mutex> g(lock);
      if (stop) return;
      current = s;
    }
    UsbmuxAnswer answer;
    if (Ask(*s, BuildListenRequest(NextTag(), ProgramName()), &stop, kAnswerTimeoutMs, &answer) == 0 &&
        answer.kind == UsbmuxAnswer::Result && answer.number == 0) {
      listening = true;
      while (!stop && ReadAnswer(*s, -1, &stop, &answer) == 0) {
        switch (answer.kind) {
          case UsbmuxAnswer::Attached: {
            const bool known = devices.count(answer.device.handle) != 0;
            devices[answer.device.handle] = answer.device;
            if (!known) Emit(kUsbmuxDeviceAdded, answer.device);
            break;
          }
          case UsbmuxAnswer::Detached: {
            auto it = devices.find(answer.device.handle);
            if (it != devices.end()) {
              const UsbmuxDevice gone = it->second;
              devices.erase(it);
              Emit(kUsbmuxDeviceRemoved, gone);
            }
            break;
          }
          case UsbmuxAnswer::Paired: {
            auto it = devices.find(answer.device.handle);
            if (it != devices.end()) Emit(kUsbmuxDevicePaired, it->second);
            break;
          }
          default:
            break;  // results and unknown messages: nothing to report
        }
      }
      listening = false;
    }
    {
      std::lock_guard<std::mutex> g(lock);
      current.reset();
    }
    s->Close();
    // The service went away: its devices went with it.
    for (const auto& d : devices) Emit(kUsbmuxDeviceRemoved, d.second);
    devices.clear();
  }

  void Run() {
    while (!stop) {
      ListenOnce();
      if (!stop) Pause(kRetryMs);
    }
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> g(lock);
      stop = true;
      if (current) current->Close();
    }
    wake.notify_all();
  }
};

std::mutex g_subscriptionsLock;
std::map<void*, std::unique_ptr<Subscription>> g_subscriptions;

}  // namespace

int usbmuxd_subscribe(UsbmuxEventCallback callback, void* userData) {
  if (!callback) return kUsbmuxErrInvalid;
  std::lock_guard<std::mutex> g(g_subscriptionsLock);
  if (g_subscriptions.count(userData)) return kUsbmuxErrInvalid;
  auto sub = std::make_unique<Subscription>();
  sub->callback = callback;
  sub->userData = userData;
  try {
    Subscription* raw = sub.get();
    sub->thread = std::thread([raw] { raw->Run(); });
  } catch (...) {
    return kUsbmuxErrFailed;
  }
  g_subscriptions[userData] = std::move(sub);
  return 0;
}

int usbmuxd_unsubscribe(void* userData) {
  std::unique_ptr<Subscription> sub;
  {
    std::lock_guard<std::mutex> g(g_subscriptionsLock);
    auto it = g_subscriptions.find(userData);
    if (it == g_subscriptions.end()) return kUsbmuxErrInvalid;
    sub = std::move(it->second);
    g_subscriptions.erase(it);
  }
  sub->Stop();
  if (sub->thread.get_id() == std::this_thread::get_id()) {
    // Called from its own handler: the thread ends once the handler returns.
    sub->thread.detach();
    sub.release();  // the detached thread still uses it; a misuse, kept alive
    return 0;
  }
  sub->thread.join();
  return 0;
}

bool usbmuxd_subscription_listening(void* userData) {
  std::lock_guard<std::mutex> g(g_subscriptionsLock);
  auto it = g_subscriptions.find(userData);
  return it != g_subscriptions.end() && it->second->listening;
}

int usbmuxd_get_device_list(std::vector<UsbmuxDevice>* devices) {
  if (!devices) return kUsbmuxErrInvalid;
  devices->clear();
  std::shared_ptr<MuxSocket> s;
  int r = ReachService(&s, nullptr);
  if (r < 0) return r;
  UsbmuxAnswer answer;
  r = Ask(*s, BuildListDevicesRequest(NextTag(), ProgramName()), nullptr, kAnswerTimeoutMs, &answer);
  s->Close();
  if (r < 0) return r;
  if (answer.kind != UsbmuxAnswer::DeviceList) return kUsbmuxErrProtocol;
  *devices = answer.devices;
  return static_cast<int>(devices->size());
}

int usbmuxd_connect(uint32_t handle, uint16_t port, const std::atomic<bool>* cancel) {
  std::shared_ptr<MuxSocket> s;
  int r = ReachService(&s, cancel);
  if (r < 0) return r;
  UsbmuxAnswer answer;
  r = Ask(*s, BuildConnectRequest(NextTag(), ProgramName(), handle, port), cancel, kUsbmuxConnectTimeoutMs, &answer);
  if (r == 0 && answer.kind != UsbmuxAnswer::Result) r = kUsbmuxErrProtocol;
  if (r == 0) r = ResultError(answer.number);
  if (r < 0) {
    s->Close();
    return r;
  }
  // From here on the connection carries the device port's bytes.
  std::lock_guard<std::mutex> g(g_connectionsLock);
  if (g_nextConnection == 0x7FFFFFFF) {
    s->Close();
    return kUsbmuxErrFailed;
  }
  const int id = g_nextConnection++;
  g_connections[id] = std::move(s);
  return id;
}

int usbmuxd_disconnect(int connection) {
  std::shared_ptr<MuxSocket> s;
  {
    std::lock_guard<std::mutex> g(g_connectionsLock);
    auto it = g_connections.find(connection);
    if (it == g_connections.end()) return kUsbmuxErrInvalid;
    s = std::move(it->second);
    g_connections.erase(it);
  }
  s->Close();
  return 0;
}

int usbmuxd_send(int connection, const void* data, uint32_t size, uint32_t* sent) {
  if (sent) *sent = 0;
  if (!data && size) return kUsbmuxErrInvalid;
  std::shared_ptr<MuxSocket> s = FindConnection(connection);
  if (!s) return kUsbmuxErrInvalid;
  return s->SendAll(static_cast<const uint8_t*>(data), size, sent, nullptr);
}

int usbmuxd_recv_timeout(int connection, void* data, uint32_t size, uint32_t* received, unsigned timeoutMs) {
  if (received) *received = 0;
  if (!data || size == 0 || !received) return kUsbmuxErrInvalid;
  std::shared_ptr<MuxSocket> s = FindConnection(connection);
  if (!s) return kUsbmuxErrInvalid;
  const int timeout = static_cast<int>(std::min<unsigned>(timeoutMs, 0x7FFFFFFF));
  const int n = s->RecvSome(static_cast<uint8_t*>(data), size, timeout, nullptr);
  if (n < 0) return n;
  *received = static_cast<uint32_t>(n);
  return 0;
}
