#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>

#include "client/link/bonjour_endpoint.h"

#include <process.h>

#include <cstring>

#include <string>

#include "client/link/discovery.h"
#include "client/link/logger.h"
#include "client/link/link_network.h"

// Turns off the reports of ICMP "port unreachable" as receive errors on a
// UDP socket (not in every set of headers).
#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

namespace {

void DNSSD_API IgnoreRegisterReply(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType, const char*, const char*,
                                   const char*, void*) {}

std::string WideToUtf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
  return out;
}

// How long Unregister waits for a responder to close its socket. It only
// ever waits for its stop event or the network, so it ends at once.
constexpr DWORD kResponderStopMs = 2000;
// A responder that cannot bind yet tries again this often, this many times.
constexpr int kBindAttempts = 5;
constexpr DWORD kBindRetryMs = 100;

}  // namespace

// One run of the UDP responder, shared by its thread and the endpoint.
struct BonjourEndpoint::Responder {
  HANDLE thread = nullptr;
  HANDLE stopEvent = nullptr;
  unsigned port = 0;
  std::string computerName;
  uint16_t discoveryPort = kDiscoveryPort;
  bool loopbackOnly = false;
  std::atomic<bool> listening{false};

  ~Responder() {
    if (stopEvent) CloseHandle(stopEvent);
  }
};

BonjourEndpoint& BonjourEndpoint::Instance() {
  static BonjourEndpoint instance;
  return instance;
}

BonjourEndpoint::BonjourEndpoint() : serviceType(kServiceType), computerName("PC") {
  // The log is made first so that it outlives this endpoint, whose
  // destructor (at process exit) may still log the responder's end.
  if (g_debugMode) Logger::Instance();
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (GetComputerNameW(name, &size) && size > 0) SetComputerName(std::wstring(name, size));
}

void BonjourEndpoint::SetComputerName(const std::wstring& name) {
  std::lock_guard<std::mutex> g(lock_);
  computerNameWide = name;
  std::string ansi = WideToAnsi(name.c_str());
  computerName = ansi.empty() ? std::string("PC") : ansi;
}

BonjourEndpoint::~BonjourEndpoint() { Unregister(); }

void BonjourEndpoint::SetInstances(int count, int index) {
  std::lock_guard<std::mutex> g(lock_);
  instanceCount = count;
  instanceIndex = index;
}

std::string BonjourEndpoint::ComputerName() const {
  std::lock_guard<std::mutex> g(lock_);
  return computerName;
}

std::string BonjourEndpoint::LastServiceName() const {
  std::lock_guard<std::mutex> g(lock_);
  return lastServiceName_;
}

DNSServiceErrorType BonjourEndpoint::LastRegisterResult() const {
  std::lock_guard<std::mutex> g(lock_);
  return lastResult_;
}

bool BonjourEndpoint::ResponderListening() const {
  std::lock_guard<std::mutex> g(lock_);
  return responderThread && responderThread->listening.load();
}

// Candidates port .. port + 1023 in turn (none when port + 1024 would
// overflow): the first that an IPv4 TCP socket binds is the port. A failed
// address lookup stops at the current candidate; a socket or bind failure
// moves on. When nothing binds the port ends at port + 1024, untried.
void BonjourEndpoint::ProbePort(unsigned first) {
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return;
  if (wsa.wVersion != MAKEWORD(2, 2)) {
    WSACleanup();
    return;
  }
  unsigned candidate = first;
  port = candidate;
  if (first <= 0xFFFFFFFFu - 1024u) {
    for (unsigned i = 0; i < 1024; ++i) {
      candidate = first + i;
      bool lookedUp = false;
      SOCKET s = BindTcpPort(candidate, &lookedUp);
      if (!lookedUp) {
        port = candidate;
        break;
      }
      if (s != INVALID_SOCKET) {
        closesocket(s);
        port = candidate;
        break;
      }
      port = candidate + 1;
    }
  }
  WSACleanup();
}

void BonjourEndpoint::Register(int requestedPort, bool probe) {
  std::lock_guard<std::mutex> g(lock_);
  UnregisterLocked();
  if (probe) ProbePort(static_cast<unsigned>(requestedPort));
  const unsigned p = port;

  // Several copies of the program each need a name of their own; one copy
  // takes the system's default (the computer's name). DNS-SD names are UTF-8.
  std::string name;
  std::string nameForLog;
  if (instanceCount >= 2 && !computerNameWide.empty()) {
    name = ServiceInstanceName(WideToUtf8(computerNameWide), instanceIndex);
    nameForLog = ServiceInstanceName(computerName, instanceIndex);
  }
  const std::string txt = ServiceTxtRecord(p);
  const uint16_t portNetworkOrder = htons(static_cast<u_short>(p));
  DNSServiceRef ref = nullptr;
  const DNSServiceErrorType err = DnssdLibrary::Instance().Register(
      &ref, 0, 0, name.empty() ? nullptr : name.c_str(), serviceType.c_str(), nullptr, nullptr, portNetworkOrder,
      static_cast<uint16_t>(txt.size()), txt.data(), IgnoreRegisterReply, nullptr);
  serviceRef = err == kDNSServiceErr_NoError ? ref : nullptr;
  lastServiceName_ = name;
  lastResult_ = err;
  TAVRO_LOG("Bonjour register [" << (nameForLog.empty() ? std::string() : nameForLog + ", ") << p << "] - " << err);

  // The responder answers whatever became of the registration.
  StartResponder();
}

void BonjourEndpoint::Unregister() {
  std::lock_guard<std::mutex> g(lock_);
  UnregisterLocked();
}

