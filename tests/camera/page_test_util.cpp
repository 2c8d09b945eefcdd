#include "tests/camera/page_test_util.h"

#include <cstdlib>

#include "filters/source/image_file.h"
#include "filters/source/kestra_source_resource.h"
#include "shared/pixel_format.h"
#include "tests/camera/camera_test_util.h"

void ChooseItem(HWND page, int id, int index) {
  HWND list = GetDlgItem(page, id);
  SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  SendMessageW(page, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
}

void ClickButton(HWND page, int id) { SendMessageW(GetDlgItem(page, id), BM_CLICK, 0, 0); }

std::wstring SelectedText(HWND page, int id) {
  const LRESULT sel = SendDlgItemMessageW(page, id, CB_GETCURSEL, 0, 0);
  if (sel == CB_ERR) return std::wstring();
  const LRESULT len = SendDlgItemMessageW(page, id, CB_GETLBTEXTLEN, static_cast<WPARAM>(sel), 0);
  if (len == CB_ERR) return std::wstring();
  std::wstring text(static_cast<size_t>(len) + 1, L'\0');
  SendDlgItemMessageW(page, id, CB_GETLBTEXT, static_cast<WPARAM>(sel), reinterpret_cast<LPARAM>(&text[0]));
  text.resize(static_cast<size_t>(len));
  return text;
}

std::wstring ControlText(HWND page, int id) {
  wchar_t text[256] = L"";
  GetDlgItemTextW(page, id, text, 256);
  return text;
}

bool ControlEnabled(HWND page, int id) { return IsWindowEnabled(GetDlgItem(page, id)) != FALSE; }

namespace {

BOOL CALLBACK FindPageChild(HWND child, LPARAM found) {
  if (GetDlgCtrlID(child) == IDC_PROP_VERSION) {
    *reinterpret_cast<HWND*>(found) = GetParent(child);
    return FALSE;
  }
  return TRUE;
}

struct FrameSearch {
  HWND frame = nullptr;
  HWND page = nullptr;
};

BOOL CALLBACK FindFrame(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<FrameSearch*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid != GetCurrentProcessId() || !IsWindowVisible(window)) return TRUE;
  if (HWND page = FindPageDialog(window)) {
    search->frame = window;
    search->page = page;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

HWND FindPageDialog(HWND root) {
  if (GetDlgItem(root, IDC_PROP_VERSION)) return root;
  HWND found = nullptr;
  EnumChildWindows(root, FindPageChild, reinterpret_cast<LPARAM>(&found));
  return found;
}

HWND FindFrameWithPage(HWND* page) {
  FrameSearch search;
  EnumWindows(FindFrame, reinterpret_cast<LPARAM>(&search));
  if (page) *page = search.page;
  return search.frame;
}

int WindowPicture::Count(uint8_t b, uint8_t g, uint8_t r, int tolerance) const {
  int n = 0;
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
    ok = BitBlt(memory, 0, 0, width, height, screen, rc.left, rc.top, SRCCOPY) != FALSE;
    GdiFlush();
    SelectObject(memory, old);
  }
  if (ok) {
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

std::wstring SavePicture(const WindowPicture& picture, const std::wstring& name) {
  const std::wstring folder = ProgramDir() + L"camera_page";
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring path = folder + L"\\" + name + L".png";
  if (!SaveRgb24Image(path.c_str(), picture.bgr.data(), picture.width, picture.height, picture.width * 3))
    return std::wstring();
  return path;
}
