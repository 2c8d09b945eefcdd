// The modal About dialog (dialog 110): the product icon, the notice line,
// the version line made from the program file's own version resource, and
// a link to the product page.
#pragma once

#include <string>

#include "client/app/dialogs/dialogs_resource.h"
#include "platform/ui/dialog.h"
#include "platform/ui/hyperlink.h"

class CAboutDlg : public ui::CDialogImpl<CAboutDlg> {
public:
  enum { IDD = IDD_ABOUTBOX };

  // programPath: the file whose product version is shown; empty keeps the
  // dialog's own version text.
  explicit CAboutDlg(std::wstring programPath) : programPath_(std::move(programPath)) {}

  BEGIN_MSG_MAP(CAboutDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    COMMAND_ID_HANDLER(IDOK, OnCloseCmd)
    COMMAND_ID_HANDLER(IDCANCEL, OnCloseCmd)
  END_MSG_MAP()

  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnCloseCmd(WORD, WORD id, HWND, BOOL& handled);

private:
  ui::CHyperLink homePage_;
  std::wstring programPath_;
};

// The tray's About command: the dialog, modal, owned by `owner`. IDOK or
// IDCANCEL.
INT_PTR RunAboutDialog(HWND owner, const std::wstring& programPath);
