/*
 * Implements the property page base. The dialog is created from a resource template on Activate
 * and destroyed on Deactivate. The page pointer is kept in the dialog's DWLP_USER slot so the
 * static DialogProc can route each message to OnReceiveMessage. SetPageSite holds one counted site
 * reference. SetObjects records whether OnConnect accepted the single object, and both Activate
 * and Apply require that record. SetDirty sets the dirty flag and tells the site; Apply clears it
 * and restores it if OnApplyChanges fails.
 */
#include "platform/dshow/proppage.h"

#include <cwchar>

namespace {

// GetDialogSize uses this procedure for its measuring dialog: it handles nothing, and no page
// pointer is passed, so no page hook runs for that dialog.
INT_PTR CALLBACK MeasureProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

}  // namespace

CBasePropertyPage::CBasePropertyPage(LPCTSTR pName, LPUNKNOWN pUnk, int DialogId, int TitleId)
    : CUnknown(pName, pUnk),
      m_hwnd(nullptr),
      m_Dlg(nullptr),
      m_pPageSite(nullptr),
      m_bObjectSet(FALSE),
      m_bDirty(FALSE),
      m_TitleId(TitleId),
      m_DialogId(DialogId) {}

// Covers a page released while still active (no Deactivate) and drops the site reference taken in
// SetPageSite.
CBasePropertyPage::~CBasePropertyPage() {
  if (m_hwnd)
    DestroyWindow(m_hwnd);
  if (m_pPageSite)
    m_pPageSite->Release();
}

STDMETHODIMP CBasePropertyPage::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IPropertyPage)
    return GetInterface(static_cast<IPropertyPage*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

INT_PTR CBasePropertyPage::OnReceiveMessage(HWND /*hwnd*/, UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/) {
  return FALSE;
}

INT_PTR CALLBACK CBasePropertyPage::DialogProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  CBasePropertyPage* page = nullptr;
  // Messages sent before WM_INITDIALOG find DWLP_USER still zero and get FALSE. From WM_INITDIALOG
  // on, lParam is the page that Activate passed to CreateDialogParamW, and later messages read it
  // back from DWLP_USER.
  if (uMsg == WM_INITDIALOG) {
    page = reinterpret_cast<CBasePropertyPage*>(lParam);
    SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
    if (page) {
      // The page's handlers may use the dialog from WM_INITDIALOG on.
      page->m_hwnd = hwnd;
      page->m_Dlg = hwnd;
    }
  } else {
    page = reinterpret_cast<CBasePropertyPage*>(GetWindowLongPtrW(hwnd, DWLP_USER));
  }
  if (page == nullptr)
    return FALSE;
  return page->OnReceiveMessage(hwnd, uMsg, wParam, lParam);
}

void CBasePropertyPage::SetDirty(BOOL bDirty) {
  m_bDirty = bDirty;
  if (m_pPageSite)
    m_pPageSite->OnStatusChange(bDirty ? PROPPAGESTATUS_DIRTY : PROPPAGESTATUS_CLEAN);
}

STDMETHODIMP CBasePropertyPage::SetPageSite(IPropertyPageSite* pPageSite) {
  if (pPageSite) {
    // The site is set once and cleared once: a second non-null site, or clearing when none is
    // held, gives E_UNEXPECTED instead of overwriting or releasing twice.
    if (m_pPageSite)
      return E_UNEXPECTED;
    m_pPageSite = pPageSite;
    m_pPageSite->AddRef();
  } else {
    if (m_pPageSite == nullptr)
      return E_UNEXPECTED;
    m_pPageSite->Release();
    m_pPageSite = nullptr;
  }
  return S_OK;
}

STDMETHODIMP CBasePropertyPage::Activate(HWND hwndParent, LPCRECT prect, BOOL /*fModal*/) {
  CheckPointer(prect, E_POINTER);
  // Refuses a page whose object was not accepted, and a page already active, so at most one dialog
  // exists per page.
  if (!m_bObjectSet || m_hwnd)
    return E_UNEXPECTED;
  HWND hwnd = CreateDialogParamW(LayerModule(), MAKEINTRESOURCEW(m_DialogId), hwndParent, DialogProc,
                                 reinterpret_cast<LPARAM>(this));
  if (hwnd == nullptr)
    return E_OUTOFMEMORY;
  // DialogProc already stored this handle during WM_INITDIALOG; OnActivate, Move and Show all rely
  // on m_hwnd being set.
  m_hwnd = hwnd;
  m_Dlg = hwnd;
  OnActivate();
  Move(prect);
  return Show(SW_SHOWNORMAL);
}

