// The named kernel objects of the shared frame memory, opened the same way
// by the client's renderer and by every camera application:
//
//   file mapping "TavroSharedMem" (kSharedMappingSize bytes, mapped whole)
//   mutex        "Global\Tavro_SharedMemMutex" (every frame write and read)
//   event        "Global\Tavro_OpenEvent" (set when a camera starts)
//
// All are created with a NULL DACL and the low mandatory label
// "S:(ML;;NW;;;LW)" (shared/low_integrity.h), so sandboxed (low-integrity) processes can open them;
// creating one opens it when another process made it first. The names can be
// replaced (tests use their own).
//
//   SharedFrameMemory mem(names.mapping);
//   SharedMutex mutex(names.mutex);
//   SharedMutexLock lock(mutex, 1000);
//   if (mem.mapped() && lock.owned()) ... mem.header() ... mem.pixels() ...
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "filters/source/shared_frame.h"
#include "shared/low_integrity.h"

struct SharedObjectNames {
  std::wstring mapping = L"TavroSharedMem";
  std::wstring mutex = L"Global\\Tavro_SharedMemMutex";
  std::wstring openEvent = L"Global\\Tavro_OpenEvent";
  std::wstring clientMutex = L"Global\\TavroMutex";  // held by the running client
};

// The mapping, viewed whole. A mapping that another process created smaller
// than kSharedMappingSize is not used: mapped() stays false.
class SharedFrameMemory {
public:
  explicit SharedFrameMemory(const std::wstring& name);
  ~SharedFrameMemory();
  SharedFrameMemory(const SharedFrameMemory&) = delete;
  SharedFrameMemory& operator=(const SharedFrameMemory&) = delete;

  bool mapped() const { return view_ != nullptr; }
  volatile SharedFrameHeader* header() const { return static_cast<volatile SharedFrameHeader*>(view_); }
  uint8_t* pixels() const { return view_ ? static_cast<uint8_t*>(view_) + kSharedHeaderSize : nullptr; }

private:
  HANDLE mapping_ = nullptr;
  void* view_ = nullptr;
};

class SharedMutex {
public:
  explicit SharedMutex(const std::wstring& name);
  ~SharedMutex();
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  // True when obtained within `ms`; a previous owner that ended without
  // releasing counts as released. A missing mutex never is obtained.
  bool Lock(DWORD ms);
  void Unlock();

private:
  HANDLE handle_ = nullptr;
};

class SharedMutexLock {
public:
  SharedMutexLock(SharedMutex& mutex, DWORD ms) : mutex_(mutex), owned_(mutex.Lock(ms)) {}
  ~SharedMutexLock() { Release(); }
  SharedMutexLock(const SharedMutexLock&) = delete;
  SharedMutexLock& operator=(const SharedMutexLock&) = delete;

  bool owned() const { return owned_; }
  void Release() {
    if (owned_) mutex_.Unlock();
    owned_ = false;
  }

private:
  SharedMutex& mutex_;
  bool owned_;
};

// Manual-reset event, initially not signalled; null on failure.
HANDLE CreateSharedEvent(const std::wstring& name);

// Whether a mutex of that name exists (opened with no access rights; only
// "no such object" counts as absent).
bool NamedMutexExists(const std::wstring& name);

// Single aligned 32-bit stores and atomic changes of the control fields.
inline void StoreShared(volatile uint32_t* field, uint32_t value) { *field = value; }
inline void StoreShared(volatile int32_t* field, int32_t value) { *field = value; }
LONG AddRunningCount(volatile SharedFrameHeader* header, LONG delta);
