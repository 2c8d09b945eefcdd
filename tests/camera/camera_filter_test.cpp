// The camera source filter in this process, with its own shared-object names
// and registry key (so it runs beside other tests): the types it offers and
// accepts, IAMStreamConfig, the pin category, IKestraSource's settings and
// their round trip through the registry into a new filter, output
// parameters, and sample times in a running graph (paced, after a stall,
// variable rate) — including that a setting never waits for a frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "filters/source/capture_pin.h"
#include "filters/source/frame_writer.h"
#include "filters/source/source_filter.h"
#include "shared/kestra_source_ids.h"
#include "tests/camera/camera_test_util.h"

namespace {

// The bound of a wait for the graph's samples: wide, as a loaded machine or
// the emulator may run the graph's threads late.
constexpr DWORD kWaitMs = 20000;

// Fixture for every test here. SetUp and TearDown both clear the process's own registry key, so
// each test begins with no stored settings record. Tests fill `stored_` and then call NewFilter; a
// test that needs an absent, hand-written or bad record calls NewFilterFromRegistry instead.
class FilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The filter is created and driven from the test thread while the graph's own threads deliver
    // samples, so COM is entered multithreaded; a failure here stops the test before any filter is
    // made.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    // Shared-object names and registry key unique to this process, so a filter made here never
    // reads another test run's frames or settings.
    env_ = UniqueCaptureEnvironment();
    // Clears a key left by an earlier test, so a test that reads the registry without writing it
    // first sees the key missing.
    DeleteRegistryKey(env_.registryKey);
    stored_.launchClient = 0;  // never start a client from a test
  }
  void TearDown() override {
    // Runs after every test, also after a failed assertion, so no stored record leaks into the
    // next test.
    DeleteRegistryKey(env_.registryKey);
    CoUninitialize();
  }

  // Stores `stored_` and makes a filter that reads it.
  ComPtr<IBaseFilter> NewFilter() {
    // The record is written before the filter exists because the filter reads its settings while
    // it is being built; writing afterwards would not change the filter.
    WriteSettingsValue(env_.registryKey, SettingsBytes(stored_));
    return NewFilterFromRegistry();
  }
  // Builds the filter directly from its class with this process's environment, not through COM
  // registration, and reads whatever record the registry holds at that moment.
  ComPtr<IBaseFilter> NewFilterFromRegistry() {
    HRESULT hr = S_OK;
    auto* filter = new CKestraSource(nullptr, &hr, env_);
    ComPtr<IBaseFilter> out;
    // The filter is reached only through the ComPtr that this call fills.
    filter->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(out.GetAddressOf()));
    // The constructor reports failure through `hr`, which is checked only after the interface is
    // taken; a failing constructor marks the test failed but still returns the pointer.
    EXPECT_EQ(S_OK, hr);
    return out;
  }
  // Returns an empty pointer when the object lacks `I`; tests that depend on the interface being
  // there check it with ASSERT_TRUE first.
  template <class I>
  static ComPtr<I> As(IUnknown* unknown) {
    ComPtr<I> out;
    unknown->QueryInterface(__uuidof(I), reinterpret_cast<void**>(out.GetAddressOf()));
    return out;
  }
  // The filter's single output pin, used for type enumeration, QueryAccept and IAMStreamConfig.
  static ComPtr<IPin> Pin(IBaseFilter* filter) { return FirstPin(filter, PINDIR_OUTPUT); }

  // A 640 x 480 RGB24 frame, every byte `value`, into the filter's shared memory.
  void WriteFrame(uint8_t value) {
    // A separate writer opened on the same names the filter reads; the frame stays in the shared
    // memory after the writer goes out of scope, which the streaming tests rely on.
    SharedFrameWriter writer(env_.names);
    ASSERT_TRUE(writer.mapped());
    const std::vector<uint8_t> frame(640 * 480 * 3, value);
    // 640 * 480 * 3 = 921600 bytes, the exact size of a 640 x 480 RGB24 frame.
    ASSERT_EQ(SharedFrameWriter::kWritten, writer.WriteFrame(24, 640, 480, frame.data(), frame.size(), 0));
  }
  // Stores `stored_`, writes a frame of `value` and runs a new filter into
  // an RGB24 grabber.
  ComPtr<IBaseFilter> RunOnFrame(uint8_t value, CameraGraph* g) {
    // The frame is written before Build and Run, so the first sample the grabber receives already
    // shows `value`.
    ComPtr<IBaseFilter> filter = NewFilter();
    WriteFrame(value);
    EXPECT_EQ(S_OK, g->Build(filter.Get(), MEDIASUBTYPE_RGB24));
    EXPECT_TRUE(SUCCEEDED(g->Run()));
    return filter;
  }

  // Set anew in every SetUp, so each test has names and a key of its own.
  CaptureEnvironment env_;
  // Starts as the default settings; each test changes only the fields it needs before calling
  // NewFilter.
  KestraSourceSettings stored_;
};

// The fields of a media type that the tests compare, taken from the VIDEOINFOHEADER format block.
struct TypeInfo {
  GUID subtype;
  LONG width, height;
  WORD bits;
  DWORD sizeImage;
  // AvgTimePerFrame in 100-nanosecond units, for example 400000 for 40 ms.
  REFERENCE_TIME interval;
};

// Expects `pbFormat` to hold at least a VIDEOINFOHEADER; the callers pass only types the filter
// produced, which EnumeratedTypes checks to be 88 bytes long.
TypeInfo Describe(const AM_MEDIA_TYPE* mt) {
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
  return {mt->subtype, vih->bmiHeader.biWidth, vih->bmiHeader.biHeight, vih->bmiHeader.biBitCount,
          vih->bmiHeader.biSizeImage, vih->AvgTimePerFrame};
}

