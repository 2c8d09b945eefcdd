/*
 * Implements the preview test helpers: a host window whose procedure counts kGraphEventMessage in
 * one file-wide counter, a timed message pump, and a capture of a window's client area that is
 * turned into packed blue-green-red bytes and can be saved as a PNG. The counter is shared by
 * every HostWindow, and both the constructor and Reset set it back to zero. Screenshot copies
 * pixels from the screen, so the window must be shown and its messages pumped before a shot shows
 * what it paints.
 */
#include "tests/preview/preview_support.h"

#include "filters/source/image_file.h"
#include "tests/camera/camera_test_util.h"

namespace preview {

namespace {

constexpr wchar_t kHostClass[] = L"TavroPreviewTestHost";
// Shared by all host windows, because HostProc is a plain window procedure that keeps no state of
// its own for each window.
int g_graphEvents = 0;

LRESULT CALLBACK HostProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kGraphEventMessage) {
    ++g_graphEvents;
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

HostWindow::HostWindow(int clientWidth, int clientHeight) {
  // Static, so the brush is created once per process and reused on every registration; RGB takes
  // red, green, blue, so the blue-green-red array is read from the back.
  static HBRUSH background = CreateSolidBrush(RGB(kHostBackground[2], kHostBackground[1], kHostBackground[0]));
  WNDCLASSW wc = {};
  wc.lpfnWndProc = HostProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kHostClass;
  wc.hbrBackground = background;
  RegisterClassW(&wc);  // fails harmlessly when already registered
  const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  RECT rc = {0, 0, clientWidth, clientHeight};
  // Grows the rectangle by the frame and caption so the client area, not the whole window, gets
  // the requested size.
  AdjustWindowRect(&rc, style, FALSE);
  hwnd_ = CreateWindowExW(0, kHostClass, L"Preview test", style, 40, 40, rc.right - rc.left, rc.bottom - rc.top,
                          nullptr, nullptr, wc.hInstance, nullptr);
  ShowWindow(hwnd_, SW_SHOWNORMAL);
  UpdateWindow(hwnd_);
  g_graphEvents = 0;
}

HostWindow::~HostWindow() {
  if (hwnd_) DestroyWindow(hwnd_);
}

int HostWindow::graphEvents() const { return g_graphEvents; }

void HostWindow::Reset() {
  g_graphEvents = 0;
  // RDW_UPDATENOW paints before returning, so a screenshot taken right after shows the background;
  // RDW_ALLCHILDREN also repaints child windows.
  RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

void Pump(DWORD ms) {
  // The loop runs at least one pass even when ms is 0, sleeping 10 ms between drains.
  const ULONGLONG end = GetTickCount64() + ms;
  do {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(10);
  } while (GetTickCount64() < end);
}

Shot Screenshot(HWND window) {
  Shot shot;
  RECT client = {};
  GetClientRect(window, &client);
  POINT origin = {0, 0};
  ClientToScreen(window, &origin);
  shot.width = client.right;
  shot.height = client.bottom;
  if (shot.width <= 0 || shot.height <= 0) return shot;

  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = shot.width;
  info.bmiHeader.biHeight = -shot.height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  // Copies from the screen at the client's screen position, so any window lying on top shows in
  // the shot.
  BitBlt(memory, 0, 0, shot.width, shot.height, screen, origin.x, origin.y, SRCCOPY);
  // Makes sure batched GDI drawing is done before the section's bits are read directly.
  GdiFlush();
  shot.bgr.resize(size_t(shot.width) * shot.height * 3);
  const auto* src = static_cast<const uint8_t*>(bits);
  // Drops the fourth byte of each 32-bit pixel; 32-bit rows need no padding, so pixel i starts at
  // byte i * 4.
  for (size_t i = 0; i < size_t(shot.width) * shot.height; ++i) {
    shot.bgr[i * 3 + 0] = src[i * 4 + 0];
    shot.bgr[i * 3 + 1] = src[i * 4 + 1];
    shot.bgr[i * 3 + 2] = src[i * 4 + 2];
  }
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return shot;
}

std::wstring SaveShot(const Shot& shot, const std::wstring& name) {
  const std::wstring folder = ProgramDir() + L"preview-shots";
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring path = folder + L"\\" + name + L".png";
  // A shot with no pixels or a failed save gives an empty path; the folder is created on every
  // call and fails harmlessly if it exists.
  if (shot.bgr.empty() || !SaveRgb24Image(path.c_str(), shot.bgr.data(), shot.width, shot.height, shot.width * 3)) {
    return std::wstring();
  }
  return path;
}

}  // namespace preview
