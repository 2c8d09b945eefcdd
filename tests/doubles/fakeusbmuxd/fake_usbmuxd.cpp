/*
 * Serves the usbmux plist protocol on a loopback TCP port so tests can stand in for the real
 * service. Start binds the socket and starts an accept thread. Each accepted connection gets a
 * Client and a Serve thread, which reads framed packets, parses their plist and answers Listen,
 * ListDevices or Connect. Listeners then get Attached and Detached broadcasts. A Connect hands the
 * thread to Relay, which copies bytes between the client and a loopback socket for the device
 * port. Devices, clients, threads and the request log are shared under lock_, each client's writes
 * go under its own sendLock, and Stop closes everything and joins every thread.
 */
#include "tests/doubles/fakeusbmuxd/fake_usbmuxd.h"

#include <ws2tcpip.h>

#include <plist/plist.h>

#include <algorithm>
#include <chrono>

#include "platform/usbmux/usbmux_protocol.h"

namespace {

// Timeout of every select, in milliseconds. Each wait loop wakes at least this often to recheck
// `closed` and `stopping_`, so Close and Stop take effect within about one slice.
constexpr int kSliceMs = 50;

// Deleter that lets PlistPtr free a whole plist tree (a root dict and the nodes set into it) on
// every return path.
struct PlistFree {
  void operator()(void* p) const { plist_free(static_cast<plist_t>(p)); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// Serializes the dict to XML and frames it with the given tag. If plist_to_xml yields no buffer,
// the packet carries an empty payload. The XML buffer is freed here, and the dict stays owned by
// the caller.
std::vector<uint8_t> Packet(uint32_t tag, const PlistPtr& dict) {
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(dict.get(), &xml, &length);
  std::vector<uint8_t> packet = BuildUsbmuxPacket(tag, xml ? std::string(xml, length) : std::string());
  if (xml) plist_to_xml_free(xml);
  return packet;
}

// Builds a reply of MessageType Result. It echoes the request's tag so the client can match reply
// to request. Serve passes 0 for success and a UsbmuxResult value otherwise.
std::vector<uint8_t> ResultPacket(uint32_t tag, uint32_t number) {
  PlistPtr d(plist_new_dict());
  plist_dict_set_item(d.get(), "MessageType", plist_new_string("Result"));
  plist_dict_set_item(d.get(), "Number", plist_new_uint(number));
  return Packet(tag, d);
}

// A device as the service describes it: in Attached and in the device list.
plist_t DeviceDict(const FakeDevice& device) {
  // DeviceID appears both at the top level and inside Properties, with the same handle. The caller
  // owns the returned node: AttachedPacket wraps it in a PlistPtr, and ListDevices appends it to
  // an array that then owns it.
  plist_t props = plist_new_dict();
  plist_dict_set_item(props, "ConnectionSpeed", plist_new_uint(480000000));
  plist_dict_set_item(props, "ConnectionType", plist_new_string("USB"));
  plist_dict_set_item(props, "DeviceID", plist_new_uint(device.handle));
  plist_dict_set_item(props, "LocationID", plist_new_uint(0));
  plist_dict_set_item(props, "ProductID", plist_new_uint(device.productId));
  plist_dict_set_item(props, "SerialNumber", plist_new_string(device.udid.c_str()));
  plist_t d = plist_new_dict();
  plist_dict_set_item(d, "DeviceID", plist_new_uint(device.handle));
  plist_dict_set_item(d, "MessageType", plist_new_string("Attached"));
  plist_dict_set_item(d, "Properties", props);
  return d;
}

// Announcements use tag 0 because they answer no request.
std::vector<uint8_t> AttachedPacket(const FakeDevice& device) {
  PlistPtr d(DeviceDict(device));
  return Packet(0, d);
}

// A Detached message carries only the handle and no properties.
std::vector<uint8_t> DetachedPacket(uint32_t handle) {
  PlistPtr d(plist_new_dict());
  plist_dict_set_item(d.get(), "DeviceID", plist_new_uint(handle));
  plist_dict_set_item(d.get(), "MessageType", plist_new_string("Detached"));
  return Packet(0, d);
}

// One request of a client, as far as the fake reads it.
struct Request {
  std::string type;
  std::string progName;
  uint64_t deviceId = 0;
  uint64_t portNumber = 0;
};

// Returns false when the payload is not XML, the root is not a dict, or MessageType is missing or
// not a string. A key of the wrong type leaves its field at the default, e.g. a DeviceID sent as a
// string leaves deviceId at 0.
bool ReadRequest(const std::vector<uint8_t>& payload, Request* r) {
  plist_t root = nullptr;
  plist_from_xml(reinterpret_cast<const char*>(payload.data()), static_cast<uint32_t>(payload.size()), &root);
  // Ownership is taken at once, so the tree is freed on every return, including for a non-dict
  // root. The strings are copied out before it is freed.
  PlistPtr owned(root);
  if (!root || plist_get_node_type(root) != PLIST_DICT) return false;
  auto text = [&](const char* key, std::string* out) {
    plist_t n = plist_dict_get_item(root, key);
    if (n && plist_get_node_type(n) == PLIST_STRING) out->assign(plist_get_string_ptr(n, nullptr));
  };
  auto number = [&](const char* key, uint64_t* out) {
    plist_t n = plist_dict_get_item(root, key);
    if (n && plist_get_node_type(n) == PLIST_UINT) plist_get_uint_val(n, out);
  };
  text("MessageType", &r->type);
  text("ProgName", &r->progName);
  number("DeviceID", &r->deviceId);
  number("PortNumber", &r->portNumber);
  return !r->type.empty();
}

}  // namespace

// One accepted connection. It is shared through shared_ptr between clients_ and its Serve thread,
// so it lives until both have let go.
struct FakeUsbmuxd::Client {
  explicit Client(SOCKET socket) : s(socket) {}
  // Closes both sockets. This runs only when the last shared_ptr goes, which in practice is when
  // Stop clears clients_ after joining the thread.
  ~Client() {
    closesocket(s);
    if (phone != INVALID_SOCKET) closesocket(phone);
  }
  // Close shuts the socket down instead of closing it. The SOCKET value stays valid for other
  // threads still selecting, receiving or sending on it, and their recv returns 0 or fails, which
  // ends their loops.
  void Close() {
    closed = true;
    shutdown(s, SD_BOTH);
  }
  // Waits until `socket` is readable; false once closed or stopping.
  bool WaitReadable(SOCKET socket, const std::atomic<bool>& stopping) {
    while (!closed && !stopping) {
      fd_set set;
      FD_ZERO(&set);
      FD_SET(socket, &set);
      timeval tv = {0, kSliceMs * 1000};
      // Winsock ignores select's first argument. A zero result is a timeout and loops to recheck
      // the flags.
      const int r = select(0, &set, nullptr, nullptr, &tv);
      if (r > 0) return true;
      if (r < 0) return false;
    }
    return false;
  }
  // Reads exactly `size` bytes. It returns false on close, stop, a socket error or the peer ending
  // (recv 0), and any bytes already read are then abandoned.
  bool RecvAll(uint8_t* data, size_t size, const std::atomic<bool>& stopping) {
    size_t have = 0;
    while (have < size) {
      if (!WaitReadable(s, stopping)) return false;
      const int n = recv(s, reinterpret_cast<char*>(data + have), static_cast<int>(size - have), 0);
      if (n <= 0) return false;
      have += static_cast<size_t>(n);
    }
    return true;
  }

