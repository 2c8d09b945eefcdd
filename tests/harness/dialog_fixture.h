// The common frame of the dialog tests: COM on the test's thread (pictures
// are saved with WIC), a recording stand-in for the browser (the pages the
// links and commands opened, in order), and a visible window to own the
// dialogs.
#pragma once

#include <gtest/gtest.h>
#include <objbase.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/ui/hyperlink.h"

class OwnedDialogTest : public ::testing::Test {
protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ui::SetWebPageOpener([this](const std::wstring& url) {
      opened_.push_back(url);
      return true;
    });
    owner_ = CreateWindowExW(0, L"STATIC", L"Tavro", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 80, 60, 760, 540, nullptr,
                             nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_TRUE(owner_);
  }
  void TearDown() override {
    ui::SetWebPageOpener(nullptr);
    DestroyWindow(owner_);
    CoUninitialize();
  }

  std::vector<std::wstring> opened_;
  HWND owner_ = nullptr;
};
