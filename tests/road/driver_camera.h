// The stand-in driver camera of the media road tests: camera 1, installed
// (machine-wide) and opened with its state cleared.
#pragma once

#include <gtest/gtest.h>

#include "tests/doubles/fakecam/fakecam_control.h"

namespace road {

inline ::testing::AssertionResult InstallDriverCamera(fakecam::Camera* camera) {
  fakecam::CameraSetup setup;
  setup.number = 1;
  const HRESULT hr = fakecam::InstallCamera(setup);
  if (FAILED(hr)) return ::testing::AssertionFailure() << "stand-in camera not installed: 0x" << std::hex << hr;
  if (camera) {
    if (!camera->Open(1)) return ::testing::AssertionFailure() << "stand-in camera's state not opened";
    camera->Reset();
  }
  return ::testing::AssertionSuccess();
}

}  // namespace road
