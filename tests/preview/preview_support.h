// Helpers of the preview tests: a plain window standing in for the main
// window's preview pane, a message pump, a screenshot of a window's client
// area as it is on the (virtual) screen, and the pictures pushed into the
// two kinds of camera.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace preview {

// The message the host window is told graph events with.
constexpr UINT kGraphEventMessage = WM_APP + 7;

// A top-level window with a client area of the given size, filled with
// kHostBackground, shown; counts the graph-event messages it receives.
class HostWindow {
public:
  HostWindow(int clientWidth, int clientHeight);
  ~HostWindow();
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;
  HWND hwnd() const { return hwnd_; }
  int graphEvents() const;
  // Clears the count and repaints the background.
  void Reset();

private:
  HWND hwnd_ = nullptr;
};

// Blue-green-red of the host window's background: a colour the test
// pictures do not have.
constexpr uint8_t kHostBackground[3] = {0x40, 0x80, 0x20};

// Dispatches this thread's messages for `ms`.
void Pump(DWORD ms);

// The client area of `window` as on the screen: top-down blue-green-red
// rows, width x 3 bytes each.
struct Shot {
  int width = 0, height = 0;
  std::vector<uint8_t> bgr;
  const uint8_t* At(int x, int y) const { return &bgr[(size_t(y) * width + x) * 3]; }
};
Shot Screenshot(HWND window);
// Saves the shot as a PNG in the test output folder; returns the path.
std::wstring SaveShot(const Shot& shot, const std::wstring& name);

}  // namespace preview
