// The camera's property page in this process, on a camera filter with its own
// names, shown in a frame of the test's own through IPropertyPage as a
// property frame does (site, objects, activation, Apply): what it shows for
// the stored settings, which choices take effect at once and which wait for
// Apply, the order in which it stores them, Reset, screen capture, and the
// controls it disables while the camera streams.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "filters/source/kestra_source_prop.h"
#include "filters/source/kestra_source_resource.h"
#include "filters/source/shared_memory.h"
#include "filters/source/source_filter.h"
#include "tests/camera/camera_test_util.h"
#include "tests/camera/page_test_util.h"
#include "tests/doubles/pagesite/recording_page_site.h"

namespace {

// The page's view of the camera: the filter's IKestraSource, with every
// SetSetting call recorded before it is passed on.
class RecordingSource : public IKestraSource {
 public:
  // Holds its own reference to the filter's interface through inner_, and forwards every call to
  // it.
  explicit RecordingSource(ComPtr<IKestraSource> inner) : inner_(std::move(inner)) {}
  virtual ~RecordingSource() = default;

  // Only IUnknown and IKestraSource are answered. This is enough to pass the page's SetObjects
  // check, which refuses objects without the camera interface.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IKestraSource) {
      *ppv = static_cast<IKestraSource*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The count never deletes the object, because the fixture's unique_ptr owns it. It starts at 1
  // for the fixture's hold and is public so tests can see whether the page still holds a
  // reference.
  STDMETHODIMP_(ULONG) AddRef() override { return ++ref; }
  STDMETHODIMP_(ULONG) Release() override { return --ref; }

  STDMETHODIMP GetSetting(int index, int* value) override { return inner_->GetSetting(index, value); }
  // The call is recorded before it is forwarded, so the order of the page's writes is kept even if
  // the filter refuses a value.
  STDMETHODIMP SetSetting(int index, int value) override {
    calls.emplace_back(index, value);
    return inner_->SetSetting(index, value);
  }
  STDMETHODIMP StartScreenCapture() override { return inner_->StartScreenCapture(); }
  STDMETHODIMP StartScreenCaptureRect(int x, int y, int w, int h) override {
    return inner_->StartScreenCaptureRect(x, y, w, h);
  }
  STDMETHODIMP StopScreenCapture() override { return inner_->StopScreenCapture(); }
  STDMETHODIMP IsScreenCapturing() override { return inner_->IsScreenCapturing(); }
  STDMETHODIMP IsInUse() override { return inner_->IsInUse(); }
  STDMETHODIMP SaveSnapshot(BSTR path) override { return inner_->SaveSnapshot(path); }
  STDMETHODIMP GetUsingApp(BSTR* path) override { return inner_->GetUsingApp(path); }

  ULONG ref = 1;
  std::vector<std::pair<int, int>> calls;

 private:
  ComPtr<IKestraSource> inner_;
};

// These are the six controls the page enables when no one is streaming.
constexpr int kAllControls[] = {IDC_PROP_COLOR_FORMAT, IDC_PROP_SIZE,           IDC_PROP_FRAME_RATE,
                                IDC_PROP_SCALE_MODE,   IDC_PROP_SCREEN_CAPTURE, IDC_PROP_RESET};

class PageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    // The registry key and shared-memory names for this test come from env_. The key is deleted so
    // that only what OpenPage writes is stored.
    env_ = UniqueCaptureEnvironment();
    DeleteRegistryKey(env_.registryKey);
    stored_.launchClient = 0;  // never start a client from a test
    // A visible top-level window is the page's parent, as a property frame would give it.
    parent_ = CreateWindowExW(0, L"STATIC", L"frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 600, 400, nullptr,
                              nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_TRUE(parent_);
  }
  void TearDown() override {
    // The page is closed first so its releases reach a live wrapper. The wrapper goes before
    // filter_ because it holds its own reference to the filter.
    ClosePage();
    source_.reset();
    filter_.Reset();
    DestroyWindow(parent_);
    DeleteRegistryKey(env_.registryKey);
    CoUninitialize();
  }

