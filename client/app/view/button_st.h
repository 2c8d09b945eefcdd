// CButtonST: the toolbar's flat, owner-drawn push button. It shows one glyph
// of the toolbar's symbol font (its window text) in one colour normally,
// another while the mouse is over it and a third while it is pressed, lets
// its parent's background show through, shows a hand cursor and a tooltip.
//
// A window of our own class made from the system "BUTTON" class, turned
// owner-drawn on creation. Its parent must reflect notifications
// (REFLECT_NOTIFICATIONS, platform/ui/subclass.h): the button draws itself on
// the reflected WM_DRAWITEM. A double click gives two clicks.
#pragma once

#include <windows.h>

#include <string>

#include "platform/ui/subclass.h"

class CButtonST : public ui::CSuperclassWindowImpl<CButtonST> {
public:
  static const wchar_t* GetWndClassName() { return L"TavroButtonST"; }
  static const wchar_t* GetBaseClassName() { return L"BUTTON"; }

  // Colour slots (SetStateColor).
  enum ColorSlot {
    kBackHover = 0,    // background while hovered or pressed
    kTextHover = 1,    // text while hovered and not pressed
    kTextPressed = 2,  // text while pressed
    kBackOut = 3,      // background otherwise
    kTextOut = 4,      // text otherwise
    kColorSlots = 5,
  };
  static constexpr DWORD kBadSlot = 3;

  CButtonST();
  ~CButtonST() override;
  CButtonST(const CButtonST&) = delete;
  CButtonST& operator=(const CButtonST&) = delete;

  void EnableFlatFill(bool on) { flatFill_ = on; }
  // 0, or kBadSlot for a slot above 4 (nothing stored).
  DWORD SetStateColor(int slot, COLORREF color, bool repaint);
  COLORREF StateColor(int slot) const { return colors_[slot]; }
  // Draws the parent's pixels behind the button; the next paint takes them
  // anew (call again after the button moved).
  void SetParentBackground(bool repaint);
  // A cursor resource of `module` (the program when null), else the system
  // cursor of that id. True when a cursor was obtained.
  bool SetHoverCursor(UINT_PTR cursorId, HINSTANCE module = nullptr);
  void SetTipText(const wchar_t* text, bool activate);

  bool IsHover() const { return hover_; }
  HWND Tooltip() const { return tooltip_; }
  // The text colour the last paint used.
  COLORREF LastTextColor() const { return lastTextColor_; }

  BEGIN_MSG_MAP(CButtonST)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_MOUSEMOVE, OnMouseMove)
    MESSAGE_HANDLER(WM_SETCURSOR, OnSetCursor)
    MESSAGE_HANDLER(WM_CAPTURECHANGED, OnCaptureChanged)
    MESSAGE_HANDLER(WM_KILLFOCUS, OnEndHover)
    MESSAGE_HANDLER(WM_CANCELMODE, OnEndHover)
    MESSAGE_HANDLER(WM_ACTIVATE, OnEndHover)
    MESSAGE_HANDLER(WM_ENABLE, OnEndHover)
    MESSAGE_HANDLER(WM_SYSCOLORCHANGE, OnSysColorChange)
    MESSAGE_HANDLER(ui::OCM_BASE + WM_DRAWITEM, OnDrawItem)
    MESSAGE_HANDLER(ui::OCM_BASE + WM_CTLCOLORBTN, OnCtlColor)
    MESSAGE_HANDLER(ui::OCM_BASE + WM_COMMAND, OnReflectedCommand)
  END_MSG_MAP()

protected:
  void PreProcess(UINT& msg, WPARAM& wp, LPARAM& lp) override;
  virtual void FillBackground(HDC dc, const RECT& rc);

private:
  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnMouseMove(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSetCursor(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnCaptureChanged(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnEndHover(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSysColorChange(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnDrawItem(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCtlColor(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnReflectedCommand(UINT, WPARAM, LPARAM, BOOL&) { return 0; }

  void DrawButton(const DRAWITEMSTRUCT& dis);
  void PaintParentBackground(HDC dc, const RECT& rc);
  void FreeBackground();
  void Repaint();

  bool hover_ = false;
  bool transparent_ = false;
  bool pressed_ = false;
  bool focused_ = false;
  bool disabled_ = false;
  bool flatFill_ = true;
  bool flat_ = true;
  bool flatFocus_ = false;
  HCURSOR cursor_ = nullptr;
  bool ownCursor_ = false;
  HWND tooltip_ = nullptr;
  HDC backDc_ = nullptr;
  HBITMAP backBitmap_ = nullptr;
  HGDIOBJ backOld_ = nullptr;
  COLORREF colors_[kColorSlots];
  COLORREF lastTextColor_ = 0;
};
