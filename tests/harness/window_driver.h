// Windows of the program under test driven as a user drives them (a list's
// choice as the list reports it, a button's click), what their controls
// show, and pictures of them taken from the (virtual) screen.
//
// Compiled into the test programs that need it (with
// filters/source/image_file.cpp for the PNG pictures).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// Chooses entry `index` of the drop-down list `id` and tells its parent the
// way the list does when the user picks it (CBN_SELCHANGE).
void ChooseItem(HWND parent, int id, int index);
// Clicks the button or check box `id`.
void ClickButton(HWND parent, int id);
// The text of the list's selected entry; empty when none is selected.
std::wstring SelectedText(HWND parent, int id);
std::wstring ControlText(HWND parent, int id);
bool ControlEnabled(HWND parent, int id);

// The window's screen area as top-down blue-green-red pixels.
struct WindowPicture {
  int width = 0, height = 0;
  std::vector<uint8_t> bgr;
  // Pixels within `tolerance` of the colour.
  int Count(uint8_t b, uint8_t g, uint8_t r, int tolerance) const;
};
bool CaptureWindow(HWND window, WindowPicture* picture);
// Saves as PNG in `folder` under the test programs' folder (made when
// missing); the path written, empty on failure.
std::wstring SavePictureIn(const WindowPicture& picture, const std::wstring& folder, const std::wstring& name);

// A visible top-level window of this process for which `match` is true,
// waited for at most timeoutMs; null when none showed.
HWND WaitForWindow(bool (*match)(HWND window, void* context), void* context, int timeoutMs);
// True for a window holding a control with this id.
bool HasControl(HWND window, void* id);
// True for a popup menu's window.
bool IsPopupMenu(HWND window, void* context);
// Presses `keys` in a window (a menu) as a user would, one every 100 ms.
void PressKeys(HWND window, const std::vector<UINT>& keys);

// Runs `open` on this thread (it shows something modal and returns when that
// closes) while another thread waits for the window `match` selects, gives
// it a moment to paint, and runs `script` on it. When no such window shows
// within timeoutMs, every visible top-level window of this process is told
// to cancel, so that `open` returns. True when the window showed.
template <class Open, class Script>
bool DriveModal(Open open, bool (*match)(HWND, void*), void* context, Script script, int timeoutMs = 30000);

// Closes with Cancel every visible top-level window of this process.
void CancelOwnWindows();

#include <atomic>
#include <thread>

template <class Open, class Script>
bool DriveModal(Open open, bool (*match)(HWND, void*), void* context, Script script, int timeoutMs) {
  bool shown = false;
  std::thread driver([&] {
    HWND window = WaitForWindow(match, context, timeoutMs);
    if (!window) {
      CancelOwnWindows();
      return;
    }
    shown = true;
    Sleep(200);  // its first paint
    script(window);
  });
  open();
  driver.join();
  return shown;
}
