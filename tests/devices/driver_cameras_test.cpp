// The driver cameras as the system device enumerator lists them, with the
// stand-in camera driver: counting, the names sent through the driver (and
// to nobody else), start-up's camera hooks; the registry keys the renaming
// writes; and the system's own SetupAPI, which holds no camera of the driver.
#include <gtest/gtest.h>
#include <windows.h>
#include <setupapi.h>

#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "client/app/startup/startup.h"
#include "client/media/camera_device_list.h"
#include "client/media/setup_devices_text.h"
#include "tests/camera/camera_test_util.h"
#include "tests/devices/fake_setup_api.h"
#include "tests/doubles/fakecam/fakecam_fixture.h"

namespace {

using fakecam::KindDriver;

// What a camera was sent through KSPROPERTY_KESTRA_NAME; empty when nothing.
struct SentName {
  std::u16string name;
  uint32_t deviceNumber = 0;
  bool operator==(const SentName& o) const { return name == o.name && deviceNumber == o.deviceNumber; }
};

std::vector<SentName> NamesSent(const fakecam::Camera& camera) {
  const fakecam::FakeCamState st = camera.Read();
  std::vector<SentName> sent;
  if (st.nameSets == 0) return sent;
  EXPECT_EQ(st.nameSets, 1u);
  EXPECT_EQ(st.nameInstanceBytes, 512u);
  EXPECT_EQ(st.nameDataBytes, 512u);
  EXPECT_EQ(std::memcmp(st.nameInstance, st.nameData, 512), 0) << "the record is both instance and property data";
  KestraNameRecord record;
  std::memcpy(&record, st.nameData, sizeof record);
  SentName s;
  s.name.assign(record.name, std::char_traits<char16_t>::length(record.name));
  s.deviceNumber = record.deviceNumber;
  // Zero-filled after the name's terminator, up to the device number.
  const uint8_t* bytes = st.nameData;
  for (size_t i = (s.name.size() + 1) * 2; i < 480; ++i) EXPECT_EQ(bytes[i], 0) << "byte " << i;
  for (size_t i = 484; i < 512; ++i) EXPECT_EQ(bytes[i], 0) << "byte " << i;
  sent.push_back(s);
  return sent;
}

class DriverCamerasTest : public fakecam::CameraTest {};

// The camera table: cameras of the driver, real webcams and other devices;
// the count, the names listed, and the name each camera is sent.
TEST_F(DriverCamerasTest, CountsAndNamesTheDriversCameras) {
  struct Row {
    uint32_t number;
    std::wstring friendlyName;
    fakecam::Kind kind;
    std::vector<SentName> sent;  // what this camera must be sent
  };
  struct Case {
    const char* what;
    std::vector<Row> cameras;
    int count;
    std::vector<std::wstring> names;
  };
  const Case cases[] = {
      {"no camera", {}, 0, {}},
      {"only a webcam", {{1, L"Integrated Webcam", fakecam::KindPlain, {}}}, 0, {}},
      {"one camera already named", {{1, L"Vendrix Tavro", KindDriver, {}}}, 1, {L"Vendrix Tavro"}},
      {"one camera to name", {{4, L"Tavro Camera", KindDriver, {{u"Vendrix Tavro", 4}}}}, 1, {L"Tavro Camera"}},
      {"one camera still numbered",
       {{1, L"Vendrix Tavro #1", KindDriver, {{u"Vendrix Tavro", 1}}}},
       1,
       {L"Vendrix Tavro #1"}},
      {"two cameras both plain",
       {{3, L"Vendrix Tavro", KindDriver, {{u"Vendrix Tavro #1", 3}}},
        {7, L"Vendrix Tavro", KindDriver, {{u"Vendrix Tavro #2", 7}}}},
       2,
       {L"Vendrix Tavro", L"Vendrix Tavro"}},
      {"two cameras already numbered",
       {{1, L"Vendrix Tavro #1", KindDriver, {}}, {2, L"Vendrix Tavro #2", KindDriver, {}}},
       2,
       {L"Vendrix Tavro #1", L"Vendrix Tavro #2"}},
      {"two cameras among webcams and other capture devices",
       {{1, L"Vendrix Tavro", fakecam::KindPlain, {}},
        {2, L"Vendrix Tavro", KindDriver, {{u"Vendrix Tavro #1", 2}}},
        {3, L"Capture card", fakecam::KindForeignKs, {}},
        {4, L"Odd camera", fakecam::KindNoSetBit, {}},
        {5, L"Broken", fakecam::KindBroken, {}},
        {6, L"vendrix tavro #2", KindDriver, {{u"Vendrix Tavro #2", 6}}}},
       2,
       {L"Vendrix Tavro", L"vendrix tavro #2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fakecam::RemoveAllCameras();
    for (const Row& cam : c.cameras) Install(cam.number, cam.friendlyName, cam.kind);
    CameraDeviceList list;
    EXPECT_EQ(list.count, c.count);
    EXPECT_EQ(CameraDeviceList::CountDevices(), c.count);
    EXPECT_EQ(list.Refresh(true), !c.names.empty());
    EXPECT_EQ(list.Names(), c.names);
    for (const Row& cam : c.cameras) {
      SCOPED_TRACE(cam.number);
      EXPECT_EQ(NamesSent(Cam(cam.number)), cam.sent);
      EXPECT_EQ(Cam(cam.number).Read().setCalls, cam.sent.size()) << "nothing else is sent";
    }
    // Listing without setNames sends nothing.
    for (const Row& cam : c.cameras) Cam(cam.number).Reset();
    EXPECT_EQ(list.Refresh(false), !c.names.empty());
    for (const Row& cam : c.cameras) EXPECT_EQ(Cam(cam.number).Read().setCalls, 0u);
  }
}

// A camera whose FriendlyName cannot be read is skipped, and the next one
// takes its number; a camera without a device path is sent device number 0,
// one whose path is written in capitals its number.
TEST_F(DriverCamerasTest, UnreadableNamesAndOddDevicePaths) {
  Install(1, L"Vendrix Tavro");
  Install({2, L"Vendrix Tavro", KindDriver, fakecam::kNoDevicePath, L""});
  Install({3, L"Vendrix Tavro", KindDriver,
           L"\\\\?\\ROOT#IMAGE#0042#{65E8773D-8F56-11D0-A3B9-00A0C9223196}\\GLOBAL", L""});
  const std::wstring instanceKey =
      L"CLSID\\{860BB310-5D01-11d0-BD3B-00A0C911CE86}\\Instance\\" + fakecam::InstanceName(1);
  ASSERT_EQ(RegDeleteKeyValueW(HKEY_CLASSES_ROOT, instanceKey.c_str(), L"FriendlyName"), ERROR_SUCCESS);

  CameraDeviceList list;
  EXPECT_EQ(list.count, 3);
  EXPECT_TRUE(list.Refresh(true));
  EXPECT_EQ(list.Names(), (std::vector<std::wstring>{L"Vendrix Tavro", L"Vendrix Tavro"}));
  EXPECT_TRUE(NamesSent(Cam(1)).empty());
  EXPECT_EQ(NamesSent(Cam(2)), (std::vector<SentName>{{u"Vendrix Tavro #1", 0}}));
  EXPECT_EQ(NamesSent(Cam(3)), (std::vector<SentName>{{u"Vendrix Tavro #2", 42}}));
}

// A camera that refuses the name changes nothing for the others.
TEST_F(DriverCamerasTest, RefusedNameIsPassedOver) {
  Install(1, L"Vendrix Tavro").ForceResult(KSPROPERTY_KESTRA_NAME, E_FAIL);
  Install(2, L"Vendrix Tavro");
  CameraDeviceList list;
  EXPECT_TRUE(list.Refresh(true));
  EXPECT_EQ(Cam(1).Read().setCalls, 1u);
  EXPECT_EQ(NamesSent(Cam(2)), (std::vector<SentName>{{u"Vendrix Tavro #2", 2}}));
}

// Start-up's camera hooks work on the real list: two cameras give two
// instances and are named through the driver; the system's SetupAPI holds
// no device of the driver, so nothing needs an elevated renaming.
// (Start-up's "/rename" path against devices of the driver is in
// SystemSetupApiTest below.)
TEST_F(DriverCamerasTest, StartupHooksUseTheCameraList) {
  Install(1, L"Vendrix Tavro");
  Install(2, L"Vendrix Tavro");
  StartupServices services;
  EXPECT_EQ(services.CountDriverCameras(), 2);
  services.RefreshCameraNames();
  EXPECT_EQ(NamesSent(Cam(1)), (std::vector<SentName>{{u"Vendrix Tavro #1", 1}}));
  EXPECT_EQ(NamesSent(Cam(2)), (std::vector<SentName>{{u"Vendrix Tavro #2", 2}}));
  EXPECT_FALSE(services.CamerasNeedRename());
  services.RenameCameras();
  services.Release();
  Install(3, L"Vendrix Tavro");
  EXPECT_EQ(services.CountDriverCameras(), 3) << "a new list after Release";
}

// Registry keys of the capture interfaces of ROOT\IMAGE\dddd devices.
class InterfaceKeys {
public:
  ~InterfaceKeys() {
    for (const std::wstring& d : made_) {
      RegDeleteTreeW(HKEY_LOCAL_MACHINE, Root(d).c_str());
      RegDeleteKeyW(HKEY_LOCAL_MACHINE, Root(d).c_str());
    }
  }
  static std::wstring Key(const std::wstring& digits) { return devices::CaptureInterfaceKey(digits); }
  // The interface's own key, above "#GLOBAL\Device Parameters".
  static std::wstring Root(const std::wstring& digits) {
    const std::wstring key = Key(digits);
    return key.substr(0, key.find(L"\\#GLOBAL"));
  }
  void Create(const std::wstring& digits) {
    made_.push_back(digits);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, Key(digits).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  // Also removed at the end, should a test create it by mistake.
  void Watch(const std::wstring& digits) { made_.push_back(digits); }
  static bool Exists(const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }
  static std::wstring NameIn(const std::wstring& digits) {
    wchar_t text[256] = {};
    DWORD bytes = sizeof text - sizeof(wchar_t);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, Key(digits).c_str(), L"FriendlyName", RRF_RT_REG_SZ, nullptr, text,
                     &bytes) != ERROR_SUCCESS) {
      return L"<none>";
    }
    return text;
  }

private:
  std::vector<std::wstring> made_;
};

// The registry half of the renaming, in this machine's registry: an existing
// capture interface key of a ROOT\IMAGE\dddd device gets the name; nothing
// else is written and no key is created.
class RegistryRenameTest : public fakecam::CameraTest {
protected:
  InterfaceKeys keys_;
};

TEST_F(RegistryRenameTest, WritesOnlyExistingKeysOfTheDriversDevices) {
  keys_.Create(L"0001");
  keys_.Create(L"0002");
  keys_.Create(L"1234");  // where a webcam's id ending in four digits would point
  keys_.Watch(L"0003");
  devtest::FakeSetupApi setup;
  const std::wstring ids[] = {
      L"ROOT\\IMAGE\\0001",                      // key exists
      L"root\\image\\0002",                      // any case, key exists
      L"ROOT\\IMAGE\\0003",                      // key missing
      L"USB\\VID_046D&PID_0825\\6&2A3B&0&1234",  // not a device of the driver
      L"ROOT\\IMAGE\\12",
      L"ROOT\\IMAGE\\00a1",
      L"ROOT\\IMAGE\\0001\\0",
      L"ROOT\\WEBCAM\\0001",
  };
  for (const std::wstring& id : ids) setup.devices.push_back(devtest::DriverDevice(id, L"D", L"F"));
  CameraDeviceList list(setup);
  ASSERT_TRUE(list.CollectSetupDevices());
  ASSERT_EQ(list.Records().size(), std::size(ids));

  const bool expected[] = {true, true, false, false, false, false, false, false};
  for (size_t i = 0; i < std::size(ids); ++i) {
    EXPECT_EQ(list.RenameInRegistry(int(i), (L"Name " + std::to_wstring(i)).c_str()), expected[i]) << ids[i];
  }
  EXPECT_EQ(keys_.NameIn(L"0001"), L"Name 0");
  EXPECT_EQ(keys_.NameIn(L"0002"), L"Name 1");
  EXPECT_EQ(keys_.NameIn(L"1234"), L"<none>");
  EXPECT_FALSE(keys_.Exists(keys_.Root(L"0003"))) << "no key is created";
  EXPECT_FALSE(list.RenameInRegistry(-1, L"x"));
  EXPECT_FALSE(list.RenameInRegistry(int(std::size(ids)), L"x"));
  EXPECT_FALSE(list.RenameInRegistry(0, nullptr));

  // The whole renaming: two cameras of the driver among the others.
  devtest::FakeSetupApi two;
  two.devices = {devtest::DriverDevice(L"ROOT\\IMAGE\\0001", L"Vendrix Tavro", L"Vendrix Tavro"),
                 devtest::Webcam(L"USB\\VID_046D&PID_0825\\6&2A3B&0&1234", L"Webcam"),
                 devtest::DriverDevice(L"ROOT\\IMAGE\\0002", L"Vendrix Tavro", L"")};
  CameraDeviceList both(two);
  ASSERT_TRUE(both.CollectSetupDevices());
  ASSERT_TRUE(both.NeedsRename());
  both.RenameDevices();
  EXPECT_EQ(keys_.NameIn(L"0001"), L"Vendrix Tavro #1");
  EXPECT_EQ(keys_.NameIn(L"0002"), L"Vendrix Tavro #2");
  EXPECT_EQ(keys_.NameIn(L"1234"), L"<none>");
  EXPECT_TRUE(two.devices[1].writes.empty());
}

}  // namespace

// The system's own SetupAPI as the program uses it (the elevated "/rename"
// run of start-up), with Image-class devices registered in this machine's
// device tree: two cameras of the driver as their package installs them,
// a webcam that happens to carry the plain name, and a device of the same
// maker driven by another service. Wine's SetupAPI keeps such devices like
// any other.
class SystemSetupApiTest : public fakecam::CameraTest {
protected:
  static constexpr GUID kImageClass = {0x6bdd1fc6, 0x810f, 0x11d0, {0xbe, 0xc7, 0x08, 0x00, 0x2b, 0xe2, 0x09, 0x2f}};
  static constexpr const wchar_t* kWebcamId = L"USB\\VID_046D&PID_0825\\6&2A3B&0&1234";

