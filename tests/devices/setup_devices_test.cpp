// The driver cameras' SetupAPI records and their renaming, against a table
// of devices behind the SetupAPI seam: which devices are the driver's, when
// names must be written, what is written, and that nothing but the driver's
// own devices is ever touched, even when devices come and go between the
// listing and the renaming.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "client/media/camera_device_list.h"
#include "tests/devices/fake_setup_api.h"
#include "tests/doubles/fakecam/fakecam_fixture.h"

namespace {

using devtest::DriverDevice;
using devtest::FakeDevice;
using devtest::FakeSetupApi;
using devtest::Webcam;

const std::wstring kPlain = L"Vendrix Tavro";
const std::wstring kAbsent = L"<absent>";

// No stand-in camera is installed: the list's count is 0.
class SetupDevicesTest : public fakecam::CameraTest {
protected:
  void TearDown() override {
    EXPECT_EQ(setup_.OpenSets(), 0) << "every device information set is destroyed";
    fakecam::CameraTest::TearDown();
  }
  FakeSetupApi setup_;
};

// The device table: which devices are collected, whether names must be
// written, and the texts each device carries after RenameDevices.
TEST_F(SetupDevicesTest, DeviceTable) {
  struct After {
    std::wstring description, friendlyName;
  };
  struct Case {
    const char* what;
    std::vector<FakeDevice> devices;
    std::vector<std::wstring> collected;  // instance ids of the records
    bool needsRename;
    std::vector<After> after;  // per device of the table, after RenameDevices
  };
  const std::wstring inf = L"Tavro Virtual Camera";  // the driver package's own text
  const Case cases[] = {
      {"no devices", {}, {}, false, {}},
      {"only a real webcam",
       {Webcam(L"USB\\VID_046D&PID_0825\\6&2A3B&0&0001", L"Integrated Webcam")},
       {},
       false,
       {{L"USB Video Device", L"Integrated Webcam"}}},
      {"one camera as installed, no friendly name",
       {DriverDevice(L"ROOT\\IMAGE\\0000", inf, L"")},
       {L"ROOT\\IMAGE\\0000"},
       true,
       {{kPlain, kAbsent}}},
      {"one camera with both names wrong",
       {DriverDevice(L"ROOT\\IMAGE\\0000", inf, L"Vendrix Tavro #1")},
       {L"ROOT\\IMAGE\\0000"},
       true,
       {{kPlain, kPlain}}},
      {"one camera already named",
       {DriverDevice(L"ROOT\\IMAGE\\0000", kPlain, kPlain)},
       {L"ROOT\\IMAGE\\0000"},
       false,
       {{kPlain, kPlain}}},
      {"one camera without either name", {DriverDevice(L"ROOT\\IMAGE\\0000", L"", L"")}, {L"ROOT\\IMAGE\\0000"}, false,
       {{kAbsent, kAbsent}}},
      {"two cameras with numbered names",
       {DriverDevice(L"ROOT\\IMAGE\\0000", L"Vendrix Tavro #1", L"Vendrix Tavro #1"),
        DriverDevice(L"ROOT\\IMAGE\\0001", L"Vendrix Tavro #2", L"Vendrix Tavro #2")},
       {L"ROOT\\IMAGE\\0000", L"ROOT\\IMAGE\\0001"},
       false,
       {{L"Vendrix Tavro #1", L"Vendrix Tavro #1"}, {L"Vendrix Tavro #2", L"Vendrix Tavro #2"}}},
      {"two cameras, the second's description still plain",
       {DriverDevice(L"ROOT\\IMAGE\\0000", L"Vendrix Tavro #1", L"Vendrix Tavro #1"),
        DriverDevice(L"ROOT\\IMAGE\\0001", kPlain, L"Vendrix Tavro #2")},
       {L"ROOT\\IMAGE\\0000", L"ROOT\\IMAGE\\0001"},
       true,
       {{L"Vendrix Tavro #1", L"Vendrix Tavro #1"}, {L"Vendrix Tavro #2", L"Vendrix Tavro #2"}}},
      {"three cameras as installed, among real webcams",
       {Webcam(L"USB\\VID_046D&PID_0825\\6&2A3B&0&0001", kPlain),
        DriverDevice(L"ROOT\\IMAGE\\0000", kPlain, kPlain),
        Webcam(L"USB\\VID_0C45&PID_6366\\6&1111&0&0002", L"HD Camera"),
        DriverDevice(L"ROOT\\IMAGE\\0001", kPlain, L""),
        DriverDevice(L"root\\image\\0002", kPlain, kPlain)},
       {L"ROOT\\IMAGE\\0000", L"ROOT\\IMAGE\\0001", L"root\\image\\0002"},
       true,
       {{L"USB Video Device", kPlain},
        {L"Vendrix Tavro #1", L"Vendrix Tavro #1"},
        {L"USB Video Device", L"HD Camera"},
        {L"Vendrix Tavro #2", kAbsent},
        {L"Vendrix Tavro #3", L"Vendrix Tavro #3"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSetupApi setup;
    setup.devices = c.devices;
    CameraDeviceList list(setup);
    EXPECT_EQ(list.CollectSetupDevices(), !c.collected.empty());
    std::vector<std::wstring> collected;
    for (const SetupDeviceRecord& r : list.Records()) collected.push_back(r.instanceId);
    EXPECT_EQ(collected, c.collected);
    EXPECT_EQ(list.NeedsRename(), c.needsRename);
    list.RenameDevices();
    ASSERT_EQ(setup.devices.size(), c.after.size());
    for (size_t i = 0; i < c.after.size(); ++i) {
      SCOPED_TRACE(i);
      const FakeDevice& d = setup.devices[i];
      EXPECT_EQ(d.TextOf(SPDRP_DEVICEDESC), c.after[i].description);
      EXPECT_EQ(d.TextOf(SPDRP_FRIENDLYNAME), c.after[i].friendlyName);
      if (d.TextOf(SPDRP_SERVICE) != L"Tavro") {
        EXPECT_TRUE(d.writes.empty()) << "a real webcam is never written";
      }
    }
    EXPECT_EQ(setup.OpenSets(), 0);
  }
}

TEST_F(SetupDevicesTest, RecordHoldsTheDevicesTexts) {
  setup_.devices = {Webcam(L"USB\\VID_1\\1", L"Cam"), DriverDevice(L"ROOT\\IMAGE\\0007", L"Desc", L"Friendly")};
  // Maker and service in other cases still name the driver.
  setup_.devices[1].properties[SPDRP_MFG] = devtest::Text(L"VENDRIX");
  setup_.devices[1].properties[SPDRP_SERVICE] = devtest::Text(L"tavro");
  CameraDeviceList list(setup_);
  ASSERT_TRUE(list.CollectSetupDevices());
  ASSERT_EQ(list.Records().size(), 1u);
  const SetupDeviceRecord& r = list.Records()[0];
  EXPECT_EQ(r.index, 1u);
  EXPECT_EQ(r.instanceId, L"ROOT\\IMAGE\\0007");
  EXPECT_EQ(r.description, L"Desc");
  EXPECT_EQ(r.friendlyName, L"Friendly");
  EXPECT_EQ(r.service, L"tavro");
  EXPECT_EQ(r.classGuid, L"{6bdd1fc6-810f-11d0-bec7-08002be2092f}");
  EXPECT_EQ(r.driver, L"{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\0001");
  // Collecting again appends.
  EXPECT_TRUE(list.CollectSetupDevices());
  EXPECT_EQ(list.Records().size(), 2u);
}

// Devices the driver's maker did not make, or that another service drives,
// are not the driver's cameras; neither are devices that are not present.
TEST_F(SetupDevicesTest, OnlyTheDriversPresentDevicesAreCollected) {
  FakeDevice otherService = DriverDevice(L"ROOT\\IMAGE\\0001", L"Vendrix Cam", L"");
  otherService.properties[SPDRP_SERVICE] = devtest::Text(L"usbvideo");
  FakeDevice noService = DriverDevice(L"ROOT\\IMAGE\\0002", L"Vendrix Cam", L"");
  noService.properties.erase(SPDRP_SERVICE);
  FakeDevice noMaker = DriverDevice(L"ROOT\\IMAGE\\0003", L"Cam", L"");
  noMaker.properties.erase(SPDRP_MFG);
  FakeDevice longerMaker = DriverDevice(L"ROOT\\IMAGE\\0004", L"Cam", L"");
  longerMaker.properties[SPDRP_MFG] = devtest::Text(L"Vendrix Inc.");
  FakeDevice gone = DriverDevice(L"ROOT\\IMAGE\\0005", L"Cam", L"");
  gone.present = false;
  setup_.devices = {otherService, noService, noMaker, longerMaker, gone};
  CameraDeviceList list(setup_);
  EXPECT_FALSE(list.CollectSetupDevices());
  EXPECT_TRUE(list.Records().empty());
  setup_.failGetClassDevs = true;
  EXPECT_FALSE(list.CollectSetupDevices());
}

// A text property may fill the whole 2048-byte buffer without a terminator,
// have an odd length, or be longer than the buffer.
TEST_F(SetupDevicesTest, PropertyTextsAreBoundedByWhatWasRead) {
  FakeDevice d = DriverDevice(L"ROOT\\IMAGE\\0000", L"", L"");
  std::vector<uint8_t> full(2048);
  for (size_t i = 0; i < full.size(); i += 2) {
    full[i] = 'A';
    full[i + 1] = 0;
  }
  d.properties[SPDRP_FRIENDLYNAME] = devtest::Raw(full);
  std::vector<uint8_t> tooLong(2050, 'B');
  d.properties[SPDRP_DEVICEDESC] = devtest::Raw(tooLong);
  d.properties[SPDRP_DRIVER] = devtest::Raw({'x', 0, 'y'});  // a trailing odd byte
  d.properties[SPDRP_CLASSGUID] = devtest::FakeProperty{REG_BINARY, {'{', 0, 0, 0}};
  setup_.devices = {d};
  CameraDeviceList list(setup_);
  ASSERT_TRUE(list.CollectSetupDevices());
  const SetupDeviceRecord& r = list.Records()[0];
  EXPECT_EQ(r.friendlyName, std::wstring(1024, L'A'));
  EXPECT_EQ(r.description, L"") << "longer than the buffer: unreadable";
  EXPECT_EQ(r.driver, L"x");
  EXPECT_EQ(r.classGuid, L"") << "not a text";
}

TEST_F(SetupDevicesTest, InstanceIdLongerThanItsBufferIsLeftEmpty) {
  setup_.devices = {DriverDevice(L"ROOT\\IMAGE\\" + std::wstring(300, L'0'), kPlain, L"Other")};
  CameraDeviceList list(setup_);
  ASSERT_TRUE(list.CollectSetupDevices());
  EXPECT_EQ(list.Records()[0].instanceId, L"");
  EXPECT_FALSE(list.RenameInSetupApi(0, kPlain.c_str()));
  EXPECT_FALSE(list.RenameInRegistry(0, kPlain.c_str()));
  EXPECT_TRUE(setup_.devices[0].writes.empty());
}

// Between the listing and the renaming a webcam is plugged in ahead of the
// cameras and one camera is removed: the renaming still reaches each camera
// by its own id, and the webcam that now sits at a camera's old place in the
// enumeration is not touched.
TEST_F(SetupDevicesTest, DevicesComingAndGoingNeverGetTheCamerasNames) {
  setup_.devices = {DriverDevice(L"ROOT\\IMAGE\\0000", kPlain, kPlain),
                    DriverDevice(L"ROOT\\IMAGE\\0001", kPlain, kPlain),
                    DriverDevice(L"ROOT\\IMAGE\\0002", kPlain, kPlain)};
  CameraDeviceList list(setup_);
  ASSERT_TRUE(list.CollectSetupDevices());
  ASSERT_TRUE(list.NeedsRename());

  setup_.devices.insert(setup_.devices.begin(), Webcam(L"USB\\VID_046D&PID_0825\\6&2A3B&0&0001", L"Webcam"));
  setup_.devices.erase(setup_.devices.begin() + 2);  // ROOT\IMAGE\0001 is gone
  list.RenameDevices();

  const FakeDevice& webcam = setup_.devices[0];
  EXPECT_TRUE(webcam.writes.empty());
  EXPECT_EQ(webcam.TextOf(SPDRP_FRIENDLYNAME), L"Webcam");
  EXPECT_EQ(setup_.Find(L"ROOT\\IMAGE\\0000")->TextOf(SPDRP_FRIENDLYNAME), L"Vendrix Tavro #1");
  EXPECT_EQ(setup_.Find(L"ROOT\\IMAGE\\0002")->TextOf(SPDRP_FRIENDLYNAME), L"Vendrix Tavro #3");
  EXPECT_EQ(setup_.Find(L"ROOT\\IMAGE\\0002")->TextOf(SPDRP_DEVICEDESC), L"Vendrix Tavro #3");
}

// The id of a listed camera now names a device that is not the driver's.
TEST_F(SetupDevicesTest, DeviceThatIsNoLongerTheDriversIsNotRenamed) {
  setup_.devices = {DriverDevice(L"ROOT\\IMAGE\\0000", L"Desc", L"Name")};
  CameraDeviceList list(setup_);
  ASSERT_TRUE(list.CollectSetupDevices());
  for (auto change : {+[](FakeDevice& d) { d.properties[SPDRP_MFG] = devtest::Text(L"Other"); },
                      +[](FakeDevice& d) { d.properties.erase(SPDRP_SERVICE); }}) {
    FakeDevice& d = setup_.devices[0];
    d = DriverDevice(L"ROOT\\IMAGE\\0000", L"Desc", L"Name");
    change(d);
    EXPECT_FALSE(list.RenameInSetupApi(0, kPlain.c_str()));
    EXPECT_TRUE(d.writes.empty());
  }
}

TEST_F(SetupDevicesTest, RenameInSetupApiWritesOnlyTheNamesTheDeviceHas) {
  setup_.devices = {DriverDevice(L"ROOT\\IMAGE\\0000", L"Desc", L""),
                    DriverDevice(L"ROOT\\IMAGE\\0001", L"", L"")};
  CameraDeviceList list(setup_);
  ASSERT_TRUE(list.CollectSetupDevices());
  EXPECT_TRUE(list.RenameInSetupApi(0, L"New"));
  using Writes = std::vector<std::pair<DWORD, std::wstring>>;
  EXPECT_EQ(setup_.devices[0].writes, (Writes{{SPDRP_DEVICEDESC, L"New"}}));
  // The whole name and its terminator were written.
  EXPECT_EQ(setup_.devices[0].properties[SPDRP_DEVICEDESC].bytes.size(), 8u);
  EXPECT_EQ(setup_.devices[0].properties.count(SPDRP_FRIENDLYNAME), 0u);
  EXPECT_FALSE(list.RenameInSetupApi(1, L"New")) << "neither name exists";
  EXPECT_TRUE(setup_.devices[1].writes.empty());

  setup_.failWrites = true;
  EXPECT_FALSE(list.RenameInSetupApi(0, L"Other"));
  setup_.failWrites = false;

  for (int index : {-1, 2}) EXPECT_FALSE(list.RenameInSetupApi(index, L"New"));
  EXPECT_FALSE(list.RenameInSetupApi(0, nullptr));
  EXPECT_FALSE(list.RenameInSetupApi(0, std::wstring(1024, L'n').c_str())) << "longer than a property holds";
  EXPECT_EQ(setup_.devices[0].writes.size(), 1u);
}

}  // namespace
