// CBasePropertyPage: an IPropertyPage shown as a dialog resource of the
// library (g_hInst). The page site and the objects are kept by the base;
// derived pages override the On* hooks and handle their dialog's messages in
// OnReceiveMessage. Apply calls OnApplyChanges only when the page is dirty.
// SetObjects counts the object as set only when OnConnect accepts it; a page
// without an object cannot be activated.
#pragma once

#include <windows.h>
#include <ocidl.h>
#include <olectl.h>

#include "platform/dshow/combase.h"

class CBasePropertyPage : public IPropertyPage, public CUnknown {
 public:
  // DialogId: the page's dialog template (a child dialog); TitleId: the
  // string resource of its tab title.
  CBasePropertyPage(LPCTSTR pName, LPUNKNOWN pUnk, int DialogId, int TitleId);
  virtual ~CBasePropertyPage();

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // Hooks.
  virtual HRESULT OnConnect(IUnknown* /*pUnknown*/) { return S_OK; }
  virtual HRESULT OnDisconnect() { return S_OK; }
  virtual HRESULT OnActivate() { return S_OK; }
  virtual HRESULT OnDeactivate() { return S_OK; }
  virtual HRESULT OnApplyChanges() { return S_OK; }
  // The dialog's messages; the result is the dialog procedure's. The base
  // handles nothing and answers FALSE.
  virtual INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

  // IPropertyPage
  STDMETHODIMP SetPageSite(IPropertyPageSite* pPageSite) override;
  STDMETHODIMP Activate(HWND hwndParent, LPCRECT prect, BOOL fModal) override;
  STDMETHODIMP Deactivate() override;
  STDMETHODIMP GetPageInfo(LPPROPPAGEINFO pPageInfo) override;
  STDMETHODIMP SetObjects(ULONG cObjects, LPUNKNOWN* ppUnk) override;
  STDMETHODIMP Show(UINT nCmdShow) override;
  STDMETHODIMP Move(LPCRECT prect) override;
  STDMETHODIMP IsPageDirty() override { return m_bDirty ? S_OK : S_FALSE; }
  STDMETHODIMP Apply() override;
  STDMETHODIMP Help(LPCOLESTR /*lpszHelpDir*/) override { return E_NOTIMPL; }
  STDMETHODIMP TranslateAccelerator(LPMSG /*lpMsg*/) override { return E_NOTIMPL; }

 protected:
  // Marks the page dirty (or clean) and tells the page site.
  void SetDirty(BOOL bDirty = TRUE);

  HWND m_hwnd;   // the page's dialog while active
  HWND m_Dlg;    // the same dialog (kept for pages that use this name)
  IPropertyPageSite* m_pPageSite;
  BOOL m_bObjectSet;
  BOOL m_bDirty;
  int m_TitleId;
  int m_DialogId;

 private:
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
  SIZE GetDialogSize();
};
