/*
 * Reads the screen's DPI from a window's device context and scales the toolbar height and font
 * sizes by it.
 */
#include "client/app/view/view_metrics.h"

namespace {

// The result is 96 when no device context is returned or the capability reads zero or less, so
// scaling by it leaves sizes unchanged.
int DeviceCaps(HWND hwnd, int index) {
  HWND of = hwnd ? hwnd : GetDesktopWindow();
  HDC dc = GetDC(of);
  if (!dc) return 96;
  const int value = GetDeviceCaps(dc, index);
  ReleaseDC(of, dc);
  return value > 0 ? value : 96;
}

}  // namespace

int DpiX(HWND hwnd) { return DeviceCaps(hwnd, LOGPIXELSX); }
int DpiY(HWND hwnd) { return DeviceCaps(hwnd, LOGPIXELSY); }

// At 144 DPI, for example, 56 * 144 / 96 gives a toolbar 84 pixels high.
int GetToolBarHeight() { return MulDiv(56, DpiX(nullptr), 96); }

HFONT CreatePointFont(HWND hwnd, const wchar_t* face, int points, int weight, BYTE quality) {
  return CreateFontW(-MulDiv(points, DpiY(hwnd), 72), 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, quality, DEFAULT_PITCH | FF_DONTCARE, face);
}
