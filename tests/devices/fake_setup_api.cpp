/*
 * Answers SetupAPI calls from the `devices` vector. Each HDEVINFO is the address of a Set owned by
 * sets_ and holds instance ids fixed when it was filled, while SP_DEVINFO_DATA.DevInst is an index
 * into that list. Every call looks the device up again by id, so a device removed after a set was
 * made fails with ERROR_NO_SUCH_DEVINST. Writes replace a property's bytes and are logged on the
 * device.
 */
#include "tests/devices/fake_setup_api.h"

#include <cstring>

#include "client/media/setup_devices_text.h"

namespace devtest {

// The bytes include the terminator: "ab" gives 6 bytes.
FakeProperty Text(const std::wstring& text) {
  FakeProperty p;
  const auto* first = reinterpret_cast<const uint8_t*>(text.c_str());
  p.bytes.assign(first, first + (text.size() + 1) * sizeof(wchar_t));
  return p;
}

FakeProperty Raw(std::vector<uint8_t> bytes) {
  FakeProperty p;
  p.bytes = std::move(bytes);
  return p;
}

std::wstring FakeDevice::TextOf(DWORD property) const {
  auto it = properties.find(property);
  if (it == properties.end()) return L"<absent>";
  std::wstring text;
  // Reads little-endian UTF-16 pairs and stops at the first zero or at the last whole pair. A
  // trailing odd byte is ignored, so Raw data without a terminator still decodes.
  for (size_t i = 0; i + 1 < it->second.bytes.size(); i += 2) {
    wchar_t c = wchar_t(it->second.bytes[i] | it->second.bytes[i + 1] << 8);
    if (!c) break;
    text.push_back(c);
  }
  return text;
}

namespace {
FakeDevice Device(const std::wstring& instanceId, const wchar_t* maker, const wchar_t* service,
                  const std::wstring& description, const std::wstring& friendlyName) {
  FakeDevice d;
  d.instanceId = instanceId;
  d.properties[SPDRP_MFG] = Text(maker);
  d.properties[SPDRP_SERVICE] = Text(service);
  d.properties[SPDRP_CLASSGUID] = Text(L"{6bdd1fc6-810f-11d0-bec7-08002be2092f}");
  if (!description.empty()) d.properties[SPDRP_DEVICEDESC] = Text(description);
  if (!friendlyName.empty()) d.properties[SPDRP_FRIENDLYNAME] = Text(friendlyName);
  return d;
}
}  // namespace

FakeDevice DriverDevice(const std::wstring& instanceId, const std::wstring& description,
                        const std::wstring& friendlyName) {
  FakeDevice d = Device(instanceId, L"Vendrix", L"Tavro", description, friendlyName);
  // Only driver devices get SPDRP_DRIVER; Webcam leaves it out.
  d.properties[SPDRP_DRIVER] = Text(L"{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\0001");
  return d;
}

FakeDevice Webcam(const std::wstring& instanceId, const std::wstring& name) {
  return Device(instanceId, L"Microsoft", L"usbvideo", L"USB Video Device", name);
}

FakeDevice* FakeSetupApi::Find(const std::wstring& instanceId) {
  for (FakeDevice& d : devices) {
    // The case-insensitive match returns the first device on duplicate ids.
    if (devices::EqualsAsciiNoCase(d.instanceId, instanceId)) return &d;
  }
  return nullptr;
}

FakeSetupApi::Set* FakeSetupApi::SetOf(HDEVINFO set) {
  auto it = sets_.find(static_cast<Set*>(set));
  return it == sets_.end() ? nullptr : it->second.get();
}

FakeDevice* FakeSetupApi::DeviceOf(HDEVINFO set, const SP_DEVINFO_DATA* device) {
  Set* s = SetOf(set);
  // Rejects a wrong cbSize or an index outside the set; Find then gives null when the device has
  // gone.
  if (!s || !device || device->cbSize != sizeof(SP_DEVINFO_DATA) || device->DevInst >= s->members.size()) {
    return nullptr;
  }
  return Find(s->members[device->DevInst]);
}

HDEVINFO FakeSetupApi::GetClassDevs(const GUID*, const wchar_t*, HWND, DWORD flags) {
  if (failGetClassDevs) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto s = std::make_unique<Set>();
  for (const FakeDevice& d : devices) {
    // With DIGCF_PRESENT, devices marked not present are left out; without it every device joins.
    if (d.present || !(flags & DIGCF_PRESENT)) s->members.push_back(d.instanceId);
  }
  // The Set's address is the handle. It stays valid until DestroyDeviceInfoList erases the owning
  // unique_ptr.
  Set* key = s.get();
  sets_[key] = std::move(s);
  return key;
}

HDEVINFO FakeSetupApi::CreateDeviceInfoList(const GUID*, HWND) {
  auto s = std::make_unique<Set>();
  Set* key = s.get();
  sets_[key] = std::move(s);
  return key;
}

BOOL FakeSetupApi::OpenDeviceInfo(HDEVINFO set, const wchar_t* instanceId, HWND, DWORD, SP_DEVINFO_DATA* device) {
  Set* s = SetOf(set);
  FakeDevice* d = instanceId ? Find(instanceId) : nullptr;
  if (!s || !d) {
    SetLastError(ERROR_NO_SUCH_DEVINST);
    return FALSE;
  }
  // The id is appended even if the set already holds it, and DevInst is the new index.
  s->members.push_back(d->instanceId);
  if (device) device->DevInst = DWORD(s->members.size() - 1);
  return TRUE;
}

BOOL FakeSetupApi::EnumDeviceInfo(HDEVINFO set, DWORD index, SP_DEVINFO_DATA* device) {
  Set* s = SetOf(set);
  // Only the index range is checked here, so a gone device is still enumerated; its later calls
  // fail instead.
  if (!s || !device || device->cbSize != sizeof(SP_DEVINFO_DATA) || index >= s->members.size()) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  device->DevInst = index;
  return TRUE;
}

BOOL FakeSetupApi::GetDeviceInstanceId(HDEVINFO set, SP_DEVINFO_DATA* device, wchar_t* id, DWORD chars,
                                       DWORD* required) {
  FakeDevice* d = DeviceOf(set, device);
  if (!d) {
    SetLastError(ERROR_NO_SUCH_DEVINST);
    return FALSE;
  }
  // Counts characters including the terminator ("ROOT\IMAGE\0001" gives 16). It is set before the
  // size check so a caller can ask for the size first.
  if (required) *required = DWORD(d->instanceId.size() + 1);
  if (!id || chars < d->instanceId.size() + 1) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(id, d->instanceId.c_str(), (d->instanceId.size() + 1) * sizeof(wchar_t));
  return TRUE;
}

BOOL FakeSetupApi::GetDeviceRegistryProperty(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property, DWORD* type,
                                             BYTE* buffer, DWORD bytes, DWORD* required) {
  FakeDevice* d = DeviceOf(set, device);
  if (!d) {
    SetLastError(ERROR_NO_SUCH_DEVINST);
    return FALSE;
  }
  auto it = d->properties.find(property);
  if (it == d->properties.end()) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  const FakeProperty& p = it->second;
  // Size and type are filled even on ERROR_INSUFFICIENT_BUFFER, which allows a size query with a
  // null buffer.
  if (required) *required = DWORD(p.bytes.size());
  if (type) *type = p.type;
  if (!buffer || bytes < p.bytes.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (!p.bytes.empty()) std::memcpy(buffer, p.bytes.data(), p.bytes.size());
  return TRUE;
}

BOOL FakeSetupApi::SetDeviceRegistryProperty(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property,
                                             const BYTE* buffer, DWORD bytes) {
  FakeDevice* d = DeviceOf(set, device);
  // With failWrites an existing device reports ERROR_ACCESS_DENIED and nothing is stored or
  // logged.
  if (!d || failWrites) {
    SetLastError(d ? ERROR_ACCESS_DENIED : ERROR_NO_SUCH_DEVINST);
    return FALSE;
  }
  FakeProperty p;
  // The bytes are kept as given and the type stays REG_SZ. The log entry holds the decoded text.
  p.bytes.assign(buffer, buffer + bytes);
  d->properties[property] = p;
  d->writes.emplace_back(property, d->TextOf(property));
  return TRUE;
}

BOOL FakeSetupApi::DestroyDeviceInfoList(HDEVINFO set) {
  auto it = sets_.find(static_cast<Set*>(set));
  // An unknown or already destroyed handle fails with ERROR_INVALID_HANDLE.
  if (it == sets_.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  sets_.erase(it);
  return TRUE;
}

}  // namespace devtest
