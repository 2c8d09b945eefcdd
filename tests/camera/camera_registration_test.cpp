// Registration of the camera library with regsvr32, as the client does it:
// the camera "Tavro" is then listed as a video input device (the probe finds
// it by name) and the library's classes can be created; unregistering
// removes both. Both builds carry the property page's resources. The 32-bit
// library is built but cannot run on this machine: only its presence,
// bitness and resources are checked. Uses the product's registration: SERIAL.
#include <gtest/gtest.h>

#include <cstdio>

#include "shared/ikestra_source.h"
#include "shared/kestra_source_ids.h"
#include "tests/camera/camera_test_util.h"

namespace {

DWORD ListCameras(std::string* output) {
  return RunProcess(Quote(ProgramDir() + L"camera_probe.exe") + L" --list", 60000, output);
}

// The machine field of a PE file's header; 0 when unreadable.
unsigned PeMachine(const std::wstring& path) {
  FILE* f = _wfopen(path.c_str(), L"rb");
  if (!f) return 0;
  unsigned char buf[4096] = {};
  const size_t n = fread(buf, 1, sizeof(buf), f);
  fclose(f);
  if (n < 64 || buf[0] != 'M' || buf[1] != 'Z') return 0;
  const unsigned pe = buf[60] | buf[61] << 8;
  if (pe + 6 > n || memcmp(buf + pe, "PE\0\0", 4) != 0) return 0;
  return buf[pe + 4] | buf[pe + 5] << 8;
}

bool HasLine(const std::string& text, const std::string& line) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string l = text.substr(at, end - at);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (l == line) return true;
    at = end + 1;
  }
  return false;
}

class Registration : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    Regsvr32(L"/u /s " + Quote(LibraryPath()));
  }
  void TearDown() override {
    Regsvr32(L"/u /s " + Quote(LibraryPath()));
    CoUninitialize();
  }
};

TEST_F(Registration, RegisteredCameraIsListedAndUnregisteringRemovesIt) {
  std::string output;
  EXPECT_EQ(2u, ListCameras(&output)) << output;
  ComPtr<IUnknown> object;
  EXPECT_EQ(REGDB_E_CLASSNOTREG, CoCreateInstance(CLSID_KestraSource, nullptr, CLSCTX_INPROC_SERVER,
                                                  IID_PPV_ARGS(object.ReleaseAndGetAddressOf())));

  ASSERT_EQ(0u, Regsvr32(L"/s " + Quote(LibraryPath())));
  EXPECT_EQ(0u, ListCameras(&output)) << output;
  EXPECT_TRUE(HasLine(output, "device: Tavro")) << output;
  ComPtr<IKestraSource> source;
  EXPECT_EQ(S_OK, CoCreateInstance(CLSID_KestraSource, nullptr, CLSCTX_INPROC_SERVER, IID_IKestraSource,
                                   reinterpret_cast<void**>(source.GetAddressOf())));
  source.Reset();
  EXPECT_EQ(S_OK, CoCreateInstance(CLSID_KestraRenderer, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_PPV_ARGS(object.ReleaseAndGetAddressOf())));
  ComPtr<IPropertyPage> page;
  EXPECT_EQ(S_OK, CoCreateInstance(CLSID_KestraSourceProp, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&page)))
      << "the camera's property page";
  page.Reset();
  object.Reset();

  ASSERT_EQ(0u, Regsvr32(L"/u /s " + Quote(LibraryPath())));
  EXPECT_EQ(2u, ListCameras(&output)) << output;
  for (const CLSID* clsid : {&CLSID_KestraSource, &CLSID_KestraSourceProp, &CLSID_KestraRenderer}) {
    EXPECT_EQ(REGDB_E_CLASSNOTREG, CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER,
                                                    IID_PPV_ARGS(object.ReleaseAndGetAddressOf())));
  }
}

TEST(Library, ExportsTheComEntryPointsInBothBuilds) {
  HMODULE library = LoadLibraryW(LibraryPath().c_str());
  ASSERT_TRUE(library);
  for (const char* name : {"DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer", "DllUnregisterServer"})
    EXPECT_TRUE(GetProcAddress(library, name)) << name;
  FreeLibrary(library);
  // The program folder: the 32-bit library, and the 64-bit one under x64.
  const std::wstring program = WinePathFromEnv("TAVRO_PROGRAM_DIR");
  EXPECT_EQ(0x14Cu, PeMachine(program + L"KestraSource.ax")) << "32-bit (built, not runnable here)";
  EXPECT_EQ(0x8664u, PeMachine(program + L"x64\\KestraSource.ax"));
  EXPECT_EQ(0x14Cu, PeMachine(program + L"..\\i686\\bin\\camera_probe.exe")) << "the 32-bit probe";
}

TEST(Library, BothBuildsCarryThePropertyPagesResources) {
  const std::wstring program = WinePathFromEnv("TAVRO_PROGRAM_DIR");
  for (const std::wstring& path : {program + L"KestraSource.ax", program + L"x64\\KestraSource.ax"}) {
    SCOPED_TRACE(std::string(path.begin(), path.end()));
    // As resources only: the 32-bit build cannot run in this process.
    HMODULE library = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_TRUE(library);
    EXPECT_TRUE(FindResourceW(library, MAKEINTRESOURCEW(103), RT_DIALOG)) << "the page's dialog";
    EXPECT_TRUE(FindResourceW(library, MAKEINTRESOURCEW(109), RT_GROUP_ICON)) << "the page's icon";
    wchar_t title[32] = L"";
    EXPECT_EQ(9, LoadStringW(library, 106, title, 32));
    EXPECT_STREQ(L"Properies", title);
    FreeLibrary(library);
  }
}

}  // namespace
