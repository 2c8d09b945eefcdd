/*
 * Paints through an off-screen bitmap. PaintBuffered renders into a memory context sized to the
 * area and copies it with one BitBlt. PaintWindowNow and HandleBufferedPaint obtain the target
 * context and area for it.
 */
#include "platform/ui/paint.h"

namespace ui {

void PaintBuffered(HDC target, const RECT& area, const std::function<void(HDC)>& paint) {
  const int w = area.right - area.left, h = area.bottom - area.top;
  if (w <= 0 || h <= 0) return;
  HDC mem = CreateCompatibleDC(target);
  HBITMAP bitmap = mem ? CreateCompatibleBitmap(target, w, h) : nullptr;
  if (!bitmap) {
    if (mem) DeleteDC(mem);
    paint(target);
    return;
  }
  HGDIOBJ old = SelectObject(mem, bitmap);
  // Client coordinates inside the bitmap: its origin is the area's corner.
  SetViewportOrgEx(mem, -area.left, -area.top, nullptr);
  paint(mem);
  // Reset so that BitBlt reads the bitmap from its own pixel (0,0).
  SetViewportOrgEx(mem, 0, 0, nullptr);
  BitBlt(target, area.left, area.top, w, h, mem, 0, 0, SRCCOPY);
  SelectObject(mem, old);
  DeleteObject(bitmap);
  DeleteDC(mem);
}

void PaintWindowNow(HWND hwnd, const std::function<void(HDC)>& paint) {
  RECT rc;
  if (!GetClientRect(hwnd, &rc)) return;
  HDC dc = GetDC(hwnd);
  if (!dc) return;
  PaintBuffered(dc, rc, paint);
  ReleaseDC(hwnd, dc);
}

BOOL HandleBufferedPaint(HWND hwnd, UINT msg, WPARAM wp, const std::function<void(HDC)>& paint,
                         LRESULT& result) {
  result = 0;
  switch (msg) {
    case WM_ERASEBKGND:
      result = 1;
      return TRUE;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      // Only the update rectangle is buffered and copied.
      if (dc) PaintBuffered(dc, ps.rcPaint, paint);
      EndPaint(hwnd, &ps);
      return TRUE;
    }
    case WM_PRINTCLIENT: {
      RECT rc;
      if (GetClientRect(hwnd, &rc)) PaintBuffered(reinterpret_cast<HDC>(wp), rc, paint);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

}  // namespace ui
