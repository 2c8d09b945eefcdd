// KestraRender.ax as a COM server: regsvr32 registers and unregisters it, the
// renderer is found by its class id after registration and not before, it is
// listed as the filter "Tavro Renderer", and the library can be unloaded once
// its objects are gone.
#include <gtest/gtest.h>

#include <dshow.h>

#include <cstdlib>

#include "shared/itavro_renderer.h"
#include "tests/harness/process_start.h"
#include "tests/renderer/renderer_fixture.h"

namespace {

using rtest::Com;

// The 64-bit KestraRender.ax of this build: TAVRO_DIST_DIR (a Linux path),
// or by hand the dist64 folder beside the test's bin folder.
std::wstring LibraryPath() {
  // With TAVRO_DIST_DIR unset, the path is built from the running executable's folder.
  const char* dist = std::getenv("TAVRO_DIST_DIR");
  if (!dist) {
    wchar_t exe[MAX_PATH] = {};
    // GetModuleFileNameW's returned length sizes the string, so the buffer's trailing zeros are
    // not kept.
    std::wstring path(exe, GetModuleFileNameW(nullptr, exe, MAX_PATH));
    // Drops the executable's file name, which leaves the folder without a trailing backslash.
    path.resize(path.find_last_of(L'\\'));
    path += L"\\..\\dist64\\KestraRender.ax";
    wchar_t full[MAX_PATH] = {};
    return GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr) ? full : path;
  }
  // The variable holds a slash-separated path that is reached through drive Z:. Each byte is
  // widened on its own, so only ASCII paths come through intact.
  std::string path = std::string("Z:") + dist + "/KestraRender.ax";
  std::wstring wide(path.begin(), path.end());
  for (wchar_t& c : wide)
    if (c == L'/') c = L'\\';
  return wide;
}

// Runs "regsvr32.exe <args>" and returns its exit code (-1: not started).
int RunRegsvr32(const std::wstring& args) {
  std::wstring command = L"regsvr32.exe " + args;
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!harness::CreateProcessPatiently(nullptr, command, FALSE, &si, &pi)) return -1;
  DWORD code = DWORD(-1);
  // The wait lasts up to 60 seconds. On a timeout or a failed wait, code stays DWORD(-1), which
  // becomes -1 as an int, the same result as a process that never started.
  if (WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &code);
  // Both handles are closed whatever the outcome; a process that timed out is left running.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return int(code);
}

HRESULT CreateRenderer(Com<ITavroRenderer>* renderer) {
  // This call goes through the registry, unlike MakeRenderer, so it returns REGDB_E_CLASSNOTREG
  // while the class is unregistered.
  return CoCreateInstance(CLSID_TavroRenderer, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                          IID_ITavroRenderer, renderer->outVoid());
}

// Whether the legacy filter category lists "Tavro Renderer" with our class id.
bool ListedAsFilter() {
  Com<ICreateDevEnum> devices;
  if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                              devices.outVoid())))
    return false;
  Com<IEnumMoniker> monikers;
  // CreateClassEnumerator returns S_FALSE and no enumerator for an empty category, hence the test
  // for exactly S_OK.
  if (devices->CreateClassEnumerator(CLSID_LegacyAmFilterCategory, monikers.out(), 0) != S_OK) return false;
  Com<IMoniker> moniker;
  bool found = false;
  // moniker.out() releases the previous moniker before each Next. The loop stops at the first
  // entry whose name and class id both match.
  while (!found && monikers->Next(1, moniker.out(), nullptr) == S_OK) {
    Com<IPropertyBag> bag;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.outVoid()))) continue;
    VARIANT name, clsid;
    VariantInit(&name);
    VariantInit(&clsid);
    CLSID id{};
    // Each VT_BSTR check comes before the matching bstrVal is read, and a failed Read
    // short-circuits the rest of the condition.
    if (SUCCEEDED(bag->Read(L"FriendlyName", &name, nullptr)) && name.vt == VT_BSTR &&
        std::wstring(name.bstrVal) == L"Tavro Renderer" && SUCCEEDED(bag->Read(L"CLSID", &clsid, nullptr)) &&
        clsid.vt == VT_BSTR && SUCCEEDED(CLSIDFromString(clsid.bstrVal, &id))) {
      // An entry with the right name but another class id leaves found false, and the search goes
      // on.
      found = IsEqualCLSID(id, CLSID_TavroRenderer);
    }
    // Both variants are cleared on every pass, whether or not they matched, so no BSTR leaks.
    VariantClear(&name);
    VariantClear(&clsid);
  }
  return found;
}

std::wstring RegisteredServer() {
  wchar_t value[MAX_PATH] = {};
  // The size is in bytes and one character smaller than the buffer, so a terminating zero always
  // remains.
  DWORD bytes = sizeof value - sizeof(wchar_t);
  // The result is not checked. If the key or value is missing, the buffer stays zeroed and an
  // empty string is returned, which the unregister check relies on.
  RegGetValueW(HKEY_CLASSES_ROOT, L"CLSID\\{915421B6-0B73-4786-90CB-9605AC3DC1E3}\\InprocServer32", nullptr,
               RRF_RT_REG_SZ, nullptr, value, &bytes);
  return value;
}

