// The other process of the preview tests: runs the preview of the camera
// "Tavro" in a window of its own, signals "TavroPreviewChildRunning" once it
// plays, and then waits to be ended from outside. Exit codes: 2 no start.
#include <windows.h>

#include "client/media/camera_render.h"

int main() {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  HWND window = CreateWindowExW(0, L"STATIC", L"Preview child", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 300,
                                nullptr, nullptr, nullptr, nullptr);
  CameraRender& preview = CameraRender::GetInstance();
  if (!preview.Startup(0)) return 2;
  preview.videoRect = {0, 0, 320, 240};
  preview.Play(window, WM_APP + 7);
  HANDLE running = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"TavroPreviewChildRunning");
  if (running) SetEvent(running);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  return 0;
}