// Collects every type the pin offers, in order, and checks the fields every offered type shares; a
// failing EnumMediaTypes yields an empty list, which the callers' size assertions then report.
std::vector<TypeInfo> EnumeratedTypes(IPin* pin) {
  std::vector<TypeInfo> types;
  ComPtr<IEnumMediaTypes> e;
  if (FAILED(pin->EnumMediaTypes(&e))) return types;
  AM_MEDIA_TYPE* mt = nullptr;
  // Next returns S_FALSE at the end of the list, which ends the loop.
  while (e->Next(1, &mt, nullptr) == S_OK) {
    EXPECT_EQ(MEDIATYPE_Video, mt->majortype);
    EXPECT_EQ(FORMAT_VideoInfo, mt->formattype);
    // 88 bytes is sizeof(VIDEOINFOHEADER): no VIDEOINFOHEADER2 and no palette or extra data
    // follows.
    EXPECT_EQ(88u, mt->cbFormat);
    EXPECT_TRUE(mt->bFixedSizeSamples);
    types.push_back(Describe(mt));
    // The enumerator allocated the type, so each one is freed once its fields are copied.
    DeleteMediaType(mt);
  }
  return types;
}

// A VIDEOINFOHEADER type, as an application would build it.
CMediaType VideoType(const GUID& subtype, LONG width, LONG height, WORD bits, DWORD sizeImage) {
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Video);
  mt.SetSubtype(&subtype);
  mt.SetFormatType(&FORMAT_VideoInfo);
  // A zero sample size would mark the type as variable-size, which the filter refuses; 1 keeps the
  // samples fixed-size when a case passes zero.
  mt.SetSampleSize(sizeImage ? sizeImage : 1);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  // 40 ms a frame, the same interval as the non-first table entries.
  vih->AvgTimePerFrame = 400000;
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biWidth = width;
  vih->bmiHeader.biHeight = height;
  vih->bmiHeader.biPlanes = 1;
  vih->bmiHeader.biBitCount = bits;
  // YUY2 carries its FOURCC in biCompression; the RGB types use BI_RGB.
  vih->bmiHeader.biCompression = subtype == MEDIASUBTYPE_YUY2 ? MAKEFOURCC('Y', 'U', 'Y', '2') : BI_RGB;
  vih->bmiHeader.biSizeImage = sizeImage;
  return mt;
}

// Maps a table letter from the cases to its subtype; any character other than '3' or '4' gives
// YUY2.
const GUID& SubtypeFor(char c) {
  return c == '3' ? MEDIASUBTYPE_RGB24 : c == '4' ? MEDIASUBTYPE_RGB32 : MEDIASUBTYPE_YUY2;
}

// --- Types ------------------------------------------------------------------------

TEST_F(FilterTest, MediaTypeOrderFollowsTheColourFormat) {
  // A colour format and the tables of types it is expected to offer, eight types per table.
  struct Case {
    int colorFormat;
    const char* tables;  // one character per table in order: 3 RGB24, 4 RGB32, Y YUY2
  };
  // Colour format 0 offers all three tables, 24 types; 1, 2 and 3 offer a single table of eight.
  const Case cases[] = {{0, "34Y"}, {1, "3"}, {2, "4"}, {3, "Y"}};
  // Entry 0 of each table takes the stored size, here 800 x 600; entries 1 to 7 are fixed sizes.
  const LONG widths[8] = {800, 320, 640, 640, 720, 960, 1280, 1920};
  const LONG heights[8] = {600, 240, 360, 480, 480, 540, 720, 1080};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "colour format " << c.colorFormat);
    stored_.colorFormat = c.colorFormat;
    stored_.width = 800;
    stored_.height = 600;
    stored_.frameInterval = 333667;
    ComPtr<IBaseFilter> filter = NewFilter();
    const std::vector<TypeInfo> types = EnumeratedTypes(Pin(filter.Get()).Get());
    // For colour format 0: 3 tables * 8 = 24 types.
    ASSERT_EQ(strlen(c.tables) * 8, types.size());
    for (size_t i = 0; i < types.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "position " << i);
      // Position 13 for the tables "34Y": table c.tables[1] = '4', entry 5, so RGB32 at 960 x 540.
      const char table = c.tables[i / 8];
      const size_t entry = i % 8;
      EXPECT_EQ(SubtypeFor(table), types[i].subtype);
      EXPECT_EQ(widths[entry], types[i].width);
      EXPECT_EQ(heights[entry], types[i].height);
      EXPECT_EQ(table == '3' ? 24 : table == '4' ? 32 : 16, types[i].bits);
      // biSizeImage is width * height * bits / 8; for YUY2 at 1920 x 1080, 1920 * 1080 * 16 / 8 =
      // 4147200.
      EXPECT_EQ(static_cast<DWORD>(widths[entry] * heights[entry] * types[i].bits / 8), types[i].sizeImage);
      // Only entry 0 carries the stored interval (333667); every other entry offers 400000.
      EXPECT_EQ(entry == 0 ? 333667 : 400000, types[i].interval);
    }
  }
}

