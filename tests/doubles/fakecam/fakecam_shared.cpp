/*
 * Gives each camera number a named mutex and a named page-file mapping holding its FakeCamState
 * then the frame bytes, so the filter and the test reach the same state from any process. The
 * first opener initialises the state under the lock; SignalEvent duplicates the stored event
 * handle out of the process that set it.
 */
#include "tests/doubles/fakecam/fakecam_shared.h"

#include <cstring>

namespace fakecam {

std::wstring MappingName(uint32_t number) { return L"TavroFakeCam_" + std::to_wstring(number); }
std::wstring LockName(uint32_t number) { return L"TavroFakeCam_" + std::to_wstring(number) + L"_Lock"; }

SharedState::~SharedState() { Close(); }

bool SharedState::Open(uint32_t number) {
  // Reopening drops the previous camera's handles first.
  Close();
  number_ = number;
  mutex_ = CreateMutexW(nullptr, FALSE, LockName(number).c_str());
  if (!mutex_) return false;
  mapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, DWORD(kMappingSize >> 32),
                                DWORD(kMappingSize & 0xffffffffu), MappingName(number).c_str());
  if (!mapping_) {
    Close();
    return false;
  }
  state_ = static_cast<FakeCamState*>(MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, SIZE_T(kMappingSize)));
  if (!state_) {
    Close();
    return false;
  }
  Lock lock(*this);
  // A new mapping is zero-filled, so its magic differs and it is set up; the state lasts only
  // while some handle to the mapping stays open.
  if (state_->magic != kMagic || state_->version != kVersion) {
    std::memset(state_, 0, sizeof(FakeCamState));
    state_->magic = kMagic;
    state_->version = kVersion;
    state_->number = number;
    state_->inUseOverride = -1;
    state_->format = KestraFormatRecord{640, 480, 30};
  }
  return true;
}

void SharedState::Close() {
  if (state_) UnmapViewOfFile(state_);
  if (mapping_) CloseHandle(mapping_);
  if (mutex_) CloseHandle(mutex_);
  state_ = nullptr;
  mapping_ = nullptr;
  mutex_ = nullptr;
}

SharedState::Lock::Lock(const SharedState& s) : mutex_(s.mutex_) {
  // A closed SharedState gives a Lock that does nothing.
  if (mutex_) {
    DWORD r = WaitForSingleObject(mutex_, INFINITE);
    (void)r;  // WAIT_ABANDONED also hands the mutex over
  }
}

SharedState::Lock::~Lock() {
  if (mutex_) ReleaseMutex(mutex_);
}

bool SharedState::SignalEvent() {
  if (!state_) return false;
  int64_t value;
  DWORD pid;
  {
    // Read under the lock, which is released before the cross-process calls; eventSignals counts
    // only successful signals.
    Lock lock(*this);
    value = state_->eventHandle;
    pid = state_->eventProcessId;
  }
  if (value == 0) return false;
  HANDLE source = reinterpret_cast<HANDLE>(static_cast<intptr_t>(value));
  HANDLE owner = pid == GetCurrentProcessId() ? GetCurrentProcess() : OpenProcess(PROCESS_DUP_HANDLE, FALSE, pid);
  if (!owner) return false;
  HANDLE event = nullptr;
  BOOL ok = DuplicateHandle(owner, source, GetCurrentProcess(), &event, EVENT_MODIFY_STATE, FALSE, 0);
  if (owner != GetCurrentProcess()) CloseHandle(owner);
  if (!ok || !event) return false;
  ok = SetEvent(event);
  CloseHandle(event);
  if (ok) {
    Lock lock(*this);
    state_->eventSignals++;
  }
  return ok != FALSE;
}

}  // namespace fakecam
