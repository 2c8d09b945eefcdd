// The window layer's modal dialog and link label, driven as a user would on
// the virtual display: what a dialog returns for OK, Cancel, the Escape key
// and the close box, its message map's answers, its place over its owner;
// a link that opens its page when clicked (web addresses only), drawn in the
// link colour, underlined always or only under the mouse.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ui/dialog.h"
#include "platform/ui/hyperlink.h"
#include "tests/harness/dialog_fixture.h"
#include "tests/harness/window_driver.h"
#include "tests/ui/ui_test_resource.h"

namespace {

// OnAnswer replies with twice its wParam: 21 gives 42.
constexpr UINT kAnswerMessage = WM_APP + 7;

class TestDlg : public ui::CDialogImpl<TestDlg> {
public:
  // The dialog template DoModal loads.
  enum { IDD = IDD_UI_TEST };

  BEGIN_MSG_MAP(TestDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(kAnswerMessage, OnAnswer)
  END_MSG_MAP()

  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
    // True when the window and its label already exist at WM_INITDIALOG.
    initSawWindow = m_hWnd != nullptr && GetDlgItem(IDC_UI_LABEL) != nullptr;
    // The link takes its style, then subclasses the template's control, then gets its URL.
    link.SetExtendedStyle(linkStyle);
    link.SubclassWindow(GetDlgItem(IDC_UI_LINK));
    link.SetHyperLink(url);
    // The test checks that centres differ by at most 2 pixels.
    CenterOverOwner();
    return TRUE;
  }
  LRESULT OnAnswer(UINT, WPARAM wParam, LPARAM, BOOL&) { return static_cast<LRESULT>(wParam) * 2; }

  bool initSawWindow = false;
  DWORD linkStyle = ui::HLINK_UNDERLINED;
  std::wstring url = L"https://www.example.com/page";
  ui::CHyperLink link;
};

// Finds the test dialog by its link control.
bool IsTestDialog(HWND window, void*) { return GetDlgItem(window, IDC_UI_LINK) != nullptr; }

// The pages the links opened.
class UiTest : public OwnedDialogTest {
protected:
  // Runs the dialog with `script` on it; the dialog's result.
  template <class Script>
  INT_PTR Run(TestDlg& dlg, Script script) {
    // -2 differs from IDOK, IDCANCEL and -1, so a DoModal that never returned is easy to tell
    // apart.
    INT_PTR result = -2;
    EXPECT_TRUE(DriveModal([&] { result = dlg.DoModal(owner_); }, IsTestDialog, nullptr, script));
    return result;
  }
};

TEST_F(UiTest, TheDialogEndsWithTheButtonTheKeyOrTheCloseBox) {
  struct Case {
    const char* what;
    void (*act)(HWND);
    INT_PTR expected;
  } cases[] = {
      {"OK", [](HWND d) { ClickButton(d, IDOK); }, IDOK},
      {"Cancel", [](HWND d) { ClickButton(d, IDCANCEL); }, IDCANCEL},
      {"Escape", [](HWND d) {
         // The keys go to the OK button, and the dialog manager turns Escape into IDCANCEL.
         HWND focus = GetDlgItem(d, IDOK);
         PostMessageW(focus, WM_KEYDOWN, VK_ESCAPE, 0);
         PostMessageW(focus, WM_KEYUP, VK_ESCAPE, 0);
       }, IDCANCEL},
      {"close box", [](HWND d) { PostMessageW(d, WM_SYSCOMMAND, SC_CLOSE, 0); }, IDCANCEL},
  };
  for (const auto& c : cases) {
    // A fresh dialog for each case.
    TestDlg dlg;
    EXPECT_EQ(Run(dlg, c.act), c.expected) << c.what;
    EXPECT_TRUE(dlg.initSawWindow) << c.what;
    // DoModal clears the handle when the dialog ends.
    EXPECT_EQ(dlg.m_hWnd, nullptr) << c.what << ": the handle outlives the dialog";
  }
}

TEST_F(UiTest, AHandledMessageAnswersWithItsResultAndTheDialogSitsOverItsOwner) {
  TestDlg dlg;
  LRESULT answer = 0;
  RECT dialog{}, owner{};
  Run(dlg, [&](HWND d) {
    answer = SendMessageW(d, kAnswerMessage, 21, 0);
    GetWindowRect(d, &dialog);
    GetWindowRect(owner_, &owner);
    ClickButton(d, IDOK);
  });
  EXPECT_EQ(answer, 42);
  // Centres use integer halves; a 2-pixel allowance covers rounding and frame sizes.
  const int dx = (dialog.left + dialog.right) / 2 - (owner.left + owner.right) / 2;
  const int dy = (dialog.top + dialog.bottom) / 2 - (owner.top + owner.bottom) / 2;
  EXPECT_LE(std::abs(dx), 2) << "not centred over the owner";
  EXPECT_LE(std::abs(dy), 2) << "not centred over the owner";
}

TEST_F(UiTest, AMissingTemplateIsAnError) {
  struct Missing : ui::CDialogImpl<Missing> {
    enum { IDD = 9999 };
    BEGIN_MSG_MAP(Missing)
      MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    END_MSG_MAP()
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) { return TRUE; }
  } dlg;
  // No template with id 9999 exists, so DoModal fails with -1.
  EXPECT_EQ(dlg.DoModal(owner_), -1);
}

