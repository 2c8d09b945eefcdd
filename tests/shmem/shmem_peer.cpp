// Helper process for the shared-memory tests: the other side of the
// exchange, in a process of its own.
//
//   shmem_peer write MAPPING MUTEX COUNT FORMAT WIDTH HEIGHT READY ACK KEY
//       writes COUNT frames (every byte of frame i is i) through a
//       CKestraRenderer (settings under HKCU\KEY): RGB24 with PutFrame, the
//       others as byte arrays; sets the event READY after each frame and
//       waits for ACK before the next
//   shmem_peer hold MUTEX MS HELD       holds the mutex MS ms, HELD set once owned
//   shmem_peer abandon MUTEX HELD       takes the mutex and exits without releasing it
//   shmem_peer read WIDTH HEIGHT BITS VALUE
//                                       a camera with the product's names
//                                       reads one frame at that output size
//                                       and format; exit 0 when every colour
//                                       byte is VALUE (+-2 for resizing)
//   shmem_peer /silent                  stands in for the client: writes its
//                                       command line and folder to started.txt
//                                       next to itself
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "filters/source/capture_context.h"
#include "filters/source/kestra_renderer.h"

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
  HRESULT hr = S_OK;
  auto* renderer = new CKestraRenderer(nullptr, &hr, names, argv[10]);
  renderer->NonDelegatingAddRef();
  IKestraRenderer* sink = nullptr;
  if (FAILED(renderer->NonDelegatingQueryInterface(IID_IKestraRenderer, reinterpret_cast<void**>(&sink)))) return 3;
  FrameLayout f;
  if (!ValidateFrame(format, width, height, kSharedPixelAreaSize, &f)) return 4;
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(f.frameBytes));
  int result = 0;
  for (int i = 1; i <= count && result == 0; ++i) {
    uint8_t* bytes = nullptr;
    SafeArrayAccessData(array, reinterpret_cast<void**>(&bytes));
    std::memset(bytes, i, static_cast<size_t>(f.frameBytes));
    SafeArrayUnaccessData(array);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = array;
    switch (format) {
      case kFormatRGB24: {
        std::vector<uint8_t> rows(static_cast<size_t>(f.frameBytes), static_cast<uint8_t>(i));
        hr = sink->PutFrame(rows.data(), width, height, static_cast<int>(f.rowBytes));
        break;
      }
      case kFormatRGB32: hr = sink->PutFrameRGB32(v, width, height); break;
      case kFormatYUY2: hr = sink->PutFrameYUY2(v, width, height); break;
      default: hr = sink->PutFrameNV12(v, width, height); break;
    }
    if (hr != S_OK) result = 5;
    SetEvent(ready);
    if (WaitForSingleObject(ack, 10000) != WAIT_OBJECT_0) result = 6;
  }
  SafeArrayDestroy(array);
  sink->Release();
  renderer->NonDelegatingRelease();
  return result;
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

int Read(wchar_t** argv) {
  CKestraCaptureContext camera;  // the product's names and stored settings
  if (!camera.mapped()) return 3;
  BITMAPINFOHEADER out{};
  out.biSize = sizeof(out);
  out.biWidth = _wtoi(argv[2]);
  out.biHeight = _wtoi(argv[3]);
  out.biBitCount = static_cast<WORD>(_wtoi(argv[4]));
  const int value = _wtoi(argv[5]);
  camera.SetOutputFormat(out);
  std::vector<uint8_t> sample(FrameRowBytes(out.biBitCount, out.biWidth) * std::abs(out.biHeight), 0xAB);
  if (!camera.ReadFrame(sample.data(), sample.size())) return 4;
  for (size_t i = 0; i < sample.size(); ++i) {
    if (out.biBitCount == 32 && i % 4 == 3) continue;
    if (std::abs(sample[i] - value) > 2) return 5;
  }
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
  if (role == L"write" && argc == 11) return Write(argv);
  if (role == L"read" && argc == 6) return Read(argv);
  if (role == L"hold" && argc == 5) return Hold(argv[2], static_cast<DWORD>(_wtoi(argv[3])), argv[4], true);
  if (role == L"abandon" && argc == 4) return Hold(argv[2], 0, argv[3], false);
  return 1;
}
