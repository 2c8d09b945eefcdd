// The stand-in camera's answers to KSPROPSETID_Kestra: what the virtual
// camera driver would do with each property, recorded in the camera's shared
// state so a test can check every byte it was sent.
#pragma once

#include <windows.h>

#include "tests/doubles/fakecam/fakecam_shared.h"

namespace fakecam {

class KestraProperties {
public:
  KestraProperties(SharedState& shared, Kind kind) : shared_(shared), kind_(kind) {}

  HRESULT QuerySupported(REFGUID set, DWORD id, DWORD* support);
  HRESULT Set(REFGUID set, DWORD id, const void* instance, DWORD instanceBytes, const void* data, DWORD dataBytes);
  HRESULT Get(REFGUID set, DWORD id, const void* instance, DWORD instanceBytes, void* data, DWORD dataBytes,
              DWORD* returned);

  // The in-use value the camera reports now.
  int32_t InUse();

private:
  HRESULT SetFrame(const void* instance, DWORD instanceBytes, const void* data, DWORD dataBytes);

  SharedState& shared_;
  Kind kind_;
};

}  // namespace fakecam
