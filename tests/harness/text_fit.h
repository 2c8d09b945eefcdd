// Whether texts show whole on screen: the room a control leaves its text
// against the text's extent in the control's own font (one line, as the
// program's labels are one line high), and the characters that a font,
// with the fonts it links to, can only draw as its missing-glyph box.
//
// Compiled into the test programs that need it.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct TextRoom {
  std::wstring what;  // the control or text it was measured for
  std::wstring text;
  SIZE need = {};        // the text on one line, in its font
  SIZE room = {};        // what its place leaves it
  std::wstring missing;  // its characters without a glyph
  bool Fits() const { return need.cx <= room.cx && need.cy <= room.cy; }
  bool Whole() const { return Fits() && missing.empty(); }
  // "what: "text" needs 120x13, has 110x13; no glyph for ..." (UTF-8).
  std::string Describe() const;
};

// The text of `text` in `font`, one line, against `room`.
TextRoom MeasureText(HFONT font, const std::wstring& text, SIZE room, bool prefix = false);

// Each text a control shows with the room it leaves it: a static label, a
// push button, a check box, a group box's caption, each entry of a combo
// box; nothing for other controls (an edit field scrolls its text).
std::vector<TextRoom> MeasureControl(HWND control);
// Those of every child control of `window` that shows a text.
std::vector<TextRoom> MeasureChildren(HWND window);

// The characters of `text` that `font` draws as it draws a character no
// font has (its missing-glyph box): each once, in text order.
std::wstring MissingGlyphs(HFONT font, const std::wstring& text);

// A font for one of the system's user-interface texts (SPI_GETNONCLIENTMETRICS);
// the caller deletes it.
enum class SystemFont { Menu, Caption, Message };
HFONT CreateSystemFont(SystemFont which);