  SOCKET s;
  SOCKET phone = INVALID_SOCKET;  // the relayed device port, once connected
  std::atomic<bool> closed{false};
  // Serializes every write to `s`, whether from Serve, from Broadcast on a test thread, or from
  // Relay, so packets from two threads never interleave.
  std::mutex sendLock;
  // Serve sets this while still holding lock_ after the Listen result and the initial Attached
  // messages, so a broadcast can never slip in before them.
  bool listener = false;       // under the fake's lock
  // Nonzero while a relay runs. Detach closes every client whose value matches the handle.
  uint32_t relayHandle = 0;    // under the fake's lock
};

// WSAStartup is reference counted, so each instance pairs it with the WSACleanup in the destructor
// and several instances can coexist.
FakeUsbmuxd::FakeUsbmuxd() {
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
}

FakeUsbmuxd::~FakeUsbmuxd() {
  // Stop comes first because its threads still use sockets that WSACleanup would invalidate.
  Stop();
  WSACleanup();
}

// With port 0 the system picks a free port, and getsockname reads the real one back into port_ for
// Port and Address. On failure listen_ is reset so a later Stop does not close a stale handle.
bool FakeUsbmuxd::Start(uint16_t port) {
  listen_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listen_ == INVALID_SOCKET) return false;
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_, 16) != 0) {
    closesocket(listen_);
    listen_ = INVALID_SOCKET;
    return false;
  }
  int len = sizeof a;
  getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  // Reset before the accept thread starts, so a Start after Stop serves again.
  stopping_ = false;
  acceptThread_ = std::thread(&FakeUsbmuxd::AcceptLoop, this);
  return true;
}

