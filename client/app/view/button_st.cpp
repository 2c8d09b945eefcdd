/*
 * Implements an owner-drawn push button built on the system button. It sets BS_OWNERDRAW at
 * creation and tracks hover by capturing the mouse on the first move, releasing capture once the
 * cursor leaves. It paints itself when the parent reflects WM_DRAWITEM. DrawButton reads the
 * pressed, focus and disabled state from each draw request and keeps hover_ from mouse tracking,
 * then picks a background (a colour slot or a cached copy of the parent's pixels) and a text
 * colour slot. The parent-pixel cache, the hover cursor and the tooltip are made lazily and freed
 * on replacement or destruction, and every state change ends in Repaint.
 */
#include "client/app/view/button_st.h"

#include <commctrl.h>

// Both backgrounds start as the system face colour and all three text slots as the button text
// colour, so until SetStateColor runs no state changes the colours.
CButtonST::CButtonST() {
  colors_[kBackHover] = GetSysColor(COLOR_BTNFACE);
  colors_[kTextHover] = GetSysColor(COLOR_BTNTEXT);
  colors_[kTextPressed] = GetSysColor(COLOR_BTNTEXT);
  colors_[kBackOut] = GetSysColor(COLOR_BTNFACE);
  colors_[kTextOut] = GetSysColor(COLOR_BTNTEXT);
}

CButtonST::~CButtonST() {
  // Only a cursor loaded from a module resource is destroyed; a shared system cursor must stay.
  if (cursor_ && ownCursor_) DestroyCursor(cursor_);
  FreeBackground();
  if (m_hWnd && ::IsWindow(m_hWnd)) ::DestroyWindow(m_hWnd);
}

DWORD CButtonST::SetStateColor(int slot, COLORREF color, bool repaint) {
  // Any index outside 0..4, such as -1 or 5, returns kBadSlot (3) and leaves colors_ untouched.
  if (slot < 0 || slot >= kColorSlots) return kBadSlot;
  colors_[slot] = color;
  if (repaint) Repaint();
  return 0;
}

void CButtonST::SetParentBackground(bool repaint) {
  // Once set, the flag is never cleared by this class, so FillBackground is no longer used for
  // this button.
  transparent_ = true;
  FreeBackground();
  if (repaint) Repaint();
}

bool CButtonST::SetHoverCursor(UINT_PTR cursorId, HINSTANCE module) {
  // The old owned cursor is freed and the fields reset first, so a failed load leaves no cursor
  // and OnSetCursor falls back to the base button.
  if (cursor_ && ownCursor_) DestroyCursor(cursor_);
  cursor_ = nullptr;
  ownCursor_ = false;
  HINSTANCE from = module ? module : GetModuleHandleW(nullptr);
  // Width and height 0 with LR_DEFAULTSIZE load the resource at the system's default cursor size.
  cursor_ = static_cast<HCURSOR>(LoadImageW(from, MAKEINTRESOURCEW(cursorId), IMAGE_CURSOR, 0, 0, LR_DEFAULTSIZE));
  if (cursor_) {
    ownCursor_ = true;
  } else {
    cursor_ = LoadCursorW(nullptr, MAKEINTRESOURCEW(cursorId));  // shared: never destroyed
  }
  return cursor_ != nullptr;
}

