// The property page and stream control of the DirectShow base layer.
#include <gtest/gtest.h>

#include <vector>

#include "tests/doubles/pagesite/recording_page_site.h"
#include "tests/dshow/graph_helpers.h"
#include "tests/dshow/test_page.h"

namespace {

class PartsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
  void TearDown() override { CoUninitialize(); }
};

// --- Property page -------------------------------------------------------------

class CTestPage : public CBasePropertyPage {
 public:
  // Passes no outer unknown, plus the dialog template and title string resource ids; the title
  // resource must read "Test Page", as the test below checks.
  CTestPage() : CBasePropertyPage(NAME("Test page"), nullptr, IDD_TEST_PAGE, IDS_TEST_PAGE_TITLE) {}

  // Keeps the pointer without adding a reference, only so the test can compare it with the object
  // given to SetObjects.
  HRESULT OnConnect(IUnknown* pUnknown) override {
    connected = pUnknown;
    return S_OK;
  }
  HRESULT OnDisconnect() override {
    connected = nullptr;
    disconnects++;
    return S_OK;
  }
  HRESULT OnActivate() override {
    activates++;
    return S_OK;
  }
  HRESULT OnDeactivate() override {
    deactivates++;
    return S_OK;
  }
  HRESULT OnApplyChanges() override {
    applies++;
    return S_OK;
  }
  // On WM_INITDIALOG it records whether m_hwnd already equals the dialog handle. Edits to the test
  // box call SetDirty, which the test sees as IsPageDirty returning S_OK and a
  // PROPPAGESTATUS_DIRTY report on the site. Every other message goes to the base class.
  INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override {
    if (uMsg == WM_INITDIALOG) {
      initSawWindow = m_hwnd == hwnd;
      return TRUE;
    }
    if (uMsg == WM_COMMAND && LOWORD(wParam) == IDC_TEST_EDIT && HIWORD(wParam) == EN_CHANGE) {
      SetDirty();
      return TRUE;
    }
    return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
  }
  // Exposes the protected dialog handle so the test can check the dialog's parent and its
  // destruction.
  HWND Window() const { return m_hwnd; }

  IUnknown* connected = nullptr;
  int disconnects = 0, activates = 0, deactivates = 0, applies = 0;
  bool initSawWindow = false;
};