std::string FakeUsbmuxd::Address() const { return "127.0.0.1:" + std::to_string(port_); }

// The accept thread is joined first so no new client or thread is added afterwards. Threads are
// then joined outside lock_, because Serve and Relay take lock_ as they finish and joining under
// it would deadlock. Clearing clients_ last destroys the Client objects and closes their sockets.
void FakeUsbmuxd::Stop() {
  stopping_ = true;
  if (acceptThread_.joinable()) acceptThread_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> g(lock_);
    for (auto& c : clients_) c->Close();
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
  std::lock_guard<std::mutex> g(lock_);
  clients_.clear();
  if (listen_ != INVALID_SOCKET) closesocket(listen_);
  listen_ = INVALID_SOCKET;
}

void FakeUsbmuxd::AcceptLoop() {
  while (!stopping_) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(listen_, &set);
    timeval tv = {0, kSliceMs * 1000};
    // With one socket in the set, only a result of 1 means a pending connection. Timeouts and
    // errors just retry.
    if (select(0, &set, nullptr, nullptr, &tv) != 1) continue;
    SOCKET s = accept(listen_, nullptr, nullptr);
    if (s == INVALID_SOCKET) continue;
    auto client = std::make_shared<Client>(s);
    // The client and its thread are registered under one lock, so Stop always sees both or
    // neither.
    std::lock_guard<std::mutex> g(lock_);
    clients_.push_back(client);
    threads_.emplace_back(&FakeUsbmuxd::Serve, this, client);
  }
}