void CButtonST::SetTipText(const wchar_t* text, bool activate) {
  if (!text || !m_hWnd) return;
  // The tooltip is owned by the button and created on the first call, then kept inactive until the
  // end of the call; later calls only change its text.
  if (!tooltip_) {
    tooltip_ = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, m_hWnd, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    // On failure nothing is kept, and the next call tries again.
    if (!tooltip_) return;
    SendMessageW(tooltip_, TTM_ACTIVATE, FALSE, 0);
    // Setting a maximum width lets long text wrap onto several lines of up to 400 pixels.
    SendMessageW(tooltip_, TTM_SETMAXTIPWIDTH, 0, 400);
  }
  TTTOOLINFOW ti = {};
  ti.cbSize = sizeof(ti);
  ti.hwnd = m_hWnd;
  // Tool id 1 is the only tool. The tool count is 0 only on the first call, so the tool and its
  // rectangle (the client area at that moment) are added once.
  ti.uId = 1;
  ti.lpszText = const_cast<wchar_t*>(text);
  if (SendMessageW(tooltip_, TTM_GETTOOLCOUNT, 0, 0) == 0) {
    ti.uFlags = 0;
    GetClientRect(m_hWnd, &ti.rect);
    SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
  }
  SendMessageW(tooltip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&ti));
  // Passing false hides the tip without removing the tool.
  SendMessageW(tooltip_, TTM_ACTIVATE, activate ? TRUE : FALSE, 0);
}

void CButtonST::PreProcess(UINT& msg, WPARAM& wp, LPARAM& lp) {
  // A quick double click is two clicks.
  if (msg == WM_LBUTTONDBLCLK) msg = WM_LBUTTONDOWN;
  // The tooltip only shows on hover if it sees the mouse messages, so each one is relayed before
  // the button handles it; a double click has already been rewritten and is relayed as a
  // button-down.
  if (tooltip_ && msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST) {
    MSG m = {};
    m.hwnd = m_hWnd;
    m.message = msg;
    m.wParam = wp;
    m.lParam = lp;
    SendMessageW(tooltip_, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&m));
  }
}

LRESULT CButtonST::OnCreate(UINT msg, WPARAM wp, LPARAM lp, BOOL&) {
  // With BS_OWNERDRAW added before the base proc runs, the system button asks its parent to draw
  // it instead of drawing itself; the parent reflects that request back to OnDrawItem.
  SetWindowLongPtrW(m_hWnd, GWL_STYLE, GetWindowLongPtrW(m_hWnd, GWL_STYLE) | BS_OWNERDRAW);
  return CallBaseProc(msg, wp, lp);
}

LRESULT CButtonST::OnMouseMove(UINT msg, WPARAM wp, LPARAM lp, BOOL&) {
  // The base button handles the move first. Non-flat buttons never track hover, and a move with
  // the left button held that did not start over the button is ignored, so dragging onto it does
  // not light it.
  LRESULT r = CallBaseProc(msg, wp, lp);
  const bool leftDown = (wp & MK_LBUTTON) != 0;
  if (!flat_ || (leftDown && !hover_)) return r;
  // Without capture this is the first move over the button. Capture makes later moves arrive even
  // outside the window, which is how leaving is noticed; hover starts only when this thread has an
  // active window and the button has a parent.
  if (GetCapture() != m_hWnd) {
    if (GetActiveWindow() && GetParent(m_hWnd)) {
      hover_ = true;
      SetCapture(m_hWnd);
      Repaint();
    }
    return r;
  }
  POINT pt;
  GetCursorPos(&pt);
  // WindowFromPoint tells whether the cursor is over the button itself. Capture is kept while the
  // left button is down, so the button still gets the button-up after a drag outside.
  if (WindowFromPoint(pt) != m_hWnd) {
    if (hover_) {
      hover_ = false;
      Repaint();
    }
    if (!leftDown) ReleaseCapture();
  }
  return r;
}

LRESULT CButtonST::OnSetCursor(UINT msg, WPARAM wp, LPARAM lp, BOOL&) {
  // Returning TRUE stops the base proc from setting the cursor again.
  if (!cursor_) return CallBaseProc(msg, wp, lp);
  SetCursor(cursor_);
  return TRUE;
}

LRESULT CButtonST::OnCaptureChanged(UINT msg, WPARAM wp, LPARAM lp, BOOL&) {
  // While hovered, losing capture gives it up and repaints without passing the message to the base
  // proc.
  if (hover_) {
    ReleaseCapture();
    Repaint();
    return 0;
  }
  return CallBaseProc(msg, wp, lp);
}