TEST_F(PartsTest, PropertyPageShowsItsDialogAndAppliesOnlyWhenDirty) {
  // Comparing this count at the end shows the page and everything it made are freed by the last
  // Release.
  LONG before = CBaseObject::ObjectsActive();
  auto* page = new CTestPage;
  IPropertyPage* pp = nullptr;
  // The page has no outer unknown, so the non-delegating query is used; its reference is the one
  // released at the end.
  ASSERT_EQ(S_OK, page->NonDelegatingQueryInterface(IID_IPropertyPage, reinterpret_cast<void**>(&pp)));

  PROPPAGEINFO info{};
  ASSERT_EQ(S_OK, pp->GetPageInfo(&info));
  EXPECT_STREQ(L"Test Page", info.pszTitle);
  EXPECT_GT(info.size.cx, 0);
  EXPECT_GT(info.size.cy, 0);
  // The caller owns the returned title and frees it with CoTaskMemFree.
  CoTaskMemFree(info.pszTitle);

  HWND parent = CreateWindowExW(0, L"STATIC", L"parent", WS_OVERLAPPED, 0, 0, 400, 300, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(nullptr, parent);
  RECT rc = {0, 0, 200, 100};
  EXPECT_EQ(E_UNEXPECTED, pp->Activate(parent, &rc, FALSE)) << "no object yet";

  RecordingPageSite site;
  IUnknown* object = &site;  // any object will do
  // Only a single object is accepted; a count of two is refused.
  EXPECT_EQ(E_UNEXPECTED, pp->SetObjects(2, &object));
  ASSERT_EQ(S_OK, pp->SetObjects(1, &object));
  EXPECT_EQ(object, page->connected);
  EXPECT_EQ(E_UNEXPECTED, pp->Apply()) << "no page site yet";
  ASSERT_EQ(S_OK, pp->SetPageSite(&site));
  // A second site is refused until the first is cleared with nullptr.
  EXPECT_EQ(E_UNEXPECTED, pp->SetPageSite(&site));

  ASSERT_EQ(S_OK, pp->Activate(parent, &rc, FALSE));
  HWND dlg = page->Window();
  ASSERT_TRUE(IsWindow(dlg));
  EXPECT_EQ(parent, GetParent(dlg));
  EXPECT_TRUE(page->initSawWindow) << "the page's window is known from WM_INITDIALOG on";
  EXPECT_EQ(1, page->activates);
  EXPECT_EQ(E_UNEXPECTED, pp->Activate(parent, &rc, FALSE));
  EXPECT_EQ(E_INVALIDARG, pp->Show(SW_SHOWMAXIMIZED));

  EXPECT_EQ(S_FALSE, pp->IsPageDirty());
  // Apply on a clean page succeeds without reaching OnApplyChanges.
  EXPECT_EQ(S_OK, pp->Apply());
  EXPECT_EQ(0, page->applies) << "a clean page applies nothing";
  // Setting the text sends EN_CHANGE to the dialog before the call returns, so the page is already
  // dirty on the next line.
  SetDlgItemTextW(dlg, IDC_TEST_EDIT, L"changed");
  EXPECT_EQ(S_OK, pp->IsPageDirty());
  ASSERT_FALSE(site.status.empty());
  EXPECT_EQ(static_cast<DWORD>(PROPPAGESTATUS_DIRTY), site.status.back());
  EXPECT_EQ(S_OK, pp->Apply());
  EXPECT_EQ(1, page->applies);
  EXPECT_EQ(S_FALSE, pp->IsPageDirty());

  EXPECT_EQ(S_OK, pp->Deactivate());
  EXPECT_FALSE(IsWindow(dlg));
  EXPECT_EQ(1, page->deactivates);
  EXPECT_EQ(E_UNEXPECTED, pp->Deactivate());
  // A count of zero disconnects the object.
  EXPECT_EQ(S_OK, pp->SetObjects(0, nullptr));
  EXPECT_EQ(1, page->disconnects);
  EXPECT_EQ(S_OK, pp->SetPageSite(nullptr));
  // The page has dropped every reference it took on the site, leaving only the site's own count.
  EXPECT_EQ(1u, site.ref);
  pp->Release();
  DestroyWindow(parent);
  EXPECT_EQ(before, CBaseObject::ObjectsActive());
}

// --- Stream control ------------------------------------------------------------

class TestControl : public CBaseStreamControl {
 public:
  // Stubbed COM methods; the reference count is fixed at 1, so the stack instance is never deleted
  // through Release.
  STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOTIMPL; }
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
};

class EventRecorder : public IMediaEventSink {
 public:
  virtual ~EventRecorder() = default;
  STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOTIMPL; }
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  // Keeps the event code and the second parameter, which carries the cookie given to StartAt or
  // StopAt.
  STDMETHODIMP Notify(LONG code, LONG_PTR, LONG_PTR p2) override {
    events.push_back({code, static_cast<DWORD>(p2)});
    return S_OK;
  }
  std::vector<std::pair<LONG, DWORD>> events;
};

