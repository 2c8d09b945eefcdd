/*
 * Test helpers for window pictures, the message loop and keyboard state. A GdiplusUp object must
 * be alive before Picture::Save, which builds a GDI+ bitmap. A Picture holds rows top to bottom as
 * 32-bit words, blue in the low byte, red in bits 16 to 23. CaptureWindow and the two 24-bit
 * converters all produce that layout, and At, Share, Has and Differs read it. Pump and PumpUntil
 * dispatch the calling thread's messages until a deadline or a condition.
 */
#include "tests/view/view_test_support.h"

#include <objidl.h>
#include <gdiplus.h>

#include <cstdlib>
#include <functional>

namespace viewtest {

GdiplusUp::GdiplusUp() {
  Gdiplus::GdiplusStartupInput input;
  // The token starts at 0, and the destructor shuts GDI+ down only when the token is nonzero.
  Gdiplus::GdiplusStartup(&token, &input, nullptr);
}

GdiplusUp::~GdiplusUp() {
  if (token) Gdiplus::GdiplusShutdown(token);
}

COLORREF Picture::At(int x, int y) const {
  // The index is row-major and computed in size_t, with no bounds check; for example, width 640 at
  // (3, 2) gives 2*640+3 = 1283.
  const uint32_t p = pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
  // The stored word 0x00FF8000 becomes RGB(255, 128, 0), because red moves from bits 16 to 23 into
  // COLORREF's low byte.
  return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
}

namespace {

// Each channel is compared separately and the limit is inclusive; with tolerance 24, 100 matches
// 124 but not 125.
bool Near(COLORREF a, COLORREF b, int tolerance) {
  return std::abs(GetRValue(a) - GetRValue(b)) <= tolerance && std::abs(GetGValue(a) - GetGValue(b)) <= tolerance &&
         std::abs(GetBValue(a) - GetBValue(b)) <= tolerance;
}

bool PngEncoder(CLSID* clsid) {
  UINT count = 0, size = 0;
  Gdiplus::GetImageEncodersSize(&count, &size);
  if (size == 0) return false;
  // The codec array and the strings it points to live inside this byte buffer, so the buffer must
  // outlive the loop.
  std::vector<BYTE> buffer(size);
  auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
  Gdiplus::GetImageEncoders(count, size, codecs);
  for (UINT i = 0; i < count; ++i) {
    if (wcscmp(codecs[i].MimeType, L"image/png") == 0) {
      *clsid = codecs[i].Clsid;
      return true;
    }
  }
  return false;
}

}  // namespace

double Picture::Share(const RECT& r, COLORREF color, int tolerance) const {
  int hits = 0, all = 0;
  // The rectangle is clipped to the picture, with right and bottom exclusive; {-5, -5, 10, 10} on
  // an 8x8 picture visits 64 pixels.
  for (int y = std::max(0L, r.top); y < std::min<LONG>(height, r.bottom); ++y) {
    for (int x = std::max(0L, r.left); x < std::min<LONG>(width, r.right); ++x) {
      ++all;
      if (Near(At(x, y), color, tolerance)) ++hits;
    }
  }
  // An empty clipped rectangle gives 0.0 instead of a division by zero.
  return all ? static_cast<double>(hits) / all : 0.0;
}

bool Picture::Has(const RECT& r, COLORREF color, int tolerance) const {
  for (int y = std::max(0L, r.top); y < std::min<LONG>(height, r.bottom); ++y) {
    for (int x = std::max(0L, r.left); x < std::min<LONG>(width, r.right); ++x) {
      if (Near(At(x, y), color, tolerance)) return true;
    }
  }
  return false;
}

double Picture::Differs(const Picture& other, const RECT& r, int tolerance) const {
  // Pictures of different sizes count as entirely different, whatever `r` is.
  if (other.width != width || other.height != height) return 1.0;
  int differing = 0, all = 0;
  for (int y = std::max(0L, r.top); y < std::min<LONG>(height, r.bottom); ++y) {
    for (int x = std::max(0L, r.left); x < std::min<LONG>(width, r.right); ++x) {
      ++all;
      if (!Near(At(x, y), other.At(x, y), tolerance)) ++differing;
    }
  }
  return all ? static_cast<double>(differing) / all : 0.0;
}

std::wstring Picture::Save(const std::wstring& name) const {
  wchar_t dir[MAX_PATH] = {};
  // A return of 0 means the variable is unset, so the folder falls back to view_screens beside the
  // executable.
  if (!GetEnvironmentVariableW(L"TAVRO_SCREENS_DIR", dir, MAX_PATH)) {
    wchar_t exe[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring folder(exe);
    folder = folder.substr(0, folder.find_last_of(L'\\')) + L"\\view_screens";
    wcsncpy(dir, folder.c_str(), MAX_PATH - 1);
  }
  // An existing folder makes this call fail harmlessly, and its result is ignored.
  CreateDirectoryW(dir, nullptr);
  const std::wstring path = std::wstring(dir) + L"\\" + name + L".png";
  // The stride is width*4, and 32bppRGB reads B, G, R and ignores the fourth byte, which matches
  // At.
  Gdiplus::Bitmap bitmap(width, height, width * 4, PixelFormat32bppRGB,
                         reinterpret_cast<BYTE*>(const_cast<uint32_t*>(pixels.data())));
  CLSID png;
  // An empty path means there is no PNG encoder or the save failed.
  if (!PngEncoder(&png) || bitmap.Save(path.c_str(), &png, nullptr) != Gdiplus::Ok) return L"";
  return path;
}

Picture CaptureWindow(HWND hwnd) {
  Picture pic;
  RECT rc;
  if (!GetWindowRect(hwnd, &rc)) return pic;
  pic.width = rc.right - rc.left;
  pic.height = rc.bottom - rc.top;
  if (pic.width <= 0 || pic.height <= 0) return pic;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = pic.width;
  // A negative height makes row 0 the top row, as Picture expects.
  bi.bmiHeader.biHeight = -pic.height;  // top-down
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, dib);
  // This copies whatever the screen shows inside the window's rectangle, including any windows
  // that overlap it.
  BitBlt(mem, 0, 0, pic.width, pic.height, screen, rc.left, rc.top, SRCCOPY);
  // This makes sure GDI has finished writing the DIB before its bits are copied.
  GdiFlush();
  pic.pixels.assign(static_cast<const uint32_t*>(bits),
                    static_cast<const uint32_t*>(bits) + static_cast<size_t>(pic.width) * pic.height);
  // The old bitmap is selected back so the DIB is no longer in the DC before it is deleted.
  SelectObject(mem, old);
  DeleteObject(dib);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return pic;
}

Picture FromBottomUp24(const BYTE* data, int width, int height, int stride) {
  Picture pic;
  pic.width = width;
  pic.height = height;
  pic.pixels.resize(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    // The source rows are reversed and `stride` may include padding; with height 360, y = 0 reads
    // source row 359.
    const BYTE* row = data + static_cast<size_t>(height - 1 - y) * stride;
    for (int x = 0; x < width; ++x) {
      pic.pixels[static_cast<size_t>(y) * width + x] = row[x * 3] | (row[x * 3 + 1] << 8) | (row[x * 3 + 2] << 16);
    }
  }
  return pic;
}

Picture FromTopDown24(const uint8_t* data, int width, int height) {
  Picture pic;
  pic.width = width;
  pic.height = height;
  pic.pixels.resize(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    // The source rows are packed at width*3 bytes with no padding.
    const uint8_t* row = data + static_cast<size_t>(y) * width * 3;
    for (int x = 0; x < width; ++x) {
      pic.pixels[static_cast<size_t>(y) * width + x] = row[x * 3] | (row[x * 3 + 1] << 8) | (row[x * 3 + 2] << 16);
    }
  }
  return pic;
}

std::wstring DistPath(const std::wstring& relative) {
  wchar_t dist[MAX_PATH] = {};
  GetEnvironmentVariableW(L"TAVRO_DIST_DIR", dist, MAX_PATH);
  // With TAVRO_DIST_DIR=/build/dist and "bin/a.exe", the result is Z:\build\dist\bin\a.exe; if the
  // variable is unset, it is Z:\bin\a.exe.
  std::wstring path = L"Z:" + std::wstring(dist) + L"/" + relative;
  for (wchar_t& c : path) c = c == L'/' ? L'\\' : c;
  return path;
}

void Pump(DWORD ms) {
  PumpUntil([] { return false; }, ms);
}

bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    MSG msg;
    // The queue is drained before `done` is checked, so the condition sees what the dispatched
    // messages did.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (done()) return true;
    // Unsigned subtraction keeps the elapsed time right across a GetTickCount wrap.
    if (GetTickCount() - start >= timeoutMs) return false;
    // The wait lasts at most 10 ms, or less when input arrives, so the timeout can be overshot by
    // about that much.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

void SetCtrl(bool down) {
  BYTE keys[256];
  GetKeyboardState(keys);
  // Bit 0x80 marks a key as down; both the generic and the left Ctrl entries are set.
  keys[VK_CONTROL] = down ? 0x80 : 0;
  keys[VK_LCONTROL] = down ? 0x80 : 0;
  SetKeyboardState(keys);
}

}  // namespace viewtest
