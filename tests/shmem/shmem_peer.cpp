// Helper process for the shared-memory tests: the other side of the
// exchange, in a process of its own.
//
//   shmem_peer write MAPPING MUTEX COUNT FORMAT WIDTH HEIGHT READY ACK
//       writes COUNT frames (every byte of frame i is i), setting the event
//       READY after each and waiting for ACK before the next
//   shmem_peer hold MUTEX MS HELD       holds the mutex MS ms, HELD set once owned
//   shmem_peer abandon MUTEX HELD       takes the mutex and exits without releasing it
//   shmem_peer /silent                  stands in for the client: writes its
//                                       command line and folder to started.txt
//                                       next to itself
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "filters/source/frame_writer.h"

namespace {

HANDLE OpenEv(const wchar_t* name) { return OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, name); }

int Write(wchar_t** argv) {
  SharedObjectNames names;
  names.mapping = argv[2];
  names.mutex = argv[3];
  const int count = _wtoi(argv[4]);
  const uint32_t format = static_cast<uint32_t>(_wtoi(argv[5]));
  const int width = _wtoi(argv[6]), height = _wtoi(argv[7]);
  HANDLE ready = OpenEv(argv[8]), ack = OpenEv(argv[9]);
  if (!ready || !ack) return 2;
  SharedFrameWriter writer(names);
  if (!writer.mapped()) return 3;
  FrameLayout f;
  if (!ValidateFrame(format, width, height, kSharedPixelAreaSize, &f)) return 4;
  std::vector<uint8_t> frame(static_cast<size_t>(f.frameBytes));
  for (int i = 1; i <= count; ++i) {
    std::fill(frame.begin(), frame.end(), static_cast<uint8_t>(i));
    if (writer.WriteFrame(format, width, height, frame.data(), frame.size(), 0) != SharedFrameWriter::kWritten) {
      return 5;
    }
    SetEvent(ready);
    if (WaitForSingleObject(ack, 10000) != WAIT_OBJECT_0) return 6;
  }
  return 0;
}

int Hold(const wchar_t* mutexName, DWORD ms, const wchar_t* heldName, bool release) {
  SharedMutex mutex(mutexName);
  HANDLE held = OpenEv(heldName);
  if (!held || !mutex.Lock(5000)) return 2;
  SetEvent(held);
  if (!release) ExitProcess(0);  // the mutex is abandoned
  Sleep(ms);
  mutex.Unlock();
  return 0;
}

int StandInClient() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring marker(self);
  marker = marker.substr(0, marker.find_last_of(L'\\')) + L"\\started.txt";
  wchar_t cwd[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, cwd);
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  FILE* f = _wfopen(marker.c_str(), L"w, ccs=UTF-8");
  if (!f) return 2;
  fwprintf(f, L"%d\n%ls\n%ls\n%ls\n", argc, argc > 1 ? argv[1] : L"", cwd, self);
  fclose(f);
  LocalFree(argv);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 2 && std::wstring(argv[1]) == L"/silent") return StandInClient();
  if (argc < 2) return 1;
  const std::wstring role = argv[1];
  if (role == L"write" && argc == 10) return Write(argv);
  if (role == L"hold" && argc == 5) return Hold(argv[2], static_cast<DWORD>(_wtoi(argv[3])), argv[4], true);
  if (role == L"abandon" && argc == 4) return Hold(argv[2], 0, argv[3], false);
  return 1;
}