  // Stores `stored_`, makes a camera filter that reads it, and opens the page
  // on that filter.
  void OpenPage() {
    // The settings are written before the filter is created, because the filter reads them when it
    // is made.
    WriteSettingsValue(env_.registryKey, SettingsBytes(stored_));
    HRESULT hr = S_OK;
    auto* filter = new CKestraSource(nullptr, &hr, env_);
    ASSERT_EQ(S_OK, hr);
    ASSERT_EQ(S_OK, filter->NonDelegatingQueryInterface(IID_IKestraSource,
                                                        reinterpret_cast<void**>(filter_.GetAddressOf())));
    source_.reset(new RecordingSource(filter_));
    // The page sees the recording wrapper, never the filter directly.
    ReopenPage();
  }
  // A new page on the same filter.
  void ReopenPage() {
    // The page is brought up in the order a property frame uses: site, objects, then Activate.
    // After that, the recorded calls and site statuses are cleared so that only what follows
    // counts.
    ClosePage();
    HRESULT hr = S_OK;
    CUnknown* page = CKestraSourceProp::CreateInstance(nullptr, &hr);
    ASSERT_TRUE(page);
    ASSERT_EQ(S_OK, page->NonDelegatingQueryInterface(IID_IPropertyPage, reinterpret_cast<void**>(page_.GetAddressOf())));
    ASSERT_EQ(S_OK, page_->SetPageSite(&site_));
    IUnknown* object = source_.get();
    ASSERT_EQ(S_OK, page_->SetObjects(1, &object));
    RECT rc = {0, 0, 500, 330};
    ASSERT_EQ(S_OK, page_->Activate(parent_, &rc, TRUE));
    dialog_ = FindPageDialog(parent_);
    ASSERT_TRUE(dialog_);
    source_->calls.clear();
    site_.status.clear();
  }
  void ClosePage() {
    if (!page_) return;
    // Teardown runs in reverse: deactivate, release the objects, then drop the site. After this
    // the page holds no reference to the wrapper.
    page_->Deactivate();
    page_->SetObjects(0, nullptr);
    page_->SetPageSite(nullptr);
    page_.Reset();
    dialog_ = nullptr;
  }

  KestraSourceSettings Stored() const {
    // The values read back go through the decoder, so they are what the camera would read, after
    // sanitising.
    const std::vector<uint8_t> bytes = ReadSettingsValue(env_.registryKey);
    return DecodeSourceSettings(bytes.data(), bytes.size());
  }

  CaptureEnvironment env_;
  KestraSourceSettings stored_;
  HWND parent_ = nullptr;
  ComPtr<IKestraSource> filter_;
  std::unique_ptr<RecordingSource> source_;
  RecordingPageSite site_;
  ComPtr<IPropertyPage> page_;
  HWND dialog_ = nullptr;
};

// launchClient is always 0 so that no test starts a client.
KestraSourceSettings Record(int32_t width, int32_t height, int32_t interval, int32_t format, int32_t scale,
                            uint8_t fixedRate) {
  KestraSourceSettings s;
  s.width = width;
  s.height = height;
  s.frameInterval = interval;
  s.colorFormat = format;
  s.scaleMode = scale;
  s.fixedRate = fixedRate;
  s.launchClient = 0;
  return s;
}

// Each wide character is cut to one byte. This is enough for the ASCII case names used in traces.
std::string Narrow(const std::wstring& s) { return std::string(s.begin(), s.end()); }

