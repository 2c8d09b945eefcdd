// Opens (or creates) one stand-in camera's shared state and its lock. Used by
// the stand-in filter and by the tests' control side alike; whichever comes
// first creates and initialises the state.
#pragma once

#include <windows.h>

#include <string>

#include "tests/doubles/fakecam/fakecam_state.h"

namespace fakecam {

std::wstring MappingName(uint32_t number);
std::wstring LockName(uint32_t number);

class SharedState {
public:
  SharedState() = default;
  ~SharedState();
  SharedState(const SharedState&) = delete;
  SharedState& operator=(const SharedState&) = delete;

  // Maps camera number's state, initialising it when this is its first user.
  bool Open(uint32_t number);
  void Close();
  bool IsOpen() const { return state_ != nullptr; }
  uint32_t Number() const { return number_; }

  // Holds the camera's lock while alive.
  class Lock {
  public:
    explicit Lock(const SharedState& s);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

  private:
    HANDLE mutex_;
  };

  FakeCamState* State() const { return state_; }
  uint8_t* Frame() const { return reinterpret_cast<uint8_t*>(state_) + sizeof(FakeCamState); }

  // Signals the event the camera was given (from any process). False when none.
  bool SignalEvent();

private:
  uint32_t number_ = 0;
  HANDLE mapping_ = nullptr;
  HANDLE mutex_ = nullptr;
  FakeCamState* state_ = nullptr;
};

}  // namespace fakecam