LRESULT CButtonST::OnEndHover(UINT msg, WPARAM wp, LPARAM lp, BOOL&) {
  LRESULT r = CallBaseProc(msg, wp, lp);
  // Focus loss and cancel mode always end the hover; activation ends it only when the window goes
  // inactive, and an enable change ends it only on disabling.
  if (msg == WM_ACTIVATE && LOWORD(wp) != WA_INACTIVE) return r;
  if (msg == WM_ENABLE && wp) return r;
  if (flat_ && hover_) {
    hover_ = false;
    Repaint();
  }
  return r;
}

LRESULT CButtonST::OnSysColorChange(UINT msg, WPARAM wp, LPARAM lp, BOOL&) {
  // The cached parent pixels were prefilled with COLOR_BTNFACE, so the cache is dropped and
  // rebuilt on the next paint.
  FreeBackground();
  return CallBaseProc(msg, wp, lp);
}

LRESULT CButtonST::OnDrawItem(UINT, WPARAM, LPARAM lp, BOOL&) {
  // lp points at the DRAWITEMSTRUCT of the reflected message; TRUE reports the item as drawn.
  if (lp) DrawButton(*reinterpret_cast<const DRAWITEMSTRUCT*>(lp));
  return TRUE;
}

LRESULT CButtonST::OnCtlColor(UINT, WPARAM, LPARAM, BOOL&) {
  // The reflected colour request gets the stock null brush, so any background painted with it
  // draws nothing.
  return reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH));
}

void CButtonST::FillBackground(HDC dc, const RECT& rc) {
  const COLORREF c = (hover_ || pressed_) ? colors_[kBackHover] : colors_[kBackOut];
  // A fresh brush per paint, deleted at once, so no GDI object outlives the call.
  HBRUSH brush = CreateSolidBrush(c);
  FillRect(dc, &rc, brush);
  DeleteObject(brush);
}

void CButtonST::PaintParentBackground(HDC dc, const RECT& rc) {
  HWND parent = GetParent(m_hWnd);
  const int w = rc.right - rc.left, h = rc.bottom - rc.top;
  // The cache is built once, at the client size of that moment, and reused until FreeBackground.
  if (!backDc_ && parent) {
    // The parent paints itself into the cache (WM_PRINTCLIENT), shifted so
    // that the button's place lands on the bitmap: the background it would
    // show there, whatever the screen holds at the moment.
    HDC parentDc = GetDC(parent);
    if (parentDc) {
      RECT inParent = rc;
      // MapWindowPoints with 2 points converts both corners of the RECT into parent coordinates. A
      // button at (100,8) in the parent gives a viewport origin of (-100,-8), which puts parent
      // point (100,8) at bitmap (0,0).
      MapWindowPoints(m_hWnd, parent, reinterpret_cast<POINT*>(&inParent), 2);
      backDc_ = CreateCompatibleDC(parentDc);
      backBitmap_ = backDc_ ? CreateCompatibleBitmap(parentDc, w, h) : nullptr;
      if (backBitmap_) {
        backOld_ = SelectObject(backDc_, backBitmap_);
        RECT all = {0, 0, w, h};
        // Areas the parent leaves unpainted on WM_PRINTCLIENT keep the face colour.
        FillRect(backDc_, &all, GetSysColorBrush(COLOR_BTNFACE));
        SetViewportOrgEx(backDc_, -inParent.left, -inParent.top, nullptr);
        SendMessageW(parent, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(backDc_), PRF_CLIENT);
        // The origin is reset so the later BitBlt from (0,0) reads the bitmap unshifted.
        SetViewportOrgEx(backDc_, 0, 0, nullptr);
      } else {
        // Without a bitmap the DC is freed too, so the next paint tries again instead of copying
        // from an empty DC.
        FreeBackground();
      }
      ReleaseDC(parent, parentDc);
    }
  }
  if (backDc_) BitBlt(dc, rc.left, rc.top, w, h, backDc_, 0, 0, SRCCOPY);
}

