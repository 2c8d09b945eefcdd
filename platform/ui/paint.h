// Double-buffered painting for windows of the window layer (ui.h): the
// picture is drawn into an off-screen bitmap and copied to the window in one
// step, so a window that fills its background itself never flickers.
//
//   class CLabel : public ui::CWindowImpl<CLabel>,
//                  public ui::CDoubleBufferImpl<CLabel> {
//     BEGIN_MSG_MAP(CLabel)
//       CHAIN_DOUBLE_BUFFER()        // WM_ERASEBKGND, WM_PAINT, WM_PRINTCLIENT
//     END_MSG_MAP()
//     void DoPaint(HDC dc);          // draws the whole client area
//   };
//
// WM_ERASEBKGND answers 1 (nothing erased: DoPaint covers everything);
// WM_PAINT paints the update rectangle, WM_PRINTCLIENT the whole client
// rectangle into the device context it carries.
#pragma once

#include <windows.h>

#include <functional>

namespace ui {

// Runs `paint` on an off-screen bitmap covering `area` (client coordinates
// of the window whose context `target` is) and copies the result to
// `target`. `paint` draws in client coordinates. Without memory for the
// bitmap it paints `target` directly.
void PaintBuffered(HDC target, const RECT& area, const std::function<void(HDC)>& paint);

// Repaints a window at once, outside WM_PAINT, through an off-screen bitmap
// of its whole client area and a display context obtained for it.
void PaintWindowNow(HWND hwnd, const std::function<void(HDC)>& paint);

// WM_ERASEBKGND, WM_PAINT and WM_PRINTCLIENT of a double-buffered window;
// true when `msg` was one of them.
BOOL HandleBufferedPaint(HWND hwnd, UINT msg, WPARAM wp, const std::function<void(HDC)>& paint,
                         LRESULT& result);

template <class T>
class CDoubleBufferImpl {
public:
  BOOL ProcessDoubleBufferMessage(HWND hwnd, UINT msg, WPARAM wp, LRESULT& result) {
    if (msg != WM_ERASEBKGND && msg != WM_PAINT && msg != WM_PRINTCLIENT) return FALSE;
    return HandleBufferedPaint(hwnd, msg, wp, [this](HDC dc) { static_cast<T*>(this)->DoPaint(dc); }, result);
  }
};

}  // namespace ui

#define CHAIN_DOUBLE_BUFFER() \
  if (ProcessDoubleBufferMessage(hWnd, uMsg, wParam, lResult)) return TRUE;