TEST_F(PageTest, ShowsTheStoredSettings) {
  struct Case {
    KestraSourceSettings stored;
    const wchar_t *format, *size, *rate, *fill;
  };
  // The rows show the page's mappings. Intervals 400000, 333667 and 666666 show as 25, 29.97 and
  // 15. Colour formats 0 to 3 show as All, RGB24, RGB32 and YUY2, and scale modes 0 to 2 as Aspect
  // Fit, Aspect Fill and Strech. With fixedRate 0, or with an interval not in the list such as
  // 500000, the rate shows "Same as input".
  const Case cases[] = {
      {Record(640, 480, 400000, 1, 0, 1), L"RGB24", L"640 x 480", L"25", L"Aspect Fit"},
      {Record(1920, 1080, 333667, 3, 2, 1), L"YUY2", L"1920 x 1080", L"29.97", L"Strech"},
      {Record(320, 240, 666666, 0, 1, 1), L"All", L"320 x 240", L"15", L"Aspect Fill"},
      // A size the list lacks: told apart by its height only.
      {Record(800, 480, 400000, 2, 0, 1), L"RGB32", L"640 x 480", L"25", L"Aspect Fit"},
      {Record(800, 600, 400000, 2, 0, 1), L"RGB32", L"640 x 360", L"25", L"Aspect Fit"},
      // Frames that follow the input, and an interval the list lacks.
      {Record(1280, 720, 666666, 1, 0, 0), L"RGB24", L"1280 x 720", L"Same as input", L"Aspect Fit"},
      {Record(960, 540, 500000, 1, 0, 1), L"RGB24", L"960 x 540", L"Same as input", L"Aspect Fit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.size) + " " + Narrow(c.rate));
    stored_ = c.stored;
    OpenPage();
    EXPECT_EQ(c.format, SelectedText(dialog_, IDC_PROP_COLOR_FORMAT));
    EXPECT_EQ(c.size, SelectedText(dialog_, IDC_PROP_SIZE));
    EXPECT_EQ(c.rate, SelectedText(dialog_, IDC_PROP_FRAME_RATE));
    EXPECT_EQ(c.fill, SelectedText(dialog_, IDC_PROP_SCALE_MODE));
    EXPECT_EQ(L"Tavro v1.1.0.1", ControlText(dialog_, IDC_PROP_VERSION));
    EXPECT_EQ(BST_UNCHECKED, IsDlgButtonChecked(dialog_, IDC_PROP_SCREEN_CAPTURE));
    for (int id : kAllControls) EXPECT_TRUE(ControlEnabled(dialog_, id)) << id;
    EXPECT_EQ(S_FALSE, page_->IsPageDirty());
    EXPECT_TRUE(source_->calls.empty()) << "opening stores nothing";
    // The page, wrapper and filter are all dropped, so the next case gets a new filter that reads
    // its own record.
    ClosePage();
    source_.reset();
    filter_.Reset();
  }

  PROPPAGEINFO info{};
  OpenPage();
  ASSERT_EQ(S_OK, page_->GetPageInfo(&info));
  EXPECT_STREQ(L"Properies", info.pszTitle);
  // The caller owns the title string returned by GetPageInfo.
  CoTaskMemFree(info.pszTitle);
  // 249 x 157 dialog units in an 8-point font: wider than high, and more than a few pixels.
  EXPECT_GT(info.size.cx, info.size.cy);
  EXPECT_GT(info.size.cy, 157);
}

TEST_F(PageTest, FormatSizeAndRateWaitForApplyFillModeAppliesAtOnce) {
  OpenPage();
  ChooseItem(dialog_, IDC_PROP_SIZE, 5);         // 1280 x 720
  ChooseItem(dialog_, IDC_PROP_COLOR_FORMAT, 2);  // RGB32
  ChooseItem(dialog_, IDC_PROP_FRAME_RATE, 1);   // 15
  // Changing the size, format or rate only marks the page dirty. Nothing reaches the camera and
  // the store is unchanged until Apply.
  EXPECT_TRUE(source_->calls.empty());
  EXPECT_EQ(640, Stored().width) << "a new size waits for Apply";
  EXPECT_EQ(S_OK, page_->IsPageDirty());
  ASSERT_FALSE(site_.status.empty());
  EXPECT_EQ(static_cast<DWORD>(PROPPAGESTATUS_DIRTY), site_.status.back());

  // Apply writes all six settings in a fixed order: width, height, colour format, interval, scale
  // mode, fixed rate. Rate item 1 ("15") becomes 666666.
  ASSERT_EQ(S_OK, page_->Apply());
  const std::vector<std::pair<int, int>> applied = {
      {KestraSettingWidth, 1280}, {KestraSettingHeight, 720},   {KestraSettingColorFormat, 2},
      {KestraSettingFrameInterval, 666666}, {KestraSettingScaleMode, 0}, {KestraSettingFixedRate, 1}};
  EXPECT_EQ(applied, source_->calls);
  KestraSourceSettings s = Stored();
  EXPECT_EQ(1280, s.width);
  EXPECT_EQ(720, s.height);
  EXPECT_EQ(2, s.colorFormat);
  EXPECT_EQ(666666, s.frameInterval);
  EXPECT_EQ(S_FALSE, page_->IsPageDirty());
  EXPECT_EQ(static_cast<DWORD>(PROPPAGESTATUS_CLEAN), site_.status.back());
  // The camera itself offers the new size first.
  ComPtr<IAMStreamConfig> config;
  ASSERT_EQ(S_OK, filter_.As(&config));
  AM_MEDIA_TYPE* mt = nullptr;
  // GetFormat returns the type the camera offers now. The caller frees it with DeleteMediaType.
  ASSERT_EQ(S_OK, config->GetFormat(&mt));
  EXPECT_EQ(MEDIASUBTYPE_RGB32, mt->subtype);
  EXPECT_EQ(1280, reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat)->bmiHeader.biWidth);
  DeleteMediaType(mt);

  source_->calls.clear();
  ChooseItem(dialog_, IDC_PROP_SCALE_MODE, 1);  // Aspect Fill
  // Choosing the fill mode writes all six settings at once, not only the scale mode, and the page
  // stays clean.
  EXPECT_EQ(6u, source_->calls.size());
  EXPECT_EQ(1, Stored().scaleMode) << "the fill mode is stored without Apply";
  EXPECT_EQ(S_FALSE, page_->IsPageDirty());
}

