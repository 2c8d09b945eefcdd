/*
 * Finds the property page by its version text control. FindFrameWithPage walks the top-level
 * windows, keeps only visible ones of this process, and asks FindPageDialog, which checks the
 * window itself before its descendants and returns the control's parent. Pictures go to the
 * "camera_page" folder through SavePictureIn.
 */
#include "tests/camera/page_test_util.h"

#include "filters/source/kestra_source_resource.h"

namespace {

BOOL CALLBACK FindPageChild(HWND child, LPARAM found) {
  if (GetDlgCtrlID(child) == IDC_PROP_VERSION) {
    *reinterpret_cast<HWND*>(found) = GetParent(child);
    // Returning FALSE stops EnumChildWindows at the first match, so with several pages the first
    // one met in enumeration order is found.
    return FALSE;
  }
  return TRUE;
}

struct FrameSearch {
  HWND frame = nullptr;
  HWND page = nullptr;
};

BOOL CALLBACK FindFrame(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<FrameSearch*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  // Returning TRUE passes the window over and keeps the enumeration going.
  if (pid != GetCurrentProcessId() || !IsWindowVisible(window)) return TRUE;
  if (HWND page = FindPageDialog(window)) {
    search->frame = window;
    search->page = page;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

HWND FindPageDialog(HWND root) {
  if (GetDlgItem(root, IDC_PROP_VERSION)) return root;
  HWND found = nullptr;
  EnumChildWindows(root, FindPageChild, reinterpret_cast<LPARAM>(&found));
  return found;
}

HWND FindFrameWithPage(HWND* page) {
  FrameSearch search;
  EnumWindows(FindFrame, reinterpret_cast<LPARAM>(&search));
  if (page) *page = search.page;
  return search.frame;
}

std::wstring SavePicture(const WindowPicture& picture, const std::wstring& name) {
  return SavePictureIn(picture, L"camera_page", name);
}