// Each case offers one type under one colour format, first to QueryAccept and then to SetFormat,
// and both must agree; a refused SetFormat must leave the current type as it was.
TEST_F(FilterTest, ProposedTypesAreCheckedBeforeUse) {
  struct Case {
    const char* name;
    int colorFormat;
    CMediaType type;
    bool accepted;
  };
  // A type whose format block is removed, which the filter must refuse without reading it.
  CMediaType noFormat = VideoType(MEDIASUBTYPE_RGB24, 640, 480, 24, 921600);
  noFormat.ResetFormatBuffer();
  CMediaType shortFormat = VideoType(MEDIASUBTYPE_RGB24, 640, 480, 24, 921600);
  shortFormat.ReallocFormatBuffer(48);  // ends where the bitmap header starts
  // The same bytes labelled as a VIDEOINFOHEADER2, which the filter must refuse on the format type
  // alone.
  CMediaType videoInfo2 = VideoType(MEDIASUBTYPE_RGB24, 640, 480, 24, 921600);
  videoInfo2.SetFormatType(&FORMAT_VideoInfo2);
  CMediaType variable = VideoType(MEDIASUBTYPE_RGB24, 640, 480, 24, 921600);
  variable.SetVariableSize();
  CMediaType audio = VideoType(MEDIASUBTYPE_RGB24, 640, 480, 24, 921600);
  audio.SetType(&MEDIATYPE_Audio);
  // Colour format 1 is the RGB24 table. The cases show that a size outside the tables is accepted
  // while biSizeImage must be exact (921601 against 640 * 480 * 3 = 921600), that a negative,
  // top-down height is allowed, and that a subtype must be offered by the chosen colour format.
  const Case cases[] = {
      {"RGB24 640 x 480", 1, VideoType(MEDIASUBTYPE_RGB24, 640, 480, 24, 921600), true},
      {"RGB24 top-down", 1, VideoType(MEDIASUBTYPE_RGB24, 640, -480, 24, 921600), true},
      {"RGB24 800 x 600, not in the tables", 1, VideoType(MEDIASUBTYPE_RGB24, 800, 600, 24, 1440000), true},
      {"RGB24 4097 wide", 1, VideoType(MEDIASUBTYPE_RGB24, 4097, 480, 24, 4100 * 3 * 480), false},
      {"RGB24 biSizeImage off by one", 1, VideoType(MEDIASUBTYPE_RGB24, 640, 480, 24, 921601), false},
      {"RGB24 while RGB32 is chosen", 2, VideoType(MEDIASUBTYPE_RGB24, 640, 480, 24, 921600), false},
      {"RGB32 while RGB32 is chosen", 2, VideoType(MEDIASUBTYPE_RGB32, 640, 480, 32, 1228800), true},
      {"YUY2 with every format", 0, VideoType(MEDIASUBTYPE_YUY2, 1920, 1080, 16, 4147200), true},
      {"YUY2 with 24 bits", 3, VideoType(MEDIASUBTYPE_YUY2, 640, 480, 24, 921600), false},
      {"NV12", 0, VideoType(MEDIASUBTYPE_NV12, 640, 480, 12, 460800), false},
      {"no format block", 1, noFormat, false},
      {"format block of 48 bytes", 1, shortFormat, false},
      {"VIDEOINFOHEADER2", 1, videoInfo2, false},
      {"variable-size samples", 1, variable, false},
      {"audio", 1, audio, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stored_.colorFormat = c.colorFormat;
    ComPtr<IBaseFilter> filter = NewFilter();
    ComPtr<IPin> pin = Pin(filter.Get());
    // QueryAccept answers S_FALSE, not an error code, for a type it refuses.
    EXPECT_EQ(c.accepted ? S_OK : S_FALSE, pin->QueryAccept(&c.type));
    ComPtr<IAMStreamConfig> config = As<IAMStreamConfig>(pin.Get());
    // The cast only satisfies SetFormat's non-const parameter; the filter is not expected to
    // change the type.
    EXPECT_EQ(c.accepted ? S_OK : VFW_E_INVALIDMEDIATYPE, config->SetFormat(const_cast<CMediaType*>(&c.type)));
    AM_MEDIA_TYPE* current = nullptr;
    // Every case must still yield a current type, whether the offer was taken or refused.
    ASSERT_EQ(S_OK, config->GetFormat(&current));
    // A refused type leaves the current type alone (entry 0, 640 x 480).
    const TypeInfo info = Describe(current);
    if (c.accepted) {
      EXPECT_EQ(c.type.subtype, info.subtype);
      EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(c.type.pbFormat)->bmiHeader.biWidth, info.width);
    } else {
      EXPECT_EQ(640, info.width);
      EXPECT_EQ(480, info.height);
    }
    // Even after an offer with a 48-byte block, the current type keeps a full 88-byte
    // VIDEOINFOHEADER.
    EXPECT_EQ(88u, current->cbFormat);
    DeleteMediaType(current);
  }
}

// IAMStreamConfig's capability list under colour format 0, with a single caps structure shared by
// every index.
TEST_F(FilterTest, StreamCapsOrderAndValues) {
  stored_.colorFormat = 0;
  ComPtr<IBaseFilter> filter = NewFilter();
  ComPtr<IAMStreamConfig> config = As<IAMStreamConfig>(filter.Get());  // found on the filter too
  ASSERT_TRUE(config);
  int count = 0, size = 0;
  ASSERT_EQ(S_OK, config->GetNumberOfCapabilities(&count, &size));
  // GetNumberOfCapabilities reports a count of 1, but the cases below show GetStreamCaps answering
  // indexes 0 to 23; 128 is sizeof(VIDEO_STREAM_CONFIG_CAPS).
  EXPECT_EQ(1, count);
  EXPECT_EQ(128, size);

  struct Case {
    int index;
    HRESULT result;
    char table;
    LONG width;
  };
  // In GetStreamCaps the tables come as YUY2, RGB24, RGB32 (indexes 0, 8 and 16), an order unlike
  // enumeration's RGB24, RGB32, YUY2. Index 24 is one past the last entry and gives S_FALSE; a
  // negative index gives E_INVALIDARG.
  const Case cases[] = {{0, S_OK, 'Y', 640},   {7, S_OK, 'Y', 1920}, {8, S_OK, '3', 640},
                        {16, S_OK, '4', 640},  {23, S_OK, '4', 1920}, {24, S_FALSE, 0, 0},
                        {-1, E_INVALIDARG, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "index " << c.index);
    // A non-null junk pointer: on S_OK GetStreamCaps must overwrite it without reading or freeing
    // it.
    AM_MEDIA_TYPE* mt = reinterpret_cast<AM_MEDIA_TYPE*>(0x1);  // whatever the caller left there
    VIDEO_STREAM_CONFIG_CAPS caps{};
    EXPECT_EQ(c.result, config->GetStreamCaps(c.index, &mt, reinterpret_cast<BYTE*>(&caps)));
    // Failed indexes leave nothing to free or check.
    if (c.result != S_OK) continue;
    EXPECT_EQ(SubtypeFor(c.table), mt->subtype);
    EXPECT_EQ(c.width, Describe(mt).width);
    DeleteMediaType(mt);
    // The caps are the same for every index, so each index checks the same values.
    EXPECT_EQ(FORMAT_VideoInfo, caps.guid);
    EXPECT_EQ(640, caps.InputSize.cx);
    EXPECT_EQ(320, caps.MinOutputSize.cx);
    EXPECT_EQ(2160, caps.MaxOutputSize.cy);
    EXPECT_EQ(8, caps.OutputGranularityX);
    EXPECT_EQ(640000000, caps.MaxFrameInterval);
    EXPECT_EQ(2075131904, caps.MaxBitsPerSecond);
  }
  AM_MEDIA_TYPE* mt = nullptr;
  // A null caps buffer gives E_POINTER.
  EXPECT_EQ(E_POINTER, config->GetStreamCaps(0, &mt, nullptr));
}