void CButtonST::DrawButton(const DRAWITEMSTRUCT& dis) {
  HDC dc = dis.hDC;
  // The pressed, focus and disabled states are read from the item state on each paint; hover_ is
  // the only state kept from mouse tracking.
  pressed_ = (dis.itemState & ODS_SELECTED) != 0;
  focused_ = (dis.itemState & ODS_FOCUS) != 0;
  disabled_ = (dis.itemState & ODS_DISABLED) != 0;
  RECT rc;
  GetClientRect(m_hWnd, &rc);

  if (transparent_) {
    PaintParentBackground(dc, rc);
  } else {
    FillBackground(dc, rc);
  }
  // In flat fill mode a solid overlay covers the whole client area while pressed or hovered, over
  // either kind of background.
  if (flat_ && flatFill_) {
    if (pressed_ || hover_) {
      HBRUSH brush = CreateSolidBrush(pressed_ ? RGB(76, 144, 205) : RGB(169, 169, 169));
      FillRect(dc, &rc, brush);
      DeleteObject(brush);
    }
  }

  wchar_t text[64] = {};
  // At most 63 characters are read into the 64-character buffer.
  const int n = GetWindowTextW(m_hWnd, text, 64);
  if (n > 0) {
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(m_hWnd, WM_GETFONT, 0, 0));
    HGDIOBJ oldFont = font ? SelectObject(dc, font) : nullptr;
    RECT caption = rc;
    RECT measured = rc;
    // DT_CALCRECT only measures the wrapped text; the size it gives is then centred. A 24x24
    // client with a 10x16 text gives a caption of (7,4)-(17,20).
    DrawTextW(dc, text, n, &measured, DT_WORDBREAK | DT_CENTER | DT_CALCRECT);
    const int w = measured.right - measured.left, h = measured.bottom - measured.top;
    caption.left = rc.left + ((rc.right - rc.left) - w) / 2;
    caption.top = rc.top + ((rc.bottom - rc.top) - h) / 2;
    caption.right = caption.left + w;
    caption.bottom = caption.top + h;
    SetBkMode(dc, TRANSPARENT);
    // Disabled text is drawn in the highlight colour one pixel down and right, then in the shadow
    // colour on top, giving an etched look; the colour slots are not used.
    if (disabled_) {
      RECT shifted = caption;
      OffsetRect(&shifted, 1, 1);
      SetTextColor(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
      DrawTextW(dc, text, n, &shifted, DT_WORDBREAK | DT_CENTER);
      lastTextColor_ = GetSysColor(COLOR_BTNSHADOW);
    } else {
      // Pressed wins over hover, and hover wins over the normal colour.
      lastTextColor_ = pressed_ ? colors_[kTextPressed] : hover_ ? colors_[kTextHover] : colors_[kTextOut];
    }
    SetTextColor(dc, lastTextColor_);
    DrawTextW(dc, text, n, &caption, DT_WORDBREAK | DT_CENTER);
    // The previous font is selected back, so the DC is returned as it came.
    if (oldFont) SelectObject(dc, oldFont);
  }

  if (flat_ && flatFocus_ && focused_) {
    RECT focus = rc;
    // The focus rectangle is inset 3 pixels on each side.
    InflateRect(&focus, -3, -3);
    DrawFocusRect(dc, &focus);
  }
}

void CButtonST::FreeBackground() {
  if (backDc_) {
    // The original bitmap is selected back before the DC is deleted, so the cache bitmap is no
    // longer selected when DeleteObject frees it.
    if (backOld_) SelectObject(backDc_, backOld_);
    DeleteDC(backDc_);
  }
  if (backBitmap_) DeleteObject(backBitmap_);
  backDc_ = nullptr;
  backBitmap_ = nullptr;
  backOld_ = nullptr;
}

void CButtonST::Repaint() {
  // TRUE also erases the background before the next WM_DRAWITEM. The IsWindow check makes this a
  // no-op before creation or after destruction.
  if (m_hWnd && ::IsWindow(m_hWnd)) InvalidateRect(m_hWnd, nullptr, TRUE);
}
