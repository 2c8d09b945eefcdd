/*
 * Implements the two toolbar labels as self-painted windows. Each keeps its own brush, font and
 * client rectangle: they are created in OnCreate, updated in OnSize, used in DoPaint and deleted
 * in the destructor. CTavroText holds its text in a fixed buffer that SetText, SetElapsed and the
 * WM_GETTEXT handlers share. CIconStatic holds one glyph, its colour and its point size.
 */
#include "client/app/view/status_labels.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cwchar>

#include "client/app/view/view_metrics.h"
#include "client/app/strings/xml_strings.h"

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);

}  // namespace

// --- CTavroText --------------------------------------------------------------------

CTavroText::~CTavroText() {
  if (brush_) DeleteObject(brush_);
  if (font_) DeleteObject(font_);
}

// Only the face comes from the string table; the size is always 10 points and the weight 500.
HFONT CTavroText::MakeFont() const {
  return CreatePointFont(m_hWnd, XMLStrings::GetInstance().GetFont(L"MainUIFont"), 10, 500, DEFAULT_QUALITY);
}

LRESULT CTavroText::OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
  brush_ = CreateSolidBrush(kWhite);
  font_ = MakeFont();
  GetClientRect(m_hWnd, &client_);
  return 0;
}

LRESULT CTavroText::OnSize(UINT, WPARAM, LPARAM lp, BOOL&) {
  client_ = {0, 0, LOWORD(lp), HIWORD(lp)};
  return 0;
}

LRESULT CTavroText::OnGetText(UINT, WPARAM wp, LPARAM lp, BOOL&) {
  auto* out = reinterpret_cast<wchar_t*>(lp);
  // A null buffer or a size of zero copies nothing and returns 0. Otherwise the copy is cut to
  // wp-1 characters so the terminator fits: wp=4 with the text "Pixel" copies "Pix" and returns 3.
  if (!out || wp == 0) return 0;
  const size_t n = std::min(wcslen(text_), static_cast<size_t>(wp) - 1);
  wmemcpy(out, text_, n);
  out[n] = 0;
  return static_cast<LRESULT>(n);
}

LRESULT CTavroText::OnGetTextLength(UINT, WPARAM, LPARAM, BOOL&) { return static_cast<LRESULT>(wcslen(text_)); }

LRESULT CTavroText::OnGetFont(UINT, WPARAM, LPARAM, BOOL&) { return reinterpret_cast<LRESULT>(font_); }

void CTavroText::ReloadFont() {
  if (!m_hWnd) return;
  HFONT font = MakeFont();
  if (!font) return;  // keep the old one rather than none
  if (font_) DeleteObject(font_);
  font_ = font;
  InvalidateRect(m_hWnd, nullptr, TRUE);
}

void CTavroText::SetText(const wchar_t* text) {
  if (text) {
    // wcsncpy leaves a source of 255 or more characters unterminated, hence the explicit
    // terminator at index kMaxChars.
    wcsncpy(text_, text, kMaxChars);
    text_[kMaxChars] = 0;
  } else {
    text_[0] = 0;
  }
  if (m_hWnd) InvalidateRect(m_hWnd, nullptr, TRUE);
}

// Hours are not wrapped; minutes and seconds are taken mod 60 and floored. 3725.9 seconds gives 1,
// 2 and 5, shown as "1:02:05".
std::wstring CTavroText::FormatElapsed(float s) {
  wchar_t buffer[64];
  swprintf(buffer, 64, L"%01.0f:%02.0f:%02.0f", std::floor(s / 3600.0f), std::floor(std::fmod(s, 3600.0f) / 60.0f),
           std::floor(std::fmod(s, 60.0f)));
  return buffer;
}

void CTavroText::SetElapsed(float seconds) {
  const std::wstring text = FormatElapsed(seconds);
  wcsncpy(text_, text.c_str(), kMaxChars);
  text_[kMaxChars] = 0;
  // Unlike SetText, this paints through PaintWindowNow at once instead of only invalidating.
  if (m_hWnd) ui::PaintWindowNow(m_hWnd, [this](HDC dc) { DoPaint(dc); });
}

void CTavroText::DoPaint(HDC dc) {
  FillRect(dc, &client_, brush_ ? brush_ : static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  // The previous font is put back only when one was selected.
  HGDIOBJ old = font_ ? SelectObject(dc, font_) : nullptr;
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, kTextColor);
  RECT rc = client_;
  // Text wider than the label stays on one line and is cut with an ellipsis.
  DrawTextW(dc, text_, -1, &rc, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_LEFT);
  if (old) SelectObject(dc, old);
}

// --- CIconStatic -------------------------------------------------------------------

CIconStatic::~CIconStatic() {
  if (brush_) DeleteObject(brush_);
  if (font_) DeleteObject(font_);
}

LRESULT CIconStatic::OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
  brush_ = CreateSolidBrush(kWhite);
  font_ = CreatePointFont(m_hWnd, L"FontAwesome", 16, FW_NORMAL, CLEARTYPE_QUALITY);
  // points_ records the size of the font just made, for Points().
  points_ = 16;
  GetClientRect(m_hWnd, &client_);
  return 0;
}

LRESULT CIconStatic::OnSize(UINT, WPARAM, LPARAM lp, BOOL&) {
  client_ = {0, 0, LOWORD(lp), HIWORD(lp)};
  return 0;
}

void CIconStatic::SetIcon(wchar_t glyph, int points, COLORREF color) {
  // A size of zero or less keeps the current font and points_; only the glyph and colour change.
  if (points > 0) {
    if (font_) DeleteObject(font_);
    font_ = CreatePointFont(m_hWnd, L"FontAwesome", points, FW_NORMAL, CLEARTYPE_QUALITY);
    points_ = points;
  }
  glyph_ = glyph;
  color_ = color;
  if (m_hWnd) InvalidateRect(m_hWnd, nullptr, TRUE);
}

void CIconStatic::DoPaint(HDC dc) {
  FillRect(dc, &client_, brush_ ? brush_ : static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  // A zero glyph leaves only the white background.
  if (!glyph_) return;
  HGDIOBJ old = font_ ? SelectObject(dc, font_) : nullptr;
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, color_);
  RECT rc = client_;
  // The glyph is drawn from the member itself with a count of 1, so it needs no terminator.
  DrawTextW(dc, &glyph_, 1, &rc, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_LEFT);
  if (old) SelectObject(dc, old);
}
