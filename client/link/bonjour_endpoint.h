// Service discovery of the phone link: `BonjourEndpoint` chooses the Wi-Fi
// server's port (the first free TCP port from the requested one on),
// advertises it by DNS-SD and runs the UDP responder that answers the phone
// app's broadcast question "Tavro" with "port:<port>;<computer name>".
//
// One process-wide instance (`Instance`). `Register` replaces the
// registration and the responder, `Unregister` removes both; both may be
// called from any thread (the client's start, the serving threads, the
// socket thread's clean-up) and are serialised here.
//
// The responder thread owns its UDP socket: `Unregister` asks it to end and
// waits (bounded) until it has closed the socket, so that a responder
// started right after it can bind the port again. A datagram that is too
// long or a connection-reset report does not end the responder.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform/dnssd/dnssd.h"

class BonjourEndpoint {
public:
  static BonjourEndpoint& Instance();
  virtual ~BonjourEndpoint();
  BonjourEndpoint(const BonjourEndpoint&) = delete;
  BonjourEndpoint& operator=(const BonjourEndpoint&) = delete;

  // The client copies its instance count and index in before each start.
  void SetInstances(int count, int index);

  // Sets `port` to the first candidate from `port` to `port` + 1023 that a
  // TCP socket can bind (see the source for the exact rule).
  void ProbePort(unsigned port);
  // Unregister; with `probe`, ProbePort(port) (otherwise the current port
  // stays); DNS-SD registration; a new responder.
  void Register(int port, bool probe);
  // Ends the responder and the DNS-SD registration.
  void Unregister();

  unsigned Port() const { return port.load(); }
  // The name in the UDP reply: the computer's name in the ANSI code page,
  // "PC" when it cannot be read.
  std::string ComputerName() const;
  // Replaces the computer's name in the reply and the registration (tests).
  void SetComputerName(const std::wstring& name);
  // The DNS-SD instance name of the last registration ("" for the system's
  // default) and its result.
  std::string LastServiceName() const;
  DNSServiceErrorType LastRegisterResult() const;
  // Whether a responder thread is recorded and has its socket bound.
  bool ResponderListening() const;

private:
  struct Responder;

  BonjourEndpoint();
  void UnregisterLocked();
  void StartResponder();
  static unsigned __stdcall UdpBroadcastProc(void* param);
  static void UdpReceiveLoop(Responder& r, uintptr_t udpSocket);
  static void SendUdpReply(Responder& r, uintptr_t udpSocket, const void* peerAddress, int peerLength);

  const std::string serviceType;
  std::string computerName;       // ANSI, for the UDP reply
  std::wstring computerNameWide;  // empty when it cannot be read
  mutable std::mutex lock_;
  DNSServiceRef serviceRef = nullptr;
  std::atomic<unsigned> port{5021};
  std::shared_ptr<Responder> responderThread;
  int instanceCount = 1;
  int instanceIndex = 0;
  std::string lastServiceName_;
  DNSServiceErrorType lastResult_ = kDNSServiceErr_NoError;
};
