/*
 * Binds the SetupDeviceApi interface to the real SetupAPI. Each override passes its arguments
 * unchanged to the matching SetupDi function and returns its result, so a failure's code is still
 * in GetLastError when the caller checks it. SystemSetupDeviceApi hands every caller the same
 * function-local instance. The class holds no fields, so that shared object keeps nothing from one
 * call to the next.
 */
#include "client/media/setup_devices.h"

namespace {

class SystemSetupApi final : public SetupDeviceApi {
public:
  HDEVINFO GetClassDevs(const GUID* setupClass, const wchar_t* enumerator, HWND parent, DWORD flags) override {
    return SetupDiGetClassDevsW(setupClass, enumerator, parent, flags);
  }
  HDEVINFO CreateDeviceInfoList(const GUID* setupClass, HWND parent) override {
    // SetupDiCreateDeviceInfoList takes no string, so it is called without a W suffix.
    return SetupDiCreateDeviceInfoList(setupClass, parent);
  }
  BOOL OpenDeviceInfo(HDEVINFO set, const wchar_t* instanceId, HWND parent, DWORD flags,
                      SP_DEVINFO_DATA* device) override {
    return SetupDiOpenDeviceInfoW(set, instanceId, parent, flags, device);
  }
  BOOL EnumDeviceInfo(HDEVINFO set, DWORD index, SP_DEVINFO_DATA* device) override {
    return SetupDiEnumDeviceInfo(set, index, device);
  }
  BOOL GetDeviceInstanceId(HDEVINFO set, SP_DEVINFO_DATA* device, wchar_t* id, DWORD chars,
                           DWORD* required) override {
    return SetupDiGetDeviceInstanceIdW(set, device, id, chars, required);
  }
  BOOL GetDeviceRegistryProperty(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property, DWORD* type, BYTE* buffer,
                                 DWORD bytes, DWORD* required) override {
    return SetupDiGetDeviceRegistryPropertyW(set, device, property, type, buffer, bytes, required);
  }
  BOOL SetDeviceRegistryProperty(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property, const BYTE* buffer,
                                 DWORD bytes) override {
    return SetupDiSetDeviceRegistryPropertyW(set, device, property, buffer, bytes);
  }
  BOOL DestroyDeviceInfoList(HDEVINFO set) override { return SetupDiDestroyDeviceInfoList(set); }
};

}  // namespace

SetupDeviceApi& SystemSetupDeviceApi() {
  // Function-local static: it is constructed on the first call, thread-safely under C++11 rules,
  // and lives until the process exits, so the returned reference never dangles.
  static SystemSetupApi api;
  return api;
}
