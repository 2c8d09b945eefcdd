/*
 * Turns a static label into a clickable web link by subclassing it. Proc forwards the label's
 * messages to OnMessage, which paints the text in the link colour, tracks hover, shows the hand
 * cursor and calls Navigate on a left-button release. Navigation goes through OpenWebPage, which
 * refuses what IsWebAddress rejects and then uses the opener set by SetWebPageOpener, or else the
 * shell. The underlined copy of the label's font is made lazily and cached until the font changes
 * or the link is unsubclassed.
 */
#include "platform/ui/hyperlink.h"

#include <commctrl.h>
#include <shellapi.h>

#include <cwctype>
#include <mutex>
#include <utility>

namespace ui {

namespace {

constexpr COLORREF kLinkColour = RGB(0, 0, 204);
// Installing and removing the subclass must use the same procedure and this id.
constexpr UINT_PTR kSubclassId = 0x4C4E4B;  // one link per label

std::mutex& OpenerLock() {
  static std::mutex lock;
  return lock;
}

WebPageOpener& Opener() {
  static WebPageOpener opener;
  return opener;
}

// Only the text side is lowered, so `prefix` must be written in lower case; a text shorter than
// the prefix fails.
bool StartsWithNoCase(const std::wstring& text, const wchar_t* prefix) {
  size_t i = 0;
  for (; prefix[i]; ++i) {
    if (i >= text.size() || std::towlower(text[i]) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool IsWebAddress(const std::wstring& url) {
  size_t host;
  if (StartsWithNoCase(url, L"http://")) {
    host = 7;
  } else if (StartsWithNoCase(url, L"https://")) {
    host = 8;
  } else {
    return false;
  }
  if (host >= url.size() || url[host] == L'/' || url[host] == L'\\') return false;
  for (wchar_t c : url) {
    if (c <= L' ' || c == L'"' || c == 0x7F) return false;  // no blanks, controls or quotes
  }
  return true;
}

void SetWebPageOpener(WebPageOpener opener) {
  std::lock_guard<std::mutex> lock(OpenerLock());
  Opener() = std::move(opener);
}

bool OpenWebPage(const std::wstring& url) {
  if (!IsWebAddress(url)) return false;
  // The opener is copied under the lock and called outside it, so an opener that runs long or
  // calls SetWebPageOpener neither holds up nor deadlocks on the lock.
  WebPageOpener opener;
  {
    std::lock_guard<std::mutex> lock(OpenerLock());
    opener = Opener();
  }
  if (opener) return opener(url);
  const auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", url.c_str(), nullptr, nullptr,
                                                              SW_SHOWNORMAL));
  return result > 32;
}

CHyperLink::~CHyperLink() {
  UnsubclassWindow();
}

void CHyperLink::SetLabel(const std::wstring& text) {
  label_ = text;
  if (m_hWnd) {
    SetWindowTextW(m_hWnd, label_.c_str());
    InvalidateRect(m_hWnd, nullptr, TRUE);
  }
}

bool CHyperLink::SubclassWindow(HWND label) {
  if (m_hWnd || !label || !IsWindow(label)) return false;
  if (!SetWindowSubclass(label, Proc, kSubclassId, reinterpret_cast<DWORD_PTR>(this))) return false;
  m_hWnd = label;
  if (label_.empty()) {
    const int length = GetWindowTextLengthW(label);
    // One extra character for the terminator GetWindowTextW writes, dropped again by the resize.
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    GetWindowTextW(label, &text[0], length + 1);
    text.resize(static_cast<size_t>(length));
    label_ = text;
  }
  // A static control lets the mouse through unless it notifies.
  SetWindowLongPtrW(label, GWL_STYLE, GetWindowLongPtrW(label, GWL_STYLE) | SS_NOTIFY);
  InvalidateRect(label, nullptr, TRUE);
  return true;
}

void CHyperLink::UnsubclassWindow() {
  if (m_hWnd) {
    RemoveWindowSubclass(m_hWnd, Proc, kSubclassId);
    m_hWnd = nullptr;
  }
  if (underlined_) {
    DeleteObject(underlined_);
    underlined_ = nullptr;
  }
  hover_ = false;
}

bool CHyperLink::Navigate() { return OpenWebPage(url_); }

LRESULT CALLBACK CHyperLink::Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR self) {
  auto* link = reinterpret_cast<CHyperLink*>(self);
  // Removing the subclass before the default processing of the last message detaches the object
  // from a label being destroyed; m_hWnd is null afterwards.
  if (msg == WM_NCDESTROY) {
    link->UnsubclassWindow();
    return DefSubclassProc(hwnd, msg, wp, lp);
  }
  return link->OnMessage(msg, wp, lp);
}

LRESULT CHyperLink::OnMessage(UINT msg, WPARAM wp, LPARAM lp) {
  HWND hwnd = m_hWnd;
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      Paint(dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_PRINTCLIENT:
      Paint(reinterpret_cast<HDC>(wp));
      return 0;
    case WM_ERASEBKGND:
      return 1;  // painted with the text
    case WM_NCHITTEST:
      return HTCLIENT;
    case WM_SETCURSOR: {
      HCURSOR hand = LoadCursorW(nullptr, IDC_HAND);
      if (hand) {
        SetCursor(hand);
        return TRUE;
      }
      break;
    }
    case WM_MOUSEMOVE:
      if (!hover_) {
        // Requested once per entry: hover_ stays true until WM_MOUSELEAVE clears it, so the next
        // entry requests tracking again.
        TRACKMOUSEEVENT track = {sizeof track, TME_LEAVE, hwnd, 0};
        TrackMouseEvent(&track);
        SetHover(true);
      }
      break;
    case WM_MOUSELEAVE:
      SetHover(false);
      break;
    case WM_LBUTTONUP:
      Navigate();
      return 0;
    case WM_SETFONT:
      // The cached underlined copy was made from the old font; the next paint rebuilds it from the
      // new one.
      if (underlined_) {
        DeleteObject(underlined_);
        underlined_ = nullptr;
      }
      break;
    default:
      break;
  }
  return DefSubclassProc(hwnd, msg, wp, lp);
}

void CHyperLink::SetHover(bool hover) {
  hover_ = hover;
  if (style_ & HLINK_UNDERLINEHOVER) InvalidateRect(m_hWnd, nullptr, TRUE);
}

void CHyperLink::Paint(HDC dc) {
  RECT rc;
  GetClientRect(m_hWnd, &rc);
  HWND parent = GetParent(m_hWnd);
  // The parent's background for labels, as a static control would have it.
  auto brush = reinterpret_cast<HBRUSH>(
      parent ? SendMessageW(parent, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(m_hWnd))
             : 0);
  FillRect(dc, &rc, brush ? brush : GetSysColorBrush(COLOR_BTNFACE));

  auto font = reinterpret_cast<HFONT>(SendMessageW(m_hWnd, WM_GETFONT, 0, 0));
  // Example: with HLINK_UNDERLINEHOVER and the mouse away, underline is false and the label's own
  // font is used.
  const bool underline = !(style_ & HLINK_UNDERLINEHOVER) || hover_;
  if (underline && !underlined_) {
    LOGFONTW lf{};
    // With no font set on the label, the stock GUI font is copied instead.
    if (GetObjectW(font ? static_cast<HGDIOBJ>(font) : GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf)) {
      lf.lfUnderline = TRUE;
      underlined_ = CreateFontIndirectW(&lf);
    }
  }
  HFONT use = underline && underlined_ ? underlined_ : font;
  // When neither font exists, the context's current font draws the text and nothing needs
  // restoring.
  HGDIOBJ old = use ? SelectObject(dc, use) : nullptr;
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, kLinkColour);
  DrawTextW(dc, label_.c_str(), static_cast<int>(label_.size()), &rc, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
  if (old) SelectObject(dc, old);
}

}  // namespace ui
