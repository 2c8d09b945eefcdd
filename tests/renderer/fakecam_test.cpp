// The stand-in camera driver itself: its cameras are listed as video input
// devices with their names and device paths, answer KSPROPSETID_Kestra as a
// driver camera does (or not, by kind), keep what they are sent, stream, and
// signal the event they were given when a consumer starts them.
#include <gtest/gtest.h>

#include <dshow.h>

#include <algorithm>
#include <cstring>

#include "platform/dshow/qedit_decls.h"
#include "tests/harness/wait.h"
#include "tests/renderer/renderer_fixture.h"

namespace {

using rtest::Com;

// One enumerated video input device, as read back. Each flag depends on the one before it: a
// device that fails to bind has no property set, and one with no property set cannot count as a
// driver camera.
struct Listed {
  std::wstring friendlyName, devicePath;
  bool bound = false, hasProperties = false, driverCamera = false;
};

// Walks the video input category in the order the system device enumerator returns it. If the
// enumerator cannot be created, or CreateClassEnumerator returns anything but S_OK (an empty
// category gives S_FALSE), the result is an empty list.
std::vector<Listed> ListVideoInputDevices() {
  std::vector<Listed> list;
  Com<ICreateDevEnum> devices;
  if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                              devices.outVoid())))
    return list;
  Com<IEnumMoniker> monikers;
  if (devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.out(), 0) != S_OK) return list;
  Com<IMoniker> moniker;
  while (monikers->Next(1, moniker.out(), nullptr) == S_OK) {
    Listed item;
    Com<IPropertyBag> bag;
    if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.outVoid()))) {
      // A name is copied only when the bag holds it as a BSTR. Otherwise the field stays an empty
      // string, and the comparison against the expected name or path fails.
      for (auto [name, field] : {std::pair{L"FriendlyName", &item.friendlyName}, {L"DevicePath", &item.devicePath}}) {
        VARIANT v;
        VariantInit(&v);
        if (SUCCEEDED(bag->Read(name, &v, nullptr)) && v.vt == VT_BSTR) *field = v.bstrVal;
        // The BSTR is freed once its text has been copied into the wstring.
        VariantClear(&v);
      }
    }
    Com<IBaseFilter> filter;
    // Binding to an IBaseFilter is what separates the broken kind from the others; every other
    // flag is tested only on a bound filter.
    item.bound = SUCCEEDED(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.outVoid()));
    Com<IKsPropertySet> properties;
    if (item.bound) item.hasProperties = SUCCEEDED(filter->QueryInterface(IID_IKsPropertySet, properties.outVoid()));
    DWORD support = 0;
    // The device must return exactly S_OK from QuerySupported and report the set bit. A device
    // that answers without KSPROPERTY_SUPPORT_SET, like the KindNoSetBit camera, is listed but is
    // not a driver camera.
    item.driverCamera = item.hasProperties &&
                        properties->QuerySupported(KSPROPSETID_Kestra, KSPROPERTY_KESTRA_FRAME, &support) == S_OK &&
                        (support & KSPROPERTY_SUPPORT_SET);
    list.push_back(item);
  }
  return list;
}

class FakeCamTest : public rtest::CameraTest {};

// The cameras are installed out of number order, yet the expected table runs from number 1 upward.
// The test therefore requires the listing to follow device number, not install order.
TEST_F(FakeCamTest, CamerasAreListedAsVideoInputDevices) {
  Install(2, L"Vendrix Tavro #2");
  Install(1, L"Vendrix Tavro #1");
  Install(3, L"Webcam", fakecam::KindPlain);
  Install(4, L"Capture card", fakecam::KindForeignKs);
  Install(5, L"Odd", fakecam::KindNoSetBit);
  Install(6, L"Broken", fakecam::KindBroken);
  std::vector<Listed> list = ListVideoInputDevices();
  ASSERT_EQ(list.size(), 6u);
  // One row per installed kind, sorted by device number. Each row gives the friendly name, the
  // number passed to DefaultDevicePath, and the three flags the enumeration should find.
  const struct {
    const wchar_t* name;
    uint32_t number;
    bool bound, properties, driver;
  } want[] = {
      {L"Vendrix Tavro #1", 1, true, true, true}, {L"Vendrix Tavro #2", 2, true, true, true},
      {L"Webcam", 3, true, false, false},         {L"Capture card", 4, true, true, false},
      {L"Odd", 5, true, true, false},             {L"Broken", 6, false, false, false},
  };
  for (size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(list[i].friendlyName, want[i].name);
    EXPECT_EQ(list[i].devicePath, fakecam::DefaultDevicePath(want[i].number));
    EXPECT_EQ(list[i].bound, want[i].bound);
    EXPECT_EQ(list[i].hasProperties, want[i].properties);
    EXPECT_EQ(list[i].driverCamera, want[i].driver);
  }
}

