// Helpers of the media road tests: the built filter libraries and their
// registration with regsvr32, scratch folders, waiting for a condition,
// and counts of this process's threads, handles and GDI objects.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace road {

// A file of this build's 64-bit program folder (TAVRO_DIST_DIR, seen under Z:).
std::wstring DistFile(const std::wstring& name);
std::string Narrow(const std::wstring& text);

// Runs a command line and waits for it; its exit code, or -1.
int RunProgram(const std::wstring& commandLine, DWORD timeoutMs = 60000, std::string* output = nullptr);
// "regsvr32.exe <args>", waited for.
int Regsvr32(const std::wstring& args);
// Unregisters KestraRender and KestraSource (wherever they were registered
// from: the classes' keys go).
void UnregisterFilterLibraries();
bool Creatable(REFCLSID clsid);

// A new empty folder under the temporary folder, removed with its files by
// the destructor.
class Scratch {
public:
  explicit Scratch(const std::wstring& name);
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const std::wstring& Path() const { return path_; }
  std::wstring File(const std::wstring& name) const { return path_ + L"\\" + name; }
  // Copies a file of the program folder in (to `as`, may name a sub-folder).
  bool CopyIn(const std::wstring& distName, const std::wstring& as);
  // Writes bytes that are no library at all.
  bool WriteJunk(const std::wstring& as);

private:
  std::wstring path_;
};

// Polls `done` until it holds or timeoutMs passes.
bool WaitUntil(const std::function<bool()>& done, DWORD timeoutMs, DWORD pollMs = 20);

// GDI and USER objects read 0 where the system does not count them (Wine).
struct ProcessCounts {
  DWORD threads = 0;
  DWORD handles = 0;
  DWORD gdiObjects = 0;
  DWORD userObjects = 0;
};
ProcessCounts CountProcessResources();

}  // namespace road