// The fill-mode choice writes every field. For the store to keep 800 x 600 and 500000, it must
// write the stored values, not the items the lists show.
TEST_F(PageTest, ASizeAndRateTheListsCannotShowSurviveOtherChanges) {
  // Shown as "640 x 360" and "Same as input"; applying the fill mode must not
  // store those in their place.
  stored_ = Record(800, 600, 500000, 1, 0, 1);
  OpenPage();
  ChooseItem(dialog_, IDC_PROP_SCALE_MODE, 1);
  KestraSourceSettings s = Stored();
  EXPECT_EQ(1, s.scaleMode);
  EXPECT_EQ(800, s.width);
  EXPECT_EQ(600, s.height);
  EXPECT_EQ(500000, s.frameInterval);
  EXPECT_EQ(1, s.fixedRate);
  // Picking them is what changes them.
  ChooseItem(dialog_, IDC_PROP_SIZE, 1);
  // Rate item 0 ("Same as input") sets only fixedRate to 0. The stored interval 500000 is kept.
  ChooseItem(dialog_, IDC_PROP_FRAME_RATE, 0);
  ASSERT_EQ(S_OK, page_->Apply());
  s = Stored();
  EXPECT_EQ(640, s.width);
  EXPECT_EQ(360, s.height);
  EXPECT_EQ(0, s.fixedRate);
  EXPECT_EQ(500000, s.frameInterval);
}

TEST_F(PageTest, SameAsInputStoresVariableRateAndKeepsTheInterval) {
  stored_ = Record(640, 480, 666666, 1, 0, 1);
  OpenPage();
  // Choosing "Same as input" clears fixedRate but leaves the interval 666666 stored. Reopening
  // shows the choice again.
  ChooseItem(dialog_, IDC_PROP_FRAME_RATE, 0);
  ASSERT_EQ(S_OK, page_->Apply());
  EXPECT_EQ(0, Stored().fixedRate);
  EXPECT_EQ(666666, Stored().frameInterval);
  ReopenPage();
  EXPECT_EQ(L"Same as input", SelectedText(dialog_, IDC_PROP_FRAME_RATE));
  // And back: a paced rate sets both.
  ChooseItem(dialog_, IDC_PROP_FRAME_RATE, 3);
  ASSERT_EQ(S_OK, page_->Apply());
  EXPECT_EQ(1, Stored().fixedRate);
  EXPECT_EQ(333667, Stored().frameInterval);
}

TEST_F(PageTest, ResetStoresTheDefaultsAtOnceInApplyOrder) {
  stored_ = Record(1920, 1080, 333667, 3, 2, 0);
  OpenPage();
  // Reset writes the decoder's default values at once, in the same order Apply uses. It also moves
  // every list to match and leaves the page clean.
  ClickButton(dialog_, IDC_PROP_RESET);
  const std::vector<std::pair<int, int>> defaults = {
      {KestraSettingWidth, 640}, {KestraSettingHeight, 480},   {KestraSettingColorFormat, 1},
      {KestraSettingFrameInterval, 400000}, {KestraSettingScaleMode, 0}, {KestraSettingFixedRate, 1}};
  EXPECT_EQ(defaults, source_->calls);
  const KestraSourceSettings s = Stored();
  EXPECT_EQ(640, s.width);
  EXPECT_EQ(480, s.height);
  EXPECT_EQ(400000, s.frameInterval);
  EXPECT_EQ(1, s.colorFormat);
  EXPECT_EQ(0, s.scaleMode);
  EXPECT_EQ(1, s.fixedRate);
  EXPECT_EQ(L"RGB24", SelectedText(dialog_, IDC_PROP_COLOR_FORMAT));
  EXPECT_EQ(L"640 x 480", SelectedText(dialog_, IDC_PROP_SIZE));
  EXPECT_EQ(L"25", SelectedText(dialog_, IDC_PROP_FRAME_RATE));
  EXPECT_EQ(L"Aspect Fit", SelectedText(dialog_, IDC_PROP_SCALE_MODE));
  EXPECT_EQ(S_FALSE, page_->IsPageDirty());
}

