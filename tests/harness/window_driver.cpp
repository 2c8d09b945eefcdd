/*
 * Drives dialogs from tests by sending the messages a user's action would cause, reads their
 * controls, captures the screen pixels under a window and saves them as PNG next to the test
 * program. WaitForWindow polls the visible top-level windows of this process with a match callback
 * such as HasControl or IsPopupMenu, and CancelOwnWindows posts Cancel to all of them.
 */
#include "tests/harness/window_driver.h"

#include <cstdlib>
#include <cstring>

#include "filters/source/image_file.h"
#include "shared/pixel_format.h"

void ChooseItem(HWND parent, int id, int index) {
  HWND list = GetDlgItem(parent, id);
  // CB_SETCURSEL does not notify the parent, so the CBN_SELCHANGE that a user's pick would send is
  // sent explicitly.
  SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  SendMessageW(parent, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
}

void ClickButton(HWND parent, int id) { SendMessageW(GetDlgItem(parent, id), BM_CLICK, 0, 0); }

std::wstring SelectedText(HWND parent, int id) {
  const LRESULT sel = SendDlgItemMessageW(parent, id, CB_GETCURSEL, 0, 0);
  // No selection gives an empty text.
  if (sel == CB_ERR) return std::wstring();
  const LRESULT len = SendDlgItemMessageW(parent, id, CB_GETLBTEXTLEN, static_cast<WPARAM>(sel), 0);
  if (len == CB_ERR) return std::wstring();
  std::wstring text(static_cast<size_t>(len) + 1, L'\0');
  SendDlgItemMessageW(parent, id, CB_GETLBTEXT, static_cast<WPARAM>(sel), reinterpret_cast<LPARAM>(&text[0]));
  text.resize(static_cast<size_t>(len));
  return text;
}

std::wstring ControlText(HWND parent, int id) {
  wchar_t text[512] = L"";
  // Texts longer than 511 characters come back cut short.
  GetDlgItemTextW(parent, id, text, 512);
  return text;
}

bool ControlEnabled(HWND parent, int id) { return IsWindowEnabled(GetDlgItem(parent, id)) != FALSE; }

int WindowPicture::Count(uint8_t b, uint8_t g, uint8_t r, int tolerance) const {
  int n = 0;
  // A pixel counts when each of its three channels is within the tolerance: with tolerance 8, a
  // pixel (3, 5, 250) counts for blue 0, green 0, red 255.
  for (size_t i = 0; i + 2 < bgr.size(); i += 3) {
    n += std::abs(bgr[i] - b) <= tolerance && std::abs(bgr[i + 1] - g) <= tolerance &&
         std::abs(bgr[i + 2] - r) <= tolerance;
  }
  return n;
}

bool CaptureWindow(HWND window, WindowPicture* picture) {
  RECT rc;
  if (!GetWindowRect(window, &rc)) return false;
  const int width = rc.right - rc.left, height = rc.bottom - rc.top;
  // A window of zero width or height yields no picture.
  if (width <= 0 || height <= 0) return false;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool ok = false;
  if (memory && dib && bits) {
    HGDIOBJ old = SelectObject(memory, dib);
    // The copy is taken from the screen, so anything covering the window's rectangle is captured
    // too.
    ok = BitBlt(memory, 0, 0, width, height, screen, rc.left, rc.top, SRCCOPY) != FALSE;
    GdiFlush();
    SelectObject(memory, old);
  }
  if (ok) {
    // The section's rows are stepped by BitmapRowBytes and each row's first width times 3 bytes
    // are copied, leaving the picture tightly packed.
    const size_t stride = static_cast<size_t>(BitmapRowBytes(24, width));
    picture->width = width;
    picture->height = height;
    picture->bgr.resize(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
      memcpy(&picture->bgr[static_cast<size_t>(y) * width * 3], static_cast<uint8_t*>(bits) + y * stride,
             static_cast<size_t>(width) * 3);
    }
  }
  if (dib) DeleteObject(dib);
  if (memory) DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return ok;
}

std::wstring SavePictureIn(const WindowPicture& picture, const std::wstring& folder, const std::wstring& name) {
  wchar_t program[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
  std::wstring dir(program, length);
  const size_t slash = dir.find_last_of(L"\\/");
  // The folder is made beside the executable; a folder that already exists is used as it is.
  dir = slash == std::wstring::npos ? std::wstring() : dir.substr(0, slash + 1);
  const std::wstring target = dir + folder;
  CreateDirectoryW(target.c_str(), nullptr);
  const std::wstring path = target + L"\\" + name + L".png";
  if (!SaveRgb24Image(path.c_str(), picture.bgr.data(), picture.width, picture.height, picture.width * 3))
    return std::wstring();
  return path;
}

namespace {

struct WindowSearch {
  bool (*match)(HWND, void*);
  void* context;
  HWND found;
};

BOOL CALLBACK FindOwnWindow(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<WindowSearch*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  // Windows of other processes and hidden windows are passed over.
  if (pid != GetCurrentProcessId() || !IsWindowVisible(window)) return TRUE;
  if (search->match(window, search->context)) {
    search->found = window;
    // Returning FALSE stops the enumeration at the first match.
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK CancelOwnWindow(HWND window, LPARAM) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  // Posted rather than sent, so the enumeration does not wait on a modal dialog's handling of the
  // command.
  if (pid == GetCurrentProcessId() && IsWindowVisible(window)) PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
  return TRUE;
}

}  // namespace

HWND WaitForWindow(bool (*match)(HWND, void*), void* context, int timeoutMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    WindowSearch search{match, context, nullptr};
    EnumWindows(FindOwnWindow, reinterpret_cast<LPARAM>(&search));
    if (search.found) return search.found;
    // The unsigned difference stays right when the tick count wraps, and a search always runs once
    // before the time is checked, even with a timeout of 0.
    if (static_cast<int>(GetTickCount() - start) > timeoutMs) return nullptr;
    Sleep(50);
  }
}

bool HasControl(HWND window, void* id) {
  // The context carries the control id itself, cast to a pointer.
  return GetDlgItem(window, static_cast<int>(reinterpret_cast<INT_PTR>(id))) != nullptr;
}

void CancelOwnWindows() { EnumWindows(CancelOwnWindow, 0); }

bool IsPopupMenu(HWND window, void*) {
  wchar_t cls[32] = L"";
  GetClassNameW(window, cls, 32);
  return wcscmp(cls, L"#32768") == 0;
}

void PressKeys(HWND window, const std::vector<UINT>& keys) {
  for (UINT key : keys) {
    PostMessageW(window, WM_KEYDOWN, key, 0);
    PostMessageW(window, WM_KEYUP, key, 0);
    // Each key is posted as a press and release, then 100 ms pass before the next, so the window
    // can handle it first.
    Sleep(100);
  }
}
