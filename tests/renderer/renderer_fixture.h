// Fixture of the renderer tests that run against stand-in driver cameras:
// COM on the test thread, cameras installed per test and removed afterwards,
// and a TavroRenderer made in-process.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "filters/renderer/tavro_renderer.h"
#include "tests/doubles/fakecam/fakecam_control.h"
#include "tests/doubles/fakecam/fakecam_fixture.h"
#include "tests/renderer/renderer_test_support.h"

namespace rtest {

// Releases a COM pointer at the end of a scope.
template <class T>
struct Com {
  T* p = nullptr;
  Com() = default;
  explicit Com(T* q) : p(q) {}
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  Com(Com&& o) noexcept : p(o.p) { o.p = nullptr; }
  Com& operator=(Com&& o) noexcept {
    if (this != &o) {
      reset();
      p = o.p;
      o.p = nullptr;
    }
    return *this;
  }
  ~Com() { reset(); }
  void reset() {
    if (p) p->Release();
    p = nullptr;
  }
  T** out() {
    reset();
    return &p;
  }
  void** outVoid() { return reinterpret_cast<void**>(out()); }
  T* operator->() const { return p; }
  T* get() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// A TavroRenderer made directly (not through the registry), as ITavroRenderer.
Com<ITavroRenderer> MakeRenderer();
// The same object's TavroRenderer (no reference of its own).
TavroRenderer* Impl(ITavroRenderer* renderer);

// Number of the stand-in camera the renderer holds now; -1 for none.
int SelectedCamera(ITavroRenderer* renderer);

// Stand-in cameras installed per test (see fakecam_fixture.h).
using CameraTest = fakecam::CameraTest;

}  // namespace rtest
