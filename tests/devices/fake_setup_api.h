// A table of Image-class devices behind the SetupAPI seam: what the system's
// SetupAPI would answer for them, with every property write recorded per
// device. Devices may be added, removed or changed between calls, as devices
// come and go on a real machine.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/media/setup_devices.h"

namespace devtest {

struct FakeProperty {
  DWORD type = REG_SZ;
  std::vector<uint8_t> bytes;
};

// A REG_SZ property with its terminator, as SetupAPI stores texts.
FakeProperty Text(const std::wstring& text);
// Raw bytes of type REG_SZ (no terminator added).
FakeProperty Raw(std::vector<uint8_t> bytes);

struct FakeDevice {
  std::wstring instanceId;
  std::map<DWORD, FakeProperty> properties;
  bool present = true;
  // Every successful SetDeviceRegistryProperty: the property and its text.
  std::vector<std::pair<DWORD, std::wstring>> writes;

  std::wstring TextOf(DWORD property) const;
};

// A device of the camera driver (maker "Vendrix", service "Tavro") with the
// given description and friendly name; an empty text leaves that property out.
FakeDevice DriverDevice(const std::wstring& instanceId, const std::wstring& description,
                        const std::wstring& friendlyName);
// Somebody's real webcam.
FakeDevice Webcam(const std::wstring& instanceId, const std::wstring& name);

class FakeSetupApi final : public SetupDeviceApi {
public:
  // In enumeration order. Identified by their instance ids.
  std::vector<FakeDevice> devices;
  bool failGetClassDevs = false;
  bool failWrites = false;

  FakeDevice* Find(const std::wstring& instanceId);
  int OpenSets() const { return int(sets_.size()); }

  HDEVINFO GetClassDevs(const GUID* setupClass, const wchar_t* enumerator, HWND parent, DWORD flags) override;
  HDEVINFO CreateDeviceInfoList(const GUID* setupClass, HWND parent) override;
  BOOL OpenDeviceInfo(HDEVINFO set, const wchar_t* instanceId, HWND parent, DWORD flags,
                      SP_DEVINFO_DATA* device) override;
  BOOL EnumDeviceInfo(HDEVINFO set, DWORD index, SP_DEVINFO_DATA* device) override;
  BOOL GetDeviceInstanceId(HDEVINFO set, SP_DEVINFO_DATA* device, wchar_t* id, DWORD chars,
                           DWORD* required) override;
  BOOL GetDeviceRegistryProperty(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property, DWORD* type, BYTE* buffer,
                                 DWORD bytes, DWORD* required) override;
  BOOL SetDeviceRegistryProperty(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property, const BYTE* buffer,
                                 DWORD bytes) override;
  BOOL DestroyDeviceInfoList(HDEVINFO set) override;

private:
  // A set holds the instance ids of its members, fixed when they were added.
  struct Set {
    std::vector<std::wstring> members;
  };
  Set* SetOf(HDEVINFO set);
  // The device behind a member of a set (null when it has gone).
  FakeDevice* DeviceOf(HDEVINFO set, const SP_DEVINFO_DATA* device);

  std::map<Set*, std::unique_ptr<Set>> sets_;
};

}  // namespace devtest