TEST_F(PageTest, ScreenCaptureBoxStartsAndStopsCaptureAtOnce) {
  OpenPage();
  // The box starts capture on the camera itself without writing any setting. A reopened page reads
  // IsScreenCapturing to check the box. E_FAIL means no capture is running.
  ClickButton(dialog_, IDC_PROP_SCREEN_CAPTURE);
  EXPECT_EQ(S_OK, filter_->IsScreenCapturing());
  EXPECT_TRUE(source_->calls.empty()) << "no setting changes";
  ReopenPage();
  EXPECT_EQ(BST_CHECKED, IsDlgButtonChecked(dialog_, IDC_PROP_SCREEN_CAPTURE));
  ClickButton(dialog_, IDC_PROP_SCREEN_CAPTURE);
  EXPECT_EQ(E_FAIL, filter_->IsScreenCapturing());
}

TEST_F(PageTest, WhileTheCameraStreamsOnlyFillModeCaptureAndResetAreUsable) {
  OpenPage();
  // A camera application streaming counts itself in the shared memory.
  SharedFrameMemory memory(env_.names.mapping);
  ASSERT_TRUE(memory.mapped());
  // The page reads the running count when it is activated, so after raising the count the page is
  // reopened to see the camera as streaming.
  AddRunningCount(memory.header(), +1);
  ReopenPage();
  for (int id : {IDC_PROP_COLOR_FORMAT, IDC_PROP_SIZE, IDC_PROP_FRAME_RATE})
    EXPECT_FALSE(ControlEnabled(dialog_, id)) << id;
  for (int id : {IDC_PROP_SCALE_MODE, IDC_PROP_SCREEN_CAPTURE, IDC_PROP_RESET})
    EXPECT_TRUE(ControlEnabled(dialog_, id)) << id;
  // The scale mode is still stored while the camera streams, and the size is not changed.
  ChooseItem(dialog_, IDC_PROP_SCALE_MODE, 2);
  EXPECT_EQ(2, Stored().scaleMode);
  EXPECT_EQ(640, Stored().width) << "the size stays";

  AddRunningCount(memory.header(), -1);
  ReopenPage();
  for (int id : kAllControls) EXPECT_TRUE(ControlEnabled(dialog_, id)) << id;
}

TEST_F(PageTest, RefusesAnObjectWithoutTheCameraInterface) {
  HRESULT hr = S_OK;
  CUnknown* page = CKestraSourceProp::CreateInstance(nullptr, &hr);
  ASSERT_TRUE(page);
  ComPtr<IPropertyPage> pp;
  ASSERT_EQ(S_OK, page->NonDelegatingQueryInterface(IID_IPropertyPage, reinterpret_cast<void**>(pp.GetAddressOf())));
  IUnknown* notACamera = &site_;
  // site_ offers no IKestraSource, so SetObjects fails. Activate then has no camera to show and
  // returns E_UNEXPECTED.
  EXPECT_EQ(E_NOINTERFACE, pp->SetObjects(1, &notACamera));
  RECT rc = {0, 0, 500, 330};
  EXPECT_EQ(E_UNEXPECTED, pp->Activate(parent_, &rc, TRUE)) << "nothing to show";
  // A count still at 1 shows that the page kept no reference to the refused object.
  EXPECT_EQ(1u, site_.ref) << "the refused object is not kept";

  // The page keeps the camera only while connected.
  OpenPage();
  // The count while connected includes the page's reference. After ClosePage it falls back to the
  // fixture's own 1.
  const ULONG connected = source_->ref;
  ClosePage();
  EXPECT_LT(source_->ref, connected);
  EXPECT_EQ(1u, source_->ref);
}

}  // namespace
