#include "client/media/camera_device_list.h"

#include <algorithm>
#include <cstring>

#include "client/media/setup_devices_text.h"
#include "shared/driver_cameras.h"
#include "shared/kestra_device_path.h"
#include "shared/kestra_ks.h"

namespace {

// The Image device setup class {6BDD1FC6-810F-11D0-BEC7-08002BE2092F}.
constexpr GUID kImageSetupClass = {0x6bdd1fc6, 0x810f, 0x11d0, {0xbe, 0xc7, 0x08, 0x00, 0x2b, 0xe2, 0x09, 0x2f}};

// Text properties are read into a buffer of this size; longer ones count as
// unreadable.
constexpr DWORD kPropertyBytes = 2048;
constexpr DWORD kInstanceIdChars = 260;

// A device information set, destroyed with the scope.
class DeviceSet {
public:
  DeviceSet(SetupDeviceApi& setup, HDEVINFO set) : setup_(setup), set_(set) {}
  ~DeviceSet() {
    if (valid()) setup_.DestroyDeviceInfoList(set_);
  }
  DeviceSet(const DeviceSet&) = delete;
  DeviceSet& operator=(const DeviceSet&) = delete;

  bool valid() const { return set_ != INVALID_HANDLE_VALUE && set_ != nullptr; }
  HDEVINFO get() const { return set_; }

private:
  SetupDeviceApi& setup_;
  HDEVINFO set_;
};

// A text property. The buffer need not hold a terminator: the text ends at
// the first NUL or at the end of the bytes the property has (never beyond
// the buffer; a trailing odd byte is no part of it). Missing, longer than
// the buffer or not a text: false.
bool ReadText(SetupDeviceApi& setup, HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property, std::wstring* text) {
  wchar_t buffer[kPropertyBytes / sizeof(wchar_t)] = {};
  DWORD type = 0;
  DWORD required = 0;
  if (!setup.GetDeviceRegistryProperty(set, device, property, &type, reinterpret_cast<BYTE*>(buffer), sizeof buffer,
                                       &required)) {
    return false;
  }
  if (type != REG_SZ || required > sizeof buffer) return false;
  text->assign(buffer, wcsnlen(buffer, required / sizeof(wchar_t)));
  return true;
}

std::wstring ReadInstanceId(SetupDeviceApi& setup, HDEVINFO set, SP_DEVINFO_DATA* device) {
  wchar_t id[kInstanceIdChars] = {};
  DWORD required = 0;
  if (!setup.GetDeviceInstanceId(set, device, id, kInstanceIdChars, &required)) return std::wstring();
  return std::wstring(id, wcsnlen(id, kInstanceIdChars));
}

// A device of the camera driver: its maker and its service are the driver's.
bool IsDriverDevice(SetupDeviceApi& setup, HDEVINFO set, SP_DEVINFO_DATA* device) {
  std::wstring maker, service;
  return ReadText(setup, set, device, SPDRP_MFG, &maker) && devices::EqualsAsciiNoCase(maker, devices::kMaker) &&
         ReadText(setup, set, device, SPDRP_SERVICE, &service) &&
         devices::EqualsAsciiNoCase(service, devices::kService);
}

}  // namespace

CameraDeviceList::CameraDeviceList(SetupDeviceApi& setup) : count(CountDevices()), setup_(setup) {}

int CameraDeviceList::CountDevices() {
  int found = 0;
  ForEachDriverCamera([&found](IPropertyBag*, IBaseFilter*, IKsPropertySet*) {
    ++found;
    return true;
  });
  return found;
}

uint32_t CameraDeviceList::ParseDeviceNumber(IPropertyBag* bag) {
  std::wstring path;
  uint32_t number = 0;
  if (!bag || !ReadBagString(bag, L"DevicePath", &path) || !ParseKestraDeviceNumber(path, &number)) return 0;
  return number <= 0xffff ? number : 0;
}

bool CameraDeviceList::Refresh(bool setNames) {
  names_.clear();
  int n = 1;
  ForEachDriverCamera([&](IPropertyBag* bag, IBaseFilter*, IKsPropertySet* properties) {
    std::wstring friendlyName;
    if (!ReadBagString(bag, L"FriendlyName", &friendlyName)) return true;
    if (setNames) {
      const std::wstring wanted =
          count == 1 ? std::wstring(devices::kPlainCameraName) : devices::NumberedCameraName(n);
      if (friendlyName != wanted) {
        KestraNameRecord record;
        std::memset(&record, 0, sizeof record);
        const size_t chars = std::min(wanted.size(), kKestraNameMaxChars);
        for (size_t i = 0; i < chars; ++i) record.name[i] = char16_t(wanted[i]);
        record.deviceNumber = ParseDeviceNumber(bag);
        // How the driver takes the name is its own business; the answer
        // changes nothing here.
        properties->Set(KSPROPSETID_Kestra, KSPROPERTY_KESTRA_NAME, &record, sizeof record, &record, sizeof record);
      }
    }
    names_.push_back(std::move(friendlyName));
    ++n;
    return true;
  });
  return !names_.empty();
}