TEST_F(UiTest, ClickingTheLinkOpensItsPage) {
  TestDlg dlg;
  std::wstring label;
  Run(dlg, [&](HWND d) {
    HWND link = GetDlgItem(d, IDC_UI_LINK);
    // A press and release at (5, 5), inside the link.
    SendMessageW(link, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    SendMessageW(link, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    // The label is the template's text, not the URL.
    label = ControlText(d, IDC_UI_LINK);
    ClickButton(d, IDOK);
  });
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0], L"https://www.example.com/page");
  EXPECT_EQ(label, L"Visit the page");
}

TEST_F(UiTest, OnlyWebAddressesAreOpened) {
  struct Case {
    const wchar_t* url;
    bool web;
  } cases[] = {
      {L"https://www.example.com/api?a=help", true},
      {L"HTTP://example.com", true},
      {L"http://", false},
      {L"https:///path", false},
      {L"file:///c:/windows/system32/calc.exe", false},
      {L"c:\\windows\\system32\\cmd.exe", false},
      {L"calc.exe", false},
      {L"https://example.com/\" --flag", false},
      {L"https://exa mple.com", false},
      {L"javascript:alert(1)", false},
      {L"", false},
  };
  for (const auto& c : cases) {
    opened_.clear();
    EXPECT_EQ(ui::IsWebAddress(c.url), c.web) << c.url;
    // OpenWebPage calls the opener and returns true only for web addresses, so each case records
    // one page or none.
    EXPECT_EQ(ui::OpenWebPage(c.url), c.web) << c.url;
    EXPECT_EQ(opened_.size(), c.web ? 1u : 0u) << c.url;
  }
  // A link given something else opens nothing when clicked.
  TestDlg dlg;
  dlg.url = L"c:\\windows\\system32\\cmd.exe";
  opened_.clear();
  Run(dlg, [&](HWND d) {
    // A button release alone is enough to test that nothing opens.
    SendMessageW(GetDlgItem(d, IDC_UI_LINK), WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    ClickButton(d, IDOK);
  });
  EXPECT_TRUE(opened_.empty());
}

// The link's blue pixels in a picture of the dialog, with the mouse over
// the link or not.
int LinkPixels(HWND d, bool hover, const std::wstring& name) {
  HWND link = GetDlgItem(d, IDC_UI_LINK);
  // A mouse move marks the link as hovered.
  if (hover) SendMessageW(link, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
  // The whole dialog is redrawn now, so the picture shows the current style.
  RedrawWindow(d, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  Sleep(150);
  WindowPicture picture;
  // -1 when no picture can be taken, which fails the comparisons below.
  if (!CaptureWindow(link, &picture)) return -1;
  SavePictureIn(picture, L"ui", name);
  // Leaving the link resets hover before the next picture.
  if (hover) SendMessageW(link, WM_MOUSELEAVE, 0, 0);
  return picture.Count(204, 0, 0, 40);  // blue-green-red of the link colour
}

TEST_F(UiTest, TheLinkIsDrawnInTheLinkColourUnderlinedAsItsStyleSays) {
  int always = -1, alwaysHover = -1, hoverOnlyIdle = -1, hoverOnlyHover = -1;
  {
    TestDlg dlg;
    Run(dlg, [&](HWND d) {
      always = LinkPixels(d, false, L"link_underlined");
      alwaysHover = LinkPixels(d, true, L"link_underlined_hover");
      WindowPicture picture;
      if (CaptureWindow(d, &picture)) SavePictureIn(picture, L"ui", L"dialog");
      ClickButton(d, IDOK);
    });
  }
  {
    TestDlg dlg;
    dlg.linkStyle = ui::HLINK_UNDERLINEHOVER;
    Run(dlg, [&](HWND d) {
      hoverOnlyIdle = LinkPixels(d, false, L"link_hover_idle");
      hoverOnlyHover = LinkPixels(d, true, L"link_hover_hover");
      ClickButton(d, IDOK);
    });
  }
  // The underline adds link-coloured pixels: the always-underlined style must show more of them,
  // and the same count with or without the mouse.
  EXPECT_GT(hoverOnlyIdle, 20) << "the link's text is not in the link colour";
  EXPECT_GT(always, hoverOnlyIdle) << "the default style draws no underline";
  EXPECT_EQ(always, alwaysHover) << "the default style changes under the mouse";
  EXPECT_GT(hoverOnlyHover, hoverOnlyIdle) << "no underline under the mouse";
}

}  // namespace