STDMETHODIMP CBasePropertyPage::Deactivate() {
  if (m_hwnd == nullptr)
    return E_UNEXPECTED;
  OnDeactivate();
  HWND hwnd = m_hwnd;
  m_hwnd = nullptr;
  m_Dlg = nullptr;
  // OnDeactivate runs while the dialog still exists. Clearing DWLP_USER before DestroyWindow makes
  // the messages sent during destruction find no page.
  SetWindowLongPtrW(hwnd, DWLP_USER, 0);
  DestroyWindow(hwnd);
  return S_OK;
}

SIZE CBasePropertyPage::GetDialogSize() {
  SIZE size = {0, 0};
  // Create the dialog hidden, without our procedure, just to measure it.
  HWND hwnd = CreateDialogParamW(LayerModule(), MAKEINTRESOURCEW(m_DialogId), GetDesktopWindow(),
                                 MeasureProc, 0);
  // If the template cannot be created, the size stays 0 by 0.
  if (hwnd) {
    RECT rc;
    GetWindowRect(hwnd, &rc);
    size.cx = rc.right - rc.left;
    size.cy = rc.bottom - rc.top;
    DestroyWindow(hwnd);
  }
  return size;
}

STDMETHODIMP CBasePropertyPage::GetPageInfo(LPPROPPAGEINFO pPageInfo) {
  CheckPointer(pPageInfo, E_POINTER);
  WCHAR title[256] = L"";
  // A string that fails to load leaves the empty title. Longer strings are cut to 255 characters.
  // Example: an 8-character title gives (8+1)*2 = 18 bytes.
  LoadStringW(LayerModule(), static_cast<UINT>(m_TitleId), title, 256);
  size_t bytes = (wcslen(title) + 1) * sizeof(WCHAR);
  auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
  if (copy == nullptr)
    return E_OUTOFMEMORY;
  memcpy(copy, title, bytes);
  pPageInfo->cb = sizeof(PROPPAGEINFO);
  // The caller owns this CoTaskMemAlloc copy and frees it.
  pPageInfo->pszTitle = copy;
  pPageInfo->size = GetDialogSize();
  pPageInfo->pszDocString = nullptr;
  pPageInfo->pszHelpFile = nullptr;
  pPageInfo->dwHelpContext = 0;
  return S_OK;
}

STDMETHODIMP CBasePropertyPage::SetObjects(ULONG cObjects, LPUNKNOWN* ppUnk) {
  // Only one object is supported. Zero objects disconnect, and any other count gives E_UNEXPECTED
  // with m_bObjectSet unchanged.
  if (cObjects == 1) {
    if (ppUnk == nullptr || *ppUnk == nullptr)
      return E_POINTER;
    // A page that refused the object has none to show or apply to.
    const HRESULT hr = OnConnect(*ppUnk);
    m_bObjectSet = SUCCEEDED(hr);
    return hr;
  }
  if (cObjects == 0) {
    m_bObjectSet = FALSE;
    return OnDisconnect();
  }
  return E_UNEXPECTED;
}

STDMETHODIMP CBasePropertyPage::Show(UINT nCmdShow) {
  if (m_hwnd == nullptr)
    return E_UNEXPECTED;
  // Only these three commands are accepted. The full invalidation after showing repaints the whole
  // dialog.
  if (nCmdShow != SW_SHOW && nCmdShow != SW_SHOWNORMAL && nCmdShow != SW_HIDE)
    return E_INVALIDARG;
  ShowWindow(m_hwnd, static_cast<int>(nCmdShow));
  InvalidateRect(m_hwnd, nullptr, TRUE);
  return S_OK;
}

STDMETHODIMP CBasePropertyPage::Move(LPCRECT prect) {
  CheckPointer(prect, E_POINTER);
  if (m_hwnd == nullptr)
    return E_UNEXPECTED;
  MoveWindow(m_hwnd, prect->left, prect->top, prect->right - prect->left, prect->bottom - prect->top, TRUE);
  return S_OK;
}

STDMETHODIMP CBasePropertyPage::Apply() {
  if (!m_bObjectSet || m_pPageSite == nullptr)
    return E_UNEXPECTED;
  // A clean page returns S_OK without calling OnApplyChanges.
  if (!m_bDirty)
    return S_OK;
  // The flag is cleared before the hook, so a SetDirty made inside OnApplyChanges survives. A
  // failure restores the flag, leaving the changes pending for a later Apply.
  m_bDirty = FALSE;
  HRESULT hr = OnApplyChanges();
  if (FAILED(hr))
    m_bDirty = TRUE;
  return hr;
}
