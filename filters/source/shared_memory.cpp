#include "filters/source/shared_memory.h"

namespace {

// Creates with the low-integrity attributes; when that is refused (an
// existing object we may only open, or a label we may not set) opens it, and
// as a last resort creates it without the label.
template <typename Create, typename Open>
HANDLE CreateOrOpen(Create create, Open open) {
  LowIntegrityAttributes sa;
  HANDLE h = create(sa.get());
  if (!h) h = open();
  if (!h) {
    SECURITY_DESCRIPTOR sd;
    InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE);
    SECURITY_ATTRIBUTES plain{sizeof(plain), &sd, FALSE};
    h = create(&plain);
  }
  return h;
}

}  // namespace

SharedFrameMemory::SharedFrameMemory(const std::wstring& name) {
  mapping_ = CreateOrOpen(
      [&](SECURITY_ATTRIBUTES* sa) {
        return CreateFileMappingW(INVALID_HANDLE_VALUE, sa, PAGE_READWRITE, 0, kSharedMappingSize, name.c_str());
      },
      [&] { return OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name.c_str()); });
  if (!mapping_) return;
  // Mapped at its full, explicit size: a smaller mapping made by someone else
  // fails here instead of letting frame copies run past its end.
  void* view = MapViewOfFile(mapping_, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, kSharedMappingSize);
  if (!view) return;
  MEMORY_BASIC_INFORMATION info{};
  if (VirtualQuery(view, &info, sizeof(info)) != sizeof(info) || info.RegionSize < kSharedMappingSize) {
    UnmapViewOfFile(view);
    return;
  }
  view_ = view;
}

SharedFrameMemory::~SharedFrameMemory() {
  if (view_) UnmapViewOfFile(view_);
  if (mapping_) CloseHandle(mapping_);
}

SharedMutex::SharedMutex(const std::wstring& name) {
  handle_ = CreateOrOpen([&](SECURITY_ATTRIBUTES* sa) { return CreateMutexW(sa, FALSE, name.c_str()); },
                         [&] { return OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name.c_str()); });
}

SharedMutex::~SharedMutex() {
  if (handle_) CloseHandle(handle_);
}

bool SharedMutex::Lock(DWORD ms) {
  if (!handle_) return false;
  const DWORD r = WaitForSingleObject(handle_, ms);
  return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
}

void SharedMutex::Unlock() {
  if (handle_) ReleaseMutex(handle_);
}

HANDLE CreateSharedEvent(const std::wstring& name) {
  return CreateOrOpen([&](SECURITY_ATTRIBUTES* sa) { return CreateEventW(sa, TRUE, FALSE, name.c_str()); },
                      [&] { return OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, name.c_str()); });
}

bool NamedMutexExists(const std::wstring& name) {
  HANDLE h = OpenMutexW(0, FALSE, name.c_str());
  if (h) {
    CloseHandle(h);
    return true;
  }
  return GetLastError() != ERROR_FILE_NOT_FOUND;
}

LONG AddRunningCount(volatile SharedFrameHeader* header, LONG delta) {
  static_assert(sizeof(LONG) == sizeof(int32_t), "runningCount is a 32-bit LONG");
  volatile LONG* count = reinterpret_cast<volatile LONG*>(&header->runningCount);
  return delta > 0 ? InterlockedIncrement(count) : InterlockedDecrement(count);
}
