/*
 * Measures how much room Windows controls leave their text and finds the characters a font can
 * only draw as its missing-glyph box. MeasureChildren walks a window's direct children and hands
 * each to MeasureControl, which picks the room by control class and style and calls MeasureText
 * for every text it shows. MeasureText takes the one-line extent with DrawTextW and then asks
 * MissingGlyphs, which draws each character into a small bitmap and compares it with the drawing
 * of an unassigned code point. Describe turns a result into a UTF-8 line for test failure
 * messages.
 */
#include "tests/harness/text_fit.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <cwctype>

namespace {

// A character that no font has a glyph for (an unassigned code point).
constexpr wchar_t kNoGlyph = 0x0378;

// Two passes: the first call only returns the size, the second fills the buffer; an empty text or
// a failed conversion gives an empty string.
std::string Utf8(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                    nullptr);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
  return out;
}

// Turns a length given at 96 dpi into the device's horizontal dpi, so the trims below follow the
// display scale: 4 pixels become 6 at 144 dpi.
int Scaled(HDC dc, int pixels) { return MulDiv(pixels, GetDeviceCaps(dc, LOGPIXELSX), 96); }

std::wstring ClassOf(HWND window) {
  wchar_t name[64] = L"";
  GetClassNameW(window, name, 64);
  return name;
}

std::wstring TextOf(HWND window) {
  const LRESULT length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
  // The buffer holds the reported length plus the terminator, since WM_GETTEXT copies at most size
  // minus one characters; the resize drops the terminator and any shortfall, and a negative result
  // gives an empty text.
  std::wstring text(static_cast<size_t>(std::max<LRESULT>(length, 0)) + 1, L'\0');
  const LRESULT copied = SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(&text[0]));
  text.resize(static_cast<size_t>(std::max<LRESULT>(copied, 0)));
  return text;
}

std::wstring Name(HWND control) {
  return ClassOf(control) + L" " + std::to_wstring(GetDlgCtrlID(control));
}

// One character drawn black on white in a square of `side` pixels.
std::vector<uint32_t> Draw(HDC dc, HBITMAP bitmap, void* bits, int side, wchar_t c) {
  HGDIOBJ old = SelectObject(dc, bitmap);
  RECT all = {0, 0, side, side};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(0, 0, 0));
  // The background is left transparent, so only the glyph's own pixels differ from the white fill.
  DrawTextW(dc, &c, 1, &all, DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP);
  // GDI may batch drawing, so it is flushed before the section's bits are read.
  GdiFlush();
  SelectObject(dc, old);
  const auto* p = static_cast<const uint32_t*>(bits);
  // The pixels are copied out because the next Draw reuses the same bitmap.
  return std::vector<uint32_t>(p, p + static_cast<size_t>(side) * side);
}

}  // namespace

std::string TextRoom::Describe() const {
  std::string s = Utf8(what) + ": \"" + Utf8(text) + "\" needs " + std::to_string(need.cx) + "x" +
                  std::to_string(need.cy);
  // A room as wide as LONG_MAX is left out of the line, so a text measured without a limit reads
  // only its need.
  if (room.cx < LONG_MAX) s += ", has " + std::to_string(room.cx) + "x" + std::to_string(room.cy);
  if (!missing.empty()) s += "; no glyph for \"" + Utf8(missing) + "\"";
  return s;
}

TextRoom MeasureText(HFONT font, const std::wstring& text, SIZE room, bool prefix) {
  TextRoom r;
  r.text = text;
  r.room = room;
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font ? font : GetStockObject(DEFAULT_GUI_FONT));
  RECT box = {0, 0, 0, 0};
  // DT_CALCRECT draws nothing and only widens the empty box to the text's extent; with prefix an
  // ampersand marks a mnemonic and is not counted, so "&Open" measures as "Open".
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &box,
            DT_CALCRECT | DT_SINGLELINE | DT_EXPANDTABS | (prefix ? 0 : DT_NOPREFIX));
  r.need = {box.right - box.left, box.bottom - box.top};
  SelectObject(dc, old);
  DeleteDC(dc);
  r.missing = MissingGlyphs(font, text);
  return r;
}