// Loops over partial sends and returns false on the first error. Holding sendLock keeps each
// packet whole even when Broadcast and Serve write to the same client.
bool FakeUsbmuxd::SendTo(Client& client, const std::vector<uint8_t>& packet) {
  std::lock_guard<std::mutex> g(client.sendLock);
  size_t done = 0;
  while (done < packet.size()) {
    const int n = send(client.s, reinterpret_cast<const char*>(packet.data() + done),
                       static_cast<int>(packet.size() - done), 0);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void FakeUsbmuxd::Broadcast(const std::vector<uint8_t>& packet) {
  // Under lock_, so that a new listener's initial Attached messages and the
  // announcements keep one order.
  for (auto& c : clients_)
    if (c->listener && !c->closed) SendTo(*c, packet);
}

void FakeUsbmuxd::Attach(const FakeDevice& device) {
  std::lock_guard<std::mutex> g(lock_);
  // An existing handle is replaced, and the new Attached is broadcast without a Detached first.
  devices_[device.handle] = device;
  Broadcast(AttachedPacket(device));
}

void FakeUsbmuxd::Detach(uint32_t handle) {
  std::lock_guard<std::mutex> g(lock_);
  // An unknown handle is ignored, with no broadcast.
  if (!devices_.erase(handle)) return;
  Broadcast(DetachedPacket(handle));
  for (auto& c : clients_)
    if (c->relayHandle == handle) c->Close();
}

void FakeUsbmuxd::DropListeners() {
  std::lock_guard<std::mutex> g(lock_);
  for (auto& c : clients_)
    if (c->listener) c->Close();
}

void FakeUsbmuxd::SetListenAnswer(std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> g(lock_);
  // These bytes go out exactly as given, with no usbmux framing added.
  listenAnswer_ = std::move(bytes);
  listenAnswerSet_ = true;
}

int FakeUsbmuxd::ListenerCount() const {
  std::lock_guard<std::mutex> g(lock_);
  return static_cast<int>(std::count_if(clients_.begin(), clients_.end(),
                                        [](const std::shared_ptr<Client>& c) { return c->listener && !c->closed; }));
}

int FakeUsbmuxd::RelayCount() const {
  std::lock_guard<std::mutex> g(lock_);
  return static_cast<int>(std::count_if(clients_.begin(), clients_.end(), [](const std::shared_ptr<Client>& c) {
    return c->relayHandle != 0 && !c->closed;
  }));
}

std::vector<std::string> FakeUsbmuxd::Requests() const {
  std::lock_guard<std::mutex> g(lock_);
  return requests_;
}

std::string FakeUsbmuxd::LastProgName() const {
  std::lock_guard<std::mutex> g(lock_);
  return lastProgName_;
}

// Handles one packet per round. The header's length counts the header itself, so a length equal to
// kUsbmuxHeaderSize means an empty payload.
void FakeUsbmuxd::Serve(std::shared_ptr<Client> client) {
  for (;;) {
    uint8_t head[kUsbmuxHeaderSize];
    if (!client->RecvAll(head, sizeof head, stopping_)) break;
    const UsbmuxHeader h = ReadUsbmuxHeader(head);
    // A length below the header size or above kUsbmuxMaxPacket ends the connection instead of
    // allocating.
    if (h.length < kUsbmuxHeaderSize || h.length > kUsbmuxMaxPacket) break;
    std::vector<uint8_t> payload(h.length - kUsbmuxHeaderSize);
    if (!payload.empty() && !client->RecvAll(payload.data(), payload.size(), stopping_)) break;
    Request r;
    // A wrong version, a wrong message kind or an unparsable plist gets BadVersion, and the
    // connection stays open for the next request.
    if (h.version != kUsbmuxVersionPlist || h.message != kUsbmuxMessagePlist || !ReadRequest(payload, &r)) {
      SendTo(*client, ResultPacket(h.tag, static_cast<uint32_t>(UsbmuxResult::BadVersion)));
      continue;
    }
    {
      // Every well-formed request is logged in order, even one that is refused later. A request
      // without ProgName overwrites lastProgName_ with an empty string.
      std::lock_guard<std::mutex> g(lock_);
      requests_.push_back(r.type);
      lastProgName_ = r.progName;
    }
    if (r.type == "Listen") {
      std::unique_lock<std::mutex> g(lock_);
      if (listenAnswerSet_) {
        // The bytes are copied so lock_ can be dropped before sending. The break then ends the
        // connection.
        const std::vector<uint8_t> bytes = listenAnswer_;
        g.unlock();
        SendTo(*client, bytes);
        break;
      }
      // The result, the flag and the initial Attached messages are all sent under lock_. A
      // concurrent Attach therefore lands either in devices_ before this point or in a broadcast
      // after it, and the device reaches the client exactly once.
      SendTo(*client, ResultPacket(h.tag, 0));
      client->listener = true;
      for (const auto& d : devices_) SendTo(*client, AttachedPacket(d.second));
    } else if (r.type == "ListDevices") {
      // The answer is a dict whose DeviceList array holds the same dicts that Attached carries.
      // Setting the array into the dict moves its ownership to `answer`.
      PlistPtr answer(plist_new_dict());
      plist_t list = plist_new_array();
      {
        std::lock_guard<std::mutex> g(lock_);
        for (const auto& d : devices_) plist_array_append_item(list, DeviceDict(d.second));
      }
      plist_dict_set_item(answer.get(), "DeviceList", list);
      SendTo(*client, Packet(h.tag, answer));
    } else if (r.type == "Connect") {
      if (holdConnects_) {
        // A service that never answers: keep the connection until the client
        // or the fake gives up.
        uint8_t ignored;
        // Incoming bytes are read and thrown away until the client closes, errors, or Stop or
        // Close is called; no reply is ever sent.
        while (client->WaitReadable(client->s, stopping_) && recv(client->s, reinterpret_cast<char*>(&ignored), 1, 0) > 0) {
        }
        break;
      }
      uint16_t target = 0;
      bool known = false;
      {
        std::lock_guard<std::mutex> g(lock_);
        // The lookup uses the truncated 32-bit id, and the range check then rejects wider ids. For
        // example, 0x100000001 truncates to 1 and finds handle 1, but fails the check and gets
        // BadDevice.
        auto it = devices_.find(static_cast<uint32_t>(r.deviceId));
        if (it != devices_.end() && r.deviceId <= 0xFFFFFFFFu) {
          known = true;
          // The requested port goes through SwapPort before the lookup. An unmapped port leaves
          // target at 0, which is later answered ConnectionRefused.
          auto p = it->second.ports.find(SwapPort(static_cast<uint16_t>(r.portNumber)));
          if (p != it->second.ports.end()) target = p->second;
        }
      }
      // An unknown device gets BadDevice. A known device with an unmapped port, or with nobody
      // listening on its port, gets ConnectionRefused below.
      if (!known) {
        SendTo(*client, ResultPacket(h.tag, static_cast<uint32_t>(UsbmuxResult::BadDevice)));
        continue;
      }
      SOCKET phone = INVALID_SOCKET;
      if (target != 0) {
        phone = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(target);
        if (connect(phone, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
          closesocket(phone);
          phone = INVALID_SOCKET;
        }
      }
      if (phone == INVALID_SOCKET) {
        SendTo(*client, ResultPacket(h.tag, static_cast<uint32_t>(UsbmuxResult::ConnectionRefused)));
        continue;
      }
      // After Result 0 the connection carries only raw relayed bytes, so Serve leaves its loop
      // once Relay returns.
      SendTo(*client, ResultPacket(h.tag, 0));
      Relay(client, phone, static_cast<uint32_t>(r.deviceId));
      break;
    } else {
      SendTo(*client, ResultPacket(h.tag, static_cast<uint32_t>(UsbmuxResult::BadCommand)));
    }
  }
  // Close runs before the flag is cleared, so ListenerCount already excludes this client. The flag
  // is cleared under lock_ because Broadcast reads it there.
  client->Close();
  std::lock_guard<std::mutex> g(lock_);
  client->listener = false;
}

void FakeUsbmuxd::Relay(std::shared_ptr<Client> client, SOCKET phone, uint32_t handle) {
  {
    // Publishing phone and handle under lock_ lets Detach find this relay. A Detach that ran
    // between the Connect lookup and this point would have missed it, hence the check below.
    std::lock_guard<std::mutex> g(lock_);
    client->phone = phone;
    client->relayHandle = handle;
    // A device detached while the connection was being made.
    if (!devices_.count(handle)) client->Close();
  }
  // Each relay thread keeps a 64 KiB buffer on its stack.
  char buffer[64 * 1024];
  while (!client->closed && !stopping_) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(client->s, &set);
    FD_SET(phone, &set);
    timeval tv = {0, kSliceMs * 1000};
    const int r = select(0, &set, nullptr, nullptr, &tv);
    if (r < 0) break;
    if (r == 0) continue;
    bool ok = true;
    // Each ready side is read once per round, and what was read is written in full to the other
    // side. Writes to the client go under its sendLock, like every other write to `s`.
    for (SOCKET from : {client->s, phone}) {
      if (!ok || !FD_ISSET(from, &set)) continue;
      const SOCKET to = from == phone ? client->s : phone;
      const int n = recv(from, buffer, sizeof buffer, 0);
      if (n <= 0) {
        ok = false;
        break;
      }
      std::lock_guard<std::mutex> g(client->sendLock);
      for (int done = 0; ok && done < n;) {
        const int m = send(to, buffer + done, n - done, 0);
        if (m <= 0) ok = false;
        done += m;
      }
    }
    if (!ok) break;
  }
  // Either side's end is passed on: the other side sees its connection end.
  shutdown(phone, SD_BOTH);
  client->Close();
  std::lock_guard<std::mutex> g(lock_);
  // Cleared so RelayCount and Detach no longer see this relay.
  client->relayHandle = 0;
}