// A size chosen through SetFormat, or the stored size when there was none, is the only size a
// connection can complete at; once connected, GetFormat reports the connection's type.
TEST_F(FilterTest, ConnectionCompletesOnlyAtTheCurrentSize) {
  stored_.colorFormat = 0;
  struct Case {
    const char* name;
    LONG setWidth, setHeight;  // 0: no SetFormat
    LONG connectWidth, connectHeight;
    bool connects;
  };
  const Case cases[] = {
      {"after SetFormat 1280 x 720, at 1280 x 720", 1280, 720, 1280, 720, true},
      {"after SetFormat 1280 x 720, at 640 x 480", 1280, 720, 640, 480, false},
      {"without SetFormat, at the stored size", 0, 0, 640, 480, true},
      {"after SetFormat 800 x 600 (not in the tables)", 800, 600, 800, 600, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<IBaseFilter> filter = NewFilter();
    ComPtr<IAMStreamConfig> config = As<IAMStreamConfig>(Pin(filter.Get()).Get());
    // A zero width in a case means no SetFormat call.
    if (c.setWidth) {
      // RGB32 is four bytes a pixel, for example 1280 * 720 * 4 = 3686400.
      CMediaType set = VideoType(MEDIASUBTYPE_RGB32, c.setWidth, c.setHeight, 32, c.setWidth * c.setHeight * 4);
      ASSERT_EQ(S_OK, config->SetFormat(&set));
    }
    CMediaType connect =
        VideoType(MEDIASUBTYPE_RGB32, c.connectWidth, c.connectHeight, 32, c.connectWidth * c.connectHeight * 4);
    CameraGraph g;
    // The connection is offered exactly `connect`; 640 x 480 after SetFormat 1280 x 720 must fail.
    const HRESULT hr = g.ConnectCamera(filter.Get(), MEDIASUBTYPE_RGB32, &connect);
    EXPECT_EQ(c.connects, SUCCEEDED(hr)) << std::hex << hr;
    if (!c.connects) continue;
    AM_MEDIA_TYPE* now = nullptr;
    ASSERT_EQ(S_OK, config->GetFormat(&now));  // the connection's type while connected
    EXPECT_EQ(c.connectWidth, Describe(now).width);
    DeleteMediaType(now);
    // SetFormat on a connected pin keeps the connection's type.
    CMediaType other = VideoType(MEDIASUBTYPE_RGB32, 320, 240, 32, 320 * 240 * 4);
    // On a connected pin SetFormat still returns S_OK, but GetFormat keeps reporting the
    // connection's width, not 320.
    EXPECT_EQ(S_OK, config->SetFormat(&other));
    ASSERT_EQ(S_OK, config->GetFormat(&now));
    EXPECT_EQ(c.connectWidth, Describe(now).width);
    DeleteMediaType(now);
  }
}

// The pin category is read through IKsPropertySet on the filter; the cases probe each pointer and
// size rule of Get.
TEST_F(FilterTest, PinCategoryThroughIKsPropertySet) {
  ComPtr<IBaseFilter> filter = NewFilter();
  ComPtr<IKsPropertySet> ks = As<IKsPropertySet>(filter.Get());
  ASSERT_TRUE(ks);
  struct Case {
    const char* name;
    GUID set;
    DWORD id;
    bool data, returned;
    DWORD size;
    HRESULT result;
  };
  // A GUID is 16 bytes, so a 15-byte buffer is refused; with no data pointer and no size pointer
  // there is nothing to answer and E_POINTER comes back.
  const Case cases[] = {
      {"category", AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, true, true, 16, S_OK},
      {"category without a returned size", AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, true, false, 16, S_OK},
      {"size only", AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, false, true, 0, S_OK},
      {"nothing to write to", AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, false, false, 0, E_POINTER},
      {"buffer too small", AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, true, true, 15, E_UNEXPECTED},
      {"other set", PIN_CATEGORY_CAPTURE, AMPROPERTY_PIN_CATEGORY, true, true, 16, E_PROP_SET_UNSUPPORTED},
      {"other id", AMPROPSETID_Pin, 1, true, true, 16, E_PROP_ID_UNSUPPORTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GUID category = GUID_NULL;
    DWORD returned = 0;
    // The cases pass a null data pointer or a null returned-size pointer independently.
    EXPECT_EQ(c.result, ks->Get(c.set, c.id, nullptr, 0, c.data ? &category : nullptr, c.size,
                                c.returned ? &returned : nullptr));
    if (c.result == S_OK && c.data) {
      EXPECT_EQ(PIN_CATEGORY_CAPTURE, category);
    }
    // Wherever the set and id are known and a size pointer is passed, the size is reported as 16,
    // also for a size-only query and for a buffer that is too small.
    if (c.result != E_PROP_SET_UNSUPPORTED && c.result != E_PROP_ID_UNSUPPORTED && c.returned) {
      EXPECT_EQ(16u, returned);
    }
  }
  DWORD support = 0;
  EXPECT_EQ(S_OK, ks->QuerySupported(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, &support));
  // The category can only be read: QuerySupported reports get support alone, and Set gives
  // E_NOTIMPL.
  EXPECT_EQ(static_cast<DWORD>(KSPROPERTY_SUPPORT_GET), support);
  EXPECT_EQ(E_PROP_ID_UNSUPPORTED, ks->QuerySupported(AMPROPSETID_Pin, 5, &support));
  EXPECT_EQ(E_NOTIMPL, ks->Set(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, nullptr, 0));
}

// Fixed answers of the filter's further interfaces, which callers may ask for without a graph
// running.
TEST_F(FilterTest, FilterInterfacesAndFixedAnswers) {
  ComPtr<IBaseFilter> filter = NewFilter();
  CLSID clsid = GUID_NULL;
  EXPECT_EQ(S_OK, filter->GetClassID(&clsid));
  EXPECT_EQ(CLSID_KestraSource, clsid);
  EXPECT_EQ(static_cast<ULONG>(AM_FILTER_MISC_FLAGS_IS_SOURCE), As<IAMFilterMiscFlags>(filter.Get())->GetMiscFlags());
  CAUUID pages{};
  ASSERT_EQ(S_OK, As<ISpecifyPropertyPages>(Pin(filter.Get()).Get())->GetPages(&pages));
  ASSERT_EQ(1u, pages.cElems);
  EXPECT_EQ(CLSID_KestraSourceProp, pages.pElems[0]);
  CoTaskMemFree(pages.pElems);
  ComPtr<IPersistPropertyBag> bag = As<IPersistPropertyBag>(filter.Get());
  // Loading from a null property bag succeeds; nothing is read from it.
  EXPECT_EQ(S_OK, bag->Load(nullptr, nullptr));
  EXPECT_EQ(S_OK, bag->GetClassID(&clsid));
  LONG value = 0;
  ComPtr<IAMAnalogVideoDecoder> decoder;
  ASSERT_EQ(S_OK, filter->QueryInterface(IID_IAMAnalogVideoDecoder, reinterpret_cast<void**>(decoder.GetAddressOf())));
  EXPECT_EQ(E_NOTIMPL, decoder->get_NumberOfLines(&value));
  EXPECT_EQ(E_NOTIMPL, As<IAMVideoCompression>(filter.Get())->get_KeyFrameRate(&value));
  ULONG flags = 0;
  // GetPushSourceFlags returns E_NOTIMPL yet still writes AM_PUSHSOURCECAPS_INTERNAL_RM into
  // `flags`, which the next line checks.
  EXPECT_EQ(E_NOTIMPL, As<IAMPushSource>(filter.Get())->GetPushSourceFlags(&flags));
  EXPECT_EQ(static_cast<ULONG>(AM_PUSHSOURCECAPS_INTERNAL_RM), flags);
  ASSERT_TRUE(As<IKestraSource>(Pin(filter.Get()).Get()));  // the pin hands it on
  FILTER_STATE state;
  // A new filter is stopped; a null state pointer gives E_POINTER.
  EXPECT_EQ(S_OK, filter->GetState(0, &state));
  EXPECT_EQ(State_Stopped, state);
  EXPECT_EQ(E_POINTER, filter->GetState(0, nullptr));

  struct DroppedCase {
    int interval;
    LONG notDropped;
  };
  // With no graph running, the not-dropped count follows the frame interval last set through
  // SetSetting: 1 at 400000 and 666666, 0 at 333667.
  for (const DroppedCase c : {DroppedCase{400000, 1}, DroppedCase{333667, 0}, DroppedCase{666666, 1}}) {
    As<IKestraSource>(filter.Get())->SetSetting(KestraSettingFrameInterval, c.interval);
    LONG n = -1;
    EXPECT_EQ(S_OK, As<IAMDroppedFrames>(filter.Get())->GetNumNotDropped(&n));
    EXPECT_EQ(c.notDropped, n) << c.interval;
  }
  LONG average = 0;
  EXPECT_EQ(S_OK, As<IAMDroppedFrames>(filter.Get())->GetAverageFrameSize(&average));
  // 640 * 480 * 3 = 921600, the size of a stored-size RGB24 frame.
  EXPECT_EQ(640 * 480 * 3, average);
}

// --- Settings ------------------------------------------------------------------------

TEST_F(FilterTest, FirstFilterStoresTheDefaults) {
  // The key was deleted in SetUp, so the filter finds no record.
  ComPtr<IBaseFilter> filter = NewFilterFromRegistry();  // the key does not exist
  // With no record, the filter writes the default settings, byte for byte as a default
  // KestraSourceSettings serialises.
  EXPECT_EQ(SettingsBytes(KestraSourceSettings()), ReadSettingsValue(env_.registryKey));
  ComPtr<IKestraSource> source = As<IKestraSource>(filter.Get());
  // Defaults by GetSetting index 0 to 5, beginning with width 640, height 480 and a 40 ms
  // interval.
  const int expected[6] = {640, 480, 400000, 1, 0, 1};
  for (int i = 0; i < 6; ++i) {
    int v = 0;
    EXPECT_EQ(S_OK, source->GetSetting(i, &v));
    EXPECT_EQ(expected[i], v) << "index " << i;
  }
}

// Each case sets one index and reads one back, and whether the registry value reappears shows
// whether the call stored the settings.
TEST_F(FilterTest, SetSettingIndexes) {
  ComPtr<IBaseFilter> filter = NewFilter();
  ComPtr<IKestraSource> source = As<IKestraSource>(filter.Get());
  struct Case {
    const char* name;
    int index, value;
    int readIndex, expected;  // GetSetting after the call
    bool stores;              // the registry value changes
  };
  // Values the filter cannot use still store a record but read back normalised: fixed rate 7 reads
  // 1, width 0 reads 640, height 5000 reads 480, colour format 9 reads 1. An unknown or negative
  // index still returns S_OK but stores nothing.
  const Case cases[] = {
      {"fixed rate 7 stores 1", KestraSettingFixedRate, 7, KestraSettingFixedRate, 1, true},
      {"fixed rate 0", KestraSettingFixedRate, 0, KestraSettingFixedRate, 0, true},
      {"scale mode fill", KestraSettingScaleMode, 1, KestraSettingScaleMode, 1, true},
      {"frame interval", KestraSettingFrameInterval, 333667, KestraSettingFrameInterval, 333667, true},
      {"width", KestraSettingWidth, 1280, KestraSettingWidth, 1280, true},
      {"width 0 is not usable", KestraSettingWidth, 0, KestraSettingWidth, 640, true},
      {"height beyond the largest frame", KestraSettingHeight, 5000, KestraSettingHeight, 480, true},
      {"colour format YUY2", KestraSettingColorFormat, 3, KestraSettingColorFormat, 3, true},
      {"unknown colour format", KestraSettingColorFormat, 9, KestraSettingColorFormat, 1, true},
      {"unknown index", 9, 5, KestraSettingWidth, 640, false},
      {"negative index", -1, 5, KestraSettingWidth, 640, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Start from the defaults; then a missing value shows whether the call
    // stored anything.
    WriteSettingsValue(env_.registryKey, SettingsBytes(KestraSourceSettings()));
    // KestraSettingReload makes the filter read the record again, so every case starts from the
    // defaults rather than from the previous case's setting.
    ASSERT_EQ(S_OK, source->SetSetting(KestraSettingReload, 0));
    // With the value deleted, an empty read at the end proves the call wrote nothing.
    DeleteSettingsValue(env_.registryKey);
    ASSERT_EQ(S_OK, source->SetSetting(c.index, c.value));
    int v = 0;
    EXPECT_EQ(S_OK, source->GetSetting(c.readIndex, &v));
    EXPECT_EQ(c.expected, v);
    // ReadSettingsValue yields an empty byte vector when the value is missing.
    EXPECT_EQ(c.stores, !ReadSettingsValue(env_.registryKey).empty());
  }
  int v = 0;
  // The notify-window setting reads -1 here, whatever the record holds.
  EXPECT_EQ(S_OK, source->GetSetting(KestraSettingNotifyWindow, &v));
  EXPECT_EQ(-1, v);
  EXPECT_EQ(E_POINTER, source->GetSetting(0, nullptr));
}

// Settings made through IKestraSource change the offered types and current type at once, and reach
// a second filter through the registry.
TEST_F(FilterTest, SettingsReachANewFilterAndItsTypes) {
  stored_.colorFormat = 2;
  ComPtr<IBaseFilter> first = NewFilter();
  ComPtr<IKestraSource> source = As<IKestraSource>(first.Get());
  ASSERT_EQ(S_OK, source->SetSetting(KestraSettingWidth, 1280));
  ASSERT_EQ(S_OK, source->SetSetting(KestraSettingHeight, 720));
  ASSERT_EQ(S_OK, source->SetSetting(KestraSettingScaleMode, 2));
  // Fixed rate 0 is the variable-rate mode of the streaming tests below.
  ASSERT_EQ(S_OK, source->SetSetting(KestraSettingFixedRate, 0));
  // Entry 0 of the RGB32 table, and the current type, follow at once.
  std::vector<TypeInfo> types = EnumeratedTypes(Pin(first.Get()).Get());
  // Colour format 2 from the stored record gives the one RGB32 table of eight types.
  ASSERT_EQ(8u, types.size());
  EXPECT_EQ(MEDIASUBTYPE_RGB32, types[0].subtype);
  EXPECT_EQ(1280, types[0].width);
  EXPECT_EQ(720, types[0].height);
  AM_MEDIA_TYPE* current = nullptr;
  ASSERT_EQ(S_OK, As<IAMStreamConfig>(first.Get())->GetFormat(&current));
  EXPECT_EQ(1280, Describe(current).width);
  DeleteMediaType(current);

  // A new filter reads only the registry, so these values prove that each SetSetting above was
  // stored.
  ComPtr<IBaseFilter> second = NewFilterFromRegistry();
  ComPtr<IKestraSource> again = As<IKestraSource>(second.Get());
  // Index 2 keeps 400000, never set above; the colour format 2 came from the record written by
  // NewFilter.
  const int expected[6] = {1280, 720, 400000, 2, 2, 0};
  for (int i = 0; i < 6; ++i) {
    int v = 0;
    again->GetSetting(i, &v);
    EXPECT_EQ(expected[i], v) << "index " << i;
  }
}

// Each field of the record is out of range; the filter must fall back to usable values, and still
// stream.
TEST_F(FilterTest, ABadStoredRecordStillGivesAWorkingCamera) {
  KestraSourceSettings bad;
  bad.width = -7;
  bad.height = 100000;
  bad.frameInterval = 0;
  bad.colorFormat = 42;
  bad.scaleMode = -3;
  bad.launchClient = 0;
  WriteSettingsValue(env_.registryKey, SettingsBytes(bad));
  ComPtr<IBaseFilter> filter = NewFilterFromRegistry();
  std::vector<TypeInfo> types = EnumeratedTypes(Pin(filter.Get()).Get());
  ASSERT_EQ(8u, types.size());  // RGB24, the default colour format
  EXPECT_EQ(MEDIASUBTYPE_RGB24, types[0].subtype);
  EXPECT_EQ(640, types[0].width);
  EXPECT_EQ(400000, types[0].interval);
  CameraGraph g;
  // Building and running proves the fallback type really connects and delivers samples, not just
  // that it is listed.
  ASSERT_EQ(S_OK, g.Build(filter.Get(), MEDIASUBTYPE_RGB24));
  ASSERT_TRUE(SUCCEEDED(g.Run()));
  // Two samples show the stream goes on after the first.
  EXPECT_TRUE(g.collector->WaitForCount(2, kWaitMs));
  g.Stop();
  // A record that is too short or of the wrong type also reads as usable.
  WriteSettingsValue(env_.registryKey, {0x10, 0x00});
  // A two-byte record cannot hold the settings; the filter must still come up with the default
  // width.
  ComPtr<IBaseFilter> other = NewFilterFromRegistry();
  int v = 0;
  As<IKestraSource>(other.Get())->GetSetting(KestraSettingWidth, &v);
  EXPECT_EQ(640, v);
}

// --- Output parameters -------------------------------------------------------------

TEST_F(FilterTest, OutputParametersAreNeverFreedOnEntry) {
  // Every out pointer is overwritten on entry, never freed, whatever the caller left in it.
  ComPtr<IBaseFilter> filter = NewFilter();
  ComPtr<IKestraSource> source = As<IKestraSource>(filter.Get());
  // Not a BSTR: freeing it would crash.
  BSTR path = reinterpret_cast<BSTR>(static_cast<uintptr_t>(0x10));
  // With no graph running no application is using the camera, so the call fails and still nulls
  // the output.
  EXPECT_EQ(E_FAIL, source->GetUsingApp(&path));  // no application streams
  EXPECT_EQ(nullptr, path);
  EXPECT_EQ(E_POINTER, source->GetUsingApp(nullptr));
  // The same junk value is passed to GetFormat, which must overwrite it with a new type.
  AM_MEDIA_TYPE* mt = reinterpret_cast<AM_MEDIA_TYPE*>(static_cast<uintptr_t>(0x10));
  ASSERT_EQ(S_OK, As<IAMStreamConfig>(filter.Get())->GetFormat(&mt));
  DeleteMediaType(mt);

  // While the camera streams there is an answer, and still nothing is freed.
  CameraGraph g;
  ASSERT_EQ(S_OK, g.Build(filter.Get(), MEDIASUBTYPE_RGB24));
  ASSERT_TRUE(SUCCEEDED(g.Run()));
  ASSERT_TRUE(g.collector->WaitForCount(1, kWaitMs));
  // IsInUse gives S_OK while samples flow and E_FAIL once the graph stops.
  EXPECT_EQ(S_OK, source->IsInUse());
  // A string of the caller's in the output: were it freed, the next strings
  // of its size would take its memory.
  BSTR callers = SysAllocString(L"the caller's own string");
  path = callers;
  // GetUsingApp must replace `path` with a new string without freeing `callers`.
  ASSERT_EQ(S_OK, source->GetUsingApp(&path));
  std::wstring app(path, SysStringLen(path));
  SysFreeString(path);
  BSTR others[8];
  // Both strings are 23 characters long; had `callers` been freed, one of these allocations of the
  // same size could reuse its memory and change its text.
  for (BSTR& other : others) other = SysAllocString(L"somebody else's string!");
  EXPECT_STREQ(L"the caller's own string", callers);
  for (BSTR other : others) SysFreeString(other);
  SysFreeString(callers);
  // The path's case depends on how the process was started, so it is lowered before searching for
  // the test executable's name.
  CharLowerW(&app[0]);
  EXPECT_NE(std::wstring::npos, app.find(L"camera_filter_test.exe"));
  g.Stop();
  EXPECT_EQ(E_FAIL, source->IsInUse());
}

// --- Streaming -----------------------------------------------------------------------

TEST_F(FilterTest, PacedSampleTimesChainAndCatchUpAfterAStall) {
  // Fixed rate with 40 ms a frame: sample times come from the interval, not from frame arrival.
  stored_.fixedRate = 1;
  stored_.frameInterval = 400000;
  ComPtr<IBaseFilter> filter = NewFilter();
  CameraGraph g;
  ASSERT_EQ(S_OK, g.Build(filter.Get(), MEDIASUBTYPE_RGB24));
  // The collector holds the sample at index 5 for 1000 ms, so the filter falls behind by about 25
  // intervals.
  g.collector->StallAt(5, 1000);  // the application holds the sixth sample for a second
  ASSERT_TRUE(SUCCEEDED(g.Run()));
  ASSERT_TRUE(g.collector->WaitForCount(12, kWaitMs));
  g.Stop();
  const std::vector<GrabbedFrame> frames = g.collector->Frames();
  // The first sample starts at stream time zero.
  EXPECT_EQ(0, frames[0].start);
  int exact = 0, caughtUp = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "sample " << i);
    ASSERT_EQ(S_OK, frames[i].timeResult);
    if (i > 0) {
      // Times chain: each sample starts exactly where the previous one stopped, even around the
      // stall.
      EXPECT_EQ(frames[i - 1].stop, frames[i].start);
    }
    // No sample is shorter than one interval.
    EXPECT_GE(frames[i].stop - frames[i].start, 400000);
    if (frames[i].stop - frames[i].start == 400000) ++exact;
    // 8000000 is 0.8 s; the stall of about 1 s leaves at least one sample spanning from the last
    // stop to now, with room for timer slack.
    if (frames[i].stop - frames[i].start >= 8000000) ++caughtUp;
    EXPECT_EQ(921600u, frames[i].data.size());
  }
  // Of twelve samples at least seven must be exactly one interval long.
  EXPECT_GE(exact, 7) << "a stream that keeps up stamps one interval a sample";
  EXPECT_GE(caughtUp, 1) << "after the stall a sample runs from the last stop to now";
}

TEST_F(FilterTest, PacedSampleShowsTheFrameThereWhenItGoesOut) {
  // Half a second a sample. A frame written a tenth of a second after a
  // sample arrived is the one the next sample shows: the frame is read when
  // the sample is due, not when the previous one has left.
  stored_.fixedRate = 1;
  // 5000000 is half a second in 100-ns units.
  stored_.frameInterval = 5000000;
  CameraGraph g;
  ComPtr<IBaseFilter> filter = RunOnFrame(0x11, &g);
  ASSERT_TRUE(g.collector->WaitForCount(1, kWaitMs));
  // The 100 ms wait puts the new frame between the first sample and the second one's due time.
  Sleep(100);
  WriteFrame(0x77);
  ASSERT_TRUE(g.collector->WaitForCount(2, kWaitMs));
  g.Stop();
  const std::vector<GrabbedFrame> frames = g.collector->Frames();
  // Every byte of a frame is the same, so byte 1000 stands for the whole sample.
  EXPECT_EQ(0x11, frames[0].data[1000]);
  EXPECT_EQ(0x77, frames[1].data[1000]);
  EXPECT_EQ(frames[0].stop, frames[1].start);
}

TEST_F(FilterTest, VariableRateWithoutNewFramesDeliversEveryFortyMilliseconds) {
  stored_.fixedRate = 0;
  // One real frame, then nothing new: every later sample waits 40 ms for one.
  CameraGraph g;
  ComPtr<IBaseFilter> filter = RunOnFrame(0x33, &g);
  // Eight samples at about 40 ms each take about 320 ms, well within kWaitMs.
  ASSERT_TRUE(g.collector->WaitForCount(8, kWaitMs));
  g.Stop();  // a sample waiting for a frame goes out at once: not counted
  const std::vector<GrabbedFrame> frames = g.collector->Frames();
  // Samples 0 and 1 are skipped: from sample 2 onward each compared sample follows one that also
  // waited.
  for (size_t i = 2; i < 8; ++i) {
    SCOPED_TRACE(testing::Message() << "sample " << i);
    EXPECT_EQ(VFW_S_NO_STOP_TIME, frames[i].timeResult);  // a start time only
    // 35 * 10000 = 35 ms in 100-ns units: below the 40 ms wait, leaving room for timer jitter.
    EXPECT_GE(frames[i].start - frames[i - 1].start, 35 * 10000);
    EXPECT_EQ(0x33, frames[i].data[1000]);
  }
}

TEST_F(FilterTest, VariableRateFollowsAClientThatCountsAgain) {
  // A client that starts again (the next phone) numbers its frames from 1:
  // the camera takes them at once instead of waiting until the numbers pass
  // those of the client before.
  stored_.fixedRate = 0;
  // The filter exists before the first writer runs, so the frames written by both writers go to
  // the names it reads.
  ComPtr<IBaseFilter> filter = NewFilter();
  {
    // The first writer's 300 frames all show 0x11; the writer ends at the close of this scope,
    // before the graph runs.
    SharedFrameWriter before(env_.names);
    ASSERT_TRUE(before.mapped());
    const std::vector<uint8_t> frame(640 * 480 * 3, 0x11);
    for (int i = 0; i < 300; ++i)
      ASSERT_EQ(SharedFrameWriter::kWritten, before.WriteFrame(24, 640, 480, frame.data(), frame.size(), 0));
  }
  CameraGraph g;
  ASSERT_EQ(S_OK, g.Build(filter.Get(), MEDIASUBTYPE_RGB24));
  ASSERT_TRUE(SUCCEEDED(g.Run()));
  ASSERT_TRUE(g.collector->WaitForCount(2, kWaitMs));
  // A second writer on the same names; its frames show 0x77.
  SharedFrameWriter next(env_.names);
  ASSERT_TRUE(next.mapped());
  const std::vector<uint8_t> frame(640 * 480 * 3, 0x77);
  for (int i = 0; i < 50; ++i) {  // a second of frames numbered 1 to 50
    ASSERT_EQ(SharedFrameWriter::kWritten, next.WriteFrame(24, 640, 480, frame.data(), frame.size(), 0));
    Sleep(20);
  }
  g.Stop();
  const std::vector<GrabbedFrame> frames = g.collector->Frames();
  ASSERT_FALSE(frames.empty());
  // The last sample must show the second writer's frames, not the first writer's 0x11.
  EXPECT_EQ(0x77, frames.back().data[1000]);
}

TEST_F(FilterTest, SettingsAndStopNeverWaitForAFrameInterval) {
  // Two seconds a frame: a setting or a stop that had to wait for the frame
  // to be due would take that long.
  stored_.frameInterval = 20000000;
  // Runs at the stored frame interval of 20000000, two seconds a frame, with nothing else changed.
  ComPtr<IBaseFilter> filter = NewFilter();
  ComPtr<IKestraSource> source = As<IKestraSource>(filter.Get());
  CameraGraph g;
  ASSERT_EQ(S_OK, g.Build(filter.Get(), MEDIASUBTYPE_RGB24));
  ASSERT_TRUE(SUCCEEDED(g.Run()));
  ASSERT_TRUE(g.collector->WaitForCount(1, kWaitMs));
  Sleep(200);  // the pin now waits for the second sample's stop time
  int64_t t0 = NowMs();
  // SetSetting and GetSetting together must return within 300 ms although the next sample is not
  // due for about 1.8 s.
  EXPECT_EQ(S_OK, source->SetSetting(KestraSettingScaleMode, 1));
  int v = 0;
  EXPECT_EQ(S_OK, source->GetSetting(KestraSettingScaleMode, &v));
  EXPECT_LT(NowMs() - t0, 300);
  t0 = NowMs();
  EXPECT_TRUE(SUCCEEDED(g.Stop()));
  // Stop must end the wait for the due sample within a second rather than the interval's remaining
  // time.
  EXPECT_LT(NowMs() - t0, 1000);
  // With 2 s a frame, more than two samples would mean the stop waited for a further interval.
  EXPECT_LE(g.collector->Frames().size(), 2u);
}

}  // namespace
