// Memory for tests of code that must stay inside its buffers: `bytes` that
// end exactly where an inaccessible page begins, so a read or a write past
// the end stops the test with an access violation.
//
//   FencedMemory row(1920);
//   kernel(row.data(), row.size());
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

class FencedMemory {
public:
  explicit FencedMemory(size_t bytes) : bytes_(bytes) {
    total_ = (bytes + kPage - 1) / kPage * kPage + kPage;
    base_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, total_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD old = 0;
    if (base_ && !VirtualProtect(base_ + total_ - kPage, kPage, PAGE_NOACCESS, &old)) {
      VirtualFree(base_, 0, MEM_RELEASE);
      base_ = nullptr;
    }
  }
  ~FencedMemory() {
    if (base_) VirtualFree(base_, 0, MEM_RELEASE);
  }
  FencedMemory(const FencedMemory&) = delete;
  FencedMemory& operator=(const FencedMemory&) = delete;

  bool ok() const { return base_ != nullptr; }
  uint8_t* data() const { return base_ + (total_ - kPage) - bytes_; }
  uint8_t* end() const { return data() + bytes_; }
  size_t size() const { return bytes_; }

private:
  static constexpr size_t kPage = 4096;
  size_t bytes_;
  size_t total_ = 0;
  uint8_t* base_ = nullptr;
};
