// Helpers of the protocol and simulator tests: where the test clips are (and
// the clips, read once), and a tiny loopback TCP listener that plays the
// client's side of a connection.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tools/phonesim/flv_reader.h"

// A file of tests/data, from TAVRO_SOURCE_DIR (a Linux path; Wine shows it
// under drive Z:).
inline std::string ClipPath(const std::string& name) {
  const char* root = std::getenv("TAVRO_SOURCE_DIR");
  std::string path = std::string(root ? root : ".") + "/tests/data/" + name;
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// A clip of tests/data, read once per test program; a clip that cannot be
// read fails the test that asks for it.
inline const FlvClip& LoadedClip(const std::string& name) {
  static std::map<std::string, FlvClip> clips;
  auto it = clips.find(name);
  if (it == clips.end()) {
    FlvClip clip;
    std::string error;
    if (!LoadFlvFile(ClipPath(name), &clip, &error)) ADD_FAILURE() << error;
    it = clips.emplace(name, std::move(clip)).first;
  }
  return it->second;
}

// Accepts one connection on 127.0.0.1 (any free port) and reads and writes
// it with time-outs.
class LoopbackListener {
public:
  LoopbackListener() {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    listen_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listen_, 1);
    int len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~LoopbackListener() {
    Close();
    if (listen_ != INVALID_SOCKET) closesocket(listen_);
    WSACleanup();
  }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  uint16_t Port() const { return port_; }

  bool Accept(int timeoutMs = 10000) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(listen_, &set);
    timeval tv = {timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    if (select(0, &set, nullptr, nullptr, &tv) != 1) return false;
    peer_ = accept(listen_, nullptr, nullptr);
    return peer_ != INVALID_SOCKET;
  }

  // One receive of at most `max` bytes, as the client's handshake does:
  // the bytes, empty when the peer closed or nothing came in time.
  std::vector<uint8_t> ReceiveOnce(size_t max, int timeoutMs = 10000) {
    SetTimeout(timeoutMs);
    std::vector<uint8_t> b(max);
    const int n = recv(peer_, reinterpret_cast<char*>(b.data()), static_cast<int>(max), 0);
    b.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return b;
  }

  // Exactly `size` bytes; false when the peer closed or time ran out first.
  bool ReceiveExact(uint8_t* data, size_t size, int timeoutMs = 10000) {
    SetTimeout(timeoutMs);
    size_t done = 0;
    while (done < size) {
      const int n = recv(peer_, reinterpret_cast<char*>(data + done), static_cast<int>(size - done), 0);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // Everything until the peer closes (or time runs out between two receives).
  std::vector<uint8_t> ReceiveAll(int timeoutMs = 10000, bool* closed = nullptr) {
    SetTimeout(timeoutMs);
    std::vector<uint8_t> all;
    char b[65536];
    for (;;) {
      const int n = recv(peer_, b, sizeof b, 0);
      if (n <= 0) {
        if (closed) *closed = n == 0;
        return all;
      }
      all.insert(all.end(), b, b + n);
    }
  }

  bool Send(const std::vector<uint8_t>& bytes) {
    return send(peer_, reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), 0) ==
           static_cast<int>(bytes.size());
  }

  void Close() {
    if (peer_ != INVALID_SOCKET) closesocket(peer_);
    peer_ = INVALID_SOCKET;
  }

private:
  void SetTimeout(int timeoutMs) {
    DWORD t = static_cast<DWORD>(timeoutMs);
    setsockopt(peer_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&t), sizeof t);
  }

  SOCKET listen_ = INVALID_SOCKET;
  SOCKET peer_ = INVALID_SOCKET;
  uint16_t port_ = 0;
};