// A consumer streams from camera 1 into a renderer that feeds camera 2: the
// event camera 1 was given is signalled when the stream starts, camera 1
// counts as in use while it runs, and its pictures are the frame it was sent.
TEST_F(FakeCamTest, StreamsWhatItWasSentAndSignalsItsEvent) {
  fakecam::Camera& first = Install(1, L"Vendrix Tavro #1");
  fakecam::Camera& second = Install(2, L"Vendrix Tavro #2");
  Com<ITavroRenderer> feeder = rtest::MakeRenderer();  // pushes into camera 1
  Com<ITavroRenderer> sink = rtest::MakeRenderer();    // camera 1's consumer, rendering into camera 2
  // Index 1 selects camera number 2. The feeder, which selects nothing, stays on camera 1.
  ASSERT_EQ(sink->SelectDeviceByIndex(1), S_OK);
  ASSERT_EQ(rtest::SelectedCamera(feeder.get()), 1);
  ASSERT_EQ(rtest::SelectedCamera(sink.get()), 2);

  // The driver's event, as the client hands it over.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  Com<IUnknown> device;
  ASSERT_EQ(feeder->GetDevice(device.out()), S_OK);
  Com<IKsPropertySet> properties;
  ASSERT_HRESULT_SUCCEEDED(device->QueryInterface(IID_IKsPropertySet, properties.outVoid()));
  // The handle value is narrowed to 32 bits and then sign-extended into the record's 64-bit field.
  KestraEventRecord record = {int64_t(int32_t(intptr_t(event)))};
  ASSERT_EQ(properties->Set(KSPROPSETID_Kestra, KSPROPERTY_KESTRA_EVENT, nullptr, 0, &record, sizeof record), S_OK);
  // The event is auto-reset (its second argument is FALSE), so the zero-timeout wait consumes the
  // signal. The wait after Run can only succeed if starting the graph signals the event again.
  EXPECT_TRUE(first.SignalEvent());
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);

  // 64 pixels of RGB24 take 192 bytes, so the stride passed here leaves no row padding.
  ASSERT_EQ(feeder->SetFormat(64, 48, 30), S_OK);
  std::vector<uint8_t> picture = rtest::QuadrantFrame(KestraPixelRGB24, 64, 48, 192, true);
  ASSERT_EQ(feeder->PushFrameRGB24(picture.data(), 64, 48, 192), S_OK);
  // S_FALSE means no consumer is running yet.
  EXPECT_EQ(feeder->IsInUse(), S_FALSE);

  Com<IGraphBuilder> graph;
  ASSERT_HRESULT_SUCCEEDED(
      CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.outVoid()));
  Com<IBaseFilter> camera, renderer;
  ASSERT_HRESULT_SUCCEEDED(device->QueryInterface(IID_IBaseFilter, camera.outVoid()));
  ASSERT_HRESULT_SUCCEEDED(sink->QueryInterface(IID_IBaseFilter, renderer.outVoid()));
  ASSERT_HRESULT_SUCCEEDED(graph->AddFilter(camera.get(), L"Video Source"));
  ASSERT_HRESULT_SUCCEEDED(graph->AddFilter(renderer.get(), L"Tavro Renderer"));
  Com<IEnumPins> pins;
  Com<IPin> out, in;
  // Each filter's first pin is used. ConnectDirect with no media type leaves the two pins to agree
  // on a format themselves.
  camera->EnumPins(pins.out());
  ASSERT_EQ(pins->Next(1, out.out(), nullptr), S_OK);
  renderer->EnumPins(pins.out());
  ASSERT_EQ(pins->Next(1, in.out(), nullptr), S_OK);
  ASSERT_HRESULT_SUCCEEDED(graph->ConnectDirect(out.get(), in.get(), nullptr));
  Com<IMediaControl> control;
  ASSERT_HRESULT_SUCCEEDED(graph->QueryInterface(IID_IMediaControl, control.outVoid()));
  ASSERT_HRESULT_SUCCEEDED(control->Run());

  EXPECT_EQ(WaitForSingleObject(event, 30000), WAIT_OBJECT_0) << "not told that a consumer started";
  EXPECT_EQ(feeder->IsInUse(), S_OK);
  // Wide: a loaded machine, or the emulator, runs the graph's thread late.
  harness::WaitUntil([&] { return second.Read().frameSets >= 3; }, 30000, 50);
  control->Stop();
  EXPECT_GE(first.Read().framesDelivered, 3u);
  ASSERT_GE(second.Read().frameSets, 3u) << "three frames did not reach the driver camera in 30 s";
  // The driver camera keeps the header followed by the pixel rows. Its size must equal the header
  // plus 64 × 48 × 3 bytes.
  std::vector<uint8_t> arrived = second.LastFrame();
  KestraFrameHeader header = {KestraPixelRGB24, 64, 48, 192};
  ASSERT_EQ(arrived.size(), sizeof header + picture.size());
  EXPECT_EQ(std::memcmp(arrived.data(), &header, sizeof header), 0);
  EXPECT_TRUE(std::equal(picture.begin(), picture.end(), arrived.begin() + sizeof header));
  // Stopping the graph must clear the in-use state that Run set.
  EXPECT_EQ(feeder->IsInUse(), S_FALSE) << "still in use after the consumer stopped";

  // Withdrawn: nothing to signal.
  record.event = 0;
  // An event value of 0 withdraws the event, after which SignalEvent reports that it has nothing
  // to signal.
  ASSERT_EQ(properties->Set(KSPROPSETID_Kestra, KSPROPERTY_KESTRA_EVENT, nullptr, 0, &record, sizeof record), S_OK);
  EXPECT_FALSE(first.SignalEvent());
  // Both filters are removed from the graph before the graph and filters are released.
  graph->RemoveFilter(camera.get());
  graph->RemoveFilter(renderer.get());
  CloseHandle(event);
}

}  // namespace