  void SetUp() override {
    fakecam::CameraTest::SetUp();
    RemoveDevices();
  }
  void TearDown() override {
    RemoveDevices();
    fakecam::CameraTest::TearDown();
  }

  // Registers a device; `name` is a full instance id, or with generateId the
  // enumerator's device name. Empty texts leave their property out. Returns
  // the instance id.
  static std::wstring AddDevice(const wchar_t* name, bool generateId, const wchar_t* maker, const wchar_t* service,
                                const wchar_t* description, const wchar_t* friendlyName) {
    HDEVINFO set = SetupDiCreateDeviceInfoList(&kImageClass, nullptr);
    SP_DEVINFO_DATA device = {};
    device.cbSize = sizeof device;
    std::wstring id;
    if (SetupDiCreateDeviceInfoW(set, name, &kImageClass, nullptr, nullptr, generateId ? DICD_GENERATE_ID : 0,
                                 &device) &&
        SetupDiRegisterDeviceInfo(set, &device, 0, nullptr, nullptr, nullptr)) {
      for (auto [property, text] : {std::pair{DWORD(SPDRP_MFG), maker}, {DWORD(SPDRP_SERVICE), service},
                                    {DWORD(SPDRP_DEVICEDESC), description}, {DWORD(SPDRP_FRIENDLYNAME), friendlyName}}) {
        if (!*text) continue;
        EXPECT_TRUE(SetupDiSetDeviceRegistryPropertyW(set, &device, property, reinterpret_cast<const BYTE*>(text),
                                                      DWORD((wcslen(text) + 1) * sizeof(wchar_t))));
      }
      wchar_t text[260] = {};
      if (SetupDiGetDeviceInstanceIdW(set, &device, text, 260, nullptr)) id = text;
    }
    SetupDiDestroyDeviceInfoList(set);
    EXPECT_FALSE(id.empty()) << "registering " << testing::PrintToString(std::wstring(name));
    return id;
  }