std::vector<TextRoom> MeasureControl(HWND control) {
  std::vector<TextRoom> out;
  // A hidden control shows no text and yields nothing.
  if (!IsWindowVisible(control)) return out;
  const std::wstring cls = ClassOf(control);
  const LONG style = GetWindowLongW(control, GWL_STYLE);
  auto font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
  RECT client = {};
  GetClientRect(control, &client);
  HDC dc = GetDC(control);
  const auto scaled = [dc](int pixels) { return Scaled(dc, pixels); };
  // The room starts as the whole client area and is trimmed below by class.
  SIZE room = {client.right, client.bottom};
  bool measured = true;
  if (_wcsicmp(cls.c_str(), L"Static") == 0) {
    // A label has its client area (one line high here); a picture has no text.
    const LONG kind = style & SS_TYPEMASK;
    // Icons, bitmaps, metafiles and owner-drawn statics show no text of their own.
    measured = kind != SS_ICON && kind != SS_BITMAP && kind != SS_ENHMETAFILE && kind != SS_OWNERDRAW;
  } else if (_wcsicmp(cls.c_str(), L"Button") == 0) {
    switch (style & BS_TYPEMASK) {
      case BS_CHECKBOX:
      case BS_AUTOCHECKBOX:
      case BS_3STATE:
      case BS_AUTO3STATE:
      case BS_RADIOBUTTON:
      case BS_AUTORADIOBUTTON:
        // Check boxes and radio buttons lose the box and its gap: 17 pixels at 96 dpi.
        room.cx -= scaled(13) + scaled(4);  // the box and the gap after it
        break;
      case BS_GROUPBOX:
        room.cx -= 2 * scaled(8);  // the frame's corners either side
        break;
      default:  // push buttons: the edges and a margin on either side
        room.cx -= 2 * scaled(4);
        room.cy -= 2 * scaled(2);
    }
  } else if (_wcsicmp(cls.c_str(), L"ComboBox") == 0) {
    // A combo box's own text is not measured; each entry gets the client width less the drop-down
    // arrow and 6 scaled pixels, and the height less 4 scaled pixels.
    measured = false;  // its entries, below
    SIZE entryRoom = {client.right - GetSystemMetrics(SM_CXVSCROLL) - scaled(6), client.bottom - scaled(4)};
    const LRESULT count = SendMessageW(control, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
      const LRESULT length = SendMessageW(control, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
      // An entry whose length cannot be read is skipped.
      if (length == CB_ERR) continue;
      std::wstring text(static_cast<size_t>(length) + 1, L'\0');
      SendMessageW(control, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&text[0]));
      text.resize(static_cast<size_t>(length));
      TextRoom r = MeasureText(font, text, entryRoom);
      r.what = Name(control) + L" entry " + std::to_wstring(i);
      out.push_back(r);
    }
  } else {
    measured = false;
  }
  // The control's DC is only needed for scaling, so it is released before MeasureText, which works
  // on a DC of its own.
  ReleaseDC(control, dc);
  if (measured) {
    const std::wstring text = TextOf(control);
    if (!text.empty()) {
      // Buttons always read ampersands as mnemonics; for the statics measured here that holds
      // unless SS_NOPREFIX is set.
      const bool prefix = _wcsicmp(cls.c_str(), L"Button") == 0 || !(style & SS_NOPREFIX);
      TextRoom r = MeasureText(font, text, room, prefix);
      r.what = Name(control);
      out.push_back(r);
    }
  }
  return out;
}

std::vector<TextRoom> MeasureChildren(HWND window) {
  std::vector<TextRoom> out;
  // Only direct children are visited, in Z order; controls inside a child are not.
  for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    std::vector<TextRoom> some = MeasureControl(child);
    out.insert(out.end(), some.begin(), some.end());
  }
  return out;
}

std::wstring MissingGlyphs(HFONT font, const std::wstring& text) {
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  ReleaseDC(nullptr, screen);
  HGDIOBJ oldFont = SelectObject(dc, font ? font : GetStockObject(DEFAULT_GUI_FONT));
  TEXTMETRICW metrics = {};
  GetTextMetricsW(dc, &metrics);
  // The square is twice the font's height, at least 8 pixels, to leave room for the whole glyph.
  const int side = std::max<int>(8, 2 * metrics.tmHeight);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = side;
  // A negative height makes the bitmap top-down.
  info.bmiHeader.biHeight = -side;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  std::wstring missing;
  if (bitmap && bits) {
    // The reference drawing: a character whose drawing equals this one pixel for pixel is taken to
    // be drawn as the missing-glyph box.
    const std::vector<uint32_t> box = Draw(dc, bitmap, bits, side, kNoGlyph);
    for (wchar_t c : text) {
      // Blanks, the ideographic space and characters already found are skipped, so each missing
      // character appears once, in text order.
      if (iswspace(c) || c == 0x3000 || missing.find(c) != std::wstring::npos) continue;
      if (Draw(dc, bitmap, bits, side, c) == box) missing.push_back(c);
    }
  }
  if (bitmap) DeleteObject(bitmap);
  // The font is put back before the DC is deleted, so the caller's font is not left selected in
  // it.
  SelectObject(dc, oldFont);
  DeleteDC(dc);
  return missing;
}

HFONT CreateSystemFont(SystemFont which) {
  NONCLIENTMETRICSW metrics = {};
  metrics.cbSize = sizeof(metrics);
  // If the system metrics cannot be read, no font is created and null is returned.
  if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) return nullptr;
  switch (which) {
    case SystemFont::Menu:
      return CreateFontIndirectW(&metrics.lfMenuFont);
    case SystemFont::Caption:
      return CreateFontIndirectW(&metrics.lfCaptionFont);
    // Any value other than Menu or Caption gives the message font.
    default:
      return CreateFontIndirectW(&metrics.lfMessageFont);
  }
}
