// KestraSource.ax as the client loads it: the renderer class from the
// library's class factory writes into the product's shared memory
// ("TavroSharedMem", "Global\Tavro_SharedMemMutex"), and a camera in another
// process reads the frame. SERIAL: product-named objects and registry key.
#include <gtest/gtest.h>

#include <windows.h>
#include <strmif.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "filters/source/source_settings.h"
#include "shared/ikestra_renderer.h"
#include "shared/kestra_source_ids.h"
#include "tests/harness/process_start.h"

namespace {

std::wstring DistDir() {
  const char* dir = std::getenv("TAVRO_DIST_DIR");  // a Linux path, reached through Z:
  std::string d = dir ? dir : "";
  std::wstring w = L"Z:";
  for (char c : d) w += c == '/' ? L'\\' : static_cast<wchar_t>(c);
  return w;
}

std::wstring ExeFolder() {
  wchar_t buf[MAX_PATH];
  GetModuleFileNameW(nullptr, buf, MAX_PATH);
  std::wstring p(buf);
  return p.substr(0, p.find_last_of(L'\\'));
}

DWORD RunPeer(const std::wstring& args) {
  const std::wstring exe = ExeFolder() + L"\\shmem_peer.exe";
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!harness::CreateProcessPatiently(exe.c_str(), L"\"" + exe + L"\" " + args, FALSE, &si, &pi)) return 999;
  WaitForSingleObject(pi.hProcess, 30000);
  DWORD code = 998;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code;
}

TEST(KestraSourceModule, RendererFromTheLibraryFeedsACameraInAnotherProcess) {
  HKEY existing = nullptr;
  const bool keyExisted =
      RegOpenKeyExW(HKEY_CURRENT_USER, kSourceRegistryKey, 0, KEY_READ, &existing) == ERROR_SUCCESS;
  if (existing) RegCloseKey(existing);

  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  HMODULE lib = LoadLibraryW((DistDir() + L"\\KestraSource.ax").c_str());
  ASSERT_NE(lib, nullptr);
  using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  using CanUnloadFn = HRESULT(STDAPICALLTYPE*)();
  auto getClassObject =
      reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void*>(GetProcAddress(lib, "DllGetClassObject")));
  auto canUnload = reinterpret_cast<CanUnloadFn>(reinterpret_cast<void*>(GetProcAddress(lib, "DllCanUnloadNow")));
  ASSERT_TRUE(getClassObject && canUnload);

  IClassFactory* factory = nullptr;
  ASSERT_EQ(getClassObject(CLSID_KestraRenderer, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  IBaseFilter* filter = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
  factory->Release();
  CLSID clsid{};
  EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_KestraRenderer));
  IKestraRenderer* sink = nullptr;
  ASSERT_EQ(filter->QueryInterface(IID_IKestraRenderer, reinterpret_cast<void**>(&sink)), S_OK);

  // A 24-bit picture, bottom-up, rows of 64 x 3 bytes: every byte 0x5C.
  std::vector<uint8_t> pixels(64 * 3 * 48, 0x5C);
  ASSERT_EQ(sink->PutFrame(pixels.data(), 64, 48, 64 * 3), S_OK);
  EXPECT_EQ(RunPeer(L"read 64 48 24 92"), 0u);    // same size and format: the bytes as written
  EXPECT_EQ(RunPeer(L"read 96 -72 32 92"), 0u);   // resized, RGB32 top-down
  sink->Release();
  filter->Release();
  EXPECT_EQ(canUnload(), S_OK);
  FreeLibrary(lib);
  CoUninitialize();

  if (!keyExisted) RegDeleteTreeW(HKEY_CURRENT_USER, kSourceRegistryKey);
}

}  // namespace
