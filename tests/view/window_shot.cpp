// window_shot: saves what the virtual display shows of Tavro.exe's main
// window as <name>.png in TAVRO_SCREENS_DIR (a Windows path), for the demo.
//   window_shot.exe NAME
// Exit code 0 when saved, 1 when there is no main window, 2 when saving failed.
#include <windows.h>

#include <cstdio>
#include <string>

#include "tests/view/view_test_support.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    fwprintf(stderr, L"usage: window_shot.exe NAME\n");
    return 2;
  }
  viewtest::GdiplusUp gdiplus;
  HWND frame = FindWindowW(L"TavroMainFrame", nullptr);
  if (!frame || !IsWindowVisible(frame)) {
    fwprintf(stderr, L"no visible main window of Tavro.exe\n");
    return 1;
  }
  const viewtest::Picture picture = viewtest::CaptureWindow(frame);
  const std::wstring path = picture.Save(argv[1]);
  if (path.empty()) {
    fwprintf(stderr, L"could not save %ls.png\n", argv[1]);
    return 2;
  }
  wprintf(L"%ls (%dx%d)\n", path.c_str(), picture.width, picture.height);
  return 0;
}