void BonjourEndpoint::UnregisterLocked() {
  if (responderThread) {
    std::shared_ptr<Responder> r = std::move(responderThread);
    responderThread.reset();
    SetEvent(r->stopEvent);
    if (r->thread) {
      WaitForSingleObject(r->thread, kResponderStopMs);
      CloseHandle(r->thread);
      r->thread = nullptr;
    }
  }
  if (serviceRef) {
    DnssdLibrary::Instance().Deallocate(serviceRef);
    serviceRef = nullptr;
  }
}

void BonjourEndpoint::StartResponder() {
  auto r = std::make_shared<Responder>();
  r->stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!r->stopEvent) return;
  r->port = port;
  r->computerName = computerName;
  r->discoveryPort = LinkNetwork().discoveryPort;
  r->loopbackOnly = LinkNetwork().loopbackOnly;
  // The thread holds its own reference, so a responder that outlives a
  // bounded wait never touches freed memory.
  auto* ref = new std::shared_ptr<Responder>(r);
  uintptr_t h = _beginthreadex(nullptr, 0, &BonjourEndpoint::UdpBroadcastProc, ref, 0, nullptr);
  if (!h) {
    delete ref;
    return;
  }
  r->thread = reinterpret_cast<HANDLE>(h);
  responderThread = std::move(r);
}

unsigned __stdcall BonjourEndpoint::UdpBroadcastProc(void* param) {
  std::unique_ptr<std::shared_ptr<Responder>> ref(static_cast<std::shared_ptr<Responder>*>(param));
  Responder& r = **ref;
  TAVRO_LOG("UDP broadcast...");
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 0;

  SOCKET s = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_OVERLAPPED);
  bool bound = false;
  if (s != INVALID_SOCKET) {
    BOOL on = TRUE;
    setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on);
    // A reply to a sender that has gone away must not break later receives.
    BOOL reportReset = FALSE;
    DWORD unused = 0;
    WSAIoctl(s, SIO_UDP_CONNRESET, &reportReset, sizeof reportReset, nullptr, 0, &unused, nullptr, nullptr);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(r.loopbackOnly ? INADDR_LOOPBACK : INADDR_ANY);
    a.sin_port = htons(r.discoveryPort);
    // No address reuse: on one computer only the first program answers. A
    // predecessor of this endpoint has closed its socket before we start;
    // a few short retries cover a close that the system has not finished.
    for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
      if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        bound = true;
        break;
      }
      if (WSAGetLastError() != WSAEADDRINUSE) break;
      if (WaitForSingleObject(r.stopEvent, kBindRetryMs) == WAIT_OBJECT_0) break;
    }
  }
  if (!bound) {
    TAVRO_LOG("UDP broadcast bind failed - " << WSAGetLastError());
    if (s != INVALID_SOCKET) closesocket(s);
    WSACleanup();
    return 0;
  }
  r.listening = true;
  UdpReceiveLoop(r, static_cast<uintptr_t>(s));
  r.listening = false;
  closesocket(s);
  WSACleanup();
  TAVRO_LOG("<< UDP broadcast end");
  return 0;
}

// Waits for datagrams or the stop event. Every datagram is read; questions
// are answered; too long datagrams, connection-reset reports and other
// transient errors are skipped. Only the stop event, or the socket failing
// for good, ends the loop.
void BonjourEndpoint::UdpReceiveLoop(Responder& r, uintptr_t udpSocket) {
  const SOCKET s = static_cast<SOCKET>(udpSocket);
  WSAEVENT readable = WSACreateEvent();
  if (readable == WSA_INVALID_EVENT) return;
  if (WSAEventSelect(s, readable, FD_READ) != 0) {
    WSACloseEvent(readable);
    return;
  }
  uint8_t buffer[kDiscoveryBufferSize + 1];
  bool run = true;
  while (run) {
    HANDLE waits[2] = {r.stopEvent, readable};
    DWORD w = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (w != WAIT_OBJECT_0 + 1) break;
    WSANETWORKEVENTS events;
    WSAEnumNetworkEvents(s, readable, &events);
    for (;;) {
      sockaddr_in peerAddress = {};
      int peerLength = sizeof peerAddress;
      std::memset(buffer, 0, sizeof buffer);
      const int n = recvfrom(s, reinterpret_cast<char*>(buffer), static_cast<int>(kDiscoveryBufferSize), 0,
                             reinterpret_cast<sockaddr*>(&peerAddress), &peerLength);
      if (n == SOCKET_ERROR) {
        const int err = WSAGetLastError();
        if (err == WSAEWOULDBLOCK) break;
        if (err == WSAEMSGSIZE || err == WSAECONNRESET || err == WSAENETRESET || err == WSAEINTR) continue;
        TAVRO_LOG("UDP receive failed - " << err);
        run = false;
        break;
      }
      const size_t size = static_cast<size_t>(n);
      if (!IsDiscoveryRequest(buffer, size)) continue;
      buffer[size] = 0;
      TAVRO_LOG("*** Received UDP BroadCast: " << reinterpret_cast<const char*>(buffer));
      SendUdpReply(r, udpSocket, &peerAddress, peerLength);
    }
  }
  WSAEventSelect(s, readable, 0);
  WSACloseEvent(readable);
}

void BonjourEndpoint::SendUdpReply(Responder& r, uintptr_t udpSocket, const void* peerAddress, int peerLength) {
  const std::string reply = DiscoveryReply(r.port, r.computerName);
  sendto(static_cast<SOCKET>(udpSocket), reply.data(), static_cast<int>(reply.size()), 0,
         static_cast<const sockaddr*>(peerAddress), peerLength);
}
