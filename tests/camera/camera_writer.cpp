// The client's side of the camera tests, in a process of its own: creates the
// shared-memory renderer "Tavro Video Renderer" by its class id (as the
// client does) and pushes a test picture through IKestraRenderer::PutFrame
// every 40 ms until told to stop.
//
//   camera_writer READY_EVENT STOP_EVENT WIDTH HEIGHT
//
// The picture, 24-bit bottom-up like the client's: four quadrants, top left
// red, top right green, bottom left blue, bottom right white (see
// camera_pattern.h). READY_EVENT is set after the first frame.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <vector>

#include "shared/ikestra_renderer.h"
#include "shared/kestra_source_ids.h"
#include "tests/camera/camera_pattern.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) return 1;
  HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[1]);
  HANDLE stop = OpenEventW(SYNCHRONIZE, FALSE, argv[2]);
  const int width = _wtoi(argv[3]), height = _wtoi(argv[4]);
  if (!ready || !stop || width <= 0 || height <= 0) return 2;
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 3;
  IKestraRenderer* renderer = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_KestraRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IKestraRenderer,
                                reinterpret_cast<void**>(&renderer));
  if (FAILED(hr)) {
    fwprintf(stderr, L"camera_writer: no renderer (0x%08lx)\n", static_cast<unsigned long>(hr));
    return 4;
  }
  const std::vector<uint8_t> picture = QuadrantPicture(width, height);
  const int stride = static_cast<int>(QuadrantStride(width));
  int code = 0;
  for (int i = 0; i < 3000; ++i) {  // two minutes at most
    hr = renderer->PutFrame(picture.data(), width, height, stride);
    if (FAILED(hr)) {
      code = 5;
      break;
    }
    if (i == 0) SetEvent(ready);
    if (WaitForSingleObject(stop, 40) == WAIT_OBJECT_0) break;
  }
  renderer->Release();
  CoUninitialize();
  return code;
}
