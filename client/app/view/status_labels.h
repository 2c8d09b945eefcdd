// The toolbar band's two labels, each painted double-buffered on white:
//   CTavroText   the status text (the phone's name and state, or the elapsed
//                recording time), at most 255 characters, in the face the
//                current language names for the main window ("MainUIFont");
//                like a static control it answers WM_GETTEXT and WM_GETFONT
//                with what it shows, for accessibility tools and tests
//   CIconStatic  one glyph of the icon font "FontAwesome" in one colour
#pragma once

#include <windows.h>

#include <string>

#include "platform/ui/paint.h"
#include "platform/ui/ui.h"

class CTavroText : public ui::CWindowImpl<CTavroText>, public ui::CDoubleBufferImpl<CTavroText> {
public:
  static const wchar_t* GetWndClassName() { return L"TavroStatusText"; }
  static constexpr size_t kMaxChars = 255;
  static constexpr COLORREF kTextColor = RGB(102, 102, 102);

  ~CTavroText() override;

  // Copies the text (cut to 255 characters; null empties it); repaints later.
  void SetText(const wchar_t* text);
  // "H:MM:SS" of `seconds`, repainted at once.
  void SetElapsed(float seconds);
  const wchar_t* Text() const { return text_; }
  // The text font again, in the current language's face (after a language
  // change); repaints later.
  void ReloadFont();
  // The elapsed-time text of `seconds`, as SetElapsed shows it.
  static std::wstring FormatElapsed(float seconds);

  void DoPaint(HDC dc);

  BEGIN_MSG_MAP(CTavroText)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    MESSAGE_HANDLER(WM_GETTEXT, OnGetText)
    MESSAGE_HANDLER(WM_GETTEXTLENGTH, OnGetTextLength)
    MESSAGE_HANDLER(WM_GETFONT, OnGetFont)
    CHAIN_DOUBLE_BUFFER()
  END_MSG_MAP()

private:
  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSize(UINT, WPARAM, LPARAM lp, BOOL&);
  LRESULT OnGetText(UINT, WPARAM wp, LPARAM lp, BOOL&);
  LRESULT OnGetTextLength(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnGetFont(UINT, WPARAM, LPARAM, BOOL&);
  HFONT MakeFont() const;

  HBRUSH brush_ = nullptr;
  RECT client_ = {};
  HFONT font_ = nullptr;
  wchar_t text_[kMaxChars + 1] = {};
};

class CIconStatic : public ui::CWindowImpl<CIconStatic>, public ui::CDoubleBufferImpl<CIconStatic> {
public:
  static const wchar_t* GetWndClassName() { return L"TavroIconStatic"; }

  ~CIconStatic() override;

  // points > 0 also changes the glyph's size. Repaints later.
  void SetIcon(wchar_t glyph, int points, COLORREF color);
  wchar_t Glyph() const { return glyph_; }
  COLORREF Color() const { return color_; }
  int Points() const { return points_; }

  void DoPaint(HDC dc);

  BEGIN_MSG_MAP(CIconStatic)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    CHAIN_DOUBLE_BUFFER()
  END_MSG_MAP()

private:
  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSize(UINT, WPARAM, LPARAM lp, BOOL&);

  HBRUSH brush_ = nullptr;
  RECT client_ = {};
  HFONT font_ = nullptr;
  int points_ = 16;
  wchar_t glyph_ = 0;
  COLORREF color_ = RGB(200, 200, 200);
};
