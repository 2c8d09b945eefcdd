// A label that is a link to a web page (our stand-in for WTL's CHyperLink):
// it subclasses an existing static control, draws its text in the link
// colour with the label's own font, underlined (always, or only while the
// mouse is over it), shows the hand cursor, and opens its page in the
// user's browser when clicked.
//
// Pages are opened through OpenWebPage, which takes http and https
// addresses only: a link never starts a program or opens a file, whatever
// text it was given. Tests replace the browser with SetWebPageOpener.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace ui {

// True when `url` is an absolute http:// or https:// address with a host.
bool IsWebAddress(const std::wstring& url);

// Opens a web address in the user's browser (ShellExecuteW "open",
// SW_SHOWNORMAL); anything but a web address is refused. True when opened.
bool OpenWebPage(const std::wstring& url);

// Replaces the browser for OpenWebPage (it still refuses non-web addresses);
// an empty function restores the browser. For tests.
using WebPageOpener = std::function<bool(const std::wstring& url)>;
void SetWebPageOpener(WebPageOpener opener);

// Extended styles.
constexpr DWORD HLINK_UNDERLINED = 0x00;       // always underlined (the default)
constexpr DWORD HLINK_UNDERLINEHOVER = 0x02;   // underlined while the mouse is over it

class CHyperLink {
public:
  CHyperLink() = default;
  ~CHyperLink();  // gives the label its own procedure back
  CHyperLink(const CHyperLink&) = delete;
  CHyperLink& operator=(const CHyperLink&) = delete;

  void SetExtendedStyle(DWORD style) { style_ = style; }
  // The page opened on a click.
  void SetHyperLink(const std::wstring& url) { url_ = url; }
  const std::wstring& HyperLink() const { return url_; }
  // The text shown; by default the label's text when it was subclassed.
  void SetLabel(const std::wstring& text);
  const std::wstring& Label() const { return label_; }

  // Takes over the static control `label`; false when it is not a window or
  // is already taken.
  bool SubclassWindow(HWND label);
  void UnsubclassWindow();
  // Opens the page; what a click does.
  bool Navigate();

  bool IsHovering() const { return hover_; }
  HWND m_hWnd = nullptr;

private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id, DWORD_PTR self);
  LRESULT OnMessage(UINT msg, WPARAM wp, LPARAM lp);
  void Paint(HDC dc);
  void SetHover(bool hover);

  DWORD style_ = HLINK_UNDERLINED;
  std::wstring url_;
  std::wstring label_;
  bool hover_ = false;
  HFONT underlined_ = nullptr;
};

}  // namespace ui
