// GoogleTest fixture for tests that run against stand-in driver cameras: COM
// on the test thread (apartment-threaded), every stand-in camera removed
// before and after each test, and the cameras a test installs kept open for
// reading their state.
//
//   class MyTest : public fakecam::CameraTest {};
//   TEST_F(MyTest, X) { fakecam::Camera& cam = Install(1, L"Vendrix Tavro"); ... }
//
// Installing writes machine-wide registrations: such tests are SERIAL.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <memory>
#include <string>

#include "tests/doubles/fakecam/fakecam_control.h"

namespace fakecam {

class CameraTest : public ::testing::Test {
protected:
  CameraTest() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  ~CameraTest() override { CoUninitialize(); }

  void SetUp() override { RemoveAllCameras(); }
  void TearDown() override {
    cameras_.clear();
    RemoveAllCameras();
  }

  // Installs a camera and opens its state for reading.
  Camera& Install(const CameraSetup& spec) {
    EXPECT_HRESULT_SUCCEEDED(InstallCamera(spec)) << "installing camera " << spec.number;
    auto camera = std::make_unique<Camera>();
    EXPECT_TRUE(camera->Open(spec.number));
    Camera& ref = *camera;
    cameras_[spec.number] = std::move(camera);
    return ref;
  }
  Camera& Install(uint32_t number, const std::wstring& name, Kind kind = KindDriver) {
    CameraSetup spec;
    spec.number = number;
    spec.friendlyName = name;
    spec.kind = kind;
    return Install(spec);
  }
  Camera& Cam(uint32_t number) { return *cameras_.at(number); }

  std::map<uint32_t, std::unique_ptr<Camera>> cameras_;
};

}  // namespace fakecam
