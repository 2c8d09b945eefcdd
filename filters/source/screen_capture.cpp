/*
 * Copies a rectangle of the screen into a bottom-up RGB24 buffer. A 24-bit DIB section selected
 * into a memory DC receives a BitBlt from the screen DC; the showing cursor is drawn on top when
 * its position lies inside the rectangle; the bits are then copied out. The bitmap is deselected
 * and each GDI object created here released before returning.
 */
#include "filters/source/screen_capture.h"

#include <windows.h>

#include <cstring>

#include "shared/pixel_format.h"

bool CaptureScreenRegion(int left, int top, int width, int height, std::vector<uint8_t>* out) {
  if (width <= 0 || height <= 0 || !out) return false;
  HDC screen = GetDC(nullptr);
  if (!screen) return false;
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = width;
  bi.bmiHeader.biHeight = height;  // bottom-up
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bmp = mem ? CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
  bool ok = false;
  if (bmp && bits) {
    HGDIOBJ old = SelectObject(mem, bmp);
    ok = BitBlt(mem, 0, 0, width, height, screen, left, top, SRCCOPY) != FALSE;
    CURSORINFO ci{};
    ci.cbSize = sizeof(ci);
    if (ok && GetCursorInfo(&ci) && (ci.flags & CURSOR_SHOWING) && ci.ptScreenPos.x >= left &&
        ci.ptScreenPos.x < left + width && ci.ptScreenPos.y >= top && ci.ptScreenPos.y < top + height) {
      ICONINFO ii{};
      if (GetIconInfo(ci.hCursor, &ii)) {
        // DrawIconEx places the icon by its top-left corner, so the hotspot is subtracted to put
        // the pointer's tip on its position.
        DrawIconEx(mem, ci.ptScreenPos.x - left - static_cast<int>(ii.xHotspot),
                   ci.ptScreenPos.y - top - static_cast<int>(ii.yHotspot), ci.hCursor, 0, 0, 0, nullptr, DI_NORMAL);
        if (ii.hbmMask) DeleteObject(ii.hbmMask);
        if (ii.hbmColor) DeleteObject(ii.hbmColor);
      }
    }
    // Flushes queued GDI drawing so the DIB bits are complete before they are read directly.
    GdiFlush();
    if (ok) {
      const size_t size = static_cast<size_t>(BitmapRowBytes(24, width)) * height;
      out->assign(static_cast<const uint8_t*>(bits), static_cast<const uint8_t*>(bits) + size);
    }
    SelectObject(mem, old);
  }
  if (bmp) DeleteObject(bmp);
  if (mem) DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return ok;
}
