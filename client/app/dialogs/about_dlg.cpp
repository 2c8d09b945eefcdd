/*
 * Fills the About dialog's texts from the strings file, turns the home-page control into a link to
 * the product page and writes the version line when the program file yields one. OK and Cancel
 * both end the modal loop with their own id.
 */
#include "client/app/dialogs/about_dlg.h"

#include "client/app/dialogs/file_version_info.h"
#include "client/app/settings/web_pages.h"
#include "client/app/strings/xml_strings.h"

LRESULT CAboutDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  SetDlgItemText(IDC_ABOUT_HOMEPAGE, GetLocalString(L"HomePage").c_str());
  SetDlgItemText(IDOK, GetLocalString(L"OK").c_str());

  homePage_.SubclassWindow(GetDlgItem(IDC_ABOUT_HOMEPAGE));
  homePage_.SetHyperLink(web::kProductPage);

  const std::wstring line = ProductVersionLine(programPath_.c_str());
  // An empty line, from an empty path or an unreadable version resource, leaves the version text
  // the dialog template already holds.
  if (!line.empty()) SetDlgItemText(IDC_ABOUT_VERSION, line.c_str());

  SetDlgItemText(IDC_ABOUT_NOTICE, GetLocalString(L"Copyright").c_str());
  SetWindowText(GetLocalString(L"About").c_str());
  CenterOverOwner();
  return TRUE;
}

LRESULT CAboutDlg::OnCloseCmd(WORD, WORD id, HWND, BOOL&) {
  EndDialog(id);
  return 0;
}

INT_PTR RunAboutDialog(HWND owner, const std::wstring& programPath) {
  CAboutDlg dlg(programPath);
  return dlg.DoModal(owner);
}