  // Every Image-class device registered by these tests.
  static void RemoveDevices() {
    HDEVINFO set = SetupDiGetClassDevsW(&kImageClass, nullptr, nullptr, 0);
    if (set == INVALID_HANDLE_VALUE) return;
    for (DWORD i = 0;; ++i) {
      SP_DEVINFO_DATA device = {};
      device.cbSize = sizeof device;
      if (!SetupDiEnumDeviceInfo(set, i, &device)) break;
      wchar_t id[260] = {};
      SetupDiGetDeviceInstanceIdW(set, &device, id, 260, nullptr);
      if (devices::EqualsAsciiNoCase(std::wstring(id).substr(0, 11), L"ROOT\\IMAGE\\") ||
          devices::EqualsAsciiNoCase(id, kWebcamId)) {
        SetupDiRemoveDevice(set, &device);
      }
    }
    SetupDiDestroyDeviceInfoList(set);
  }

  // A text property of a registered device, "<absent>" when it has none.
  static std::wstring PropertyOf(const std::wstring& id, DWORD property) {
    HDEVINFO set = SetupDiCreateDeviceInfoList(&kImageClass, nullptr);
    SP_DEVINFO_DATA device = {};
    device.cbSize = sizeof device;
    wchar_t text[1024] = {};
    DWORD type = 0;
    const bool ok = SetupDiOpenDeviceInfoW(set, id.c_str(), nullptr, 0, &device) &&
                    SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type, reinterpret_cast<BYTE*>(text),
                                                      sizeof text - sizeof(wchar_t), nullptr);
    SetupDiDestroyDeviceInfoList(set);
    return ok ? std::wstring(text) : L"<absent>";
  }