TEST_F(PartsTest, StreamControlStartsAndStopsAtTheRequestedTimes) {
  ComPtr<IMemAllocator> alloc;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&alloc)));
  // Sets one buffer of 16 bytes, alignment 1 and no prefix; the single sample is reused for every
  // time below.
  ALLOCATOR_PROPERTIES want{1, 16, 1, 0}, got{};
  ASSERT_EQ(S_OK, alloc->SetProperties(&want, &got));
  ASSERT_EQ(S_OK, alloc->Commit());
  ComPtr<IMediaSample> sample;
  ASSERT_EQ(S_OK, alloc->GetBuffer(&sample, nullptr, nullptr, 0));
  const REFERENCE_TIME ms = 10000;
  // Stamps the sample from t to t+10 milliseconds; for example, at(100) covers 1000000 to 1100000
  // units.
  auto at = [&](REFERENCE_TIME t) {
    REFERENCE_TIME start = t * ms, stop = (t + 10) * ms;
    sample->SetTime(&start, &stop);
    return sample.Get();
  };

  TestControl ctl;
  EventRecorder sink;
  ctl.SetFilterGraph(&sink);
  AM_STREAM_INFO info{};
  ASSERT_EQ(S_OK, ctl.GetInfo(&info));
  EXPECT_EQ(0u, info.dwFlags);
  EXPECT_EQ(CBaseStreamControl::STREAM_FLOWING, ctl.CheckStreamState(at(0)));

  REFERENCE_TIME t = 100 * ms;
  ctl.StopAt(&t, FALSE, 7);
  ctl.GetInfo(&info);
  EXPECT_EQ(static_cast<DWORD>(AM_STREAM_INFO_STOP_DEFINED), info.dwFlags);
  EXPECT_EQ(t, info.tStop);
  EXPECT_EQ(CBaseStreamControl::STREAM_FLOWING, ctl.CheckStreamState(at(50)));
  // The sample at 50 ends at 60, before the stop at 100, so it flows; the sample at 100 starts on
  // the stop time, so it is discarded, and event 7 is sent.
  EXPECT_EQ(CBaseStreamControl::STREAM_DISCARDING, ctl.CheckStreamState(at(100)));
  ctl.GetInfo(&info);
  EXPECT_EQ(static_cast<DWORD>(AM_STREAM_INFO_DISCARDING), info.dwFlags);

  t = 200 * ms;
  ctl.StartAt(&t, 8);
  EXPECT_EQ(CBaseStreamControl::STREAM_DISCARDING, ctl.CheckStreamState(at(150)));
  EXPECT_EQ(CBaseStreamControl::STREAM_FLOWING, ctl.CheckStreamState(at(200)));

  // Sending the extra sample: the one at the stop time still flows.
  t = 300 * ms;
  // With the extra sample requested, the sample starting at 300 still flows, and discarding begins
  // at 310.
  ctl.StopAt(&t, TRUE, 9);
  EXPECT_EQ(CBaseStreamControl::STREAM_FLOWING, ctl.CheckStreamState(at(300)));
  EXPECT_EQ(CBaseStreamControl::STREAM_DISCARDING, ctl.CheckStreamState(at(310)));

  // Null acts at once; MAXLONGLONG cancels.
  ctl.StartAt(nullptr, 10);
  // A null time starts the stream at once and sends event 10.
  EXPECT_EQ(CBaseStreamControl::STREAM_FLOWING, ctl.CheckStreamState(at(320)));
  t = 400 * ms;
  ctl.StopAt(&t, FALSE, 11);
  REFERENCE_TIME never = MAXLONGLONG;
  // MAXLONGLONG cancels the pending stop at 400, and cookies 11 and 12 produce no event.
  ctl.StopAt(&never, FALSE, 12);
  ctl.GetInfo(&info);
  EXPECT_EQ(0u, info.dwFlags);
  EXPECT_EQ(CBaseStreamControl::STREAM_FLOWING, ctl.CheckStreamState(at(500)));
  ctl.StopAt(nullptr, FALSE, 13);
  EXPECT_EQ(CBaseStreamControl::STREAM_DISCARDING, ctl.CheckStreamState(at(510)));

  const std::vector<std::pair<LONG, DWORD>> expected = {
      {EC_STREAM_CONTROL_STOPPED, 7}, {EC_STREAM_CONTROL_STARTED, 8}, {EC_STREAM_CONTROL_STOPPED, 9},
      {EC_STREAM_CONTROL_STARTED, 10}, {EC_STREAM_CONTROL_STOPPED, 13}};
  // Events arrive in the order the stream changed state, and only for stops and starts that took
  // effect.
  EXPECT_EQ(expected, sink.events);
  sample.Reset();
  alloc->Decommit();
}

}  // namespace
