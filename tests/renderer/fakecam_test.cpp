// The stand-in camera driver itself: its cameras are listed as video input
// devices with their names and device paths, answer KSPROPSETID_Kestra as a
// driver camera does (or not, by kind), keep what they are sent, stream, and
// signal the event they were given when a consumer starts them.
#include <gtest/gtest.h>

#include <dshow.h>

#include "platform/dshow/qedit_decls.h"
#include "tests/renderer/renderer_fixture.h"

namespace {

using rtest::Com;

struct Listed {
  std::wstring friendlyName, devicePath;
  bool bound = false, hasProperties = false, driverCamera = false;
};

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
      for (auto [name, field] : {std::pair{L"FriendlyName", &item.friendlyName}, {L"DevicePath", &item.devicePath}}) {
        VARIANT v;
        VariantInit(&v);
        if (SUCCEEDED(bag->Read(name, &v, nullptr)) && v.vt == VT_BSTR) *field = v.bstrVal;
        VariantClear(&v);
      }
    }
    Com<IBaseFilter> filter;
    item.bound = SUCCEEDED(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.outVoid()));
    Com<IKsPropertySet> properties;
    if (item.bound) item.hasProperties = SUCCEEDED(filter->QueryInterface(IID_IKsPropertySet, properties.outVoid()));
    DWORD support = 0;
    item.driverCamera = item.hasProperties &&
                        properties->QuerySupported(KSPROPSETID_Kestra, KSPROPERTY_KESTRA_FRAME, &support) == S_OK &&
                        (support & KSPROPERTY_SUPPORT_SET);
    list.push_back(item);
  }
  return list;
}

class FakeCamTest : public rtest::CameraTest {};

TEST_F(FakeCamTest, CamerasAreListedAsVideoInputDevices) {
  Install(2, L"Vendrix Tavro #2");
  Install(1, L"Vendrix Tavro #1");
  Install(3, L"Webcam", fakecam::KindPlain);
  Install(4, L"Capture card", fakecam::KindForeignKs);
  Install(5, L"Odd", fakecam::KindNoSetBit);
  Install(6, L"Broken", fakecam::KindBroken);
  std::vector<Listed> list = ListVideoInputDevices();
  ASSERT_EQ(list.size(), 6u);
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

}  // namespace