  InterfaceKeys keys_;
};

TEST_F(SystemSetupApiTest, NoDeviceOfTheDriver) {
  AddDevice(kWebcamId, false, L"Logitech", L"usbvideo", L"USB Video Device", L"Vendrix Tavro");
  CameraDeviceList list;
  EXPECT_FALSE(list.CollectSetupDevices());
  EXPECT_FALSE(list.NeedsRename());
  list.RenameDevices();
  EXPECT_FALSE(list.RenameInSetupApi(0, L"Vendrix Tavro"));
  EXPECT_EQ(PropertyOf(kWebcamId, SPDRP_FRIENDLYNAME), L"Vendrix Tavro");
}

TEST_F(SystemSetupApiTest, RenameRunNamesTheDriversCamerasOnly) {
  AddDevice(kWebcamId, false, L"Logitech", L"usbvideo", L"USB Video Device", L"Vendrix Tavro");
  const std::wstring first = AddDevice(L"IMAGE", true, L"Vendrix", L"Tavro", L"Tavro Virtual Camera", L"");
  const std::wstring other = AddDevice(L"IMAGE", true, L"Vendrix", L"VendrixAudio", L"Vendrix Tavro", L"");
  const std::wstring second = AddDevice(L"IMAGE", true, L"VENDRIX", L"tavro", L"Vendrix Tavro", L"Vendrix Tavro");
  std::wstring firstDigits, secondDigits, otherDigits;
  ASSERT_TRUE(devices::ParseImageInstanceId(first, &firstDigits)) << testing::PrintToString(first);
  ASSERT_TRUE(devices::ParseImageInstanceId(second, &secondDigits));
  ASSERT_TRUE(devices::ParseImageInstanceId(other, &otherDigits));
  keys_.Create(firstDigits);
  keys_.Create(otherDigits);
  keys_.Watch(secondDigits);  // the second camera's interface key is missing

  // Start-up's hooks, as the "/rename" run calls them.
  StartupServices services;
  EXPECT_EQ(services.CountDriverCameras(), 0);
  ASSERT_TRUE(services.CamerasNeedRename());
  services.RenameCameras();

  EXPECT_EQ(PropertyOf(first, SPDRP_DEVICEDESC), L"Vendrix Tavro #1");
  EXPECT_EQ(PropertyOf(first, SPDRP_FRIENDLYNAME), L"<absent>") << "a missing name is not created";
  EXPECT_EQ(PropertyOf(second, SPDRP_DEVICEDESC), L"Vendrix Tavro #2");
  EXPECT_EQ(PropertyOf(second, SPDRP_FRIENDLYNAME), L"Vendrix Tavro #2");
  EXPECT_EQ(keys_.NameIn(firstDigits), L"Vendrix Tavro #1");
  EXPECT_FALSE(keys_.Exists(keys_.Root(secondDigits))) << "no key is created";

  EXPECT_EQ(PropertyOf(kWebcamId, SPDRP_FRIENDLYNAME), L"Vendrix Tavro");
  EXPECT_EQ(PropertyOf(kWebcamId, SPDRP_DEVICEDESC), L"USB Video Device");
  EXPECT_EQ(PropertyOf(other, SPDRP_DEVICEDESC), L"Vendrix Tavro");
  EXPECT_EQ(keys_.NameIn(otherDigits), L"<none>");

  // Named now: nothing more to do.
  services.Release();
  EXPECT_FALSE(services.CamerasNeedRename());
}

// The program itself, started with "/rename" as its elevated relaunch is:
// it renames the driver's cameras and ends with 0 without a window.
TEST_F(SystemSetupApiTest, ProgramRenameRun) {
  const std::wstring camera = AddDevice(L"IMAGE", true, L"Vendrix", L"Tavro", L"Tavro Virtual Camera", L"");
  AddDevice(kWebcamId, false, L"Logitech", L"usbvideo", L"USB Video Device", L"Webcam");
  std::wstring digits;
  ASSERT_TRUE(devices::ParseImageInstanceId(camera, &digits));
  keys_.Create(digits);
  const std::wstring program = WinePathFromEnv("TAVRO_DIST_DIR") + L"Tavro.exe";
  EXPECT_EQ(RunProcess(L"\"" + program + L"\" /rename", 60000), 0u);
  EXPECT_EQ(PropertyOf(camera, SPDRP_DEVICEDESC), L"Vendrix Tavro");
  EXPECT_EQ(keys_.NameIn(digits), L"Vendrix Tavro");
  EXPECT_EQ(PropertyOf(kWebcamId, SPDRP_FRIENDLYNAME), L"Webcam");
}
