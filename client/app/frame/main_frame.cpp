#include "client/app/frame/main_frame.h"

#include "client/app/frame/exit_code.h"

SIZE g_frameMinTrackSize = {0, 0};

std::wstring CMainFrame::LoadTitle() {
  const wchar_t* text = nullptr;
  int n = LoadStringW(GetModuleHandleW(nullptr), IDS_APP_TITLE, reinterpret_cast<LPWSTR>(&text), 0);
  if (n <= 0 || !text) return L"Vendrix Tavro";
  return std::wstring(text, static_cast<size_t>(n));
}

LRESULT CMainFrame::OnGetMinMaxInfo(UINT, WPARAM, LPARAM lParam, BOOL&) {
  auto* mmi = reinterpret_cast<MINMAXINFO*>(lParam);
  if (g_frameMinTrackSize.cx > 0) {
    mmi->ptMinTrackSize.x = g_frameMinTrackSize.cx;
    mmi->ptMinTrackSize.y = g_frameMinTrackSize.cy;
  }
  return 0;
}

LRESULT CMainFrame::OnDestroy(UINT, WPARAM, LPARAM, BOOL&) {
  PostQuitMessage(kExitNormal);
  return 0;
}