class RegistrationTest : public ::testing::Test {
protected:
  // Unregistering silently before and after every test means each test starts and ends with the
  // class unregistered, whatever an earlier aborted run left behind.
  void SetUp() override { RunRegsvr32(L"/u /s \"" + LibraryPath() + L"\""); }
  void TearDown() override { RunRegsvr32(L"/u /s \"" + LibraryPath() + L"\""); }
  // Keeps COM initialised on the test thread for the fixture's lifetime.
  rtest::ComScope com_;
};

TEST_F(RegistrationTest, Regsvr32RegistersAndUnregisters) {
  const std::wstring quoted = L"\"" + LibraryPath() + L"\"";
  // Without the built library, every later step would fail for an unrelated reason.
  ASSERT_NE(GetFileAttributesW(LibraryPath().c_str()), INVALID_FILE_ATTRIBUTES) << "built library missing";
  Com<ITavroRenderer> renderer;
  // Confirms the state SetUp established: the class cannot be created before regsvr32 runs.
  EXPECT_EQ(CreateRenderer(&renderer), REGDB_E_CLASSNOTREG) << "registered before regsvr32";
  EXPECT_FALSE(ListedAsFilter());

  ASSERT_EQ(RunRegsvr32(L"/s " + quoted), 0);
  ASSERT_HRESULT_SUCCEEDED(CreateRenderer(&renderer));
  ASSERT_TRUE(renderer);
  Com<IBaseFilter> filter;
  ASSERT_HRESULT_SUCCEEDED(renderer->QueryInterface(IID_IBaseFilter, filter.outVoid()));
  CLSID clsid{};
  EXPECT_HRESULT_SUCCEEDED(filter->GetClassID(&clsid));
  EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_TavroRenderer));
  FILTER_INFO info = {};
  EXPECT_HRESULT_SUCCEEDED(filter->QueryFilterInfo(&info));
  if (info.pGraph) info.pGraph->Release();
  EXPECT_TRUE(ListedAsFilter());
  // Compared without regard to case, since the registered path's casing may differ from
  // LibraryPath's.
  EXPECT_EQ(_wcsicmp(RegisteredServer().c_str(), LibraryPath().c_str()), 0) << testing::PrintToString(RegisteredServer());
  // Both references are dropped before unregistering, so no object outlives the registration.
  filter.reset();
  renderer.reset();

  ASSERT_EQ(RunRegsvr32(L"/u /s " + quoted), 0);
  EXPECT_EQ(CreateRenderer(&renderer), REGDB_E_CLASSNOTREG) << "still registered after /u";
  EXPECT_FALSE(ListedAsFilter());
  EXPECT_TRUE(RegisteredServer().empty());
}

TEST_F(RegistrationTest, LibraryUnloadsOnceItsObjectsAreGone) {
  // Loads the library by path, bypassing the registry, so its exports can be called directly.
  HMODULE library = LoadLibraryW(LibraryPath().c_str());
  ASSERT_TRUE(library);
  using GetClassObject = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
  using CanUnloadNow = HRESULT(WINAPI*)();
  auto getClassObject = reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(GetProcAddress(library, "DllGetClassObject")));
  auto canUnloadNow = reinterpret_cast<CanUnloadNow>(reinterpret_cast<void*>(GetProcAddress(library, "DllCanUnloadNow")));
  ASSERT_TRUE(getClassObject && canUnloadNow);
  EXPECT_EQ(GetProcAddress(library, "DllRegisterServer") != nullptr, true);
  EXPECT_EQ(GetProcAddress(library, "DllUnregisterServer") != nullptr, true);
  {
    Com<IClassFactory> factory;
    ASSERT_HRESULT_SUCCEEDED(getClassObject(CLSID_TavroRenderer, IID_IClassFactory, factory.outVoid()));
    Com<ITavroRenderer> renderer;
    ASSERT_HRESULT_SUCCEEDED(factory->CreateInstance(nullptr, IID_ITavroRenderer, renderer.outVoid()));
    // A live renderer must keep DllCanUnloadNow at S_FALSE.
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    Com<IUnknown> other;
    // An interface id is passed as the class id here; a class the library does not serve must give
    // CLASS_E_CLASSNOTAVAILABLE.
    EXPECT_EQ(getClassObject(IID_ITavroRenderer, IID_IClassFactory, other.outVoid()), CLASS_E_CLASSNOTAVAILABLE);
  }
  // Leaving the scope released the renderer, the factory and the failed query's pointer, so
  // unloading must now be allowed.
  EXPECT_EQ(canUnloadNow(), S_OK);
  FreeLibrary(library);
}

}  // namespace