bool CameraDeviceList::CollectSetupDevices() {
  DeviceSet set(setup_, setup_.GetClassDevs(&kImageSetupClass, nullptr, nullptr, DIGCF_PRESENT));
  if (!set.valid()) return false;
  for (DWORD index = 0;; ++index) {
    SP_DEVINFO_DATA device = {};
    device.cbSize = sizeof device;
    if (!setup_.EnumDeviceInfo(set.get(), index, &device)) break;
    if (!IsDriverDevice(setup_, set.get(), &device)) continue;
    SetupDeviceRecord record;
    record.index = index;
    record.instanceId = ReadInstanceId(setup_, set.get(), &device);
    ReadText(setup_, set.get(), &device, SPDRP_CLASSGUID, &record.classGuid);
    ReadText(setup_, set.get(), &device, SPDRP_DEVICEDESC, &record.description);
    ReadText(setup_, set.get(), &device, SPDRP_FRIENDLYNAME, &record.friendlyName);
    ReadText(setup_, set.get(), &device, SPDRP_SERVICE, &record.service);
    ReadText(setup_, set.get(), &device, SPDRP_DRIVER, &record.driver);
    record.deviceInfo = device;
    records_.push_back(std::move(record));
  }
  return !records_.empty();
}

// One camera must carry the plain name (in its friendly name and its
// description, where it has them); several must all carry numbered names, so
// any of them still called by the plain name needs renaming.
bool CameraDeviceList::NeedsRename() const {
  const std::wstring_view plain = devices::kPlainCameraName;
  if (records_.empty()) return false;
  if (records_.size() == 1) {
    const SetupDeviceRecord& r = records_.front();
    return (!r.friendlyName.empty() && r.friendlyName != plain) || (!r.description.empty() && r.description != plain);
  }
  return std::any_of(records_.begin(), records_.end(), [plain](const SetupDeviceRecord& r) {
    return r.friendlyName == plain || r.description == plain;
  });
}

void CameraDeviceList::RenameDevices() {
  if (records_.size() == 1) {
    const std::wstring plain(devices::kPlainCameraName);
    RenameInSetupApi(0, plain.c_str());
    RenameInRegistry(0, plain.c_str());
    return;
  }
  for (size_t k = 0; k < records_.size(); ++k) {
    const std::wstring name = devices::NumberedCameraName(int(k) + 1);
    RenameInSetupApi(int(k), name.c_str());
    RenameInRegistry(int(k), name.c_str());
  }
}

bool CameraDeviceList::RenameInSetupApi(int index, const wchar_t* name) {
  if (index < 0 || size_t(index) >= records_.size() || !name) return false;
  const SetupDeviceRecord& record = records_[size_t(index)];
  if (record.instanceId.empty()) return false;
  // The device is opened again by its own id, not by its place in a new
  // enumeration (devices come and go in between), and must still be the
  // driver's: whatever else sits there now is left alone.
  DeviceSet set(setup_, setup_.CreateDeviceInfoList(&kImageSetupClass, nullptr));
  if (!set.valid()) return false;
  SP_DEVINFO_DATA device = {};
  device.cbSize = sizeof device;
  if (!setup_.OpenDeviceInfo(set.get(), record.instanceId.c_str(), nullptr, 0, &device)) return false;
  if (!IsDriverDevice(setup_, set.get(), &device)) return false;

  const size_t bytes = (wcslen(name) + 1) * sizeof(wchar_t);
  if (bytes > kPropertyBytes) return false;
  bool written = false;
  for (DWORD property : {DWORD(SPDRP_DEVICEDESC), DWORD(SPDRP_FRIENDLYNAME)}) {
    // A property the device does not have is not created.
    std::wstring current;
    if (!ReadText(setup_, set.get(), &device, property, &current)) continue;
    if (setup_.SetDeviceRegistryProperty(set.get(), &device, property, reinterpret_cast<const BYTE*>(name),
                                         DWORD(bytes))) {
      written = true;
    }
  }
  return written;
}

bool CameraDeviceList::RenameInRegistry(int index, const wchar_t* name) {
  if (index < 0 || size_t(index) >= records_.size() || !name) return false;
  std::wstring digits;
  if (!devices::ParseImageInstanceId(records_[size_t(index)].instanceId, &digits)) return false;
  // The key must exist: it is opened, never created.
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, devices::CaptureInterfaceKey(digits).c_str(), 0, KEY_SET_VALUE, &key) !=
      ERROR_SUCCESS) {
    return false;
  }
  const size_t bytes = (wcslen(name) + 1) * sizeof(wchar_t);
  const bool written = bytes <= kPropertyBytes && RegSetValueExW(key, L"FriendlyName", 0, REG_SZ,
                                                                  reinterpret_cast<const BYTE*>(name),
                                                                  DWORD(bytes)) == ERROR_SUCCESS;
  RegCloseKey(key);
  return written;
}
