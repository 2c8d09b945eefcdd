// The road every camera application takes: the test filter library is
// registered with regsvr32, its camera is found in the video input device
// category through the system device enumerator by its friendly name, built
// into a graph and streams; its renderer is listed in the legacy filter
// category from its setup data. Unregistering removes all of it.
#include <gtest/gtest.h>

#include <string>

#include "tests/dshow/graph_helpers.h"
#include "tests/dshow/test_filters.h"
#include "tests/harness/process_start.h"

namespace {

std::wstring LibraryPath() { return ProgramDir() + L"dshow_test_filters.ax"; }

// Runs regsvr32 inside Wine as a program of its own; its exit code.
DWORD RunRegsvr32(const std::wstring& args) {
  std::wstring cmd = L"regsvr32.exe " + args;
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!harness::CreateProcessPatiently(nullptr, cmd, FALSE, &si, &pi))
    return 0xFFFFFFFF;
  DWORD code = 0xFFFFFFFE;
  if (WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0)
    GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code;
}

// The moniker of the device with this friendly name in the category.
ComPtr<IMoniker> FindDevice(REFCLSID category, const wchar_t* friendlyName) {
  ComPtr<ICreateDevEnum> devEnum;
  if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&devEnum))))
    return nullptr;
  ComPtr<IEnumMoniker> monikers;
  if (devEnum->CreateClassEnumerator(category, &monikers, 0) != S_OK)
    return nullptr;  // S_FALSE: the category is empty
  ComPtr<IMoniker> moniker;
  while (monikers->Next(1, moniker.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
    ComPtr<IPropertyBag> bag;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_PPV_ARGS(&bag))))
      continue;
    VARIANT name;
    VariantInit(&name);
    bool match = SUCCEEDED(bag->Read(L"FriendlyName", &name, nullptr)) && name.vt == VT_BSTR &&
                 std::wstring(name.bstrVal) == friendlyName;
    VariantClear(&name);
    if (match)
      return moniker;
  }
  return nullptr;
}

class RegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    RunRegsvr32(L"/u /s \"" + LibraryPath() + L"\"");  // a clean start
  }
  void TearDown() override {
    RunRegsvr32(L"/u /s \"" + LibraryPath() + L"\"");
    CoUninitialize();
  }
};

TEST_F(RegistrationTest, RegisteredCameraIsFoundByNameAndStreamsUntilUnregistered) {
  ASSERT_EQ(nullptr, FindDevice(CLSID_VideoInputDeviceCategory, kTestCameraName).Get());
  ASSERT_EQ(0u, RunRegsvr32(L"/s \"" + LibraryPath() + L"\""));

  {
    ComPtr<IMoniker> camera = FindDevice(CLSID_VideoInputDeviceCategory, kTestCameraName);
    ASSERT_TRUE(camera) << "the camera is not listed as a video input device";
    ComPtr<IPropertyBag> bag;
    ASSERT_EQ(S_OK, camera->BindToStorage(nullptr, nullptr, IID_PPV_ARGS(&bag)));
    VARIANT clsid;
    VariantInit(&clsid);
    ASSERT_EQ(S_OK, bag->Read(L"CLSID", &clsid, nullptr));
    CLSID listed = GUID_NULL;
    ASSERT_EQ(VT_BSTR, clsid.vt);
    CLSIDFromString(clsid.bstrVal, &listed);
    VariantClear(&clsid);
    EXPECT_TRUE(listed == CLSID_TavroTestSource);

    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(S_OK, camera->BindToObject(nullptr, nullptr, IID_PPV_ARGS(&filter)));
    TestGraph g;
    ASSERT_EQ(S_OK, g.Create());
    ASSERT_EQ(S_OK, g.AddSourceToGrabber(filter.Get()));
    ASSERT_TRUE(SUCCEEDED(g.Run()));
    ASSERT_TRUE(g.callback->WaitForCount(5, 30000));  // wide: a loaded machine runs the graph late
    EXPECT_EQ(S_OK, g.Stop());
    std::vector<GrabbedSample> got = g.callback->Samples();
    for (size_t i = 0; i < got.size(); i++) {
      EXPECT_EQ(static_cast<uint32_t>(i), got[i].value);
      EXPECT_EQ(static_cast<REFERENCE_TIME>(i) * kGenerateInterval, got[i].start);
    }
  }
  // The renderer's setup data put it in the legacy filter category.
  EXPECT_TRUE(FindDevice(CLSID_LegacyAmFilterCategory, kTestRendererName));
  ComPtr<IBaseFilter> byClsid;
  EXPECT_EQ(S_OK, CoCreateInstance(CLSID_TavroTestRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&byClsid)));
  byClsid.Reset();

  ASSERT_EQ(0u, RunRegsvr32(L"/u /s \"" + LibraryPath() + L"\""));
  EXPECT_EQ(nullptr, FindDevice(CLSID_VideoInputDeviceCategory, kTestCameraName).Get());
  EXPECT_EQ(nullptr, FindDevice(CLSID_LegacyAmFilterCategory, kTestRendererName).Get());
  EXPECT_EQ(REGDB_E_CLASSNOTREG,
            CoCreateInstance(CLSID_TavroTestSource, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&byClsid)));
}

}  // namespace
