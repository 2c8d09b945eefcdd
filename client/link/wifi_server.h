// `WifiServer`: the phone link's TCP server for a phone on the local network,
// owned by `KestraClientImpl`. Its socket thread listens on the port that
// discovery advertises, accepts one phone at a time (overlapped AcceptEx),
// receives the handshake's messages for the client's
// `RetriveStartInformation`, runs the media loop (`NetLoop`) into a buffer
// sized from the start information, hands every media message to the
// client's `ProcessMediaMessage`, and ends every connection in a fixed order.
//
// Threads and ownership
//   - The socket thread owns the listening socket and the client socket: it
//     alone creates and closes them. Other threads that want the connection
//     to end (`Stop`, `Disconnect`, a changed decoder mode or audio output)
//     may send on the client socket under its lock, and then ask the socket
//     thread to close it (`CloseClientSocket`); every wait of the socket
//     thread also watches that request and the stop event, so a pending
//     accept or a blocked receive ends at once.
//   - The socket thread holds the client's connection lock for the whole of
//     a connection, from the accept to the stop of the media sink, and runs
//     the client's callbacks.
//   - `Stop` keeps serving messages sent to the calling thread while it
//     waits, so a callback that waits for the user-interface thread cannot
//     hold it up.
#pragma once

#include <winsock2.h>
#include <mswsock.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "client/link/handshake_receiver.h"

class KestraClientImpl;

class WifiServer : private HandshakeReceiver {
public:
  // How long a phone may take from its connection to a complete start
  // information.
  static constexpr DWORD kDefaultHandshakeTimeoutMs = 15000;
  // Smallest receive buffer of a connection, whatever picture is announced:
  // the media messages of a tiny picture still carry its parameter sets and
  // coded frames.
  static constexpr size_t kMinReceiveBuffer = 64 * 1024;

  explicit WifiServer(KestraClientImpl& client);
  // Stops the socket thread when it still runs.
  ~WifiServer();
  WifiServer(const WifiServer&) = delete;
  WifiServer& operator=(const WifiServer&) = delete;

  // Starts the socket thread, listening on `port`, unless it exists; returns
  // once the thread has started.
  void Start(unsigned port);
  // Ends the socket thread: a connected phone gets Bye, a pending accept or
  // receive ends, and the call returns when the thread has ended (after its
  // `SocketCleanup`). The client has cleared its running flag first.
  void Stop();

  // Sends bytes bare on the client socket; true when all of them went out.
  bool Send(const BYTE* data, int length);
  // Ends the client socket (a pending accept or a phone): optionally the
  // client's Bye and the pause, then the close. On the socket thread the
  // socket is closed here; elsewhere the socket thread is asked to.
  void CloseClientSocket(bool sendBye);

  unsigned ListenPort() const { return listenPort_.load(); }
  void SetHandshakeTimeout(DWORD ms) { handshakeTimeoutMs_ = ms; }

private:
  enum class Io { Ok, Closed, Failed, Cancelled, TimedOut };

  static unsigned __stdcall SocketThreadProc(void* self);
  void SocketThread();
  bool InitNetwork();
  bool CreateListenSocket();
  bool AcceptConnection();
  void NetLoop();
  void SocketCleanup();

  // HandshakeReceiver: one message at a time from the stream, however TCP
  // cuts it, within the handshake's deadline.
  const char* Via() const override { return "NET"; }
  size_t ReceiveHandshakeMessage(uint8_t* buffer, size_t capacity) override;

  // Receives exactly `size` bytes on the client socket unless the
  // connection ends, the deadline (a GetTickCount64 value, 0 for none)
  // passes, or the socket thread is asked to drop the connection.
  Io ReceiveExact(BYTE* data, size_t size, ULONGLONG deadline, size_t* received, int* error);
  // Takes the bytes already queued on the client socket, at most `size`.
  size_t ReceiveQueued(BYTE* data, size_t size);
  bool DropRequested() const;
  void CloseOwnClientSocket();
  bool OnSocketThread() const;

  KestraClientImpl& client_;

  // The socket thread and its start handshake.
  HANDLE socketThread_ = nullptr;
  std::atomic<DWORD> socketThreadId_{0};
  std::atomic<uint8_t> socketThreadStarted_{0};
  std::mutex socketThreadLock_;
  std::condition_variable socketThreadCv_;

  // Sockets; they belong to the socket thread.
  std::atomic<unsigned> listenPort_{0};
  SOCKET listenSocket_ = INVALID_SOCKET;
  LPFN_ACCEPTEX acceptEx_ = nullptr;
  bool wsaStarted_ = false;
  std::mutex socketLock_;  // guards clientSocket_ and socketGeneration_
  SOCKET clientSocket_ = INVALID_SOCKET;
  uint64_t socketGeneration_ = 0;
  HANDLE dropEvent_ = nullptr;  // manual reset: close the client socket
  HANDLE stopEvent_ = nullptr;  // manual reset: the server is stopping
  HANDLE ioEvent_ = nullptr;    // the socket thread's overlapped operations

  std::atomic<DWORD> handshakeTimeoutMs_{kDefaultHandshakeTimeoutMs};
  ULONGLONG handshakeDeadline_ = 0;  // of the handshake under way
};
